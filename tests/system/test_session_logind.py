"""The session as the login manager knows it. No systemd runs on the test machines, so each helper
gets a mount namespace of its own in which logind's state folder, /run/systemd, holds a fixture
written as logind writes it: the helper takes its socket path and its session details from that
state through sd-login, and the audit id from the session's state file. The same sd-login, asked
from the same namespace, first confirms that it reads the fixture as intended.

Every fixture session has an audit id of its own, far from the test process's own audit session,
so that a helper that took the kernel's audit session instead would listen elsewhere."""

import json
import os
import subprocess
import tempfile
import unittest

from desktop import Desktop
from helper import HELPER, HelperTestCase, audit_session_id, request

SOURCE = "GetCurrentSessionDetails"
NO_USER_NAME = ("ERROR", SOURCE, "Unable to determine username for session.")
ROOT, NOBODY = 0, 65534
USER_NAMES = {ROOT: "root", NOBODY: "nobody"}

# As root: a private mount namespace, logind's state folder replaced by the fixture ($1) and, when
# $2 is not empty, the process's cgroup membership by the file $2 (placing it in a session scope);
# then the command, which keeps the process id.
IN_FIXTURE = ["unshare", "--mount", "--propagation", "private", "sh", "-c",
              'mount --bind "$1" /run/systemd && { [ -z "$2" ] || mount --bind "$2" /proc/$$/cgroup; }'
              ' && shift 2 && exec "$@"', "sh"]

# What sd-login reads from the state it finds, by its own calls.
SD_LOGIN_READING = r"""
import ctypes, json, os, sys
sd = ctypes.CDLL("libsystemd.so.0")

def text(call, *arguments):
    value = ctypes.c_char_p()
    return value.value.decode() if call(*arguments, ctypes.byref(value)) >= 0 else None

def session(name):
    user = ctypes.c_uint32()
    if sd.sd_session_get_uid(name.encode(), ctypes.byref(user)) < 0:
        return None
    return {"uid": user.value, "type": text(sd.sd_session_get_type, name.encode()),
            "seat": text(sd.sd_session_get_seat, name.encode()),
            "remote": sd.sd_session_is_remote(name.encode())}

own = text(sd.sd_pid_get_session, 0)
display = text(sd.sd_uid_get_display, os.getuid())
print(json.dumps({"own": own, "display": display,
                  "sessions": {name: session(name) for name in sys.argv[1:]}}))
"""


def signed(value):
    return value - (1 << 32) if value >= (1 << 31) else value


def fixture_audit_ids(count):
    """Audit ids no kernel session of these tests has: the kernel counts its sessions up from 1."""
    with open("/proc/self/sessionid") as file:
        own = int(file.read())
    base = 3_000_000_000 + (own % 10_000_000) * 16
    return [base + index for index in range(count)]


class Session:
    """One login session as logind keeps it."""

    def __init__(self, name, uid, kind, seat=True, remote=False, audit=None):
        self.name, self.uid, self.kind = name, uid, kind
        self.seat, self.remote, self.audit = seat, remote, audit

    def state_file(self):
        lines = [
            "# This is private data. Do not parse.",
            f"UID={self.uid}", f"USER={USER_NAMES[self.uid]}", "ACTIVE=1", "IS_DISPLAY=1",
            "STATE=active", f"REMOTE={int(self.remote)}", f"TYPE={self.kind}",
            f"ORIGINAL_TYPE={self.kind}", "CLASS=user", f"SCOPE=session-{self.name}.scope",
            f"FIFO=/run/systemd/sessions/{self.name}.ref",
        ]
        if self.seat:
            lines.append("SEAT=seat0")
        if self.kind == "tty" and not self.remote:
            lines.append("TTY=/dev/tty3")
        if self.kind == "x11":
            lines.append("DISPLAY=:0")
        if self.remote:
            lines.append("REMOTE_HOST=198.51.100.7")
        lines.append("SERVICE=" + {"tty": "sshd" if self.remote else "login",
                                   "x11": "xrdp-sesman" if self.remote else "lightdm",
                                   "wayland": "gdm-password"}[self.kind])
        if self.seat:
            lines.append("VTNR=" + ("3" if self.kind == "tty" else "7"))
        lines.append("LEADER=4321")
        if self.audit is not None:
            lines.append(f"AUDIT={self.audit}")
        lines += ["REALTIME=1700000000000000", "MONOTONIC=123456789"]
        return "\n".join(lines) + "\n"

    def expected_reading(self):
        return {"uid": self.uid, "type": self.kind, "seat": "seat0" if self.seat else None,
                "remote": int(self.remote)}


class LogindFixture:
    """logind's state folder for one user with the given sessions, the display session named."""

    def __init__(self, test, uid, sessions, display, own=None):
        holder = tempfile.TemporaryDirectory(prefix="nimbrel-logind-")
        test.addCleanup(holder.cleanup)
        os.chmod(holder.name, 0o755)
        self.state = os.path.join(holder.name, "systemd")
        for folder in ("sessions", "users", "seats"):
            os.makedirs(os.path.join(self.state, folder), mode=0o755)
        for session in sessions:
            self._write(f"sessions/{session.name}", session.state_file())
        names = " ".join(session.name for session in sessions)
        self._write(f"users/{uid}", "\n".join([
            "# This is private data. Do not parse.", f"NAME={USER_NAMES[uid]}", "STATE=active",
            "STOPPING=no", f"RUNTIME=/run/user/{uid}", f"SERVICE=user@{uid}.service",
            f"SLICE=user-{uid}.slice", f"DISPLAY={display}", "REALTIME=1700000000000000",
            "MONOTONIC=123456789", f"SESSIONS={names}", "SEATS=seat0", f"ACTIVE_SESSIONS={names}",
            f"ONLINE_SESSIONS={names}", "ACTIVE_SEATS=seat0", "ONLINE_SEATS=seat0"]) + "\n")
        self._write("seats/seat0", "# This is private data. Do not parse.\nIS_SEAT0=1\n"
                    "CAN_MULTI_SESSION=1\nCAN_TTY=1\nCAN_GRAPHICAL=1\n")
        # The cgroup of a process that a login placed in the session's scope.
        self.cgroup = ""
        if own is not None:
            self.cgroup = os.path.join(holder.name, "cgroup")
            scope = f"/user.slice/user-{uid}.slice/session-{own}.scope"
            with open(self.cgroup, "w") as file:
                file.write(f"1:name=systemd:{scope}\n0::{scope}\n")

    def _write(self, relative, text):
        path = os.path.join(self.state, relative)
        with open(path, "w") as file:
            file.write(text)
        os.chmod(path, 0o644)

    def command(self, uid, *command):
        as_user = [] if uid == ROOT else ["setpriv", f"--reuid={uid}", f"--regid={uid}", "--clear-groups"]
        return [*IN_FIXTURE, self.state, self.cgroup, *as_user, *command]


class LogindSessionTest(HelperTestCase):
    def sd_login_reads(self, fixture, uid, names):
        result = subprocess.run(fixture.command(uid, "python3", "-c", SD_LOGIN_READING, *names),
                                capture_output=True, text=True, timeout=30)
        self.assertEqual(result.returncode, 0, result.stderr)
        return json.loads(result.stdout)

    def start_in(self, fixture, uid, socket_path, env):
        home = self.make_home()
        os.chown(home, uid, uid)
        helper = self.start(binary=IN_FIXTURE[0], args=fixture.command(uid, HELPER)[1:],
                            home=home, env=env)
        helper.wait_listening(socket_path)
        return helper

    def test_the_login_managers_session_names_the_socket_and_gives_the_details(self):
        own_audit = audit_session_id()
        a, b, c = fixture_audit_ids(3)
        # A display that does reach a server, whatever the session is: the login manager decides.
        desktop = Desktop(self, window_manager=False)
        cases = [
            # label, the helper's user, its own session, the display session, the sessions,
            # the audit id that names the socket, the five details after it.
            ("local x11", ROOT, None, str(a),
             [Session(str(a), ROOT, "x11", audit=a)], a, f"0,1,1,root,{ROOT}"),
            ("remote x11", ROOT, None, str(a),
             [Session(str(a), ROOT, "x11", seat=False, remote=True, audit=a)], a,
             f"0,1,0,root,{ROOT}"),
            ("local wayland", ROOT, None, str(a),
             [Session(str(a), ROOT, "wayland", audit=a)], a, f"0,1,1,root,{ROOT}"),
            ("text console", ROOT, None, str(a),
             [Session(str(a), ROOT, "tty", audit=a)], a, ",,,,"),
            ("own session before the display session", ROOT, str(b), str(a),
             [Session(str(a), ROOT, "x11", audit=a),
              Session(str(b), ROOT, "tty", seat=False, remote=True, audit=b)], b, ",,,,"),
            ("a session without an audit id: the kernel's", ROOT, None, "c1",
             [Session("c1", ROOT, "x11")], own_audit, f"0,1,1,root,{ROOT}"),
            ("an ordinary user's display session", NOBODY, None, str(c),
             [Session(str(c), NOBODY, "wayland", audit=c)], c, f"0,1,1,nobody,{NOBODY}"),
        ]
        for label, uid, own, display, sessions, audit, details in cases:
            with self.subTest(label):
                fixture = LogindFixture(self, uid, sessions, display, own)
                reading = self.sd_login_reads(fixture, uid, [s.name for s in sessions])
                self.assertEqual(reading, {"own": own, "display": display,
                                           "sessions": {s.name: s.expected_reading() for s in sessions}})

                socket_path = f"/tmp/nimbrel_helper_for_session_{signed(audit)}.socket"
                helper = self.start_in(fixture, uid, socket_path, desktop.env())
                self.assertEqual(request(socket_path, b"1,get-session-details").decode(),
                                 f"1,get-session-details,{signed(audit)},{details}")
                expected_problems = [NO_USER_NAME] if details == ",,,," else []
                for record in expected_problems:
                    helper.wait_for_record(*record)
                self.assertEqual([r for r in helper.records() if r[0] in ("WARN", "ERROR")],
                                 expected_problems)
                request(socket_path, b"1,quit")
                helper.wait_exit()


if __name__ == "__main__":
    unittest.main()
