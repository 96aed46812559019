#!/usr/bin/python3
"""End-to-end tests of the record that every run leaves in the system journal:
the built korvana-join inside the simulated Korvana client, whose fake journal
(korvana-sim --system-journal) keeps every entry that reaches its socket.

    tests/e2e/journal_test.py PATH/TO/korvana-join [unittest arguments]

Console joins that pass, fail or are tolerated, a removal, a join stopped by
SIGTERM, and wizard joins driven on a virtual display: for each, the entries,
their order, fields and priorities. The password reaches no byte of any
entry, and without a journal the program behaves exactly as with one. Exits
with 77 (skipped) where the client cannot be built.
"""
import os
import pwd
import signal
import subprocess
import tempfile
import time
import json

import e2e_test as e2e
import signals_test
from e2e_test import ADMIN, E2eCase, Run
from wizard_start_test import Xvfb, environment

STARTED, STAGE, ENDED = ("fa7260c1204c4a38947785a11471c613", "8432bd407faf44d8b1d166ba115a486c",
                         "ecf4fb46c630459ebd5195eb8ab5a987")
HOSTILE = "p'a\"ss \\ Пароль $x"  # quotes, a backslash, Cyrillic, a dollar sign
TITLE = "Ввод компьютера в домен Korvana"
# The fields an entry may have: every entry's, and those of a stage's and an end's.
COMMON_FIELDS = {"MESSAGE", "MESSAGE_ID", "PRIORITY", "SYSLOG_IDENTIFIER", "KORVANA_JOIN_RUN",
                 "KORVANA_JOIN_ACTION", "KORVANA_JOIN_FRONT_END", "KORVANA_JOIN_ADMIN", "KORVANA_JOIN_DOMAIN",
                 "KORVANA_JOIN_ACCOUNT", "KORVANA_JOIN_HOST", "KORVANA_JOIN_RUN_OF", "_TRANSPORT_FORM"}
STAGE_FIELDS = {"KORVANA_JOIN_STAGE", "KORVANA_JOIN_STAGES", "KORVANA_JOIN_COMMAND", "KORVANA_JOIN_STATUS",
                "KORVANA_JOIN_DURATION_MS"}
ENDED_FIELDS = {"KORVANA_JOIN_OUTCOME", "KORVANA_JOIN_FAILED_STAGE", "KORVANA_JOIN_SIGNAL"}


class Journal:
    """A scratch place for the fake journal's record of one run."""

    def __init__(self):
        self.folder = tempfile.TemporaryDirectory()
        self.path = os.path.join(self.folder.name, "system-journal")
        self.sim = ["--system-journal", self.path]

    def read(self):
        """(the entries as dicts of text, all raw bytes sent); the folder goes."""
        try:
            with open(self.path, encoding="utf-8") as f:
                entries = [{k: (v.encode("latin-1").decode("utf-8") if isinstance(v, str) else v)
                            for k, v in json.loads(line).items()} for line in f]
            with open(self.path + ".raw", "rb") as f:
                raw = f.read()
        finally:
            self.folder.cleanup()
        return entries, raw


def in_journal(options, **run_options):
    journal = Journal()
    run = Run(options, sim=journal.sim, **run_options)
    run.journal, run.raw = journal.read()
    return run


def outline(entries):
    """Each entry in a word: its kind, stage and status or outcome, and
    priority."""
    words = []
    for e in entries:
        kind = {STARTED: "started", STAGE: "stage", ENDED: "ended"}.get(e.get("MESSAGE_ID"), "?")
        if kind == "stage":
            kind += f" {e['KORVANA_JOIN_STAGE']}/{e['KORVANA_JOIN_STAGES']}={e['KORVANA_JOIN_STATUS']}"
        if kind == "ended":
            kind += " " + e["KORVANA_JOIN_OUTCOME"] + (f"@{e['KORVANA_JOIN_FAILED_STAGE']}"
                                                       if "KORVANA_JOIN_FAILED_STAGE" in e else "")
        words.append(f"{kind} p{e.get('PRIORITY')}")
    return words


def passing(first, last, count):
    return [f"stage {n}/{count}=0 p6" for n in range(first, last + 1)]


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


class JournalCase(E2eCase):
    def assertRun(self, entries, action, front_end, subject, admin=None, run_of=None):
        """Every entry is of one run with these common fields; returns its id."""
        admin = admin or expected_admin()
        run_id = entries[0]["KORVANA_JOIN_RUN"]
        self.assertRegex(run_id, "^[0-9a-f]{32}$")
        for e in entries:
            self.assertEqual(e["SYSLOG_IDENTIFIER"], "korvana-join", e)
            self.assertEqual(e["KORVANA_JOIN_RUN"], run_id, e)
            self.assertEqual(e["KORVANA_JOIN_ACTION"], action, e)
            self.assertEqual(e["KORVANA_JOIN_FRONT_END"], front_end, e)
            self.assertEqual(e["KORVANA_JOIN_ADMIN"], admin, e)
            self.assertEqual(e.get("KORVANA_JOIN_RUN_OF"), run_of, e)
            for name in ("DOMAIN", "ACCOUNT", "HOST"):
                self.assertEqual(e.get("KORVANA_JOIN_" + name), subject.get(name), (name, e))
            self.assertNotIn("\n", e["MESSAGE"], e)
            kind = {STARTED: set(), STAGE: STAGE_FIELDS, ENDED: ENDED_FIELDS}[e["MESSAGE_ID"]]
            self.assertLessEqual(set(e) - COMMON_FIELDS, kind, e)
        return run_id

    def assertNoSecret(self, raw, password):
        self.assertGreater(len(raw), 0)
        for form in (password.encode(), password.encode("unicode_escape")):
            self.assertNotIn(form, raw)


JOIN_SUBJECT = {"DOMAIN": "corp.example.test", "ACCOUNT": "admin", "HOST": "ws01"}


class ConsoleJournalTest(JournalCase):
    def test_each_console_run_records_its_start_every_stage_that_ran_and_its_end(self):
        cases = [
            ("a join that passes", ["-i"] + ADMIN, "", 0,
             ["started p6"] + passing(1, 9, 9) + ["ended success p6"]),
            ("a join whose fifth stage fails", ["-i"] + ADMIN,
             "korvana-salt-call patch_gp.run_update -> exit=1", 1,
             ["started p6"] + passing(1, 4, 9) + ["stage 5/9=1 p3", "ended failed@5 p3"]),
            ("a join whose join tool fails in the tolerated way", ["-i"] + ADMIN,
             'velto-freeipa-client -d * -> exit=1 stdout="server = ipa.corp.example.test"', 0,
             ["started p6", "stage 1/9=0 p6", "stage 2/9=1 p4"] + passing(3, 9, 9) + ["ended success p6"]),
        ]
        for name, options, scenario, status, expected in cases:
            with self.subTest(name):
                run = in_journal(options, scenario=scenario)
                self.assertEqual(run.status, status, run)
                self.assertEqual(outline(run.journal), expected, run.journal)
                self.assertRun(run.journal, "join", "console", JOIN_SUBJECT)
                join = run.journal[2]
                self.assertEqual(join["KORVANA_JOIN_COMMAND"], run.echo[1], "the echo's own line")
                if status:
                    self.assertEqual(run.journal[-1]["MESSAGE"],
                                     "Ввод компьютера в домен не удался: ошибка на этапе 5: "
                                     "korvana-salt-call patch_gp.run_update")

    def test_a_removal_records_the_host_name_as_read_and_a_reboot_follows_as_a_run_of_its_own(self):
        host = "ws01.corp.example.test"
        run = in_journal(["-ri", "-R"], hostname=host, env=dict(os.environ, SUDO_USER="alice"))
        self.assertEqual(run.status, 0, run)
        removal, reboot = run.journal[:12], run.journal[12:]
        self.assertEqual(outline(removal), ["started p6"] + passing(1, 10, 10) + ["ended success p6"])
        self.assertEqual(outline(reboot), ["started p6", "stage 1/1=0 p6", "ended success p6"])
        run_id = self.assertRun(removal, "remove", "console", {"HOST": host}, admin="alice")
        self.assertRun(reboot, "reboot", "console", {}, admin="alice", run_of=run_id)
        self.assertEqual(reboot[1]["KORVANA_JOIN_COMMAND"], "systemctl reboot")
        self.assertEqual([e["KORVANA_JOIN_COMMAND"] for e in removal[1:-1]], run.echo)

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
        self.assertEqual(outline(entries)[:2], ["started p6", "stage 1/9=0 p6"])
        # The join tool dies of the signal; its shell reports that in its way.
        self.assertRegex(outline(entries)[2], r"^stage 2/9=(-15|143) p3$")
        self.assertEqual(outline(entries)[3:], ["ended stopped p3"])
        self.assertEqual(entries[3]["KORVANA_JOIN_SIGNAL"], "15")
        self.assertRun(entries, "join", "console", JOIN_SUBJECT)

    def test_the_password_reaches_no_byte_sent_to_the_journal(self):
        options = ["-ri", "-c", "corp.example.test", "-u", "admin", "-p", HOSTILE, "-d", "ws01"]
        for scenario in ("", "velto-freeipa-client -d * -> exit=1"):
            with self.subTest(scenario=scenario):
                run = in_journal(options, scenario=scenario)
                self.assertNoSecret(run.raw, HOSTILE)
                self.assertNoSecret(run.raw, "Пароль")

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


class WizardJournalTest(JournalCase):
    def wizard_run(self, scenario, reboot, prefix=()):
        xvfb = Xvfb()
        self.addCleanup(xvfb.close)
        home = tempfile.mkdtemp()
        self.addCleanup(subprocess.run, ["rm", "-rf", home])
        os.chmod(home, 0o700)
        env = environment(home, DISPLAY=xvfb.display, QT_QPA_PLATFORM="xcb")

        def drive(command):
            process = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                       stderr=subprocess.PIPE, env=env)
            try:
                try:
                    Wizard(xvfb).join(HOSTILE, reboot)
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

        journal = Journal()
        run = Run([], scenario=scenario, prefix=prefix, execute=drive, sim=journal.sim)
        run.journal, run.raw = journal.read()
        self.assertEqual(run.status, 0, run)
        self.assertNoSecret(run.raw, HOSTILE)
        return run

    def test_a_wizard_join_whose_third_stage_fails_records_the_failure(self):
        # The discovery folder's place is taken by a file, so "mkdir -p" fails.
        blocked = ["/bin/sh", "-c", 'rm -rf /run/korvana-client-discovering && '
                   ': >/run/korvana-client-discovering && exec "$@"', "blocked"]
        run = self.wizard_run("", reboot=False, prefix=blocked)
        self.assertEqual(outline(run.journal),
                         ["started p6"] + passing(1, 2, 9) + ["stage 3/9=1 p3", "ended failed@3 p3"])
        self.assertRun(run.journal, "join", "wizard", JOIN_SUBJECT)
        self.assertEqual(run.journal[3]["KORVANA_JOIN_COMMAND"],
                         "mkdir -p /var/run/korvana-client-discovering/")

    def test_a_wizard_join_that_passes_and_accepts_the_reboot_records_two_runs(self):
        run = self.wizard_run("", reboot=True)
        join, reboot = run.journal[:11], run.journal[11:]
        self.assertEqual(outline(join), ["started p6"] + passing(1, 9, 9) + ["ended success p6"])
        self.assertEqual(outline(reboot), ["started p6", "stage 1/1=0 p6", "ended success p6"])
        run_id = self.assertRun(join, "join", "wizard", JOIN_SUBJECT)
        self.assertRun(reboot, "reboot", "wizard", {}, run_of=run_id)
        # The wizard's own stage line, the typed password masked as the console masks it.
        self.assertEqual(join[2]["KORVANA_JOIN_COMMAND"],
                         "/usr/bin/velto-freeipa-client -d 'corp.example.test' -u 'admin' -p '********' "
                         "-y --par '--hostname=ws01.corp.example.test '")
        self.assertEqual(run.calls[-1], e2e.REBOOT)


if __name__ == "__main__":
    e2e.main(__doc__)
