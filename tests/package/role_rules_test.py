#!/usr/bin/python3
"""The role's one list of settings, and what its module knows of the program,
against their sources.

    tests/package/role_rules_test.py PATH/TO/korvana-join [unittest arguments]

The module's OPTIONS is the list of settings: its DOCUMENTATION (for
ansible-doc and ansible-lint), the role's defaults/main.yml and the README's
table of variables must say the same, and the action plugin reads its
settings from it. The module asks the program for everything else (the
stages, their number, whether the enrolment is the join's); what it takes
from the program's manual, as any script would, is held to the manual and to
the built program: the start of the program's own lines, the exit status of
a run refused while another holds the machine, and the enrolment file.
Needs ansible-core (the plugin imports it); exits 77 without it.
"""
import importlib.util
import os
import re
import subprocess
import sys
import unittest

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
import client  # noqa: E402
import manual_page  # noqa: E402  (client puts tests/ on the path)

SOURCE = client.SOURCE
ROLE = client.ROLE
PROGRAM = ""  # from the command line


def exit_statuses(page):
    """{status: its description} of a rendered page's EXIT STATUS section."""
    found, status = {}, None
    for line in page["EXIT STATUS"]:
        numbered = re.match(r" {7}(\d+) +(\S.*)", line)
        if numbered:
            status = int(numbered.group(1))
            found[status] = numbered.group(2)
        elif not line.strip():
            status = None
    return found


class SettingsTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.module = client.load("korvana_join_module", os.path.join(ROLE, "library", "korvana_join.py"))
        cls.plugin = client.load("korvana_join_action", os.path.join(ROLE, "action_plugins", "korvana_join.py"))
        cls.options = cls.module.OPTIONS
        cls.yaml = importlib.import_module("yaml")  # ansible-core's, present where the test runs

    def test_the_documented_options_are_the_modules_options_with_their_types_defaults_and_choices(self):
        otp = client.load("korvana_join_otp_module", os.path.join(ROLE, "library", "korvana_join_otp.py"))
        for module in (self.module, otp):
            documented_options = self.yaml.safe_load(module.DOCUMENTATION)["options"]
            self.assertEqual(sorted(documented_options), sorted(module.OPTIONS))
            for name, option in module.OPTIONS.items():
                with self.subTest(module=module.__name__, option=name):
                    documented = documented_options[name]
                    for key in ("type", "default", "choices", "no_log", "required", "elements"):
                        self.assertEqual(documented.get(key), option.get(key), key)

    def test_the_roles_defaults_set_each_setting_that_the_plugin_reads_to_the_modules_default(self):
        with open(os.path.join(ROLE, "defaults", "main.yml"), encoding="utf-8") as f:
            defaults = self.yaml.safe_load(f)
        self.assertEqual(sorted(defaults), sorted(self.plugin.setting_types()))
        for name in self.plugin.module_options():
            with self.subTest(option=name):
                value = defaults["korvana_join_" + name]
                if isinstance(value, str) and "{{" in value:
                    continue  # a template of the inventory's, such as the host's short name
                self.assertEqual(value, self.options[name].get("default"))

    def test_the_readme_describes_every_setting_and_the_password(self):
        with open(os.path.join(SOURCE, "README.md"), encoding="utf-8") as f:
            described = set(re.findall(r"^\| `(korvana_join_\w+)` \|", f.read(), re.M))
        wanted = set(self.plugin.setting_types()) | {self.plugin.PASSWORD}
        self.assertEqual(wanted - described, set())


class ProgramRulesTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.module = client.load("korvana_join_module", os.path.join(ROLE, "library", "korvana_join.py"))
        cls.plugin = client.load("korvana_join_action", os.path.join(ROLE, "action_plugins", "korvana_join.py"))
        cls.page = manual_page.sections(manual_page.render_page(1000))
        cls.check_page = manual_page.sections(manual_page.render_page(1000, manual_page.CHECK_PAGE))

    def test_the_prefix_begins_the_programs_own_lines(self):
        done = subprocess.run([PROGRAM, "--no-such-option"], capture_output=True, text=True, timeout=60)
        self.assertEqual(done.returncode, 2, done.stderr)
        self.assertTrue(done.stderr.splitlines()[-1].startswith(self.module.PREFIX), done.stderr)

    def test_the_busy_status_is_the_manuals_for_a_run_refused_while_another_holds_the_machine_and_no_other(self):
        statuses = exit_statuses(self.page)
        self.assertIn(self.module.BUSY_STATUS, statuses, statuses)
        self.assertTrue(statuses[self.module.BUSY_STATUS].startswith("Another run held the machine"), statuses)
        self.assertEqual([s for s, text in statuses.items() if "another run held" in text.lower()],
                         [self.module.BUSY_STATUS])

    def test_the_enrolment_file_asked_of_an_older_host_and_named_to_the_user_is_the_manuals(self):
        files = [line.strip() for line in self.check_page["FILES"] if re.match(r" {7}/", line)]
        enrolment = "/etc/ipa/default.conf"
        self.assertIn(enrolment, files)
        self.assertIn(f"[ -e {enrolment} ]", self.plugin.probe_command())  # where the host has no --state to ask
        _, why = self.module.decide(True, False, "corp.example.test", "ws01.corp.example.test",
                                    {"state": "joined", "domain": "other.example.test", "host": "ws01.other.example.test",
                                     "matches": False})
        self.assertIn(f"({enrolment})", why)


if __name__ == "__main__":
    PROGRAM = client.program_from_command_line_for_the_role()
    unittest.main(verbosity=2)
