"""How the browser's side of the channel ends the host, and what does not end it: an oversized
frame, a reader of standard output that has gone or stops in the middle of a message, and a
configuration too large for the browser."""

import errno
import os
import re
import struct
import threading
import time
import unittest

from browser_host import (
    CACHE_TIME,
    EMPTY_COLLECTIONS,
    FIXTURE,
    FIXTURE_COLLECTIONS,
    INBOUND_LIMIT,
    LARGER_THAN_THE_PIPE,
    LARGEST_OUTBOUND,
    BrowserHostTestCase,
    config_document,
    frame,
    json_answer,
    write_cache,
)
from helper import agent_connection

CONTENT_FAILED = ("ERROR", "BrowserMessagingHost", "Reading the response content failed")


class EndOfChannelTest(BrowserHostTestCase):
    def test_each_ending_of_the_input_ends_the_host(self):
        cases = [
            ("end of input", lambda host: None, []),
            ("length 0", lambda host: host.write(struct.pack("<I", 0)), []),
            ("payload shorter than announced", lambda host: host.write(struct.pack("<I", 100) + b'"abc'),
             [CONTENT_FAILED]),
            ("oversized payload cut short", lambda host: host.write(struct.pack("<I", INBOUND_LIMIT + 1) + b"x" * 1000),
             [CONTENT_FAILED]),
        ]
        for name, feed, errors in cases:
            with self.subTest(name):
                host = self.start_host()
                pending = host.request_async(b"1,get-webapp,x")
                host.read_envelope()
                feed(host)
                host.close_input()
                self.assertEqual(host.wait_exit(), 143)
                self.assertEqual(pending.result(), b"")
                self.assertFalse(os.path.exists(host.socket_path))
                self.assertEqual([r for r in host.records() if r[0] == "ERROR"], errors)

    def test_an_oversized_frame_is_discarded_and_the_host_goes_on(self):
        host = self.start_host()
        size = 11 << 20
        writer = threading.Thread(target=host.write, args=(frame(b"x" * size),))
        writer.start()
        host.wait_for_record("ERROR", "BrowserMessagingHost",
                             f"Discarded a message of {size} bytes: more than the {INBOUND_LIMIT} bytes accepted.")
        writer.join()
        pending = host.request_async(b"1,get-activetab-url")
        host.answer_next(json_answer("2;2|4,https://after.example/"))
        self.assertEqual(pending.result(), b"1,get-activetab-url,https://after.example/")


BROKEN_PIPE = f"{os.strerror(errno.EPIPE)} ({errno.EPIPE})"


class OutputLimitsTest(BrowserHostTestCase):
    def assert_still_serving(self, host):
        self.assertIsNone(host.process.poll())
        self.assertEqual(host.request(b"1,get-parent-pid"), f"1,get-parent-pid,{os.getpid()}".encode())
        host.close_input()
        self.assertEqual(host.wait_exit(), 143)

    def test_a_reader_of_standard_output_that_has_gone_does_not_kill_the_host(self):
        host = self.start_host()
        host.process.stdout.close()
        started = time.monotonic()
        self.assertEqual(host.request(b"1,get-activetab-url"), b"")
        # The failed write ends the exchange without the wait for an answer.
        self.assertLess(time.monotonic() - started, 4.0)
        host.wait_for_record("ERROR", "Send", f"Could not write a message to the browser: {BROKEN_PIPE}")
        self.assert_still_serving(host)

    def test_an_agent_that_has_gone_before_its_answer_does_not_kill_the_host(self):
        host = self.start_host()
        with agent_connection(host.socket_path, 30) as connection:
            connection.sendall(b"1,get-activetab-url")
            host.read_envelope()
        # The answer arrives once the agent has closed its end: the helper writes it to nobody.
        host.answer(json_answer("2;2|4,https://late.example/"))
        host.wait_for_record("WARN", "SendAnswer", f"Unable to write answer to socket: {BROKEN_PIPE}")
        self.assert_still_serving(host)

    def test_a_configuration_too_large_for_the_browser_goes_out_as_empty_lists_until_it_shrinks(self):
        host = self.start_host()
        pending = host.request_async(b"1,get-webapp,x")
        host.answer_next(b"{}")
        self.assertEqual(pending.result(), b"1,get-webapp,{}\x00")

        large = dict(FIXTURE, URL_Filter_Denylist=["a" * 600 + str(i) for i in range(2000)])
        write_cache(host.local_root, large, mtime=CACHE_TIME + 100)
        for attempt in range(2):
            with self.subTest(attempt=attempt):
                pending = host.request_async(b"1,get-webapp,x")
                # Checking 2000 long patterns takes seconds in a sanitizer build on a busy machine.
                _, raw = host.read_envelope(timeout=30.0)
                # What an unchanged file gives: the extension keeps the configuration it has.
                self.assertTrue(raw.endswith(b'"config": ' + config_document(CACHE_TIME, EMPTY_COLLECTIONS).encode()
                                             + b"}"), raw[-300:])
                host.answer(b"{}")
                self.assertEqual(pending.result(), b"1,get-webapp,{}\x00")
                messages = host.wait_for_records(lambda level, source: (level, source) == ("ERROR", "Send"),
                                                 attempt + 1)
                self.assertEqual(len(messages), attempt + 1)
                match = re.fullmatch(r"The configuration makes a message of (\d+) bytes, more than the "
                                     r"1048576 bytes the browser accepts: sending it with empty lists\.",
                                     messages[-1])
                self.assertIsNotNone(match, messages[-1])
                self.assertGreater(int(match[1]), LARGEST_OUTBOUND)

        write_cache(host.local_root, FIXTURE, mtime=CACHE_TIME + 200)
        pending = host.request_async(b"1,get-webapp,x")
        envelope, raw = host.read_envelope()
        self.assertTrue(raw.endswith(b'"config": ' + config_document(CACHE_TIME + 200, FIXTURE_COLLECTIONS).encode()
                                     + b"}"))
        host.answer(b"{}")
        self.assertEqual(pending.result(), b"1,get-webapp,{}\x00")

    def test_a_message_cut_short_ends_the_output_and_the_browser_then_ends_the_host(self):
        host = self.start_host(cache=LARGER_THAN_THE_PIPE)
        tab = host.request_async(b"1,get-activetab-url")
        self.assertEqual(tab.result(timeout=30.0), b"")
        cut = host.wait_for_records(lambda level, source: (level, source) == ("ERROR", "Send"), 1)
        match = re.fullmatch(r"A message to the browser was cut short after (\d+) of (\d+) bytes \(nothing more "
                             r"taken within 5 s\): no further messages are sent, and the browser ends this host "
                             r"when it reads again\.", cut[0])
        self.assertIsNotNone(match, cut[0])

        # Reading again, the browser finds part of a frame and then the end of the host's output.
        written = host.read_rest()
        length = struct.unpack("<I", written[:4])[0]
        self.assertEqual((int(match[1]), int(match[2])), (len(written), length + 4))
        self.assertLess(len(written), length + 4)

        # Until the browser ends it, the host answers everything at once.
        started = time.monotonic()
        self.assertEqual(host.request(b"1,get-webapp,x"), b"1,get-webapp,")
        self.assertEqual(host.request(b"1,get-parent-pid"), f"1,get-parent-pid,{os.getpid()}".encode())
        self.assertLess(time.monotonic() - started, 2.0)
        host.close_input()
        self.assertEqual(host.wait_exit(), 143)
        self.assertEqual([r for r in host.records() if r[0] == "ERROR" and r[1] == "Send"],
                         [("ERROR", "Send", cut[0])])


if __name__ == "__main__":
    unittest.main()
