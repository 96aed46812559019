#!/usr/bin/python3
"""Tests of what an installed system gets beside the program (data/): the
desktop entry, the polkit action and the manual page.

    tests/data/data_test.py PATH/TO/korvana-join [unittest arguments]

The manual page is checked against the program itself: its usage line and
option list against what `korvana-join -h` prints, its stage lists against
the code's (tests/stage_table.py). Nothing here runs a stage.
"""
import configparser
import os
import re
import subprocess
import sys
import unittest
import xml.etree.ElementTree as ET

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from manual_page import indented, render_page, sections, stage_lists  # noqa: E402
import stage_table  # noqa: E402

DATA = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "data")
DESKTOP = os.path.join(DATA, "korvana-join.desktop")
POLICY = os.path.join(DATA, "org.korvana.join.policy")
INSTALLED_PROGRAM = "/usr/sbin/korvana-join"
PROGRAM = ""       # korvana-join, from the command line

XML_LANG = "{http://www.w3.org/XML/1998/namespace}lang"


def run(args, **env):
    return subprocess.run(args, capture_output=True, text=True, timeout=60,
                          env=dict(os.environ, LC_ALL="C.UTF-8", **env))


class DesktopEntryTest(unittest.TestCase):
    def test_desktop_file_validate_reports_nothing(self):
        # It prints warnings and hints but exits 0 on them.
        result = run(["desktop-file-validate", DESKTOP])
        self.assertEqual((result.returncode, result.stdout, result.stderr), (0, "", ""))

    def test_the_entry_starts_the_installed_program_through_pkexec(self):
        parser = configparser.ConfigParser(interpolation=None)
        parser.optionxform = str  # keys are case-sensitive
        parser.read(DESKTOP, encoding="utf-8")
        entry = parser["Desktop Entry"]
        self.assertEqual(entry["Exec"], "pkexec " + INSTALLED_PROGRAM)
        # pkexec is only recommended: without it the menu hides the entry.
        self.assertEqual(entry["TryExec"], "pkexec")
        self.assertEqual(entry["Icon"], "korvana")
        self.assertEqual(entry["Terminal"], "false")
        self.assertEqual(entry["Categories"], "System;")
        for key in ("Name", "Comment"):
            self.assertTrue(entry[key].isascii(), key)
            self.assertRegex(entry[key + "[ru]"], "[а-яА-Я]", key + "[ru]")


class PolkitActionTest(unittest.TestCase):
    def setUp(self):
        self.actions = ET.parse(POLICY).getroot().findall("action")

    def test_one_action_asks_every_session_for_an_administrator(self):
        self.assertEqual(len(self.actions), 1)
        defaults = self.actions[0].find("defaults")
        self.assertEqual({d.tag: d.text for d in defaults},
                         {"allow_any": "auth_admin", "allow_inactive": "auth_admin",
                          "allow_active": "auth_admin"})

    def test_pkexec_runs_the_installed_program_with_its_display(self):
        annotations = {a.get("key"): a.text for a in self.actions[0].findall("annotate")}
        self.assertEqual(annotations, {
            "org.freedesktop.policykit.exec.path": INSTALLED_PROGRAM,
            "org.freedesktop.policykit.exec.allow_gui": "true",
        })

    def test_description_and_message_are_in_english_and_russian(self):
        for tag in ("description", "message"):
            texts = {e.get(XML_LANG): e.text for e in self.actions[0].findall(tag)}
            self.assertEqual(set(texts), {None, "ru"}, tag)
            self.assertTrue(texts[None].isascii(), tag)
            self.assertRegex(texts["ru"], "[а-яА-Я]", tag)


class ManualPageTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        # Wide enough that no line is filled over two: one paragraph, one line.
        cls.page = sections(render_page(1000))
        help_text = run([PROGRAM, "-h"]).stdout.splitlines()
        cls.usage = help_text[0]
        cls.help_options = [re.split(r"\s{2,}", l.strip())[0]
                            for l in help_text[help_text.index("options:") + 1:]]

    def test_man_warns_of_nothing_at_the_usual_width(self):
        render_page(80)

    def test_the_page_has_the_usual_sections(self):
        for name in ("NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "EXIT STATUS", "FILES",
                     "SECURITY", "EXAMPLES", "SEE ALSO"):
            self.assertIn(name, self.page)

    def test_the_synopsis_is_the_programs_usage_line(self):
        synopsis = " ".join(" ".join(self.page["SYNOPSIS"]).split())
        self.assertEqual("usage: " + synopsis, self.usage)

    def test_the_options_are_the_programs_in_its_order(self):
        options = self.page["OPTIONS"]
        # The list ends where the first subsection begins.
        first_subsection = next(i for i, l in enumerate(options) if re.match(r" {3}\S", l))
        self.assertEqual(indented(options[:first_subsection], 7), self.help_options)

    def test_the_join_and_removal_stages_are_the_programs(self):
        join, removal = stage_lists()
        self.assertEqual(join, stage_table.JOIN)
        self.assertEqual(removal, stage_table.REMOVAL)

    def test_files_names_every_file_that_the_removal_deletes(self):
        files = indented(self.page["FILES"], 7)
        deleted = [s.split()[-1] for s in stage_table.REMOVAL if s.startswith("rm ")]
        self.assertNotEqual(deleted, [])
        for path in deleted:
            self.assertIn(path, files)


if __name__ == "__main__":
    PROGRAM = sys.argv[1]
    unittest.main(argv=[sys.argv[0]] + sys.argv[2:], verbosity=2)
