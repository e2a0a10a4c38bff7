"""The test plays the browser: the helper is started as a native-messaging host with pipes on its
standard input and output, and the test reads its envelopes and writes the extension's answers.

Frames are read on demand (select with a deadline), so a test can also stop reading in the middle of
an envelope. Whatever the helper wrote to standard output and the test did not read is checked at
cleanup: it must be whole frames of JSON and nothing else.
"""

import array
import fcntl
import json
import os
import plistlib
import select
import signal
import struct
import subprocess
import termios
import threading
import time

from helper import Helper, HelperTestCase, agent_connection, read_to_end, request, wait_until

CHROME_ORIGIN = "chrome-extension://knldjmfmopnpolahpmmgbagdohdnhkik/"
FIREFOX_IDS = ("{8c41f0a7-5e92-4b3d-a17c-3f60d2e9b845}", "{d93e6b12-0a4f-47c8-b5e1-7c28a4f03d69}")
DAY_MS = 86_400_000
LARGEST_OUTBOUND = 1_048_576
INBOUND_LIMIT = 10_485_760

CACHE_TIME = 1_700_000_000
FIXTURE = {
    "URL_Filter_Denylist": ["^https?://blocked\\.example/", 'quote"d'],
    "URL_Filter_Allowlist": ["^https://intranet/"],
    "URL_Spec_Tab": ["^https://mail\\.=host:path(2)"],
    "URL_Spec_Request": ["^https://api/=host:query(id,q)"],
}
FIXTURE_COLLECTIONS = (
    r'"blackWhitelists": {"blacklist": ["^https?:\/\/blocked\\.example\/","quote\"d"],'
    r'"whitelist": ["^https:\/\/intranet\/"]},"urlComponentDetails": {"tabUrlSpecs": ['
    r'{"regexString":"^https:\/\/mail\\.","componentDetail":{"pathEnabled":true,"pathDepth":2,'
    r'"queryEnabled":false,"queryParams":""}}],"requestUrlSpecs": [{"regexString":"^https:\/\/api\/",'
    r'"componentDetail":{"pathEnabled":false,"pathDepth":0,"queryEnabled":true,"queryParams":"id,q"}}]}}'
)
# A configuration that makes an envelope of about 100 KB, more than the pipe to the browser holds.
LARGER_THAN_THE_PIPE = dict(FIXTURE, URL_Filter_Denylist=[f"^https://host{i}\\.example/" for i in range(3000)])
EMPTY_COLLECTIONS = (
    '"blackWhitelists": {"blacklist": [],"whitelist": []},'
    '"urlComponentDetails": {"tabUrlSpecs": [],"requestUrlSpecs": []}}'
)


def config_document(timestamp, collections):
    return f'{{"formatVersion": 1,"configTimestamp": {timestamp},{collections}'


def frame(payload):
    return struct.pack("<I", len(payload)) + payload


def json_answer(value):
    return json.dumps(value, separators=(",", ":")).encode()


def cache_path(local_root):
    return os.path.join(local_root, "Library/Caches/Nimbrel/Config Cache/Config Cache.plist")


def write_raw_cache(local_root, content, mtime=CACHE_TIME):
    """Puts `content` in place as the cache file at once, with the given modification time."""
    path = cache_path(local_root)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path + ".new", "wb") as file:
        file.write(content)
    os.utime(path + ".new", (mtime, mtime))
    os.replace(path + ".new", path)
    return path


def write_cache(local_root, root, mtime=CACHE_TIME):
    return write_raw_cache(local_root, plistlib.dumps(root), mtime)


class AsyncRequest:
    """One agent request on its own thread; result() waits for the answer bytes."""

    def __init__(self, path, data):
        self.started = time.monotonic()
        self.finished = None
        # Set once the request is in the helper's socket: the helper accepts connections in order.
        self.sent = threading.Event()
        self._answer = None
        self._error = None
        self._thread = threading.Thread(target=self._run, args=(path, data), daemon=True)
        self._thread.start()

    def _run(self, path, data):
        try:
            with agent_connection(path, 30) as connection:
                connection.sendall(data)
                self.sent.set()
                self._answer = read_to_end(connection)
        except Exception as error:  # reported by result()
            self._error = error
        self.finished = time.monotonic()

    def done(self):
        return self.finished is not None

    def result(self, timeout=15.0):
        self._thread.join(timeout)
        if self._thread.is_alive():
            raise AssertionError(f"no answer within {timeout} s")
        if self._error:
            raise self._error
        return self._answer

    def elapsed(self):
        return self.finished - self.started


class BrowserHost:
    """A helper started the way a browser starts its native-messaging host."""

    def __init__(self, test, args=(CHROME_ORIGIN,), cache=FIXTURE):
        self.test = test
        home = test.make_home()
        self.local_root = os.path.join(home, "local")
        if cache is not None:
            self.cache_path = write_cache(self.local_root, cache)
        self.helper = Helper(test, home=home, args=list(args), stdin=subprocess.PIPE,
                             stdout=subprocess.PIPE)
        self.process = self.helper.process
        self.input = self.process.stdin.fileno()
        self.output = self.process.stdout.fileno()
        self.socket_path = (
            f"/tmp/nimbrel_helper_for_browser_{os.getpid()}_helperPID_{self.helper.pid}.socket"
        )
        # Runs before the Helper's own cleanup: end the helper, then look at what it left unread.
        test.addCleanup(self._cleanup)

    # The helper's side.

    def wait_listening(self):
        self.helper.wait_listening(self.socket_path)
        return self

    def records(self):
        return self.helper.records()

    def wait_for_record(self, level, source, message, timeout=5.0):
        return self.helper.wait_for_record(level, source, message, timeout)

    def wait_for_records(self, select, count, timeout=5.0):
        """The messages of the records that `select`(level, source) picks, once there are `count`."""

        def selected():
            messages = [message for level, source, message in self.records() if select(level, source)]
            return messages if len(messages) >= count else None

        return wait_until(selected, timeout, what=f"{count} selected log records")

    def wait_exit(self, timeout=5.0):
        return self.helper.wait_exit(timeout)

    def request(self, data):
        return request(self.socket_path, data)

    def request_async(self, data):
        return AsyncRequest(self.socket_path, data)

    # The browser's side.

    def read_exact(self, count, timeout=5.0):
        deadline = time.monotonic() + timeout
        chunks = []
        while count > 0:
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([self.output], [], [], left)[0]:
                raise AssertionError(f"the helper wrote {count} bytes fewer than expected in {timeout} s")
            chunk = os.read(self.output, min(count, 1 << 20))
            if not chunk:
                raise AssertionError("the helper's output ended")
            chunks.append(chunk)
            count -= len(chunk)
        return b"".join(chunks)

    def read_rest(self, timeout=5.0):
        """Everything the helper writes until its output ends."""
        deadline = time.monotonic() + timeout
        chunks = []
        while True:
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([self.output], [], [], left)[0]:
                raise AssertionError(f"the helper's output did not end within {timeout} s")
            chunk = os.read(self.output, 1 << 20)
            if not chunk:
                return b"".join(chunks)
            chunks.append(chunk)

    def read_length(self, timeout=5.0):
        return struct.unpack("<I", self.read_exact(4, timeout))[0]

    def read_envelope(self, timeout=5.0):
        """The next envelope as parsed JSON, checked to be one JSON object with its four members."""
        raw = self.read_exact(self.read_length(timeout), timeout)
        return check_envelope(self.test, raw), raw

    def output_capacity(self):
        """How many bytes the helper can write before it waits for the test to read."""
        return fcntl.fcntl(self.output, fcntl.F_GETPIPE_SZ)

    def set_output_capacity(self, size):
        fcntl.fcntl(self.output, fcntl.F_SETPIPE_SZ, size)

    def unread_output(self):
        """How many bytes the helper wrote that the test has not read."""
        return pending_bytes(self.output)

    def write(self, data):
        view = memoryview(data)
        while view:
            written = os.write(self.input, view)
            view = view[written:]

    def answer(self, payload):
        self.write(frame(payload))

    def wait_input_taken(self, timeout=5.0):
        """Waits until the helper has read everything written to its input so far."""

        wait_until(lambda: pending_bytes(self.input) == 0, timeout, what="the helper to read its input")

    def close_input(self):
        self.process.stdin.close()

    def answer_next(self, payload, timeout=5.0):
        """Reads one envelope and answers it; returns the envelope."""
        envelope, _ = self.read_envelope(timeout)
        self.answer(payload)
        return envelope

    def _cleanup(self):
        if self.process.poll() is None:
            os.kill(self.helper.pid, signal.SIGKILL)
            self.process.wait()
        if os.path.exists(self.socket_path):
            os.unlink(self.socket_path)
        try:
            self._check_unread_output()
        finally:
            for stream in (self.process.stdin, self.process.stdout):
                if not stream.closed:
                    stream.close()

    def _check_unread_output(self):
        if not self.process.stdout.closed:
            rest = self.process.stdout.read()
            while rest:
                self.test.assertGreaterEqual(len(rest), 4, f"stray bytes on standard output: {rest[:200]!r}")
                length = struct.unpack("<I", rest[:4])[0]
                self.test.assertGreaterEqual(len(rest) - 4, length,
                                             f"not a whole frame on standard output: {rest[:200]!r}")
                check_envelope(self.test, rest[4:4 + length])
                rest = rest[4 + length:]


def pending_bytes(descriptor):
    """How many bytes wait to be read in a pipe or socket."""
    count = array.array("i", [0])
    fcntl.ioctl(descriptor, termios.FIONREAD, count)
    return count[0]


def check_envelope(test, raw):
    try:
        envelope = json.loads(raw)
    except ValueError as error:
        raise AssertionError(f"not JSON on standard output ({error}): {raw[:200]!r}") from None
    test.assertEqual(list(envelope), ["formatVersion", "text", "action", "config"], raw[:200])
    return envelope


class BrowserHostTestCase(HelperTestCase):
    def start_host(self, **kwargs):
        return BrowserHost(self, **kwargs).wait_listening()
