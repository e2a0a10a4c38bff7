"""get-fgapp on a KDE Plasma desktop: headless kwin_wayland with weston-terminal windows and windows
of X clients through Xwayland, the helper as the desktop's user with the package's application
entry naming it (the authorisation KWin asks for); what it says without that entry, and when the
compositor stops or ends."""

import os
import time
import unittest

from desktop import TESTWINDOW
from helper import HELPER, HelperTestCase, at_once, request, session_socket_path, wait_until
from kde_desktop import KdeDesktop

SOURCE = "GetForegroundApplicationDetails"
NOT_TRUSTED = ("ERROR", SOURCE, "The Nimbrel helper process is not trusted by the Accessibility framework.")
NO_APPLICATION = ("WARN", SOURCE, "Got null pointer for frontmost application.")
NAME = "weston-terminal"
# The desktop's bound is 1 s; scheduling on a busy machine may add to it.
BOUND_WITH_SLACK = 3.0


def fgapp():
    return request(session_socket_path(), b"1,get-fgapp")


def timed_fgapp():
    started = time.monotonic()
    answer = fgapp()
    return answer, time.monotonic() - started


def answer_for(window, name=NAME):
    title = window.title.replace(",", "###NB_DELIMITER###")
    return f"1,get-fgapp,{name},{window.pid},{title}".encode()


class KdeForegroundApplicationTest(HelperTestCase):
    def start_helper(self, authorised=True):
        if authorised:
            self.desktop.authorise(HELPER)
        helper = self.desktop.start_helper(self)
        helper.wait_listening(session_socket_path())
        return helper

    def answer_becomes(self, expected, timeout=10.0):
        """Asks until the answer is the expected one: a new window takes a moment to be active."""
        deadline = time.monotonic() + timeout
        while True:
            answer = fgapp()
            if answer == expected or time.monotonic() > deadline:
                self.assertEqual(answer, expected)
                return
            time.sleep(0.05)

    def wait_reason(self, helper, reason):
        """The reason in the log, as an error after the Accessibility error where the compositor
        was already gone when the helper asked whether it is trusted, else as a warning."""
        wait_until(lambda: reason in [message for _, _, message in self.warnings_and_errors(helper)],
                   what=f"{reason!r} in the log")

    def test_the_active_window_gives_name_pid_and_title_and_follows_the_focus(self):
        self.desktop = KdeDesktop(self)
        helper = self.start_helper()
        first = self.desktop.open_window("News, Wëather")
        self.answer_becomes(answer_for(first))

        second = self.desktop.open_window("Ärger, zwei, drei")
        self.answer_becomes(answer_for(second))

        self.desktop.close_window(second)
        expected = answer_for(first)
        self.answer_becomes(expected)

        # Requests at once take turns on the one connection.
        before = len(helper.records())
        answers = at_once(lambda: [fgapp() for _ in range(10)], 16)
        self.assertEqual(answers, [[expected] * 10] * 16)
        self.assertEqual(self.warnings_and_errors(helper, before), [])

    def test_a_window_of_an_x_client_is_described_as_the_x_server_knows_it(self):
        self.desktop = KdeDesktop(self, xwayland=True)
        helper = self.start_helper()
        cases = [
            # KWin then names no process, and the X server is asked (X-Resource knows the client).
            ("without _NET_WM_PID", False),
            ("with _NET_WM_PID", True),
        ]
        for label, pid in cases:
            with self.subTest(label):
                x_window = self.desktop.open_x_window("Grüße, X", pid=pid)
                self.answer_becomes(answer_for(x_window, name=os.path.basename(TESTWINDOW)))
                # A Wayland window then comes in front: the compositor's answer, not the X server's.
                window = self.desktop.open_window("Wayland, again")
                self.answer_becomes(answer_for(window))
                self.desktop.close_window(window)
                self.desktop.close_window(x_window)
        self.assertNotIn(NOT_TRUSTED, helper.records())

    def test_an_ended_compositor_costs_at_most_the_bound_and_the_next_one_is_asked(self):
        self.desktop = KdeDesktop(self)
        helper = self.start_helper()
        window = self.desktop.open_window("before")
        self.answer_becomes(answer_for(window))

        self.desktop.kill_compositor()
        answer, took = timed_fgapp()
        self.assertEqual(answer, b"")
        self.assertLess(took, BOUND_WITH_SLACK)
        self.wait_reason(helper, f"No Wayland compositor at {self.desktop.socket_path}: Connection refused")

        self.desktop.start_compositor()
        window = self.desktop.open_window("after")
        self.answer_becomes(answer_for(window))

    def check_a_stopped_compositor(self, ask_first):
        self.desktop = KdeDesktop(self)
        helper = self.start_helper()
        window = self.desktop.open_window("frozen")
        if ask_first:
            self.answer_becomes(answer_for(window))
        self.desktop.freeze()
        answer, took = timed_fgapp()
        self.assertEqual(answer, b"")
        self.assertLess(took, BOUND_WITH_SLACK)
        reason = ("WARN", SOURCE, f"The Wayland compositor at {self.desktop.socket_path} did not answer within 1000 ms")
        helper.wait_for_record(*reason)
        self.assertEqual(self.warnings_and_errors(helper)[-2:], [NO_APPLICATION, reason])

        # Requests at once wait for each other's turn no longer than for the compositor.
        answers = at_once(timed_fgapp, 6)
        self.assertEqual([answer for answer, _ in answers], [b""] * 6)
        self.assertLess(max(took for _, took in answers), BOUND_WITH_SLACK)

        self.desktop.thaw()
        self.answer_becomes(answer_for(window))

    def test_a_stopped_compositor_does_not_hold_the_first_request(self):
        # The compositor takes the connection, but does not tell its interfaces.
        self.check_a_stopped_compositor(ask_first=False)

    def test_a_stopped_compositor_does_not_hold_a_request_on_the_kept_connection(self):
        self.check_a_stopped_compositor(ask_first=True)

    def test_a_helper_that_no_application_entry_names_is_told_why(self):
        self.desktop = KdeDesktop(self)
        window = self.desktop.open_window("secret")
        helper = self.start_helper(authorised=False)
        reason = (f"The Wayland compositor at {self.desktop.socket_path} does not offer "
                  f"org_kde_plasma_window_management to {os.path.realpath(HELPER)} (KWin offers it to "
                  "programs of its own user that an application entry names in X-KDE-Wayland-Interfaces)")
        self.assertEqual(fgapp(), b"")
        self.assert_logged(helper, 0, [NO_APPLICATION, ("WARN", SOURCE, reason)])
        before = len(helper.records())
        self.assertEqual(fgapp(), b"")
        self.assert_logged(helper, before, [NO_APPLICATION])
        self.assertNotIn(NOT_TRUSTED, helper.records())

        # The entry counts from the next request on: neither the compositor nor the helper restarts.
        self.desktop.authorise(HELPER)
        self.answer_becomes(answer_for(window))


if __name__ == "__main__":
    unittest.main()
