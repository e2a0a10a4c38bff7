"""More connections than the helper has descriptors: it pauses accepting instead of ending, and says
so once, however often the descriptors run out again within a minute."""

import os
import resource
import socket
import unittest

from helper import HelperTestCase, read_to_end, request, session_socket_path, wait_until
from process_usage import descriptor_count

DESCRIPTOR_LIMIT = 32
EXHAUSTED = ("WARN", "main_block_invoke", "Failed to establish connection: Too many open files (24)")


def limit_descriptors():
    resource.setrlimit(resource.RLIMIT_NOFILE, (DESCRIPTOR_LIMIT, DESCRIPTOR_LIMIT))


class Flood:
    """Connections that send nothing, each holding one of the helper's descriptors for its 1 s
    receive limit once accepted; the kernel holds at most the backlog of them pending."""

    def __init__(self, test, path):
        self.path = path
        self.connections = []
        test.addCleanup(self.close)

    def connect(self, count=8):
        for _ in range(count):
            connection = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            connection.setblocking(False)
            try:
                connection.connect(self.path)
                self.connections.append(connection)
            except BlockingIOError:
                connection.close()

    def close(self):
        for connection in self.connections:
            connection.close()
        self.connections = []


class DescriptorExhaustionTest(HelperTestCase):
    def answer_after_the_flood(self, path):
        def answer():
            try:
                return request(path, b"1,get-parent-pid", timeout=5)
            except (BlockingIOError, ConnectionError):
                return None  # the backlog is still full of the flood's connections

        return wait_until(answer, timeout=10, what="an answer after the flood")

    def test_the_helper_keeps_serving_and_tells_once_after_running_out_of_descriptors(self):
        helper = self.start_session_helper(preexec=limit_descriptors)
        path = session_socket_path()
        expected = f"1,get-parent-pid,{os.getpid()}".encode()

        flood = Flood(self, path)
        wait_until(lambda: flood.connect() or EXHAUSTED in helper.records(), timeout=10,
                   what="descriptor exhaustion")
        flood.close()
        self.assertEqual(self.answer_after_the_flood(path), expected)

        # Out of descriptors again, with connections accepted and served in between: a new run of
        # the same failure, which is not told again within the minute.
        def at_the_limit_with_one_pending():
            if descriptor_count(helper.pid) < DESCRIPTOR_LIMIT:
                flood.connect(1)
                return False
            pending = len(flood.connections)
            flood.connect(1)
            return len(flood.connections) > pending

        wait_until(at_the_limit_with_one_pending, timeout=10, what="descriptor exhaustion again")
        # The helper's first connection of this flood ends at its receive limit, after a second of
        # failing accepts (one every 100 ms) while the later ones wait.
        first = flood.connections[0]
        first.setblocking(True)
        first.settimeout(10)
        self.assertEqual(read_to_end(first), b"")
        flood.close()
        self.assertEqual(self.answer_after_the_flood(path), expected)

        self.assertIsNone(helper.process.poll())
        warnings = [r for r in helper.records() if r[1] == "main_block_invoke"]
        self.assertEqual(warnings, [EXHAUSTED])


if __name__ == "__main__":
    unittest.main()
