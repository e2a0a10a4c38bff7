"""A helper at the system's thread limit, as an ordinary user meets it (processes per user): work
waits for a thread to free up instead of for ever, "quit" and SIGTERM still end the helper, and the
system log says once why (the dispatch library reports its own faults there, not in the helper's
log)."""

import errno
import os
import signal
import socket
import subprocess
import unittest

from helper import HELPER, HelperTestCase, read_to_end, request, session_socket_path, wait_until
from system_log import SystemLog
from users import unused_uid


# The limit counts every thread and process of the user.
UID = unused_uid(first=47000)
AS_USER = ["setpriv", f"--reuid={UID}", f"--regid={UID}", "--clear-groups"]

RUNNER_QUEUE = "com.tarnwell.Nimbrel.helper.runner"
# The queue that runs the SIGTERM handler.
SIGNAL_QUEUE = "global.default"
REPORT_START = "Could not start a thread for queue "
# syslog's facility "user" with the priority of an error.
REPORT_PRIORITY = "<11>"


def report(queue):
    return (f"{REPORT_START}{queue}: {os.strerror(errno.EAGAIN)} ({errno.EAGAIN}). Its work waits "
            "until a thread is free; later refusals are not reported.")

# A connection that sends nothing holds a runner thread for up to the 1 s receive limit.
HOLDS = 4


def thread_count(pid):
    return len(os.listdir(f"/proc/{pid}/task"))


class ThreadLimitTest(HelperTestCase):
    def start_as_user(self, command, env=None):
        """command runs the helper as the test's user, with a HOME of that user's."""
        home = self.make_home()
        os.chown(home, UID, UID)
        helper = self.start(home=home, binary=command[0], args=command[1:], env=env)
        helper.wait_listening(session_socket_path())
        return helper

    def start_limited(self, limit):
        """A helper under the thread limit, and the capture of its system log."""
        # LeakSanitizer's check at exit runs in a task of its own, which the limit refuses; it
        # would end the helper with 1 instead of the status under test. Every other test checks
        # for leaks.
        env = {"ASAN_OPTIONS": (os.environ.get("ASAN_OPTIONS", "") + ":detect_leaks=0").lstrip(":")}
        system_log = SystemLog(self)
        binary, args = system_log.command(["prlimit", f"--nproc={limit}", *AS_USER, HELPER])
        return self.start_as_user([binary, *args], env), system_log

    def fresh_thread_count(self):
        """The threads a helper has once it listens, none to spare: the limit that leaves it none."""
        helper = self.start_as_user([*AS_USER, HELPER])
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

    def assert_reported_once(self, helper, system_log, queue):
        """Call once the helper has ended, so that nothing more can come."""
        reports = [entry for entry in system_log.entries() if REPORT_START in entry]
        self.assertEqual(len(reports), 1, reports)
        self.assertTrue(reports[0].startswith(REPORT_PRIORITY), reports[0])
        self.assertTrue(reports[0].endswith(f" libdispatch[{helper.pid}]: [threads] {report(queue)}"),
                        reports[0])
        self.assertNotIn(REPORT_START, "\n".join(helper.lines()), "not in the helper's own log")

    def start_sleepers(self, count):
        """Processes of the user that take threads of its limit until they are killed."""
        sleepers = []
        for _ in range(count):
            sleeper = subprocess.Popen([*AS_USER, "sleep", "300"])
            self.addCleanup(lambda process=sleeper: (process.kill(), process.wait()))
            sleepers.append(sleeper)
        return sleepers

    def test_requests_wait_for_a_free_thread_and_quit_needs_none(self):
        helper, system_log = self.start_limited(self.fresh_thread_count())
        answer = f"1,get-parent-pid,{os.getpid()}".encode()
        self.assertEqual(request(session_socket_path(), b"1,get-parent-pid"), answer,
                         "the runner's kept thread answers without a start")

        holds = self.hold_threads()
        waiting = [self.connect(b"1,get-parent-pid") for _ in range(3)]
        system_log.wait_for(report(RUNNER_QUEUE))
        for hold in holds:
            hold.close()
        for connection in waiting:
            self.assertEqual(read_to_end(connection), answer)

        self.assertEqual(request(session_socket_path(), b"1,quit"), b"")
        self.assertEqual(helper.wait_exit(), 0)
        self.assert_reported_once(helper, system_log, RUNNER_QUEUE)

    def test_a_thread_given_back_by_another_process_is_taken_without_new_work(self):
        sleepers = self.start_sleepers(2)
        fresh = self.fresh_thread_count()
        helper, system_log = self.start_limited(fresh + len(sleepers))
        holds = self.hold_threads()
        waiting = self.connect(b"1,get-parent-pid")
        system_log.wait_for(report(RUNNER_QUEUE))

        for sleeper in sleepers:
            sleeper.kill()
            sleeper.wait()
        # Nothing is sent from here on: only the retried start can add the threads.
        wait_until(lambda: thread_count(helper.pid) == fresh + len(sleepers),
                   what="runner threads started once the sleepers gave theirs back")
        for hold in holds:
            hold.close()
        self.assertEqual(read_to_end(waiting), f"1,get-parent-pid,{os.getpid()}".encode())
        self.assertEqual(request(session_socket_path(), b"1,quit"), b"")
        self.assertEqual(helper.wait_exit(), 0)
        self.assert_reported_once(helper, system_log, RUNNER_QUEUE)

    def test_sigterm_ends_the_helper_while_no_thread_can_be_started(self):
        helper, system_log = self.start_limited(self.fresh_thread_count())
        helper.terminate(signal.SIGTERM)
        self.assertEqual(helper.wait_exit(), 143)
        self.assertFalse(os.path.exists(session_socket_path()))
        # The handler's own queue could get no thread for it.
        self.assert_reported_once(helper, system_log, SIGNAL_QUEUE)

    def test_sigterm_ends_the_helper_while_its_threads_are_busy_at_the_limit(self):
        helper, system_log = self.start_limited(self.fresh_thread_count())
        self.hold_threads()
        system_log.wait_for(report(RUNNER_QUEUE))
        helper.terminate(signal.SIGTERM)
        self.assertEqual(helper.wait_exit(), 143)
        self.assertFalse(os.path.exists(session_socket_path()))
        self.assert_reported_once(helper, system_log, RUNNER_QUEUE)


if __name__ == "__main__":
    unittest.main()
