#!/usr/bin/python3
"""The role's module runs korvana-join and reads its end as the program
tells it.

    tests/package/module_run_test.py KORVANA_JOIN [unittest arguments]

The module's run is driven directly, with stand-ins for korvana-join (its
exit status, what it writes, what it leaves running) and for
korvana-join-check --state (the run's record). A refusal is told by the
program's status, not its words; the failed stage and the number of stages
come from the record, not from the echo; a run stopped by its time limit
leaves nothing of its session. KORVANA_JOIN, the built program, is the
module's filter. Needs ansible-core (its module_utils); exits 77 without it.
"""
import json
import os
import sys
import tempfile
import time
import unittest

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
import client  # noqa: E402

LIBRARY = os.path.join(client.ROLE, "library", "korvana_join.py")
PROGRAM = ""  # from the command line


class FakeModule:
    """What the module's Host needs of AnsibleModule."""

    def __init__(self, **params):
        self.check_mode = False
        self.params = dict({"state": "present", "password": "Vkl7-sq2-pass", "domain": "corp.example.test",
                            "host": "ws01", "account": "admin", "force": False, "timeout": 60, "kill_after": 4,
                            "enrolment": "account", "otp": "", "ticket": "", "credentials_made": False},
                           **params)


def alive(pid):
    """Whether `pid` runs (a zombie that waits for its reaper does not)."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rpartition(")")[2].split()[0] != "Z"
    except OSError:
        return False


def last_run(run="r2", stage=None, stages=None, action="join"):
    check = {"id": "last-run", "verdict": "failed", "detail": "", "advice": "", "run": run, "action": action,
             "outcome": "failed", "stage": stage, "stages": stages, "reason": "the master did not answer"}
    return {"state": "half-joined", "domain": None, "host": None, "server": None, "matches": False,
            "checks": [check]}


class ModuleRunTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.scratch = tempfile.TemporaryDirectory()

    def setUp(self):
        self.library = client.load("korvana_join_module", LIBRARY)

    def script(self, body):
        path = os.path.join(self.scratch.name, "script-%d" % len(os.listdir(self.scratch.name)))
        with open(path, "w") as f:
            f.write("#!/usr/bin/python3\nimport os, signal, sys, time\n" + body)
        os.chmod(path, 0o755)
        return path

    def run_host(self, program, state=None, found=None, **params):
        """The module's run_program with `program` as korvana-join and a
        check whose --state prints `state`; returns the Failed's result, or
        the result."""
        self.library.PROGRAM = program
        self.library.CHECK = self.script(f"print({json.dumps(json.dumps(state))} if {state is not None} else '')\n")
        host = self.library.Host(FakeModule(**params))
        host.mask = self.library.redactor(host.p["password"], lambda: [PROGRAM])  # the built program's filter
        host.found = found
        try:
            return host.run_program()
        except self.library.Failed as failed:
            return failed.result

    def test_a_refusal_is_told_by_the_programs_status_whatever_its_words(self):
        refusing = self.script("print('korvana-join: the machine is held (pid 7, run 0f3c)', file=sys.stderr)\n"
                               "sys.exit(75)\n")
        result = self.run_host(refusing, last_run())
        self.assertEqual((result["outcome"], result["changed"]), ("busy", False), result)
        self.assertEqual(result["holder"], "the machine is held (pid 7, run 0f3c)")
        failing = self.script("print('korvana-join: на этом компьютере уже выполняется другой запуск korvana-join',"
                              " file=sys.stderr)\nsys.exit(1)\n")
        self.assertEqual(self.run_host(failing, last_run(stage=2, stages=9))["outcome"], "failed",
                         "the words alone make no refusal")

    def test_the_failed_stage_and_the_number_of_stages_come_from_the_runs_record(self):
        echoing = self.script("print('stage one')\nprint('stage two')\nprint('stage three')\nsys.exit(1)\n")
        # (the record, what the report says, the stage and stages returned)
        cases = [
            (last_run(stage=2, stages=12), "the join failed at stage 2 of 12, korvana-join ended with status 1:",
             (2, 12)),
            (last_run(stage=2), "the join failed at stage 2, korvana-join ended with status 1:", (2, None)),
            (last_run(run=""), "the join failed (the journal holds no record of the run to tell at which stage),"
                               " korvana-join ended with status 1:", (None, None)),
            (last_run(stage=2, stages=9, action="remove"), "the join failed (the journal holds no record", (None, None)),
            (None, "the join failed (the journal holds no record", (None, None)),
        ]
        for state, said, numbers in cases:
            with self.subTest(said=said):
                result = self.run_host(echoing, state)
                self.assertEqual(result["outcome"], "failed", result)
                self.assertTrue(result["report"][0].startswith(said), result["report"])
                self.assertEqual((result.get("stage"), result.get("stages")), numbers)

    def test_the_record_of_the_run_before_this_one_is_not_taken_for_its(self):
        failing = self.script("sys.exit(1)\n")
        result = self.run_host(failing, last_run(run="r1", stage=5, stages=9), found=last_run(run="r1"))
        self.assertIn("no record", result["report"][0])
        self.assertNotIn("stage", result)

    def test_a_run_stopped_by_its_time_limit_leaves_nothing_of_its_session(self):
        # The program ignores SIGTERM, and its "stage" runs in a process
        # group of its own, as the program's stages do.
        pid_file = os.path.join(self.scratch.name, "stage.pid")
        holding = self.script(
            "signal.signal(signal.SIGTERM, signal.SIG_IGN)\n"
            "stage = os.fork()\n"
            "if stage == 0:\n    os.setpgid(0, 0)\n    time.sleep(600)\n    os._exit(0)\n"
            f"open({pid_file!r}, 'w').write(str(stage))\n"
            "time.sleep(600)\n")
        started = time.monotonic()
        result = self.run_host(holding, last_run(run=""), timeout=1, kill_after=2)
        self.assertLess(time.monotonic() - started, 30)
        self.assertIn("stopped by its time limit", result["report"][0])
        with open(pid_file) as f:
            stage = int(f.read())
        deadline = time.monotonic() + 10
        while alive(stage) and time.monotonic() < deadline:
            time.sleep(0.1)
        self.assertFalse(alive(stage), "the stage's process group outlived the run")

if __name__ == "__main__":
    PROGRAM = client.program_from_command_line_for_the_role()
    unittest.main(verbosity=2)
