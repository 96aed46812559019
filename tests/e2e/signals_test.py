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
from e2e_test import ADMIN, SIM, E2eCase, join_calls

TOKEN_NAME = "KORVANA_E2E_RUN"
# The join tool waits for a stop signal, and says so on standard error.
HANGING = "velto-freeipa-client -d * -> stderr=hanging hang=30"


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


def read_bytes(path):
    with open(path, "rb") as f:
        return f.read()


def wait_for(condition, what, seconds=30):
    deadline = time.monotonic() + seconds
    while not condition():
        if time.monotonic() > deadline:
            raise AssertionError("timed out waiting for " + what)
        time.sleep(0.05)


class LiveRun:
    """One run of korvana-join in a fresh simulated client, acted on while it
    runs: `act(run)` is called once `ready` shows on standard error (at once
    when `ready` is None). With `terminal`, standard input is a new
    pseudo-terminal, the run's controlling terminal, whose master side is
    `self.master`. `wrap` goes before the program on the command line;
    `sim` holds further options of korvana-sim."""

    def __init__(self, options, scenario, act, ready="hanging", terminal=False, wrap=(), sim=()):
        token = uuid.uuid4().hex
        self.master = None
        self.proc = None
        with tempfile.TemporaryDirectory() as scratch:
            self.scratch = scratch
            paths = {name: os.path.join(scratch, name)
                     for name in ("scenario", "journal", "files", "stdout", "stderr")}
            with open(paths["scenario"], "w", encoding="utf-8") as f:
                f.write(scenario)
            command = [SIM, "--scenario", paths["scenario"], "--journal", paths["journal"],
                       "--files", paths["files"]] + list(sim) + ["--"] + list(wrap) + [e2e.PROGRAM] + options
            env = dict(os.environ, **{TOKEN_NAME: token})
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
                    act(self)
                    self.status = self.proc.wait(timeout=60)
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

    def __repr__(self):
        return (f"<status {self.status}\nstdout:\n{self.stdout}stderr:\n{self.stderr}"
                f"entries: {self.entries}\nleft behind: {self.left_behind}>")


class SignalsCase(E2eCase):
    def assertStoppedInTheJoinStage(self, run, signal_name):
        """The join tool's stage got the signal and ended, with every process
        of it; nothing ran after it; no error message, as the program was
        ended by the signal rather than by a failed stage."""
        self.assertJoinEcho(run, stages=2)
        self.assertEqual(run.calls, join_calls(stages=2), run)
        self.assertEqual(run.entries[1].get("signal"), signal_name, run)
        self.assertEqual(run.left_behind, [], run)
        self.assertNotIn("завершилась с ошибкой", run.stderr, run)


class StopSignalTest(SignalsCase):
    def test_a_stop_signal_to_the_program_ends_its_whole_stage_and_then_the_program_by_that_signal(self):
        for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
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


class TerminalTest(SignalsCase):
    def test_a_stage_reads_the_terminal(self):
        run = LiveRun(["-i"] + ADMIN, "velto-freeipa-client -d * -> read-line",
                      lambda r: os.write(r.master, b"typed at the terminal\n"), ready=None, terminal=True)
        self.assertEqual(run.status, 0, run)
        self.assertEqual(run.calls, join_calls(), run)
        self.assertEqual(run.entries[1].get("stdin"), "typed at the terminal", run)
        self.assertEqual(run.left_behind, [], run)

    def test_ctrl_c_at_the_terminal_stops_the_stage_and_the_run(self):
        run = LiveRun(["-ri"] + ADMIN, HANGING, lambda r: os.write(r.master, b"\x03"), terminal=True)
        self.assertEqual(run.status, 128 + signal.SIGINT, run)
        self.assertStoppedInTheJoinStage(run, "INT")


if __name__ == "__main__":
    e2e.main(__doc__)
