#!/usr/bin/python3
"""The role's module for korvana_join_otp_host (library/korvana_join_otp.py)
against a stand-in for the ipa tool that keeps host entries and refuses as
FreeIPA does, and stand-ins for kinit and kvno.

    tests/package/otp_module_test.py [unittest arguments]

Each host gets as few ipa calls as its entry allows, and the one-time
password exactly as ipa printed it, whatever printable characters it holds;
a name that ipa could take for an option never reaches it; the account's
password reaches kinit's standard input and no argument. The fleet's test
(fleet_test.py) runs the module against the simulated domain. Needs
nothing but Python.
"""
import os
import sys
import tempfile
import unittest

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
import client  # noqa: E402

LIBRARY = os.path.join(client.ROLE, "library", "korvana_join_otp.py")
PASSWORD = "Vkl7-sq2-pass"
# What ipa prints as a random password: any printable character, spaces,
# quotes, a leading "-", braces and a shell's expansions among them.
OTP = "-a b'\"{{ x }}$(id) ;|&<> `z`"


class Ipa:
    """The stand-in: FreeIPA's host entries ({fqdn: has keys}), its outputs
    and refusals, and every call, as (argv, standard input)."""

    def __init__(self, entries, fails=None):
        self.entries, self.calls, self.fails = dict(entries), [], fails or {}

    def __call__(self, argv, stdin=b""):
        self.calls.append((argv, stdin))
        if argv[0] == "kinit":
            return (1, "", "kinit: Password incorrect while getting initial credentials") if stdin != (
                PASSWORD + "\n").encode() else (0, "", "")
        if argv[0] == "kvno":
            with open(argv[argv.index("--out-cache") + 1].removeprefix("FILE:"), "wb") as f:
                f.write(b"ticket of " + argv[-1].encode())
            return 0, "", ""
        command, fqdn = argv[1], argv[2]
        if (command, fqdn) in self.fails:
            return 1, "", self.fails[command, fqdn]
        return getattr(self, command.replace("-", "_"))(fqdn)

    def host_add(self, fqdn):
        if fqdn in self.entries:
            return 1, "", f'ipa: ERROR: host with name "{fqdn}" already exists'
        self.entries[fqdn] = False
        return 0, f"--\nAdded host \"{fqdn}\"\n--\n  Host name: {fqdn}\n  Random password: {OTP}\n  Keytab: False\n", ""

    def host_mod(self, fqdn):
        if fqdn not in self.entries:
            return 2, "", f"ipa: ERROR: {fqdn}: host not found"
        if self.entries[fqdn]:
            return 1, "", "ipa: ERROR: Password cannot be set on enrolled host."
        return 0, f"--\nModified host \"{fqdn}\"\n--\n  Random password: {OTP}\r\n  Keytab: False\n", ""

    def host_disable(self, fqdn):
        if fqdn not in self.entries:
            return 2, "", f"ipa: ERROR: {fqdn}: host not found"
        if not self.entries[fqdn]:
            return 1, "", "ipa: ERROR: This entry is already disabled"
        self.entries[fqdn] = False
        return 0, f'--\nDisabled host "{fqdn}"\n--\n', ""

    def host_show(self, fqdn):
        if fqdn not in self.entries:
            return 2, "", f"ipa: ERROR: {fqdn}: host not found"
        return 0, f"  Host name: {fqdn}\n  Password: False\n  Keytab: {self.entries[fqdn]}\n", ""


class OtpModuleTest(unittest.TestCase):
    maxDiff = None

    @classmethod
    def setUpClass(cls):
        cls.library = client.load("korvana_join_otp", LIBRARY)

    def setUp(self):
        self.scratch = tempfile.TemporaryDirectory()
        self.addCleanup(self.scratch.cleanup)

    def batch(self, ipa, check_mode=False, password=PASSWORD):
        batch = self.library.Batch("admin", password, check_mode, parent=self.scratch.name)
        batch.call = ipa
        return batch

    FQDN = "ws01.corp.example.test"
    ADD, MOD, DISABLE = ["host-add", FQDN, "--random", "--force"], ["host-mod", FQDN, "--random"], ["host-disable", FQDN]
    # (the entry: absent, or whether it has keys; forced; the ipa commands
    # run; those of them that changed the entry)
    CASES = [
        (None, False, [ADD], [ADD]),
        (False, False, [ADD, MOD], [MOD]),
        (True, False, [ADD, MOD, DISABLE, MOD], [DISABLE, MOD]),
        (True, True, [DISABLE, MOD], [DISABLE, MOD]),
        (False, True, [DISABLE, MOD], [MOD]),
        (None, True, [DISABLE, ADD], [ADD]),
    ]

    def test_each_entry_gets_as_few_ipa_calls_as_it_allows_and_the_password_as_ipa_printed_it(self):
        for entry, force, run, changed in self.CASES:
            with self.subTest(entry=entry, force=force):
                ipa = Ipa({} if entry is None else {self.FQDN: entry})
                result = self.library.make(self.batch(ipa), [{"fqdn": self.FQDN, "force": force}], [])
                self.assertEqual([argv[1:] for argv, _ in ipa.calls], run)
                self.assertEqual((result["passwords"], result["errors"]), ({self.FQDN: OTP}, {}))
                self.assertEqual(result["commands"][self.FQDN], ["ipa " + " ".join(c) for c in changed])

    def test_check_mode_names_the_commands_from_host_show_and_changes_no_entry(self):
        for entry, force, _, changed in self.CASES:
            with self.subTest(entry=entry, force=force):
                ipa = Ipa({} if entry is None else {self.FQDN: entry})
                result = self.library.make(self.batch(ipa, check_mode=True), [{"fqdn": self.FQDN, "force": force}],
                                           ["ipa.corp.example.test"])
                self.assertEqual([argv[1:] for argv, _ in ipa.calls], [["host-show", self.FQDN]])
                self.assertEqual((result["passwords"], result["tickets"]), ({}, {}))
                self.assertEqual(result["commands"][self.FQDN], ["ipa " + " ".join(c) for c in changed])

    def test_a_name_that_ipa_could_take_for_an_option_or_two_words_never_reaches_it(self):
        names = ["--all.corp.example.test", "ws01 --random.corp.example.test", "ws01;id.corp.example.test", "ws01",
                 "-x.corp.example.test"]
        ipa = Ipa({})
        result = self.library.make(self.batch(ipa), [{"fqdn": n, "force": False} for n in names], ["-servers.x"])
        self.assertEqual(ipa.calls, [])
        self.assertEqual(sorted(result["errors"]), sorted(n.lower() for n in names))
        self.assertEqual(list(result["ticket_errors"]), ["-servers.x"])

    def test_a_refusal_is_reported_for_its_host_alone(self):
        ipa = Ipa({}, fails={("host-add", "ws02.corp.example.test"): "ipa: ERROR: Insufficient access: no add"})
        joins = [{"fqdn": f"ws0{n}.corp.example.test", "force": False} for n in (1, 2, 3)]
        result = self.library.make(self.batch(ipa), joins, [])
        self.assertEqual(sorted(result["passwords"]), ["ws01.corp.example.test", "ws03.corp.example.test"])
        self.assertEqual(result["errors"], {"ws02.corp.example.test": "ipa: ERROR: Insufficient access: no add"})

    def test_the_password_reaches_kinits_standard_input_alone_and_a_removal_ticket_is_made_once_a_server(self):
        ipa = Ipa({})
        batch = self.batch(ipa)
        self.assertEqual(batch.kinit(), "")
        result = self.library.make(batch, [], ["IPA.corp.example.test", "ipa.corp.example.test", "ipa2.corp.example.test"])
        self.assertEqual([argv for argv, _ in ipa.calls if PASSWORD in " ".join(argv)], [])
        self.assertEqual([stdin for argv, stdin in ipa.calls if argv[0] == "kinit"], [(PASSWORD + "\n").encode()])
        self.assertEqual(sorted(result["tickets"]), ["ipa.corp.example.test", "ipa2.corp.example.test"])
        self.assertEqual([argv[-1] for argv, _ in ipa.calls if argv[0] == "kvno"],
                         ["HTTP/ipa.corp.example.test", "HTTP/ipa2.corp.example.test"])
        batch.destroy()
        self.assertFalse(os.path.exists(batch.folder))

    def test_a_wrong_password_or_one_of_two_lines_is_said_and_nothing_else_is_asked(self):
        for password, why in (("wrong", "kinit admin failed: kinit: Password incorrect while getting initial"
                                        " credentials"),
                              ("two\nlines", "the password holds a line end, which kinit cannot take")):
            with self.subTest(password=password):
                ipa = Ipa({})
                self.assertEqual(self.batch(ipa, password=password).kinit(), why)
                self.assertEqual([argv[0] for argv, _ in ipa.calls], ["kinit"] if "\n" not in password else [])

    def test_ipa_without_a_random_password_in_its_output_is_an_error_not_a_password(self):
        ipa = Ipa({})
        ipa.host_add = lambda fqdn: (0, "  Host name: x\n  Random password: \n", "")
        result = self.library.make(self.batch(ipa), [{"fqdn": self.FQDN, "force": False}], [])
        self.assertEqual(result["passwords"], {})
        self.assertIn("printed no random password", result["errors"][self.FQDN])


if __name__ == "__main__":
    unittest.main(verbosity=2)
