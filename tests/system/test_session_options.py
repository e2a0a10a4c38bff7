"""--version and --help: answered on standard output before anything starts, while the helper of
the same session keeps serving; every other argument is still refused as a fixed socket path."""

import os
import subprocess
import unittest

from helper import HELPER, HelperTestCase, request, session_socket_path

VERSION = os.environ.get("NIMBREL_VERSION", "")
QUIT_LINE = ("INFO", "HandleRequest", "Received a request to quit. Exiting.")


class InformationOptionTest(HelperTestCase):
    def test_version_and_help_print_and_end_without_touching_anything(self):
        cases = [
            (["--version"], lambda text: self.assertEqual(text, f"NimbrelHelper {VERSION}\n")),
            (["--help"], self.check_help),
        ]
        running = self.start_session_helper()
        for args, check in cases:
            with self.subTest(args=args):
                home = self.make_home()
                result = subprocess.run(
                    [HELPER, *args], cwd=home, capture_output=True, text=True, timeout=10,
                    env={"HOME": home, "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
                         "NIMBREL_LOCAL_DOMAIN_ROOT": os.path.join(home, "local")})
                self.assertEqual((result.returncode, result.stderr), (0, ""))
                check(result.stdout)
                self.assertEqual(os.listdir(home), [], "no Library folder, no log")
                self.assertEqual(request(session_socket_path(), b"1,get-parent-pid"),
                                 f"1,get-parent-pid,{os.getpid()}".encode())
                self.assertNotIn(QUIT_LINE, running.records())
                self.assertIsNone(running.process.poll())

    def check_help(self, text):
        self.assertTrue(text.startswith("usage: NimbrelHelper\n"), text)
        for mention in ("  --version  prints the version\n", "  --help     prints this text\n",
                        "~/Library/Logs/Nimbrel/nBInSessionHelper.log",
                        '"com.tarnwell.nbinsessionhelper"', "NimbrelHelper(8)"):
            self.assertIn(mention, text)

    def test_any_other_argument_is_still_refused_as_a_socket_path(self):
        cases = [
            ["--version", "extra"],
            ["--help", "--version"],
            ["-v"],
            ["-h"],
            ["--VERSION"],
            ["--help=all"],
            ["version"],
        ]
        for args in cases:
            with self.subTest(args=args):
                helper = self.start(args=args, stdout=subprocess.PIPE)
                self.assertEqual(helper.wait_exit(), 1)
                self.assertEqual(helper.process.stdout.read(), b"")
                helper.process.stdout.close()
                listed = "".join(f" <{argument}>" for argument in (HELPER, *args))
                self.assertEqual(helper.records(), [
                    ("ERROR", "SetRunModeAndSocketPathFromArguments",
                     "Unsupported launch argument configuration: " + listed),
                    ("ERROR", "main", "Failed to set run mode and socket path. Stopping."),
                ])


if __name__ == "__main__":
    unittest.main()
