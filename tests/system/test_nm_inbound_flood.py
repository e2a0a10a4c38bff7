"""An extension that floods the host with messages nobody asked for: the memory they pin stays within
the inbound limit, and the agent's requests are still answered."""

import json
import os
import threading
import time
import unittest

from browser_host import INBOUND_LIMIT, BrowserHostTestCase, frame, json_answer
from process_usage import resident_bytes, sanitizer_of

FLOOD_BYTES = 50 << 20
# Allocator arenas of the threads that serve the requests during the flood, and rounding to pages.
SLACK = 4 << 20
# Resident bytes per byte the program holds. ASan adds an eighth in shadow plus red zones; TSan's
# shadow alone is four times what it covers. ASan's quarantine would keep every dropped message
# resident as well, so it is turned off for this test.
MEMORY_FACTOR = {None: 1.0, "asan": 1.5, "tsan": 7.0}
os.environ["ASAN_OPTIONS"] = ":".join(
    filter(None, [os.environ.get("ASAN_OPTIONS"), "quarantine_size_mb=0", "thread_local_quarantine_size_kb=0"])
)


def flood_of(payload_size):
    payload = json.dumps("x" * (payload_size - 2)).encode()
    one = frame(payload)
    return one * (FLOOD_BYTES // len(one)), len(payload)


class InboundFloodTest(BrowserHostTestCase):
    def test_unsolicited_messages_pin_at_most_the_inbound_limit(self):
        expected = f"1,get-parent-pid,{os.getpid()}".encode()
        # Texts held inline, on the heap, and large ones.
        for payload_size in (14, 1000, 1 << 20):
            with self.subTest(payload_size=payload_size):
                host = self.start_host()
                pid = host.helper.pid
                base = resident_bytes(pid)
                data, length = flood_of(payload_size)
                # The queue may pass its limit by one message, and one more is being read.
                held = INBOUND_LIMIT + 2 * (length + 1)
                bound = base + int(MEMORY_FACTOR[sanitizer_of(pid)] * held) + SLACK

                started = time.monotonic()
                writer = threading.Thread(target=host.write, args=(data,), daemon=True)
                writer.start()
                peak = base
                answered_during_flood = False
                while writer.is_alive():
                    peak = max(peak, resident_bytes(pid))
                    if not answered_during_flood:
                        answered_during_flood = host.request(b"1,get-parent-pid") == expected
                    time.sleep(0.005)
                writer.join()
                host.wait_input_taken(timeout=120)
                peak = max(peak, resident_bytes(pid))
                print(f"\n{payload_size}-byte messages: {time.monotonic() - started:.1f} s, resident "
                      f"{base >> 10} KiB before, peak {peak >> 10} KiB, bound {bound >> 10} KiB",
                      flush=True)
                self.assertTrue(answered_during_flood)
                self.assertLessEqual(peak, bound)

                # The exchange starts by dropping what the extension sent unasked.
                pending = host.request_async(b"1,get-activetab-url")
                host.read_envelope()
                host.answer(json_answer("2;2|4,https://after-the-flood.example/"))
                self.assertEqual(pending.result(), b"1,get-activetab-url,https://after-the-flood.example/")


if __name__ == "__main__":
    unittest.main()
