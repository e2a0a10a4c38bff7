"""How a helper starts, is replaced and ends."""

import os
import signal
import socket
import unittest

from helper import HELPER, HelperTestCase, request, session_socket_path, wait_until

QUIT_LINE = ("INFO", "HandleRequest", "Received a request to quit. Exiting.")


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
