"""Time limits around an exchange: the 5-second wait for the extension and the 1-second send limit
towards an agent that does not read, while other requests are answered at once."""

import array
import fcntl
import os
import socket
import termios
import time
import unittest

from browser_host import BrowserHostTestCase, json_answer
from helper import wait_until

ANSWER_WAIT = 5.0


def unread_bytes(connection):
    count = array.array("i", [0])
    fcntl.ioctl(connection.fileno(), termios.FIONREAD, count)
    return count[0]


class TimeLimitTest(BrowserHostTestCase):
    def assert_answered_at_once(self, host):
        started = time.monotonic()
        self.assertEqual(host.request(b"1,get-parent-pid"), f"1,get-parent-pid,{os.getpid()}".encode())
        self.assertLess(time.monotonic() - started, 1.0)

    def test_no_answer_within_five_seconds(self):
        host = self.start_host()
        tab = host.request_async(b"1,get-activetab-url")
        self.assertEqual(host.read_envelope()[0]["action"], "send-fg-url")
        webapp = host.request_async(b"1,get-webapp,x")
        self.assert_answered_at_once(host)
        self.assertEqual(tab.result(), b"")
        self.assertEqual(host.read_envelope()[0]["action"], "send-webapp")
        self.assert_answered_at_once(host)
        self.assertEqual(webapp.result(), b"1,get-webapp,")

        self.assertGreaterEqual(tab.elapsed(), ANSWER_WAIT)
        self.assertLess(tab.elapsed(), ANSWER_WAIT + 2)
        # The second exchange waited for the first one before its own wait began.
        self.assertGreaterEqual(webapp.elapsed(), 2 * ANSWER_WAIT - 0.5)
        self.assertLess(webapp.elapsed(), 2 * ANSWER_WAIT + 3)
        host.wait_for_record("ERROR", "HandleRequest", "Could not determine active tab URL.")
        self.assertNotIn("WARN", [level for level, _, _ in host.records()])

    def test_an_agent_that_never_reads_a_large_answer_gets_the_send_limit(self):
        host = self.start_host()
        payload = json_answer({"webapps": "w" * (4 << 20)})
        with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as agent:
            agent.connect(host.socket_path)
            agent.sendall(b"1,get-webapp,x")
            host.read_envelope()
            # The send limit runs from the helper's first write of the answer, which comes after
            # the extension's answer and before the agent sees the first bytes: the first moment
            # bounds the wait from below, the second from above.
            answering = time.monotonic()
            host.answer(payload)
            wait_until(lambda: unread_bytes(agent) > 0, timeout=10.0, what="the answer's first bytes")
            writing = time.monotonic()
            self.assert_answered_at_once(host)
            warning = wait_until(
                lambda: [m for level, source, m in host.records()
                         if (level, source) == ("WARN", "SendAnswer")],
                timeout=5.0, what="the send-limit warning")
            warned = time.monotonic()
        self.assertRegex(warning[0], r"^Unable to write answer to socket: .+ \(11\)$")
        self.assertGreater(warned - answering, 0.9)
        self.assertLess(warned - writing, 3.0)
        self.assert_answered_at_once(host)


if __name__ == "__main__":
    unittest.main()
