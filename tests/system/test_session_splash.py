"""present-splash: the splash application next to the helper is opened once per helper process."""

import os
import shutil
import stat
import unittest

from helper import HELPER, HelperTestCase, request, session_socket_path

OPENER = """#!/bin/sh
# Records its argument count and arguments, each ended by a NUL byte.
printf '%s\\0' "$#" "$@" >> "$NIMBREL_OPENER_RECORD"
"""


class SplashTest(HelperTestCase):
    def make_opener(self, folder):
        bin_folder = os.path.join(folder, "bin")
        os.mkdir(bin_folder)
        opener = os.path.join(bin_folder, "xdg-open")
        with open(opener, "w") as file:
            file.write(OPENER)
        os.chmod(opener, stat.S_IRWXU)
        return bin_folder, os.path.join(folder, "opener.record")

    def test_the_splash_application_is_opened_once_and_only_when_present(self):
        home = self.make_home()
        # The executable's own path decides where the splash application is looked for.
        helper_folder = os.path.join(home, "Helper Folder", "Contents", "MacOS")
        os.makedirs(helper_folder)
        executable = os.path.join(helper_folder, "NimbrelHelper")
        shutil.copy2(HELPER, executable)
        bin_folder, record = self.make_opener(home)
        splash = os.path.join(helper_folder, "nBSplash.app")

        helper = self.start_session_helper(home=home, binary=executable, env={
            "PATH": bin_folder + ":" + os.environ.get("PATH", "/usr/bin:/bin"),
            "NIMBREL_OPENER_RECORD": record,
        })

        self.assertEqual(request(session_socket_path(), b"1,present-splash"), b"1,present-splash,0")
        helper.wait_for_record("ERROR", "Run", f"File does not exist at <{splash}>")
        self.assertFalse(os.path.exists(record))

        os.mkdir(splash)
        self.assertEqual(request(session_socket_path(), b"1,present-splash"), b"1,present-splash,1")
        with open(record, "rb") as file:
            self.assertEqual(file.read(), b"1\0" + splash.encode() + b"\0")

        errors_before = [r for r in helper.records() if r[0] == "ERROR"]
        self.assertEqual(request(session_socket_path(), b"1,present-splash"), b"1,present-splash,0")
        with open(record, "rb") as file:
            self.assertEqual(file.read(), b"1\0" + splash.encode() + b"\0")
        self.assertEqual([r for r in helper.records() if r[0] == "ERROR"], errors_before)


if __name__ == "__main__":
    unittest.main()
