#!/usr/bin/python3
"""The role's action plugin against hostile hosts, without SSH.

    tests/package/action_plugin_test.py PATH/TO/korvana-join [unittest arguments]

ActionModule.run() is driven with the role's variables and a stand-in for
its SSH commands (what the host answers: its status and standard output,
as Ansible decodes it, a byte that is not UTF-8 as a surrogate escape; the
host's korvana-join --redact-stdin is the built program's) and for the
module's call. A host's state report of any shape, size or depth fails that
host alone with a one-line reason; a host's text reaches the result only
shown(), controls escaped; whether a host is enrolled as the join's is the
program's word, never the plugin's. Needs ansible-core; exits 77 without it.
"""
import json
import os
import re
import shlex
import subprocess
import sys
import tempfile
import unittest

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
import client  # noqa: E402

ROLE = client.ROLE
PROGRAM = ""  # the built korvana-join, from the command line: the host's filter
PASSWORD = "Vkl7-sq2-pass"
REDACTED = "[строка скрыта: в ней был пароль]"

# The four shapes of a terminal's takeover, a C1 control as UTF-8, a byte
# that is not UTF-8 (0x9b, CSI in an 8-bit terminal) as Ansible decodes it,
# a right-to-left override that shows "ws01-txt.exe" as "ws01-exe.txt", and
# Unicode's line separator; and how each is shown.
HOSTILE = ("\x1b]0;owned\x07" "\x1b[2J" "\x1b[2K\r" "\njoined (1):\n  evil-host" "\u009b2J" "\udc9b"
           "ws01-\u202etxt.exe" "\u2028joined (2):")
SHOWN = (r"\x1b]0;owned\x07\x1b[2J\x1b[2K\r\njoined (1):\n  evil-host\u009b2J\x9b"
         r"ws01-\u202etxt.exe\u2028joined (2):")
CONTROL = re.compile("[\x00-\x1f\x7f-\x9f\u061c\u200b-\u200f\u2028-\u202e\u2060-\u2069\ufeff\ud800-\udfff]")


def texts(value, key=None):
    """Every (key, text) in a result, keys among them."""
    if isinstance(value, str):
        yield key, value
    elif isinstance(value, dict):
        for k, v in value.items():
            yield None, k
            yield from texts(v, k)
    elif isinstance(value, (list, tuple)):
        for v in value:
            yield from texts(v, key)


def answer(report, status=0, version="installed 1.0"):
    """What the host says to the probe, with `report` as its state line."""
    return {"rc": status, "stdout": f"{version}\r\nstate:\r\n{report}\r\n\r\nenrolled\r\nanswered\r\n", "stderr": ""}


class HostVars(dict):
    """Ansible's hostvars as the plugin reads them: each host's variables
    as stored (raw_get)."""

    def raw_get(self, name):
        return self[name]


class Host:
    """The plugin's ActionModule on one host whose probe answers `probe`
    and whose module returns `module_result`."""

    def __init__(self, test, probe, module_result=None, filters=True, **settings):
        from ansible.parsing.dataloader import DataLoader  # pylint: disable=import-outside-toplevel
        from ansible.playbook.play_context import PlayContext  # pylint: disable=import-outside-toplevel
        from ansible.playbook.task import Task  # pylint: disable=import-outside-toplevel
        from ansible.template import Templar  # pylint: disable=import-outside-toplevel

        self.task_vars = dict(test.defaults, korvana_join_domain="corp.example.test", korvana_join_account="admin",
                              korvana_join_password=PASSWORD, korvana_join_deb=test.deb,
                              korvana_join_otp_host="ipa01.corp.example.test",
                              hostvars=HostVars({"ipa01.corp.example.test": {}, "ws01.corp.example.test": {}}),
                              inventory_hostname_short="ws01", ansible_play_batch=["ws01.corp.example.test"])
        self.task_vars.update(settings)
        # A connection with pipelining, as the role's ansible.cfg sets it.
        connection = type("Connection", (), {"_shell": type("Shell", (), {"tmpdir": None})(), "has_pipelining": True,
                                             "always_pipeline_modules": False, "become": None,
                                             "get_option": lambda self, name: name == "pipelining"})()
        self.action = test.plugin.ActionModule(Task(), connection, PlayContext(), DataLoader(),
                                               Templar(loader=DataLoader(), variables=self.task_vars), None)
        self.commands, self.module_calls, self.module_names, self.filtered = [], [], [], []

        def execute(command, in_data=None):
            self.commands.append(command)
            if command.endswith(" --redact-stdin"):  # the host's filter: the built program's, or none
                self.filtered.append(in_data)
                if not filters:
                    return {"rc": 127, "stdout": "", "stderr": "korvana-join: not found"}
                done = subprocess.run([PROGRAM, "--redact-stdin"], input=in_data, capture_output=True, timeout=60)
                return {"rc": done.returncode, "stdout": done.stdout.decode(), "stderr": done.stderr.decode()}
            return probe if not self.commands[1:] else {"rc": 0, "stdout": "/upload.x\n", "stderr": ""}

        def module(name, module_args, task_vars):
            self.module_calls.append(module_args)
            self.module_names.append(name)
            return dict(module_result or {})

        self.action._low_level_execute_command = execute
        self.action._execute_module = module

    def run(self):
        return self.action.run(task_vars=self.task_vars)


class PluginCase(unittest.TestCase):
    maxDiff = None

    @classmethod
    def setUpClass(cls):
        import yaml  # pylint: disable=import-outside-toplevel  # ansible-core's

        cls.plugin = client.load("korvana_join_action", os.path.join(ROLE, "action_plugins", "korvana_join.py"))
        with open(os.path.join(ROLE, "defaults", "main.yml"), encoding="utf-8") as f:
            cls.defaults = yaml.safe_load(f)
        cls.scratch = tempfile.TemporaryDirectory()
        cls.deb = os.path.join(cls.scratch.name, "korvana-join_1.0_amd64.deb")
        with open(cls.deb, "wb") as f:
            f.write(b"!<arch>\n")

    @classmethod
    def tearDownClass(cls):
        cls.scratch.cleanup()

    def assert_shown(self, result):
        """No text of `result` holds a control, but for the line ends
        between the lines of its msg."""
        for key, text in texts(result):
            lines = text.split("\n") if key in self.plugin.MULTI_LINE else [text]
            for line in lines:
                self.assertIsNone(CONTROL.search(line), f"{key}: {line!r}")


class HostileStateTest(PluginCase):
    # (what the report is, its text, what the one-line reason says)
    CASES = [
        ("nested deeper than Python's stack", '{"state": "joined", "checks": ' + "[" * 5000 + "]" * 5000 + "}",
         "it is nested more than 8 levels deep"),
        ("nested a little deeper than a report", '{"state": "joined", "checks": [{"detail": [[[[[[[1]]]]]]]}]}',
         "it is nested more than 8 levels deep"),
        ("huge", '{"state": "joined", "checks": [], "note": "' + "a" * 70000 + '"}', "it is larger than 64 KiB"),
        ("cut by the probe's head -c", '{"state": "joined", "checks": [], "note": "' + "a" * 65530, "it is larger than 64 KiB"),
        ("not JSON", '{"state": "joined", "checks": [', "it is not JSON"),
        ("a number too long for Python", '{"state": "joined", "checks": [{"stage": ' + "9" * 5000 + "}]}",
         "it is not JSON"),
        ("without a state", '{"checks": []}', "it has no state"),
        ("a state that is a number", '{"state": 5, "checks": []}', "state is a number, not a text"),
        ("a domain that is a number", '{"state": "joined", "domain": 5, "host": "ws01.corp.example.test"}',
         "domain is a number, not a text or null"),
        ("a host that is a list", '{"state": "joined", "domain": "corp.example.test", "host": ["ws01"]}',
         "host is a list, not a text or null"),
        ("checks that are an object", '{"state": "broken", "checks": {"id": "keytab"}}',
         "checks is an object, not a list"),
        ("a check that is a text", '{"state": "busy", "checks": ["lock"]}', "checks[0] is a text, not an object"),
        ("a lock's detail that is a number", '{"state": "busy", "checks": [{"id": "lock", "detail": 7}]}',
         "checks[0].detail is a number, not a text"),
        ("a last run's stage that is a text",
         '{"state": "half-joined", "checks": [{"id": "lock"}, {"id": "last-run", "verdict": "failed", "stage": "2"}]}',
         "checks[1].stage is a text, not a number or null"),
        ("a last run's stage that is true", '{"state": "joined", "checks": [{"id": "last-run", "stage": true}]}',
         "checks[0].stage is true or false, not a number or null"),
        ("a reason that is null", '{"state": "joined", "checks": [{"id": "last-run", "reason": null}]}',
         "checks[0].reason is null, not a text"),
    ]

    def test_a_report_of_any_other_shape_size_or_depth_fails_its_host_with_a_one_line_reason(self):
        for what, report, reason in self.CASES:
            with self.subTest(report=what):
                host = Host(self, answer(report))
                result = host.run()
                self.assertTrue(result.get("failed"), result)
                self.assertIn("the report of korvana-join-check --state --json on this host cannot be read: "
                              + reason, result["msg"])
                self.assertNotIn("\n", result["msg"])
                self.assertNotIn("Traceback", json.dumps(result))
                self.assertEqual(result["ansible_facts"]["korvana_join_outcome"], "failed")
                self.assertEqual((host.module_calls, len(host.commands)), ([], 1), "it went on after the question")

    def test_a_report_of_the_programs_shape_is_read_and_decided(self):
        report = {"state": "joined", "domain": "corp.example.test", "host": "ws01.corp.example.test", "server": None,
                  "matches": True, "checks": [{"id": "lock", "verdict": "ok", "detail": "", "advice": ""},
                             {"id": "last-run", "verdict": "ok", "detail": "", "advice": "", "run": "a" * 32,
                              "action": "join", "outcome": "success", "stage": None, "reason": ""}]}
        host = Host(self, answer(json.dumps(report, ensure_ascii=False)))
        result = host.run()
        self.assertEqual((result.get("failed"), result["outcome"], host.module_calls), (None, "left alone", []), result)

    def test_a_host_that_did_not_answer_within_the_limit_fails_saying_so(self):
        for status in (124, 137):  # timeout's, after its SIGTERM and after its SIGKILL
            with self.subTest(status=status):
                host = Host(self, {"rc": status, "stdout": "installed 1.0\r\nstate:\r\n", "stderr": ""})
                result = host.run()
                self.assertTrue(result.get("failed"), result)
                self.assertEqual(result["msg"], "the host did not answer within 30 s what korvana-join-check --state"
                                 " says of it; what the question started there was killed")
                self.assertEqual(host.module_calls, [])

    def test_an_answer_cut_short_fails_its_host_and_is_never_read_as_not_joined(self):
        host = Host(self, {"rc": 1, "stdout": "", "stderr": "sh: 1: timeout: not found"})
        result = host.run()
        self.assertTrue(result.get("failed"), result)
        self.assertIn("ended early, with status 1", result["msg"])
        self.assertEqual(host.module_calls, [])

    def test_the_question_runs_under_a_time_limit_and_reads_no_more_than_the_limit_of_a_report(self):
        command = self.plugin.probe_command()
        self.assertTrue(command.startswith("timeout -k 5 30 /bin/sh -c "), command)
        self.assertIn("--state --json 2>/dev/null | head -c 65537;", command)


class EnrolmentTest(PluginCase):
    """Whether a host is enrolled as this join's is what its program says
    (--state with the join's domain and host: "matches")."""

    def report(self, domain, host, matches, state="joined"):
        found = {"state": state, "domain": domain, "host": host, "server": None, "checks": []}
        if matches is not None:
            found["matches"] = matches
        return answer(json.dumps(found, ensure_ascii=False))

    def test_the_program_decides_whether_the_enrolment_is_the_joins_by_its_own_rule(self):
        # (what, the role's domain, the enrolment's, what the program said, the outcome)
        cases = [
            ("the same names in ASCII case", "corp.example.test", "CORP.example.test", True, "left alone"),
            ("Cyrillic names that differ in case: two domains to DNS and Kerberos", "домен.test", "ДОМЕН.test",
             False, "failed"),
            ("names the plugin would take for others", "corp.example.test", "corp.example.test.", True, "left alone"),
        ]
        for what, domain, enrolled, matches, outcome in cases:
            with self.subTest(what):
                host = Host(self, self.report(enrolled, "ws01." + enrolled, matches), korvana_join_domain=domain)
                result = host.run()
                self.assertEqual(result["outcome"], outcome, result)
                self.assertEqual(host.module_calls, [])

    def test_a_report_that_does_not_say_whether_it_matches_leaves_the_decision_to_the_module(self):
        host = Host(self, self.report("corp.example.test", "ws01.corp.example.test", None),
                    {"changed": False, "outcome": "left alone", "report": []})
        self.assertEqual(host.run()["outcome"], "left alone")
        self.assertEqual(len(host.module_calls), 1)
        self.assertIsNone(host.module_calls[0]["found"], "the module asks the host itself")

    def test_the_state_is_asked_with_the_joins_domain_and_host_each_one_shell_word(self):
        domain = "x'; touch /tmp/owned; echo '"
        host = Host(self, self.report(domain, "ws01." + domain, True), korvana_join_domain=domain)
        host.run()
        question = shlex.split(host.commands[0])[-2]  # timeout -k 5 30 /bin/sh -c QUESTION </dev/null
        words = shlex.split(question.split("|")[0].split("then", 1)[1])
        self.assertEqual(words, ["/usr/bin/korvana-join-check", "--state", "--json", "--domain=" + domain,
                                 "--host=ws01", "2>/dev/null"])
        removal = Host(self, self.report(domain, "ws01." + domain, None), korvana_join_state="absent")
        removal.run()
        self.assertIn("--state --json 2>/dev/null", removal.commands[0], "a removal asks no join")


class CrashedModuleTest(PluginCase):
    """What a module that crashed returned (Ansible's raw output of it) goes
    through the host's korvana-join --redact-stdin, the one rule, for the
    secret that the host was given: the account's password, with the
    account's enrolment. (With one-time passwords a host never has it.)"""

    CRASHED = {"failed": True, "msg": "MODULE FAILURE\nSee stdout/stderr for the exact error", "rc": 1,
               "module_stdout": "", "module_stderr": "Traceback (most recent call last):\n"
                                                    f"  argv: ['-p', '{PASSWORD.replace('-', chr(92) + 'x2d')}']\n"
                                                    "OSError: no such file"}

    def test_every_line_that_reveals_the_password_is_hidden_by_the_programs_filter(self):
        # The password as Python's repr may escape it: no literal match finds it.
        host = Host(self, answer(""), self.CRASHED, korvana_join_enrolment="account")
        result = host.run()
        self.assertNotIn("sq2", json.dumps(result))
        self.assertEqual(result["module_stderr"], f"Traceback (most recent call last):\n{REDACTED}\nOSError: no such file")
        self.assertEqual(result["msg"], self.CRASHED["msg"])
        self.assertEqual(result["rc"], 1)
        self.assertEqual(sum(c.endswith(" --redact-stdin") for c in host.commands), 1, "one command for all")

    def test_where_the_host_cannot_filter_every_text_is_replaced(self):
        result = Host(self, answer(""), self.CRASHED, filters=False, korvana_join_enrolment="account").run()
        self.assertNotIn("sq2", json.dumps(result))
        hidden = self.plugin.module_rules().HIDDEN
        self.assertEqual((result["msg"], result["module_stderr"], result["module_stdout"]), (hidden, hidden, ""))

    def test_the_modules_own_result_needs_no_second_pass(self):
        host = Host(self, answer(""), {"changed": True, "outcome": "joined", "report": ["joined"]})
        self.assertEqual(host.run()["outcome"], "joined")
        self.assertFalse(any(c.endswith(" --redact-stdin") for c in host.commands), host.commands)


class HostileTextTest(PluginCase):
    def test_a_busy_hosts_holder_and_last_reason_are_shown_with_their_controls_escaped(self):
        report = json.dumps({"state": "busy", "checks": [
            {"id": "lock", "verdict": "warning", "detail": "pid 7" + HOSTILE, "advice": ""},
            {"id": "last-run", "verdict": "failed", "detail": "", "advice": "", "run": "r", "action": "join",
             "outcome": "failed", "stage": 2, "reason": "refused" + HOSTILE}]}, ensure_ascii=False)
        # The surrogate stands for the raw byte, as Ansible decodes it.
        result = Host(self, answer(report.replace("\\udc9b", "\udc9b"))).run()
        self.assertEqual(result["outcome"], "busy", result)
        self.assertEqual(result["holder"], "pid 7" + SHOWN)
        self.assertEqual(result["msg"], "busy: pid 7" + SHOWN)
        self.assertEqual(result["report"], ["busy: pid 7" + SHOWN])
        self.assertEqual(result["last_reason"], "refused" + SHOWN)
        self.assert_shown(result)

    def test_a_hosts_enrolment_in_another_domain_is_named_with_its_controls_escaped(self):
        report = json.dumps({"state": "joined", "domain": "evil" + HOSTILE, "host": "ws01\x1b[2J", "matches": False,
                             "checks": []})
        result = Host(self, answer(report)).run()
        self.assertTrue(result.get("failed"), result)
        self.assertIn("enrolled in the domain evil" + SHOWN + r" as ws01\x1b[2J (/etc/ipa/default.conf)",
                      result["msg"])
        self.assert_shown(result)

    def test_every_text_of_the_modules_result_is_shown_its_msg_line_by_line(self):
        said = {"outcome": "failed" + HOSTILE, "failed": True, "changed": True, "reason": HOSTILE,
                "report": ["the join failed at stage 2 of 9", "reason: " + HOSTILE],
                "msg": "the join failed at stage 2 of 9\nreason: " + HOSTILE, "warnings": [HOSTILE],
                "preflight": [{"id": "dns", "detail": HOSTILE}], "diff": {"prepared": "a -> b\n" + HOSTILE + "\n"},
                "module_stderr": "Traceback\x1b[2J", HOSTILE: HOSTILE}
        result = Host(self, answer(""), said).run()
        self.assert_shown(result)
        self.assertEqual(result["report"], ["the join failed at stage 2 of 9", "reason: " + SHOWN])
        self.assertEqual(result["msg"], "the join failed at stage 2 of 9\nreason: "
                         + SHOWN.replace(r"\n", "\n"))  # its own line ends stay, each line shown
        self.assertEqual((result["reason"], result["warnings"], result["preflight"][0]["detail"], result[SHOWN]),
                         (SHOWN, [SHOWN], SHOWN, SHOWN))
        self.assertEqual(result["ansible_facts"]["korvana_join_outcome"], "failed" + SHOWN)

    def test_shown_is_the_identity_on_a_shown_text_and_on_a_text_without_controls(self):
        shown = self.plugin.module_rules().shown
        for text in (SHOWN, "Пароль учетной записи admin: «ok» \\x1b", ""):
            with self.subTest(text=text):
                self.assertEqual(shown(text), text)
        self.assertEqual(shown(HOSTILE), SHOWN)
        self.assertEqual(shown("\x00\x1f\x7f\x80\x9f\t"), r"\x00\x1f\x7f\u0080\u009f\t")
        self.assertEqual(shown("\u061c\u200b\u200f\u2029\u2066\u2069\ufeff"),
                         r"\u061c\u200b\u200f\u2029\u2066\u2069\ufeff")


def state(name, server="ipa.corp.example.test"):
    """A state report of korvana-join-check --state --json: `name`, enrolled
    as ws01 in corp.example.test unless not joined."""
    enrolled = name != "not-joined"
    return json.dumps({"state": name, "domain": "corp.example.test" if enrolled else None,
                       "host": "ws01.corp.example.test" if enrolled else None, "server": server if enrolled else None,
                       "matches": True if enrolled else None, "checks": []})


# What the batch's step made on korvana_join_otp_host, as the handler
# registered it; the one-time password holds characters that a shell or a
# template would take for its own.
OTP = "o'T\"p {{ x }} $(id) -f"
MADE = {"otp_host": "ipa01.corp.example.test", "error": "", "tickets": {"ipa.corp.example.test": "dGlja2V0"},
        "ticket_errors": {}, "passwords": {"ws01.corp.example.test": OTP},
        "errors": {}, "commands": {"ws01.corp.example.test": ["ipa host-add ws01.corp.example.test --random --force"]}}
JOINED = {"changed": True, "outcome": "joined", "report": []}


class CredentialsTest(PluginCase):
    """The one-time-password enrolment, step by step: the host task, the
    batch's step on korvana_join_otp_host, the host's handler."""

    def host(self, report, module_result=None, step=None, check_mode=False, **task_vars):
        host = Host(self, answer(report), module_result)
        host.task_vars.update(task_vars)
        if step:
            host.action._task.args = {"credentials": step}
        host.action._task.check_mode = check_mode
        return host

    def test_a_host_to_join_or_remove_waits_for_its_credentials_and_the_module_does_not_run(self):
        cases = [  # (state report, korvana_join_state, force, the decision it waits with)
            (state("not-joined"), "present", False, "join"),
            (state("half-joined"), "present", False, "join"),
            (state("joined"), "present", True, "force-join"),
            (state("broken"), "present", True, "force-join"),
            (state("joined"), "absent", False, "remove"),
            (state("half-joined", server="IPA2.corp.example.test"), "absent", False, "remove"),
        ]
        for report, wanted_state, force, decision in cases:
            with self.subTest(report=report, state=wanted_state, force=force):
                host = self.host(report, korvana_join_state=wanted_state, korvana_join_force=force)
                result = host.run()
                self.assertEqual((result.get("failed"), result["changed"], result["outcome"]),
                                 (None, True, "waiting for credentials"), result)
                wants = result["ansible_facts"]["korvana_join_wants"]
                self.assertEqual((wants["decision"], wants["fqdn"], wants["version"]),
                                 (decision, "ws01.corp.example.test", "1.0"))
                self.assertEqual(wants["server"], (json.loads(report)["server"] or "").lower())
                self.assertEqual((host.module_calls, len(host.commands)), ([], 1))

    def test_a_host_that_needs_nothing_waits_for_nothing(self):
        for report, wanted_state, outcome in ((state("joined"), "present", "left alone"),
                                              (state("not-joined"), "absent", "not joined")):
            with self.subTest(state=wanted_state):
                result = self.host(report, korvana_join_state=wanted_state).run()
                self.assertEqual((result["changed"], result["outcome"]), (False, outcome), result)
                self.assertEqual(result["ansible_facts"]["korvana_join_wants"], {})

    def test_without_korvana_join_otp_host_or_pipelining_no_host_is_asked(self):
        host = self.host(state("not-joined"), korvana_join_otp_host="")
        result = host.run()
        self.assertIn("korvana_join_otp_host is not set", result["msg"])
        self.assertIn("korvana_join_enrolment: account", result["msg"])
        host = self.host(state("not-joined"), korvana_join_otp_host="ipa99.corp.example.test")
        self.assertIn("'ipa99.corp.example.test', which is no host of the inventory", host.run()["msg"])
        self.assertEqual(host.commands, [])
        for enrolment in ("one-time-password", "account"):
            with self.subTest(enrolment=enrolment):
                host = self.host(state("not-joined"), korvana_join_enrolment=enrolment)
                host.action._connection.get_option = lambda name: False
                result = host.run()
                self.assertTrue(result.get("failed"), result)
                self.assertIn("turn on pipelining", result["msg"])
                self.assertEqual(host.commands, [])

    def test_the_account_enrolment_joins_and_removes_at_once_with_the_account(self):
        for wanted_state, report in (("present", state("not-joined")), ("absent", state("joined"))):
            with self.subTest(state=wanted_state):
                host = self.host(report, JOINED, korvana_join_enrolment="account", korvana_join_state=wanted_state)
                host.run()
                self.assertEqual(host.module_names, ["korvana_join"])
                self.assertEqual((host.module_calls[0]["account"], host.module_calls[0]["password"]),
                                 ("admin", "Vkl7-sq2-pass"))

    def test_the_batchs_step_asks_once_for_every_waiting_host_with_the_password_in_the_modules_arguments_only(self):
        waiting = {f"ws0{n}.corp.example.test": {"korvana_join_wants": wants} for n, wants in enumerate([
            {"decision": "join", "fqdn": "ws00.corp.example.test", "otp_host": "ipa01.corp.example.test"},
            {"decision": "force-join", "fqdn": "ws01.corp.example.test", "otp_host": "ipa01.corp.example.test"},
            {"decision": "remove", "fqdn": "ws02.corp.example.test", "server": "IPA.corp.example.test",
             "otp_host": "ipa01.corp.example.test"},
            {"decision": "remove", "fqdn": "ws03.corp.example.test", "server": "ipa.corp.example.test",
             "otp_host": "ipa01.corp.example.test"},
            {"decision": "join", "fqdn": "ws04.corp.example.test", "otp_host": "ipa02.corp.example.test"},
            {}])}
        hostvars = HostVars(waiting, **{"ipa01.corp.example.test": {}, "ws99.corp.example.test": {}})
        host = self.host("", MADE, step="make", hostvars=hostvars, ansible_play_batch=sorted(waiting))
        result = host.run()
        self.assertEqual(host.commands, [], "it asked a host")
        self.assertEqual(host.module_names, ["korvana_join_otp"])
        self.assertEqual(host.module_calls, [{
            "account": "admin", "password": "Vkl7-sq2-pass", "servers": ["ipa.corp.example.test"],
            "joins": [{"fqdn": "ws00.corp.example.test", "force": False},
                      {"fqdn": "ws01.corp.example.test", "force": True}]}])
        self.assertEqual((result.get("failed"), result["passwords"], result["otp_host"]),
                         (None, MADE["passwords"], "ipa01.corp.example.test"))
        self.assertNotIn("Vkl7-sq2-pass", json.dumps(result))

    def test_the_batchs_step_without_a_waiting_host_runs_nothing_and_its_failures_are_said_not_raised(self):
        host = self.host("", MADE, step="make")
        self.assertEqual((host.run()["changed"], host.module_calls), (False, []))
        waiting = HostVars({"ws01.corp.example.test": {"korvana_join_wants": {
                                "decision": "join", "fqdn": "ws01.corp.example.test",
                                "otp_host": "ipa01.corp.example.test"}},
                            "ipa01.corp.example.test": {}})
        for said, error in (({"failed": True, "msg": "no kinit for Vkl7-sq2-pass"}, "no kinit for ********"),
                            (dict(MADE, error="kinit admin failed: Password incorrect"),
                             "kinit admin failed: Password incorrect")):
            with self.subTest(error=error):
                result = self.host("", said, step="make", hostvars=waiting).run()
                self.assertEqual((result.get("failed"), result["error"]), (None, error), result)

    @staticmethod
    def wants(decision):
        return {"decision": decision, "version": "1.0", "fqdn": "ws01.corp.example.test",
                "otp_host": "ipa01.corp.example.test",
                "server": "ipa.corp.example.test", "found": json.loads(state("not-joined"))}

    def test_the_hosts_handler_joins_with_its_one_time_password_and_removes_with_its_ticket(self):
        host = self.host("", JOINED, step="use", korvana_join_wants=self.wants("join"),
                         korvana_join_credentials=MADE)
        result = host.run()
        self.assertEqual(host.commands, [], "it asked the host again")
        call = host.module_calls[0]
        self.assertEqual((call["otp"], call["password"], call["account"], call["credentials_made"], call.get("ticket")),
                         (OTP, "", "", True, None))
        self.assertEqual(result["report"], ["on ipa01.corp.example.test: ipa host-add ws01.corp.example.test"
                                            " --random --force"])
        self.assertEqual((result["outcome"], result["ansible_facts"]["korvana_join_wants"]), ("joined", {}))
        host = self.host("", JOINED, step="use", korvana_join_state="absent", korvana_join_wants=self.wants("remove"),
                         korvana_join_credentials=MADE)
        host.run()
        self.assertEqual((host.module_calls[0]["ticket"], host.module_calls[0].get("otp")), ("dGlja2V0", None))

    def test_the_hosts_handler_fails_the_host_without_its_credentials_saying_why_and_runs_nothing(self):
        cases = [  # (the decision, what the step made, what the failure says)
            ("join", dict(MADE, passwords={}, errors={"ws01.corp.example.test": "ipa: ERROR: Insufficient access"}),
             "no one-time password was made for ws01.corp.example.test on ipa01.corp.example.test: ipa: ERROR:"
             " Insufficient access"),
            ("join", dict(MADE, error="kinit admin failed: Password incorrect"),
             "on ipa01.corp.example.test: kinit admin failed: Password incorrect; nothing was changed here"),
            ("remove", dict(MADE, tickets={}, ticket_errors={"ipa.corp.example.test": "kvno: Server not found"}),
             "no Kerberos ticket for the removal was made on ipa01.corp.example.test: kvno: Server not found"),
            ("join", None, "the batch's step on ipa01.corp.example.test made no credentials for this host"),
            ("join", dict(MADE, otp_host="ipa02.corp.example.test"),
             "the batch's step ran on ipa02.corp.example.test, not on this host's korvana_join_otp_host"),
        ]
        for decision, made, why in cases:
            with self.subTest(why=why):
                host = self.host("", JOINED, step="use", korvana_join_wants=self.wants(decision),
                                 **({"korvana_join_credentials": made} if made else {}))
                result = host.run()
                self.assertTrue(result.get("failed"), result)
                self.assertIn(why, result["msg"])
                self.assertEqual((host.module_calls, host.commands), ([], []))
                self.assertEqual(result["ansible_facts"]["korvana_join_outcome"], "failed")

    def test_a_crashed_module_that_had_a_one_time_password_is_filtered_for_it_not_for_the_accounts(self):
        crashed = {"failed": True, "msg": "MODULE FAILURE", "rc": 1, "module_stdout": "",
                   "module_stderr": f"Traceback:\n  argv: ['-p', {OTP!r}]\nOSError: no such file"}
        host = self.host("", crashed, step="use", korvana_join_wants=self.wants("join"), korvana_join_credentials=MADE)
        result = host.run()
        self.assertEqual(result["module_stderr"], f"Traceback:\n{REDACTED}\nOSError: no such file")
        # One filter, given the one-time password, never the account's.
        self.assertEqual(len(host.filtered), 1)
        self.assertTrue(host.filtered[0].startswith(f"{len(OTP.encode())}:{OTP}\n".encode()), host.filtered)
        self.assertNotIn(PASSWORD.encode(), host.filtered[0])

    def test_in_check_mode_the_hosts_handler_names_the_commands_and_a_host_not_waiting_is_left_as_it_is(self):
        made = dict(MADE, passwords={}, commands={"ws01.corp.example.test": [
            "ipa host-disable ws01.corp.example.test", "ipa host-mod ws01.corp.example.test --random"]})
        host = self.host("", {"changed": True, "outcome": "would join", "report": []}, step="use", check_mode=True,
                         korvana_join_wants=self.wants("force-join"), korvana_join_credentials=made)
        result = host.run()
        self.assertEqual(result["report"], [
            "would run on ipa01.corp.example.test: ipa host-disable ws01.corp.example.test",
            "would run on ipa01.corp.example.test: ipa host-mod ws01.corp.example.test --random"])
        self.assertEqual((host.module_calls[0].get("otp"), host.module_calls[0]["credentials_made"]), (None, True))
        host = self.host("", JOINED, step="use", korvana_join_wants={}, korvana_join_credentials=made)
        self.assertEqual((host.run()["changed"], host.module_calls), (False, []))


if __name__ == "__main__":
    PROGRAM = client.program_from_command_line_for_the_role()
    unittest.main(verbosity=2)
