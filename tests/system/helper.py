"""Starting the built helper as a black box and talking to it, for the system tests.

Every test gets a temporary HOME and local-domain root, so the helper never touches the real ones.
Processes are stopped by pid in cleanups; waiting is polling with a deadline.
"""

import os
import re
import signal
import socket
import struct
import subprocess
import tempfile
import threading
import time
import unittest

HELPER = os.environ.get("NIMBREL_HELPER", "")
QUERY = os.environ.get("NIMBREL_QUERY", "")

LINE = re.compile(
    r"^(?P<time>\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{3} [+-]\d{4}),"
    r"(?P<level>TRACE|DEBUG|INFO |WARN |ERROR|CRTCL|NONE |UNKNW),"
    r",(?P<user>[^,]*),(?P<thread>\d+),(?P<source>[^,]*),(?P<message>.*)$",
    re.S,
)

SANITIZER_MARKS = (b"Sanitizer", b"runtime error:")


def wait_until(condition, timeout=5.0, interval=0.01, what="condition"):
    deadline = time.monotonic() + timeout
    while True:
        result = condition()
        if result:
            return result
        if time.monotonic() > deadline:
            raise AssertionError(f"timed out after {timeout} s waiting for {what}")
        time.sleep(interval)


def at_once(function, count):
    """Calls function in count threads started together; returns their results, and raises the
    first exception that one of them raised."""
    results = [None] * count
    raised = []

    def call(index):
        try:
            results[index] = function()
        except BaseException as exception:
            raised.append(exception)

    threads = [threading.Thread(target=call, args=(index,)) for index in range(count)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    if raised:
        raise raised[0]
    return results


def stop_process(process, sig=signal.SIGTERM, timeout=5.0):
    """Ends a child process by its pid, with SIGKILL when the signal does not end it in time."""
    if process.poll() is None:
        os.kill(process.pid, sig)
        try:
            process.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            os.kill(process.pid, signal.SIGKILL)
            process.wait()


def enter_own_audit_session():
    """Gives this test process, and every helper it starts, a login session of its own.

    The user-session socket path is named after the audit session, so test processes (and two test
    runs on one machine) that shared one session would make each other's helpers quit. Setting the
    login uid makes the kernel open a fresh audit session; it needs root (CAP_AUDIT_CONTROL), and
    tests/system/CMakeLists.txt serialises the session tests where it cannot be done.
    """
    try:
        with open("/proc/self/loginuid", "w") as file:
            file.write("0")
    except OSError:
        pass


enter_own_audit_session()


def audit_session_id():
    with open("/proc/self/sessionid") as file:
        value = int(file.read().strip())
    return value - (1 << 32) if value >= (1 << 31) else value


def session_socket_path():
    return f"/tmp/nimbrel_helper_for_session_{audit_session_id()}.socket"


def request(path, data, timeout=10.0, read=True):
    """Sends `data` on a new connection and reads to end of stream; returns the bytes read."""
    with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as connection:
        connection.settimeout(timeout)
        connection.connect(path)
        if data:
            connection.sendall(data)
        if not read:
            return b""
        return read_to_end(connection)


def agent_connection(path, timeout):
    """A connection made the way an agent makes it: a blocking connect waits while the helper's
    backlog is full (a non-blocking one, as settimeout makes it, fails at once with EAGAIN on a Unix
    socket); the send and receive limits bound that wait and every later one."""
    connection = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    try:
        limit = struct.pack("ll", int(timeout), 0)
        connection.setsockopt(socket.SOL_SOCKET, socket.SO_SNDTIMEO, limit)
        connection.setsockopt(socket.SOL_SOCKET, socket.SO_RCVTIMEO, limit)
        connection.connect(path)
    except BaseException:
        connection.close()
        raise
    return connection


def read_to_end(connection):
    """Everything the helper writes until it ends the connection."""
    chunks = []
    while True:
        try:
            chunk = connection.recv(65536)
        except ConnectionResetError:
            # The helper reads one request of at most 255 bytes; closing with more unread makes
            # the kernel reset the connection instead of ending it (so does an ending helper with
            # connections still in its backlog).
            return b"".join(chunks)
        if not chunk:
            return b"".join(chunks)
        chunks.append(chunk)


class Helper:
    """One helper process with its own HOME; stop() or the test's cleanup ends it by pid."""

    def __init__(self, test, home=None, args=(), env=None, umask=None, preexec=None, binary=None,
                 stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL):
        self.test = test
        if home is None:
            home = test.make_home()
        self.home = home
        self.log_path = os.path.join(home, "Library/Logs/Nimbrel/nBInSessionHelper.log")
        self.configuration_log_path = os.path.join(
            home, "Library/Logs/Nimbrel/nBInSessionHelperConfiguration.log"
        )
        environment = {
            "HOME": home,
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
            "NIMBREL_LOCAL_DOMAIN_ROOT": os.path.join(home, "local"),
            "TZ": os.environ.get("TZ", "UTC"),
        }
        for name in ("ASAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS", "LSAN_OPTIONS"):
            if name in os.environ:
                environment[name] = os.environ[name]
        environment.update(env or {})
        self.stderr_path = os.path.join(home, "helper.stderr")
        stderr = open(self.stderr_path, "wb")

        def prepare():
            if umask is not None:
                os.umask(umask)
            if preexec:
                preexec()

        self.process = subprocess.Popen(
            [binary or HELPER, *args],
            cwd=home,
            env=environment,
            stdin=stdin,
            stdout=stdout,
            stderr=stderr,
            preexec_fn=prepare,
        )
        stderr.close()
        self.pid = self.process.pid
        self.listened_on = set()
        test.addCleanup(self._cleanup)

    def _cleanup(self):
        if self.process.poll() is None:
            os.kill(self.pid, signal.SIGKILL)
            self.process.wait()
        # A helper that was killed, or that left its socket by design ("quit"), leaves the file.
        for path in self.listened_on:
            try:
                os.unlink(path)
            except FileNotFoundError:
                pass
        self.assert_no_sanitizer_report()

    def assert_no_sanitizer_report(self):
        with open(self.stderr_path, "rb") as file:
            text = file.read()
        for mark in SANITIZER_MARKS:
            if mark in text:
                raise AssertionError("sanitizer report from the helper:\n" + text.decode(errors="replace"))

    def wait_exit(self, timeout=5.0):
        return self.process.wait(timeout=timeout)

    def terminate(self, sig=signal.SIGTERM):
        os.kill(self.pid, sig)

    def lines(self, path=None):
        try:
            with open(path or self.log_path, "rb") as file:
                raw = file.read()
        except FileNotFoundError:
            return []
        return [line.decode("utf-8", errors="replace") for line in raw.split(b"\n") if line]

    def records(self, path=None):
        """(level, source, message) of every log line, the level without its padding."""
        result = []
        for line in self.lines(path):
            match = LINE.match(line)
            if not match:
                raise AssertionError(f"log line in an unexpected format: {line!r}")
            result.append((match["level"].strip(), match["source"], match["message"]))
        return result

    def wait_for_record(self, level, source, message, timeout=5.0, path=None):
        return wait_until(
            lambda: (level, source, message) in self.records(path),
            timeout,
            what=f"log record {level},{source},{message}",
        )

    def wait_listening(self, socket_path, timeout=10.0):
        self.wait_for_record("INFO", "main", "The Nimbrel helper is listening on " + socket_path, timeout)
        self.listened_on.add(socket_path)
        return socket_path


class HelperTestCase(unittest.TestCase):
    maxDiff = None

    def make_home(self):
        holder = tempfile.TemporaryDirectory(prefix="nimbrel-home-")
        self.addCleanup(holder.cleanup)
        return holder.name

    def start(self, **kwargs):
        return Helper(self, **kwargs)

    def start_session_helper(self, **kwargs):
        helper = self.start(**kwargs)
        helper.wait_listening(session_socket_path())
        return helper

    def warnings_and_errors(self, helper, since=0):
        return [r for r in helper.records()[since:] if r[0] in ("WARN", "ERROR")]

    def assert_logged(self, helper, since, expected):
        """The warnings and errors logged after record `since` are exactly `expected`."""
        if expected:
            wait_until(lambda: len(self.warnings_and_errors(helper, since)) >= len(expected),
                       what=f"{len(expected)} warnings and errors")
        self.assertEqual(self.warnings_and_errors(helper, since), expected)

