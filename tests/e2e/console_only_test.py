#!/usr/bin/python3
"""End-to-end tests of the console-only build (KORVANA_GUI=OFF): the built
korvana-join inside the simulated Korvana client (tests/e2e/e2e_test.py has
the helpers).

    tests/e2e/console_only_test.py PATH/TO/korvana-join [unittest arguments]

It needs no Qt; started without -i it sends the user to the console and ends
with 1; with -i it runs as the full build does. Exits with 77 (skipped)
where the client cannot be built.
"""
import subprocess

import e2e_test
from e2e_test import ADMIN, E2eCase, Run, join_calls

NO_WIZARD = ("korvana-join: эта сборка не содержит окон мастера; для работы в консоли запустите "
             "программу с ключом -i.\n")


class ConsoleOnlyTest(E2eCase):
    def test_the_program_needs_no_qt(self):
        libraries = subprocess.run(["ldd", e2e_test.PROGRAM], stdout=subprocess.PIPE, check=True).stdout
        self.assertNotIn(b"libQt5", libraries)

    def test_without_i_it_names_the_console_hint_and_ends_with_1_before_anything_runs(self):
        for options in ([], ["-c", "corp.example.test"], ["-R"]):
            with self.subTest(options=options):
                run = Run(options)
                self.assertEqual(run.status, 1, run)
                self.assertEqual(run.stderr, NO_WIZARD, run)
                self.assertEqual((run.stdout, run.calls), ("", []))

    def test_with_i_the_console_joins_as_in_the_full_build(self):
        run = Run(["-i"] + ADMIN)
        self.assertEqual(run.status, 0, run)
        self.assertJoinEcho(run)
        self.assertEqual(run.calls, join_calls())


if __name__ == "__main__":
    e2e_test.main(__doc__)
