"""present-splash: the splash application next to the helper is opened once per helper process,
handed over to the system and never waited for."""

import ctypes
import errno
import os
import shutil
import signal
import stat
import unittest

from helper import HELPER, HelperTestCase, request, session_socket_path, wait_until

PR_SET_CHILD_SUBREAPER = 36

# Records its pid and its arguments, each ended by a NUL byte, then never ends. Full paths: the
# helper may run with only the test's programs on PATH.
NEVER_ENDING_HANDLER = """#!/bin/sh
printf '%s\\0' "$$" "$@" > "$NIMBREL_HANDLER_RECORD.partial"
/bin/mv "$NIMBREL_HANDLER_RECORD.partial" "$NIMBREL_HANDLER_RECORD"
exec /bin/sleep infinity
"""

# Records its argument count and arguments, each ended by a NUL byte, and ends.
RECORDING_OPENER = """#!/bin/sh
printf '%s\\0' "$#" "$@" >> "$NIMBREL_OPENER_RECORD"
"""


def write_program(path, text, mode=stat.S_IRWXU):
    with open(path, "w") as file:
        file.write(text)
    os.chmod(path, mode)


def status_field(pid, name):
    """The value of a "Name:" line of /proc/<pid>/status; None once the process is gone (the open
    fails, or the read when the process ends after the open)."""
    try:
        with open(f"/proc/{pid}/status") as file:
            for line in file:
                key, _, value = line.partition(":")
                if key == name:
                    return value.strip()
    except (FileNotFoundError, ProcessLookupError):
        return None
    return None


def children_of(parent):
    children = []
    for entry in os.listdir("/proc"):
        if entry.isdigit() and status_field(int(entry), "PPid") == str(parent):
            children.append(int(entry))
    return children


def asleep_for_ever(pid):
    """`sleep infinity` waits in pause() (or nanosleep): by then it has closed what it opened while
    starting (its libraries and locale files)."""
    try:
        with open(f"/proc/{pid}/wchan") as file:
            waiting_in = file.read()
    except (FileNotFoundError, ProcessLookupError):
        return False
    return status_field(pid, "Name") == "sleep" and ("pause" in waiting_in or "nanosleep" in waiting_in)


def descriptor_targets(pid):
    folder = f"/proc/{pid}/fd"
    return {int(fd): os.readlink(os.path.join(folder, fd)) for fd in os.listdir(folder)}


class SplashTest(HelperTestCase):
    def setUp(self):
        # What the helper starts is orphaned on purpose; this test adopts it (not the machine's
        # first process), so that it can end and reap it.
        libc = ctypes.CDLL(None, use_errno=True)
        self.assertEqual(libc.prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0), 0)
        self.addCleanup(libc.prctl, PR_SET_CHILD_SUBREAPER, 0, 0, 0, 0)
        self.addCleanup(self.reap_adopted)

    def reap_adopted(self):
        """Runs after the helpers' cleanups: every child left then is an adopted orphan."""
        for pid in children_of(os.getpid()):
            os.kill(pid, signal.SIGKILL)
        while True:
            try:
                os.waitpid(-1, 0)
            except ChildProcessError:
                return

    def make_helper_folder(self, home):
        """A copy of the helper in a folder with a blank in its path; the executable's own path
        decides where the splash application is looked for."""
        folder = os.path.join(home, "Helper Folder", "Contents", "MacOS")
        os.makedirs(folder)
        executable = os.path.join(folder, "NimbrelHelper")
        shutil.copy2(HELPER, executable)
        programs = os.path.join(home, "programs")
        os.mkdir(programs)
        return executable, os.path.join(folder, "nBSplash.app"), programs

    def start_helper(self, home, executable, programs, env=None, system_path=True):
        path = programs + (":" + os.environ.get("PATH", "/usr/bin:/bin") if system_path else "")
        return self.start_session_helper(home=home, binary=executable, env={"PATH": path, **(env or {})})

    def stop(self, helper):
        os.kill(helper.pid, signal.SIGKILL)
        helper.process.wait()

    def read_record(self, record):
        wait_until(lambda: os.path.exists(record), what="the handler's record")
        with open(record, "rb") as file:
            fields = file.read().split(b"\0")[:-1]
        return int(fields[0]), [field.decode() for field in fields[1:]]

    def test_the_answer_comes_at_once_while_the_started_application_runs_on_detached(self):
        def app_run(splash, programs):
            os.mkdir(splash)
            write_program(os.path.join(splash, "AppRun"), NEVER_ENDING_HANDLER)

        def desktop_entry(splash, programs):
            os.mkdir(splash)
            write_program(os.path.join(programs, "splash handler"), NEVER_ENDING_HANDLER)
            with open(os.path.join(splash, "nbsplash.desktop"), "w") as file:
                file.write(
                    "[Desktop Entry]\nType=Application\nName=Splash\n"
                    f'Exec="{programs}/splash handler" --name %c %U\n'
                )

        def opener(splash, programs):
            os.mkdir(splash)
            write_program(os.path.join(programs, "xdg-open"), NEVER_ENDING_HANDLER)

        cases = [
            ("an AppRun that never ends", app_run, lambda splash: []),
            ("a desktop entry whose Exec never ends", desktop_entry, lambda splash: ["--name", "Splash"]),
            ("an opener that never returns", opener, lambda splash: [splash]),
        ]
        for name, set_up, expected_arguments in cases:
            with self.subTest(name):
                home = self.make_home()
                executable, splash, programs = self.make_helper_folder(home)
                set_up(splash, programs)
                record = os.path.join(home, "handler.record")
                helper = self.start_helper(home, executable, programs, {"NIMBREL_HANDLER_RECORD": record})

                # A handler that held the request would leave this without an answer.
                self.assertEqual(request(session_socket_path(), b"1,present-splash"), b"1,present-splash,1")
                pid, arguments = self.read_record(record)
                self.assertEqual(arguments, expected_arguments(splash))
                wait_until(lambda: asleep_for_ever(pid), what="the handler to sleep")

                self.assertNotEqual(status_field(pid, "PPid"), str(helper.pid))
                self.assertEqual([p for p in children_of(helper.pid) if status_field(p, "State")[0] == "Z"], [])
                self.assertNotEqual(os.getsid(pid), os.getsid(helper.pid))
                self.assertNotEqual(os.getsid(pid), pid, "a session leader may gain a controlling terminal")
                self.assertEqual(descriptor_targets(pid), {0: "/dev/null", 1: "/dev/null", 2: "/dev/null"})

                self.assertEqual(request(session_socket_path(), b"1,present-splash"), b"1,present-splash,0")
                self.assertEqual(status_field(pid, "State")[0], "S")
                self.stop(helper)

    def test_a_failed_start_answers_0_and_a_later_request_tries_again(self):
        def not_executable(splash):
            write_program(os.path.join(splash, "AppRun"), NEVER_ENDING_HANDLER, mode=stat.S_IRUSR | stat.S_IWUSR)

        def not_a_program(splash):
            write_program(os.path.join(splash, "AppRun"), "\x7f\x01\x02\x03")

        cases = [
            ("an AppRun that is not executable, and no opener", not_executable, errno.ENOENT),
            ("an AppRun that cannot be executed", not_a_program, errno.ENOEXEC),
        ]
        for name, set_up, error in cases:
            with self.subTest(name):
                home = self.make_home()
                executable, splash, programs = self.make_helper_folder(home)
                os.mkdir(splash)
                set_up(splash)
                record = os.path.join(home, "handler.record")
                helper = self.start_helper(
                    home, executable, programs, {"NIMBREL_HANDLER_RECORD": record}, system_path=False
                )

                self.assertEqual(request(session_socket_path(), b"1,present-splash"), b"1,present-splash,0")
                helper.wait_for_record(
                    "ERROR", "Run", f"Could not open <{splash}>: {os.strerror(error)} ({error})"
                )

                write_program(os.path.join(splash, "AppRun"), NEVER_ENDING_HANDLER)
                self.assertEqual(request(session_socket_path(), b"1,present-splash"), b"1,present-splash,1")
                pid, _ = self.read_record(record)
                self.assertIn(pid, children_of(os.getpid()))
                self.stop(helper)

    def test_the_splash_application_is_opened_once_and_only_when_present(self):
        home = self.make_home()
        executable, splash, programs = self.make_helper_folder(home)
        write_program(os.path.join(programs, "xdg-open"), RECORDING_OPENER)
        record = os.path.join(home, "opener.record")
        helper = self.start_helper(home, executable, programs, {"NIMBREL_OPENER_RECORD": record})

        self.assertEqual(request(session_socket_path(), b"1,present-splash"), b"1,present-splash,0")
        helper.wait_for_record("ERROR", "Run", f"File does not exist at <{splash}>")
        self.assertFalse(os.path.exists(record))

        os.mkdir(splash)
        self.assertEqual(request(session_socket_path(), b"1,present-splash"), b"1,present-splash,1")
        expected = b"1\0" + splash.encode() + b"\0"

        def recorded():
            with open(record, "rb") as file:
                return file.read()

        wait_until(lambda: os.path.exists(record) and recorded() == expected, what="the opener's record")

        errors_before = [r for r in helper.records() if r[0] == "ERROR"]
        self.assertEqual(request(session_socket_path(), b"1,present-splash"), b"1,present-splash,0")
        self.assertEqual(recorded(), expected)
        self.assertEqual([r for r in helper.records() if r[0] == "ERROR"], errors_before)


if __name__ == "__main__":
    unittest.main()
