"""Headless Firefox ESR loads the test extension under one of the helper's accepted ids, starts the
built helper as its native-messaging host, and the agent's requests are answered by the browser."""

import os
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "browser-e2e"))

from browsers import Firefox, RealBrowserTestCase  # noqa: E402


class FirefoxTest(RealBrowserTestCase):
    def test_firefox_drives_the_helper_end_to_end(self):
        self.check_end_to_end(Firefox(self))


if __name__ == "__main__":
    unittest.main()
