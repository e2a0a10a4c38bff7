"""get-session-details as the agent sees it, inside and outside a graphical session."""

import os
import pwd
import unittest

from helper import HelperTestCase, audit_session_id, request, session_socket_path

SOURCE = "GetCurrentSessionDetails"


class SessionDetailsTest(HelperTestCase):
    def test_without_a_display_only_the_session_id_is_known(self):
        helper = self.start_session_helper()
        self.assertEqual(request(session_socket_path(), b"1,get-session-details"),
                         f"1,get-session-details,{audit_session_id()},,,,,".encode())
        helper.wait_for_record("ERROR", SOURCE, "Unable to determine username for session.")

    def test_a_named_display_gives_all_six_values(self):
        user = pwd.getpwuid(os.getuid()).pw_name
        # The process runs outside any login session here exactly when its audit session is unset.
        is_root = "1" if audit_session_id() == -1 else "0"
        cases = [
            ({"DISPLAY": ":5"}, "1"),
            ({"DISPLAY": "unix:5.0"}, "1"),
            ({"DISPLAY": "remote.example:10.0"}, "0"),
            ({"WAYLAND_DISPLAY": "wayland-0"}, "1"),
        ]
        for environment, on_console in cases:
            with self.subTest(environment=environment):
                helper = self.start_session_helper(env=environment)
                expected = f"1,get-session-details,{audit_session_id()},{is_root},1,{on_console},{user},{os.getuid()}"
                self.assertEqual(request(session_socket_path(), b"1,get-session-details"), expected.encode())
                self.assertEqual([r for r in helper.records() if r[0] in ("WARN", "ERROR")], [])
                request(session_socket_path(), b"1,quit")
                helper.wait_exit()


if __name__ == "__main__":
    unittest.main()
