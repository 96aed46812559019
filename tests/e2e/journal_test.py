#!/usr/bin/python3
"""End-to-end tests of the record that every run leaves in the system journal:
the built korvana-join inside the simulated Korvana client, with Debian's own
systemd-journald running there (korvana-sim --real-journal) and the entries
read back with the real journalctl.

    tests/e2e/journal_test.py PATH/TO/korvana-join [unittest arguments]

Console joins that pass, fail or are tolerated, a removal, a join stopped by
SIGTERM, and wizard joins driven on a virtual display: for each, the entries,
their order, fields and priorities. The password reaches no byte of the
journal (the command line that journald adds included), nor the program's
own command line during a stage; a failed stage's entry says why; a journal
that stops reading holds no run; SIGQUIT leaves no core; the catalog explains
a run; syslog-ng's journal source passes the run on. Exits with 77 (skipped)
where the client cannot be built.
"""
import glob
import json
import os
import pty
import pwd
import re
import resource
import shlex
import signal
import subprocess
import tempfile
import time
import urllib.parse

import e2e_test as e2e
import signals_test
import stage_table
from e2e_test import ADMIN, E2eCase, Run, join_number, wait_for
from wizard_start_test import Xvfb, environment

SOURCE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
CATALOG = os.path.join(SOURCE, "data", "korvana-join.catalog")


def catalog_ids():
    """The message ids by the catalog's headings ("# Stage failed" and the
    id line under it): the catalog and the program define them, the tests
    take them from there."""
    ids, heading = {}, None
    with open(CATALOG, encoding="utf-8") as f:
        for line in f:
            if line.startswith("# ") and not heading:
                heading = line[2:].strip()
            elif line.startswith("-- ") and heading:
                ids[heading] = line.split()[1]
                heading = None
            elif not line.strip():
                heading = None
    return ids


IDS = catalog_ids()
KINDS = {IDS["Run started"]: "started", IDS["Stage passed"]: "passed", IDS["Stage tolerated"]: "tolerated",
         IDS["Stage failed"]: "failed", IDS["Run ended"]: "ended"}
HOSTILE = "p'a\"ss \\ Пароль $x"  # quotes, a backslash, Cyrillic, a dollar sign
TITLE = "Ввод компьютера в домен Korvana"
# The fields an entry of ours may have beside journald's own (those whose
# name begins with "_"): every entry's, and those of a stage's and an end's.
COMMON_FIELDS = {"MESSAGE", "MESSAGE_ID", "PRIORITY", "SYSLOG_FACILITY", "SYSLOG_IDENTIFIER", "KORVANA_JOIN_RUN",
                 "KORVANA_JOIN_ACTION", "KORVANA_JOIN_FRONT_END", "KORVANA_JOIN_ADMIN", "KORVANA_JOIN_DOMAIN",
                 "KORVANA_JOIN_ACCOUNT", "KORVANA_JOIN_HOST", "KORVANA_JOIN_FQDN", "KORVANA_JOIN_RUN_OF"}
STAGE_FIELDS = {"KORVANA_JOIN_STAGE", "KORVANA_JOIN_STAGES", "KORVANA_JOIN_COMMAND", "KORVANA_JOIN_STATUS",
                "KORVANA_JOIN_DURATION_MS", "KORVANA_JOIN_STDOUT", "KORVANA_JOIN_STDERR", "KORVANA_JOIN_SINCE",
                "KORVANA_JOIN_UNTIL"}
ENDED_FIELDS = {"KORVANA_JOIN_OUTCOME", "KORVANA_JOIN_DURATION_MS", "KORVANA_JOIN_FAILED_STAGE",
                "KORVANA_JOIN_FAILED_COMMAND", "KORVANA_JOIN_FAILED_STATUS", "KORVANA_JOIN_STAGE",
                "KORVANA_JOIN_SIGNAL", "KORVANA_JOIN_SINCE", "KORVANA_JOIN_UNTIL", "KORVANA_JOIN_HELD_BY_PID",
                "KORVANA_JOIN_HELD_BY_RUN"}
AUTHPRIV = "10"
REDACTED = "[строка скрыта: в ней был пароль]"


def console_escape(text):
    """The console's escape of its values (what the join tool is given)."""
    out = []
    for c in text:
        cp = ord(c)
        if c in "\\\t\n\r":
            out.append({"\\": "\\\\", "\t": "\\t", "\n": "\\n", "\r": "\\r"}[c])
        elif 0x20 <= cp <= 0x7E:
            out.append(c)
        else:
            out.append(f"\\x{cp:02x}" if cp < 0x100 else f"\\u{cp:04x}" if cp < 0x10000 else f"\\U{cp:08x}")
    return "".join(out)


def encodings(password):
    """The password, and the console's escape of it, in every encoding a
    tool may print it in, as bytes; of a password of more than three
    characters also each half, so that a password cut in two is found."""
    found = set()
    for p in {password, console_escape(password)}:
        found |= {p, repr(p), repr(repr(p)), p.encode("unicode_escape").decode("ascii"),
                  json.dumps(p)[1:-1], json.dumps(p, ensure_ascii=False)[1:-1], json.dumps(json.dumps(p))[1:-1],
                  shlex.quote(p), "'" + p.replace("'", "'\\''") + "'", urllib.parse.quote(p, safe=""),
                  repr(p.encode())[2:-1]}
    if len(password) > 3:
        found |= {password[:len(password) // 2], password[len(password) // 2:]}
    return {f.encode("utf-8", "surrogateescape") for f in found if f}


class Journal:
    """A scratch place for the real journal of one client."""

    def __init__(self, syslog_ng=False):
        self.folder = tempfile.TemporaryDirectory()
        self.root = self.folder.name
        self.sim = ["--real-journal", self.root]
        self.syslog_ng = os.path.join(self.root, "syslog-ng") if syslog_ng else None
        if syslog_ng:
            self.sim += ["--syslog-ng", self.syslog_ng]

    def journalctl(self, *options):
        return subprocess.run(["journalctl", "--directory", os.path.join(self.root, "run/log/journal"),
                               *options], stdout=subprocess.PIPE, stderr=subprocess.PIPE, check=True).stdout

    def read(self):
        """(our entries as dicts of text, or of bytes where a value is not
        UTF-8; all of the journal in export form); the folder goes."""
        try:
            entries = []
            for line in self.journalctl("-o", "json", "--all", "SYSLOG_IDENTIFIER=korvana-join").splitlines():
                entry = json.loads(line)
                entries.append({k: bytes(v) if isinstance(v, list) else v for k, v in entry.items()})
            export = self.journalctl("-o", "export", "--all")
            self.syslog_lines = []
            if self.syslog_ng:
                with open(self.syslog_ng, encoding="utf-8") as f:
                    self.syslog_lines = f.read().splitlines()
        finally:
            self.folder.cleanup()
        return entries, export


def in_journal(options, syslog_ng=False, **run_options):
    journal = Journal(syslog_ng)
    run = Run(options, sim=journal.sim, **run_options)
    run.journal, run.export = journal.read()
    run.syslog = journal.syslog_lines
    return run


def outline(entries):
    """Each entry in a word: its kind, stage and status or outcome, and
    priority."""
    words = []
    for e in entries:
        kind = KINDS.get(e.get("MESSAGE_ID"), "?")
        if kind in ("passed", "tolerated", "failed"):
            kind += f" {e['KORVANA_JOIN_STAGE']}/{e['KORVANA_JOIN_STAGES']}={e['KORVANA_JOIN_STATUS']}"
        if kind == "ended":
            kind += " " + e["KORVANA_JOIN_OUTCOME"] + (f"@{e['KORVANA_JOIN_FAILED_STAGE']}"
                                                       if "KORVANA_JOIN_FAILED_STAGE" in e else "")
        words.append(f"{kind} p{e.get('PRIORITY')}")
    return words


# The number of join and of removal stages, the join stage's number, and
# that of the Salt stage that the tests fail.
JOINS, REMOVALS = len(stage_table.JOIN), len(stage_table.REMOVAL)
JOIN_STAGE = stage_table.JOIN_STAGE
SALT_STAGE = join_number("korvana-salt-call patch_gp.run_update")


def passing(first, last, count=JOINS):
    return [f"passed {n}/{count}=0 p6" for n in range(first, last + 1)]


def failed_at(stage, status=1):
    """A join's entries for its stage `stage` that failed with `status`, and its end."""
    return [f"failed {stage}/{JOINS}={status} p3", f"ended failed@{stage} p3"]


def expected_admin(env=None):
    """Who the program should name as the admin, run from here with `env`:
    the program inherits this process's login uid."""
    env = os.environ if env is None else env
    if env.get("SUDO_USER"):
        return env["SUDO_USER"]
    uid = env.get("PKEXEC_UID")
    if not uid:
        with open("/proc/self/loginuid") as f:
            uid = f.read().strip()
        if uid == "4294967295":
            uid = str(os.getuid())
    try:
        return pwd.getpwuid(int(uid)).pw_name
    except (KeyError, ValueError):
        return uid


def on_terminal(command):
    """Runs `command` with its standard error on a new pseudo-terminal; its
    status, standard output and what the terminal showed."""
    master, slave = pty.openpty()
    process = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=slave)
    os.close(slave)
    shown = b""
    while True:
        try:
            chunk = os.read(master, 4096)
        except OSError:  # the terminal's last writer has gone
            break
        if not chunk:
            break
        shown += chunk
    stdout, _ = process.communicate(timeout=60)
    os.close(master)
    return process.returncode, stdout, shown


class JournalCase(E2eCase):
    def assertRun(self, entries, action, front_end, subject, admin=None, run_of=None):
        """Every entry is of one run with these common fields; returns its id."""
        admin = admin or expected_admin()
        run_id = entries[0]["KORVANA_JOIN_RUN"]
        self.assertRegex(run_id, "^[0-9a-f]{32}$")
        for e in entries:
            self.assertEqual(e["SYSLOG_IDENTIFIER"], "korvana-join", e)
            self.assertEqual(e["SYSLOG_FACILITY"], AUTHPRIV, e)
            self.assertEqual(e["KORVANA_JOIN_RUN"], run_id, e)
            self.assertEqual(e["KORVANA_JOIN_ACTION"], action, e)
            self.assertEqual(e["KORVANA_JOIN_FRONT_END"], front_end, e)
            self.assertEqual(e["KORVANA_JOIN_ADMIN"], admin, e)
            self.assertEqual(e.get("KORVANA_JOIN_RUN_OF"), run_of, e)
            for name in ("DOMAIN", "ACCOUNT", "HOST", "FQDN"):
                self.assertEqual(e.get("KORVANA_JOIN_" + name), subject.get(name), (name, e))
            self.assertIsInstance(e["MESSAGE"], str, "MESSAGE is valid UTF-8")
            self.assertNotIn("\n", e["MESSAGE"], e)
            kind = KINDS[e["MESSAGE_ID"]]
            own = {"started": set(), "ended": ENDED_FIELDS}.get(kind, STAGE_FIELDS)
            self.assertLessEqual({f for f in e if not f.startswith("_")} - COMMON_FIELDS, own, e)
        return run_id

    def assertNoSecret(self, data, password):
        self.assertGreater(len(data), 0)
        for form in encodings(password):
            self.assertNotIn(form, data)

    def assertHidden(self, run, password):
        """No form of `password` in the journal's export, in the environment
        of korvana-join or of the stage; the failed stage's kept output is
        the redacted lines."""
        failed = [e for e in run.journal if e.get("KORVANA_JOIN_STAGE") == "2" and "KORVANA_JOIN_OUTCOME" not in e]
        self.assertEqual(len(failed), 1, run.journal)
        kept = [failed[0]["KORVANA_JOIN_STDOUT"], failed[0]["KORVANA_JOIN_STDERR"]]
        caller = [e for e in run.entries if "caller" in e][0]
        places = {"export": run.export, "kept output": "\n".join(kept).encode(),
                  "korvana-join's environment": "\0".join(caller["caller_environ"]).encode("latin-1"),
                  "the stage's environment": "\0".join(caller["environ"]).encode("latin-1")}
        forms = encodings(password)
        for where, data in places.items():
            for form in forms if where != "export" else {f for f in forms if len(f) >= 4}:
                self.assertNotIn(form, data, f"{form!r} in {where}")
        self.assertEqual(kept[0], REDACTED, "the line cut in two is hidden whole")
        self.assertEqual(set(kept[1].splitlines()), {REDACTED}, kept[1])
        return caller


JOIN_SUBJECT = {"DOMAIN": "corp.example.test", "ACCOUNT": "admin", "HOST": "ws01", "FQDN": "ws01.corp.example.test"}
REMOVAL_SUBJECT = {"HOST": "ws01", "FQDN": "ws01.corp.example.test"}


class ConsoleJournalTest(JournalCase):
    def test_each_console_run_records_its_start_every_stage_that_ran_and_its_end(self):
        cases = [
            ("a join that passes", ["-i"] + ADMIN, "", 0,
             ["started p6"] + passing(1, JOINS) + ["ended success p6"]),
            ("a join whose Salt stage fails", ["-i"] + ADMIN,
             "korvana-salt-call patch_gp.run_update -> exit=1", 1,
             ["started p6"] + passing(1, SALT_STAGE - 1) + failed_at(SALT_STAGE)),
            ("a join whose join tool fails in the tolerated way", ["-i"] + ADMIN,
             'velto-freeipa-client -d * -> exit=1 stdout="server = ipa.corp.example.test"', 0,
             ["started p6"] + passing(1, JOIN_STAGE - 1) + [f"tolerated {JOIN_STAGE}/{JOINS}=1 p4"]
             + passing(JOIN_STAGE + 1, JOINS) + ["ended success p6"]),
        ]
        for name, options, scenario, status, expected in cases:
            with self.subTest(name):
                run = in_journal(options, scenario=scenario)
                self.assertEqual(run.status, status, run)
                self.assertEqual(outline(run.journal), expected, run.journal)
                self.assertRun(run.journal, "join", "console", JOIN_SUBJECT)
                join = run.journal[JOIN_STAGE]
                self.assertEqual(join["KORVANA_JOIN_COMMAND"], run.echo[JOIN_STAGE - 1], "the echo's own line")
                self.assertRegex(run.journal[-1]["KORVANA_JOIN_DURATION_MS"], "^[0-9]+$")
                if status:
                    end = run.journal[-1]
                    self.assertEqual(end["MESSAGE"], f"Ввод компьютера в домен не удался: ошибка на этапе {SALT_STAGE}: "
                                                     "korvana-salt-call patch_gp.run_update")
                    self.assertEqual((end["KORVANA_JOIN_FAILED_COMMAND"], end["KORVANA_JOIN_FAILED_STATUS"]),
                                     ("korvana-salt-call patch_gp.run_update", "1"))
                if "tolerated" in name:
                    self.assertEqual(join["KORVANA_JOIN_STDOUT"], "server = ipa.corp.example.test")

    def test_a_join_and_a_removal_of_one_host_share_the_host_fields(self):
        host = "ws01.corp.example.test"
        run = in_journal(["-ri", "-R"], hostname=host, env=dict(os.environ, SUDO_USER="alice"))
        self.assertEqual(run.status, 0, run)
        removal, reboot = run.journal[:REMOVALS + 2], run.journal[REMOVALS + 2:]
        self.assertEqual(outline(removal), ["started p6"] + passing(1, REMOVALS, REMOVALS) + ["ended success p6"])
        self.assertEqual(outline(reboot), ["started p6", "passed 1/1=0 p6", "ended success p6"])
        run_id = self.assertRun(removal, "remove", "console", REMOVAL_SUBJECT, admin="alice")
        self.assertRun(reboot, "reboot", "console", REMOVAL_SUBJECT, admin="alice", run_of=run_id)
        self.assertEqual(reboot[1]["KORVANA_JOIN_COMMAND"], "systemctl reboot")
        self.assertEqual([e["KORVANA_JOIN_COMMAND"] for e in removal[1:-1]], run.echo)
        join = in_journal(["-i"] + ADMIN, hostname=host)
        self.assertEqual({k: v for k, v in join.journal[0].items() if k in ("KORVANA_JOIN_HOST", "KORVANA_JOIN_FQDN")},
                         {k: v for k, v in removal[0].items() if k in ("KORVANA_JOIN_HOST", "KORVANA_JOIN_FQDN")})

    def test_a_host_name_that_is_not_utf8_keeps_message_valid_and_the_field_exact(self):
        bad_name = ["/usr/bin/python3", "-c", "import os, socket, sys; socket.sethostname(b'ws\\xff01.corp'); "
                    "os.execv(sys.argv[1], sys.argv[1:])"]
        # ipa refuses a name that is no DNS name: the removal fails at its
        # stage 2, whose entry holds the name too.
        run = in_journal(["-i", "-R"], prefix=bad_name)
        self.assertEqual(run.status, 1, run)
        self.assertIn("ipa: ERROR: invalid 'hostname'", run.stderr)
        ipa = stage_table.number(stage_table.removal(), "ipa host_del ")
        self.assertEqual(outline(run.journal), ["started p6"] + passing(1, ipa - 1, REMOVALS)
                         + [f"failed {ipa}/{REMOVALS}=1 p3", f"ended failed@{ipa} p3"])
        self.assertEqual(run.journal[ipa]["KORVANA_JOIN_COMMAND"], b"ipa host_del 'ws\xff01.corp' --updatedns --continue")
        self.assertEqual(run.journal[0]["KORVANA_JOIN_HOST"], b"ws\xff01")
        self.assertEqual(run.journal[0]["KORVANA_JOIN_FQDN"], b"ws\xff01.corp")
        for entry in run.journal:
            self.assertIsInstance(entry["MESSAGE"], str, entry)
        self.assertIn("«ws\\xff01.corp»", run.journal[0]["MESSAGE"])

    def test_a_removal_that_cannot_read_the_host_name_records_a_failed_run_without_a_stage(self):
        empty_name = ["/usr/bin/python3", "-c",
                      "import os, socket, sys; socket.sethostname(''); os.execv(sys.argv[1], sys.argv[1:])"]
        run = in_journal(["-i", "-R"], prefix=empty_name)
        self.assertEqual(run.status, 1, run)
        self.assertEqual(outline(run.journal), ["started p6", "ended failed p3"])
        self.assertRun(run.journal, "remove", "console", {})

    def test_a_join_stopped_by_sigterm_records_the_stopped_stage_and_then_the_stop(self):
        journal = Journal()
        run = signals_test.LiveRun(["-i"] + ADMIN, signals_test.HANGING,
                                   lambda r: os.kill(r.program_pid(), signal.SIGTERM), sim=journal.sim)
        entries, _ = journal.read()
        self.assertEqual(run.status, 128 + signal.SIGTERM, run)
        self.assertEqual(outline(entries)[:JOIN_STAGE], ["started p6"] + passing(1, JOIN_STAGE - 1))
        # The join tool dies of the signal; its shell reports that in its way.
        self.assertRegex(outline(entries)[JOIN_STAGE], f"^failed {JOIN_STAGE}/{JOINS}=(-15|143) p3$")
        self.assertEqual(outline(entries)[JOIN_STAGE + 1:], ["ended stopped p3"])
        end = entries[JOIN_STAGE + 1]
        self.assertEqual((end["KORVANA_JOIN_SIGNAL"], end["KORVANA_JOIN_STAGE"]), ("15", str(JOIN_STAGE)))
        self.assertRun(entries, "join", "console", JOIN_SUBJECT)

    def test_a_closed_standard_output_or_error_takes_nothing_of_the_journal(self):
        # The journal's socket must not become descriptor 1 or 2, where the
        # echo or a message would be written to it.
        for closed in ("1", "2"):
            with self.subTest(closed=closed):
                prefix = ["/bin/sh", "-c", f'exec "$@" {closed}>&-', "closed"]
                run = in_journal(["-i"] + ADMIN, prefix=prefix, scenario="korvana-salt-call * -> exit=1")
                self.assertEqual(run.status, 1, run)
                self.assertEqual(outline(run.journal),
                                 ["started p6"] + passing(1, SALT_STAGE - 1) + failed_at(SALT_STAGE))
                self.assertNotIn("Команда".encode(), run.export, "the error message went to the journal")

    def test_without_a_journal_the_program_writes_and_ends_exactly_as_with_one(self):
        cases = [(["-ri"] + ADMIN, ""), (["-i"] + ADMIN, "korvana-salt-call * -> exit=3"),
                 (["-i", "-R"], "")]
        for options, scenario in cases:
            with self.subTest(options=options, scenario=scenario):
                with_journal = in_journal(options, scenario=scenario)
                without = Run(options, scenario=scenario)
                self.assertGreater(len(with_journal.journal), 2)
                self.assertEqual((without.status, without.stdout, without.stderr, without.calls),
                                 (with_journal.status, with_journal.stdout, with_journal.stderr,
                                  with_journal.calls))


class PasswordTest(JournalCase):
    def test_the_password_reaches_no_byte_of_the_journal_nor_the_programs_command_line(self):
        # Every form the parser takes it in; the join tool records the
        # command line of korvana-join while its stage runs.
        base = ["-c", "corp.example.test", "-u", "admin", "-d", "ws01"]
        for password in ("Tr0ub4dor&3xyzzy", HOSTILE):
            forms = [["-i", "-p", password], ["-i", "-p" + password], ["-i", "--password", password],
                     ["-i", "--password=" + password], ["-i", "--passw=" + password], ["-i", "--pas", password],
                     ["-ip", password], ["-ip" + password]]
            # Each form in a join that passes; one also where the join tool
            # fails, so that its entry keeps what it wrote (the password too).
            runs = [(form, "velto-freeipa-client -d * -> record-caller", 0) for form in forms]
            runs.append((forms[0], "velto-freeipa-client -d * -> record-caller stderr-after=-p exit=1", 1))
            for form, scenario, status in runs:
                with self.subTest(form=form, scenario=scenario):
                    # The domain knows it as the join tool is given it.
                    run = in_journal(form + base, scenario=scenario, admin_password=console_escape(password))
                    self.assertEqual(run.status, status, run)
                    self.assertNoSecret(run.export, password)
                    self.assertIn(b"_CMDLINE=", run.export)
                    caller = [e["caller"] for e in run.entries if "caller" in e]
                    self.assertEqual(len(caller), 1, run.entries)
                    self.assertNoSecret(" ".join(caller[0]).encode("latin-1"), password)
                    self.assertNoSecret(" ".join(caller[0]).encode("latin-1"), "Пароль")
                    if status:
                        self.assertIn(("KORVANA_JOIN_STDERR=" + REDACTED).encode(), run.export)

    def test_sigquit_during_a_stage_leaves_no_core_dump_of_the_program_nor_of_the_stage(self):
        with open("/proc/sys/kernel/core_pattern") as f:
            pattern = f.read().strip()
        if pattern.startswith("|") or "/" in pattern:
            self.skipTest(f"core files do not land in the working folder here (core_pattern {pattern!r})")
        with tempfile.TemporaryDirectory() as folder:
            os.chmod(folder, 0o777)

            def cores_on():
                os.chdir(folder)
                resource.setrlimit(resource.RLIMIT_CORE, (resource.RLIM_INFINITY, resource.RLIM_INFINITY))

            # The control: a process of the same kind, without the hardening, does dump.
            control = subprocess.run(["/bin/sh", "-c", "kill -QUIT $$"], preexec_fn=cores_on)
            self.assertEqual(control.returncode, -signal.SIGQUIT)
            dumped = os.listdir(folder)
            if not dumped:
                self.skipTest("no core file even without the hardening (core dumps are off here)")
            for name in dumped:
                os.remove(os.path.join(folder, name))
            journal = Journal()
            old = os.getcwd()
            try:
                cores_on()
                run = signals_test.LiveRun(["-i"] + ADMIN, signals_test.HANGING,
                                           lambda r: os.kill(r.program_pid(), signal.SIGQUIT), sim=journal.sim)
            finally:
                os.chdir(old)
                resource.setrlimit(resource.RLIMIT_CORE, (0, resource.RLIM_INFINITY))
            entries, _ = journal.read()
            self.assertEqual(run.status, 128 + signal.SIGQUIT, run)
            self.assertEqual(outline(entries)[-1], "ended stopped p3")
            self.assertEqual(os.listdir(folder), [], "a core file was written")


class PasswordFormsTest(JournalCase):
    # The join tool fails and prints its -p argument in every form (stub's
    # stderr-forms), and one line of output cut in two by the 4 KiB window.
    LEAKING = "velto-freeipa-client -d * -> record-caller stderr-forms=-p stdout-straddle=-p exit=1"
    PASSWORDS = ["Пароль-2024", "C:\\Temp\\pw-2024", "it's-\"quoted\"-2024", "pa'ss \\ $HOME `x` Пароль;|&",
                 "first line\nsecond line", "L" * 300 + "-long", "ж"]

    def test_a_console_join_hides_every_form_of_the_password_from_the_journal_and_the_stages(self):
        for password in self.PASSWORDS:
            with self.subTest(password=password):
                options = ["-i", "-c", "corp.example.test", "-u", "admin", "-p", password, "-d", "ws01"]
                run = in_journal(options, scenario=self.LEAKING)
                self.assertEqual(run.status, 1, run)
                self.assertHidden(run, password)

    def test_through_sudo_its_command_line_is_masked_and_no_stage_inherits_the_password(self):
        password = "it's-Пароль-$2024"
        options = ["-i", "-c", "corp.example.test", "-u", "admin", "-p", password, "-d", "ws01"]
        run = in_journal(options, scenario=self.LEAKING, prefix=["sudo"])
        self.assertEqual(run.status, 1, run)
        caller = self.assertHidden(run, password)
        sudo_command = [v for v in caller["caller_environ"] if v.startswith("SUDO_COMMAND=")]
        self.assertEqual(len(sudo_command), 1, caller["caller_environ"])
        self.assertTrue(sudo_command[0].endswith(" -p ******** -d ws01"), sudo_command)
        self.assertIn("SUDO_COMMAND=", "\0".join(caller["environ"]))


class ReasonTest(JournalCase):
    def test_a_failed_stage_keeps_why_on_standard_output_always_and_on_standard_error_unless_on_a_terminal(self):
        password = "Tr0ub4dor&3"
        options = ["-i", "-c", "corp.example.test", "-u", "admin", "-p", password, "-d", "ws01"]
        reason = f"kinit: Password incorrect for admin ({password}, '{password}')"
        cases = [  # (where the stub says why, stderr on a terminal, kept fields)
            ("stdout", False, {"KORVANA_JOIN_STDOUT"}),
            ("stderr", False, {"KORVANA_JOIN_STDERR"}),
            ("stdout", True, {"KORVANA_JOIN_STDOUT"}),
            ("stderr", True, set()),
        ]
        for stream, terminal, kept in cases:
            with self.subTest(stream=stream, terminal=terminal):
                scenario = f"velto-freeipa-client -d * -> exit=1 {stream}={shlex.quote('line 1')} " \
                           f"{stream}={shlex.quote(reason)}"
                journal = Journal()
                run = Run(options, scenario=scenario, sim=journal.sim,
                          execute=on_terminal if terminal else None)
                run.journal, run.export = journal.read()
                self.assertEqual(run.status, 1, run)
                failed = run.journal[JOIN_STAGE]
                self.assertEqual(KINDS[failed["MESSAGE_ID"]], "failed")
                fields = {f for f in ("KORVANA_JOIN_STDOUT", "KORVANA_JOIN_STDERR") if f in failed}
                self.assertEqual(fields, kept, failed)
                for field in kept:
                    # The line that named the password is hidden whole.
                    self.assertEqual(failed[field], "line 1\n" + REDACTED)
                self.assertNoSecret(run.export, password)
                if stream == "stderr":
                    # Whoever reads our standard error sees what the stage wrote.
                    self.assertIn(reason, run.stderr.replace("\r\n", "\n"))

    def test_a_process_left_holding_the_stages_standard_error_does_not_hold_the_run(self):
        # Without the pipe (standard error on a terminal) nothing waits for it
        # anyway; through it, the run must not wait either.
        run = in_journal(["-i"] + ADMIN, scenario="systemctl stop * -> exit=1 stderr=failing hold-stderr=5")
        self.assertEqual(run.status, 1, run)
        self.assertLess(run.seconds, 4)
        self.assertEqual(run.journal[1]["KORVANA_JOIN_STDERR"], "failing")


class StalledJournalTest(JournalCase):
    # Fills the stopped journal's queue, datagram by datagram, until it is full.
    FILL = ("import socket\n"
            "s = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)\n"
            "try:\n"
            "    while True:\n"
            "        s.sendto(b'KORVANA_SIM_FILLER=1\\n', socket.MSG_DONTWAIT, '/run/systemd/journal/socket')\n"
            "except BlockingIOError:\n"
            "    pass\n")

    def test_a_journal_whose_queue_is_full_and_never_read_holds_no_run(self):
        stalled = ["/bin/sh", "-c", 'kill -STOP "$(cat /run/korvana-sim/journald.pid)" && '
                   '/usr/bin/python3 -c "$0" && exec "$@"', self.FILL]
        normal = in_journal(["-i"] + ADMIN)
        journal = Journal()
        run = Run(["-i"] + ADMIN, sim=journal.sim, prefix=stalled)
        entries, _ = journal.read()
        self.assertEqual(run.status, 0, run)
        self.assertJoinEcho(run)
        # Only a hang would exceed this: the stalled journal costs one short
        # wait, and a loaded machine may slow the run by more than that.
        self.assertLess(run.seconds, normal.seconds + 10)
        self.assertEqual(run.stderr, "korvana-join: системный журнал не принимает записи; запись об этом "
                                     "запуске будет неполной, работа продолжается.\n")
        self.assertEqual(len(entries), 0, "no entry reached the stopped journal")


# Runs the program with its standard output on a pipe of one page that
# nobody reads, holding all but ROOM bytes before the program starts: an echo
# that does not fit waits for room. Once the program has ended, says how.
STALLED_ECHO = r"""
import fcntl, os, subprocess, sys
room, argv = int(sys.argv[1]), sys.argv[2:]
read_end, write_end = os.pipe()
fcntl.fcntl(write_end, fcntl.F_SETPIPE_SZ, 4096)
os.write(write_end, b"f" * (4096 - room))
program = subprocess.Popen(argv, stdout=write_end)
os.close(write_end)
print(f"status {program.wait()}", flush=True)
"""


class StopRecordTest(JournalCase):
    def test_a_stop_while_the_echo_waits_for_room_is_recorded_with_the_last_stage_that_ended(self):
        first_echo = len(e2e.JOIN_ECHO[0]) + 1
        # (room in the pipe, what shows the moment has come, the entries
        # before the end, the stage the end names)
        cases = [(0, None, ["started p6"], None),
                 (first_echo, "first-done", ["started p6"] + passing(1, 1), "1")]
        for room, ready, before, stage in cases:
            with self.subTest(room=room):
                journal = Journal()

                def act(run):
                    found = []

                    def running():
                        try:
                            found.append(run.program_pid())
                        except AssertionError:
                            return False
                        return True
                    wait_for(running, "korvana-join running")
                    program = found[0]
                    wait_for(lambda: not signals_test.descendants(program), "no stage running")
                    time.sleep(0.3)  # the echo waits now
                    os.kill(program, signal.SIGTERM)

                run = signals_test.LiveRun(["-i"] + ADMIN, "systemctl stop * -> stderr=first-done", act,
                                           ready=ready, sim=journal.sim,
                                           wrap=["/usr/bin/python3", "-c", STALLED_ECHO, str(room)])
                entries, _ = journal.read()
                self.assertEqual(run.stdout, f"status {-signal.SIGTERM}\n", run)
                self.assertLess(run.seconds, 5, run)
                self.assertEqual(outline(entries), before + ["ended stopped p3"], entries)
                end = entries[-1]
                self.assertEqual((end["KORVANA_JOIN_SIGNAL"], end.get("KORVANA_JOIN_STAGE")), ("15", stage), end)
                self.assertEqual(end["MESSAGE"], "Ввод компьютера в домен прерван сигналом SIGTERM" +
                                 (f" после этапа {stage}." if stage else "."))
                self.assertRun(entries, "join", "console", JOIN_SUBJECT)
                self.assertEqual(len(run.calls), len(before) - 1, "no stage ran after the stop")


class ClockStepTest(JournalCase):
    LIBFAKETIME = next(iter(glob.glob("/usr/lib/*/faketime/libfaketime.so.1")), "")

    def test_a_join_tool_that_steps_the_clock_back_leaves_a_time_window_that_works(self):
        # The whole client's wall clock (the program's, its stages', journald's)
        # is libfaketime's, read from a file: the join tool's stage steps it
        # back an hour, as a tool that synchronises the clock may, and fails.
        if not self.LIBFAKETIME:
            self.skipTest("no libfaketime (faketime, scripts/install-deps)")
        with tempfile.TemporaryDirectory() as folder:
            clock = os.path.join(folder, "clock")
            with open(clock, "w") as f:
                f.write("+0\n")
            os.chmod(folder, 0o755)
            env = dict(os.environ, LD_PRELOAD=self.LIBFAKETIME, FAKETIME_TIMESTAMP_FILE=clock,
                       FAKETIME_NO_CACHE="1", FAKETIME_DONT_FAKE_MONOTONIC="1")

            def step_back(run):
                with open(clock, "w") as f:
                    f.write("-1h\n")

            journal = Journal()
            run = signals_test.LiveRun(["-i"] + ADMIN, "velto-freeipa-client -d * -> stderr=hanging hang=1 exit=1",
                                       step_back, env=env, sim=journal.sim)
            lines = journal.journalctl("-o", "json", "-t", "korvana-join").splitlines()
            entries = [json.loads(line) for line in lines]
            windows = [(e["KORVANA_JOIN_SINCE"], e["KORVANA_JOIN_UNTIL"]) for e in entries
                       if "KORVANA_JOIN_SINCE" in e]
            # The catalog's recipe, pasted: journalctl refuses an inverted window.
            pasted = [subprocess.run(["journalctl", "--directory", os.path.join(journal.root, "run/log/journal"),
                                      "-o", "json", "-S", since, "-U", until, "-t", "korvana-join"],
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE) for since, until in windows]
            journal.read()
        self.assertEqual(run.status, 1, run)
        self.assertEqual(outline(entries)[-2:], failed_at(JOIN_STAGE), entries)
        self.assertEqual(len(windows), 2, entries)
        for (since, until), done in zip(windows, pasted):
            self.assertLessEqual(float(since[1:]), float(until[1:]), (since, until))
            self.assertEqual(done.returncode, 0, done.stderr)
        # (journald stamps what it receives on the kernel's clock, which
        # libfaketime does not reach: which entries the window selects here
        # says nothing of a real step.)


class CatalogTest(JournalCase):
    def run_explained(self, options, scenario=""):
        """A run with the catalog installed in the client's own catalog folder
        and database (the machine's stay untouched): its `journalctl -x` text
        (`explained`), its entries (`json`), and the cursors of the entries
        that the explanation's time window selects when pasted."""
        with tempfile.TemporaryDirectory() as folder:
            out = os.path.join(folder, "out")
            os.chmod(folder, 0o777)
            script = ('out=$1; shift; mkdir -p /usr/lib/systemd/catalog && cp "$0" /usr/lib/systemd/catalog/ && '
                      'journalctl --update-catalog && "$@"; status=$?; journalctl --sync; '
                      'SYSTEMD_COLORS=0 journalctl -x --no-pager -o short-iso-precise -t korvana-join >"$out"; '
                      'journalctl -o json -t korvana-join >"$out.json"; exit $status')
            journal = Journal()
            run = Run(options, scenario=scenario, sim=journal.sim,
                      prefix=["/bin/sh", "-c", script, CATALOG, out])

            def window(since, until):
                lines = journal.journalctl("-o", "json", "-S", since, "-U", until, "-t", "korvana-join")
                return [json.loads(line)["__CURSOR"] for line in lines.splitlines()]
            with open(out, encoding="utf-8") as f:
                run.explained = f.read()
            with open(out + ".json", encoding="utf-8") as f:
                run.json = [json.loads(line) for line in f]
            # The explanation's time window, pasted as it stands.
            pasted = re.search(r"journalctl -o short-iso-precise -p warning -S (\S+) -U (\S+)\n", run.explained)
            run.window_cursors = pasted and window(pasted[1], pasted[2])
            journal.read()
        return run

    def test_a_passing_runs_explanation_stays_short(self):
        run = self.run_explained(["-i"] + ADMIN)
        self.assertEqual(run.status, 0, run)
        self.assertEqual(len(run.json), JOINS + 2)  # its start, each stage, its end
        self.assertLessEqual(len(run.explained.splitlines()), 100, run.explained)
        self.assertIn("░░", run.explained)

    def test_a_failed_run_is_explained_with_its_values_and_a_time_window_that_works(self):
        cases = [(["-i"] + ADMIN, 'velto-freeipa-client -d * -> exit=1 stderr="kinit: Password incorrect"'),
                 (["-i", "-R"], "velto-freeipa-client -U -y -> exit=1")]
        for options, scenario in cases:
            with self.subTest(options=options):
                run = self.run_explained(options, scenario)
                self.assertEqual(run.status, 1, run)
                run_id = run.json[0]["KORVANA_JOIN_RUN"]
                self.assertIn(f"KORVANA_JOIN_RUN={run_id}", run.explained)
                self.assertNotRegex(run.explained, r"@[A-Z_]+@")
                self.assertIn("korvana-join -i -f -c DOMAIN -u ACCOUNT -d ws01", run.explained)
                self.assertIn("THE REMOVAL", run.explained)
                # The recipe's time window, pasted: it holds the whole run.
                self.assertEqual(run.window_cursors, [e["__CURSOR"] for e in run.json], run.explained)


class SyslogNgTest(JournalCase):
    def test_syslog_ngs_journal_source_passes_the_run_on_without_the_password(self):
        options = ["-i", "-c", "corp.example.test", "-u", "admin", "--password=" + HOSTILE, "-d", "ws01"]
        run = in_journal(options, syslog_ng=True, scenario="korvana-salt-call patch_gp.* -> exit=1")
        self.assertEqual(run.status, 1, run)
        ours = [json.loads(line) for line in run.syslog if '"korvana-join"' in line]
        ours = [e for e in ours if e.get("J", {}).get("SYSLOG_IDENTIFIER") == "korvana-join"]
        self.assertEqual(len(ours), len(run.journal))
        run_id = run.journal[0]["KORVANA_JOIN_RUN"]
        self.assertEqual({e["J"]["KORVANA_JOIN_RUN"] for e in ours}, {run_id})
        self.assertEqual(ours[-1]["J"]["KORVANA_JOIN_OUTCOME"], "failed")
        self.assertIn("_CMDLINE", ours[0]["J"])
        self.assertNoSecret("\n".join(run.syslog).encode(), HOSTILE)
        self.assertNoSecret("\n".join(run.syslog).encode(), "Пароль")


class Wizard:
    """Drives the wizard on a virtual display by its windows' sizes and the
    places of their buttons, as a person would with the mouse."""

    def __init__(self, xvfb):
        self.xvfb = xvfb

    def window(self, size, seconds=60):
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            try:
                ids = self.xvfb.xdotool("search", "--onlyvisible", "--name", f"^{TITLE}$")
            except subprocess.CalledProcessError:
                ids = []
            if len(ids) == 1 and size in self.xvfb.xdotool("getwindowgeometry", ids[0]):
                return ids[0]
            time.sleep(0.1)
        raise AssertionError(f"no single visible {size} window")

    def click(self, window, x, y):
        self.xvfb.xdotool("mousemove", "--sync", "--window", window, str(x), str(y), "click", "1")

    def type_into(self, window, x, y, text):
        self.xvfb.map_characters(text)
        self.click(window, x, y)
        self.xvfb.xdotool("type", "--delay", "20", "--", text)

    def join(self, password, reboot):
        """Fills the data-entry window, confirms, starts; then answers the
        outcome window ("Да" for the reboot, else "Нет"; "Закрыть" after a
        failure)."""
        entry = self.window("550x605")
        for y, text in ((120, "corp.example.test"), (220, "admin"), (310, "ws01"), (410, password)):
            self.type_into(entry, 200, y, text)
        self.click(entry, 90, 572)   # "Добавить в домен"
        self.click(self.window("300x200"), 54, 142)   # "Да"
        self.click(self.window("404x160"), 200, 102)  # "Начать установку"
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline:
            for size, (x, y) in (("330x200", (54, 142) if reboot else (244, 142)), ("300x180", (144, 122))):
                try:
                    window = self.window(size, seconds=0.5)
                except AssertionError:
                    continue
                self.click(window, x, y)
                return
        raise AssertionError("no outcome window")


def driven(command, env, drive, started=lambda process: None):
    """Runs the client's `command`, the wizard, with `env` while `drive()`
    acts on its windows, and tells `started` its process; returns (status,
    standard output, standard error) as Run's `execute` does. When `drive()`
    fails, the wizard's standard error is in the failure."""
    process = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, env=env)
    started(process)
    try:
        try:
            drive()
        except AssertionError as e:
            process.kill()
            _, stderr = process.communicate()
            raise AssertionError(f"{e}; the wizard's standard error: {stderr.decode()}") from e
        stdout, stderr = process.communicate(timeout=60)
    finally:
        if process.poll() is None:
            process.kill()
            process.wait()
    return process.returncode, stdout, stderr


class WizardJournalTest(JournalCase):
    def wizard_run(self, scenario, reboot, prefix=()):
        xvfb = Xvfb()
        self.addCleanup(xvfb.close)
        home = tempfile.mkdtemp()
        self.addCleanup(subprocess.run, ["rm", "-rf", home])
        os.chmod(home, 0o700)
        env = environment(home, DISPLAY=xvfb.display, QT_QPA_PLATFORM="xcb")

        def drive(command):
            return driven(command, env, lambda: Wizard(xvfb).join(HOSTILE, reboot))

        journal = Journal()
        # The wizard gives the join tool the password as typed.
        run = Run([], scenario=scenario, prefix=prefix, execute=drive, sim=journal.sim, admin_password=HOSTILE)
        run.journal, run.export = journal.read()
        self.assertEqual(run.status, 0, run)
        self.assertNoSecret(run.export, HOSTILE)
        return run

    def test_a_wizard_join_whose_mkdir_stage_fails_records_the_failure_and_why(self):
        # The discovery folder's place is taken by a file, so "mkdir -p" fails.
        blocked = ["/bin/sh", "-c", 'rm -rf /run/korvana-client-discovering && '
                   ': >/run/korvana-client-discovering && exec "$@"', "blocked"]
        run = self.wizard_run("", reboot=False, prefix=blocked)
        mkdir = join_number("mkdir -p /var/run/korvana-client-discovering/")
        self.assertEqual(outline(run.journal), ["started p6"] + passing(1, mkdir - 1) + failed_at(mkdir))
        self.assertRun(run.journal, "join", "wizard", JOIN_SUBJECT)
        self.assertEqual(run.journal[mkdir]["KORVANA_JOIN_COMMAND"],
                         "mkdir -p /var/run/korvana-client-discovering/")
        self.assertIn("File exists", run.journal[mkdir]["KORVANA_JOIN_STDERR"])

    def test_a_wizard_join_whose_join_tool_fails_keeps_its_standard_error_masked(self):
        # The stand-in repeats the password it received, as typed.
        scenario = "velto-freeipa-client -d * -> exit=1 stderr='wrong password:' stderr-after=-p"
        run = self.wizard_run(scenario, reboot=False)
        self.assertEqual(outline(run.journal)[-2:], failed_at(JOIN_STAGE))
        self.assertEqual(run.journal[JOIN_STAGE]["KORVANA_JOIN_STDERR"], "wrong password:\n" + REDACTED)

    def test_a_wizard_join_whose_join_tool_prints_the_password_in_every_form_keeps_none(self):
        run = self.wizard_run(PasswordFormsTest.LEAKING, reboot=False)
        self.assertEqual(outline(run.journal)[-2:], failed_at(JOIN_STAGE))
        self.assertHidden(run, HOSTILE)

    def test_a_wizard_join_that_passes_and_accepts_the_reboot_records_two_runs(self):
        run = self.wizard_run("", reboot=True)
        join, reboot = run.journal[:JOINS + 2], run.journal[JOINS + 2:]
        self.assertEqual(outline(join), ["started p6"] + passing(1, JOINS) + ["ended success p6"])
        self.assertEqual(outline(reboot), ["started p6", "passed 1/1=0 p6", "ended success p6"])
        run_id = self.assertRun(join, "join", "wizard", JOIN_SUBJECT)
        self.assertRun(reboot, "reboot", "wizard", REMOVAL_SUBJECT, run_of=run_id)
        # The wizard's own stage line, the typed password masked as the console masks it.
        self.assertEqual(join[2]["KORVANA_JOIN_COMMAND"],
                         "/usr/bin/velto-freeipa-client -d 'corp.example.test' -u 'admin' -p '********' "
                         "-y --par '--hostname=ws01.corp.example.test '")
        self.assertEqual(run.calls[-1], e2e.REBOOT)


if __name__ == "__main__":
    e2e.main(__doc__)
