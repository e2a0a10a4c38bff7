"""The query client: what it prints and how it fails."""

import os
import socket
import subprocess
import tempfile
import threading
import unittest

from helper import QUERY


def query(*args, timeout=10):
    return subprocess.run([QUERY, *args], capture_output=True, text=True, timeout=timeout)


class FakeHelper:
    """Answers one connection with a fixed text, recording the request it read."""

    def __init__(self, test, answer):
        folder = tempfile.TemporaryDirectory(prefix="nimbrel-query-")
        test.addCleanup(folder.cleanup)
        self.path = os.path.join(folder.name, "helper.socket")
        self.listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.listener.bind(self.path)
        self.listener.listen(1)
        test.addCleanup(self.listener.close)
        self.request = None
        self.thread = threading.Thread(target=self._serve, args=(answer,), daemon=True)
        self.thread.start()
        test.addCleanup(self.thread.join, 10)

    def _serve(self, answer):
        connection, _ = self.listener.accept()
        with connection:
            self.request = connection.recv(256)
            if answer is not None:
                connection.sendall(answer)
            connection.shutdown(socket.SHUT_WR)


class QueryToolTest(unittest.TestCase):
    def test_values_are_printed_one_per_line_with_commas_restored(self):
        fake = FakeHelper(self, b"1,get-fgapp,Web Browser,42,News###NB_DELIMITER### Weather")
        result = query("--socket", fake.path, "get-fgapp")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stdout, "Web Browser\n42\nNews, Weather\n")
        self.assertEqual(fake.request, b"1,get-fgapp")

    def test_arguments_travel_as_fields(self):
        fake = FakeHelper(self, b"1,get-webapp,")
        result = query("--socket", fake.path, "get-webapp", "wanted")
        self.assertEqual((result.returncode, result.stdout), (0, "\n"))
        self.assertEqual(fake.request, b"1,get-webapp,wanted")

    def test_failures_exit_non_zero_with_a_message(self):
        silent = FakeHelper(self, None)
        folder = tempfile.TemporaryDirectory()
        self.addCleanup(folder.cleanup)
        refused = os.path.join(folder.name, "refused.socket")
        leftover = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        leftover.bind(refused)
        leftover.close()
        cases = [
            (["--socket", "/nonexistent/helper.socket", "get-parent-pid"], 3, "no helper socket at"),
            (["--socket", refused, "get-parent-pid"], 3, "cannot connect to"),
            (["--socket", silent.path, "get-parent-pid"], 1, "without an answer"),
            ([], 2, "usage:"),
        ]
        for args, status, message in cases:
            with self.subTest(args=args):
                result = query(*args)
                self.assertEqual(result.returncode, status)
                self.assertIn(message, result.stderr)
                self.assertEqual(result.stdout, "")


if __name__ == "__main__":
    unittest.main()
