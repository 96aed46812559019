#!/usr/bin/python3
"""korvana-join-check from the built package, unpacked and not installed,
run without root against the simulated domain (tests/preflight/
domain_test.py): the way the roll-out runs it on a host in check mode.

    tests/preflight/package_test.py PACKAGE_DIR PATH/TO/check_lists [unittest arguments]

Tests the one korvana-join_*.deb in PACKAGE_DIR; exits 77 (skipped) where
there is none, or where the domain test would skip.
"""
import glob
import os
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import domain_test  # noqa: E402

PACKAGE_DIR = ""


class UnpackedCheckTest(unittest.TestCase):
    def test_the_unpacked_program_checks_a_healthy_domain_without_root(self):
        debs = glob.glob(os.path.join(PACKAGE_DIR, "korvana-join_*.deb"))
        self.assertEqual(len(debs), 1, debs)
        # Not below /tmp, which the client seals off while the program runs.
        with tempfile.TemporaryDirectory(dir=PACKAGE_DIR) as unpacked, tempfile.TemporaryDirectory() as scratch:
            os.chmod(unpacked, 0o755)
            os.chmod(scratch, 0o755)
            subprocess.run(["dpkg-deb", "-x", debs[0], unpacked], check=True)
            domain_test.PROGRAM = os.path.join(unpacked, "usr", "bin", "korvana-join-check")
            domain = domain_test.SimulatedDomain(scratch)
            try:
                row = domain_test.Row(domain, user=65534)
            finally:
                domain.close()
        self.assertEqual(row.status, 0, row)
        self.assertEqual(row.verdicts, domain_test.ALL_OK, row)
        self.assertEqual(row.changed, [], row)


if __name__ == "__main__":
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    PACKAGE_DIR = os.path.abspath(sys.argv.pop(1))
    domain_test.take_check_lists(sys.argv.pop(1))
    if len(glob.glob(os.path.join(PACKAGE_DIR, "korvana-join_*.deb"))) != 1:
        print("SKIPPED: no single korvana-join_*.deb in " + PACKAGE_DIR + " (scripts/package)", file=sys.stderr)
        sys.exit(77)
    domain_test.skip_unless_runnable()
    unittest.main()
