"""A helper killed without a chance to clean up leaves its socket file behind; the next start in the
same session replaces it and serves."""

import os
import signal
import stat
import unittest

from helper import HelperTestCase, request, session_socket_path


class RestartAfterKillTest(HelperTestCase):
    def test_a_new_start_replaces_the_socket_a_killed_helper_left(self):
        path = session_socket_path()
        expected = f"1,get-parent-pid,{os.getpid()}".encode()
        killed = self.start_session_helper()
        self.assertEqual(request(path, b"1,get-parent-pid"), expected)
        killed.terminate(signal.SIGKILL)
        self.assertEqual(killed.wait_exit(), -signal.SIGKILL)

        self.assertTrue(stat.S_ISSOCK(os.stat(path).st_mode))
        with self.assertRaises(ConnectionRefusedError):
            request(path, b"1,get-parent-pid")

        successor = self.start_session_helper()
        successor.wait_for_record("INFO", "QuitPreviousInstance",
                                  "Socket path exists. Trying to send quit command to it.")
        # Only a socket bound anew answers: the stale file refused every connection.
        self.assertEqual(request(path, b"1,get-parent-pid"), expected)
        self.assertIsNone(successor.process.poll())
        self.assertEqual([r for r in successor.records() if r[0] == "ERROR"], [])


if __name__ == "__main__":
    unittest.main()
