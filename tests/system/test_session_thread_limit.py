"""A helper at the system's thread limit, as an ordinary user meets it (processes per user): work
waits for a thread to free up instead of for ever, "quit" and SIGTERM still end the helper, and the
log says once why."""

import errno
import os
import signal
import socket
import subprocess
import unittest

from helper import HELPER, HelperTestCase, read_to_end, request, session_socket_path, wait_until

# This test's own user, run as by no other test: the limit counts every thread and process of the
# user on the machine, so a test running as the same user at the same time would take its threads.
UID = 47311
AS_USER = ["setpriv", f"--reuid={UID}", f"--regid={UID}", "--clear-groups"]

REPORT_SOURCE = "ReportThreadStartRefusal"
RUNNER_REPORT = (
    "Could not start a thread for queue com.tarnwell.Nimbrel.helper.runner: "
    f"{os.strerror(errno.EAGAIN)} ({errno.EAGAIN}). Its work waits until a thread is free; "
    "later refusals are not logged."
)
# A connection that sends nothing holds a runner thread for up to the 1 s receive limit.
HOLDS = 4


def thread_count(pid):
    return len(os.listdir(f"/proc/{pid}/task"))


class ThreadLimitTest(HelperTestCase):
    def start_as_user(self, limit=None):
        home = self.make_home()
        os.chown(home, UID, UID)
        command = [*AS_USER, HELPER]
        env = None
        if limit is not None:
            command = ["prlimit", f"--nproc={limit}", *command]
            # LeakSanitizer's check at exit runs in a task of its own, which the limit refuses; it
            # would end the helper with 1 instead of the status under test. Every other test
            # checks for leaks.
            env = {"ASAN_OPTIONS": (os.environ.get("ASAN_OPTIONS", "") + ":detect_leaks=0").lstrip(":")}
        helper = self.start(home=home, binary=command[0], args=command[1:], env=env)
        helper.wait_listening(session_socket_path())
        return helper

    def fresh_thread_count(self):
        """The threads a helper has once it listens, none to spare: the limit that leaves it none."""
        helper = self.start_as_user()
        count = thread_count(helper.pid)
        self.assertEqual(request(session_socket_path(), b"1,quit"), b"")
        self.assertEqual(helper.wait_exit(), 0)
        return count

    def connect(self, data=b""):
        connection = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.addCleanup(connection.close)
        connection.settimeout(10)
        connection.connect(session_socket_path())
        if data:
            connection.sendall(data)
        return connection

    def hold_threads(self):
        """Connections that keep the runner's threads waiting for a request; the first takes the
        thread the runner keeps, each further one needs a thread start, which the limit refuses."""
        return [self.connect() for _ in range(HOLDS)]

    def reports(self, helper):
        return [record for record in helper.records() if record[1] == REPORT_SOURCE]

    def start_sleepers(self, count):
        """Processes of the user that take threads of its limit until they are killed."""
        sleepers = []
        for _ in range(count):
            sleeper = subprocess.Popen([*AS_USER, "sleep", "300"])
            self.addCleanup(lambda process=sleeper: (process.kill(), process.wait()))
            sleepers.append(sleeper)
        return sleepers

    def test_requests_wait_for_a_free_thread_and_quit_needs_none(self):
        helper = self.start_as_user(limit=self.fresh_thread_count())
        answer = f"1,get-parent-pid,{os.getpid()}".encode()
        self.assertEqual(request(session_socket_path(), b"1,get-parent-pid"), answer,
                         "the runner's kept thread answers without a start")

        holds = self.hold_threads()
        waiting = [self.connect(b"1,get-parent-pid") for _ in range(3)]
        helper.wait_for_record("WARN", REPORT_SOURCE, RUNNER_REPORT)
        for hold in holds:
            hold.close()
        for connection in waiting:
            self.assertEqual(read_to_end(connection), answer)

        self.assertEqual(request(session_socket_path(), b"1,quit"), b"")
        self.assertEqual(helper.wait_exit(), 0)
        self.assertEqual(self.reports(helper), [("WARN", REPORT_SOURCE, RUNNER_REPORT)])

    def test_a_thread_given_back_by_another_process_is_taken_without_new_work(self):
        sleepers = self.start_sleepers(2)
        fresh = self.fresh_thread_count()
        helper = self.start_as_user(limit=fresh + len(sleepers))
        holds = self.hold_threads()
        waiting = self.connect(b"1,get-parent-pid")
        helper.wait_for_record("WARN", REPORT_SOURCE, RUNNER_REPORT)

        for sleeper in sleepers:
            sleeper.kill()
            sleeper.wait()
        # Nothing is sent from here on: only the retried start can add the threads.
        wait_until(lambda: thread_count(helper.pid) == fresh + len(sleepers),
                   what="runner threads started once the sleepers gave theirs back")
        for hold in holds:
            hold.close()
        self.assertEqual(read_to_end(waiting), f"1,get-parent-pid,{os.getpid()}".encode())
        self.assertEqual(self.reports(helper), [("WARN", REPORT_SOURCE, RUNNER_REPORT)])

    def test_sigterm_ends_the_helper_while_no_thread_can_be_started(self):
        helper = self.start_as_user(limit=self.fresh_thread_count())
        helper.terminate(signal.SIGTERM)
        self.assertEqual(helper.wait_exit(), 143)
        self.assertFalse(os.path.exists(session_socket_path()))
        # The handler's own queue could get no thread for it.
        self.assertEqual(self.reports(helper), [(
            "WARN", REPORT_SOURCE,
            "Could not start a thread for queue global.default: "
            f"{os.strerror(errno.EAGAIN)} ({errno.EAGAIN}). Its work waits until a thread is free; "
            "later refusals are not logged.",
        )])

    def test_sigterm_ends_the_helper_while_its_threads_are_busy_at_the_limit(self):
        helper = self.start_as_user(limit=self.fresh_thread_count())
        self.hold_threads()
        helper.wait_for_record("WARN", REPORT_SOURCE, RUNNER_REPORT)
        helper.terminate(signal.SIGTERM)
        self.assertEqual(helper.wait_exit(), 143)
        self.assertFalse(os.path.exists(session_socket_path()))
        self.assertEqual(self.reports(helper), [("WARN", REPORT_SOURCE, RUNNER_REPORT)])


if __name__ == "__main__":
    unittest.main()
