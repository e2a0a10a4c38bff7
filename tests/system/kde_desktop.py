"""A KDE Plasma desktop's compositor for the system tests: headless kwin_wayland as an ordinary user
of the test's own, with weston-terminal windows, all stopped by pid when the test ends.

    desktop = KdeDesktop(self)                   # the compositor, ready to take windows
    desktop.authorise(HELPER)                    # an application entry that names the program
    window = desktop.open_window("News, Weather")
    helper = desktop.start_helper(self)          # the helper as the desktop's user, in its session

KdeDesktop(self, xwayland=True) gives the compositor an X display for X clients (Xwayland, which
KWin starts and serves as window manager), set up the way KWin's session wrapper does: the test
listens on the display's socket and hands it over with a cookie file. open_x_window() maps a window
of our X test client there.

KWin shows its list of windows (org_kde_plasma_window_management) only to programs of its own user
that an application entry in its data folders names for it, so the helper runs as the compositor's
user with the compositor's HOME. The installed kwin_wayland carries a file capability that exec
refuses here; the test runs a copy without it. Waiting is polling with a deadline.
"""

import os
import shutil
import signal
import socket
import struct
import subprocess
import tempfile

from desktop import FAMILY_LOCAL, TESTWINDOW, x_server_listens, xauthority_entry
from helper import HELPER, stop_process, wait_until
from users import processes_of, unused_uid

KWIN = "/usr/bin/kwin_wayland"
TERMINAL = "weston-terminal"
SOCKET_NAME = "wayland-k"
APPLICATION_ENTRY = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "packaging",
                                 "nimbrel-helper-application.desktop.in")
# What the terminal runs: it names its window and reads the terminal until the terminal ends.
TITLE_SCRIPT = '#!/bin/sh\nprintf "\\033]2;%s\\007" "$TITLE"\nexec cat >/dev/null\n'


def wayland_globals(path, timeout=2.0):
    """The interfaces that the compositor at the socket announces, asked as a Wayland client does:
    wl_display.get_registry, then wl_display.sync, whose callback's done ends the list."""
    def message(sender, opcode, *words):
        return struct.pack("=II", sender, (8 + 4 * len(words)) << 16 | opcode) + struct.pack(
            f"={len(words)}I", *words)

    registry, callback = 2, 3
    names = []
    with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as connection:
        connection.settimeout(timeout)
        connection.connect(path)
        connection.sendall(message(1, 1, registry) + message(1, 0, callback))
        data = b""
        while True:
            while len(data) < 8:
                chunk = connection.recv(65536)
                if not chunk:
                    raise ConnectionError("the compositor ended the connection")
                data += chunk
            sender, size_opcode = struct.unpack_from("=II", data)
            size, opcode = size_opcode >> 16, size_opcode & 0xFFFF
            while len(data) < size:
                chunk = connection.recv(65536)
                if not chunk:
                    raise ConnectionError("the compositor ended the connection")
                data += chunk
            body, data = data[8:size], data[size:]
            if sender == callback:
                return names
            if sender == registry and opcode == 0:
                length = struct.unpack_from("=I", body, 4)[0]
                names.append(body[8:8 + length - 1].decode())


class Window:
    def __init__(self, process, title):
        self.process = process
        self.pid = process.pid
        self.title = title


class KdeDesktop:
    """kwin_wayland for one test, as a user of its own; the test's cleanup stops it and its windows."""

    def __init__(self, test, xwayland=False):
        self.uid = unused_uid(first=51500)
        self._test = test
        self._folder = tempfile.mkdtemp(prefix="nimbrel-kde-")
        os.chmod(self._folder, 0o755)
        self.home = self._own_folder("home", 0o755)
        self.runtime = self._own_folder("runtime", 0o700)
        self.socket_path = os.path.join(self.runtime, SOCKET_NAME)
        self._kwin = os.path.join(self._folder, "kwin_wayland")
        shutil.copy(KWIN, self._kwin)
        self._script = os.path.join(self._folder, "title.sh")
        with open(self._script, "w") as file:
            file.write(TITLE_SCRIPT)
        os.chmod(self._script, 0o755)
        self._windows = []
        self.compositor = None
        self.x_display = None
        test.addCleanup(self.stop)
        if xwayland:
            self._set_up_x_display()
        self.start_compositor()

    def _own_folder(self, name, mode):
        path = os.path.join(self._folder, name)
        os.mkdir(path, mode)
        os.chmod(path, mode)
        os.chown(path, self.uid, self.uid)
        return path

    def as_user(self):
        return ["setpriv", f"--reuid={self.uid}", f"--regid={self.uid}", "--clear-groups"]

    def env(self):
        """The session's environment, as its programs get it."""
        environment = {"PATH": "/usr/bin:/bin", "HOME": self.home, "XDG_RUNTIME_DIR": self.runtime,
                       "WAYLAND_DISPLAY": SOCKET_NAME}
        if self.x_display is not None:
            environment.update(DISPLAY=self.x_display, XAUTHORITY=self._xauthority)
        return environment

    # The X display ----------------------------------------------------------------------------

    def _set_up_x_display(self):
        """Claims a display number as X servers do (its lock file, made exclusively), listens on its
        socket and writes a cookie for it; the compositor gets both."""
        first = 700 + os.getpid() % 200
        for number in range(first, first + 100):
            lock = f"/tmp/.X{number}-lock"
            try:
                fd = os.open(lock, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o444)
            except FileExistsError:
                continue
            with os.fdopen(fd, "w") as file:
                file.write(f"{os.getpid():>10}\n")
            if x_server_listens(number):
                os.unlink(lock)
                continue
            self._x_lock = lock
            self._x_socket_path = f"/tmp/.X11-unix/X{number}"
            self._x_listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            self._x_listener.bind(self._x_socket_path)
            self._x_listener.listen(16)
            os.chown(self._x_socket_path, self.uid, self.uid)
            break
        else:
            raise AssertionError(f"no free X display number from {first} on")
        self.x_display = f":{number}"
        self._xauthority = os.path.join(self._folder, "xauthority")
        with open(self._xauthority, "wb") as file:
            file.write(xauthority_entry(FAMILY_LOCAL, socket.gethostname().encode(), str(number).encode(),
                                        os.urandom(16)))
        os.chown(self._xauthority, self.uid, self.uid)

    def _x_arguments(self):
        if self.x_display is None:
            return [], ()
        fd = self._x_listener.fileno()
        return (["--xwayland", "--xwayland-fd", str(fd), "--xwayland-display", self.x_display,
                 "--xwayland-xauthority", self._xauthority], (fd,))

    def _release_x_display(self):
        if self.x_display is None:
            return
        self._x_listener.close()
        for path in (self._x_socket_path, self._x_lock):
            try:
                os.unlink(path)
            except FileNotFoundError:
                pass
        self.x_display = None

    # The compositor ---------------------------------------------------------------------------

    def start_compositor(self):
        """A compositor at the socket name, ready once it announces an output and its shell."""
        environment = {**self.env(), "KWIN_COMPOSE": "Q", "LIBGL_ALWAYS_SOFTWARE": "1"}
        for name in ("WAYLAND_DISPLAY", "DISPLAY", "XAUTHORITY"):
            environment.pop(name, None)
        x_arguments, x_fds = self._x_arguments()
        with open(os.path.join(self._folder, "kwin.log"), "ab") as log:
            self.compositor = subprocess.Popen(
                [*self.as_user(), self._kwin, "--virtual", "--width", "1024", "--height", "768",
                 "--socket", SOCKET_NAME, "--no-lockscreen", "--no-global-shortcuts", "--no-kactivities",
                 *x_arguments],
                env=environment, cwd=self.home, stdin=subprocess.DEVNULL, stdout=log, stderr=log,
                start_new_session=True, pass_fds=x_fds)

        def ready():
            if self.compositor.poll() is not None:
                raise AssertionError(f"kwin_wayland ended with status {self.compositor.returncode}")
            try:
                return {"wl_output", "xdg_wm_base"} <= set(wayland_globals(self.socket_path))
            except OSError:
                return False

        wait_until(ready, timeout=20, interval=0.05, what="kwin_wayland to take clients")

    def kill_compositor(self):
        """Ends the compositor at once; its windows' clients end with it."""
        stop_process(self.compositor, signal.SIGKILL)
        for window in list(self._windows):
            stop_process(window.process)
            self._windows.remove(window)

    def freeze(self):
        """Stops the compositor (SIGSTOP): it still takes connections but answers nothing."""
        os.kill(self.compositor.pid, signal.SIGSTOP)

    def thaw(self):
        os.kill(self.compositor.pid, signal.SIGCONT)

    # Authorisation, windows and the helper ----------------------------------------------------

    def authorise(self, program):
        """The package's application entry, naming the program instead of the installed helper, in
        the user's own applications folder (where KWin looks as well as in the system's)."""
        with open(APPLICATION_ENTRY) as file:
            entry = file.read().replace("@NIMBREL_HELPER_PATH@", os.path.realpath(program))
        folder = os.path.join(self.home, ".local", "share", "applications")
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, "nimbrel-helper.desktop"), "w") as file:
            file.write(entry)
        for path in (os.path.join(self.home, ".local"), os.path.join(self.home, ".local", "share"), folder):
            os.chown(path, self.uid, self.uid)

    def open_window(self, title):
        """A weston-terminal window with the title; the caller waits for it to be active."""
        process = subprocess.Popen(
            [*self.as_user(), TERMINAL, f"--shell={self._script}"], env={**self.env(), "TITLE": title},
            cwd=self.home, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
            start_new_session=True)
        window = Window(process, title)
        self._windows.append(window)
        return window

    def open_x_window(self, title, pid=True):
        """A window of our X test client with the title (and _NET_WM_PID unless pid is False)."""
        process = subprocess.Popen(
            [*self.as_user(), TESTWINDOW, "--net-wm-name", title, *([] if pid else ["--no-pid"])],
            env=self.env(), cwd=self.home, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
            start_new_session=True)
        window = Window(process, title)
        self._windows.append(window)
        return window

    def close_window(self, window):
        stop_process(window.process)
        self._windows.remove(window)

    def start_helper(self, test, binary=HELPER):
        """The helper as the desktop's user with its HOME and environment, in the test's session."""
        return test.start(home=self.home, binary="setpriv", args=[*self.as_user()[1:], binary],
                          env=self.env())

    # The end ----------------------------------------------------------------------------------

    def stop(self):
        if self.compositor is not None and self.compositor.poll() is None:
            self.thaw()
        for window in self._windows:
            stop_process(window.process)
        self._windows = []
        if self.compositor is not None:
            stop_process(self.compositor)
        self._release_x_display()
        shutil.rmtree(self._folder, ignore_errors=True)
        # The user is this test's alone: whatever still runs as it was started by what the test
        # started, and would outlive the test.
        wait_until(lambda: not processes_of(self.uid), what="the desktop's processes to end")
