#!/usr/bin/python3
"""End-to-end tests of stop signals and the terminal: the built korvana-join in
the simulated Korvana client, signalled or typed at while a stage runs.

    tests/e2e/signals_test.py PATH/TO/korvana-join [unittest arguments]

Shares the helpers of e2e_test.py. Every process of a run carries a token in
its environment, so that any process left behind, re-parented elsewhere, is
still found. Exits with 77 (skipped) where the client cannot be built.
"""
import fcntl
import json
import os
import signal
import subprocess
import tempfile
import termios
import time
import uuid

import e2e_test as e2e
from e2e_test import ADMIN, JOB, SIM, E2eCase, join_calls, wait_for
from stage_table import JOIN_STAGE

TOKEN_NAME = "KORVANA_E2E_RUN"
# The join tool waits for a stop signal, and says so on standard error.
HANGING = "velto-freeipa-client -d * -> stderr=hanging hang=30"
# The same, having started a daemon that holds its standard output open
# for longer than any test waits.
HANGING_WITH_DAEMON = "velto-freeipa-client -d * -> daemon=300 stderr=hanging hang=30"
# Scripts that run the program and then go on.
SH_SCRIPT = ["/bin/sh", "-c", '"$@"; echo went on >&2', "script"]
BASH_SCRIPT = ["/bin/bash", "-c", '"$@"; echo went on >&2', "script"]


def processes_with(token):
    """The live processes whose environment holds `token`."""
    found = []
    for name in os.listdir("/proc"):
        try:
            with open(f"/proc/{name}/environ", "rb") as f:
                if f"{TOKEN_NAME}={token}".encode() in f.read().split(b"\0"):
                    found.append(int(name))
        except (OSError, ValueError):
            pass
    return found


def descendants(pid):
    children = {}
    for name in os.listdir("/proc"):
        try:
            with open(f"/proc/{name}/stat") as f:
                parent = int(f.read().rsplit(")", 1)[1].split()[1])
            children.setdefault(parent, []).append(int(name))
        except (OSError, ValueError, IndexError):
            pass
    found, queue = [], [pid]
    while queue:
        for child in children.get(queue.pop(), []):
            found.append(child)
            queue.append(child)
    return found


def state_of(pid):
    """The process's state letter ("S", "T", ...), or None when it is gone."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0]
    except (OSError, IndexError):
        return None


def read_bytes(path):
    with open(path, "rb") as f:
        return f.read()


class LiveRun:
    """One run of korvana-join in a fresh simulated client, acted on while it
    runs: `act(run)` is called once `ready` shows on standard error (at once
    when `ready` is None). With `terminal`, standard input is a new
    pseudo-terminal, the run's controlling terminal, whose master side is
    `self.master`; with `job` ("fg" or "bg") too, the program (or `wrap`) is
    started on it as a shell's job (e2e_test.JOB), and `self.ended` says how
    the job ended. `wrap` goes before the program on the command line; `sim`
    holds further options of korvana-sim. `self.seconds` is the time from the
    act to the end of the run."""

    def __init__(self, options, scenario, act, ready="hanging", terminal=False, wrap=(), job=None, env=None,
                 sim=()):
        self.token = token = uuid.uuid4().hex
        self.master = None
        self.proc = None
        self.ended = None
        with tempfile.TemporaryDirectory() as scratch:
            self.scratch = scratch
            paths = {name: os.path.join(scratch, name)
                     for name in ("scenario", "journal", "files", "stdout", "stderr", "ended")}
            with open(paths["scenario"], "w", encoding="utf-8") as f:
                f.write(scenario)
            if job:
                wrap = ["/usr/bin/python3", "-c", JOB, paths["ended"], "tty", job] + list(wrap)
            command = [SIM, "--scenario", paths["scenario"], "--journal", paths["journal"],
                       "--files", paths["files"]] + list(sim) + ["--"] + list(wrap) + [e2e.PROGRAM] + options
            env = dict(env or os.environ, **{TOKEN_NAME: token})
            with open(paths["stdout"], "wb") as out, open(paths["stderr"], "wb") as err:
                try:
                    if terminal:
                        self.master, slave = os.openpty()
                        self.proc = subprocess.Popen(
                            command, stdin=slave, stdout=out, stderr=err, env=env,
                            start_new_session=True,
                            preexec_fn=lambda: fcntl.ioctl(0, termios.TIOCSCTTY, 0))
                        os.close(slave)
                    else:
                        self.proc = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=out,
                                                     stderr=err, env=env)
                    if ready:
                        wait_for(lambda: self.proc.poll() is not None or
                                 ready.encode() in read_bytes(paths["stderr"]),
                                 repr(ready) + " on standard error")
                    acted = time.monotonic()
                    act(self)
                    self.status = self.proc.wait(timeout=60)
                    self.seconds = time.monotonic() - acted
                finally:
                    if self.proc.poll() is None:
                        self.proc.kill()
                        self.proc.wait()
                    # Right at the end of the run: anything of it still alive
                    # was left behind. Then nothing may outlive the test.
                    self.left_behind = processes_with(token)
                    for pid in self.left_behind:
                        os.kill(pid, signal.SIGKILL)
                    if self.master is not None:
                        os.close(self.master)
            if os.path.exists(paths["ended"]):
                self.ended = read_bytes(paths["ended"]).decode()
            self.stdout = read_bytes(paths["stdout"]).decode("utf-8", "replace")
            self.stderr = read_bytes(paths["stderr"]).decode("utf-8", "replace")
            self.entries = []
            if os.path.exists(paths["journal"]):
                with open(paths["journal"], encoding="ascii") as f:
                    self.entries = [json.loads(line) for line in f]
        self.calls = [(e["program"], [a.encode("latin-1") for a in e["args"]]) for e in self.entries]
        self.echo = self.stdout.splitlines()

    def program_pid(self):
        """The pid of korvana-join itself, below the client's own processes."""
        program = os.path.realpath(e2e.PROGRAM)
        for pid in descendants(self.proc.pid):
            try:
                if os.readlink(f"/proc/{pid}/exe") == program:
                    return pid
            except OSError:
                pass
        raise AssertionError("korvana-join is not running")

    def wait_for_daemon(self):
        """Waits until a process of the run leads a session of its own."""
        def started():
            for pid in processes_with(self.token):
                try:
                    with open(f"/proc/{pid}/stat") as f:
                        if int(f.read().rsplit(")", 1)[1].split()[3]) == pid:
                            return True
                except (OSError, ValueError, IndexError):
                    pass
            return False

        wait_for(started, "the daemon")

    def join_tool_pid(self):
        """The pid of the join tool's stand-in, once it runs."""
        found = []

        def running():
            for pid in descendants(self.proc.pid):
                try:
                    with open(f"/proc/{pid}/cmdline", "rb") as f:
                        words = f.read().split(b"\0")
                except OSError:
                    continue
                # The stand-in runs as "python3 -I /usr/bin/velto-freeipa-client ...".
                if any(w.endswith(b"/velto-freeipa-client") for w in words[:3]):
                    found.append(pid)
                    return True
            return False

        wait_for(running, "the join tool")
        return found[0]

    def __repr__(self):
        return (f"<status {self.status}, ended {self.ended}\nstdout:\n{self.stdout}stderr:\n{self.stderr}"
                f"entries: {self.entries}\nleft behind: {self.left_behind}>")


class SignalsCase(E2eCase):
    def assertStoppedInTheJoinStage(self, run, signal_name):
        """The join tool's stage got the signal and ended, with every process
        of it; nothing ran after it; no error message, as the program was
        ended by the signal rather than by a failed stage."""
        self.assertJoinEcho(run, stages=JOIN_STAGE)
        self.assertEqual(run.calls, join_calls(stages=JOIN_STAGE), run)
        self.assertEqual(run.entries[1].get("signal"), signal_name, run)
        self.assertEqual(run.left_behind, [], run)
        self.assertNotIn("завершилась с ошибкой", run.stderr, run)


class StopSignalTest(SignalsCase):
    def test_a_stop_signal_to_the_program_ends_its_whole_stage_and_then_the_program_by_that_signal(self):
        for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP, signal.SIGQUIT):
            with self.subTest(signal=sig.name):
                run = LiveRun(["-ri"] + ADMIN, HANGING, lambda r: os.kill(r.program_pid(), sig))
                # The client's shell reports a command killed by signal n as 128 + n.
                self.assertEqual(run.status, 128 + sig, run)
                self.assertStoppedInTheJoinStage(run, sig.name.removeprefix("SIG"))

    def test_a_pipeline_around_the_program_is_not_signalled(self):
        # korvana-join -i ... | tee LOG, and SIGTERM to korvana-join alone:
        # tee reads the echo to its end and exits 0.
        log = os.path.join(tempfile.gettempdir(), "korvana-e2e-tee-" + uuid.uuid4().hex)
        wrap = ["bash", "-c", '"$@" | tee "$0" >/dev/null; echo "statuses: ${PIPESTATUS[*]}" >&2', log]
        try:
            run = LiveRun(["-i"] + ADMIN, HANGING, lambda r: os.kill(r.program_pid(), signal.SIGTERM),
                          wrap=wrap)
            with open(log, encoding="utf-8") as f:
                run.stdout = f.read()
                run.echo = run.stdout.splitlines()
        finally:
            if os.path.exists(log):
                os.unlink(log)
        self.assertIn(f"statuses: {128 + signal.SIGTERM} 0\n", run.stderr, run)
        self.assertEqual(run.status, 0, run)
        self.assertStoppedInTheJoinStage(run, "TERM")

    def test_a_stop_signal_ends_the_run_although_a_daemon_that_the_stage_started_holds_its_output(self):
        # The daemon left the stage's process group and gets no signal; the
        # program no longer waits for it once the stage itself has ended.
        # (scenario, the join tool's wait ended by)
        cases = [(HANGING_WITH_DAEMON, "TERM"),
                 ("velto-freeipa-client -d * -> daemon=300 stderr=hanging", None)]  # it passed
        for scenario, waited_until in cases:
            with self.subTest(scenario=scenario):
                def act(run):
                    run.wait_for_daemon()
                    os.kill(run.program_pid(), signal.SIGTERM)

                run = LiveRun(["-ri"] + ADMIN, scenario, act)
                self.assertEqual(run.status, 128 + signal.SIGTERM, run)
                self.assertLess(run.seconds, 20, run)
                self.assertJoinEcho(run, stages=JOIN_STAGE)
                self.assertEqual(run.calls, join_calls(stages=JOIN_STAGE), run)
                self.assertEqual(run.entries[1].get("signal"), waited_until, run)
                self.assertEqual(len(run.left_behind), 1, "only the daemon outlives the run")
                self.assertNotIn("завершилась с ошибкой", run.stderr, run)


class JobControlTest(SignalsCase):
    def test_a_stage_stopped_by_job_control_still_ends_by_a_stop_signal(self):
        # Started in the background, the program keeps the terminal from its
        # stage, which stops (SIGTTIN) when it reads it: SIGCONT follows the
        # signal that the program passes on, or it would stay pending for ever.
        def act(run):
            tool = run.join_tool_pid()
            wait_for(lambda: state_of(tool) == "T", "the join tool stopped by SIGTTIN")
            os.kill(run.program_pid(), signal.SIGTERM)

        run = LiveRun(["-ri"] + ADMIN, "velto-freeipa-client -d * -> read-line", act, ready=None,
                      terminal=True, job="bg")
        self.assertEqual(run.ended, f"signal {signal.SIGTERM.value}", run)
        self.assertJoinEcho(run, stages=JOIN_STAGE)
        self.assertEqual(run.calls, join_calls(stages=JOIN_STAGE - 1), "the join tool never got its line")
        self.assertEqual(run.left_behind, [], run)

    def test_brought_to_the_foreground_the_program_hands_the_terminal_to_its_stopped_stage(self):
        # Started in the background, its stage stopped by reading the
        # terminal; then `fg`: the stage gets the terminal and reads it.
        def act(run):
            tool = run.join_tool_pid()
            wait_for(lambda: state_of(tool) == "T", "the join tool stopped by SIGTTIN")
            with open(f"/proc/{run.program_pid()}/stat") as f:
                job_wrapper = int(f.read().rsplit(")", 1)[1].split()[1])
            os.kill(job_wrapper, signal.SIGUSR1)  # fg
            wait_for(lambda: state_of(tool) not in ("T", None), "the join tool continued")
            os.write(run.master, b"typed after fg\n")

        run = LiveRun(["-i"] + ADMIN, "velto-freeipa-client -d * -> read-line", act, ready=None,
                      terminal=True, job="bg")
        self.assertEqual(run.ended, "exit 0", run)
        self.assertEqual(run.calls, join_calls(), run)
        self.assertEqual(run.entries[1].get("stdin"), "typed after fg", run)
        self.assertEqual(run.left_behind, [], run)

    def test_a_sigcont_to_the_program_continues_its_stopped_stage(self):
        seen = {}

        def act(run):
            tool = run.join_tool_pid()
            os.kill(tool, signal.SIGSTOP)
            wait_for(lambda: state_of(tool) == "T", "the join tool stopped")
            os.kill(run.program_pid(), signal.SIGCONT)
            try:
                wait_for(lambda: state_of(tool) != "T", "the join tool continued", seconds=5)
                seen["continued"] = True
            except AssertionError:
                seen["continued"] = False
            os.kill(run.program_pid(), signal.SIGTERM)

        run = LiveRun(["-ri"] + ADMIN, HANGING, act)
        self.assertEqual(seen, {"continued": True}, run)
        self.assertEqual(run.status, 128 + signal.SIGTERM, run)
        self.assertStoppedInTheJoinStage(run, "TERM")


class TerminalTest(SignalsCase):
    def test_a_stage_reads_the_terminal(self):
        run = LiveRun(["-i"] + ADMIN, "velto-freeipa-client -d * -> read-line",
                      lambda r: os.write(r.master, b"typed at the terminal\n"), ready=None, terminal=True)
        self.assertEqual(run.status, 0, run)
        self.assertEqual(run.calls, join_calls(), run)
        self.assertEqual(run.entries[1].get("stdin"), "typed at the terminal", run)
        self.assertEqual(run.left_behind, [], run)

    def test_the_terminal_keys_stop_the_stage_the_run_and_the_script_that_started_it(self):
        # Started as a job of its own, or as a command of a script that is
        # the job: the terminal's signal reaches the whole job, as it would
        # without the program in between, so the script goes no further.
        # (key, its signal, the job). bash ignores SIGQUIT in scripts, with or
        # without the program in between, so Ctrl-\ is tried with sh only.
        cases = [(b"\x03", signal.SIGINT, ()), (b"\x03", signal.SIGINT, SH_SCRIPT),
                 (b"\x03", signal.SIGINT, BASH_SCRIPT),
                 (b"\x1c", signal.SIGQUIT, ()), (b"\x1c", signal.SIGQUIT, SH_SCRIPT)]
        for key, sig, wrap in cases:
            with self.subTest(signal=sig.name, script=wrap[:1]):
                run = LiveRun(["-ri"] + ADMIN, HANGING, lambda r: os.write(r.master, key),
                              terminal=True, job="fg", wrap=wrap)
                self.assertEqual(run.ended, f"signal {sig.value}", run)
                self.assertNotIn("went on", run.stderr, run)
                self.assertStoppedInTheJoinStage(run, sig.name.removeprefix("SIG"))

    def test_a_hand_over_of_the_terminal_that_cannot_be_set_up_runs_nothing_and_fails_the_stage(self):
        library = os.environ.get("KORVANA_SPAWN_FAULT_LIBRARY")
        if not library:
            self.skipTest("KORVANA_SPAWN_FAULT_LIBRARY is not set (ctest sets it)")
        env = dict(os.environ, LD_PRELOAD=library, KORVANA_SPAWN_FAULT="posix_spawn_file_actions_addtcsetpgrp_np")
        run = LiveRun(["-i"] + ADMIN, "", lambda r: None, ready=None, terminal=True, job="fg", env=env)
        self.assertEqual(run.ended, "exit 1", run)
        self.assertEqual(run.echo, e2e.JOIN_ECHO[:1], run)
        self.assertIn("korvana-join: " + e2e.error_line(e2e.JOIN_ECHO[0]), run.stderr, run)
        self.assertEqual(run.calls, [], run)

    def test_ctrl_c_ends_the_run_although_a_daemon_that_the_stage_started_holds_its_output(self):
        def act(run):
            run.wait_for_daemon()
            os.write(run.master, b"\x03")

        run = LiveRun(["-ri"] + ADMIN, HANGING_WITH_DAEMON, act, terminal=True, job="fg")
        self.assertEqual(run.ended, f"signal {signal.SIGINT.value}", run)
        self.assertLess(run.seconds, 20, run)
        self.assertJoinEcho(run, stages=JOIN_STAGE)
        self.assertEqual(run.entries[1].get("signal"), "INT", run)
        self.assertEqual(len(run.left_behind), 1, "only the daemon outlives the run")


if __name__ == "__main__":
    e2e.main(__doc__)
