#!/usr/bin/python3
"""The role's one list of settings, and what its module still knows of the
program, against their sources.

    tests/package/role_rules_test.py STAGE_LISTS [unittest arguments]

The module's OPTIONS is the list of settings: its DOCUMENTATION (for
ansible-doc and ansible-lint), the role's defaults/main.yml and the README's
table of variables must say the same, and the action plugin reads its
settings from it. What the module still knows of the program (the prefix of
its messages, its refusal while another run holds the machine lock, the
number of stages of a join and of a removal) is compared with the program's
own: its constants in src/, and the stage lists that STAGE_LISTS
(tests/data/stage_lists.cpp) prints from the code. Needs ansible-core (the
plugin imports it); exits 77 without it.
"""
import glob
import importlib.util
import os
import re
import subprocess
import sys
import unittest

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
import client  # noqa: E402

SOURCE = client.SOURCE
ROLE = os.path.join(SOURCE, "deploy", "ansible", "roles", "korvana_join")
STAGE_LISTS = ""  # from the command line


def load(name, path):
    location = importlib.util.spec_from_file_location(name, path)
    loaded = importlib.util.module_from_spec(location)
    location.loader.exec_module(loaded)
    return loaded


def program_constant(name):
    """The text of the program's `char NAME[] = "...";` (constexpr, inline or
    not), wherever in src/ it lives."""
    pattern = re.compile(r"\bchar " + name + r'\[\]\s*=\s*((?:"(?:[^"\\]|\\.)*"\s*)+);')
    for path in sorted(glob.glob(os.path.join(SOURCE, "src", "**", "*.[hc]*"), recursive=True)):
        with open(path, encoding="utf-8") as f:
            found = pattern.search(f.read())
        if found:
            return "".join(re.findall(r'"((?:[^"\\]|\\.)*)"', found.group(1)))
    raise AssertionError(f"the program has no constant {name} in src/")


class SettingsTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.module = load("korvana_join_module", os.path.join(ROLE, "library", "korvana_join.py"))
        cls.plugin = load("korvana_join_action", os.path.join(ROLE, "action_plugins", "korvana_join.py"))
        cls.options = cls.module.OPTIONS
        cls.yaml = importlib.import_module("yaml")  # ansible-core's, present where the test runs

    def test_the_documented_options_are_the_modules_options_with_their_types_defaults_and_choices(self):
        otp = load("korvana_join_otp_module", os.path.join(ROLE, "library", "korvana_join_otp.py"))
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
        cls.module = load("korvana_join_module", os.path.join(ROLE, "library", "korvana_join.py"))
        cls.plugin = load("korvana_join_action", os.path.join(ROLE, "action_plugins", "korvana_join.py"))

    def test_the_stage_counts_are_those_of_the_programs_stage_lists(self):
        lines = subprocess.run([STAGE_LISTS], stdout=subprocess.PIPE, check=True, encoding="utf-8").stdout.splitlines()
        self.assertEqual((lines[0], lines.count("removal")), ("join", 1), lines)
        removal = lines.index("removal")
        self.assertEqual((self.module.JOIN_STAGES, self.module.REMOVAL_STAGES),
                         (len(lines[1:removal]), len(lines[removal + 1:])))

    def test_the_prefix_and_the_busy_refusal_are_the_programs_words(self):
        self.assertEqual(self.module.PREFIX, program_constant("ERROR_PREFIX"))
        self.assertEqual(self.module.BUSY, program_constant("ERROR_PREFIX") + program_constant("LOCK_HELD_MESSAGE"))

    def test_the_enrolment_file_asked_of_an_older_host_and_named_to_the_user_is_the_programs(self):
        enrolment = program_constant("ENROLMENT_FILE")
        self.assertIn(f"[ -e {enrolment} ]", self.plugin.probe_command())  # where the host has no --state to ask
        _, why = self.module.decide(True, False, "corp.example.test", "ws01.corp.example.test",
                                    {"state": "joined", "domain": "other.example.test", "host": "ws01.other.example.test"})
        self.assertIn(f"({enrolment})", why)


if __name__ == "__main__":
    STAGE_LISTS = client.program_from_command_line_for_the_role()
    unittest.main(verbosity=2)
