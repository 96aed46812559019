#!/usr/bin/python3
"""The role's module runs korvana-join-check within a time limit of its own.

    tests/package/preflight_limit_test.py KORVANA_JOIN [unittest arguments]

The module's pre-flight is driven directly, with stand-ins for the check
program: one that answers at once and one that never ends. KORVANA_JOIN,
the built program, is the module's filter of what it says. Needs
ansible-core (its module_utils); exits 77 without it.
"""
import os
import sys
import tempfile
import time
import types
import unittest

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
import client  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
LIBRARY = os.path.join(HERE, "..", "..", "deploy", "ansible", "roles", "korvana_join", "library", "korvana_join.py")


class FakeModule:
    """What the module's Host needs of AnsibleModule."""

    def __init__(self, check_mode=False):
        self.check_mode = check_mode
        self.params = {"state": "present", "password": "Vkl7-sq2-pass", "domain": "corp.example.test",
                       "host": "ws01", "account": "admin", "enrolment": "account", "otp": ""}
        self.warnings = []

    def warn(self, text):
        self.warnings.append(text)


class PreflightLimitTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.library = types.ModuleType("korvana_join_module")
        with open(LIBRARY) as f:
            exec(compile(f.read(), LIBRARY, "exec"), cls.library.__dict__)
        cls.library.PROGRAM = PROGRAM
        cls.scratch = tempfile.TemporaryDirectory()

    def program(self, body):
        path = os.path.join(self.scratch.name, "check-%d" % len(os.listdir(self.scratch.name)))
        with open(path, "w") as f:
            f.write("#!/usr/bin/python3\n" + body)
        os.chmod(path, 0o755)
        return path

    def test_a_check_that_overruns_its_limit_is_killed_and_fails_the_host_saying_so(self):
        pid_file = os.path.join(self.scratch.name, "pid")
        hanging = self.program(f"import os, time\nopen({pid_file!r}, 'w').write(str(os.getpid()))\n"
                               "time.sleep(600)\n")
        self.library.CHECK_TIME_LIMIT = 2
        for check_mode in (False, True):
            with self.subTest(check_mode=check_mode):
                module = FakeModule(check_mode)
                started = time.monotonic()
                with self.assertRaises(self.library.Failed) as failed:
                    self.library.Host(module).preflight(hanging)
                self.assertLess(time.monotonic() - started, 30)
                self.assertIn("did not end within 2 s", failed.exception.result["msg"])
                self.assertNotIn("Vkl7-sq2-pass", str(failed.exception.result))
                with open(pid_file) as f:
                    self.assertFalse(os.path.exists(f"/proc/{f.read()}/status"), "the check was left running")

    def test_a_check_that_ends_in_time_is_judged_by_its_report(self):
        report = ('{"domain": "d", "host": "h", "server": null, "checks": [{"id": "dns-srv", "verdict": "failed", '
                  '"detail": "нет записей", "advice": "Добавьте их."}]}')
        failing = self.program(f"import sys\nprint({report!r})\nsys.exit(1)\n")
        with self.assertRaises(self.library.Failed) as failed:
            self.library.Host(FakeModule()).preflight(failing)
        self.assertIn("pre-flight failed: dns-srv: нет записей", failed.exception.result["msg"])


if __name__ == "__main__":
    PROGRAM = client.program_from_command_line_for_the_role()
    unittest.main(verbosity=2)
