"""An X desktop for the system tests: an Xvfb server, the evilwm window manager and windows of our
own test client (tests/desktop/testwindow), all stopped by pid when the test ends.

    desktop = Desktop(self)                  # server and window manager, ready to use
    window = desktop.open_window(net_wm_name="News, Weather")
    helper = self.start_session_helper(env=desktop.env())

The server requires a cookie, which env() hands to clients through XAUTHORITY. Waiting is polling
with a deadline; the window manager and the windows are ready once the root window says so.
"""

import os
import select
import signal
import socket
import struct
import subprocess
import tempfile
import time

from helper import HELPER, wait_until

# FamilyLocal: a connection over the local socket, filed under the machine's name.
FAMILY_LOCAL = 256
COOKIE_NAME = b"MIT-MAGIC-COOKIE-1"


def _default_testwindow():
    build = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(HELPER or "."))))
    return os.path.join(build, "tests", "desktop", "testwindow")


TESTWINDOW = os.environ.get("NIMBREL_TESTWINDOW") or _default_testwindow()


def _xauthority_entry(family, address, number, cookie):
    counted = lambda data: struct.pack(">H", len(data)) + data
    return struct.pack(">H", family) + counted(address) + counted(number) + counted(COOKIE_NAME) + counted(cookie)


def _stop(process, sig=signal.SIGTERM, timeout=5.0):
    if process.poll() is None:
        os.kill(process.pid, sig)
        try:
            process.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            os.kill(process.pid, signal.SIGKILL)
            process.wait()


class Window:
    def __init__(self, process, window_id):
        self.process = process
        self.pid = process.pid
        self.id = window_id


class Desktop:
    """Xvfb (and evilwm unless window_manager is False) for one test; the test's cleanup stops them."""

    def __init__(self, test, window_manager=True):
        self._folder = tempfile.TemporaryDirectory(prefix="nimbrel-x-")
        self._windows = []
        self.window_manager = None
        test.addCleanup(self.stop)
        self._cookie = os.urandom(16)
        self._server = self._start_server()
        if window_manager:
            self.start_window_manager()

    # The server --------------------------------------------------------------------------------

    def _start_server(self):
        server_authority = os.path.join(self._folder.name, "server.xauth")
        with open(server_authority, "wb") as file:
            file.write(_xauthority_entry(FAMILY_LOCAL, socket.gethostname().encode(), b"0", self._cookie))
        reader, writer = os.pipe()
        try:
            with open(os.path.join(self._folder.name, "xvfb.log"), "wb") as log:
                process = subprocess.Popen(
                    ["Xvfb", "-displayfd", str(writer), "-nolisten", "tcp", "-noreset",
                     "-auth", server_authority, "-screen", "0", "1024x768x24"],
                    pass_fds=(writer,), stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=log)
            os.close(writer)
            writer = None
            self.number = self._read_display_number(reader, process)
        finally:
            os.close(reader)
            if writer is not None:
                os.close(writer)
        self.display = f":{self.number}"
        self.xauthority = os.path.join(self._folder.name, "client.xauth")
        with open(self.xauthority, "wb") as file:
            file.write(_xauthority_entry(FAMILY_LOCAL, socket.gethostname().encode(),
                                         str(self.number).encode(), self._cookie))
        return process

    @staticmethod
    def _read_display_number(reader, process, timeout=10.0):
        deadline = time.monotonic() + timeout
        text = b""
        while not text.endswith(b"\n"):
            left = deadline - time.monotonic()
            if left <= 0 or process.poll() is not None:
                _stop(process)
                raise AssertionError("Xvfb did not report its display number")
            ready, _, _ = select.select([reader], [], [], left)
            if ready:
                chunk = os.read(reader, 64)
                if not chunk:
                    _stop(process)
                    raise AssertionError("Xvfb closed the display pipe without a number")
                text += chunk
        return int(text)

    def env(self):
        """What a client needs to reach this server."""
        return {"DISPLAY": self.display, "XAUTHORITY": self.xauthority}

    def freeze(self):
        """Stops the server (SIGSTOP): it still accepts connections but answers nothing."""
        os.kill(self._server.pid, signal.SIGSTOP)

    def thaw(self):
        os.kill(self._server.pid, signal.SIGCONT)

    # The window manager and the windows --------------------------------------------------------

    def query(self, what):
        result = subprocess.run([TESTWINDOW, "--query", what], env={**os.environ, **self.env()},
                                capture_output=True, timeout=10, check=True)
        return int(result.stdout)

    def start_window_manager(self):
        # evilwm's own default font ("variable") is missing without the font packages; "fixed" is
        # built into the server.
        self.window_manager = subprocess.Popen(
            ["evilwm", "-fn", "fixed"], env={**os.environ, **self.env()},
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_until(lambda: self.query("wm-check") != 0, timeout=10, what="the window manager")

    def kill_window_manager(self):
        """Kills the window manager without letting it clean up: its root properties stay behind."""
        _stop(self.window_manager, signal.SIGKILL)
        wait_until(lambda: self.query("wm-check") == 0, what="the window manager's check window to go")

    def open_window(self, net_wm_name=None, wm_name=None, pid=True):
        """Maps a window of the test client and waits until the window manager made it active.

        net_wm_name: text for _NET_WM_NAME; wm_name: (type, bytes) for WM_NAME, the type one of
        STRING, UTF8_STRING, COMPOUND_TEXT; pid: whether the client sets _NET_WM_PID."""
        arguments = [TESTWINDOW]
        if net_wm_name is not None:
            arguments += ["--net-wm-name", net_wm_name]
        if wm_name is not None:
            arguments += [b"--wm-name", wm_name[0].encode(), wm_name[1]]
        if not pid:
            arguments.append("--no-pid")
        process = subprocess.Popen(arguments, env={**os.environ, **self.env()},
                                   stdin=subprocess.DEVNULL, stdout=subprocess.PIPE)
        window = Window(process, None)
        self._windows.append(window)
        ready, _, _ = select.select([process.stdout], [], [], 10)
        line = process.stdout.readline() if ready else b""
        if not line:
            raise AssertionError("the test window did not report its id")
        window.id = int(line)
        if self.window_manager is not None:
            wait_until(lambda: self.query("active-window") == window.id, what="the window to be active")
        return window

    def close_window(self, window):
        _stop(window.process)
        self._windows.remove(window)
        window.process.stdout.close()

    def wait_no_active_window(self):
        wait_until(lambda: self.query("active-window") == 0, what="no active window")

    # The end -----------------------------------------------------------------------------------

    def stop(self):
        for window in list(self._windows):
            self.close_window(window)
        if self.window_manager is not None:
            _stop(self.window_manager)
        if self._server.poll() is None:
            self.thaw()
        _stop(self._server)
        self._folder.cleanup()
