"""Real browsers starting the built helper as their native-messaging host, for the tests in
tests/system/test_browser_*.py.

Each run gets a temporary HOME, browser profile and local-domain root (with a configuration cache),
the test extension of this folder and a host manifest naming the built helper. The browser runs
headless in a session of its own; cleanup kills that session's processes by pid, the helper
included, whatever the outcome of the test.
"""

import base64
import ctypes
import glob
import hashlib
import json
import os
import plistlib
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time
import unittest
import zipfile

from helper import HELPER, LINE, SANITIZER_MARKS, request, wait_until

HERE = os.path.dirname(os.path.abspath(__file__))
HOST_NAME = "com.tarnwell.nbinsessionhelper"
CHROMIUM = "/usr/lib/chromium/chromium"
FIREFOX = "/usr/lib/firefox-esr/firefox-esr"
FIREFOX_ID = "{8c41f0a7-5e92-4b3d-a17c-3f60d2e9b845}"
# No server answers here: the tab keeps the address it was asked to open. The comma and the
# semicolon travel through the extension's placeholders.
START_URL = "http://127.0.0.1:9/nimbrel/e2e;x=1?a=1,2"
EXPECTED_TAB_ANSWER = b"1,get-activetab-url,http://127.0.0.1:9/nimbrel/e2e;x=1?a=1###NB_DELIMITER###2"
CACHE_TIME = 1_700_000_000
CACHE = {
    "URL_Filter_Denylist": ["^https://blocked\\.example/"],
    "URL_Filter_Allowlist": [],
    "URL_Spec_Tab": [],
    "URL_Spec_Request": [],
}
HELPER_START_LIMIT = 60.0
EXCHANGES_TIMED = 5


def chromium_extension_id(manifest):
    digest = hashlib.sha256(base64.b64decode(manifest["key"])).hexdigest()[:32]
    return "".join(chr(ord("a") + int(digit, 16)) for digit in digest)


def read_manifest(name):
    with open(os.path.join(HERE, name)) as file:
        return json.load(file)


def write_json(path, value):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as file:
        json.dump(value, file, indent=2)


def session_members(session):
    """Pids of the live processes in a session (zombies cannot be killed and are left out)."""
    members = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as file:
                stat = file.read()
        except OSError:
            continue
        fields = stat[stat.rindex(")") + 2:].split()
        if fields[0] != "Z" and int(fields[3]) == session:
            members.append(int(entry))
    return members


def adopt_orphans():
    """Makes this process the parent of every orphan below it, so that cleanup can reap the
    browser's children after the browser itself was killed, whatever process 1 does with them."""
    pr_set_child_subreaper = 36
    libc = ctypes.CDLL(None, use_errno=True)
    if libc.prctl(pr_set_child_subreaper, 1, 0, 0, 0) != 0:
        raise OSError(ctypes.get_errno(), "prctl(PR_SET_CHILD_SUBREAPER)")


def reap_orphans():
    while True:
        try:
            pid, _ = os.waitpid(-1, os.WNOHANG)
        except ChildProcessError:
            return
        if pid == 0:
            return


def process_ended(pid):
    try:
        with open(f"/proc/{pid}/stat") as file:
            stat = file.read()
    except OSError:
        return True
    return stat[stat.rindex(")") + 2:].split()[0] == "Z"


class BrowserRun:
    """One headless browser with the test extension; ended by the test's cleanup."""

    def __init__(self, test, name):
        self.test = test
        self.name = name
        holder = tempfile.TemporaryDirectory(prefix=f"nimbrel-{name}-")
        test.addCleanup(holder.cleanup)
        self.root = holder.name
        self.home = os.path.join(self.root, "home")
        self.local_root = os.path.join(self.root, "local")
        self.log_path = os.path.join(self.home, "Library/Logs/Nimbrel/nBInSessionHelper.log")
        self.stderr_path = os.path.join(self.root, "browser.stderr")
        self.temporary = os.path.join(self.root, "tmp")
        os.makedirs(self.home)
        os.makedirs(self.temporary)
        self._write_cache()
        adopt_orphans()
        self.process = None

    def _write_cache(self):
        folder = os.path.join(self.local_root, "Library/Caches/Nimbrel/Config Cache")
        os.makedirs(folder)
        path = os.path.join(folder, "Config Cache.plist")
        with open(path, "wb") as file:
            plistlib.dump(CACHE, file)
        os.utime(path, (CACHE_TIME, CACHE_TIME))

    def environment(self):
        environment = {
            "HOME": self.home,
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
            "NIMBREL_LOCAL_DOMAIN_ROOT": self.local_root,
            "TZ": os.environ.get("TZ", "UTC"),
            # The browser's own temporary files (its single-instance socket folder) stay in the
            # test's folder and go with it.
            "TMPDIR": self.temporary,
        }
        for name in ("ASAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS", "LSAN_OPTIONS"):
            if name in os.environ:
                environment[name] = os.environ[name]
        return environment

    def launch(self, argv):
        self.test.assertTrue(os.access(argv[0], os.X_OK),
                             f"{argv[0]} is missing: the test command installs the {self.name} package")
        with open(self.stderr_path, "wb") as stderr:
            # A session of its own, so that every process the browser starts can be found and
            # killed at the end.
            self.process = subprocess.Popen(argv, cwd=self.root, env=self.environment(),
                                            stdin=subprocess.DEVNULL, stdout=stderr, stderr=stderr,
                                            start_new_session=True)
        self.pid = self.process.pid
        self.test.addCleanup(self.kill_all)

    def kill_all(self):
        session = self.pid
        try:
            self._kill_session(session)
        finally:
            # A helper killed here had no chance to remove its socket file.
            for path in glob.glob(f"/tmp/nimbrel_helper_for_browser_{session}_helperPID_*.socket"):
                os.unlink(path)

    def _kill_session(self, session):
        try:
            os.killpg(session, signal.SIGKILL)
        except ProcessLookupError:
            pass
        deadline = time.monotonic() + 10
        while True:
            left = session_members(session)
            for pid in left:
                try:
                    os.kill(pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass
            if not left:
                break
            if time.monotonic() > deadline:
                raise AssertionError(f"{self.name} processes still alive after SIGKILL: {left}")
            time.sleep(0.05)
        self.process.wait()
        reap_orphans()

    def browser_output(self):
        with open(self.stderr_path, "rb") as file:
            return file.read().decode(errors="replace")

    def records(self):
        try:
            with open(self.log_path, "rb") as file:
                raw = file.read()
        except FileNotFoundError:
            return []
        result = []
        for line in raw.decode(errors="replace").split("\n"):
            if line:
                match = LINE.match(line)
                self.test.assertIsNotNone(match, f"log line in an unexpected format: {line!r}")
                result.append((match["level"].strip(), match["source"], match["message"]))
        return result

    def wait_for_helper(self):
        """The helper's socket path once it listens; fails if the browser ends first."""
        prefix = "The Nimbrel helper is listening on "

        def listening():
            if self.process.poll() is not None:
                raise AssertionError(f"{self.name} ended with status {self.process.returncode} before "
                                     f"starting the helper:\n{self.browser_output()[-4000:]}")
            for level, source, message in self.records():
                if (level, source) == ("INFO", "main") and message.startswith(prefix):
                    return message[len(prefix):]
            return None

        try:
            return wait_until(listening, HELPER_START_LIMIT, interval=0.05, what="the helper to listen")
        except AssertionError as error:
            raise AssertionError(f"{error}\n{self.name} output:\n{self.browser_output()[-4000:]}") from None

    def terminate(self):
        self.process.send_signal(signal.SIGTERM)

    def assert_no_sanitizer_report(self):
        output = self.browser_output()
        for mark in SANITIZER_MARKS:
            self.test.assertNotIn(mark.decode(), output, "sanitizer report from the helper")


class Chromium(BrowserRun):
    def __init__(self, test):
        super().__init__(test, "chromium")
        self.extension = os.path.join(self.root, "extension")
        self.profile = os.path.join(self.root, "profile")
        manifest = read_manifest("manifest.chromium.json")
        self.origin = f"chrome-extension://{chromium_extension_id(manifest)}/"
        write_json(os.path.join(self.extension, "manifest.json"), manifest)
        shutil.copy(os.path.join(HERE, "background.js"), self.extension)
        write_json(os.path.join(self.profile, "NativeMessagingHosts", HOST_NAME + ".json"), {
            "name": HOST_NAME,
            "description": "Nimbrel helper (test)",
            "path": os.path.abspath(HELPER),
            "type": "stdio",
            "allowed_origins": [self.origin],
        })
        self.launch([
            CHROMIUM, "--headless=new", "--no-sandbox", "--disable-gpu", "--disable-quic",
            "--no-first-run", "--disable-background-networking", "--disable-component-update",
            "--disable-sync", f"--user-data-dir={self.profile}", f"--load-extension={self.extension}",
            f"--disable-extensions-except={self.extension}", "--enable-logging=stderr", "--v=0",
            START_URL,
        ])

    def expected_helper_arguments(self):
        return [os.path.abspath(HELPER), self.origin]


class Firefox(BrowserRun):
    def __init__(self, test):
        super().__init__(test, "firefox-esr")
        self.profile = os.path.join(self.root, "profile")
        self.host_manifest = os.path.join(self.home, ".mozilla/native-messaging-hosts", HOST_NAME + ".json")
        os.makedirs(os.path.join(self.profile, "extensions"))
        with open(os.path.join(self.profile, "user.js"), "w") as file:
            for name, value in (("xpinstall.signatures.required", "false"),
                                ("extensions.autoDisableScopes", "0"),
                                ("browser.shell.checkDefaultBrowser", "false"),
                                ("datareporting.policy.dataSubmissionEnabled", "false"),
                                ("app.update.disabledForTesting", "true")):
                file.write(f'user_pref("{name}", {value});\n')
        with zipfile.ZipFile(os.path.join(self.profile, "extensions", FIREFOX_ID + ".xpi"), "w") as xpi:
            xpi.write(os.path.join(HERE, "manifest.firefox.json"), "manifest.json")
            xpi.write(os.path.join(HERE, "background.js"), "background.js")
        write_json(self.host_manifest, {
            "name": HOST_NAME,
            "description": "Nimbrel helper (test)",
            "path": os.path.abspath(HELPER),
            "type": "stdio",
            "allowed_extensions": [FIREFOX_ID],
        })
        self.launch([FIREFOX, "--headless", "--no-remote", "--profile", self.profile, START_URL])

    def expected_helper_arguments(self):
        return [os.path.abspath(HELPER), self.host_manifest, FIREFOX_ID]


class RealBrowserTestCase(unittest.TestCase):
    maxDiff = None

    def check_end_to_end(self, browser):
        socket_path = browser.wait_for_helper()
        prefix = f"/tmp/nimbrel_helper_for_browser_{browser.pid}_helperPID_"
        self.assertTrue(socket_path.startswith(prefix) and socket_path.endswith(".socket"), socket_path)
        helper_pid = int(socket_path[len(prefix):-len(".socket")])
        with open(f"/proc/{helper_pid}/cmdline", "rb") as file:
            arguments = [part.decode() for part in file.read().split(b"\0")[:-1]]
        self.assertEqual(arguments, browser.expected_helper_arguments())

        # Until the browser has committed the start page, its tab has no URL yet: the extension
        # answers, with an empty URL.
        def committed_tab_answer():
            answer = request(socket_path, b"1,get-activetab-url")
            return answer if answer != b"1,get-activetab-url," else None

        first = wait_until(committed_tab_answer, 30.0, interval=0.1, what="the tab's URL")
        self.assertEqual(first, EXPECTED_TAB_ANSWER, browser.records())

        times = []
        for _ in range(EXCHANGES_TIMED):
            started = time.monotonic()
            answer = request(socket_path, b"1,get-activetab-url")
            times.append((time.monotonic() - started) * 1000)
            self.assertEqual(answer, EXPECTED_TAB_ANSWER, browser.records())
        print(f"\n{browser.name}: get-activetab-url exchange, request to answer, ms: "
              f"min {min(times):.1f}, median {statistics.median(times):.1f}, max {max(times):.1f}",
              file=sys.stderr)

        answer = request(socket_path, b"1,get-webapp,probe")
        self.assertTrue(answer.startswith(b"1,get-webapp,") and answer.endswith(b"\0"), answer)
        data = json.loads(answer[len(b"1,get-webapp,"):-1].replace(b"###NB_DELIMITER###", b","))
        self.assertEqual(data, {"request": "send probe", "configTimestamp": CACHE_TIME,
                                "blacklist": [], "webapps": []})

        # Closing the browser closes the helper's input, which ends the helper.
        browser.terminate()
        wait_until(lambda: process_ended(helper_pid) and not os.path.exists(socket_path), 10.0,
                   what="the helper to end with the browser")
        self.assertEqual([record for record in browser.records() if record[0] in ("ERROR", "WARN")], [])
        browser.assert_no_sanitizer_report()
