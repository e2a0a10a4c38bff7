"""Only root and the helper's own user may talk to it."""

import os
import unittest

from helper import HelperTestCase, request, session_socket_path, wait_until

NOBODY = 65534


def request_as(uid, path, data):
    """Sends `data` from a forked child that runs as `uid`; returns what it read, or raises."""
    reader, writer = os.pipe()
    pid = os.fork()
    if pid == 0:
        try:
            os.close(reader)
            os.setgid(uid)
            os.setuid(uid)
            try:
                answer = request(path, data, timeout=5)
            except (BrokenPipeError, ConnectionResetError):
                # The refusal may close the connection before the request is written.
                answer = b""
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


if __name__ == "__main__":
    unittest.main()
