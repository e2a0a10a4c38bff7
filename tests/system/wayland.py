"""Wayland desktops for the system tests: a headless sway with native windows (foot) and windows of
X clients (Xwayland), and a headless weston.

sway refuses to run as root, so the compositor, its clients and the helper run as a user of the
test's own, with a runtime directory of mode 0700. Xwayland lets in the clients of the user it runs
as, whom it looks up by name: the user gets a passwd entry that only these processes see (a copy of
/etc/passwd bound over it in a mount namespace of their own). Every process of that user is the
test's; the cleanup kills them all by pid.
"""

import json
import os
import shutil
import signal
import subprocess
import tempfile

from helper import wait_until
from users import processes_of, unused_uid

UID = unused_uid(first=49500)
USER_NAME = "nimbrel-wayland"


class WaylandUser:
    def __init__(self, test):
        self.uid = UID
        self._folder = tempfile.TemporaryDirectory(prefix="nimbrel-wayland-")
        test.addCleanup(self._folder.cleanup)
        folder = self._folder.name
        os.chmod(folder, 0o755)
        self.home = os.path.join(folder, "home")
        self.runtime = os.path.join(folder, "run")
        for path, mode in ((self.home, 0o755), (self.runtime, 0o700)):
            os.mkdir(path, mode)
            os.chown(path, UID, UID)
        self.passwd = os.path.join(folder, "passwd")
        shutil.copyfile("/etc/passwd", self.passwd)
        with open(self.passwd, "a") as file:
            file.write(f"{USER_NAME}:x:{UID}:{UID}::{self.home}:/bin/sh\n")
        self.logs = os.path.join(folder, "logs")
        os.mkdir(self.logs)
        self._started = []
        test.addCleanup(self.kill_everything)

    def new_home(self):
        """A home of the user's own for one helper, whose log starts empty."""
        home = tempfile.mkdtemp(prefix="helper-", dir=self._folder.name)
        os.chmod(home, 0o755)
        os.chown(home, UID, UID)
        return home

    def command(self, args):
        """args run as the user, with its passwd entry."""
        return ["unshare", "-m", "--propagation", "private", "sh", "-c",
                f'mount --bind "$0" /etc/passwd && exec setpriv --reuid={UID} --regid={UID} --clear-groups "$@"',
                self.passwd, *args]

    def env(self, **extra):
        return {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": self.home,
                "XDG_RUNTIME_DIR": self.runtime, **extra}

    def start(self, args, env, log_name):
        with open(os.path.join(self.logs, log_name), "ab") as log:
            process = subprocess.Popen(self.command(args), env=env, stdin=subprocess.DEVNULL,
                                       stdout=log, stderr=log)
        self._started.append(process)
        return process

    def kill_everything(self):
        # sway claims an X display for Xwayland under its own pid: note which before anything ends.
        x_displays = _x_displays_of({process.pid for process in self._started} | set(processes_of(UID)))
        for process in self._started:
            if process.poll() is None:
                process.kill()
            process.wait()
        # What the compositor started itself (Xwayland, the clients of "exec") runs as the user too.
        for pid in processes_of(UID):
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        wait_until(lambda: not processes_of(UID), what=f"the end of every process of user {UID}")
        # A killed Xwayland leaves its display claimed; the display numbers X servers look at run out.
        for path in x_displays:
            try:
                os.unlink(path)
            except FileNotFoundError:
                pass


def _x_displays_of(pids):
    """The lock files and sockets of the X displays that these processes hold."""
    paths = []
    for name in os.listdir("/tmp"):
        if not (name.startswith(".X") and name.endswith("-lock")):
            continue
        try:
            with open(os.path.join("/tmp", name)) as lock:
                holder = int(lock.read().strip("\0 \n") or 0)
        except (OSError, ValueError):
            continue
        if holder in pids:
            paths += [os.path.join("/tmp", name), f"/tmp/.X11-unix/X{name[2:-len('-lock')]}"]
    return paths


def _focused(node):
    pending = [node]
    while pending:
        node = pending.pop()
        if node.get("focused"):
            return node
        pending.extend(node.get("nodes", []) + node.get("floating_nodes", []))
    return None


class Sway:
    """A headless sway of the user's; the user's cleanup ends it and what it started."""

    def __init__(self, user):
        self.user = user
        config = os.path.join(user.logs, "sway.config")
        with open(config, "w") as file:
            file.write("output HEADLESS-1 resolution 1280x800\nxwayland enable\n")
        os.chmod(config, 0o644)
        self.process = user.start(
            ["sway", "-c", config],
            user.env(WLR_BACKENDS="headless", WLR_RENDERER="pixman", WLR_LIBINPUT_NO_DEVICES="1"),
            "sway.log")
        self.ipc = os.path.join(user.runtime, f"sway-ipc.{UID}.{self.process.pid}.sock")
        wait_until(lambda: os.path.exists(self.ipc), timeout=10, what="sway's IPC socket")
        # The only compositor of the runtime directory; one that was killed left its socket, which
        # the next one takes over.
        self.display = wait_until(
            lambda: next((name for name in sorted(os.listdir(user.runtime))
                          if name.startswith("wayland-") and not name.endswith(".lock")), None),
            what="sway's display socket")
        self.socket = os.path.join(user.runtime, self.display)
        self.pid = self.process.pid

    def msg(self, *args):
        result = subprocess.run(self.user.command(["swaymsg", "-s", self.ipc, *args]), env=self.user.env(),
                                stdin=subprocess.DEVNULL, capture_output=True, timeout=10, check=True)
        return result.stdout

    def focused(self):
        # sway passes on the bytes of an X client's title as they are, Latin-1 included.
        return _focused(json.loads(self.msg("-t", "get_tree", "-r").decode(errors="replace")))

    def wait_focused(self, condition, what):
        return wait_until(lambda: (lambda node: node if node and condition(node) else None)(self.focused()),
                          timeout=10, what=what)

    def open_native_window(self, title):
        """A foot terminal with the title; it has the focus once this returns."""
        process = self.user.start(["foot", "-T", title, "sleep", "300"],
                                  self.user.env(WAYLAND_DISPLAY=self.display), "foot.log")
        self.wait_focused(lambda node: node.get("pid") == process.pid, f"foot {process.pid} in focus")
        return process

    def open_x_window(self, title):
        """An xmessage window through Xwayland; the pid of xmessage once it has the focus."""
        self.msg("exec", f"env LC_ALL=C.UTF-8 xmessage -title '{title}' hello")
        node = self.wait_focused(
            lambda node: node.get("shell") == "xwayland" and node.get("window_properties", {}).get("class") == "Xmessage",
            f"the X window {title!r} in focus")
        with open(f"/proc/{node['pid']}/comm") as comm:
            assert comm.read().strip() == "xmessage"
        return node["pid"]

    def focus(self, pid):
        self.msg(f"[pid={pid}] focus")
        self.wait_focused(lambda node: node.get("pid") == pid, f"{pid} in focus")

    def x_display(self):
        """The DISPLAY that sway gives the programs it starts (its Xwayland)."""
        path = os.path.join(self.user.runtime, "display")
        self.msg("exec", f"echo $DISPLAY > {path}.new && mv {path}.new {path}")
        wait_until(lambda: os.path.exists(path), what="sway's DISPLAY")
        with open(path) as file:
            return file.read().strip()

    def kill(self):
        self.process.kill()
        self.process.wait()


class Weston:
    """A headless weston of the user's at the display wayland-w."""

    def __init__(self, user):
        self.display = "wayland-w"
        self.process = user.start(["weston", "--backend=headless-backend.so", f"--socket={self.display}"],
                                  user.env(), "weston.log")
        wait_until(lambda: os.path.exists(os.path.join(user.runtime, self.display)), timeout=10,
                   what="weston's display socket")
