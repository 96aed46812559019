#!/usr/bin/python3
"""End-to-end tests of one run at a time: the machine lock, the wizard's run
that outlives its window, and the second stop signal. The built korvana-join
runs in the simulated Korvana client, with Debian's own systemd-journald
running there (korvana-sim --real-journal) and the entries read back with
the real journalctl.

    tests/e2e/lock_test.py PATH/TO/korvana-join [unittest arguments]

Two runs started together in one client: the second refuses, runs nothing
and is recorded; a run after the first proceeds. The wizard killed, or cut
from its X server, during the join stage: its run goes on to its end, is
recorded, never reboots, and a console join meanwhile refuses. A stage that
ignores the stop signals: the second signal ends it, recorded, also after
2 GiB of output. Exits with 77 (skipped)
where the client cannot be built.
"""
import os
import signal
import subprocess
import tempfile
import time

import e2e_test as e2e
import journal_test
import signals_test
from e2e_test import ADMIN, SIM, Run, wait_for
from journal_test import (IDS, JOIN_STAGE, JOIN_SUBJECT, JOINS, REMOVAL_SUBJECT, REMOVALS, Journal, JournalCase,
                          Wizard, expected_admin, outline, passing)
from wizard_start_test import Xvfb, environment

LOCK_HELD = "korvana-join: на этом компьютере уже выполняется другой запуск korvana-join"
# The exit status of that refusal alone (korvana-join(8), EXIT STATUS).
LOCK_HELD_STATUS = 75
# The first join's tool waits (for a stop signal that does not come), and
# says so on standard error; any other join goes straight through.
FIRST_WAITS = "velto-freeipa-client * --hostname=ws02.* -> stderr=hanging hang=4"
FIRST = ["-c", "corp.example.test", "-u", "admin", "-p", "secret", "-d", "ws02"]

# Runs inside one client: a first join in the background and, while its join
# stage waits, a second join and a removal; once the first has ended, a
# removal. Each one's output, status and pid go to the folder $1.
TOGETHER = r"""
dir=$1; shift
"$@" -i -c corp.example.test -u admin -p secret -d ws02 >"$dir/first.out" 2>"$dir/first.err" &
first=$!
echo $first >"$dir/first.pid"
for i in $(seq 600); do grep -q hanging "$dir/first.err" && break; sleep 0.05; done
cp /run/korvana-join.lock "$dir/lock"
"$@" -i -c corp.example.test -u admin -p secret -d ws01 >"$dir/join.out" 2>"$dir/join.err"
echo $? >"$dir/join.status"
"$@" -i -R >"$dir/removal.out" 2>"$dir/removal.err"
echo $? >"$dir/removal.status"
wait $first
echo $? >"$dir/first.status"
# The first join enrolled the client in first.test: the removal's is the test realm's.
cp /run/korvana-e2e/default.conf /etc/ipa/default.conf
"$@" -i -R >"$dir/after.out" 2>"$dir/after.err"
echo $? >"$dir/after.status"
"""

# Runs a command as its child subreaper: it ends once the command and every
# process that the command left behind (re-parented here) have ended, and
# reports the command's own status (128 + n when killed by signal n).
SUBREAPER = r"""
import ctypes, os, subprocess, sys
ctypes.CDLL(None).prctl(36, 1, 0, 0, 0)  # PR_SET_CHILD_SUBREAPER
status = subprocess.Popen(sys.argv[1:]).wait()
while True:
    try:
        os.wait()
    except ChildProcessError:
        break
sys.exit(128 - status if status < 0 else status)
"""


def read(path):
    with open(path, encoding="utf-8", errors="replace") as f:
        return f.read()


def runs(entries):
    """The entries grouped by run, in the order the runs started."""
    grouped = {}
    for e in entries:
        grouped.setdefault(e["KORVANA_JOIN_RUN"], []).append(e)
    return list(grouped.values())


def program_processes(root):
    """(pid, leads its session) of each korvana-join process below `root`."""
    found = []
    for pid in signals_test.descendants(root):
        try:
            if os.readlink(f"/proc/{pid}/exe") == os.path.realpath(e2e.PROGRAM):
                found.append((pid, os.getsid(pid) == pid))
        except OSError:
            pass
    return found


def open_files(pid):
    """What each open descriptor of `pid` refers to, by number."""
    return {int(fd): os.readlink(f"/proc/{pid}/fd/{fd}") for fd in os.listdir(f"/proc/{pid}/fd")}


class LockCase(JournalCase):
    def assertRefused(self, entries, action, front_end, subject, holder_pid, holder_run):
        """`entries` are one refused run of `subject`: a start and a refusal
        naming the holder."""
        self.assertEqual(outline(entries), ["started p6", "ended refused p4"], entries)
        self.assertRun(entries, action, front_end, subject)
        end = entries[1]
        self.assertEqual(end["MESSAGE_ID"], IDS["Run ended"])
        self.assertEqual(end["KORVANA_JOIN_HELD_BY_PID"], str(holder_pid), end)
        self.assertEqual(end["KORVANA_JOIN_HELD_BY_RUN"], holder_run, end)
        self.assertIn("уже выполняется другой запуск korvana-join", end["MESSAGE"])

    def assertRefusalLine(self, stderr, holder_pid, front_end, holder_run):
        self.assertEqual(len(stderr.splitlines()), 1, stderr)
        self.assertTrue(stderr.startswith(LOCK_HELD), stderr)
        for part in (f"процесс {holder_pid}", f"интерфейс {front_end}", f"администратор {expected_admin()}",
                     f"запуск {holder_run}"):
            self.assertIn(part, stderr)
        self.assertRegex(stderr, r"начат \d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d\d:\d\d")


class ConsoleLockTest(LockCase):
    def test_runs_started_during_a_join_refuse_and_a_run_after_it_proceeds(self):
        with tempfile.TemporaryDirectory() as scratch:
            os.chmod(scratch, 0o755)
            journal = Journal()
            run = Run([], scenario=FIRST_WAITS, sim=journal.sim,
                      prefix=["/bin/bash", "-c", TOGETHER, "together", scratch])
            entries, _ = journal.read()
            self.assertEqual(run.status, 0, run)
            out = {name: read(os.path.join(scratch, name)) for name in os.listdir(scratch)}

        first_pid = int(out["first.pid"])
        self.assertEqual(out["first.status"].strip(), "0", out["first.err"])
        self.assertEqual(out["after.status"].strip(), "0", out["after.err"])
        first, join, removal, after = runs(entries)
        self.assertEqual(outline(first), ["started p6"] + passing(1, JOINS) + ["ended success p6"])
        self.assertRun(first, "join", "console", dict(JOIN_SUBJECT, HOST="ws02", FQDN="ws02.corp.example.test"))
        first_run = first[0]["KORVANA_JOIN_RUN"]
        # While held, the lock file names its holder.
        self.assertEqual(out["lock"].splitlines()[:3],
                         [f"pid={first_pid}", "front_end=console", f"admin={expected_admin()}"])
        self.assertEqual(out["lock"].splitlines()[4], f"run={first_run}")

        for name, refused, action, subject in (("join", join, "join", JOIN_SUBJECT),
                                               ("removal", removal, "remove", REMOVAL_SUBJECT)):
            with self.subTest(name):
                self.assertEqual(out[name + ".status"].strip(), str(LOCK_HELD_STATUS))
                self.assertEqual(out[name + ".out"], "", "no stage was echoed")
                self.assertRefusalLine(out[name + ".err"], first_pid, "console", first_run)
                self.assertRefused(refused, action, "console", subject, first_pid, first_run)
        # The refused join names what it was asked for, the removal the
        # machine it would have removed (assertRefused).
        self.assertEqual(outline(after), ["started p6"] + passing(1, REMOVALS, REMOVALS) + ["ended success p6"])
        # The platform saw the first join and the later removal, nothing else.
        self.assertEqual(sum(1 for program, _ in run.calls if program.endswith("velto-freeipa-client")), 2,
                         run.calls)


class SecondSignalTest(LockCase):
    def test_a_stage_that_ignores_the_stop_signals_ends_at_the_second(self):
        for sig in (signal.SIGTERM, signal.SIGINT):
            with self.subTest(sig.name):
                journal = Journal()
                alive_after_first = []

                def act(run):
                    os.kill(run.program_pid(), sig)
                    time.sleep(1.5)
                    alive_after_first.append(run.proc.poll() is None)
                    os.kill(run.program_pid(), sig)

                run = signals_test.LiveRun(["-i"] + ADMIN, "velto-freeipa-client -d * -> stderr=hanging deaf=60",
                                           act, sim=journal.sim)
                entries, _ = journal.read()
                self.assertEqual(alive_after_first, [True], "the first signal alone does not end it")
                self.assertEqual(run.status, 128 + sig, run)
                self.assertLess(run.seconds, 1.5 + 5, "the second signal ends it within a few seconds")
                self.assertEqual(run.left_behind, [], "no process of the stage is left")
                self.assertEqual(outline(entries)[:JOIN_STAGE], ["started p6"] + passing(1, JOIN_STAGE - 1))
                self.assertEqual(outline(entries)[-1], "ended stopped p3")
                self.assertEqual(entries[-1]["KORVANA_JOIN_SIGNAL"], str(int(sig)))

    def test_a_stage_that_wrote_2_gib_and_holds_out_is_recorded_by_the_second_signal_holding_its_output_once(self):
        # One line of 2 GiB: the longest walk through an output that the
        # record could make. The last resort, half a second after the second
        # signal, must find the stage and the stop recorded.
        size = 2 << 30
        journal = Journal()
        seen = {"peak kB": 0}

        def act(run):
            program = run.program_pid()
            os.kill(program, signal.SIGTERM)
            time.sleep(1)
            seen["alive after the first"] = run.proc.poll() is None

            def gone():
                try:
                    with open(f"/proc/{program}/status") as f:
                        peak = [int(line.split()[1]) for line in f if line.startswith("VmHWM:")]
                    seen["peak kB"] = max([seen["peak kB"]] + peak)
                except OSError:
                    return True
                return False

            sent = time.monotonic()
            os.kill(program, signal.SIGTERM)
            wait_for(gone, "the program's end", 20)
            seen["seconds"] = time.monotonic() - sent

        run = signals_test.LiveRun(["-i"] + ADMIN,
                                   f"velto-freeipa-client -d * -> stdout-one-line={size} stderr=hanging deaf=60",
                                   act, sim=journal.sim)
        entries, _ = journal.read()
        self.assertEqual(run.status, 128 + signal.SIGTERM, run)
        self.assertTrue(seen["alive after the first"], seen)
        self.assertLess(seen["seconds"], 5, "the second signal ends it within a few seconds")
        self.assertEqual(run.left_behind, [], "no process of the stage is left")
        self.assertEqual(outline(entries)[:JOIN_STAGE], ["started p6"] + passing(1, JOIN_STAGE - 1))
        self.assertRegex(outline(entries)[JOIN_STAGE], f"^failed {JOIN_STAGE}/{JOINS}=-?[0-9]+ p3$",
                         entries[JOIN_STAGE:])
        # The one line never ended: its rest, never read, may hold the rest of
        # a password, so none of it is kept.
        self.assertNotIn("KORVANA_JOIN_STDOUT", entries[JOIN_STAGE], "an unfinished line is left out")
        self.assertEqual(outline(entries)[JOIN_STAGE + 1:], ["ended stopped p3"])
        self.assertEqual((entries[-1]["KORVANA_JOIN_STAGE"], entries[-1]["KORVANA_JOIN_SIGNAL"]),
                         (str(JOIN_STAGE), "15"))
        # Read once into memory, never copied.
        self.assertLess(seen["peak kB"] * 1024, size * 1.25, seen)


# Runs the program with its standard error on a pipe that nobody reads,
# full before the program starts (a stalled SSH session, a paused pager);
# once the program has ended, says how, and whether the machine lock is free.
STALLED_READER = r"""
import fcntl, os, subprocess, sys
read_end, write_end = os.pipe()
os.set_blocking(write_end, False)
try:
    while True:
        os.write(write_end, b"f" * 4096)
except BlockingIOError:
    pass
os.set_blocking(write_end, True)
program = subprocess.Popen(sys.argv[1:], stderr=write_end)
os.close(write_end)
status = program.wait()
with open("/run/korvana-join.lock", "a") as lock:
    try:
        fcntl.flock(lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
        free = "free"
    except BlockingIOError:
        free = "held"
print(f"status {status} lock {free}", flush=True)
"""


class StalledReaderTest(LockCase):
    def test_a_reader_that_stops_reading_standard_error_holds_no_stop_signal_nor_the_lock(self):
        # The join tool writes to its standard error, which the relay cannot
        # pass on. (scenario, the stop signals it takes): a tool that obeys
        # the first, and one that holds out until the second.
        cases = [("velto-freeipa-client -d * -> stderr=hanging hang=30", 1),
                 ("velto-freeipa-client -d * -> stderr=hanging deaf=60", 2)]
        for scenario, signals in cases:
            with self.subTest(signals=signals):
                journal = Journal()
                took = []

                def act(run):
                    run.join_tool_pid()
                    time.sleep(0.5)  # its line waits for room in the relay
                    program = run.program_pid()
                    for n in range(signals):
                        if n:
                            time.sleep(1)
                        os.kill(program, signal.SIGTERM)
                    sent = time.monotonic()
                    wait_for(lambda: not os.path.exists(f"/proc/{program}"), "the program's end", 20)
                    took.append(time.monotonic() - sent)

                run = signals_test.LiveRun(["-i"] + ADMIN, scenario, act, ready=None, sim=journal.sim,
                                           wrap=["/usr/bin/python3", "-c", STALLED_READER])
                entries, _ = journal.read()
                # The promise is a second; the bound only catches a hang.
                self.assertLess(took[0], 3, run)
                self.assertEqual(run.echo[-1], f"status {-signal.SIGTERM} lock free", run)
                self.assertEqual(run.left_behind, [], run)
                self.assertEqual(outline(entries)[:JOIN_STAGE], ["started p6"] + passing(1, JOIN_STAGE - 1))
                self.assertEqual(outline(entries)[-1], "ended stopped p3")
                self.assertEqual(entries[-1]["KORVANA_JOIN_SIGNAL"], str(int(signal.SIGTERM)))


class WizardOutlivesTest(LockCase):
    """The wizard's join, its window gone during the join stage."""

    def wizard_gone_during_the_join(self, cut, console_meanwhile=True):
        xvfb = Xvfb()
        self.addCleanup(lambda: xvfb.process.poll() is None and xvfb.close())
        scratch = tempfile.mkdtemp()
        self.addCleanup(subprocess.run, ["rm", "-rf", scratch])
        home = os.path.join(scratch, "home")
        os.mkdir(home, 0o700)
        env = environment(home, DISPLAY=xvfb.display, QT_QPA_PLATFORM="xcb")
        paths = {name: os.path.join(scratch, name) for name in ("scenario", "journal", "files", "err")}
        with open(paths["scenario"], "w", encoding="utf-8") as f:
            f.write("velto-freeipa-client -d * -> stderr=hanging hang=6\n")
        journal = Journal()
        command = [SIM, "--scenario", paths["scenario"], "--journal", paths["journal"], "--files",
                   paths["files"]] + journal.sim + ["--", "/usr/bin/python3", "-c", SUBREAPER, e2e.PROGRAM]
        with open(paths["err"], "wb") as err:
            sim = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=err,
                                   env=env)
        try:
            wizard = Wizard(xvfb)
            entry = wizard.window("550x605")
            for y, text in ((120, "corp.example.test"), (220, "admin"), (310, "ws01"), (410, "secret")):
                wizard.type_into(entry, 200, y, text)
            wizard.click(entry, 90, 572)                   # "Добавить в домен"
            wizard.click(wizard.window("300x200"), 54, 142)  # "Да"
            wizard.click(wizard.window("404x160"), 200, 102)  # "Начать установку"
            wait_for(lambda: "hanging" in read(paths["err"]), "the join stage")
            processes = program_processes(sim.pid)
            window = [pid for pid, leader in processes if not leader]
            child = [pid for pid, leader in processes if leader]
            self.assertEqual((len(window), len(child)), (1, 1), processes)
            # The child: its own session, the standard three, its channel and
            # the lock, and nothing secret in its arguments.
            # Beyond those, the child has only what it opened itself (the
            # stage's pipe, its journal socket): nothing it shares with the
            # window, the window's X connection above all.
            child_fds, window_fds = open_files(child[0]), open_files(window[0])
            self.assertEqual(os.readlink(f"/proc/{child[0]}/fd/4"), "/run/korvana-join.lock")
            self.assertIn(3, child_fds)
            self.assertEqual({fd for fd, target in child_fds.items() if target in window_fds.values()},
                             {0, 1, 2}, (child_fds, window_fds))
            self.assertNotIn("/run/korvana-join.lock", window_fds.values(), "the window kept no copy")
            with open(f"/proc/{child[0]}/cmdline", "rb") as f:
                self.assertEqual(f.read(), b"korvana-join\0")
            cut(window[0], xvfb)
            console = None
            if console_meanwhile:  # a console join in the same client
                console = subprocess.run(["nsenter", "-t", str(child[0]), "-m", "-u", "--", e2e.PROGRAM, "-i"]
                                         + ADMIN, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                         stderr=subprocess.PIPE, timeout=60)
            self.window_status = sim.wait(timeout=60)
        finally:
            if sim.poll() is None:
                sim.kill()
                sim.wait()
        entries, raw = journal.read()
        calls = read(paths["journal"]).splitlines()
        self.window_said = read(paths["err"])
        self.assertFalse(os.path.exists(f"/proc/{child[0]}"), "the child has ended")
        return child[0], console, entries, calls, raw

    def assertRunWentOn(self, child, console, entries, calls, raw):
        self.assertEqual(console.returncode, LOCK_HELD_STATUS, console)
        self.assertEqual(console.stdout, b"")
        wizard, refused = runs(entries)
        self.assertEqual(outline(wizard), ["started p6"] + passing(1, JOINS) + ["ended success p6"])
        wizard_run = self.assertRun(wizard, "join", "wizard", JOIN_SUBJECT)
        self.assertRefusalLine(console.stderr.decode(), child, "wizard", wizard_run)
        self.assertRefused(refused, "join", "console", JOIN_SUBJECT, child, wizard_run)
        self.assertFalse(any('"reboot"' in line for line in calls), "nothing reboots")
        self.assertNoSecret(raw, "secret")

    def test_a_wizard_killed_during_the_join_stage_leaves_the_run_to_its_child(self):
        self.assertRunWentOn(*self.wizard_gone_during_the_join(lambda pid, xvfb: os.kill(pid, signal.SIGKILL)))

    def test_a_wizard_whose_x_server_goes_away_during_the_join_stage_leaves_the_run_to_its_child(self):
        self.assertRunWentOn(*self.wizard_gone_during_the_join(lambda pid, xvfb: xvfb.close()))

    def test_a_stop_signal_sent_to_the_wizard_during_the_join_stage_stops_the_run_as_in_the_console(self):
        child, _, entries, calls, raw = self.wizard_gone_during_the_join(
            lambda pid, xvfb: os.kill(pid, signal.SIGTERM), console_meanwhile=False)
        self.assertEqual(self.window_status, 128 + signal.SIGTERM, self.window_said)
        self.assertEqual(outline(entries)[:JOIN_STAGE], ["started p6"] + passing(1, JOIN_STAGE - 1))
        self.assertRegex(outline(entries)[JOIN_STAGE], f"^failed {JOIN_STAGE}/{JOINS}=(-15|143) p3$")
        self.assertEqual(outline(entries)[JOIN_STAGE + 1:], ["ended stopped p3"])
        self.assertEqual(entries[-1]["KORVANA_JOIN_SIGNAL"], "15")
        self.assertRun(entries, "join", "wizard", JOIN_SUBJECT)
        self.assertIn('"signal": "TERM"', calls[-1], "the join tool got the signal")


class WizardLockTest(LockCase):
    """The wizard finds the machine lock taken by a console join."""

    def setUp(self):
        self.xvfb = Xvfb()
        self.addCleanup(self.xvfb.close)
        self.scratch = tempfile.mkdtemp()
        self.addCleanup(subprocess.run, ["rm", "-rf", self.scratch])
        os.chmod(self.scratch, 0o755)
        home = os.path.join(self.scratch, "home")
        os.mkdir(home, 0o700)
        self.env = environment(home, DISPLAY=self.xvfb.display, QT_QPA_PLATFORM="xcb")
        self.wizard = Wizard(self.xvfb)

    def close_the_refusal(self):
        """Waits for the refusal box and closes it with Escape, as a user may."""
        box = None
        deadline = time.monotonic() + 60
        while box is None and time.monotonic() < deadline:
            try:
                for window in self.xvfb.xdotool("search", "--onlyvisible", "--name", "^Ввод компьютера в домен"):
                    if not any(size in self.xvfb.xdotool("getwindowgeometry", window)
                               for size in ("550x605", "300x200", "404x160")):
                        box = window
            except subprocess.CalledProcessError:
                time.sleep(0.1)
        self.assertIsNotNone(box, "no refusal box")
        self.xvfb.xdotool("mousemove", "--window", box, "20", "20", "key", "Escape")

    def test_a_wizard_opened_while_a_console_join_runs_refuses_in_a_message_box(self):
        script = TOGETHER.split("cp /run/korvana-join.lock")[0] + \
            '"$@" 2>"$dir/wizard.err"; echo $? >"$dir/wizard.status"; wait $first\n'
        journal = Journal()
        run = Run([], scenario=FIRST_WAITS, sim=journal.sim,
                  prefix=["/bin/bash", "-c", script, "together", self.scratch],
                  execute=lambda command: self.driven(command, self.close_the_refusal))
        entries, _ = journal.read()
        self.assertEqual(run.status, 0, run)
        self.assertEqual(read(os.path.join(self.scratch, "wizard.status")).strip(), str(LOCK_HELD_STATUS))
        first, refused = runs(entries)[0], runs(entries)[1]
        first_pid = int(read(os.path.join(self.scratch, "first.pid")))
        self.assertRefusalLine([line for line in read(os.path.join(self.scratch, "wizard.err")).splitlines(True)
                                if line.startswith("korvana-join: ")][0], first_pid, "console",
                               first[0]["KORVANA_JOIN_RUN"])
        # Refused as it opened: it knew nothing of the join yet.
        self.assertRefused(refused, "join", "wizard", {}, first_pid, first[0]["KORVANA_JOIN_RUN"])
        self.assertEqual(outline(first)[-1], "ended success p6")

    def test_a_wizard_whose_start_button_finds_the_lock_taken_refuses_and_runs_nothing(self):
        console = []

        def drive():
            entry = self.wizard.window("550x605")
            for y, text in ((120, "corp.example.test"), (220, "admin"), (310, "ws01"), (410, "secret")):
                self.wizard.type_into(entry, 200, y, text)
            self.wizard.click(entry, 90, 572)
            self.wizard.click(self.wizard.window("300x200"), 54, 142)
            start = self.wizard.window("404x160")
            # A console join takes the machine meanwhile, in the same client.
            window = [pid for pid, _ in program_processes(self.sim_pid)][0]
            err = open(os.path.join(self.scratch, "first.err"), "wb")
            self.addCleanup(err.close)
            console.append(subprocess.Popen(["nsenter", "-t", str(window), "-m", "-u", "--", e2e.PROGRAM, "-i"]
                                            + FIRST, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                            stderr=err))
            wait_for(lambda: "hanging" in read(os.path.join(self.scratch, "first.err")), "the console join")
            self.wizard.click(start, 200, 102)  # "Начать установку"
            self.close_the_refusal()

        journal = Journal()
        # The client stays until the console join has let go of the lock.
        wait_for_lock = ["/bin/bash", "-c", '"$@"; status=$?; flock /run/korvana-join.lock true; exit $status',
                         "wait-for-lock"]
        run = Run([], scenario=FIRST_WAITS, sim=journal.sim, prefix=wait_for_lock,
                  execute=lambda command: self.driven(command, drive))
        console[0].wait(timeout=60)
        entries, _ = journal.read()
        self.assertEqual(run.status, LOCK_HELD_STATUS, run)
        self.assertEqual(console[0].returncode, 0)
        first, refused = runs(entries)
        self.assertRefusalLine([line for line in run.stderr.splitlines(True) if line.startswith("korvana-join: ")][0],
                               console[0].pid, "console", first[0]["KORVANA_JOIN_RUN"])
        self.assertRefused(refused, "join", "wizard", JOIN_SUBJECT, console[0].pid, first[0]["KORVANA_JOIN_RUN"])
        self.assertEqual(sum(1 for program, _ in run.calls if program.endswith("velto-freeipa-client")), 1,
                         "only the console's join ran")

    def driven(self, command, drive):
        """Runs the client's `command` on the test's display while `drive()`
        acts on it; returns as Run's `execute` does."""
        return journal_test.driven(command, self.env, drive,
                                   started=lambda process: setattr(self, "sim_pid", process.pid))


if __name__ == "__main__":
    e2e.main(__doc__)
