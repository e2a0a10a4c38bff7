"""How the extension's answers become the agent's: the tab URL header and placeholders, one answer
per exchange, stale input, and exchanges one at a time."""

import struct
import unittest

from browser_host import LARGER_THAN_THE_PIPE, BrowserHostTestCase, frame, json_answer, write_cache

INVALID_TAB_ANSWER = ("ERROR", "GetForegroundTabURL",
                      "Received invalid response for foreground URL from browser extension.")
NO_TAB_URL = ("ERROR", "HandleRequest", "Could not determine active tab URL.")



class TabUrlAnswerTest(BrowserHostTestCase):
    def test_answers_and_what_the_agent_gets(self):
        host = self.start_host()
        cases = [
            ("2;2|4,https://e.test/p#NB_DELIMITER_S#x=1?q=a#NB_DELIMITER_C#b#NB_DELIMITER_P#c",
             b"1,get-activetab-url,https://e.test/p;x=1?q=a###NB_DELIMITER###b|c"),
            ("2;2|4,https://e.test/a,b", b"1,get-activetab-url,https://e.test/a###NB_DELIMITER###b"),
            ("2;2|4,", b"1,get-activetab-url,"),
            ("2;2|5,https://e.test/", b""),
        ]
        for answer, expected in cases:
            with self.subTest(answer=answer):
                pending = host.request_async(b"1,get-activetab-url")
                envelope = host.answer_next(json_answer(answer))
                self.assertEqual(envelope["action"], "send-fg-url")
                self.assertEqual(pending.result(), expected)
        host.wait_for_record(*INVALID_TAB_ANSWER)
        host.wait_for_record(*NO_TAB_URL)
        records = host.records()
        self.assertEqual(records.count(INVALID_TAB_ANSWER), 1)
        self.assertEqual(records.count(NO_TAB_URL), 1)


class OneAnswerPerExchangeTest(BrowserHostTestCase):
    def answer_twice_while_the_envelope_is_written(self, host, data, stale_payload):
        """Both answers are queued before the helper starts to wait: it is still writing its
        envelope, and the helper has read the length of a third frame, so it has queued the two
        before. The third frame is completed after the exchange."""
        pending = host.request_async(data)
        length = host.read_length()
        self.assertGreater(length, host.output_capacity())
        host.write(frame(json_answer("2;2|4,https://one.example/")) + frame(b'{"two":2}')
                   + struct.pack("<I", len(stale_payload)))
        host.wait_input_taken()
        host.read_exact(length)
        answer = pending.result()
        host.write(stale_payload)
        return answer

    def test_two_answers_are_both_discarded_and_stale_input_never_answers(self):
        host = self.start_host(cache=LARGER_THAN_THE_PIPE)
        stale = json_answer("2;2|4,https://stale.example/")
        self.assertEqual(self.answer_twice_while_the_envelope_is_written(host, b"1,get-activetab-url", stale), b"")
        host.wait_for_record("ERROR", "BrowserNativeMessaging::GetFgTabUrl",
                             "Received too many responses (2). Ignoring current interval.")
        host.wait_for_record(*NO_TAB_URL)

        write_cache(host.local_root, LARGER_THAN_THE_PIPE, mtime=1_700_000_100)
        host.wait_input_taken()
        self.assertEqual(self.answer_twice_while_the_envelope_is_written(host, b"1,get-webapp,x", stale),
                         b"1,get-webapp,")
        host.wait_for_record("ERROR", "BrowserNativeMessaging::GetWebAppPerformance",
                             "Received too many responses (2). Ignoring current interval.")

        host.wait_input_taken()
        pending = host.request_async(b"1,get-activetab-url")
        host.answer_next(json_answer("2;2|4,https://fresh.example/"))
        self.assertEqual(pending.result(), b"1,get-activetab-url,https://fresh.example/")

    def test_a_message_that_arrived_before_the_request_is_discarded(self):
        host = self.start_host()
        answer = json_answer("2;2|4,https://answer.example/")
        # The length of the answer's frame follows the stale message, so once the helper has read
        # everything, the stale message is queued.
        host.write(frame(json_answer("2;2|4,https://stale.example/")) + struct.pack("<I", len(answer)))
        host.wait_input_taken()
        pending = host.request_async(b"1,get-activetab-url")
        host.read_envelope()
        host.write(answer)
        self.assertEqual(pending.result(), b"1,get-activetab-url,https://answer.example/")


class ConcurrentRequestsTest(BrowserHostTestCase):
    def test_concurrent_requests_each_get_their_own_answer(self):
        host = self.start_host()
        # One exchange in progress and the three that may wait behind it.
        count = 4
        pending = [host.request_async(b"1,get-activetab-url") for _ in range(count)]
        for index in range(count):
            host.answer_next(json_answer(f"2;2|4,https://tab.example/{index}"))
        answers = sorted(request.result() for request in pending)
        self.assertEqual(answers, sorted(f"1,get-activetab-url,https://tab.example/{index}".encode()
                                         for index in range(count)))


if __name__ == "__main__":
    unittest.main()
