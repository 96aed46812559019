#!/usr/bin/python3
"""The role's module runs korvana-join-check within a time limit of its own,
and, for a join by one-time password, proves that password with it, asking
again while a new one has not reached the server.

    tests/package/preflight_limit_test.py KORVANA_JOIN [unittest arguments]

The module's pre-flight is driven directly, with stand-ins for the check
program: one that answers at once and one that never ends. KORVANA_JOIN,
the built program, is the module's filter of what it says. Needs
ansible-core (its module_utils); exits 77 without it.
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


class FakeModule:
    """What the module's Host needs of AnsibleModule."""

    def __init__(self, check_mode=False):
        self.check_mode = check_mode
        self.params = {"state": "present", "password": "Vkl7-sq2-pass", "domain": "corp.example.test",
                       "host": "ws01", "account": "admin", "enrolment": "account", "otp": ""}
        self.warnings = []

    def warn(self, text):
        self.warnings.append(text)


class ModuleCase(unittest.TestCase):
    """The module's file loaded afresh, and stand-ins for the check in a
    scratch folder."""

    @classmethod
    def setUpClass(cls):
        cls.library = client.load("korvana_join_module", LIBRARY)
        cls.library.PROGRAM = PROGRAM
        cls.scratch = tempfile.TemporaryDirectory()

    def program(self, body):
        path = os.path.join(self.scratch.name, "check-%d" % len(os.listdir(self.scratch.name)))
        with open(path, "w") as f:
            f.write("#!/usr/bin/python3\n" + body)
        os.chmod(path, 0o755)
        return path


class PreflightLimitTest(ModuleCase):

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


class OneTimePasswordPreflightTest(ModuleCase):
    """The pre-flight of a join by one-time password: the check proves it
    (--pc), is asked again while only the credentials fail (a password not
    yet replicated), and runs without it where the check cannot."""

    REPORT = ('{{"domain": "d", "host": "h", "server": null, "checks": [{{"id": "credentials", "verdict": "{verdict}",'
              ' "detail": "одноразовый пароль", "advice": ""}}]}}')

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.library.OTP_RETRY = 0.2
        cls.library.OTP_VISIBLE_WAIT = 3

    def host(self):
        module = FakeModule()
        module.params.update(enrolment="one-time-password", otp="o'T\"p -f", account="", password="")
        return self.library.Host(module), module

    def check(self, failures_first):
        """A check that records its arguments and fails its credentials
        `failures_first` times, then passes."""
        calls = os.path.join(self.scratch.name, "calls-%d" % len(os.listdir(self.scratch.name)))
        ok, failed = self.REPORT.format(verdict="ok"), self.REPORT.format(verdict="failed")
        return calls, self.program(
            f"import json, sys\nwith open({calls!r}, 'a') as f: f.write(json.dumps(sys.argv[1:]) + '\\n')\n"
            f"n = sum(1 for _ in open({calls!r}))\nok = n > {failures_first}\n"
            f"print({ok!r} if ok else {failed!r})\nsys.exit(0 if ok else 1)\n")

    def test_the_check_proves_the_one_time_password_and_is_asked_again_until_the_server_has_it(self):
        calls, check = self.check(failures_first=2)
        host, _ = self.host()
        host.preflight(check)
        with open(calls) as f:
            asked = [json.loads(line) for line in f]
        self.assertEqual(len(asked), 3)
        self.assertEqual(asked[0], ["--domain=corp.example.test", "--host=ws01", "--json", "--pc",
                                    "--password=o'T\"p -f"])

    def test_a_one_time_password_never_accepted_fails_the_host_within_the_wait(self):
        calls, check = self.check(failures_first=1000)
        host, _ = self.host()
        started = time.monotonic()
        with self.assertRaises(self.library.Failed) as failed:
            host.preflight(check)
        self.assertLess(time.monotonic() - started, 30)
        self.assertIn("pre-flight failed: credentials: одноразовый пароль", failed.exception.result["msg"])
        self.assertNotIn("o'T", str(failed.exception.result))

    def test_a_check_that_does_not_know_pc_runs_without_it_with_a_warning(self):
        calls = os.path.join(self.scratch.name, "calls-old")
        report = self.REPORT.format(verdict="skipped")
        check = self.program(f"import json, sys\nopen({calls!r}, 'a').write(json.dumps(sys.argv[1:]) + '\\n')\n"
                             "if '--pc' in sys.argv:\n    sys.stderr.write('korvana-join-check: unrecognized option --pc\\n')"
                             f"\n    sys.exit(2)\nprint({report!r})\n")
        host, module = self.host()
        host.preflight(check)
        with open(calls) as f:
            self.assertEqual([json.loads(line)[-1] for line in f], ["--password=o'T\"p -f", "--json"])
        self.assertIn("cannot prove a one-time password (-pc)", " ".join(module.warnings))


if __name__ == "__main__":
    PROGRAM = client.program_from_command_line_for_the_role()
    unittest.main(verbosity=2)
