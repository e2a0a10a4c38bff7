"""get-fgapp as the agent sees it: without a display, and under a real X server with a window
manager and windows of our own test client."""

import os
import time
import unittest

from desktop import TESTWINDOW, Desktop
from helper import HelperTestCase, request, session_socket_path

SOURCE = "GetForegroundApplicationDetails"
NOT_TRUSTED = ("ERROR", SOURCE, "The Nimbrel helper process is not trusted by the Accessibility framework.")
NO_APPLICATION = ("WARN", SOURCE, "Got null pointer for frontmost application.")

# COMPOUND_TEXT: Latin-1 in the right half by default, then ISO 8859-5 (Cyrillic) designated to it.
COMPOUND_TEXT = b"Gr\xfc\xdfe \x1b\x2d\x4c" + "Окно".encode("iso8859_5")


def fgapp():
    return request(session_socket_path(), b"1,get-fgapp")


class ForegroundApplicationTest(HelperTestCase):
    def warnings_and_errors(self, helper, since=0):
        return [r for r in helper.records()[since:] if r[0] in ("WARN", "ERROR")]

    def test_without_a_display_there_is_no_answer(self):
        helper = self.start_session_helper()
        self.assertEqual(fgapp(), b"")
        helper.wait_for_record(*NO_APPLICATION)
        self.assertEqual(self.warnings_and_errors(helper), [NOT_TRUSTED, NO_APPLICATION])

    def test_the_active_window_gives_name_pid_and_title(self):
        desktop = Desktop(self)
        helper = self.start_session_helper(env=desktop.env())
        name = os.path.basename(TESTWINDOW)
        long_title = "é" * 3000
        cases = [
            ("comma and non-ASCII in _NET_WM_NAME", {"net_wm_name": "News, Wëather"}, "News###NB_DELIMITER### Wëather"),
            ("WM_NAME as STRING", {"wm_name": ("STRING", "Grüße".encode("latin-1"))}, "Grüße"),
            ("WM_NAME as UTF8_STRING", {"wm_name": ("UTF8_STRING", "Заголовок".encode())}, "Заголовок"),
            ("WM_NAME as COMPOUND_TEXT", {"wm_name": ("COMPOUND_TEXT", COMPOUND_TEXT)}, "Grüße Окно"),
            ("_NET_WM_NAME before WM_NAME", {"net_wm_name": "new", "wm_name": ("STRING", b"old")}, "new"),
            ("no _NET_WM_PID", {"net_wm_name": "no pid", "pid": False}, "no pid"),
            ("no title", {}, ""),
            ("a long title is cut before a character", {"net_wm_name": long_title}, "é" * 2048),
        ]
        for label, window_options, title in cases:
            with self.subTest(label):
                before = len(helper.records())
                window = desktop.open_window(**window_options)
                self.assertEqual(fgapp().decode(), f"1,get-fgapp,{name},{window.pid},{title}")
                self.assertEqual(self.warnings_and_errors(helper, before), [])
                desktop.close_window(window)

    def test_no_frontmost_application_gives_no_answer(self):
        cases = [
            ("no active window", lambda desktop: desktop.wait_no_active_window()),
            ("a window manager that died and left its properties",
             lambda desktop: (desktop.open_window(net_wm_name="orphan"), desktop.kill_window_manager())),
        ]
        for label, prepare in cases:
            with self.subTest(label):
                desktop = Desktop(self)
                prepare(desktop)
                helper = self.start_session_helper(env=desktop.env())
                self.assertEqual(fgapp(), b"")
                helper.wait_for_record(*NO_APPLICATION)
                self.assertEqual(self.warnings_and_errors(helper), [NO_APPLICATION])
                request(session_socket_path(), b"1,quit")
                helper.wait_exit()

    def test_a_server_without_a_window_manager_has_no_frontmost_application(self):
        desktop = Desktop(self, window_manager=False)
        desktop.open_window(net_wm_name="unmanaged")
        helper = self.start_session_helper(env=desktop.env())
        self.assertEqual(fgapp(), b"")
        helper.wait_for_record(*NO_APPLICATION)

    def test_a_stopped_server_does_not_hold_the_request(self):
        desktop = Desktop(self)
        desktop.open_window(net_wm_name="frozen")
        helper = self.start_session_helper(env=desktop.env())
        desktop.freeze()
        started = time.monotonic()
        self.assertEqual(fgapp(), b"")
        self.assertLess(time.monotonic() - started, 5.0)
        helper.wait_for_record(*NO_APPLICATION)
        self.assertEqual(self.warnings_and_errors(helper), [NOT_TRUSTED, NO_APPLICATION])


if __name__ == "__main__":
    unittest.main()
