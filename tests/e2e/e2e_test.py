#!/usr/bin/python3
"""End-to-end tests: the built korvana-join inside the simulated Korvana client.

    tests/e2e/e2e_test.py PATH/TO/korvana-join [unittest arguments, e.g. JoinTest]

Every run gets a fresh client from tests/sim/korvana-sim; what the platform
programs received comes from its journal. Exits with 77 (skipped) where the
client cannot be built: not root, or no mount and UTS namespaces.
"""
import fnmatch
import json
import os
import re
import shlex
import shutil
import stat
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import stage_table  # noqa: E402

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "sim"))
import domain  # noqa: E402  pylint: disable=wrong-import-position

SIM = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "sim", "korvana-sim")
PROGRAM = ""  # korvana-join, from the command line

JOIN_TOOL = stage_table.JOIN_TOOL
DISCOVERY = "/opt/qorsk/korvana/client/bin/korvana-service-discovery.py"

# The join stage's place in the list (from 0), and the number (from 1) of
# the join stage that begins with `start`.
JOIN_INDEX = stage_table.JOIN_STAGE - 1


def join_number(start):
    return stage_table.number(stage_table.JOIN, start)


# The echo of each stage. The join tool's stage is checked word by word, its
# password masked.
JOIN_ECHO = [None if i == JOIN_INDEX else line for i, line in enumerate(stage_table.JOIN)]

# What the removal deletes, and package files beside it that must survive.
REMOVAL_TARGETS = ["/etc/salt/minion_id", "/etc/salt/minion.d/masters.conf", "/etc/salt/pki/?*",
                   "/etc/zabbix/zabbix_agentd.conf.d/00-servers.conf", "/etc/syslog-ng/korvana/?*",
                   "/run/korvana-client-discovering/masters_dict.json"]
PACKAGE_FILES = ["/etc/salt/minion", "/etc/zabbix/zabbix_agentd.conf", "/etc/syslog-ng/syslog-ng.conf"]

REBOOT = ("/usr/bin/systemctl", [b"reboot"])

ADMIN = ["-c", "corp.example.test", "-u", "admin", "-p", "secret", "-d", "ws01"]


# Runs a program as a job of an interactive shell: in a process group of its
# own, given the terminal's foreground ("fg") or left in the background
# ("bg"), its standard input the terminal ("tty") or /dev/null ("null"). A
# job that stops is answered as at bash: the shell takes the terminal and
# puts its settings back, shows "[stopped]", and the user types `fg`, which
# hands the terminal to the job and continues it; SIGUSR1 to the wrapper
# does the same, as `fg` for a job running in the background. Writes how the job ended
# ("exit N" or "signal N") to a file. Arguments: the file, tty or null, fg or
# bg, the program and its arguments.
JOB = r"""
import os, signal, sys, termios
status_file, stdin, start, argv = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4:]
tty = os.open("/dev/tty", os.O_RDWR)
settings = termios.tcgetattr(tty)
signal.signal(signal.SIGTTOU, signal.SIG_IGN)
pid = os.fork()
if pid == 0:
    os.setpgid(0, 0)
    if start == "fg":
        os.tcsetpgrp(tty, os.getpgrp())
    os.close(tty)
    signal.signal(signal.SIGTTOU, signal.SIG_DFL)
    if stdin == "null":
        os.dup2(os.open(os.devnull, os.O_RDONLY), 0)
    os.execv(argv[0], argv)
try:
    os.setpgid(pid, pid)
except OSError:
    pass
def fg(*_):
    os.tcsetpgrp(tty, pid)
    os.killpg(pid, signal.SIGCONT)
signal.signal(signal.SIGUSR1, fg)
while True:
    _, status = os.waitpid(pid, os.WUNTRACED)
    if not os.WIFSTOPPED(status):
        break
    os.tcsetpgrp(tty, os.getpgrp())
    termios.tcsetattr(tty, termios.TCSADRAIN, settings)
    os.write(tty, b"[stopped]\n")
    fg()
os.tcsetpgrp(tty, os.getpgrp())
with open(status_file, "w") as f:
    f.write(f"signal {os.WTERMSIG(status)}" if os.WIFSIGNALED(status) else f"exit {os.WEXITSTATUS(status)}")
"""


def tool_args(domain=b"corp.example.test", login=b"admin", password=b"secret", host=b"ws01",
              pc=False, force=False):
    """The arguments the join tool should receive for these values (as they
    reach the stage list, after the console's escape rule)."""
    stage = stage_table.join(domain, login, password, host, pc, force)[JOIN_INDEX]
    return [os.fsencode(word) for word in shlex.split(stage)[1:]]


def _calls(stages):
    return [(program, [os.fsencode(a) for a in args]) for program, args in stage_table.platform_calls(stages)]


def join_calls(args=None, stages=None):
    """The calls of the first `stages` join stages (all by default), the join
    tool given `args`."""
    calls = []
    for i, line in enumerate(stage_table.JOIN[:stages]):
        calls += [(JOIN_TOOL, args or tool_args())] if i == JOIN_INDEX else _calls([line])
    return calls


def removal_calls(host, stages=None):
    """The calls of the first `stages` removal stages (all by default) of the
    machine named `host`."""
    return _calls(stage_table.removal(host)[:stages])


def removal_echo(host, stages=None):
    """The echo of the first `stages` removal stages of the machine `host`."""
    return stage_table.removal(host)[:stages]


def error_line(stage_line):
    return "Команда " + stage_line + " завершилась с ошибкой."


def running_domain(case, name=domain.DEFAULT_NAME, admins=None):
    """A simulated domain (tests/sim/domain.py) that clients of `case` (a
    TestCase) share: korvana-sim --domain, Run's `in_domain`. Stopped and
    removed at the end of the test."""
    folder = tempfile.mkdtemp()
    case.addCleanup(shutil.rmtree, folder)
    the_domain = domain.Domain.create(os.path.join(folder, "domain"), name, admins).start()
    case.addCleanup(the_domain.stop)
    return the_domain


def in_client(script, *args, sim=(), stdin=b""):
    """Runs the bash `script` with `args` inside a fresh simulated client
    (korvana-sim with the options `sim`); returns (status, stdout, stderr)."""
    done = subprocess.run([SIM] + list(sim) + ["--", "/bin/bash", "-c", script, "script"] + list(args),
                          input=stdin, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120)
    return done.returncode, done.stdout.decode("utf-8", "replace"), done.stderr.decode("utf-8", "replace")


def one_time_password(the_domain, fqdn="ws01.corp.example.test"):
    """Makes the host entry of `fqdn` in `the_domain` as an administrator
    does, with `ipa host-add FQDN --random` in a client of it, and returns the
    one-time password that it printed."""
    status, out, err = in_client('ipa host-add "$1" --random', fqdn,
                                 sim=["--fresh", "--kinit", "--domain", the_domain.folder])
    found = re.search(r"^  Random password: (\S+)$", out, re.M)
    if status or not found:
        raise AssertionError(f"ipa host-add {fqdn} --random: status {status}\n{out}{err}")
    return found.group(1)


class Run:
    """One run of korvana-join in a fresh simulated client."""

    def __init__(self, options, scenario="", hostname=None, fresh=False, stdin=b"", pass_fds=(),
                 merge_stderr=False, env=None, prefix=(), execute=None, sim=(), ticket=True, admin_password=None,
                 in_domain=None):
        """`prefix`: words that run korvana-join inside the client (a wrapper
        such as setpriv); `sim`: further options of korvana-sim.
        `execute(command)`, when given, runs the whole
        command line instead of subprocess.run and returns (status, stdout
        bytes, stderr bytes). The client's domain is one of its own whose
        administrator admin has the password "secret" or `admin_password`
        (text or bytes: what the join tool must be given), or else the
        running domain `in_domain` (tests/sim/domain.py's Domain). With
        `ticket`, root in the client holds admin's ticket, as after `kinit
        admin` (korvana-sim --kinit)."""
        with tempfile.TemporaryDirectory() as scratch:
            paths = {name: os.path.join(scratch, name) for name in ("scenario", "journal", "files", "password")}
            with open(paths["scenario"], "w", encoding="utf-8") as f:
                f.write(scenario)
            command = [SIM, "--scenario", paths["scenario"], "--journal", paths["journal"],
                       "--files", paths["files"]]
            command += (["--hostname", hostname] if hostname else []) + (["--fresh"] if fresh else [])
            command += ["--kinit"] if ticket else []
            if in_domain:
                command += ["--domain", in_domain.folder]
            if admin_password is not None:
                with open(paths["password"], "wb") as f:
                    f.write(os.fsencode(admin_password) + b"\n")
                command += ["--admin-password-file", paths["password"]]
            command += list(sim) + ["--"] + list(prefix) + [PROGRAM] + options
            started = time.monotonic()
            if execute:
                self.status, stdout, stderr = execute(command)
            else:
                done = subprocess.run(command, input=stdin, pass_fds=pass_fds, stdout=subprocess.PIPE,
                                      stderr=subprocess.STDOUT if merge_stderr else subprocess.PIPE,
                                      env=env, timeout=120)
                self.status, stdout, stderr = done.returncode, done.stdout, done.stderr
            self.seconds = time.monotonic() - started
            self.stdout = stdout.decode("utf-8", "replace")
            self.stderr = (stderr or b"").decode("utf-8", "replace")
            self.entries, self.files = [], None
            if os.path.exists(paths["files"]):
                with open(paths["journal"], encoding="ascii") as f:
                    self.entries = [json.loads(line) for line in f]
                with open(paths["files"], encoding="utf-8") as f:
                    self.files = f.read().splitlines()
        # (program, [argument bytes]) for each platform call, in order.
        self.calls = [(e["program"], [a.encode("latin-1") for a in e["args"]]) for e in self.entries]
        self.echo = self.stdout.splitlines()

    def __repr__(self):
        return f"<status {self.status}\nstdout:\n{self.stdout}stderr:\n{self.stderr}calls: {self.calls}>"


class E2eCase(unittest.TestCase):
    maxDiff = None

    def assertJoinEcho(self, run, stages=None, args=None):
        """The first `stages` join stages (all by default) were echoed, and
        nothing else; the join stage shows the tool's arguments with a mask
        for the password. Returns the mask."""
        args = args or tool_args()
        self.assertEqual(len(run.echo), len(JOIN_ECHO[:stages]), run)
        mask = None
        for i, line in enumerate(run.echo):
            if i != JOIN_INDEX:
                self.assertEqual(line, JOIN_ECHO[i], run)
                continue
            words = shlex.split(line)
            at = words.index("-p") + 1
            mask, password = words[at], args[args.index(b"-p") + 1].decode()
            self.assertNotEqual(mask, password, "the echo shows the password")
            words[at] = password
            self.assertEqual(words, [JOIN_TOOL] + [a.decode() for a in args], run)
        return mask

    def assertStoppedWithError(self, run, stage_line):
        self.assertNotEqual(run.status, 0, run)
        self.assertIn(error_line(stage_line), run.stderr, run)


class JoinTest(E2eCase):
    def test_a_full_join_runs_its_stages_in_order_and_creates_the_discovery_folder(self):
        run = Run(["-i"] + ADMIN, fresh=True)
        self.assertEqual(run.status, 0, run)
        self.assertJoinEcho(run)
        self.assertEqual(run.calls, join_calls())
        self.assertEqual([p for p in run.files if p.startswith("/run/")],
                         ["/run/korvana-client-discovering/"])

    def test_the_join_tool_receives_each_value_and_flag_as_its_own_argument(self):
        # With -pc the password is the host's one-time password, made by an
        # administrator beforehand, for a machine not joined yet; the domain
        # refuses an empty one (its name too), at the join stage. (stages
        # None: all of them, and the join passes.)
        the_domain = running_domain(self)
        otp = one_time_password(the_domain)
        cases = [
            (ADMIN, tool_args(), {}, None),
            (["-c", "corp.example.test", "-u", "admin", "-p", otp, "-d", "ws01", "-pc", "-f"],
             tool_args(password=otp.encode(), pc=True, force=True), {"in_domain": the_domain, "fresh": True}, None),
            (["-c", "", "-u", "", "-p", "", "-d", ""], tool_args(b"", b"", b"", b""), {}, stage_table.JOIN_STAGE),
            (["--dom=corp.example.test", "--acc", "admin", "-psecret", "-dws01", "--force"],
             tool_args(force=True), {}, None),
        ]
        for options, expected, run_options, stages in cases:
            with self.subTest(options=options):
                run = Run(["-i"] + options, **run_options)
                self.assertEqual(run.status, 0 if stages is None else 1, run)
                self.assertEqual(run.calls, join_calls(expected, stages=stages))

    def test_the_join_tool_receives_hostile_values_as_one_argument_each_after_the_escape_rule(self):
        # Each value is given as domain, account, password and host at once.
        # Any command smuggled out of its word would show as an ipa call.
        # No such domain is found: the join tool fails, and no stage after
        # it runs.
        cases = [
            (b"two words", b"two words"),
            (b"it's \"quoted\"", b"it's \"quoted\""),
            (b"$HOME `ipa a` $(ipa b); ipa c | ipa d && ipa e",
             b"$HOME `ipa a` $(ipa b); ipa c | ipa d && ipa e"),
            (b"'; ipa f; echo '", b"'; ipa f; echo '"),
            (b"-5", b"-5"),
            (b"back\\slash", b"back\\\\slash"),
            (b"tab\tline\nreturn\r", b"tab\\tline\\nreturn\\r"),
            ("Дом".encode(), b"\\u0414\\u043e\\u043c"),
            ("café😀".encode(), b"caf\\xe9\\U0001f600"),
            (b"bad\xffbyte\x01", b"bad\\udcffbyte\\x01"),
        ]
        for value, at_tool in cases:
            with self.subTest(value=value):
                run = Run([b"-i", b"-c", value, b"-u", value, b"-p", value, b"-d", value])
                self.assertEqual(run.status, 1, run)
                self.assertIn("Unable to find IPA Server to join", run.stderr)
                self.assertEqual(run.calls, join_calls(tool_args(at_tool, at_tool, at_tool, at_tool),
                                                       stages=stage_table.JOIN_STAGE))


class EchoTest(E2eCase):
    def test_the_password_is_masked_in_the_echo_and_the_error_message_whatever_it_is(self):
        # The join tool fails, so its stage is also named in the error message.
        # (password, whether its text may show elsewhere in the output)
        for password, shows_elsewhere in [("Tr0ub4dor&3", False), ("admin", True), ("corp", True),
                                          ("hostname", True), ("", True)]:
            with self.subTest(password=password):
                args = ["-i", "-c", "corp.example.test", "-u", "admin", "-p", password, "-d", "ws01"]
                run = Run(args, scenario="velto-freeipa-client -d * -> exit=1")
                expected = tool_args(password=password.encode())
                self.assertJoinEcho(run, stages=stage_table.JOIN_STAGE, args=expected)
                self.assertStoppedWithError(run, run.echo[JOIN_INDEX])
                self.assertEqual(run.calls, join_calls(expected, stages=stage_table.JOIN_STAGE))
                if not shows_elsewhere:
                    self.assertNotIn(password, run.stdout + run.stderr)

    def test_each_stage_is_echoed_before_it_runs(self):
        # On one shared stream, each stage's echo comes before what it writes.
        run = Run(["-i"] + ADMIN, scenario="* -> stderr=ran", merge_stderr=True)
        self.assertEqual(run.status, 0, run)
        join_echo = next((line for line in run.echo if line.startswith(JOIN_TOOL)), "")
        expected = []
        for line in JOIN_ECHO:
            expected += [line or join_echo] + (["ran"] if _calls([line or JOIN_TOOL]) else [])
        self.assertEqual(run.echo, expected)


class FailureTest(E2eCase):
    def test_only_the_join_tool_reporting_server_on_its_standard_output_is_tolerated(self):
        # (scenario, stages that run (None: all), status 0?)
        join, discovery = stage_table.JOIN_STAGE, join_number("/usr/bin/python3 " + DISCOVERY)
        cases = [
            ('velto-freeipa-client -d * -> exit=1 stdout="server = ipa.corp.example.test"', None, True),
            ('velto-freeipa-client -d * -> exit=3 stdout="Discovery: server = ipa1, ipa2"', None, True),
            ('velto-freeipa-client -d * -> exit=1 stderr="server = ipa.corp.example.test"', join, False),
            ('velto-freeipa-client -d * -> exit=1 stdout="no server found"', join, False),
            ('korvana-service-discovery.py * -> exit=1 stdout="server = ipa.corp.example.test"', discovery, False),
        ]
        for scenario, stages, passes in cases:
            with self.subTest(scenario=scenario):
                run = Run(["-ri"] + ADMIN, scenario=scenario)
                self.assertJoinEcho(run, stages=stages)
                if passes:
                    self.assertEqual(run.status, 0, run)
                    self.assertEqual(run.calls, join_calls() + [REBOOT])
                else:
                    self.assertStoppedWithError(run, run.echo[-1])
                    self.assertEqual(run.calls, join_calls(stages=stages))

    def test_a_failed_stage_stops_the_run_and_skips_the_reboot(self):
        for scenario, stages in [("systemctl stop * -> exit=1", join_number("systemctl stop ")),
                                 ("korvana-salt-call patch_gp.run_update -> exit=2",
                                  join_number("korvana-salt-call patch_gp.run_update")),
                                 ("systemctl enable * -> exit=1", join_number("systemctl enable "))]:
            with self.subTest(scenario=scenario):
                run = Run(["-ri"] + ADMIN, scenario=scenario)
                self.assertJoinEcho(run, stages=stages)
                self.assertStoppedWithError(run, run.echo[-1])
                self.assertEqual(run.calls, join_calls(stages=stages))

    def test_the_reboot_runs_once_after_the_last_stage_of_a_join_or_a_removal_only_when_asked(self):
        # The reboot is not echoed: the echo is the stages' alone.
        host = "ws01.corp.example.test"
        join_echo = lambda run: self.assertJoinEcho(run)
        removal_echoed = lambda run: self.assertEqual(run.echo, removal_echo(host), run)
        for options, stages, echo, reboots in [
                (["-ri"] + ADMIN, join_calls(), join_echo, True),
                (["-i", "-r"] + ADMIN, join_calls(), join_echo, True),
                (["--reboot", "--gui"] + ADMIN, join_calls(), join_echo, True),
                (["-i"] + ADMIN, join_calls(), join_echo, False),
                (["-i", "-R", "-r"], removal_calls(host), removal_echoed, True),
                (["-i", "-R"], removal_calls(host), removal_echoed, False)]:
            with self.subTest(options=options):
                run = Run(options, hostname=host)
                self.assertEqual(run.status, 0, run)
                echo(run)
                self.assertEqual(run.calls, stages + ([REBOOT] if reboots else []))


class RemovalTest(E2eCase):
    def platform_files_left(self, run):
        return [p for p in run.files if any(fnmatch.fnmatchcase(p, t) for t in REMOVAL_TARGETS)]

    def test_the_removal_runs_its_stages_and_deletes_the_platform_files(self):
        # The host name goes to ipa exactly as the system reports it; the
        # join options change nothing.
        for hostname, options in [("ws01.corp.example.test", ["-i", "-R"]), ("ws01", ["-iR"]),
                                  ("ws01.corp.example.test", ["-R", "-i"] + ADMIN + ["-pc", "-f"])]:
            with self.subTest(hostname=hostname, options=options):
                run = Run(options, hostname=hostname)
                self.assertEqual(run.status, 0, run)
                self.assertEqual(run.echo, removal_echo(hostname))
                self.assertEqual(run.calls, removal_calls(hostname))
                self.assertEqual(self.platform_files_left(run), [])
                for path in PACKAGE_FILES:
                    self.assertIn(path, run.files)

    def test_the_removal_never_tolerates_the_join_tool_failing(self):
        host = "ws01.corp.example.test"
        for scenario in ['velto-freeipa-client -U -y -> exit=1 stdout="server = ipa.corp.example.test"',
                         "velto-freeipa-client -U -y -> exit=1"]:
            with self.subTest(scenario=scenario):
                run = Run(["-ri", "-R"], scenario=scenario, hostname=host)
                self.assertStoppedWithError(run, JOIN_TOOL + " -U -y")
                tool = stage_table.number(stage_table.removal(host), JOIN_TOOL + " -U")
                self.assertEqual(run.echo, removal_echo(host, stages=tool))
                self.assertEqual(run.calls, removal_calls(host, stages=tool))
                self.assertEqual(len(self.platform_files_left(run)), 8, run.files)  # nothing deleted


class RunnerContractTest(E2eCase):
    def test_stages_read_the_programs_standard_input(self):
        scenario = "systemctl stop * -> read-line\nkorvana-salt-call patch_gp.* -> read-line\n"
        run = Run(["-i"] + ADMIN, scenario=scenario, stdin=b"first line\nsecond line\n")
        self.assertEqual(run.status, 0, run)
        self.assertEqual([e.get("stdin") for e in run.entries if "stdin" in e], ["first line", "second line"])

    def test_stage_standard_error_passes_through_and_stage_standard_output_never_reaches_ours(self):
        run = Run(["-i"] + ADMIN, scenario='* -> stdout="stage output" stderr="stage complaint"')
        self.assertEqual(run.status, 0, run)
        self.assertJoinEcho(run)
        self.assertEqual(run.stderr.splitlines(), ["stage complaint"] * len(join_calls()))

    def test_stages_get_only_descriptors_0_1_2_even_when_the_program_has_more(self):
        read_end, write_end = os.pipe()
        with open(os.devnull) as extra:
            run = Run(["-ri"] + ADMIN, pass_fds=(read_end, write_end, extra.fileno()))
        os.close(read_end)
        os.close(write_end)
        self.assertEqual(run.status, 0, run)
        self.assertEqual(len(run.entries), len(join_calls()) + 1)  # and the reboot
        for entry in run.entries:
            self.assertEqual(entry["fds"], [0, 1, 2], entry)

    def test_a_stage_killed_by_a_signal_fails(self):
        for scenario, stages in [("systemctl stop * -> signal=KILL", join_number("systemctl stop ")),
                                 ("korvana-salt-call service.restart * -> signal=TERM",
                                  join_number("korvana-salt-call service.restart ")),
                                 ("velto-freeipa-client -d * -> signal=HUP", stage_table.JOIN_STAGE)]:
            with self.subTest(scenario=scenario):
                run = Run(["-ri"] + ADMIN, scenario=scenario)
                self.assertJoinEcho(run, stages=stages)
                self.assertStoppedWithError(run, run.echo[-1])
                self.assertEqual(run.calls, join_calls(stages=stages))

    def test_the_runner_waits_for_a_background_process_holding_stage_output(self):
        # The join tool fails at once, but a process it left behind writes the
        # tolerated text a second later: the join passes only if it is read.
        scenario = 'velto-freeipa-client -d * -> exit=1 stdout="Joining..." hold=1 late="server = ipa"'
        run = Run(["-i"] + ADMIN, scenario=scenario)
        self.assertEqual(run.status, 0, run)
        self.assertEqual(run.calls, join_calls())
        self.assertGreaterEqual(run.seconds, 1)

    def test_a_job_left_behind_writing_to_standard_error_after_its_stage_finishes_while_the_run_goes_on(self):
        # Our standard error is a pipe (the wizard, a fleet join, 2>file). The
        # first stage's job writes more than a pipe holds a second after its
        # stage ended, while the join stage still waits: it is neither killed
        # by SIGPIPE nor blocked, and what it wrote reaches ours.
        late = "late-" + "x" * 99995
        scenario = (f"systemctl stop * -> hold-stderr=1 late-stderr={late}\n"
                    "velto-freeipa-client -d * -> hang=3\n")
        run = Run(["-i"] + ADMIN, scenario=scenario)
        self.assertEqual(run.status, 0, run.stderr[:500])
        written = [e for e in run.entries if e.get("late-stderr")]
        self.assertEqual(len(written), 1, "the job finished its writes")
        self.assertIn(late + "\n", run.stderr)
        self.assertEqual([c for e, c in zip(run.entries, run.calls) if not e.get("late-stderr")], join_calls())

    def test_the_stage_childs_variable_set_by_anyone_else_is_ignored(self):
        # Only the wizard's own channel makes the program its stage child;
        # set by a user or a script, the variable changes nothing.
        for value in ("x", "", "3", "7"):
            with self.subTest(value=value):
                env = dict(os.environ, KORVANA_JOIN_STAGE_CHILD=value)
                help_run = Run(["-h"], env=env)
                self.assertEqual(help_run.status, 0, help_run)
                self.assertTrue(help_run.stdout.startswith("usage: korvana-join [-h] [-i]"), help_run)
                self.assertEqual(help_run.stderr, "")
                join = Run(["-i"] + ADMIN, env=env)
                self.assertEqual(join.status, 0, join)
                self.assertJoinEcho(join)
                self.assertEqual(join.calls, join_calls())

    def test_stages_run_and_are_judged_when_the_program_starts_with_sigchld_ignored(self):
        # A parent may leave SIGCHLD ignored; the program's children would
        # then vanish unwaited-for, every status unreadable.
        ignoring = ["/usr/bin/python3", "-c", "import os, signal, sys; "
                    "signal.signal(signal.SIGCHLD, signal.SIG_IGN); os.execv(sys.argv[1], sys.argv[1:])"]
        for scenario, status, stages in [("", 0, None), ("korvana-salt-call patch_gp.* -> exit=1", 1,
                                                         join_number("korvana-salt-call patch_gp."))]:
            with self.subTest(scenario=scenario):
                run = Run(["-i"] + ADMIN, prefix=ignoring, scenario=scenario)
                self.assertEqual(run.status, status, run)
                self.assertEqual(run.calls, join_calls(stages=stages))

    def test_a_spawn_that_cannot_be_set_up_runs_nothing_and_fails_the_stage(self):
        library = os.environ.get("KORVANA_SPAWN_FAULT_LIBRARY")
        if not library:
            self.skipTest("KORVANA_SPAWN_FAULT_LIBRARY is not set (ctest sets it)")
        for function in ["posix_spawn_file_actions_init", "posix_spawn_file_actions_adddup2",
                         "posix_spawn_file_actions_addclosefrom_np", "posix_spawnattr_init",
                         "posix_spawnattr_setflags", "posix_spawnattr_setpgroup",
                         "posix_spawnattr_setsigdefault"]:
            with self.subTest(function=function):
                run = Run(["-i"] + ADMIN, env=dict(os.environ, LD_PRELOAD=library, KORVANA_SPAWN_FAULT=function))
                self.assertEqual(run.status, 1, run)
                self.assertEqual(run.echo, JOIN_ECHO[:1])
                self.assertEqual(run.stderr, "korvana-join: " + error_line(JOIN_ECHO[0]) + "\n", run)
                self.assertEqual(run.calls, [])


# Each step of a script below prints "== NAME STATUS" after its output.
STEPS = r"""
step() { # NAME COMMAND...
    local name=$1 status=0
    shift
    "$@" 2>&1 || status=$?
    echo "== $name $status"
}
"""


def steps(out):
    """{name: (status, output)} of each step of a script that used STEPS."""
    found, lines = {}, []
    for line in out.splitlines():
        done = re.fullmatch(r"== (\S+) (\d+)", line)
        if done:
            found[done.group(1)] = (int(done.group(2)), "\n".join(lines))
            lines = []
        else:
            lines.append(line)
    return found


class StandInTest(E2eCase):
    """The stand-ins ipa and the join tool against the simulated domain's
    real KDC and directory: they demand what the platform demands."""
    FQDN = "ws01.corp.example.test"

    def in_domain(self, script, the_domain, *sim, stdin=b""):
        status, out, err = in_client(STEPS + script, sim=["--domain", the_domain.folder] + list(sim), stdin=stdin)
        self.assertEqual(status, 0, out + err)
        return steps(out)

    def test_ipa_refuses_without_a_ticket_and_changes_nothing_for_an_account_that_is_no_administrator(self):
        the_domain = running_domain(self)
        the_domain.add_account("alice", b"alice-pass")
        found = self.in_domain(r"""
step without ipa host-show ws01.corp.example.test
step elsewhere env KRB5CCNAME=FILE:/run/no-such-cache ipa host_del ws01.corp.example.test --updatedns --continue
kinit -c FILE:/run/alice alice >/dev/null
export KRB5CCNAME=FILE:/run/alice
step add ipa host-add ws05.corp.example.test --random --force
step delete ipa host_del ws01.corp.example.test --updatedns --continue
step show ipa host-show ws01.corp.example.test
""", the_domain, stdin=b"alice-pass\n")
        refused = "ipa: ERROR: did not receive Kerberos credentials"
        self.assertEqual(found["without"], (1, refused))
        self.assertEqual(found["elsewhere"], (1, refused))
        entries = "cn=computers,cn=accounts,dc=corp,dc=example,dc=test"
        self.assertEqual(found["add"], (1, "ipa: ERROR: Insufficient access: Insufficient 'add' privilege to add the "
                                           f"entry 'fqdn=ws05.corp.example.test,{entries}'."))
        self.assertEqual(found["delete"][0], 1, found)
        self.assertIn("Insufficient 'delete' privilege", found["delete"][1])
        self.assertEqual(found["show"][0], 0, found)  # any account reads the hosts
        self.assertIsNone(the_domain.host("ws05.corp.example.test"))
        self.assertTrue(the_domain.host(self.FQDN)["keytab"])

    def test_host_add_random_prints_the_entry_and_a_password_that_joins_once(self):
        the_domain = running_domain(self)
        found = self.in_domain(r"""
step unresolved ipa host-add ws09.corp.example.test --random
step add bash -o pipefail -c 'ipa host-add ws01.corp.example.test --random | tee /run/added'
otp=$(sed -n 's/^  Random password: //p' /run/added)
step again ipa host-add ws01.corp.example.test --random --force
step join velto-freeipa-client -d corp.example.test -u '' -pc -p "$otp" -y --par '--hostname=ws01.corp.example.test '
step keytab env KRB5CCNAME=FILE:/run/host kinit -k host/ws01.corp.example.test
step spent velto-freeipa-client -d corp.example.test -u '' -pc -p "$otp" -y --par '--hostname=ws01.corp.example.test '
step show ipa host-show ws01
""", the_domain, "--fresh", "--kinit")
        self.assertEqual(found["unresolved"], (1, "ipa: ERROR: Host 'ws09.corp.example.test' does not have "
                                                  "corresponding DNS A/AAAA record"))
        status, added = found["add"]
        self.assertEqual(status, 0, added)
        lines = added.splitlines()
        otp = lines[4].removeprefix("  Random password: ") if len(lines) > 4 else ""
        self.assertEqual(lines, ["-" * 37, 'Added host "ws01.corp.example.test"', "-" * 37,
                                 "  Host name: ws01.corp.example.test", "  Random password: " + otp,
                                 "  Password: True", "  Keytab: False", "  Managed by: ws01.corp.example.test"])
        self.assertRegex(otp, r"^\S{22}$")
        self.assertEqual(found["again"], (1, 'ipa: ERROR: host with name "ws01.corp.example.test" already exists'))
        self.assertEqual(found["join"], (0, ""))
        self.assertEqual(found["keytab"][0], 0, "the keytab the join gave gets the host a ticket")
        self.assertEqual(found["spent"], (1, "Joining realm failed: Incorrect password.\n"
                                             "Installation failed. Rolling back changes."))
        self.assertEqual(found["show"], (0, "  Host name: ws01.corp.example.test\n"
                                            "  Principal name: host/ws01.corp.example.test@CORP.EXAMPLE.TEST\n"
                                            "  Password: False\n  Keytab: True\n"
                                            "  Managed by: ws01.corp.example.test"))

    def test_a_random_password_is_refused_to_an_enrolled_host_and_set_once_host_disable_took_its_keys(self):
        the_domain = running_domain(self)
        found = self.in_domain(r"""
step enrolled ipa host-mod ws01.corp.example.test --random
step disable ipa host-disable ws01
step keytab env KRB5CCNAME=FILE:/run/host kinit -k host/ws01.corp.example.test
step show ipa host-show ws01.corp.example.test
step again ipa host-disable ws01.corp.example.test
step mod bash -o pipefail -c 'ipa host-mod ws01.corp.example.test --random | tee /run/modified'
otp=$(sed -n 's/^  Random password: //p' /run/modified)
step join velto-freeipa-client -d corp.example.test -u '' -pc -p "$otp" -y --par '--hostname=ws01.corp.example.test '
step rejoined env KRB5CCNAME=FILE:/run/host kinit -k host/ws01.corp.example.test
step missing ipa host-mod ws07.corp.example.test --random
""", the_domain, "--kinit")
        self.assertEqual(found["enrolled"], (1, "ipa: ERROR: Password cannot be set on enrolled host."))
        self.assertEqual(found["disable"], (0, "-" * 40 + '\nDisabled host "ws01.corp.example.test"\n' + "-" * 40))
        self.assertNotEqual(found["keytab"][0], 0, "the KDC still takes the host's old keys")
        self.assertIn("  Keytab: False", found["show"][1])
        self.assertEqual(found["again"], (1, "ipa: ERROR: This entry is already disabled"))
        status, modified = found["mod"]
        self.assertEqual(status, 0, modified)
        self.assertEqual([line for line in modified.splitlines() if not line.startswith("  Random password: ")],
                         ["-" * 40, 'Modified host "ws01.corp.example.test"', "-" * 40,
                          "  Host name: ws01.corp.example.test", "  Password: True", "  Keytab: False",
                          "  Managed by: ws01.corp.example.test"])
        self.assertEqual(found["join"], (0, ""))
        self.assertEqual(found["rejoined"][0], 0, found["rejoined"])
        self.assertEqual(found["missing"], (2, "ipa: ERROR: ws07.corp.example.test: host not found"))

    def test_the_join_tool_refuses_a_wrong_password_an_account_that_may_not_join_and_another_domain(self):
        the_domain = running_domain(self)
        the_domain.add_account("alice", b"alice-pass")
        par = "'--hostname=ws01.corp.example.test '"
        found = self.in_domain(rf"""
step wrong velto-freeipa-client -d corp.example.test -u admin -p wrong -y --par {par}
step unknown velto-freeipa-client -d corp.example.test -u bob -p secret -y --par {par}
step user velto-freeipa-client -d corp.example.test -u alice -p alice-pass -y --par {par}
step domain velto-freeipa-client -d other.example.test -u admin -p secret -y --par {par}
step scenario velto-freeipa-client -d corp.example.test -u admin -p refused-by-the-scenario -y --par {par}
step enrolled test -e /etc/ipa/default.conf
step entry ipa host-show ws01.corp.example.test
step right velto-freeipa-client -d corp.example.test -u admin -p secret -y --par {par}
step conf cat /etc/ipa/default.conf
""", the_domain, "--fresh", "--kinit",
                               "--scenario", self.scenario("velto-freeipa-client * refused-by-the-scenario * -> exit=1"))
        failed = "\nInstallation failed. Rolling back changes."
        self.assertEqual(found["wrong"], (1, "kinit: Password incorrect while getting initial credentials" + failed))
        self.assertEqual(found["unknown"], (1, "kinit: Client 'bob@CORP.EXAMPLE.TEST' not found in Kerberos "
                                               "database while getting initial credentials" + failed))
        self.assertEqual(found["user"], (1, "Joining realm failed: No permission to join this host to the IPA "
                                            "domain." + failed))
        self.assertEqual(found["domain"], (1, "Unable to find IPA Server to join" + failed))
        self.assertEqual(found["scenario"], (1, ""))
        self.assertEqual(found["enrolled"][0], 1, "a refused join enrolled the host")
        self.assertEqual(found["entry"][0], 2, "a refused join made the host's entry")
        self.assertEqual(found["right"], (0, ""))
        self.assertIn("host = ws01.corp.example.test", found["conf"][1])
        self.assertTrue(the_domain.host(self.FQDN)["keytab"])

    def test_host_del_deletes_the_entry_and_its_dns_record_and_tells_of_a_host_not_found(self):
        the_domain = running_domain(self)
        found = self.in_domain(r"""
step delete ipa host_del ws01.corp.example.test --updatedns --continue
step gone ipa host-show ws01.corp.example.test
step continue ipa host_del ws01.corp.example.test --updatedns --continue
step stop ipa host_del ws01.corp.example.test
step unresolved ipa host-add ws01.corp.example.test
step name ipa host_del 'ws 01'
""", the_domain, "--kinit")
        self.assertEqual(found["delete"], (0, "-" * 39 + '\nDeleted host "ws01.corp.example.test"\n' + "-" * 39))
        self.assertEqual(found["gone"], (2, "ipa: ERROR: ws01.corp.example.test: host not found"))
        self.assertEqual(found["continue"], (0, "-" * 17 + '\nDeleted host ""\n' + "-" * 17 +
                                             "\n  Failed to remove: ws01.corp.example.test"))
        self.assertEqual(found["stop"], (2, "ipa: ERROR: ws01.corp.example.test: host not found"))
        self.assertIn("does not have corresponding DNS A/AAAA record", found["unresolved"][1])  # --updatedns
        self.assertEqual(found["name"][0], 1, found["name"])
        self.assertIn("ipa: ERROR: invalid 'hostname'", found["name"][1])

    def scenario(self, text):
        folder = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, folder)
        with open(os.path.join(folder, "scenario"), "w", encoding="utf-8") as f:
            f.write(text + "\n")
        return os.path.join(folder, "scenario")


def wait_for(condition, what, seconds=30):
    """Polls `condition` until it holds; fails naming `what` after `seconds`."""
    deadline = time.monotonic() + seconds
    while not condition():
        if time.monotonic() > deadline:
            raise AssertionError("timed out waiting for " + what)
        time.sleep(0.02)


def snapshot(roots, folder_times=True):
    """Every entry under `roots`, with what a change would alter. Without
    `folder_times` a folder's own times and size are left out: a file made
    and removed again meanwhile (by any program of the machine, such as a
    test run beside this one) leaves nothing behind, while a file left,
    removed or changed still shows."""
    seen = {}
    for root in roots:
        for folder, dirs, files in os.walk(root):
            for name in [""] + dirs + files:
                path = os.path.join(folder, name)
                try:
                    st = os.lstat(path)
                except FileNotFoundError:  # gone since the folder was listed
                    continue
                link = os.readlink(path) if os.path.islink(path) else None
                if stat.S_ISDIR(st.st_mode) and not folder_times:
                    seen[path] = (st.st_mode, st.st_ino)
                else:
                    seen[path] = (st.st_mode, st.st_ino, st.st_size, st.st_mtime_ns, st.st_ctime_ns, link)
    return seen


def probe_package(folder):
    """Builds, in `folder`, a small package that writes wherever a package
    install writes: files in /usr, a conffile in /etc, and from its postinst
    into /var, /opt and /run; its desktop entry and manual page set off the
    desktop-file-utils and man-db triggers as well. Returns its path."""
    root = os.path.join(folder, "probe")
    files = {
        "DEBIAN/control": "Package: korvana-sim-probe\nVersion: 1\nArchitecture: all\n"
                          "Maintainer: korvana-join tests <tests@example.test>\n"
                          "Description: a probe of the simulated client\n",
        "DEBIAN/conffiles": "/etc/korvana-sim-probe.conf\n",
        "DEBIAN/postinst": "#!/bin/sh\nset -e\nmkdir -p /var/lib/korvana-sim-probe /opt/korvana-sim-probe"
                           " /run/korvana-sim-probe\necho configured >/var/lib/korvana-sim-probe/state\n",
        "etc/korvana-sim-probe.conf": "setting = 1\n",
        "usr/sbin/korvana-sim-probe": "#!/bin/sh\ntest -f /var/lib/korvana-sim-probe/state\n",
        "usr/share/applications/korvana-sim-probe.desktop":
            "[Desktop Entry]\nType=Application\nName=Probe\nExec=/usr/sbin/korvana-sim-probe %f\n"
            "MimeType=application/x-korvana-sim-probe;\n",
        "usr/share/man/man8/korvana-sim-probe.8": ".TH KORVANA-SIM-PROBE 8\n.SH NAME\nkorvana-sim-probe \\- probe\n",
    }
    for name, text in files.items():
        path = os.path.join(root, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w", encoding="ascii") as f:
            f.write(text)
        os.chmod(path, 0o755 if name in ("DEBIAN/postinst", "usr/sbin/korvana-sim-probe") else 0o644)
    package = os.path.join(folder, "korvana-sim-probe_1_all.deb")
    subprocess.run(["dpkg-deb", "--root-owner-group", "--build", root, package], check=True,
                   stdout=subprocess.DEVNULL)
    return package


def changes(before, after):
    """The paths added, removed or altered between two snapshots."""
    return sorted(p for p in before.keys() | after.keys() if before.get(p) != after.get(p))


class IsolationTest(E2eCase):
    # Everything the client lays its mounts over. (/usr takes a few seconds.)
    MOUNTS = ["/usr", "/etc", "/var", "/opt", "/run"]

    def test_a_join_a_removal_and_a_package_install_change_nothing_outside_their_temporary_folder(self):
        with tempfile.TemporaryDirectory() as scratch, tempfile.TemporaryDirectory() as tmpdir:
            package = probe_package(scratch)
            before = snapshot(self.MOUNTS)
            env = dict(os.environ, TMPDIR=tmpdir)
            for options in (["-ri"] + ADMIN, ["-ri", "-R"]):
                run = Run(options, env=env)
                self.assertEqual(run.status, 0, run)
            install = subprocess.run(
                [SIM, "--", "/bin/sh", "-c", 'dpkg -i "$1" && korvana-sim-probe && dpkg -s korvana-sim-probe',
                 "install", package], stdout=subprocess.PIPE, stderr=subprocess.STDOUT, env=env, timeout=120)
            output = install.stdout.decode(errors="replace")
            self.assertEqual(install.returncode, 0, output)
            self.assertIn("Status: install ok installed", output)
            self.assertEqual(os.listdir(tmpdir), [], "the temporary folder was left behind")
            self.assertEqual(changes(before, snapshot(self.MOUNTS)), [])

    def test_the_client_refuses_to_run_when_one_of_its_mounts_is_missing(self):
        for folder in self.MOUNTS:
            with self.subTest(folder=folder):
                run = Run(["-i"] + ADMIN, env=dict(os.environ, KORVANA_SIM_BREAK_MOUNT=folder))
                self.assertEqual(run.status, 125, run)
                self.assertIn(f"refusing to run: {folder} is not the simulated client's", run.stderr)
                self.assertEqual((run.stdout, run.files), ("", None))

    def test_the_client_refuses_a_temporary_folder_that_its_mounts_would_hide(self):
        with tempfile.TemporaryDirectory() as scratch:
            os.symlink("/var/tmp", os.path.join(scratch, "link"))
            for tmpdir in ["/var/tmp", os.path.join(scratch, "link")]:
                with self.subTest(TMPDIR=tmpdir):
                    left_before = sorted(os.listdir("/var/tmp"))
                    run = Run(["-i"] + ADMIN, env=dict(os.environ, TMPDIR=tmpdir))
                    self.assertEqual(run.status, 125, run)
                    self.assertIn("would be hidden by the client's mounts", run.stderr)
                    self.assertEqual((run.stdout, run.files), ("", None))
                    self.assertEqual(sorted(os.listdir("/var/tmp")), left_before)


def namespaces_missing():
    if os.geteuid() != 0:
        return "not root"
    probe = subprocess.run(["unshare", "--mount", "--uts", "--propagation", "private", "true"],
                           stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    return probe.returncode and "unshare: " + probe.stderr.decode(errors="replace").strip()


def main(doc):
    """Runs the tests of the calling script: tests/e2e/SCRIPT PATH/TO/korvana-join [unittest arguments]."""
    global PROGRAM
    if len(sys.argv) < 2:
        sys.exit(doc)
    PROGRAM = os.path.abspath(sys.argv.pop(1))
    reason = namespaces_missing()
    if reason:
        print(f"SKIPPED: the simulated Korvana client needs root and mount/UTS namespaces ({reason})")
        sys.exit(77)
    unittest.main(module="__main__", verbosity=2)


if __name__ == "__main__":
    main(__doc__)
