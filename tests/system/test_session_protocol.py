"""The request protocol as the agent sees it: answers, malformed requests and their log lines."""

import os
import socket
import subprocess
import time
import unittest

from helper import LINE, QUERY, HelperTestCase, request, session_socket_path, wait_until


class RequestProtocolTest(HelperTestCase):
    def setUp(self):
        self.helper = self.start_session_helper()
        self.path = session_socket_path()

    def test_listening_line_has_the_log_line_format(self):
        line = next(l for l in self.helper.lines() if "is listening on" in l)
        match = LINE.match(line)
        self.assertIsNotNone(match, line)
        self.assertEqual(match["level"], "INFO ")
        self.assertEqual(match["source"], "main")
        self.assertEqual(match["message"], "The Nimbrel helper is listening on " + self.path)
        self.assertTrue(os.path.exists(self.path))

    def test_parent_pid_is_answered_for_every_spelling_of_version_one(self):
        expected = f"1,get-parent-pid,{os.getpid()}".encode()
        for text in (b"1,get-parent-pid", b"1,get-parent-pid\n\0\0", b"01,get-parent-pid",
                     b" 1,get-parent-pid", b"1,get-parent-pid,ignored \r\n"):
            with self.subTest(text=text):
                self.assertEqual(request(self.path, text), expected)

    def test_the_query_client_finds_the_session_helper(self):
        result = subprocess.run([QUERY, "get-parent-pid"], capture_output=True, text=True, timeout=10)
        self.assertEqual((result.returncode, result.stdout), (0, f"{os.getpid()}\n"), result.stderr)

    def test_malformed_requests_get_no_answer_and_their_warnings(self):
        invalid = ("WARN", "ParseCommandString",
                   "Received invalid command. Command must include at least a version and a command name.")
        empty = ("WARN", "HandleRequest", "Got empty command. Returning early.")
        cases = [
            (b"1, get-parent-pid", [("WARN", "HandleRequest", 'Dropping unknown command " get-parent-pid", version 1')]),
            (b"1,,get-parent-pid", [("WARN", "HandleRequest", 'Dropping unknown command "", version 1')]),
            (b"1,GET-FGAPP", [("WARN", "HandleRequest", 'Dropping unknown command "GET-FGAPP", version 1')]),
            (b"2,get-parent-pid", [("WARN", "HandleRequest", "This helper only supports version 1 commands. Received version: 2")]),
            (b"x,quit", [("WARN", "ParseCommandString", 'Unable to extract protocol version from command string "x,quit". Exception received: stoi'), empty]),
            (b"99999999999,quit", [("WARN", "ParseCommandString", 'Unable to extract protocol version from command string "99999999999,quit". Exception received: stoi'), empty]),
            (b"quit", [invalid, empty]),
            (b"1," + b"x" * 253 + b"get-parent-pid", [("WARN", "HandleRequest", 'Dropping unknown command "' + "x" * 253 + '", version 1')]),
        ]
        for text, expected in cases:
            with self.subTest(text=text[:40]):
                before = len(self.helper.records())
                self.assertEqual(request(self.path, text), b"")
                wait_until(lambda: len(self.helper.records()) >= before + len(expected), what="warnings")
                self.assertEqual(self.helper.records()[before:before + len(expected)], expected)
        self.assertIsNone(self.helper.process.poll(), "a malformed request must not stop the helper")

    def test_a_peer_that_closes_without_writing_gets_end_of_stream(self):
        with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as connection:
            connection.settimeout(5)
            connection.connect(self.path)
            connection.shutdown(socket.SHUT_WR)
            self.assertEqual(connection.recv(10), b"")
        self.helper.wait_for_record("WARN", "HandleRequest", "Got empty command. Returning early.")
        open_descriptors = lambda: len(os.listdir(f"/proc/{self.helper.pid}/fd"))
        baseline = open_descriptors()
        for _ in range(20):
            with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as connection:
                connection.connect(self.path)
                connection.shutdown(socket.SHUT_WR)
                connection.recv(10)
        wait_until(lambda: open_descriptors() <= baseline, what="descriptors back to their count")

    def test_a_peer_that_never_writes_is_dropped_after_the_receive_limit(self):
        with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as silent:
            silent.settimeout(5)
            silent.connect(self.path)
            started = time.monotonic()
            self.assertEqual(request(self.path, b"1,get-parent-pid"), f"1,get-parent-pid,{os.getpid()}".encode())
            self.assertLess(time.monotonic() - started, 0.9, "other clients are served meanwhile")
            self.assertEqual(silent.recv(10), b"")
            waited = time.monotonic() - started
        self.assertGreater(waited, 0.8)
        self.helper.wait_for_record(
            "ERROR", "HandleRequest",
            "Could not read command from socket. System error: Resource temporarily unavailable (11)")


if __name__ == "__main__":
    unittest.main()
