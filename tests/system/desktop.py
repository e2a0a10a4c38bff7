"""An X desktop for the system tests: an Xvfb server, the evilwm window manager and windows of our
own test client (tests/desktop/testwindow), all stopped by pid when the test ends.

    desktop = Desktop(self)                  # server and window manager, ready to use
    window = desktop.open_window(net_wm_name="News, Weather")
    helper = self.start_session_helper(env=desktop.env())

The server requires a cookie, which env() hands to clients through XAUTHORITY. Waiting is polling
with a deadline; the window manager and the windows are ready once the root window says so.
Desktop(self, fixed_number=True) runs its server on a display number outside the range that
servers started with -displayfd take, so that start_server() can bring it back under the same name
after stop_server().
"""

import os
import select
import signal
import socket
import struct
import subprocess
import tempfile
import time

from helper import HELPER, stop_process, wait_until

# FamilyLocal: a connection over the local socket, filed under the machine's name.
FAMILY_LOCAL = 256
COOKIE_NAME = b"MIT-MAGIC-COOKIE-1"


def _default_testwindow():
    build = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(HELPER or "."))))
    return os.path.join(build, "tests", "desktop", "testwindow")


TESTWINDOW = os.environ.get("NIMBREL_TESTWINDOW") or _default_testwindow()


def xauthority_entry(family, address, number, cookie):
    counted = lambda data: struct.pack(">H", len(data)) + data
    return struct.pack(">H", family) + counted(address) + counted(number) + counted(COOKIE_NAME) + counted(cookie)


def x_server_listens(number):
    """Whether anything accepts connections for local display `number`, as X clients reach it."""
    name = f"/tmp/.X11-unix/X{number}".encode()
    for address in (b"\0" + name, name):
        with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as probe:
            try:
                probe.connect(address)
                return True
            except OSError:
                pass
    return False


def unused_display():
    """A display name at which no X server listens."""
    number = 6000 + os.getpid() % 1000
    while x_server_listens(number):
        number += 1
    return f":{number}"


class Window:
    def __init__(self, process, window_id):
        self.process = process
        self.pid = process.pid
        self.id = window_id


class Desktop:
    """Xvfb (and evilwm unless window_manager is False) for one test; the test's cleanup stops them."""

    def __init__(self, test, window_manager=True, fixed_number=False):
        self._folder = tempfile.TemporaryDirectory(prefix="nimbrel-x-")
        self._windows = []
        self.window_manager = None
        test.addCleanup(self.stop)
        self._cookie = os.urandom(16)
        if fixed_number:
            self._server = self._start_server_on_a_number_of_its_own()
        else:
            self._server = self._start_server()
        if window_manager:
            self.start_window_manager()

    # The server --------------------------------------------------------------------------------

    def _start_server_on_a_number_of_its_own(self):
        # -displayfd takes the lowest free number, so a number it just freed goes to the next
        # server started anywhere on the machine; numbers from 200 up stay out of its way.
        first = 200 + os.getpid() % 500
        for number in range(first, first + 50):
            server = self._start_server(number)
            if server is not None:
                return server
        raise AssertionError(f"no free display number from {first} on")

    def _start_server(self, number=None):
        """Xvfb at the given display number, or at one it chooses; None when the number is taken."""
        server_authority = os.path.join(self._folder.name, "server.xauth")
        with open(server_authority, "wb") as file:
            file.write(xauthority_entry(FAMILY_LOCAL, socket.gethostname().encode(), b"0", self._cookie))
        reader, writer = os.pipe()
        try:
            with open(os.path.join(self._folder.name, "xvfb.log"), "ab") as log:
                process = subprocess.Popen(
                    ["Xvfb", *([f":{number}"] if number is not None else []), "-displayfd", str(writer),
                     "-nolisten", "tcp", "-noreset", "-auth", server_authority, "-screen", "0", "1024x768x24"],
                    pass_fds=(writer,), stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=log)
            os.close(writer)
            writer = None
            reported = self._read_display_number(reader, process, taken_is_none=number is not None)
        finally:
            os.close(reader)
            if writer is not None:
                os.close(writer)
        if reported is None:
            return None
        self.number = reported
        self.display = f":{self.number}"
        self.xauthority = os.path.join(self._folder.name, "client.xauth")
        with open(self.xauthority, "wb") as file:
            file.write(xauthority_entry(FAMILY_LOCAL, socket.gethostname().encode(),
                                         str(self.number).encode(), self._cookie))
        return process

    @staticmethod
    def _read_display_number(reader, process, timeout=10.0, taken_is_none=False):
        deadline = time.monotonic() + timeout
        text = b""
        while not text.endswith(b"\n"):
            left = deadline - time.monotonic()
            if left <= 0:
                stop_process(process)
                raise AssertionError("Xvfb did not report its display number")
            ready, _, _ = select.select([reader], [], [], left)
            if ready:
                chunk = os.read(reader, 64)
                if not chunk:
                    # A server that finds its number taken ends without writing it.
                    if taken_is_none and process.wait(timeout=10) != 0:
                        return None
                    stop_process(process)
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

    def stop_server(self):
        """Ends the server with its windows and window manager; start_server() brings it back."""
        self._had_window_manager = self.window_manager is not None
        self._stop_clients()
        stop_process(self._server)

    def start_server(self):
        """A new server at the display number of the one stop_server() ended, with a window manager
        if that had one; needs fixed_number=True."""
        self._server = self._start_server(self.number)
        if self._server is None:
            raise AssertionError(f"display :{self.number} was taken while its server was down")
        if self._had_window_manager:
            self.start_window_manager()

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

    def clients_of(self, pid):
        """How many connections the process has open to the server."""
        result = subprocess.run([TESTWINDOW, "--query", "clients-of", str(pid)],
                                env={**os.environ, **self.env()}, capture_output=True, timeout=10, check=True)
        return int(result.stdout)

    def kill_window_manager(self):
        """Kills the window manager without letting it clean up: its root properties stay behind."""
        stop_process(self.window_manager, signal.SIGKILL)
        wait_until(lambda: self.query("wm-check") == 0, what="the window manager's check window to go")

    def open_window(self, net_wm_name=None, wm_name=None, pid=True, client_machine=None, wm_class=None):
        """Maps a window of the test client and waits until the window manager made it active.

        net_wm_name: text for _NET_WM_NAME; wm_name: (type, bytes) for WM_NAME, the type one of
        STRING, UTF8_STRING, COMPOUND_TEXT, TEXT, C_STRING; pid: whether the client sets
        _NET_WM_PID; client_machine: text for WM_CLIENT_MACHINE; wm_class: (instance, class) for
        WM_CLASS."""
        arguments = [TESTWINDOW]
        if net_wm_name is not None:
            arguments += ["--net-wm-name", net_wm_name]
        if wm_name is not None:
            arguments += [b"--wm-name", wm_name[0].encode(), wm_name[1]]
        if not pid:
            arguments.append("--no-pid")
        if client_machine is not None:
            arguments += ["--client-machine", client_machine]
        if wm_class is not None:
            arguments += ["--class", *wm_class]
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
        """Ends the window's client and waits until a live window manager no longer names it active:
        the server hands the next client the same window id, so a stale name would pass for it."""
        stop_process(window.process)
        self._windows.remove(window)
        window.process.stdout.close()
        if self.window_manager is not None and self.window_manager.poll() is None:
            wait_until(lambda: self.query("active-window") != window.id,
                       what="the window manager to let go of the closed window")

    def wait_no_active_window(self):
        wait_until(lambda: self.query("active-window") == 0, what="no active window")

    # The end -----------------------------------------------------------------------------------

    def _stop_clients(self):
        for window in list(self._windows):
            stop_process(window.process)
            self._windows.remove(window)
            window.process.stdout.close()
        if self.window_manager is not None:
            stop_process(self.window_manager)
            self.window_manager = None

    def stop(self):
        if self._server is not None and self._server.poll() is None:
            self.thaw()
        self._stop_clients()
        if self._server is not None:
            stop_process(self._server)
        self._folder.cleanup()
