#!/usr/bin/python3
"""The Debian package, installed with dpkg inside the simulated Korvana client.

    tests/package/package_test.py PACKAGE_FOLDER [unittest arguments]

Tests the one korvana-join_*.deb in PACKAGE_FOLDER (scripts/package leaves it
in build/package/). One client holds the whole story: dpkg installs the
package, then the installed /usr/sbin/korvana-join shows its help, refuses to
run without root, and joins. Exits with 77 (skipped) without a package, or
where the client cannot be built (not root, no namespaces).
"""
import os
import sys
import tempfile
import unittest

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
import client  # noqa: E402

PACKAGE = ""  # from the command line
PROGRAM = "/usr/sbin/korvana-join"
HOSTNAME = "ws01.corp.example.test"
DOMAIN, ACCOUNT, PASSWORD, HOST = "corp.example.test", "admin", "Pkg-Test-Pa55", "ws01"
JOIN = ["-i", "-c", DOMAIN, "-u", ACCOUNT, "-p", PASSWORD, "-d", HOST]
JOIN_CALLS = client.join_calls(DOMAIN, ACCOUNT, PASSWORD, HOST)
USAGE = ["[-h]", "[-i]", "[-r]", "[-f]", "[-c DOMAIN]", "[-u ACCOUNT]", "[-pc]", "[-p PASSWORD]", "[-d HOST]",
         "[-R]"]

# Inside the client. Each step leaves NAME.out, NAME.err and NAME.status in
# the scratch folder. The refusal runs after the join: any call it let
# through stands in the journal behind the join's.
SCRIPT = r"""
scratch=$1
step() { # NAME COMMAND...
    local name=$1
    shift
    "$@" >"$scratch/$name.out" 2>"$scratch/$name.err"
    echo $? >"$scratch/$name.status"
}
nobody() { setpriv --reuid=65534 --regid=65534 --clear-groups "$@"; }
step dpkg dpkg -i "$PACKAGE"
step query dpkg-query -W -f='${Status}' korvana-join
step listing dpkg -L korvana-join
step help $PROGRAM -h
step help-nobody nobody $PROGRAM -h
step join $PROGRAM $JOIN
step refusal nobody $PROGRAM $JOIN
"""


class InstalledPackageTest(client.ClientCase):

    @classmethod
    def setUpClass(cls):
        cls.machine_before = client.installed_on_machine()
        cls.scratch_folder = tempfile.TemporaryDirectory()
        cls.scratch = cls.scratch_folder.name
        env = dict(os.environ, PACKAGE=PACKAGE, PROGRAM=PROGRAM, JOIN=" ".join(JOIN))
        cls.status, cls.calls, cls.output = client.run_in_client(SCRIPT, cls.scratch, HOSTNAME, env=env,
                                                                 admin=(ACCOUNT, PASSWORD))
        cls.machine_after = client.installed_on_machine()

    def test_dpkg_installs_the_package_inside_the_client(self):
        status, out, err = self.outcome("dpkg")
        self.assertEqual(status, 0, out + err)
        self.assertEqual(self.outcome("query")[1], "install ok installed")
        self.assertIn(PROGRAM, self.outcome("listing")[1].splitlines())

    def test_the_installed_program_prints_its_help_with_or_without_root(self):
        for name in ("help", "help-nobody"):
            with self.subTest(step=name):
                status, out, err = self.outcome(name)
                self.assertEqual(status, 0, out + err)
                usage = out.splitlines()[0].split()
                self.assertEqual(usage[:2], ["usage:", "korvana-join"], out)
                self.assertEqual(" ".join(usage[2:]), " ".join(USAGE), out)

    def test_the_installed_program_joins_and_the_platform_receives_the_values(self):
        status, out, err = self.outcome("join")
        self.assertEqual(status, 0, out + err)
        self.assertEqual(len(out.splitlines()), len(client.stage_table.JOIN), out)  # the echo
        self.assertNotIn(PASSWORD, out + err)
        self.assertEqual(self.calls[:len(JOIN_CALLS)], JOIN_CALLS)

    def test_without_root_the_installed_program_refuses_before_the_first_stage(self):
        status, out, err = self.outcome("refusal")
        self.assertEqual(status, 1, out + err)
        self.assertIn("sudo", err)
        self.assertIn("pkexec /usr/sbin/korvana-join", err)  # the path that matches the polkit action
        self.assertEqual(out, "", "a stage was echoed")
        self.assertEqual(self.calls[len(JOIN_CALLS):], [], "calls made without root reached the platform")


if __name__ == "__main__":
    PACKAGE = client.package_from_command_line(__doc__)
    unittest.main(verbosity=2)
