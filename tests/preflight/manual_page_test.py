#!/usr/bin/python3
"""Tests of the manual page korvana-join-check(8) against the program.

    tests/preflight/manual_page_test.py PATH/TO/korvana-join-check PATH/TO/check_lists [unittest arguments]

man renders it without a warning; its options are those of the program's
usage text, in order; the checks of each run (the pre-flight, --state,
--remove) are the ids of the code's lists in their order, as check_lists
prints them (the simulated domain's test holds the program's JSON to the
same lists).
"""
import itertools
import os
import re
import subprocess
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
PAGE = os.path.join(HERE, "..", "..", "data", "korvana-join-check.8")
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, ".."))
from domain_test import read_check_lists  # noqa: E402
from manual_page import sections  # noqa: E402

PROGRAM = ""
CHECK_LISTS = ""  # check_lists, from the command line


def run(args, **env):
    return subprocess.run(args, capture_output=True, text=True, timeout=60,
                          env=dict(os.environ, LC_ALL="C.UTF-8", **env))


def render(width):
    result = run(["man", "--warnings", "-l", PAGE], MANWIDTH=str(width))
    if result.returncode != 0 or result.stderr:
        raise AssertionError("man --warnings: status %d\n%s" % (result.returncode, result.stderr))
    return result.stdout


def tags(section):
    """The tag of each .TP entry of a section of the page's source, up to
    its first paragraph after them (.PP), as plain text without its
    placeholder ("-c, --domain")."""
    with open(PAGE, encoding="utf-8") as f:
        lines = f.read().split("\n.SH " + section + "\n", 1)[1].split("\n.S")[0].split("\n.PP\n")[0].splitlines()
    found = []
    for before, line in zip(lines, lines[1:]):
        if before == ".TP":
            text = re.sub(r"^\.BR? |\\f[IB]\w+\\fP|\"", "", line).replace("\\-", "-")
            found.append(" ".join(text.split()).replace(" ,", ","))
    return found


class CheckManualPageTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.page = sections(render(1000))

    def test_man_warns_of_nothing_at_the_usual_width(self):
        render(80)

    def test_the_options_are_those_of_the_usage_text_in_its_order(self):
        usage = run([PROGRAM, "--help"])
        self.assertEqual(usage.returncode, 0)
        from_help = re.findall(r"^ +((?:-\w+, )?--[\w-]+)", usage.stdout, re.M)
        self.assertEqual(tags("OPTIONS"), from_help)

    def test_the_checks_of_each_run_are_the_codes_ids_in_their_order(self):
        lists = read_check_lists(CHECK_LISTS)
        self.assertEqual(sorted(lists), ["preflight", "removal", "state"])
        for section, run in (("CHECKS", "preflight"), ("STATE", "state"), ("REMOVAL", "removal")):
            with self.subTest(section):
                self.assertEqual(tags(section), lists[run])

    def test_the_synopsis_names_every_short_option_of_the_usage_line(self):
        usage = " ".join(itertools.takewhile(lambda line: "korvana-join-check" in line,
                                             run([PROGRAM, "--help"]).stdout.splitlines()))
        synopsis = " ".join(" ".join(self.page["SYNOPSIS"]).split())
        self.assertEqual(re.findall(r"-[-\w]+", synopsis), re.findall(r"-[-\w]+", usage))


if __name__ == "__main__":
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    PROGRAM, CHECK_LISTS = sys.argv.pop(1), sys.argv.pop(1)
    unittest.main(verbosity=2)
