"""The main log file is rotated past 10,485,760 bytes and at most four rotated files are kept."""

import os
import re
import unittest

from helper import HelperTestCase, session_socket_path, wait_until

LIMIT = 10_485_760
ROTATED = re.compile(r"^nBInSessionHelper\.\d{4}-\d{2}-\d{2} \d{2}-\d{2}-\d{2}-\d{3}\.log$")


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


if __name__ == "__main__":
    unittest.main()
