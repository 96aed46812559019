"""What the package tests share: the package file, and a run of a shell script
inside a fresh simulated Korvana client (tests/sim/korvana-sim)."""
import glob
import importlib.util
import json
import os
import subprocess
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(os.path.dirname(HERE))
SIM = os.path.join(SOURCE, "tests", "sim", "korvana-sim")
ANSIBLE_DIR = os.path.join(SOURCE, "deploy", "ansible")
ROLE = os.path.join(ANSIBLE_DIR, "roles", "korvana_join")

sys.path.insert(0, os.path.join(SOURCE, "tests"))
import stage_table  # noqa: E402

JOIN_TOOL = stage_table.JOIN_TOOL


def load(name, path):
    """The Python file `path` (a module, plugin or callback of the role),
    loaded afresh as the module `name`: each call gives a module of its
    own, whose globals a test may change."""
    location = importlib.util.spec_from_file_location(name, path)
    loaded = importlib.util.module_from_spec(location)
    location.loader.exec_module(loaded)
    return loaded


# What korvana-join-check --state asks the platform of a host that is
# enrolled, the role's one question before it joins it or leaves it alone.
STATE_QUERY = [("/usr/bin/systemctl", ["is-enabled"] + stage_table.SERVICES),
               ("/usr/bin/systemctl", ["is-active"] + stage_table.SERVICES)]


def join_calls(domain, account, password, host, force=False, stages=None):
    """The platform calls of a join's first `stages` stages (all by default),
    as (program, [arguments])."""
    return stage_table.platform_calls(stage_table.join(domain, account, password, host, force=force)[:stages])


def removal_calls(hostname):
    """The platform calls of a removal (its rm stages call nothing)."""
    return stage_table.platform_calls(stage_table.removal(hostname))


def run_in_client(script, scratch, hostname, scenario="", env=None, timeout=600, sim=(), admin=None):
    """Runs the bash `script` inside a fresh client whose platform does what
    `scenario` says (format in tests/sim/stub), with the further options
    `sim` of korvana-sim. Its domain's administrator is admin, "secret", or
    `admin`, (account, password). The script's first argument is `scratch`,
    a folder outside the client's mounts where it leaves what the test
    reads. Returns (the status, the platform calls as (program, [arguments])
    in order, the client's output)."""
    journal, scenario_file = os.path.join(scratch, "journal"), os.path.join(scratch, "scenario")
    with open(scenario_file, "w", encoding="utf-8") as f:
        f.write(scenario)
    sim = list(sim)
    if admin:
        with open(os.path.join(scratch, "admin-password"), "w", encoding="utf-8") as f:
            f.write(admin[1] + "\n")
        sim += ["--admin", admin[0], "--admin-password-file", os.path.join(scratch, "admin-password")]
    done = subprocess.run([SIM, "--hostname", hostname, "--scenario", scenario_file, "--journal", journal] + sim +
                          ["--", "/bin/bash", "-c", script, "script", scratch],
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT, env=env, timeout=timeout)
    calls = []
    if os.path.exists(journal):
        with open(journal, encoding="ascii") as f:
            calls = [(e["program"], e["args"]) for e in map(json.loads, f)]
    return done.returncode, calls, done.stdout.decode("utf-8", "replace")


def read(scratch, name):
    with open(os.path.join(scratch, name), encoding="utf-8", errors="replace") as f:
        return f.read()


def outcome(scratch, name):
    """(status, standard output, standard error) of the command that the
    client's script ran as step `name`."""
    return int(read(scratch, name + ".status")), read(scratch, name + ".out"), read(scratch, name + ".err")


class ClientCase(unittest.TestCase):
    """Tests of one script that setUpClass ran in one client, with its steps'
    results in cls.scratch (a TemporaryDirectory kept in cls.scratch_folder)
    and the client's own status and output in cls.status and cls.output;
    cls.machine_before and cls.machine_after hold installed_on_machine()
    from before and after the client ran."""
    maxDiff = None

    @classmethod
    def tearDownClass(cls):
        cls.scratch_folder.cleanup()

    def outcome(self, name):
        """(status, standard output, standard error) of step `name`."""
        self.assertEqual(self.status, 0, self.output)
        return outcome(self.scratch, name)

    def test_nothing_stays_installed_on_the_machine(self):
        self.assertEqual(self.status, 0, self.output)
        if self.machine_before != ("", False):
            self.skipTest(f"this machine has korvana-join itself: {self.machine_before}")
        self.assertEqual(self.machine_after, ("", False))


def installed_on_machine():
    """What this machine itself has of the package: (dpkg's answer, whether
    /usr/sbin/korvana-join exists)."""
    query = subprocess.run(["dpkg-query", "-W", "-f=${Status}", "korvana-join"],
                           stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    return query.stdout.decode(), os.path.lexists("/usr/sbin/korvana-join")


def package_from_command_line(doc):
    """Takes the package folder from the command line and returns the one
    package in it; exits 77 (skipped) without a package or without what the
    client needs, and with a usage error when the folder holds several."""
    if len(sys.argv) < 2:
        sys.exit(doc)
    folder = sys.argv.pop(1)
    found = sorted(glob.glob(os.path.join(folder, "korvana-join_*.deb")))
    reason = None
    if len(found) > 1:
        sys.exit(f"several packages in {folder}, which one to test? {' '.join(found)}")
    if not found:
        reason = f"no korvana-join_*.deb in {folder}; build it with scripts/package"
    elif os.geteuid() != 0:
        reason = "the simulated Korvana client needs root"
    else:
        probe = subprocess.run(["unshare", "--mount", "--uts", "--propagation", "private", "true"],
                               stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        if probe.returncode:
            reason = "unshare: " + probe.stderr.decode(errors="replace").strip()
    if reason:
        print(f"SKIPPED: {reason}")
        sys.exit(77)
    return os.path.abspath(found[0])


def program_from_command_line_for_the_role():
    """Takes the path of a built program from the command line for a test of
    the role's Python, and returns it absolute; exits 77 (skipped) without
    ansible-core (which brings PyYAML)."""
    try:
        import ansible.module_utils.basic  # noqa: F401  pylint: disable=import-outside-toplevel,unused-import
    except ImportError:
        print("SKIPPED: no ansible-core", file=sys.stderr)
        sys.exit(77)
    return os.path.abspath(sys.argv.pop(1))
