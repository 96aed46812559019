#!/usr/bin/python3
"""End-to-end tests of the console under faults and on a terminal: long and
empty host names, a lost standard output, a join tool killed by a signal, the
password prompt and the refusal without root.

    tests/e2e/console_faults_test.py PATH/TO/korvana-join [unittest arguments]

Built on the helpers of e2e_test.py; every run gets a fresh simulated client.
Exits with 77 (skipped) where the client cannot be built.
"""
import os
import pty
import select
import signal
import tempfile
import termios
import time
from types import SimpleNamespace

import e2e_test
from e2e_test import (ADMIN, JOB, JOIN_ECHO, JOIN_INDEX, E2eCase, Run, error_line, join_calls, join_number,
                      removal_calls, removal_echo, tool_args)

ROOT_REQUIRED = ("korvana-join: Для ввода компьютера в домен и вывода из него нужны права "
                 "администратора. Запустите программу через pkexec /usr/sbin/korvana-join или sudo.\n")
PASSWORD_CANCELLED = "korvana-join: Ввод пароля отменён: ни одна команда не выполнена."
ECHO_LOST = ("korvana-join: стандартный вывод недоступен ({}): выполняемые команды не показываются, "
             "работа продолжается.\n")

class Terminal:
    """Runs a command line (Run's `execute`) with a new pseudo-terminal as its
    controlling terminal and standard streams. `user(terminal)` plays the
    person at the keyboard meanwhile; what the terminal showed comes back as
    standard output."""

    def __init__(self, user=None):
        self.user = user
        self.shown = b""
        self.master = -1

    def __call__(self, command):
        pid, self.master = pty.fork()
        if pid == 0:
            try:
                os.execv(command[0], command)
            finally:
                os._exit(127)
        try:
            if self.user:
                self.user(self)
            self.shown_until(None, timeout=120)
        finally:
            os.close(self.master)  # a hang-up, should the run still be waiting
            status = os.waitpid(pid, 0)[1]
        return os.waitstatus_to_exitcode(status), self.shown, b""

    def shown_until(self, text, timeout=20):
        """Reads what the terminal shows until `text` (bytes) appears, or to
        its end when `text` is None. Returns whether `text` appeared."""
        end = time.monotonic() + timeout
        while text is None or text not in self.shown:
            left = end - time.monotonic()
            if left <= 0 or not select.select([self.master], [], [], left)[0]:
                return False
            try:
                data = os.read(self.master, 4096)
            except OSError:  # EIO: every holder of the terminal has gone
                data = b""
            if not data:
                return text is None
            self.shown += data
        return True

    def type(self, keys):
        os.write(self.master, keys)

    def echo_on(self):
        # On Linux the master reports the terminal side's settings.
        return bool(termios.tcgetattr(self.master)[3] & termios.ECHO)


class HostNameTest(E2eCase):
    def test_a_host_name_of_sixty_four_characters_reaches_ipa_host_del_whole(self):
        host = "ws01-" + "a" * 41 + ".corp.example.test"
        self.assertEqual(len(host), 64)
        run = Run(["-i", "-R"], hostname=host)
        self.assertEqual(run.status, 0, run)
        self.assertEqual(run.echo, removal_echo(host))
        self.assertEqual(run.calls, removal_calls(host))

    def test_an_empty_host_name_stops_the_removal_before_its_first_stage(self):
        empty_name = ["/usr/bin/python3", "-c",
                      "import os, socket, sys; socket.sethostname(''); os.execv(sys.argv[1], sys.argv[1:])"]
        run = Run(["-i", "-R"], prefix=empty_name)
        self.assertEqual(run.status, 1, run)
        self.assertEqual(run.stderr, "korvana-join: Не удалось узнать имя компьютера для вывода из домена: "
                                     "система сообщает пустое имя.\n")
        self.assertEqual((run.stdout, run.calls), ("", []))


class LostOutputTest(E2eCase):
    def test_a_reader_that_goes_away_stops_no_stage(self):
        # head takes the first echo and leaves; the join still runs to its end.
        pipeline = ["/bin/bash", "-c", '"$@" | head -1; exit "${PIPESTATUS[0]}"', "pipeline"]
        run = Run(["-i"] + ADMIN, prefix=pipeline)
        self.assertEqual(run.status, 0, run)
        self.assertEqual(run.echo, JOIN_ECHO[:1])
        self.assertEqual(run.calls, join_calls())
        self.assertEqual(run.stderr, ECHO_LOST.format(os.strerror(32)))  # EPIPE

    def test_a_full_disk_behind_standard_output_stops_no_stage_and_is_reported_once(self):
        full = ["/bin/bash", "-c", 'exec "$@" >/dev/full', "full"]
        for options, calls in [(["-ri"] + ADMIN, join_calls() + [e2e_test.REBOOT]),
                               (["-i", "-R"], removal_calls("ws01.corp.example.test"))]:
            with self.subTest(options=options):
                run = Run(options, prefix=full)
                self.assertEqual(run.status, 0, run)
                self.assertEqual(run.calls, calls)
                self.assertEqual(run.stderr, ECHO_LOST.format(os.strerror(28)))  # ENOSPC

    def test_a_failed_stage_still_gives_its_status_when_the_echo_is_lost(self):
        full = ["/bin/bash", "-c", 'exec "$@" >/dev/full', "full"]
        run = Run(["-i"] + ADMIN, prefix=full, scenario="korvana-salt-call patch_gp.* -> exit=1")
        failing = join_number("korvana-salt-call patch_gp.")
        self.assertEqual(run.status, 1, run)
        self.assertEqual(run.calls, join_calls(stages=failing))
        self.assertEqual(run.stderr, ECHO_LOST.format(os.strerror(28)) + "korvana-join: " +
                         error_line(JOIN_ECHO[failing - 1]) + "\n")


class KilledJoinToolTest(E2eCase):
    def test_a_join_tool_killed_by_a_signal_fails_whatever_it_printed(self):
        for sig in ["KILL", "SEGV", "TERM"]:
            with self.subTest(signal=sig):
                scenario = f'velto-freeipa-client -d * -> stdout="server = ipa.corp.example.test" signal={sig}'
                run = Run(["-ri"] + ADMIN, scenario=scenario)
                self.assertJoinEcho(run, stages=JOIN_INDEX + 1)
                self.assertEqual(run.status, 1, run)
                # Before it, the shell's own note of the signal ("Killed").
                self.assertTrue(run.stderr.endswith("\nkorvana-join: " + error_line(run.echo[JOIN_INDEX]) + "\n"),
                                run)
                self.assertEqual(run.calls, join_calls(stages=JOIN_INDEX + 1))


class PasswordPromptTest(E2eCase):
    JOIN_WITHOUT_PASSWORD = ["-i", "-c", "corp.example.test", "-u", "admin", "-d", "ws01"]

    def run_as_job(self, options, user, stdin="tty", start="fg", **run_options):
        """Runs korvana-join on a terminal as a shell's job (see JOB), its
        standard input the terminal or /dev/null (`run_options`: Run's).
        Returns the run and how the program itself ended ("exit N" or
        "signal N", None if it never did)."""
        with tempfile.TemporaryDirectory() as scratch:
            status_file = os.path.join(scratch, "status")
            run = Run(options, prefix=["/usr/bin/python3", "-c", JOB, status_file, stdin, start],
                      execute=Terminal(user), **run_options)
            if not os.path.exists(status_file):  # the job never ended: the hang-up ended its shell
                return run, None
            with open(status_file) as f:
                return run, f.read()

    def test_only_a_join_without_a_password_on_a_terminal_asks_for_it_unseen_and_passes_it_escaped(self):
        typed = "Секрет\\1".encode()
        at_tool = b"\\u0421\\u0435\\u043a\\u0440\\u0435\\u0442\\\\1"
        # The domain knows admin's password as the join tool gets it; with
        # -pc the host's one-time password is typed, on a machine not joined
        # yet; an empty account it refuses, at the join stage. (stages None:
        # all of them, and the join passes.)
        the_domain = e2e_test.running_domain(self)
        otp = e2e_test.one_time_password(the_domain)
        known = {"admin_password": at_tool}
        cases = [  # -pc changes nothing; without -u the prompt names no account
            (self.JOIN_WITHOUT_PASSWORD, "Пароль учетной записи admin: ", typed, tool_args(password=at_tool),
             known, None),
            (self.JOIN_WITHOUT_PASSWORD + ["-pc"], "Пароль учетной записи admin: ", otp.encode(),
             tool_args(password=otp.encode(), pc=True), {"in_domain": the_domain, "fresh": True}, None),
            (["-i", "-c", "corp.example.test", "-d", "ws01"], "Пароль: ", typed,
             tool_args(login=b"", password=at_tool), known, JOIN_INDEX + 1),
        ]
        for options, prompt, keys, args, run_options, stages in cases:
            with self.subTest(options=options):
                seen = {}

                def user(terminal):
                    seen["prompt"] = terminal.shown_until(prompt.encode())
                    if seen["prompt"]:
                        seen["echo during the prompt"] = terminal.echo_on()
                        terminal.type(keys + b"\n")

                run, ended = self.run_as_job(options, user, **run_options)
                self.assertEqual(seen, {"prompt": True, "echo during the prompt": False}, run)
                self.assertEqual(ended, "exit 0" if stages is None else "exit 1", run)
                self.assertEqual(run.calls, join_calls(args, stages=stages))
                self.assertEqual(run.echo[0], prompt, "nothing typed shows after the prompt")
                # (On the terminal, the refusal follows the echo.)
                echoed = len(JOIN_ECHO[:stages])
                self.assertJoinEcho(SimpleNamespace(echo=run.echo[1:1 + echoed]), args=args, stages=stages)
                self.assertNotIn("Секрет", run.stdout)
                self.assertNotIn("\\u0421", run.stdout)

        # No prompt with -p (even empty), for a removal without -u, which
        # uses no password, or when standard input is not the terminal. The domain
        # refuses the empty password, at the join stage.
        # (options, standard input, how the program ends, calls)
        cases = [
            (["-i"] + ADMIN, "tty", "exit 0", join_calls()),
            (self.JOIN_WITHOUT_PASSWORD + ["-p", ""], "tty", "exit 1", join_calls(tool_args(password=b""), stages=JOIN_INDEX + 1)),
            (["-i", "-R", "-c", "corp.example.test", "-d", "ws01", "-f"], "tty", "exit 0",
             removal_calls("ws01.corp.example.test")),
            (self.JOIN_WITHOUT_PASSWORD, "null", "exit 1", join_calls(tool_args(password=b""), stages=JOIN_INDEX + 1)),
        ]
        for options, stdin, ending, calls in cases:
            with self.subTest(options=options, stdin=stdin):
                run, ended = self.run_as_job(options, None, stdin=stdin)
                self.assertEqual(ended, ending, run)
                self.assertEqual(run.calls, calls)
                self.assertNotIn("Пароль", run.stdout)

    def test_ctrl_c_at_the_prompt_restores_the_echo_and_ends_the_run_before_any_stage(self):
        seen = {}

        def user(terminal):
            seen["prompt"] = terminal.shown_until("Пароль учетной записи admin: ".encode())
            if seen["prompt"]:
                seen["echo during the prompt"] = terminal.echo_on()
                terminal.type(b"half typed\x03")
                terminal.shown_until(None)
                seen["echo after"] = terminal.echo_on()

        run, ended = self.run_as_job(self.JOIN_WITHOUT_PASSWORD, user)
        self.assertEqual(seen, {"prompt": True, "echo during the prompt": False, "echo after": True}, run)
        self.assertEqual(ended, f"signal {signal.SIGINT.value}", run)
        self.assertEqual(run.calls, [])
        self.assertNotIn("systemctl", run.stdout)


    def test_the_end_of_input_before_any_character_cancels_the_run_and_an_empty_line_is_an_empty_password(self):
        prompt = "Пароль учетной записи admin: ".encode()
        # (keys, how the program ends, the calls): the domain refuses the
        # empty password, at the join stage.
        cases = [(b"\x04", "exit 1", []),
                 (b"\n", "exit 1", join_calls(tool_args(password=b""), stages=JOIN_INDEX + 1))]
        for keys, ending, calls in cases:
            with self.subTest(keys=keys):
                def user(terminal):
                    if terminal.shown_until(prompt):
                        terminal.type(keys)

                run, ended = self.run_as_job(self.JOIN_WITHOUT_PASSWORD, user)
                self.assertEqual(ended, ending, run)
                self.assertEqual(run.calls, calls)
                self.assertEqual(PASSWORD_CANCELLED in run.stdout, not calls, run)
                self.assertEqual("systemctl" in run.stdout, bool(calls), run)

    def test_stopped_at_the_prompt_and_continued_it_asks_again_with_the_echo_off(self):
        # Ctrl-Z, or a start in the background (the prompt's first change of
        # the terminal stops it); the user then types fg (see JOB). What was
        # typed before the stop is dropped.
        prompt = "Пароль учетной записи admin: ".encode()
        for start, keys in [("fg", b"half typed\x1a"), ("bg", b"")]:
            with self.subTest(start=start, keys=keys):
                seen = {}

                def user(terminal):
                    if keys:
                        seen["prompt"] = terminal.shown_until(prompt)
                        terminal.type(keys)
                    seen["asked again"] = terminal.shown_until(b"[stopped]\r\n" + prompt)
                    if seen["asked again"]:
                        seen["echo"] = terminal.echo_on()
                        terminal.type(b"whole\n")

                run, ended = self.run_as_job(self.JOIN_WITHOUT_PASSWORD, user, start=start, admin_password="whole")
                expected = {"asked again": True, "echo": False}
                if keys:
                    expected["prompt"] = True
                self.assertEqual(seen, expected, run)
                self.assertEqual(ended, "exit 0", run)
                self.assertEqual(run.calls, join_calls(tool_args(password=b"whole")))
                self.assertNotIn("whole", run.stdout, "the password showed")
                self.assertNotIn("half", run.stdout, "the password showed")


class RootTest(E2eCase):
    UNPRIVILEGED = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"]

    def test_without_root_the_console_refuses_before_any_stage_after_the_help_and_usage_errors(self):
        for options in (["-i"] + ADMIN, ["-ri", "-R"], ["-i", "-c", "corp.example.test"]):
            with self.subTest(options=options):
                run = Run(options, prefix=self.UNPRIVILEGED)
                self.assertEqual(run.status, 1, run)
                self.assertEqual(run.stderr, ROOT_REQUIRED)
                self.assertEqual((run.stdout, run.calls), ("", []))
        # The help and usage errors need no root and still come first.
        help_run = Run(["-i", "-h"], prefix=self.UNPRIVILEGED)
        self.assertEqual(help_run.status, 0, help_run)
        self.assertTrue(help_run.stdout.startswith("usage: korvana-join [-h] [-i]"), help_run)
        usage_run = Run(["-i", "-x"], prefix=self.UNPRIVILEGED)
        self.assertEqual(usage_run.status, 2, usage_run)
        self.assertIn("korvana-join: error: unrecognized arguments: -x", usage_run.stderr)
        self.assertEqual(help_run.calls + usage_run.calls, [])


if __name__ == "__main__":
    e2e_test.main(__doc__)
