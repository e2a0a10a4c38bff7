"""The log folder and file taken away or made unwritable under a running helper: it keeps answering,
makes again what it can, and does not spin while it cannot write. A full log that its folder will
not let go of is emptied, and the system log is told once."""

import os
import shutil
import signal
import subprocess
import time
import unittest

from browser_host import CHROME_ORIGIN
from helper import HELPER, HelperTestCase, request
from process_usage import cpu_seconds
from system_log import SystemLog

NOBODY = 65534
AS_NOBODY = ["setpriv", f"--reuid={NOBODY}", f"--regid={NOBODY}", "--clear-groups"]
LIMIT = 10_485_760
FILLER = b"2020-01-01 00:00:00.000 +0000,INFO ,,someone,1,filler," + b"x" * 200 + b"\n"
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

    def start_unprivileged_host(self, home=None, system_log=None):
        if home is None:
            home = self.make_home()
            os.chown(home, NOBODY, NOBODY)
        if system_log:
            binary, args = system_log.command(AS_NOBODY + [HELPER, CHROME_ORIGIN])
            helper = self.start(home=home, binary=binary, args=args, stdin=subprocess.PIPE,
                                stdout=subprocess.PIPE)
        else:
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

    def test_a_full_log_its_folder_will_not_let_go_is_emptied_and_logging_goes_on(self):
        home = self.make_home()
        os.chown(home, NOBODY, NOBODY)
        # A log folder the user may not write, holding a log file the user may: the full file can
        # be neither moved aside nor deleted.
        folder = os.path.join(home, "Library/Logs/Nimbrel")
        os.makedirs(folder)
        log_path = os.path.join(folder, "nBInSessionHelper.log")

        def fill_past_the_limit():
            with open(log_path, "ab") as file:
                file.write(FILLER * (LIMIT // len(FILLER) + 1))

        fill_past_the_limit()
        os.chown(log_path, NOBODY, NOBODY)
        system_log = SystemLog(self)
        helper, path = self.start_unprivileged_host(home=home, system_log=system_log)
        report = (f"com.tarnwell.nimbrel[{helper.pid}]: [nBInSessionHelper.log] RotateLogFile: "
                  f"Could not move the full log file {log_path} aside (Permission denied (13)) "
                  f"nor delete it (Permission denied (13)), so emptied it: its lines are lost")

        # The second fill shows that logging goes on and that the system log is told only once.
        for fill in ("first", "second"):
            with self.subTest(fill):
                command = f"after-the-{fill}-fill"
                request(path, f"1,{command}".encode())
                helper.wait_for_record("WARN", "HandleRequest",
                                       f'Dropping unknown command "{command}", version 1')
                self.assertLess(os.path.getsize(log_path), 100_000)
                self.assertNotIn("filler", [source for _, source, _ in helper.records()])
                self.assertEqual(os.listdir(folder), ["nBInSessionHelper.log"])
                entries = system_log.wait_for("RotateLogFile")
                self.assertEqual(len(entries), 1, entries)
                self.assertTrue(entries[0].startswith("<11>"), entries[0])  # user facility, error
                self.assertTrue(entries[0].endswith(report), entries[0])
                fill_past_the_limit()
        self.assertIsNone(helper.process.poll())


if __name__ == "__main__":
    unittest.main()
