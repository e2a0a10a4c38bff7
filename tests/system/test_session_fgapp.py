"""get-fgapp as the agent sees it: without an X server, and under a real X server with a window
manager and windows of our own test client; what the log says when there is no answer."""

import os
import socket
import time
import unittest

from desktop import TESTWINDOW, Desktop, unused_display
from helper import HelperTestCase, at_once, request, session_socket_path, wait_until

SOURCE = "GetForegroundApplicationDetails"
NOT_TRUSTED = ("ERROR", SOURCE, "The Nimbrel helper process is not trusted by the Accessibility framework.")
NO_APPLICATION = ("WARN", SOURCE, "Got null pointer for frontmost application.")
NO_EXECUTABLE = ("WARN", SOURCE, "Got null pointer for executable name. Replaced with empty string.")
# The helper's environment names no runtime directory.
NO_COMPOSITOR = "No socket for the Wayland display wayland-0: XDG_RUNTIME_DIR is not set"
NAME = os.path.basename(TESTWINDOW)

# COMPOUND_TEXT: Latin-1 in the right half by default, then ISO 8859-5 (Cyrillic) designated to it.
COMPOUND_TEXT = b"Gr\xfc\xdfe \x1b\x2d\x4c" + "Окно".encode("iso8859_5")
LATIN1 = "Grüße".encode("latin-1")


def fgapp():
    return request(session_socket_path(), b"1,get-fgapp")


def not_answering(display):
    return f"The X server at {display} did not answer within 1000 ms"


class ForegroundApplicationTest(HelperTestCase):
    def stop_helper(self, helper):
        request(session_socket_path(), b"1,quit")
        helper.wait_exit()

    def test_without_an_x_server_the_cause_follows_the_error_once(self):
        def refused_for_want_of_a_cookie():
            desktop = Desktop(self)
            empty = os.path.join(self.make_home(), "empty.xauth")
            open(empty, "wb").close()
            return ({"DISPLAY": desktop.display, "XAUTHORITY": empty},
                    f"The X server at {desktop.display} refused the connection without a cookie "
                    f"(none for it in {empty})")

        unused = unused_display()
        cases = [
            ("no display", lambda: ({}, "No X display: DISPLAY is not set")),
            ("a Wayland display without a compositor", lambda: ({"WAYLAND_DISPLAY": "wayland-0"}, NO_COMPOSITOR)),
            ("no X server at the display",
             lambda: ({"DISPLAY": unused}, f"No X server at {unused}: Connection refused")),
            ("a display name that is none",
             lambda: ({"DISPLAY": "garbage"}, "DISPLAY=garbage does not name an X display")),
            ("a server that refuses us", refused_for_want_of_a_cookie),
        ]
        for label, prepare in cases:
            with self.subTest(label):
                env, reason = prepare()
                helper = self.start_session_helper(env=env)
                self.assertEqual(fgapp(), b"")
                self.assert_logged(helper, 0, [NOT_TRUSTED, ("ERROR", SOURCE, reason), NO_APPLICATION])
                before = len(helper.records())
                self.assertEqual(fgapp(), b"")
                self.assert_logged(helper, before, [NOT_TRUSTED, NO_APPLICATION])
                self.stop_helper(helper)

    def test_the_active_window_gives_name_pid_and_title(self):
        desktop = Desktop(self)
        helper = self.start_session_helper(env=desktop.env())
        long_title = "é" * 3000
        cases = [
            ("comma and non-ASCII in _NET_WM_NAME", {"net_wm_name": "News, Wëather"}, "News###NB_DELIMITER### Wëather"),
            ("WM_NAME as STRING", {"wm_name": ("STRING", LATIN1)}, "Grüße"),
            ("WM_NAME as TEXT", {"wm_name": ("TEXT", LATIN1)}, "Grüße"),
            ("WM_NAME as C_STRING", {"wm_name": ("C_STRING", LATIN1)}, "Grüße"),
            ("WM_NAME as UTF8_STRING", {"wm_name": ("UTF8_STRING", "Заголовок".encode())}, "Заголовок"),
            ("WM_NAME as COMPOUND_TEXT", {"wm_name": ("COMPOUND_TEXT", COMPOUND_TEXT)}, "Grüße Окно"),
            ("_NET_WM_NAME before WM_NAME", {"net_wm_name": "new", "wm_name": ("STRING", b"old")}, "new"),
            ("an empty _NET_WM_NAME does not hide WM_NAME",
             {"net_wm_name": "", "wm_name": ("STRING", b"legacy")}, "legacy"),
            ("no _NET_WM_PID", {"net_wm_name": "no pid", "pid": False}, "no pid"),
            ("WM_CLIENT_MACHINE naming this host",
             {"net_wm_name": "here", "client_machine": socket.gethostname(), "wm_class": ("other", "Other")}, "here"),
            ("no title", {}, ""),
            ("a long title is cut before a character", {"net_wm_name": long_title}, "é" * 2048),
        ]
        for label, window_options, title in cases:
            with self.subTest(label):
                before = len(helper.records())
                window = desktop.open_window(**window_options)
                self.assertEqual(fgapp().decode(), f"1,get-fgapp,{NAME},{window.pid},{title}")
                self.assertEqual(self.warnings_and_errors(helper, before), [])
                desktop.close_window(window)

    def test_a_window_of_another_host_answers_its_class_name_and_no_process(self):
        desktop = Desktop(self)
        helper = self.start_session_helper(env=desktop.env())
        far = "far.example.org"
        cases = [
            ("its instance name", ("xterm", "XTerm"), "1,get-fgapp,xterm,0,user@far: ~", []),
            ("its class when the instance name is empty", ("", "XTerm"), "1,get-fgapp,XTerm,0,user@far: ~", []),
            ("no WM_CLASS", None, "1,get-fgapp,,0,user@far: ~",
             [NO_EXECUTABLE, ("WARN", SOURCE, f"The active window's client runs on {far} and its window "
                                              "has no WM_CLASS to name it")]),
        ]
        for label, wm_class, answer, messages in cases:
            with self.subTest(label):
                before = len(helper.records())
                window = desktop.open_window(net_wm_name="user@far: ~", client_machine=far, wm_class=wm_class)
                self.assertEqual(fgapp().decode(), answer)
                self.assert_logged(helper, before, messages)
                desktop.close_window(window)

    def test_a_desktop_without_a_window_in_front_says_why_once(self):
        def no_window_manager(desktop):
            desktop.open_window(net_wm_name="unmanaged")
            return f"No window manager runs on the X server at {desktop.display}"

        def no_active_window(desktop):
            desktop.wait_no_active_window()
            return "The window manager names no active window"

        def window_manager_ended(desktop):
            desktop.open_window(net_wm_name="orphan")
            desktop.kill_window_manager()
            return "The window manager has ended (stale _NET_ACTIVE_WINDOW)"

        cases = [
            ("no window manager", {"window_manager": False}, {}, no_window_manager),
            ("no active window", {}, {}, no_active_window),
            ("no compositor and no active window on the X server", {}, {"WAYLAND_DISPLAY": "wayland-0"},
             lambda desktop: NO_COMPOSITOR + "; " + no_active_window(desktop)),
            ("a window manager that died and left its properties", {}, {}, window_manager_ended),
        ]
        for label, desktop_options, env, prepare in cases:
            with self.subTest(label):
                desktop = Desktop(self, **desktop_options)
                reason = prepare(desktop)
                helper = self.start_session_helper(env={**desktop.env(), **env})
                self.assertEqual(fgapp(), b"")
                self.assert_logged(helper, 0, [NO_APPLICATION, ("WARN", SOURCE, reason)])
                before = len(helper.records())
                self.assertEqual(fgapp(), b"")
                self.assert_logged(helper, before, [NO_APPLICATION])
                self.stop_helper(helper)

    def test_one_connection_serves_every_request_also_at_once(self):
        desktop = Desktop(self)
        window = desktop.open_window(net_wm_name="shared")
        helper = self.start_session_helper(env=desktop.env())
        expected = f"1,get-fgapp,{NAME},{window.pid},shared".encode()
        for _ in range(20):
            self.assertEqual(fgapp(), expected)
        answers = at_once(lambda: [fgapp() for _ in range(10)], 16)
        self.assertEqual(answers, [[expected] * 10] * 16)
        self.assertEqual(desktop.clients_of(helper.pid), 1)
        self.assertEqual(self.warnings_and_errors(helper), [])

    def test_the_connection_is_opened_again_once_the_server_is_back(self):
        def a_request_while_it_is_gone(desktop, helper):
            desktop.stop_server()
            self.assertEqual(fgapp(), b"")
            return [NOT_TRUSTED, ("ERROR", SOURCE, f"No X server at {desktop.display}: Connection refused"),
                    NO_APPLICATION]

        cases = [
            ("the server restarted between two requests", lambda desktop, helper: desktop.stop_server() or []),
            ("a request while the server was gone", a_request_while_it_is_gone),
        ]
        for label, end_server in cases:
            with self.subTest(label):
                desktop = Desktop(self, fixed_number=True)
                window = desktop.open_window(net_wm_name="before")
                helper = self.start_session_helper(env=desktop.env())
                self.assertEqual(fgapp().decode(), f"1,get-fgapp,{NAME},{window.pid},before")
                messages = end_server(desktop, helper)
                self.assert_logged(helper, 0, messages)
                desktop.start_server()
                window = desktop.open_window(net_wm_name="after")
                before = len(helper.records())
                self.assertEqual(fgapp().decode(), f"1,get-fgapp,{NAME},{window.pid},after")
                self.assertEqual(self.warnings_and_errors(helper, before), [])
                self.assertEqual(desktop.clients_of(helper.pid), 1)
                self.stop_helper(helper)

    def test_a_stopped_server_does_not_hold_the_request(self):
        cases = [
            # The helper meets the server first when it is stopped: opening the connection fails.
            ("before the first request", False,
             lambda display: [NOT_TRUSTED, ("ERROR", SOURCE, not_answering(display)), NO_APPLICATION]),
            # The connection is open: the reply does not come.
            ("after a request", True,
             lambda display: [NO_APPLICATION, ("WARN", SOURCE, not_answering(display))]),
        ]
        for label, ask_first, messages in cases:
            with self.subTest(label):
                desktop = Desktop(self)
                window = desktop.open_window(net_wm_name="frozen")
                expected = f"1,get-fgapp,{NAME},{window.pid},frozen".encode()
                helper = self.start_session_helper(env=desktop.env())
                if ask_first:
                    self.assertEqual(fgapp(), expected)
                desktop.freeze()
                started = time.monotonic()
                self.assertEqual(fgapp(), b"")
                self.assertLess(time.monotonic() - started, 5.0)
                self.assert_logged(helper, 0, messages(desktop.display))

                # Requests at once wait for each other's turn no longer than for the server.
                def ask():
                    begun = time.monotonic()
                    return fgapp(), time.monotonic() - begun

                answers = at_once(ask, 6)
                self.assertEqual([answer for answer, _ in answers], [b""] * 6)
                self.assertLess(max(took for _, took in answers), 5.0)

                desktop.thaw()
                self.assertEqual(fgapp(), expected)
                self.stop_helper(helper)


if __name__ == "__main__":
    unittest.main()
