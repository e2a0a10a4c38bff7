"""More connections than the helper has descriptors: it pauses accepting instead of ending."""

import os
import resource
import socket
import unittest

from helper import HelperTestCase, request, session_socket_path, wait_until

DESCRIPTOR_LIMIT = 32


def limit_descriptors():
    resource.setrlimit(resource.RLIMIT_NOFILE, (DESCRIPTOR_LIMIT, DESCRIPTOR_LIMIT))


class DescriptorExhaustionTest(HelperTestCase):
    def test_the_helper_keeps_serving_after_running_out_of_descriptors(self):
        helper = self.start_session_helper(preexec=limit_descriptors)
        path = session_socket_path()
        flood = []
        exhausted = ("WARN", "main_block_invoke",
                     "Failed to establish connection: Too many open files (24)")

        def connect_more_until_exhausted():
            # The kernel holds at most the backlog of pending connections; keep connecting as the
            # helper accepts, until its descriptors run out.
            for _ in range(8):
                connection = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
                connection.setblocking(False)
                try:
                    connection.connect(path)
                    flood.append(connection)
                except BlockingIOError:
                    connection.close()
            return exhausted in helper.records()

        try:
            wait_until(connect_more_until_exhausted, timeout=10, what="descriptor exhaustion")
        finally:
            for connection in flood:
                connection.close()
        def answer_after_the_flood():
            try:
                return request(path, b"1,get-parent-pid", timeout=5)
            except (BlockingIOError, ConnectionError):
                return None  # the backlog is still full of the flood's connections

        answer = wait_until(answer_after_the_flood, timeout=10, what="an answer after the flood")
        self.assertEqual(answer, f"1,get-parent-pid,{os.getpid()}".encode())
        self.assertIsNone(helper.process.poll())
        # The flood lasts at least the 1 s receive limit of the accepted connections, so a message
        # per attempt (one every 100 ms) would show as ten or more.
        warnings = [r for r in helper.records() if r[1] == "main_block_invoke"]
        self.assertLess(len(warnings), 5, "one message for a run of equal failures")


if __name__ == "__main__":
    unittest.main()
