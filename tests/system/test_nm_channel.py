"""The native-messaging channel with the test playing the browser: start forms, the envelope, the
configuration it carries, and what reaches the extension for each request."""

import json
import os
import plistlib
import re
import struct
import time
import unittest

from browser_host import (
    CACHE_TIME,
    CHROME_ORIGIN,
    EMPTY_COLLECTIONS,
    FIREFOX_IDS,
    FIXTURE,
    FIXTURE_COLLECTIONS,
    DAY_MS,
    BrowserHostTestCase,
    cache_path,
    config_document,
    json_answer,
    write_cache,
    write_raw_cache,
)
from helper import wait_until


def now_ms():
    return time.time_ns() // 1_000_000


class ChannelTest(BrowserHostTestCase):
    def test_each_browser_start_form_listens_on_a_path_with_both_pids(self):
        forms = [
            (CHROME_ORIGIN,),
            ("/tmp/com.tarnwell.nbinsessionhelper.json", FIREFOX_IDS[0]),
            ("/tmp/com.tarnwell.nbinsessionhelper.json", FIREFOX_IDS[1]),
        ]
        for args in forms:
            with self.subTest(args=args):
                host = self.start_host(args=args)
                self.assertEqual(
                    host.socket_path,
                    f"/tmp/nimbrel_helper_for_browser_{os.getpid()}_helperPID_{host.helper.pid}.socket",
                )
                self.assertEqual(host.request(b"1,get-parent-pid"), f"1,get-parent-pid,{os.getpid()}".encode())

    def test_envelope_byte_for_byte_then_empty_collections_for_an_unchanged_cache(self):
        host = self.start_host()
        before = now_ms()
        pending = host.request_async(b"1,get-activetab-url")
        length_bytes = host.read_exact(4)
        raw = host.read_exact(struct.unpack("<I", length_bytes)[0])
        after = now_ms()
        self.assertEqual(length_bytes, struct.pack("<I", len(raw)))
        match = re.fullmatch(rb'\{"formatVersion": 2,"text": "send (\d+)","action": "send-fg-url","config": (.*)\}', raw)
        self.assertIsNotNone(match, raw)
        self.assertTrue(before + DAY_MS <= int(match[1]) <= after + DAY_MS, (before, match[1], after))
        self.assertEqual(match[2].decode(), config_document(CACHE_TIME, FIXTURE_COLLECTIONS))
        host.answer(json_answer("2;2|4,https://first.example/"))
        self.assertEqual(pending.result(), b"1,get-activetab-url,https://first.example/")

        pending = host.request_async(b"1,get-webapp,1700000000000")
        envelope, raw = host.read_envelope()
        self.assertEqual(
            raw.decode(),
            '{"formatVersion": 2,"text": "send 1700000000000","action": "send-webapp","config": '
            + config_document(CACHE_TIME, EMPTY_COLLECTIONS) + "}",
        )
        host.answer(b'{"webapps":[{"host":"a"},{"host":"b"}]}')
        self.assertEqual(pending.result(),
                         b'1,get-webapp,{"webapps":[{"host":"a"}###NB_DELIMITER###{"host":"b"}]}\x00')

    def test_a_webapp_argument_with_quote_and_backslash_stays_valid_json(self):
        host = self.start_host()
        argument = 'from "a" to \\b/c'
        pending = host.request_async(b"1,get-webapp," + argument.encode())
        envelope, raw = host.read_envelope()
        self.assertEqual(envelope["text"], "send " + argument)
        self.assertEqual(envelope["action"], "send-webapp")
        self.assertIn(rb'"text": "send from \"a\" to \\b\/c",', raw)
        host.answer(b"{}")
        self.assertEqual(pending.result(), b"1,get-webapp,{}\x00")

    def test_get_webapp_needs_exactly_one_argument_and_sends_nothing_otherwise(self):
        host = self.start_host()
        for data, count in ((b"1,get-webapp", 0), (b"1,get-webapp,a,b", 2)):
            with self.subTest(request=data):
                self.assertEqual(host.request(data), b"")
                host.wait_for_record("ERROR", "GetWebAppPerformance",
                                     f"Expected 1 arguments for call <get-webapp>. Got {count}")
        host.wait_for_records(lambda level, source: source == "HandleRequest", 2)
        # The first frame after the refused requests belongs to the next exchange.
        pending = host.request_async(b"1,get-webapp,x")
        envelope, _ = host.read_envelope()
        self.assertEqual((envelope["action"], envelope["text"]), ("send-webapp", "send x"))
        host.answer(b'"ok"')
        self.assertEqual(pending.result(), b'1,get-webapp,"ok"\x00')
        messages = [message for level, source, message in host.records() if source == "HandleRequest"]
        self.assertEqual(messages, ["Could not determine web app performance data."] * 2)

    def test_without_a_cache_the_request_goes_out_with_an_empty_configuration(self):
        host = self.start_host(cache=None)
        pending = host.request_async(b"1,get-activetab-url")
        _, raw = host.read_envelope()
        self.assertTrue(raw.endswith(b'"config": ' + config_document(0, EMPTY_COLLECTIONS).encode() + b"}"), raw)
        host.answer(json_answer("2;2|4,https://no-cache.example/"))
        self.assertEqual(pending.result(), b"1,get-activetab-url,https://no-cache.example/")
        host.wait_for_record("ERROR", "ReadConfigCache",
                             f"ConfigCache file does not exist at <{cache_path(host.local_root)}>")
        host.wait_for_record("ERROR", "Send", "Could not read configuration cache files")

    def test_a_cache_that_fails_to_load_sends_empty_lists_with_the_stored_timestamp_until_repaired(self):
        host = self.start_host()
        pending = host.request_async(b"1,get-webapp,loaded")
        _, raw = host.read_envelope()
        self.assertTrue(raw.endswith(config_document(CACHE_TIME, FIXTURE_COLLECTIONS).encode() + b"}"), raw)
        host.answer(b'"loaded"')
        self.assertEqual(pending.result(), b'1,get-webapp,"loaded"\x00')

        path = cache_path(host.local_root)
        whole = plistlib.dumps(FIXTURE)
        cases = [
            ("half-written", whole[:len(whole) // 2],
             f"Could not read ConfigCache plist at <{path}>: ReadingFailure"),
            ("ill-formed", plistlib.dumps(["a list, not a dictionary"]),
             f"Read plist from <{path}> seams to be ill-formed"),
            ("missing", None, f"ConfigCache file does not exist at <{path}>"),
        ]
        for index, (name, content, failure) in enumerate(cases):
            with self.subTest(name):
                if content is None:
                    os.unlink(path)
                else:
                    write_raw_cache(host.local_root, content, mtime=CACHE_TIME + 100 + index)
                # The file is read again at every request, and every request still goes out.
                for attempt in range(2):
                    pending = host.request_async(b"1,get-webapp," + name.encode())
                    _, raw = host.read_envelope()
                    self.assertEqual(
                        raw.decode(),
                        f'{{"formatVersion": 2,"text": "send {name}","action": "send-webapp","config": '
                        + config_document(CACHE_TIME, EMPTY_COLLECTIONS) + "}",
                    )
                    host.answer(json_answer(name))
                    self.assertEqual(pending.result(), b'1,get-webapp,"' + name.encode() + b'"\x00')
                wait_until(lambda: host.records().count(("ERROR", "ReadConfigCache", failure)) == 2,
                           what=f"two records of: {failure}")

        failures = host.wait_for_records(lambda level, source: (level, source) == ("ERROR", "Send"),
                                         2 * len(cases))
        self.assertEqual(failures, ["Could not read configuration cache files"] * 2 * len(cases))
        write_cache(host.local_root, FIXTURE, mtime=CACHE_TIME + 200)
        pending = host.request_async(b"1,get-webapp,repaired")
        _, raw = host.read_envelope()
        self.assertTrue(raw.endswith(config_document(CACHE_TIME + 200, FIXTURE_COLLECTIONS).encode() + b"}"), raw)
        host.answer(b'"repaired"')
        self.assertEqual(pending.result(), b'1,get-webapp,"repaired"\x00')

    def test_only_frames_reach_standard_output_whatever_the_agent_asks(self):
        host = self.start_host()
        for data in (b"1,get-fgapp", b"1,get-session-details", b"1,present-splash", b"1,unknown",
                     b"2,get-parent-pid", b"x,quit", b""):
            with self.subTest(request=data):
                host.request(data)
        pending = host.request_async(b"1,get-activetab-url")
        host.read_envelope()
        host.answer(json_answer("2;2|4,https://only.example/"))
        self.assertEqual(pending.result(), b"1,get-activetab-url,https://only.example/")
        host.close_input()
        self.assertEqual(host.wait_exit(), 143)
        self.assertEqual(host.process.stdout.read(), b"")

    def test_the_browsers_pipes_are_off_the_standard_descriptors_and_not_inherited(self):
        host = self.start_host()
        descriptors = f"/proc/{host.helper.pid}/fd"
        self.assertEqual(os.readlink(f"{descriptors}/0"), "/dev/null")
        self.assertEqual(os.readlink(f"{descriptors}/1"), "/dev/null")
        ours = {f"pipe:[{os.fstat(end).st_ino}]" for end in (host.input, host.output)}
        holders = [int(fd) for fd in os.listdir(descriptors) if os.readlink(f"{descriptors}/{fd}") in ours]
        self.assertEqual(len(holders), 2)
        for fd in holders:
            with open(f"/proc/{host.helper.pid}/fdinfo/{fd}") as info:
                flags = int(next(line for line in info if line.startswith("flags:")).split()[1], 8)
            self.assertTrue(flags & os.O_CLOEXEC, f"descriptor {fd} would reach a child process")
        pending = host.request_async(b"1,get-webapp,x")
        host.answer_next(b"[]")
        self.assertEqual(pending.result(), b"1,get-webapp,[]\x00")


if __name__ == "__main__":
    unittest.main()
