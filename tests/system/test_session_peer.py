"""Only root and the helper's own user may talk to it."""

import os
import subprocess
import sys
import unittest

from helper import HelperTestCase, request, session_socket_path, wait_until

NOBODY = 65534

CLIENT = """
import socket, sys
connection = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
connection.settimeout(5)
connection.connect(sys.argv[1])
connection.sendall(b"1,get-parent-pid")
data = b""
while True:
    chunk = connection.recv(4096)
    if not chunk:
        break
    data += chunk
print(repr(data))
"""


def run_as(uid, *args):
    def drop():
        os.setgid(uid)
        os.setuid(uid)

    return subprocess.run([sys.executable, "-c", CLIENT, *args], preexec_fn=drop,
                          capture_output=True, text=True, timeout=10)


class PeerRuleTest(HelperTestCase):
    """Runs as root (as the test command does), acting as the unprivileged user nobody."""

    def test_another_user_is_refused_without_an_answer(self):
        # A socket that everyone may connect to, so that only the helper's own rule can refuse.
        helper = self.start_session_helper(umask=0)
        client = run_as(NOBODY, session_socket_path())
        self.assertEqual(client.returncode, 0, client.stderr)
        self.assertEqual(client.stdout.strip(), "b''")
        refusal = wait_until(lambda: [r for r in helper.records() if r[1] == "AdmitPeer"], what="refusal")
        self.assertEqual(len(refusal), 1)
        level, _, message = refusal[0]
        self.assertEqual(level, "WARN")
        self.assertRegex(message, rf"^Refused a connection from user {NOBODY} \(PID \d+\)$")
        self.assertEqual(request(session_socket_path(), b"1,get-parent-pid"),
                         f"1,get-parent-pid,{os.getpid()}".encode(), "root is still served")


if __name__ == "__main__":
    unittest.main()
