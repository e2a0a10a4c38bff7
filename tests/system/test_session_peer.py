"""Only root and the helper's own user may talk to it."""

import os
import re
import select
import signal
import socket
import subprocess
import sys
import time
import unittest

from helper import HELPER, HelperTestCase, read_to_end, request, session_socket_path, wait_until

NOBODY = 65534
# An ordinary user without a password entry, for a helper that must not run as root.
HELPER_USER = 54321

# Listens on the path given, connectable by every user as a squatter would make it, and reports
# every connection with the bytes it carried in hexadecimal.
SQUATTER = r"""
import os, socket, sys
os.umask(0)
listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
listener.bind(sys.argv[1])
listener.listen(16)
print("listening", flush=True)
while True:
    connection, _ = listener.accept()
    data = b""
    while chunk := connection.recv(4096):
        data += chunk
    connection.close()
    print("received " + data.hex(), flush=True)
"""

# Connects to the path given as many times as given, one connection after the other, as the user it
# runs as; every connection must end without an answer. Prints how many ended so.
FLOODER = r"""
import socket, sys
path, connections = sys.argv[1], int(sys.argv[2])
refused = 0
for _ in range(connections):
    with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as connection:
        connection.settimeout(10)
        connection.connect(path)
        if connection.recv(1) != b"":
            sys.exit("answered")
        refused += 1
print(refused, flush=True)
"""
CONNECTIONS_PER_FLOODER = 3000
# The system's interpreter for processes of other users: the one running the tests may live in a
# folder only root can enter.
PEER_PYTHON = "/usr/bin/python3" if os.access("/usr/bin/python3", os.X_OK) else sys.executable


def as_user(uid):
    return ["setpriv", f"--reuid={uid}", f"--regid={uid}", "--clear-groups"]


def read_line(stream, timeout=10.0):
    """One line of a child's output, waiting at most `timeout` seconds for it."""
    deadline = time.monotonic() + timeout
    line = b""
    while not line.endswith(b"\n"):
        remaining = deadline - time.monotonic()
        if remaining <= 0 or not select.select([stream], [], [], remaining)[0]:
            raise AssertionError(f"no line within {timeout} s (so far {line!r})")
        byte = os.read(stream.fileno(), 1)
        if not byte:
            raise AssertionError(f"output ended (so far {line!r})")
        line += byte
    return line.decode().rstrip("\n")


def home_of(test, uid):
    """A temporary HOME that `uid` owns."""
    home = test.make_home()
    os.chown(home, uid, uid)
    return home


def start_as(test, uid, command, **kwargs):
    """Starts `command` as the ordinary user `uid`, with a HOME of its own; stopped by pid at the end."""
    environment = {"HOME": home_of(test, uid), "PATH": os.environ.get("PATH", "/usr/bin:/bin")}
    process = subprocess.Popen([*as_user(uid), *command], stdin=subprocess.DEVNULL, env=environment,
                               **kwargs)

    def stop():
        if process.poll() is None:
            os.kill(process.pid, signal.SIGKILL)
        process.wait()
        if process.stdout:
            process.stdout.close()

    test.addCleanup(stop)
    return process


def remove_later(test, path):
    def remove():
        try:
            os.unlink(path)
        except FileNotFoundError:
            pass

    test.addCleanup(remove)


def refused_request(path, data):
    """Like request(), for a helper that refuses the peer: it may close the connection before the
    request is written, which the writer sees as a broken pipe."""
    with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as connection:
        connection.settimeout(5)
        connection.connect(path)
        try:
            connection.sendall(data)
        except BrokenPipeError:
            pass
        return read_to_end(connection)


def request_as(uid, path, data):
    """Sends `data` from a forked child that runs as `uid`; returns what it read, or raises."""
    reader, writer = os.pipe()
    pid = os.fork()
    if pid == 0:
        try:
            os.close(reader)
            os.setgid(uid)
            os.setuid(uid)
            answer = refused_request(path, data)
            os.write(writer, b"ok:" + answer)
            os._exit(0)
        except BaseException as error:
            os.write(writer, b"error:" + repr(error).encode())
            os._exit(1)
    os.close(writer)
    with os.fdopen(reader, "rb") as pipe:
        result = pipe.read()
    _, status = os.waitpid(pid, 0)
    if status != 0 or not result.startswith(b"ok:"):
        raise AssertionError(f"client as {uid} failed: {result!r}")
    return result[3:]


class PeerRuleTest(HelperTestCase):
    """Runs as root (as the test command does), acting as the unprivileged user nobody."""

    def test_another_user_is_refused_without_an_answer(self):
        # A socket that everyone may connect to, so that only the helper's own rule can refuse.
        helper = self.start_session_helper(umask=0)
        self.assertEqual(request_as(NOBODY, session_socket_path(), b"1,get-parent-pid"), b"")
        refusal = wait_until(lambda: [r for r in helper.records() if r[1] == "AdmitPeer"], what="refusal")
        self.assertEqual(len(refusal), 1)
        level, _, message = refusal[0]
        self.assertEqual(level, "WARN")
        self.assertRegex(message, rf"^Refused a connection from user {NOBODY} \(PID \d+\)$")
        self.assertEqual(request(session_socket_path(), b"1,get-parent-pid"),
                         f"1,get-parent-pid,{os.getpid()}".encode(), "root is still served")

    def test_a_flood_of_refused_connections_costs_two_lines_per_user_and_the_counts_add_up(self):
        path = session_socket_path()
        helper = self.start_session_helper(umask=0)
        flooders = {
            uid: [start_as(self, uid, [PEER_PYTHON, "-I", "-c", FLOODER, path,
                                       str(CONNECTIONS_PER_FLOODER)],
                           stdout=subprocess.PIPE)
                  for _ in range(2)]
            for uid in (NOBODY, HELPER_USER)
        }
        for group in flooders.values():
            for flooder in group:
                self.assertEqual(int(read_line(flooder.stdout, 60)), CONNECTIONS_PER_FLOODER)
        refused = {uid: len(group) * CONNECTIONS_PER_FLOODER for uid, group in flooders.items()}
        # Each flooder saw every one of its connections end, after the helper had counted it.
        self.assertEqual(request(path, b"1,quit"), b"")
        self.assertEqual(helper.wait_exit(), 0)

        records = helper.records()
        self.assertEqual(records[0][2], "The Nimbrel helper is listening on " + path)
        for uid, count in refused.items():
            with self.subTest(uid=uid):
                lines = [(level, message) for level, source, message in records
                         if source == "AdmitPeer" and f" from user {uid} " in message]
                self.assertEqual(len(lines), 2, lines)
                self.assertEqual(lines[0][0], "WARN")
                self.assertRegex(lines[0][1], rf"^Refused a connection from user {uid} \(PID \d+\)$")
                summary = re.fullmatch(
                    rf"Refused (\d+) more connections from user {uid} within 60 s \(last PID \d+\)",
                    lines[1][1])
                self.assertIsNotNone(summary, lines[1])
                self.assertEqual(1 + int(summary[1]), count)
        self.assertLess(os.path.getsize(helper.log_path), 4096)


class SquatterTest(HelperTestCase):
    def test_a_listener_of_another_user_is_not_asked_to_quit(self):
        path = session_socket_path()
        remove_later(self, path)
        squatter = start_as(self, NOBODY, [PEER_PYTHON, "-I", "-c", SQUATTER, path],
                            stdout=subprocess.PIPE)
        self.assertEqual(read_line(squatter.stdout), "listening")

        helper = self.start(home=home_of(self, HELPER_USER), binary="setpriv",
                            args=[*as_user(HELPER_USER)[1:], HELPER])
        self.assertEqual(helper.wait_exit(), 1)
        self.assertEqual(read_line(squatter.stdout), "received ", "connected to, but sent nothing")
        self.assertIn(("ERROR", "QuitPreviousInstance",
                       f"The listener on {path} belongs to user {NOBODY} (PID {squatter.pid}); "
                       "it is not asked to quit. Stopping."),
                      helper.records())
        self.assertNotIn("main", [source for _, source, _ in helper.records()], "it never listened")
        self.assertIsNone(squatter.poll())
        self.assertEqual(os.stat(path).st_uid, NOBODY)


if __name__ == "__main__":
    unittest.main()
