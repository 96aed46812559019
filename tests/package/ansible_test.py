#!/usr/bin/python3
"""The roll-out play deploy/ansible/korvana-join.yml, run by ansible-playbook
against the simulated Korvana client over the local connection
(tests/package/fleet_test.py runs it over SSH against fleets of clients).

    tests/package/ansible_test.py PACKAGE_FOLDER [unittest arguments]

One client, never joined, in a simulated domain of its own whose
administrator is the joining account (tests/sim/domain.py), holds the whole
story, with the account's enrolment (korvana_join_enrolment: account; the
fleet's test has the one-time passwords): the play runs first without the
vault password; then it installs the one korvana-join_*.deb in
PACKAGE_FOLDER and joins, with its password from Ansible Vault; it runs
again, forced, with an account that the join tool refuses, and once more
with --tags remove, whose ticket kinit gets on the client, and a reboot
asked for. Ansible keeps its
own files in the test's temporary folder. Exits with 77 (skipped) without a
package, or where the client cannot be built (not root, no namespaces).
"""
import os
import subprocess
import sys
import tempfile
import unittest
import urllib.parse

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
import client  # noqa: E402

PACKAGE = ""  # from the command line
PLAYBOOK = os.path.join(client.SOURCE, "deploy", "ansible", "korvana-join.yml")
HOSTNAME = "ws07.fleet.example.test"  # the inventory's name too: the host joins as ws07
DOMAIN, ACCOUNT = "fleet.example.test", "enroller"
PASSWORD = "Vault-only:7Qx!fleet"  # distinctive, and unchanged by the console's escape rule
JOIN_CALLS = client.join_calls(DOMAIN, ACCOUNT, PASSWORD, "ws07")
# The join tool refuses the account "refused", and its message names the
# password, as a careless tool's might, in each form such a tool may print it
# (the stub's stderr-forms). The client runs no journal, so the module relays
# what korvana-join wrote, through the program's own redactor.
SCENARIO = (f'velto-freeipa-client -d * -u refused * -> exit=1 stderr="bad password {PASSWORD} for refused" '
            'stderr-forms=-p\n')
REDACTED = "[строка скрыта: в ней был пароль]"
# Joined already, so the role asks first, then joins as forced, and asks
# again for the failed run's record.
FAILED_CALLS = (client.STATE_QUERY + client.join_calls(DOMAIN, "refused", PASSWORD, "ws07", force=True,
                                                   stages=client.stage_table.JOIN_STAGE)
                + client.STATE_QUERY)

# Inside the client. Each play leaves NAME.out, NAME.err and NAME.status in
# the scratch folder; -vvv shows as much as Ansible ever shows.
SCRIPT = r"""
scratch=$1
play() { # NAME ARGUMENTS...
    local name=$1
    shift
    ansible-playbook -vvv -i "$scratch/fleet/hosts.ini" "$PLAYBOOK" "$@" >"$scratch/$name.out" 2>"$scratch/$name.err"
    echo $? >"$scratch/$name.status"
}
play no-vault
dpkg-query -W -f='${Status}' korvana-join >"$scratch/installed-without-vault"
export ANSIBLE_VAULT_PASSWORD_FILE=$scratch/vault-password
play join
dpkg-query -W -f='${Status}' korvana-join >"$scratch/installed"
play failed -e korvana_join_account=refused -e korvana_join_force=true
play remove --tags remove -e korvana_join_reboot=true
"""


class AnsiblePlayTest(client.ClientCase):

    @classmethod
    def setUpClass(cls):
        cls.machine_before = client.installed_on_machine()
        cls.scratch_folder = tempfile.TemporaryDirectory()
        cls.scratch = scratch = cls.scratch_folder.name
        # Everything Ansible writes for itself goes below `home`.
        home = os.path.join(scratch, "home")
        os.makedirs(os.path.join(home, "tmp"))
        config = os.path.join(home, "ansible.cfg")  # in place of any other
        with open(config, "w", encoding="ascii") as f:
            f.write("[defaults]\n")
        env = dict(os.environ, HOME=home, ANSIBLE_HOME=home, ANSIBLE_LOCAL_TEMP=os.path.join(home, "local"),
                   ANSIBLE_REMOTE_TEMP=os.path.join(home, "remote"), TMPDIR=os.path.join(home, "tmp"),
                   ANSIBLE_CONFIG=config, ANSIBLE_NOCOLOR="1", ANSIBLE_RETRY_FILES_ENABLED="0",
                   ANSIBLE_PIPELINING="1",  # as the role's ansible.cfg has it: secrets on the module's standard input
                   PLAYBOOK=PLAYBOOK)
        cls.write_fleet(scratch, env)
        # A client never joined, in the domain of the inventory, whose
        # administrator is the joining account. No ticket in the client:
        # the role's removal gets its own, by kinit.
        cls.status, cls.calls, cls.output = client.run_in_client(
            SCRIPT, scratch, HOSTNAME, SCENARIO, env, sim=["--fresh", "--domain-name", DOMAIN],
            admin=(ACCOUNT, PASSWORD))
        cls.machine_after = client.installed_on_machine()

    @classmethod
    def write_fleet(cls, scratch, env):
        """An inventory of the one simulated client, with the settings in
        group_vars as an administrator keeps them: the password in Vault."""
        vault_password = os.path.join(scratch, "vault-password")
        with open(vault_password, "w", encoding="ascii") as f:
            f.write("test-vault-password\n")
        encrypted = subprocess.run(
            ["ansible-vault", "encrypt_string", "--vault-password-file", vault_password,
             "--name", "korvana_join_password", PASSWORD],
            env=env, check=True, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL).stdout.decode()
        os.makedirs(os.path.join(scratch, "fleet", "group_vars"))
        with open(os.path.join(scratch, "fleet", "hosts.ini"), "w", encoding="ascii") as f:
            # Root already, and no sudo in the client: no become.
            f.write(f"[korvana_clients]\n{HOSTNAME} ansible_connection=local"
                    " ansible_python_interpreter=/usr/bin/python3 ansible_become=false\n")
        with open(os.path.join(scratch, "fleet", "group_vars", "korvana_clients.yml"), "w", encoding="ascii") as f:
            # No servers of the domain answer in the client: no pre-flight.
            f.write(f"korvana_join_domain: {DOMAIN}\nkorvana_join_account: {ACCOUNT}\nkorvana_join_enrolment: account\n"
                    f"korvana_join_deb: {PACKAGE}\nkorvana_join_preflight: false\n{encrypted}\n")

    def test_the_play_installs_the_package_and_joins_with_the_inventorys_values(self):
        status, out, err = self.outcome("join")
        self.assertEqual(status, 0, out + err)
        self.assertEqual(client.read(self.scratch, "installed"), "install ok installed")
        self.assertEqual(self.calls[:len(JOIN_CALLS)], JOIN_CALLS)

    def test_without_the_vault_password_the_play_stops_before_installing_anything(self):
        status, out, err = self.outcome("no-vault")
        self.assertNotEqual(status, 0, out + err)
        self.assertIn("Attempting to decrypt but no vault secrets found", out + err)
        self.assertEqual(client.read(self.scratch, "installed-without-vault"), "")
        self.assertNotIn("TASK [Install the package file]", out)

    def test_the_password_appears_nowhere_in_ansibles_output(self):
        for name in ("join", "failed", "remove"):
            with self.subTest(play=name):
                status, out, err = self.outcome(name)
                self.assertIn("PLAY RECAP", out)  # the play did run
                self.assertEqual([line for line in (out + err).splitlines() if PASSWORD in line], [])

    def test_a_failed_join_fails_the_play_and_shows_the_programs_masked_echo(self):
        status, out, err = self.outcome("failed")
        self.assertNotEqual(status, 0, out + err)
        # No journal runs in the client: no record tells the stage, and the
        # report says so rather than guess it from the echo.
        self.assertIn("the join failed (the journal holds no record of the run to tell at which stage),"
                      " korvana-join ended with status 1", out)
        self.assertIn("-u 'refused' -p '********'", out)  # the join stage, as the program echoed it
        self.assertIn("завершилась с ошибкой", out)  # and the program's own message
        # The reason, the line that named the password hidden; no form of it.
        self.assertIn("reason: " + REDACTED, out)
        self.assertNotIn(urllib.parse.quote(PASSWORD, safe=""), out + err)
        self.assertEqual(self.calls[len(JOIN_CALLS):][:len(FAILED_CALLS)], FAILED_CALLS)

    def test_the_removal_tag_removes_and_reboots_through_ansible_not_through_the_program(self):
        # The reboot module refuses the local connection, as it would reboot
        # the machine that runs Ansible: that it got there is what shows.
        status, out, err = self.outcome("remove")
        self.assertNotEqual(status, 0, out + err)
        self.assertIn("would reboot the control node", out + err)
        self.assertIn("removed, then Reboot after korvana-join:", out)  # the summary
        self.assertEqual(self.calls[len(JOIN_CALLS) + len(FAILED_CALLS):],
                         client.STATE_QUERY + client.removal_calls(HOSTNAME))  # asked first: it is enrolled


if __name__ == "__main__":
    PACKAGE = client.package_from_command_line(__doc__)
    unittest.main(verbosity=2)
