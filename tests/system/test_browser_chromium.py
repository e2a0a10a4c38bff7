"""Headless Chromium loads the test extension, starts the built helper as its native-messaging
host, and the agent's requests on the helper's socket are answered by the browser."""

import os
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "browser-e2e"))

from browsers import Chromium, RealBrowserTestCase  # noqa: E402


class ChromiumTest(RealBrowserTestCase):
    def test_chromium_drives_the_helper_end_to_end(self):
        self.check_end_to_end(Chromium(self))


if __name__ == "__main__":
    unittest.main()
