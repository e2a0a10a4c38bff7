"""Time limits around an exchange: the 5-second wait for the extension and the 1-second send limit
towards an agent that does not read, while other requests are answered at once."""

import os
import socket
import time
import unittest

from browser_host import FIXTURE, BrowserHostTestCase, json_answer, pending_bytes
from helper import wait_until

ANSWER_WAIT = 5.0
NO_ANSWER = "no answer from the browser extension within 5 s"
PAGE = 4096

# The first envelope carries this configuration and takes most of a one-page pipe; the envelopes
# after it (unchanged file: empty lists) are a few hundred bytes, so the third one no longer fits.
# Every frame stays within one page, which a pipe takes whole or not at all: nothing is half written.
PAGE_FILLING_CACHE = dict(FIXTURE, URL_Filter_Denylist=[f"^https://host{i}\\.example/" for i in range(80)])
LONG_ARGUMENT = b"w" * 200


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
        # Said once for both: the second came within the minute after the first.
        warnings = [(source, message) for level, source, message in host.records() if level == "WARN"]
        self.assertEqual(warnings, [("BrowserNativeMessaging::GetFgTabUrl", NO_ANSWER)])

    def test_a_browser_that_stops_reading_delays_no_other_request(self):
        host = self.start_host(cache=PAGE_FILLING_CACHE)
        host.set_output_capacity(PAGE)
        webapps = [host.request_async(b"1,get-webapp," + LONG_ARGUMENT) for _ in range(70)]
        wait_until(lambda: all(pending.sent.is_set() for pending in webapps), timeout=10.0,
                   what="the 70 browser requests to be sent")
        wait_until(lambda: host.unread_output() > 0, what="the first envelope")

        # Accepted after the 70 browser requests, which the helper accepts first.
        started = time.monotonic()
        details = host.request(b"1,get-session-details")
        parent = host.request(b"1,get-parent-pid")
        answered = time.monotonic() - started
        self.assertTrue(details.startswith(b"1,get-session-details,"), details)
        self.assertEqual(parent, f"1,get-parent-pid,{os.getpid()}".encode())
        # Each exchange takes its 5 s; before, these two waited for the pool's 64 workers, all of
        # them held by browser requests behind a write that never ended.
        self.assertLess(answered, 3.0)

        # A few exchanges run one after the other, each within its own 5 s; the rest are answered
        # at once as if the extension had not answered.
        for pending in webapps:
            self.assertEqual(pending.result(timeout=60.0), b"1,get-webapp,")
        self.assertLess(max(pending.elapsed() for pending in webapps), 4 * ANSWER_WAIT + 5)
        records = host.records()
        warnings = [(source, message) for level, source, message in records if level == "WARN"]
        self.assertEqual(warnings, [
            ("BrowserNativeMessaging::GetWebAppPerformance",
             "3 requests already wait for the browser extension: answering further ones at once "
             "without it."),
            ("BrowserNativeMessaging::GetWebAppPerformance", NO_ANSWER),
        ])
        unwritten = [message for level, source, message in records if (level, source) == ("ERROR", "Send")]
        self.assertGreaterEqual(len(unwritten), 1)
        self.assertEqual(set(unwritten),
                         {"Could not write a message to the browser within 5 s: it reads nothing."})

        # The browser reads again: it finds whole envelopes only, and the channel works on.
        first, raw = host.read_envelope()
        self.assertGreater(len(raw) + 4, PAGE // 2)
        while host.unread_output():
            host.read_envelope()
        pending = host.request_async(b"1,get-webapp,after")
        self.assertEqual(host.answer_next(b'"ok"')["text"], "send after")
        self.assertEqual(pending.result(), b'1,get-webapp,"ok"\x00')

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
            wait_until(lambda: pending_bytes(agent.fileno()) > 0, timeout=10.0, what="the answer's first bytes")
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
