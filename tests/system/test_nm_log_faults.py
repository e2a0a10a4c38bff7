"""The log folder and file taken away or made unwritable under a running helper: it keeps answering,
makes again what it can, and does not spin while it cannot write."""

import os
import shutil
import signal
import subprocess
import time
import unittest

from browser_host import CHROME_ORIGIN
from helper import HelperTestCase, request
from process_usage import cpu_seconds

NOBODY = 65534
# A writer that retried without pausing would use about the whole window.
IDLE_WINDOW = 5.0
CPU_ALLOWED = 0.25


def become_nobody():
    os.setgroups([])
    os.setgid(NOBODY)
    os.setuid(NOBODY)


def remove_log_folder(helper):
    shutil.rmtree(os.path.dirname(helper.log_path))


def delete_log_file(helper):
    os.unlink(helper.log_path)


def lock_log_folder(helper):
    os.unlink(helper.log_path)
    os.chmod(os.path.dirname(helper.log_path), 0o555)


def unlock_log_folder(helper):
    os.chmod(os.path.dirname(helper.log_path), 0o755)


def lock_logs_folder_without_log_folder(helper):
    remove_log_folder(helper)
    os.chmod(os.path.dirname(os.path.dirname(helper.log_path)), 0o555)


def unlock_logs_folder(helper):
    os.chmod(os.path.dirname(os.path.dirname(helper.log_path)), 0o755)


class LogFaultTest(HelperTestCase):
    """The helper runs as nobody with a HOME it owns, so that permissions bind it."""

    def start_unprivileged_host(self):
        home = self.make_home()
        os.chown(home, NOBODY, NOBODY)
        helper = self.start(home=home, args=[CHROME_ORIGIN], preexec=become_nobody,
                            stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        socket_path = f"/tmp/nimbrel_helper_for_browser_{os.getpid()}_helperPID_{helper.pid}.socket"

        def stop():
            if helper.process.poll() is None:
                os.kill(helper.pid, signal.SIGKILL)
                helper.process.wait()
            if os.path.exists(socket_path):
                os.unlink(socket_path)
            helper.process.stdin.close()
            helper.process.stdout.close()

        self.addCleanup(stop)
        helper.wait_listening(socket_path)
        return helper, socket_path

    def test_the_helper_keeps_answering_and_recovers_its_log_after_each_fault(self):
        # (name, fault, repair or None when the helper can make the file again by itself)
        cases = [
            ("log folder removed", remove_log_folder, None),
            ("log file deleted", delete_log_file, None),
            ("log folder unwritable", lock_log_folder, unlock_log_folder),
            ("Logs folder unwritable, log folder removed", lock_logs_folder_without_log_folder,
             unlock_logs_folder),
        ]
        expected = f"1,get-parent-pid,{os.getpid()}".encode()
        marker = ("WARN", "HandleRequest", 'Dropping unknown command "after-the-fault", version 1')
        for name, fault, repair in cases:
            with self.subTest(name):
                helper, path = self.start_unprivileged_host()
                fault(helper)
                # The request logs a warning that the writer has to put somewhere.
                request(path, b"1,after-the-fault")
                self.assertEqual(request(path, b"1,get-parent-pid"), expected)
                if repair:
                    used = cpu_seconds(helper.pid)
                    time.sleep(IDLE_WINDOW)  # a measuring window, not a wait for an event
                    used = cpu_seconds(helper.pid) - used
                    print(f"\n{name}: {used:.2f} s CPU in {IDLE_WINDOW:.0f} s", flush=True)
                    self.assertLess(used, CPU_ALLOWED)
                    self.assertFalse(os.path.exists(helper.log_path))
                    self.assertEqual(request(path, b"1,get-parent-pid"), expected)
                    repair(helper)
                # The record that met the fault is written once the file can be made: nothing lost.
                helper.wait_for_record(*marker)
                self.assertIsNone(helper.process.poll())


if __name__ == "__main__":
    unittest.main()
