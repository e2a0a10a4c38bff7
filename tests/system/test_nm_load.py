"""Many agents at once: every answer right, and everything the load took is given back; SIGTERM in
the middle of a load ends the host cleanly."""

import os
import threading
import time
import unittest

from browser_host import BrowserHostTestCase
from helper import agent_connection, read_to_end, wait_until
from process_usage import descriptor_count, thread_count

CLIENTS = 200
REQUESTS_PER_CLIENT = 50
# Idle runner workers retire after 10 s without work.
WORKER_IDLE_PERIOD = 10.0


def blocking_request(path, data, timeout=60):
    with agent_connection(path, timeout) as connection:
        connection.sendall(data)
        return read_to_end(connection)


class LoadClients:
    """`count` client threads, each sending "1,get-parent-pid" `requests` times (or until stopped)
    and keeping every answer or error it got."""

    def __init__(self, path, count, requests=None):
        self.path = path
        self.requests = requests
        self.answers = [[] for _ in range(count)]
        self.errors = [[] for _ in range(count)]
        self.stopping = threading.Event()
        self.threads = [threading.Thread(target=self._run, args=(i,), daemon=True) for i in range(count)]
        for thread in self.threads:
            thread.start()

    def _run(self, index):
        sent = 0
        while not self.stopping.is_set() and (self.requests is None or sent < self.requests):
            sent += 1
            try:
                self.answers[index].append(blocking_request(self.path, b"1,get-parent-pid"))
            except OSError as error:
                self.errors[index].append(error)

    def answered(self):
        return sum(len(answers) for answers in self.answers)

    def join(self, timeout):
        deadline = time.monotonic() + timeout
        for thread in self.threads:
            thread.join(max(0.0, deadline - time.monotonic()))
            if thread.is_alive():
                raise AssertionError(f"the clients did not finish within {timeout} s")

    def stop(self, timeout=60.0):
        self.stopping.set()
        self.join(timeout)


class LoadTest(BrowserHostTestCase):
    def test_concurrent_clients_get_every_answer_and_the_helper_gives_back_what_they_took(self):
        host = self.start_host()
        pid = host.helper.pid
        idle = (descriptor_count(pid), thread_count(pid))
        expected = f"1,get-parent-pid,{os.getpid()}".encode()

        started = time.monotonic()
        clients = LoadClients(host.socket_path, CLIENTS, REQUESTS_PER_CLIENT)
        clients.join(timeout=240)
        elapsed = time.monotonic() - started
        print(f"\n{CLIENTS} clients x {REQUESTS_PER_CLIENT} requests: {elapsed:.1f} s", flush=True)

        self.assertEqual([e for errors in clients.errors for e in errors], [])
        wrong = [a for answers in clients.answers for a in answers if a != expected]
        self.assertEqual(wrong[:5], [])
        self.assertEqual(clients.answered(), CLIENTS * REQUESTS_PER_CLIENT)

        busy = (descriptor_count(pid), thread_count(pid))
        wait_until(lambda: (descriptor_count(pid), thread_count(pid)) == idle,
                   timeout=WORKER_IDLE_PERIOD + 20, interval=0.2,
                   what=f"descriptors and threads back to {idle} (after the load: {busy})")
        print(f"back to {idle} descriptors and threads {time.monotonic() - started - elapsed:.1f} s "
              f"after the load (right after it: {busy})", flush=True)
        self.assertEqual(host.request(b"1,get-parent-pid"), expected)

    def test_sigterm_in_the_middle_of_a_load_ends_with_143_and_removes_the_socket(self):
        host = self.start_host()
        expected = f"1,get-parent-pid,{os.getpid()}".encode()
        clients = LoadClients(host.socket_path, 32)
        try:
            wait_until(lambda: clients.answered() >= 200, timeout=30, what="the load to be under way")
            host.helper.terminate()
            self.assertEqual(host.wait_exit(timeout=10), 143)
            self.assertFalse(os.path.exists(host.socket_path))
        finally:
            clients.stop()
        # A connection the helper had not answered when it ended gets nothing, never a wrong answer.
        wrong = [a for answers in clients.answers for a in answers if a not in (expected, b"")]
        self.assertEqual(wrong[:5], [])
        unexpected = [e for errors in clients.errors for e in errors
                      if not isinstance(e, (FileNotFoundError, ConnectionError))]
        self.assertEqual(unexpected[:5], [])


if __name__ == "__main__":
    unittest.main()
