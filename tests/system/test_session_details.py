"""get-session-details as the agent sees it where no login manager runs: inside and outside a
graphical session, told by the display the environment names."""

import os
import pwd
import socket
import tempfile
import unittest

from desktop import Desktop
from helper import HelperTestCase, audit_session_id, request, session_socket_path

SOURCE = "GetCurrentSessionDetails"
NO_USER_NAME = ("ERROR", SOURCE, "Unable to determine username for session.")
# A display number no server uses on these machines.
SERVERLESS_DISPLAY = 987


def x_server_listens(number):
    """Whether anything accepts connections for local display `number`, as X clients reach it."""
    for address in (f"\0/tmp/.X11-unix/X{number}", f"/tmp/.X11-unix/X{number}"):
        with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as connection:
            try:
                connection.connect(address)
                return True
            except OSError:
                pass
    return False


def forwarded_display(test):
    """A display over TCP on the loopback address, as SSH's X forwarding offers one
    ("localhost:10.0"): a listener on port 6000 + N, which is all a check for a server sees of it."""
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    test.addCleanup(listener.close)
    for number in range(10 + os.getpid() % 500, 1000):
        try:
            listener.bind(("127.0.0.1", 6000 + number))
        except OSError:
            continue
        listener.listen(8)
        return f"localhost:{number}.0"
    raise AssertionError("no free port for a forwarded display")


def wayland_display(test, listening=True):
    """WAYLAND_DISPLAY and XDG_RUNTIME_DIR of a compositor's socket, as far as a check for one sees
    it: a Unix socket that accepts; with listening False, a runtime directory without it."""
    runtime = tempfile.TemporaryDirectory(prefix="nimbrel-runtime-")
    test.addCleanup(runtime.cleanup)
    if listening:
        listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        test.addCleanup(listener.close)
        listener.bind(os.path.join(runtime.name, "wayland-0"))
        listener.listen(8)
    return {"WAYLAND_DISPLAY": "wayland-0", "XDG_RUNTIME_DIR": runtime.name}


class SessionDetailsTest(HelperTestCase):
    def test_outside_a_graphical_session_only_the_session_id_is_known(self):
        self.assertFalse(x_server_listens(SERVERLESS_DISPLAY))
        cases = [
            ("no display", {}),
            ("a display whose server has gone", {"DISPLAY": f":{SERVERLESS_DISPLAY}"}),
            ("a display over TCP that nobody serves", {"DISPLAY": f"localhost:{SERVERLESS_DISPLAY}"}),
            ("a Wayland display without a compositor", wayland_display(self, listening=False)),
        ]
        for label, environment in cases:
            with self.subTest(label):
                helper = self.start_session_helper(env=environment)
                self.assertEqual(request(session_socket_path(), b"1,get-session-details"),
                                 f"1,get-session-details,{audit_session_id()},,,,,".encode())
                helper.wait_for_record(*NO_USER_NAME)
                self.assertEqual([r for r in helper.records() if r[0] in ("WARN", "ERROR")],
                                 [NO_USER_NAME])
                request(session_socket_path(), b"1,quit")
                helper.wait_exit()

    def test_a_reachable_display_gives_all_six_values(self):
        user = pwd.getpwuid(os.getuid()).pw_name
        # The process runs outside any login session here exactly when its audit session is unset.
        is_root = "1" if audit_session_id() == -1 else "0"
        desktop = Desktop(self, window_manager=False)
        cases = [
            ({"DISPLAY": desktop.display}, "1"),
            ({"DISPLAY": f"unix:{desktop.number}.0"}, "1"),
            ({"DISPLAY": forwarded_display(self)}, "0"),
            (wayland_display(self), "1"),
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
