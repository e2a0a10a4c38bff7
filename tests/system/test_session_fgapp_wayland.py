"""get-fgapp on Wayland desktops: sway names the focused window, native or of an X client, over its
IPC; a compositor that ended or stopped answering costs at most the desktop's bound, and a new one
is found; weston tells nothing, which the log says once, and no Accessibility error is logged."""

import os
import shutil
import signal
import time
import unittest

from desktop import Desktop
from helper import HELPER, HelperTestCase, request, session_socket_path, wait_until
from wayland import Sway, WaylandUser, Weston

SOURCE = "GetForegroundApplicationDetails"
NOT_TRUSTED = ("ERROR", SOURCE, "The Nimbrel helper process is not trusted by the Accessibility framework.")
NO_APPLICATION = ("WARN", SOURCE, "Got null pointer for frontmost application.")
# The desktop's bound is 1 s; scheduling on a busy machine may add to it.
BOUND_WITH_SLACK = 3.0


def fgapp():
    return request(session_socket_path(), b"1,get-fgapp")


def answer(name, pid, title):
    return f"1,get-fgapp,{name},{pid},{title.replace(',', '###NB_DELIMITER###')}"


class WaylandForegroundApplicationTest(HelperTestCase):
    def setUp(self):
        self.user = WaylandUser(self)

    def start_helper(self, **env):
        home = self.user.new_home()
        helper = self.start(home=home, binary="unshare", args=self.user.command([HELPER])[1:],
                            env=self.user.env(HOME=home, **env))
        helper.wait_listening(session_socket_path())
        return helper

    def link_elsewhere(self, path):
        """A path to the file from a folder that holds nothing else of its owner's."""
        link = os.path.join(self.user.new_home(), os.path.basename(path))
        os.symlink(path, link)
        return link

    def timed_fgapp(self):
        started = time.monotonic()
        result = fgapp()
        self.assertLess(time.monotonic() - started, BOUND_WITH_SLACK)
        return result

    def test_sway_names_the_focused_window_native_or_of_an_x_client(self):
        sway = Sway(self.user)
        first_title, second_title, x_title = "News, Wëather", "Zweites Fenster, ß", "Hello, wörld"
        first = sway.open_native_window(first_title)
        second = sway.open_native_window(second_title)
        display = sway.x_display()
        environments = [
            ("the display's socket named in the runtime directory", {"WAYLAND_DISPLAY": sway.display}),
            ("with Xwayland's DISPLAY", {"WAYLAND_DISPLAY": sway.display, "DISPLAY": display}),
            ("the display's socket by a path elsewhere, SWAYSOCK naming the IPC socket",
             {"WAYLAND_DISPLAY": self.link_elsewhere(sway.socket), "SWAYSOCK": sway.ipc, "XDG_RUNTIME_DIR": ""}),
        ]
        for label, env in environments:
            with self.subTest(label):
                helper = self.start_helper(**env)
                sway.focus(first.pid)
                self.assertEqual(fgapp().decode(), answer("foot", first.pid, first_title))
                sway.focus(second.pid)
                self.assertEqual(fgapp().decode(), answer("foot", second.pid, second_title))
                sway.focus(first.pid)
                self.assertEqual(fgapp().decode(), answer("foot", first.pid, first_title))
                self.assertEqual(self.warnings_and_errors(helper), [])
                request(session_socket_path(), b"1,quit")
                helper.wait_exit()

        # A window of an X client: the X server describes it where DISPLAY names it; sway's own
        # description stands in where it does not, with the bytes of the client's Latin-1 title
        # (STRING) that sway passes on as they are replaced.
        x_pid = sway.open_x_window(x_title)
        x_titles = [x_title.replace("ö", "\ufffd"), x_title]
        for (label, env), title in zip(environments[:2], x_titles):
            with self.subTest(label):
                helper = self.start_helper(**env)
                self.assertEqual(fgapp().decode(), answer("xmessage", x_pid, title))
                sway.focus(second.pid)
                self.assertEqual(fgapp().decode(), answer("foot", second.pid, second_title))
                sway.focus(x_pid)
                self.assertEqual(self.warnings_and_errors(helper), [])
                request(session_socket_path(), b"1,quit")
                helper.wait_exit()

    def test_no_window_at_all_is_said_once(self):
        sway = Sway(self.user)
        helper = self.start_helper(WAYLAND_DISPLAY=sway.display)
        for _ in range(2):
            self.assertEqual(fgapp(), b"")
        self.assert_logged(helper, 0, [
            NO_APPLICATION, ("WARN", SOURCE, "The compositor's focus is on the workspace \"1\", which is no window"),
            NO_APPLICATION])

    def test_a_compositor_that_ended_or_stopped_costs_at_most_the_bound(self):
        sway = Sway(self.user)
        window = sway.open_native_window("before")
        helper = self.start_helper(WAYLAND_DISPLAY=sway.display)
        self.assertEqual(fgapp().decode(), answer("foot", window.pid, "before"))

        sway.process.send_signal(signal.SIGSTOP)
        self.assertEqual(self.timed_fgapp(), b"")
        self.assert_logged(helper, 0, [
            NO_APPLICATION, ("WARN", SOURCE, f"The compositor's IPC socket {sway.ipc} did not answer within 1000 ms")])
        sway.process.send_signal(signal.SIGCONT)
        self.assertEqual(fgapp().decode(), answer("foot", window.pid, "before"))

        sway.kill()
        gone = f"No Wayland compositor at {sway.socket}: Connection refused"
        # For a moment the helper still knows the compositor that was there; it then learns that
        # none is, and every answer meanwhile comes within the bound.
        wait_until(lambda: self.timed_fgapp() == b"" and ("ERROR", SOURCE, gone) in helper.records(),
                   what="the reason that no compositor is there")
        self.assertIn(NOT_TRUSTED, helper.records())

        sway = Sway(self.user)
        window = sway.open_native_window("after")
        wait_until(lambda: fgapp().decode() == answer("foot", window.pid, "after"),
                   what="the answer of the new compositor")

    def x_desktop_with_a_window(self):
        """DISPLAY and XAUTHORITY of an X server whose window manager names an active window, for
        the test's user."""
        desktop = Desktop(self)
        desktop.open_window(net_wm_name="an X window")
        authority = os.path.join(self.user.home, "xauthority")
        shutil.copyfile(desktop.xauthority, authority)
        os.chown(authority, self.user.uid, self.user.uid)
        return {"DISPLAY": desktop.display, "XAUTHORITY": authority}

    def test_weston_tells_nothing_which_is_logged_once(self):
        reason = ("The foreground application is not available under the Wayland compositor weston: "
                  "it tells other programs nothing of its focused window")
        weston = Weston(self.user)
        cases = [
            ("alone", lambda: {}),
            # The X server knows only the windows of X clients, not whether one is in front.
            ("beside an X server with an active window", self.x_desktop_with_a_window),
        ]
        for label, x_server in cases:
            with self.subTest(label):
                helper = self.start_helper(WAYLAND_DISPLAY=weston.display, **x_server())
                for _ in range(3):
                    self.assertEqual(fgapp(), b"")
                self.assert_logged(helper, 0, [NO_APPLICATION, ("WARN", SOURCE, reason), NO_APPLICATION,
                                               NO_APPLICATION])
                request(session_socket_path(), b"1,quit")
                helper.wait_exit()


if __name__ == "__main__":
    unittest.main()
