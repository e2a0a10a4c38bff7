"""How a helper starts, is replaced and ends."""

import os
import signal
import socket
import unittest

from helper import HELPER, HelperTestCase, request, session_socket_path, wait_until


def process_state(pid):
    """The one-letter state of /proc/PID/stat (R, S, T for stopped, ...)."""
    with open(f"/proc/{pid}/stat") as file:
        return file.read().rsplit(")", 1)[1].split()[0]


def fill_backlog(test, path):
    """Connections that fill the backlog of a listener that does not accept; the test closes them."""
    connections = []
    while True:
        connection = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        connection.setblocking(False)
        try:
            connection.connect(path)
        except BlockingIOError:
            connection.close()
            break
        connections.append(connection)
        test.addCleanup(connection.close)
        if len(connections) > 4096:
            raise AssertionError("the backlog never filled")
    return connections


QUIT_LINE = ("INFO", "HandleRequest", "Received a request to quit. Exiting.")
# A signal sent while every thread of the helper is stopped goes, on SIGCONT, to whichever of its
# threads runs first, so the rounds let it reach each of them.
STOPPED_SIGTERM_ROUNDS = 30


class LifecycleTest(HelperTestCase):
    def test_quit_ends_with_status_zero_and_leaves_the_socket_file(self):
        helper = self.start_session_helper()
        self.assertEqual(request(session_socket_path(), b"1,quit,extra"), b"")
        self.assertEqual(helper.wait_exit(), 0)
        self.assertTrue(os.path.exists(session_socket_path()))
        self.assertIn(QUIT_LINE, helper.records(), "the quit line reaches the file before the exit")

    def test_a_second_instance_makes_the_first_one_quit(self):
        first = self.start_session_helper()
        second = self.start()
        self.assertEqual(first.wait_exit(), 0)
        self.assertIn(QUIT_LINE, first.records())
        second.wait_listening(session_socket_path())
        self.assertEqual(request(session_socket_path(), b"1,get-parent-pid"),
                         f"1,get-parent-pid,{os.getpid()}".encode())

    def test_a_stale_socket_file_is_replaced(self):
        path = session_socket_path()
        if os.path.exists(path):
            os.unlink(path)
        stale = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        stale.bind(path)
        stale.close()
        helper = self.start_session_helper()
        self.assertIn(("INFO", "QuitPreviousInstance", "Socket path exists. Trying to send quit command to it."),
                      helper.records())
        self.assertEqual(request(path, b"1,get-parent-pid"), f"1,get-parent-pid,{os.getpid()}".encode())

    def test_sigterm_removes_the_socket_file_and_ends_with_143(self):
        helper = self.start_session_helper()
        helper.terminate(signal.SIGTERM)
        self.assertEqual(helper.wait_exit(), 143)
        self.assertFalse(os.path.exists(session_socket_path()))
        self.assertNotIn("ERROR", [level for level, _, _ in helper.records()])

    def test_sigterm_sent_while_stopped_ends_the_helper_once_it_goes_on(self):
        for round_number in range(STOPPED_SIGTERM_ROUNDS):
            with self.subTest(round=round_number):
                helper = self.start_session_helper()
                helper.terminate(signal.SIGSTOP)
                wait_until(lambda: process_state(helper.pid) == "T", what="the helper to stop")
                helper.terminate(signal.SIGTERM)
                helper.terminate(signal.SIGCONT)
                self.assertEqual(helper.wait_exit(), 143)
                self.assertFalse(os.path.exists(session_socket_path()))

    def test_sigterm_to_a_replaced_instance_leaves_the_new_socket(self):
        path = session_socket_path()
        expected = f"1,get-parent-pid,{os.getpid()}".encode()
        left_in_place = ("INFO", "operator()", f"Left socket {path} in place: it is not the one this helper bound.")
        empty_request = ("WARN", "HandleRequest", "Got empty command. Returning early.")
        for quit_reaches_it in (True, False):
            with self.subTest(quit_reaches_it=quit_reaches_it):
                old = self.start_session_helper()
                old.terminate(signal.SIGSTOP)
                wait_until(lambda: process_state(old.pid) == "T", what="the old helper to stop")
                backlog = [] if quit_reaches_it else fill_backlog(self, path)
                new = self.start_session_helper()
                bound = os.stat(path)

                if quit_reaches_it:
                    # The quit request waits in the stopped helper's backlog: it may still act on
                    # it when it goes on, before or after the handler of SIGTERM.
                    old.terminate(signal.SIGTERM)
                    old.terminate(signal.SIGCONT)
                    statuses = (0, 143)
                else:
                    # The full backlog refused the quit request: the old helper goes on serving
                    # on a path that is no longer its own until SIGTERM ends it.
                    for connection in backlog:
                        connection.close()
                    old.terminate(signal.SIGCONT)
                    wait_until(lambda: old.records().count(empty_request) == len(backlog),
                               what="the old helper to serve its backlog")
                    old.terminate(signal.SIGTERM)
                    statuses = (143,)
                status = old.wait_exit()
                self.assertTrue(os.path.exists(path), "the new helper's socket file is gone")
                after = os.stat(path)
                self.assertEqual((after.st_dev, after.st_ino), (bound.st_dev, bound.st_ino))
                self.assertEqual(request(path, b"1,get-parent-pid"), expected)
                self.assertIn(status, statuses)
                if status == 143:
                    self.assertIn(left_in_place, old.records())
                self.assertNotIn("ERROR", [level for level, _, _ in old.records()])

                self.assertEqual(request(path, b"1,quit"), b"")
                self.assertEqual(new.wait_exit(), 0)


class RefusedStartTest(HelperTestCase):
    def test_a_fixed_socket_path_is_refused(self):
        helper = self.start(args=["/tmp/nimbrel-refused.socket"])
        self.assertEqual(helper.wait_exit(), 1)
        self.assertEqual(helper.records(), [
            ("ERROR", "SetRunModeAndSocketPathFromArguments",
             f"Unsupported launch argument configuration:  <{HELPER}> </tmp/nimbrel-refused.socket>"),
            ("ERROR", "main", "Failed to set run mode and socket path. Stopping."),
        ])
        self.assertFalse(os.path.exists("/tmp/nimbrel-refused.socket"))

    def test_a_home_without_a_library_folder_gets_one(self):
        helper = self.start(args=["refused-anyway"])
        self.assertEqual(helper.wait_exit(), 1)
        self.assertTrue(os.path.isfile(os.path.join(helper.home, "Library/Logs/Nimbrel/nBInSessionHelper.log")))
        self.assertFalse(os.path.exists(os.path.join(helper.home, "~")))

    def test_no_home_directory_at_all_ends_with_status_two(self):
        def become_unknown_user():
            os.setgid(54321)
            os.setuid(54321)

        helper = self.start(args=["refused-anyway"], env={"HOME": ""}, preexec=become_unknown_user)
        self.assertEqual(helper.wait_exit(), 2)
        self.assertEqual(os.listdir(helper.home), ["helper.stderr"])


if __name__ == "__main__":
    unittest.main()
