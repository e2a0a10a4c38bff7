"""The main log file is rotated past 10,485,760 bytes and at most four rotated files are kept, also
when a session helper and browsers' helpers write and rotate the same log."""

import os
import re
import subprocess
import threading
import unittest

from browser_host import CHROME_ORIGIN
from helper import HelperTestCase, request, session_socket_path, wait_until

LIMIT = 10_485_760
ROTATED = re.compile(r"^nBInSessionHelper\.\d{4}-\d{2}-\d{2} \d{2}-\d{2}-\d{2}-\d{3}\.log$")
FILLER = b"2020-01-01 00:00:00.000 +0000,INFO ,,someone,1,filler," + b"x" * 200 + b"\n"
DROPPED = re.compile(rb',HandleRequest,Dropping unknown command "h(\d)-(\d+)", version 1$')


class RotationTest(HelperTestCase):
    def test_a_full_log_is_rotated_and_the_oldest_rotated_file_pruned(self):
        home = self.make_home()
        folder = os.path.join(home, "Library/Logs/Nimbrel")
        os.makedirs(folder)
        older = [f"nBInSessionHelper.2020-01-0{day} 10-00-00-000.log" for day in range(1, 5)]
        for day, name in enumerate(older, start=1):
            path = os.path.join(folder, name)
            with open(path, "w") as file:
                file.write("old\n")
            os.utime(path, (1577836800 + day * 86400,) * 2)
        keep = ["nBInSessionHelperConfiguration.2020-01-01 10-00-00-000.log",
                "nBInSessionHelper.2020-01-01 10-00-00-000.log.gz"]
        for name in keep:
            open(os.path.join(folder, name), "w").close()
        filler = b"2020-01-01 00:00:00.000 +0000,INFO ,,someone,1,filler," + b"x" * 200 + b"\n"
        full_size = (LIMIT // len(filler) + 1) * len(filler)
        with open(os.path.join(folder, "nBInSessionHelper.log"), "wb") as file:
            file.write(filler * (full_size // len(filler)))

        helper = self.start_session_helper(home=home)

        rotated = lambda: sorted(n for n in os.listdir(folder) if ROTATED.match(n))
        wait_until(lambda: len(rotated()) == 4 and older[0] not in rotated(), what="pruning")
        self.assertEqual(rotated()[:3], older[1:])
        newest = os.path.join(folder, rotated()[3])
        self.assertEqual(os.path.getsize(newest), full_size)
        self.assertLess(os.path.getsize(helper.log_path), 100_000)
        self.assertIn("The Nimbrel helper is listening on " + session_socket_path(),
                      [message for _, _, message in helper.records()])
        for name in keep:
            self.assertTrue(os.path.exists(os.path.join(folder, name)), name)



class SharedLogRotationTest(HelperTestCase):
    """Three helpers of one user, one in the session and two hosted by a browser, log into the same
    folder. The test fills the log up to just below the limit before a burst of requests, so that
    the burst rotates it: first again and again the session helper alone, while the other two have
    the file open that it moves aside, and write after it; then all three at once, racing to rotate
    it."""

    ROTATIONS_BY_ONE = 5  # pruning starts with the fifth rotation
    RACES = 3
    REQUESTS = 150  # per helper and burst: some 16 KB of lines, past the margin
    MARGIN = 8_192

    def start_browser_hosted(self, home):
        host = self.start(home=home, args=[CHROME_ORIGIN], stdin=subprocess.PIPE,
                          stdout=subprocess.PIPE)
        self.addCleanup(host.process.stdout.close)
        self.addCleanup(host.process.stdin.close)
        path = f"/tmp/nimbrel_helper_for_browser_{os.getpid()}_helperPID_{host.pid}.socket"
        host.wait_listening(path)
        return path

    def test_helpers_sharing_a_log_lose_no_line_across_rotations(self):
        home = self.make_home()
        self.start_session_helper(home=home)
        paths = [session_socket_path()] + [self.start_browser_hosted(home) for _ in range(2)]
        folder = os.path.join(home, "Library/Logs/Nimbrel")
        log_path = os.path.join(folder, "nBInSessionHelper.log")
        sent = [0] * len(paths)

        def fill_up_to_just_below_the_limit():
            with open(log_path, "ab") as file:
                missing = LIMIT - self.MARGIN - file.tell()
                file.write(FILLER * max(0, missing // len(FILLER)))

        def flood(helper):
            for _ in range(self.REQUESTS):
                request(paths[helper], f"1,h{helper}-{sent[helper]}".encode())
                sent[helper] += 1

        def burst(helpers, fill=True):
            if fill:
                fill_up_to_just_below_the_limit()
            floods = [threading.Thread(target=flood, args=(helper,)) for helper in helpers]
            for thread in floods:
                thread.start()
            for thread in floods:
                thread.join()

        # More rotations than files kept: a helper that went on writing into the file that another
        # moved aside would write into a deleted file once pruning has taken it.
        for _ in range(self.ROTATIONS_BY_ONE):
            burst([0])
            burst([1, 2], fill=False)
        for _ in range(self.RACES):
            burst(range(len(paths)))

        def kept():
            """The indices of each helper's requests in the kept files, as often as they occur."""
            found = {helper: [] for helper in range(len(paths))}
            for name in os.listdir(folder):
                if name == "nBInSessionHelper.log" or ROTATED.match(name):
                    with open(os.path.join(folder, name), "rb") as file:
                        for line in file.read().split(b"\n"):
                            match = DROPPED.search(line)
                            if match:
                                found[int(match[1])].append(int(match[2]))
            return found

        def kept_once_all_written():
            found = kept()
            return found if all(sent[h] - 1 in found[h] for h in found) else None

        found = wait_until(kept_once_all_written, timeout=10,
                           what="the last request of every helper in the log")
        for helper, indices in found.items():
            with self.subTest(helper=helper):
                # Pruning takes whole older files: what is left of a helper's lines is its newest
                # ones, each once, without a gap.
                first = sent[helper] - len(indices)
                self.assertEqual(sorted(indices), list(range(first, sent[helper])))
        rotated = [name for name in os.listdir(folder) if ROTATED.match(name)]
        self.assertEqual(len(rotated), 4)
        self.assertIn("nBInSessionHelper.log.lock", os.listdir(folder))


if __name__ == "__main__":
    unittest.main()
