"""The Debian package as a deployer gets it.

The package is built from the install rules in the shipping configuration, with the test
extension's Chromium id, and checked: its files, its control fields, lintian and
desktop-file-validate. Then it is installed with apt-get: real headless Chromium and Firefox ESR
start the installed helper through the package's system-wide host manifests alone; per-profile
manifests, which the other browser tests use while this test may run, still win over the package's;
the autostart entry's command starts a helper in a fresh login session; and removal leaves nothing
behind, and no state for a purge. The package is removed whatever the outcome.

The package is installed on the machine, so one run's package test at a time holds a machine-wide
lock, and a package left installed by an interrupted run is purged first.
"""

import configparser
import contextlib
import fcntl
import glob
import io
import json
import os
import shlex
import shutil
import signal
import subprocess
import sys
import tarfile
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "browser-e2e"))

from browsers import (  # noqa: E402
    HOST_NAME,
    Chromium,
    Firefox,
    RealBrowserTestCase,
    chromium_extension_id,
    read_manifest,
)
from browser_host import FIREFOX_IDS  # noqa: E402
from helper import LINE, wait_until  # noqa: E402

SOURCE = os.environ.get("NIMBREL_SOURCE_DIR", "")
TREE = os.environ.get("NIMBREL_PACKAGE_TREE", "")
VERSION = os.environ.get("NIMBREL_VERSION", "")
PACKAGE = "nimbrel-helper"
INSTALLED_HELPER = "/usr/libexec/nimbrel/NimbrelHelper"
INSTALLED_QUERY = "/usr/bin/nimbrel-query"
AUTOSTART_ENTRY = "/etc/xdg/autostart/nimbrel-helper.desktop"
FIREFOX_SYSTEM_MANIFEST = f"/usr/lib/mozilla/native-messaging-hosts/{HOST_NAME}.json"
CHROMIUM_MANIFEST_TARGET = f"/usr/share/nimbrel/chromium/{HOST_NAME}.json"
# Made by the package's maintainer scripts, not shipped: /etc/opt is the base system's.
CHROME_FOLDERS = ("/etc/opt", "/etc/opt/chrome", "/etc/opt/chrome/native-messaging-hosts")
CHROME_MANIFEST = f"/etc/opt/chrome/native-messaging-hosts/{HOST_NAME}.json"
CHROMIUM_ID = chromium_extension_id(read_manifest("manifest.chromium.json"))
NOBODY = 65534

MACHINE_LOCK = "/tmp/nimbrel-package-test.lock"
LOCK_WAIT = 900.0
COMMAND_LIMIT = 900

# Every file and link of the package: mode, or the target of a link. Directories are checked apart.
EXPECTED_FILES = {
    f"etc/chromium/native-messaging-hosts/{HOST_NAME}.json": CHROMIUM_MANIFEST_TARGET,
    "etc/xdg/autostart/nimbrel-helper.desktop": "/usr/share/nimbrel/nimbrel-helper.desktop",
    "usr/bin/nimbrel-query": 0o755,
    "usr/lib/mozilla/native-messaging-hosts/com.tarnwell.nbinsessionhelper.json": 0o644,
    "usr/libexec/nimbrel/NimbrelHelper": 0o755,
    "usr/share/applications/nimbrel-helper.desktop": 0o644,
    "usr/share/doc/nimbrel-helper/changelog.gz": 0o644,
    "usr/share/doc/nimbrel-helper/copyright": 0o644,
    "usr/share/man/man1/nimbrel-query.1.gz": 0o644,
    "usr/share/man/man8/NimbrelHelper.8.gz": 0o644,
    "usr/share/nimbrel/chromium/com.tarnwell.nbinsessionhelper.json": 0o644,
    "usr/share/nimbrel/nimbrel-helper.desktop": 0o644,
}

# What lintian still reports, each explained in the README's deployment section.
EXPECTED_LINTIAN = sorted([
    "I: nimbrel-helper: binary-has-unneeded-section .comment [usr/bin/nimbrel-query]",
    "I: nimbrel-helper: binary-has-unneeded-section .comment [usr/libexec/nimbrel/NimbrelHelper]",
    "I: nimbrel-helper: spare-manual-page [usr/share/man/man8/NimbrelHelper.8.gz]",
])

# The libraries the helper and the query client link: their packages must be among the computed
# dependencies.
EXPECTED_DEPENDENCIES = ("libc6", "libstdc++6", "libplist3", "libxcb1", "libxcb-res0", "libx11-6",
                         "libboost-regex", "libsystemd0", "libwayland-client0")


def run(command, timeout=COMMAND_LIMIT, text=True, **kwargs):
    """Runs a command and returns its standard output; a failure carries the command's output."""
    result = subprocess.run(command, capture_output=True, text=text, timeout=timeout, **kwargs)
    if result.returncode != 0:
        raise AssertionError(f"{shlex.join(command)} ended with status {result.returncode}:\n"
                             f"{result.stdout[-4000:]!s}\n{result.stderr[-4000:]!s}")
    return result.stdout


def apt_get(*args):
    # Another run may be installing packages: wait for dpkg's lock instead of failing on it.
    return run(["apt-get", "-y", "-q", "-o", "DPkg::Lock::Timeout=300", *args],
               env=dict(os.environ, DEBIAN_FRONTEND="noninteractive"))


def package_status():
    """dpkg's state of the package ("installed", "config-files", ...); None when dpkg has none."""
    result = subprocess.run(["dpkg-query", "-W", "-f=${db:Status-Status}", PACKAGE],
                            capture_output=True, text=True)
    return result.stdout if result.returncode == 0 else None


@contextlib.contextmanager
def machine_lock():
    with open(MACHINE_LOCK, "a") as lock:
        def taken():
            try:
                fcntl.flock(lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
                return True
            except BlockingIOError:
                return False

        wait_until(taken, LOCK_WAIT, interval=0.5, what="another run's package test to end")
        try:
            yield
        finally:
            fcntl.flock(lock, fcntl.LOCK_UN)


def debian_build_flags():
    """The compiler and linker flags Debian builds its packages with, fully hardened."""
    environment = dict(os.environ, DEB_BUILD_MAINT_OPTIONS="hardening=+all")

    def flags(name):
        return run(["dpkg-buildflags", "--get", name], cwd=SOURCE, env=environment).strip()

    return f"{flags('CPPFLAGS')} {flags('CXXFLAGS')}", flags("LDFLAGS")


def configure(tree, extension_ids):
    compiler_flags, linker_flags = debian_build_flags()
    return subprocess.run(
        ["cmake", "-S", SOURCE, "-B", tree, "-G", "Ninja", "-DCMAKE_BUILD_TYPE=RelWithDebInfo",
         "-DBUILD_TESTING=OFF", "-DCMAKE_INSTALL_PREFIX=/usr",
         f"-DCMAKE_CXX_FLAGS={compiler_flags}", f"-DCMAKE_EXE_LINKER_FLAGS={linker_flags}",
         f"-DNIMBREL_CHROMIUM_EXTENSION_IDS={extension_ids}"],
        capture_output=True, text=True, timeout=COMMAND_LIMIT)


def build_package():
    """Configures and builds the packaging tree and makes the package; returns its path."""
    configured = configure(TREE, CHROMIUM_ID)
    if configured.returncode != 0:
        raise AssertionError(f"configuring the packaging tree failed:\n{configured.stdout}\n"
                             f"{configured.stderr}")
    run(["cmake", "--build", TREE, "--parallel", "4", "--target", "NimbrelHelper", "nimbrel-query"])
    output = os.path.join(TREE, "packages")
    shutil.rmtree(output, ignore_errors=True)
    run(["cpack", "-G", "DEB", "-B", output], cwd=TREE)
    packages = glob.glob(os.path.join(output, "*.deb"))
    if len(packages) != 1:
        raise AssertionError(f"cpack made {packages} instead of one package")
    return packages[0]


def package_members(deb):
    """The package's file system as tar members, names without the leading "./"."""
    archive = run(["dpkg-deb", "--fsys-tarfile", deb], text=False)
    with tarfile.open(fileobj=io.BytesIO(archive)) as tar:
        members = {}
        for member in tar.getmembers():
            name = member.name.removeprefix("./").rstrip("/")
            if name:
                content = tar.extractfile(member).read() if member.isfile() else None
                members[name] = (member, content)
        return members


def desktop_entry(text):
    parser = configparser.ConfigParser(interpolation=None)
    parser.optionxform = str
    parser.read_string(text)
    return dict(parser["Desktop Entry"])


def signed_session_id(pid):
    with open(f"/proc/{pid}/sessionid") as file:
        value = int(file.read())
    return value - (1 << 32) if value >= (1 << 31) else value


def processes_running(executable):
    """Pids of processes whose program is `executable`, also once its file was removed."""
    found = []
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                program = os.readlink(f"/proc/{entry}/exe")
            except OSError:
                continue
            if program in (executable, executable + " (deleted)"):
                found.append(int(entry))
    return found


class SystemManifestChromium(Chromium):
    """Chromium with the test extension and no host manifest in its profile: only the package's
    system-wide manifest can lead it to a helper."""

    def launch(self, argv):
        os.remove(os.path.join(self.profile, "NativeMessagingHosts", HOST_NAME + ".json"))
        super().launch(argv)

    def expected_helper_arguments(self):
        return [INSTALLED_HELPER, self.origin]


class SystemManifestFirefox(Firefox):
    """Firefox ESR with the test extension and no host manifest in its HOME: only the package's
    system-wide manifest can lead it to a helper."""

    def launch(self, argv):
        os.remove(self.host_manifest)
        super().launch(argv)

    def expected_helper_arguments(self):
        return [INSTALLED_HELPER, FIREFOX_SYSTEM_MANIFEST, FIREFOX_IDS[0]]


class PackageTest(RealBrowserTestCase):
    @classmethod
    def setUpClass(cls):
        cls.enterClassContext(machine_lock())
        if package_status() is not None:
            print(f"purging {PACKAGE}, left installed by an earlier run", file=sys.stderr)
            apt_get("purge", PACKAGE)
        cls.deb = build_package()
        cls.members = package_members(cls.deb)

    # The package itself.

    def test_the_package_holds_the_install_layout_and_passes_lintian(self):
        files = {name: member for name, (member, _) in self.members.items() if not member.isdir()}
        self.assertEqual(sorted(files), sorted(EXPECTED_FILES))
        for name, expected in EXPECTED_FILES.items():
            member = files[name]
            with self.subTest(name=name):
                self.assertEqual((member.uname, member.gname), ("root", "root"))
                if isinstance(expected, str):
                    self.assertTrue(member.issym())
                    self.assertEqual(member.linkname, expected)
                else:
                    self.assertTrue(member.isfile())
                    self.assertEqual(member.mode, expected)
        for name, (member, _) in self.members.items():
            if member.isdir():
                with self.subTest(folder=name):
                    self.assertEqual((member.mode, member.uname), (0o755, "root"))

        # No conffiles and no postrm: dpkg forgets the package once it is removed, and purging it
        # does nothing more.
        control = run(["dpkg-deb", "--ctrl-tarfile", self.deb], text=False)
        with tarfile.open(fileobj=io.BytesIO(control)) as tar:
            names = sorted(name.removeprefix("./") for name in tar.getnames() if name != "./")
        self.assertEqual(names, ["control", "md5sums", "postinst", "prerm"])

        fields = {name: run(["dpkg-deb", "-f", self.deb, name]).strip()
                  for name in ("Package", "Version", "Architecture", "Depends")}
        self.assertEqual(fields["Package"], PACKAGE)
        self.assertEqual(fields["Version"], VERSION)
        self.assertEqual(fields["Architecture"], run(["dpkg", "--print-architecture"]).strip())
        depended = [entry.split()[0] for entry in fields["Depends"].split(", ")]
        for library in EXPECTED_DEPENDENCIES:
            with self.subTest(dependency=library):
                self.assertTrue(any(name.startswith(library) for name in depended),
                                fields["Depends"])

        result = subprocess.run(["lintian", "--display-info", "--fail-on", "none", self.deb],
                                capture_output=True, text=True, timeout=COMMAND_LIMIT)
        print(f"\nlintian:\n{result.stdout}", file=sys.stderr)
        self.assertEqual(result.returncode, 0, result.stderr)
        tags = sorted(line for line in result.stdout.splitlines() if not line.startswith("N: "))
        self.assertEqual(tags, EXPECTED_LINTIAN)

    def test_the_registrations_name_the_installed_helper(self):
        def content(name):
            return self.members[name][1].decode()

        chromium = json.loads(content(CHROMIUM_MANIFEST_TARGET.lstrip("/")))
        firefox = json.loads(content(FIREFOX_SYSTEM_MANIFEST.lstrip("/")))
        common = {"name": HOST_NAME, "description": "Nimbrel in-session helper",
                  "path": INSTALLED_HELPER, "type": "stdio"}
        self.assertEqual(chromium,
                         {**common, "allowed_origins": [f"chrome-extension://{CHROMIUM_ID}/"]})
        self.assertEqual(firefox, {**common, "allowed_extensions": list(FIREFOX_IDS)})

        # The autostart entry, and the application entry by which KWin lets the helper see its
        # windows.
        entries = [
            ("usr/share/nimbrel/nimbrel-helper.desktop", {}),
            ("usr/share/applications/nimbrel-helper.desktop",
             {"X-KDE-Wayland-Interfaces": "org_kde_plasma_window_management"}),
        ]
        for name, more in entries:
            with self.subTest(entry=name):
                text = content(name)
                entry = desktop_entry(text)
                keys = ("Type", "Exec", "TryExec", "NoDisplay", *more)
                self.assertEqual({key: entry.get(key) for key in keys},
                                 {"Type": "Application", "Exec": INSTALLED_HELPER,
                                  "TryExec": INSTALLED_HELPER, "NoDisplay": "true", **more})
                with tempfile.TemporaryDirectory(prefix="nimbrel-desktop-") as folder:
                    path = os.path.join(folder, "nimbrel-helper.desktop")
                    with open(path, "w") as file:
                        file.write(text)
                    result = subprocess.run(["desktop-file-validate", path], capture_output=True, text=True)
                self.assertEqual((result.returncode, result.stdout, result.stderr), (0, "", ""))

    def test_no_package_without_extension_ids_or_outside_usr(self):
        cases = [
            ("no Chromium extension id", ["-D", "CPACK_NIMBREL_CHROMIUM_EXTENSION_IDS="],
             "No Chromium extension ids: Chromium and Google Chrome could not start the helper"),
            ("installed under /usr/local", ["-D", "CPACK_PACKAGING_INSTALL_PREFIX=/usr/local"],
             "a Debian package installs under /usr: configure the build with "
             "-DCMAKE_INSTALL_PREFIX=/usr"),
        ]
        for what, options, message in cases:
            with self.subTest(what), tempfile.TemporaryDirectory(prefix="nimbrel-cpack-") as output:
                result = subprocess.run(["cpack", "-G", "DEB", "-B", output, *options], cwd=TREE,
                                        capture_output=True, text=True, timeout=COMMAND_LIMIT)
                self.assertNotEqual(result.returncode, 0)
                self.assertIn(message, " ".join((result.stdout + result.stderr).split()))
                self.assertEqual(glob.glob(os.path.join(output, "*.deb")), [])

    def test_a_malformed_extension_id_is_refused_when_configuring(self):
        for malformed in ("PCAJGEHGGMKPEEGHGBLPGFDNBHFKMIAI", "pcajgehggmkpeeghgblpgfdnbhfkmia",
                          "pcajgehggmkpeeghgblpgfdnbhfkmiaz"):
            with self.subTest(malformed), tempfile.TemporaryDirectory(prefix="nimbrel-tree-") as tree:
                result = configure(tree, f"{CHROMIUM_ID};{malformed}")
                self.assertNotEqual(result.returncode, 0)
                self.assertIn(f"'{malformed}' is no Chromium extension id",
                              " ".join(result.stderr.split()))

    # The package installed.

    def test_installed_browsers_and_the_desktop_start_the_helper_and_removal_leaves_nothing(self):
        paths = ["/" + name for name in self.members] + [*CHROME_FOLDERS, CHROME_MANIFEST]
        before = {path: os.path.lexists(path) for path in paths}
        self.addCleanup(self._purge_if_installed)

        self._install()
        with self.subTest("the installed helper"):
            self.assertEqual(run([INSTALLED_HELPER, "--version"]), f"NimbrelHelper {VERSION}\n")
        with self.subTest("the registration for Google Chrome"):
            self.assertEqual(os.readlink(CHROME_MANIFEST), CHROMIUM_MANIFEST_TARGET)
        # All four start at once; each is then driven in turn. The last two are set up as in the
        # other browser tests, which may run while the package is installed: a manifest of the
        # profile or of HOME must keep winning over the package's.
        browsers = [
            ("Chromium through the system-wide manifest", SystemManifestChromium(self)),
            ("Firefox ESR through the system-wide manifest", SystemManifestFirefox(self)),
            ("Chromium prefers its profile's manifest", Chromium(self)),
            ("Firefox ESR prefers the manifest in its HOME", Firefox(self)),
        ]
        for what, browser in browsers:
            with self.subTest(what):
                try:
                    self.check_end_to_end(browser)
                finally:
                    browser.kill_all()
        with self.subTest("the autostart entry in a new login session"):
            self._check_autostart()

        # Purging does no more than removing: the package has no conffiles and no postrm (see the
        # package test above), so dpkg forgets it once it is removed.
        apt_get("remove", PACKAGE)
        self.assertIsNone(package_status())
        self.assertEqual([path for path in paths if os.path.lexists(path) != before[path]], [])
        self.assertEqual(processes_running(INSTALLED_HELPER), [])

    def _install(self):
        apt_get("install", os.path.abspath(self.deb))
        self.assertEqual(package_status(), "installed")

    def _purge_if_installed(self):
        if package_status() is not None:
            apt_get("purge", PACKAGE)

    def _browser_end_to_end(self, kind):
        browser = kind(self)
        try:
            self.check_end_to_end(browser)
        finally:
            browser.kill_all()

    def _check_autostart(self):
        with open(AUTOSTART_ENTRY) as file:
            command = shlex.split(desktop_entry(file.read())["Exec"])
        home = tempfile.TemporaryDirectory(prefix="nimbrel-autostart-")
        self.addCleanup(home.cleanup)
        os.chown(home.name, NOBODY, NOBODY)

        def new_login_session():
            # As a login does: the kernel opens a fresh audit session when the login uid is set.
            with open("/proc/self/loginuid", "w") as file:
                file.write(str(NOBODY))

        with open(os.path.join(home.name, "output"), "wb") as output:
            helper = subprocess.Popen(
                ["setpriv", f"--reuid={NOBODY}", f"--regid={NOBODY}", "--clear-groups", *command],
                cwd=home.name, env={"HOME": home.name, "PATH": "/usr/bin:/bin"},
                stdin=subprocess.DEVNULL, stdout=output, stderr=output,
                preexec_fn=new_login_session)
        session = signed_session_id(helper.pid)
        socket_path = f"/tmp/nimbrel_helper_for_session_{session}.socket"
        self.addCleanup(self._end_autostarted_helper, helper, socket_path)
        self.assertNotEqual(session, signed_session_id(os.getpid()))

        def answered():
            if helper.poll() is not None:
                raise AssertionError(f"the helper ended with status {helper.returncode}")
            result = subprocess.run([INSTALLED_QUERY, "--session", str(session), "--raw",
                                     "get-session-details"], capture_output=True, text=True)
            return result.stdout.splitlines() if result.returncode == 0 else None

        values = wait_until(answered, 10.0, interval=0.05, what="the autostarted helper to answer")
        self.assertEqual(values[0], str(session))
        with open(f"/proc/{helper.pid}/cmdline", "rb") as file:
            self.assertEqual(file.read().split(b"\0")[:-1], [INSTALLED_HELPER.encode()])
        self.assertEqual(os.stat(socket_path).st_uid, NOBODY)
        log = os.path.join(home.name, "Library/Logs/Nimbrel/nBInSessionHelper.log")
        with open(log) as file:
            records = [LINE.match(line) for line in file.read().splitlines()]
        self.assertIn(("main", "The Nimbrel helper is listening on " + socket_path),
                      [(record["source"], record["message"]) for record in records if record])

        helper.send_signal(signal.SIGTERM)
        self.assertEqual(helper.wait(timeout=10), 128 + signal.SIGTERM)
        self.assertFalse(os.path.exists(socket_path))

    def _end_autostarted_helper(self, helper, socket_path):
        if helper.poll() is None:
            helper.kill()
            helper.wait()
        with contextlib.suppress(FileNotFoundError):
            os.unlink(socket_path)


if __name__ == "__main__":
    unittest.main()
