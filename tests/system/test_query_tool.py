"""The query client: which helper it talks to, what it prints, and what its exit status says."""

import contextlib
import os
import pwd
import select
import socket
import subprocess
import tempfile
import threading
import unittest

from desktop import Desktop
from helper import HELPER, QUERY, HelperTestCase, audit_session_id

NOBODY = 65534
HOLD = object()  # a fake helper that keeps the connection open and never answers

# Makes the folder given as $0 the /tmp of the command that follows, in a mount namespace of its
# own: the client looks for helper sockets in /tmp, and there it then finds only the test's. A
# build tree that lies in /tmp ($1, empty otherwise) is mounted back at its place, through a
# descriptor opened before /tmp was covered.
PRIVATE_TMP = ["unshare", "--mount", "--propagation", "private", "sh", "-c",
               'kept=$1; shift; [ -z "$kept" ] || exec 9<"$kept"; mount --bind "$0" /tmp && '
               '{ [ -z "$kept" ] || { mkdir -p "$kept" && '
               'mount --no-canonicalize --bind /proc/self/fd/9 "$kept"; }; } && exec "$@" 9<&-']


def build_tree_in_tmp():
    """The folder right below /tmp that holds the programs under test, if they lie there."""
    parts = os.path.realpath(QUERY).split(os.sep)
    return os.sep.join(parts[:3]) if parts[1:2] == ["tmp"] and len(parts) > 3 else ""


def in_private_tmp(tmp):
    return [*PRIVATE_TMP, tmp, build_tree_in_tmp()]


def query(*args, user=None, tmp=None, timeout=20):
    command = [QUERY, *args]
    if user is not None:
        command = ["setpriv", f"--reuid={user}", f"--regid={user}", "--clear-groups", *command]
    if tmp is not None:
        command = [*in_private_tmp(tmp), *command]
    return subprocess.run(command, capture_output=True, text=True, timeout=timeout)


def make_folder(test, mode):
    holder = tempfile.TemporaryDirectory(prefix="nimbrel-query-")
    test.addCleanup(holder.cleanup)
    os.chmod(holder.name, mode)
    return holder.name


def session_socket_name(session_id):
    return f"nimbrel_helper_for_session_{session_id}.socket"


def browser_socket_name(browser_pid, helper_pid):
    return f"nimbrel_helper_for_browser_{browser_pid}_helperPID_{helper_pid}.socket"


def ended_pid():
    """The pid of a process that has ended and been reaped."""
    process = subprocess.Popen(["true"])
    process.wait()
    return process.pid


class FakeHelper:
    """Answers every connection with a fixed text, recording the requests it read.

    `answer` None ends each connection without an answer (as a helper that refuses the peer or has
    nothing to say); HOLD keeps it open without one. The socket is `path`, or one in a folder of
    its own that everyone may enter.
    """

    def __init__(self, test, answer, path=None, mode=None, owner=None):
        if path is None:
            path = os.path.join(make_folder(test, 0o755), "helper.socket")
        self.path = path
        self.listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.listener.bind(path)
        test.addCleanup(os.unlink, path)
        test.addCleanup(self.listener.close)
        if mode is not None:
            os.chmod(path, mode)
        if owner is not None:
            os.chown(path, owner, owner)
        self.listener.listen(8)
        self.requests = []
        self._stop_reader, self._stop_writer = os.pipe()
        self._thread = threading.Thread(target=self._serve, args=(answer,), daemon=True)
        self._thread.start()
        test.addCleanup(self._stop)

    def _serve(self, answer):
        held = []
        while self._stop_reader not in select.select([self.listener, self._stop_reader], [], [])[0]:
            connection, _ = self.listener.accept()
            self.requests.append(connection.recv(256))
            if answer is HOLD:
                held.append(connection)
                continue
            with connection, contextlib.suppress(OSError):
                if answer is not None:
                    connection.sendall(answer)
                connection.shutdown(socket.SHUT_WR)
        for connection in held:
            connection.close()

    def _stop(self):
        os.write(self._stop_writer, b"x")
        self._thread.join(10)
        os.close(self._stop_reader)
        os.close(self._stop_writer)


class OutputTest(unittest.TestCase):
    def test_named_fields_are_labelled_and_raw_prints_the_values_one_per_line(self):
        cases = [
            ("get-session-details", b"1,get-session-details,100,0,1,1,jdoe,501",
             "Session ID:       100\n"
             "Root session:     no\n"
             "Graphics access:  yes\n"
             "On console:       yes\n"
             "User name:        jdoe\n"
             "User ID:          501\n",
             "100\n0\n1\n1\njdoe\n501\n"),
            ("get-session-details", b"1,get-session-details,7,,,,,",
             "Session ID:       7\n"
             "Root session:     (unknown)\n"
             "Graphics access:  (unknown)\n"
             "On console:       (unknown)\n"
             "User name:        (unknown)\n"
             "User ID:          (unknown)\n",
             "7\n\n\n\n\n\n"),
            ("get-fgapp", b"1,get-fgapp,Web Browser,42,News###NB_DELIMITER### Weather",
             "Process name:         Web Browser\n"
             "Process ID:           42\n"
             "Active window title:  News, Weather\n",
             "Web Browser\n42\nNews, Weather\n"),
            ("get-fgapp", b"1,get-fgapp,Files,43,",
             "Process name:         Files\n"
             "Process ID:           43\n"
             "Active window title:  (none)\n",
             "Files\n43\n\n"),
            ("get-parent-pid", b"1,get-parent-pid,77", "77\n", "77\n"),
            ("present-splash", b"1,present-splash,0", "0\n", "0\n"),
        ]
        for command, answer, labelled, raw in cases:
            for options, expected in (([], labelled), (["--raw"], raw)):
                with self.subTest(answer=answer, options=options):
                    fake = FakeHelper(self, answer)
                    result = query(*options, "--socket", fake.path, command)
                    self.assertEqual((result.returncode, result.stderr), (0, ""))
                    self.assertEqual(result.stdout, expected)
                    self.assertEqual(fake.requests, [f"1,{command}".encode()])

    def test_an_answer_with_other_fields_is_printed_as_it_is_with_a_note(self):
        fake = FakeHelper(self, b"1,get-fgapp,Files,43")
        result = query("--socket", fake.path, "get-fgapp")
        self.assertEqual((result.returncode, result.stdout), (0, "Files\n43\n"))
        self.assertIn("the answer has 2 values", result.stderr)

    def test_arguments_travel_as_fields_even_when_they_look_like_options(self):
        fake = FakeHelper(self, b"1,get-webapp,")
        result = query("--socket", fake.path, "get-webapp", "--wanted")
        self.assertEqual((result.returncode, result.stdout), (0, "\n"))
        self.assertEqual(fake.requests, [b"1,get-webapp,--wanted"])

    def test_help_goes_to_standard_output(self):
        for args in (["--help"], ["-h"], ["--raw", "--help", "get-fgapp"]):
            with self.subTest(args=args):
                result = query(*args)
                self.assertEqual((result.returncode, result.stderr), (0, ""))
                self.assertTrue(result.stdout.startswith("usage: nimbrel-query"))
                self.assertIn("Exit status:", result.stdout)


class ExitStatusTest(unittest.TestCase):
    def test_usage_errors_name_what_is_wrong(self):
        cases = [
            ([], "no command given"),
            (["--raw"], "no command given"),
            (["--bogus", "get-fgapp"], "unknown option '--bogus'"),
            (["-x", "get-fgapp"], "unknown option '-x'"),
            (["--raw=yes", "get-fgapp"], "unknown option '--raw=yes'"),
            (["--timeout"], "option '--timeout' needs a value"),
            (["--timeout", "0", "get-fgapp"], "--timeout '0' is no number of seconds"),
            (["--timeout", "-1", "get-fgapp"], "--timeout '-1' is no number of seconds"),
            (["--timeout", "nan", "get-fgapp"], "--timeout 'nan' is no number of seconds"),
            (["--timeout", "3601", "get-fgapp"], "--timeout '3601' is no number of seconds"),
            (["--timeout", "2s", "get-fgapp"], "--timeout '2s' is no number of seconds"),
            (["--session", "x", "get-fgapp"], "--session 'x' is no audit session id"),
            (["--session", "1.5", "get-fgapp"], "--session '1.5' is no audit session id"),
            (["--session", "4294967296", "get-fgapp"], "--session '4294967296' is no audit session id"),
            (["--socket", "", "get-fgapp"], "--socket needs a path"),
            (["--session", "5", "--socket", "/x", "get-fgapp"],
             "--session and --socket cannot be used together"),
            (["--socket", "/x", "--browser"], "--socket and --browser cannot be used together"),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                result = query(*args)
                self.assertEqual((result.returncode, result.stdout), (2, ""))
                self.assertTrue(result.stderr.startswith(f"nimbrel-query: {message}"), result.stderr)
                self.assertTrue(result.stderr.endswith("\nTry 'nimbrel-query --help'.\n"), result.stderr)

    def test_each_failure_has_its_own_status_and_message(self):
        closed_folder = make_folder(self, 0o700)
        open_folder = make_folder(self, 0o755)
        leftover = os.path.join(open_folder, "leftover.socket")
        with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as unused:
            unused.bind(leftover)
        self.addCleanup(os.unlink, leftover)
        # Everyone may connect to the silent helper, so only the peer rule can shut a user out.
        silent = FakeHelper(self, None, mode=0o777)
        answering = FakeHelper(self, b"1,get-parent-pid,1", mode=0o777)
        private = FakeHelper(self, b"1,get-parent-pid,1", mode=0o700)
        behind_closed_folder = FakeHelper(self, b"1,get-parent-pid,1", mode=0o777,
                                          path=os.path.join(closed_folder, "helper.socket"))
        hanging = FakeHelper(self, HOLD)
        cases = [
            ("no socket file", ["--socket", "/nonexistent/helper.socket", "get-parent-pid"], None,
             3, "no helper socket at /nonexistent/helper.socket"),
            ("nothing listens", ["--socket", leftover, "get-parent-pid"], None,
             3, f"no helper listens on {leftover}"),
            ("answered", ["--socket", answering.path, "get-parent-pid"], NOBODY, 0, ""),
            ("socket closed to the user", ["--socket", private.path, "get-parent-pid"], NOBODY,
             4, f"not allowed to connect to {private.path} as user nobody: Permission denied"),
            ("folder closed to the user", ["--socket", behind_closed_folder.path, "get-parent-pid"],
             NOBODY, 4, f"not allowed to connect to {behind_closed_folder.path} as user nobody"),
            ("refused by the helper", ["--socket", silent.path, "get-parent-pid"], NOBODY,
             4, f"the helper at {silent.path} runs as user root and answers only that user and root"),
            ("quit refused by the helper", ["--socket", silent.path, "quit"], NOBODY,
             4, "answers only that user and root"),
            ("no answer for its own user", ["--socket", silent.path, "get-parent-pid"], None,
             1, "the helper closed the connection without an answer"),
            ("quit never answers", ["--socket", silent.path, "quit"], None, 0, ""),
            ("no answer in time", ["--timeout", "0.3", "--socket", hanging.path, "get-parent-pid"],
             None, 1, "no answer within 0.3 s"),
        ]
        for name, args, user, status, message in cases:
            with self.subTest(name):
                result = query(*args, user=user)
                self.assertEqual(result.returncode, status, result.stderr)
                self.assertIn(message, result.stderr)
                if status != 0:
                    self.assertEqual(result.stdout, "")
        self.assertEqual(private.requests, [], "a refused connect reaches no helper")
        self.assertEqual(behind_closed_folder.requests, [])


class HelperChoiceTest(unittest.TestCase):
    """The client in a /tmp of its own, with fake helpers' sockets named as the helper names them."""

    def private_tmp(self):
        return make_folder(self, 0o1777)

    def session_helper(self, tmp, session_id, owner=0):
        answer = f"1,get-parent-pid,{session_id}".encode()
        return FakeHelper(self, answer, path=os.path.join(tmp, session_socket_name(session_id)),
                          mode=0o777, owner=owner)

    def browser_helper(self, tmp, browser_pid, helper_pid):
        path = os.path.join(tmp, browser_socket_name(browser_pid, helper_pid))
        return FakeHelper(self, b"1,get-activetab-url,https://example.org/", path=path)

    def running_process(self):
        process = subprocess.Popen(["sleep", "60"])
        self.addCleanup(process.wait)
        self.addCleanup(process.kill)
        return process.pid

    def test_the_own_sessions_helper_else_the_only_other_one_this_user_may_talk_to(self):
        own = audit_session_id()
        first, second = (own + 1000, own + 2000) if own >= 0 else (1000, 2000)
        cases = [
            # (sessions with a helper and their owners, user, status, answering session, message)
            ("own session", {own: 0, first: 0}, None, 0, own, ""),
            ("ssh login, one desktop session", {first: 0}, None, 0, first,
             f"no helper socket at /tmp/{session_socket_name(own)}; talking to the helper of "
             f"login session {first} (user root)"),
            ("several sessions", {first: 0, second: 0}, None, 5, None,
             "the helpers of several other login sessions would do:"),
            ("no session", {}, None, 3, None,
             f"no helper socket at /tmp/{session_socket_name(own)}, and no other login session "
             "has one"),
            ("only the user's own", {first: NOBODY, second: 0}, NOBODY, 0, first,
             f"talking to the helper of login session {first} (user nobody)"),
            ("none of the user's own", {second: 0}, NOBODY, 3, None,
             "and no other login session of user nobody has one"),
            ("root may talk to any user's", {first: NOBODY}, None, 0, first,
             f"talking to the helper of login session {first} (user nobody)"),
        ]
        for name, sessions, user, status, answering, message in cases:
            with self.subTest(name):
                tmp = self.private_tmp()
                fakes = {session: self.session_helper(tmp, session, owner)
                         for session, owner in sessions.items()}
                result = query("get-parent-pid", user=user, tmp=tmp)
                self.assertEqual(result.returncode, status, result.stderr)
                self.assertIn(message, result.stderr)
                self.assertEqual(result.stdout, f"{answering}\n" if answering is not None else "")
                for session, fake in fakes.items():
                    self.assertEqual(fake.requests,
                                     [b"1,get-parent-pid"] if session == answering else [])
                if status == 5:
                    for session in sessions:
                        self.assertRegex(result.stderr, rf"\n  session {session} +user root +"
                                                        rf"/tmp/{session_socket_name(session)}\n")
                    self.assertTrue(result.stderr.endswith("name one with --session ID\n"))

    def test_raw_output_leaves_out_the_note_on_the_helper_taken_instead(self):
        tmp = self.private_tmp()
        other = audit_session_id() + 1000
        self.session_helper(tmp, other)
        result = query("--raw", "get-parent-pid", tmp=tmp)
        self.assertEqual((result.returncode, result.stdout, result.stderr), (0, f"{other}\n", ""))

    def test_session_option_names_another_sessions_socket(self):
        tmp = self.private_tmp()
        own = self.session_helper(tmp, audit_session_id())
        other = self.session_helper(tmp, -1)
        for spelling in ("-1", "4294967295"):
            with self.subTest(spelling=spelling):
                result = query("--session", spelling, "get-parent-pid", tmp=tmp)
                self.assertEqual((result.returncode, result.stdout, result.stderr), (0, "-1\n", ""))
        missing = query("--session", "12345", "get-parent-pid", tmp=tmp)
        self.assertEqual(missing.returncode, 3)
        self.assertIn(f"no helper socket at /tmp/{session_socket_name(12345)}", missing.stderr)
        self.assertEqual((own.requests, len(other.requests)), ([], 2))

    def test_browser_lists_every_browser_hosted_helpers_socket(self):
        tmp = self.private_tmp()
        running = self.running_process()
        gone = [ended_pid(), ended_pid()]
        self.browser_helper(tmp, os.getpid(), running)
        self.browser_helper(tmp, *gone)
        self.session_helper(tmp, audit_session_id())
        with open(os.path.join(tmp, browser_socket_name(1, 2)), "w"):
            pass  # a file that is no socket
        result = query("--browser", tmp=tmp)
        self.assertEqual((result.returncode, result.stderr), (0, ""))
        header, *rows = result.stdout.splitlines()
        self.assertEqual(header.split(), ["BROWSER", "PID", "HELPER", "PID", "USER", "SOCKET"])
        self.assertCountEqual([row.split() for row in rows], [
            [str(os.getpid()), "(alive)", str(running), "(alive)", "root",
             f"/tmp/{browser_socket_name(os.getpid(), running)}"],
            [str(gone[0]), "(gone)", str(gone[1]), "(gone)", "root",
             f"/tmp/{browser_socket_name(*gone)}"],
        ])

        empty = query("--browser", tmp=self.private_tmp())
        self.assertEqual((empty.returncode, empty.stdout), (3, ""))
        self.assertIn("no browser-hosted helper has a socket file", empty.stderr)

    def test_browser_with_a_command_talks_to_the_only_running_helper(self):
        running = self.running_process()
        gone = ended_pid()
        cases = [
            # (helper pids: True for the running ones, user, status, message)
            ("one running, one ended", {running: True, gone: False}, None, 0, ""),
            ("only ended ones", {gone: False}, None, 3, "no browser-hosted helper is running"),
            ("two running", {running: True, os.getpid(): True}, None, 5,
             "several browser-hosted helpers are running:"),
            ("running, but another user's", {running: True}, NOBODY, 3,
             "no browser-hosted helper of user nobody is running"),
        ]
        for name, helpers, user, status, message in cases:
            with self.subTest(name):
                tmp = self.private_tmp()
                fakes = {pid: self.browser_helper(tmp, os.getppid(), pid) for pid in helpers}
                result = query("--browser", "get-activetab-url", user=user, tmp=tmp)
                self.assertEqual(result.returncode, status, result.stderr)
                self.assertIn(message, result.stderr)
                self.assertEqual(result.stdout, "https://example.org/\n" if status == 0 else "")
                for pid, fake in fakes.items():
                    asked = status == 0 and helpers[pid]
                    self.assertEqual(fake.requests, [b"1,get-activetab-url"] if asked else [])
                if status == 5:
                    for pid in helpers:
                        self.assertIn(f"/tmp/{browser_socket_name(os.getppid(), pid)}\n",
                                      result.stderr)
                    self.assertTrue(result.stderr.endswith("name one with --socket PATH\n"))


class RealHelperTest(HelperTestCase):
    """The real helper, started in the same private /tmp as the client."""

    def start_in(self, tmp, env=None, **kwargs):
        # The helper sees the private folder as /tmp, so its HOME is named as it sees it.
        home = os.path.join(tmp, "home")
        os.mkdir(home)
        seen = {"HOME": "/tmp/home", "NIMBREL_LOCAL_DOMAIN_ROOT": "/tmp/home/local"}
        helper = self.start(binary=PRIVATE_TMP[0], args=[*in_private_tmp(tmp)[1:], HELPER], home=home,
                            env={**seen, **(env or {})}, **kwargs)
        path = f"/tmp/{session_socket_name(audit_session_id())}"
        helper.wait_for_record("INFO", "main", "The Nimbrel helper is listening on " + path, 10)
        return helper

    def test_by_default_the_own_sessions_helper_answers_with_labels(self):
        tmp = make_folder(self, 0o1777)
        # The server's abstract socket reaches the helper behind its private /tmp.
        desktop = Desktop(self, window_manager=False)
        self.start_in(tmp, env={"DISPLAY": desktop.display})
        result = query("get-session-details", tmp=tmp)
        self.assertEqual((result.returncode, result.stderr), (0, ""))
        is_root = "yes" if audit_session_id() == -1 else "no"
        user = pwd.getpwuid(os.getuid()).pw_name
        self.assertEqual(result.stdout,
                         f"Session ID:       {audit_session_id()}\n"
                         f"Root session:     {is_root}\n"
                         "Graphics access:  yes\n"
                         "On console:       yes\n"
                         f"User name:        {user}\n"
                         f"User ID:          {os.getuid()}\n")

    def test_another_user_is_told_it_is_not_allowed(self):
        # umask 0: everyone may connect, and the helper's own rule refuses; 022: the socket file
        # itself shuts other users out.
        cases = [(0o000, "runs as user root and answers only that user and root"),
                 (0o022, "not allowed to connect to")]
        for umask, message in cases:
            with self.subTest(umask=oct(umask)):
                tmp = make_folder(self, 0o1777)
                helper = self.start_in(tmp, umask=umask)
                result = query("--session", str(audit_session_id()), "get-parent-pid",
                               user=NOBODY, tmp=tmp)
                self.assertEqual((result.returncode, result.stdout), (4, ""), result.stderr)
                self.assertIn(message, result.stderr)
                answered = query("--raw", "get-parent-pid", tmp=tmp)
                self.assertEqual((answered.returncode, answered.stdout), (0, f"{os.getpid()}\n"))
                helper.terminate()
                helper.wait_exit()


if __name__ == "__main__":
    unittest.main()
