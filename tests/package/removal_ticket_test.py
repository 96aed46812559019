#!/usr/bin/python3
"""The role's module's private credentials cache for a removal
(RemovalTicket in library/korvana_join.py): from the ticket that the otp
host made, or from kinit on the host with the password on its standard
input; gone afterwards, and, when no ticket can be had, before anything
runs.

    tests/package/removal_ticket_test.py [unittest arguments]

Driven directly, in a scratch folder instead of /run, with a stand-in for
kinit that records what it was given. Needs nothing but Python.
"""
import base64
import json
import os
import stat
import sys
import tempfile
import time
import unittest

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
import client  # noqa: E402

LIBRARY = os.path.join(client.ROLE, "library", "korvana_join.py")
PASSWORD = "Vkl7-sq2-pass"
# The stand-in kinit: records its arguments, environment and standard
# input; takes PASSWORD only, and writes a cache where -c says.
KINIT = """#!/usr/bin/python3
import json, os, sys
stdin = sys.stdin.read()
with open({record!r}, "a") as f:
    f.write(json.dumps({{"argv": sys.argv[1:], "env": dict(os.environ), "stdin": stdin}}) + "\\n")
if stdin != {password!r} + "\\n":
    sys.exit("kinit: Password incorrect while getting initial credentials")
open(sys.argv[sys.argv.index("-c") + 1].removeprefix("FILE:"), "wb").write(b"a ticket")
"""


class FakeModule:
    def __init__(self, **params):
        self.check_mode = False
        self.params = dict(state="absent", password=PASSWORD, account="admin", enrolment="account", otp="", ticket="",
                           domain="", host="ws01")
        self.params.update(params)


class RemovalTicketTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.library = client.load("korvana_join_module", LIBRARY)

    def setUp(self):
        scratch = tempfile.TemporaryDirectory()
        self.addCleanup(scratch.cleanup)
        self.parent = os.path.join(scratch.name, "run")
        os.mkdir(self.parent)
        self.record = os.path.join(scratch.name, "kinit.json")
        kinit = os.path.join(scratch.name, "kinit")
        with open(kinit, "w", encoding="utf-8") as f:
            f.write(KINIT.format(record=self.record, password=PASSWORD))
        os.chmod(kinit, 0o755)
        self.library.TICKET_PARENT, self.library.KINIT = self.parent, kinit

    def host(self, **params):
        host = self.library.Host(FakeModule(**params))
        host.mask = lambda text: text.replace(PASSWORD, "********")  # no korvana-join here to filter
        return host

    def kinit_calls(self):
        if not os.path.exists(self.record):
            return []
        with open(self.record, encoding="utf-8") as f:
            return [json.loads(line) for line in f]

    def test_a_ticket_from_the_otp_host_is_written_for_the_removal_alone_and_destroyed(self):
        ticket = self.library.RemovalTicket(self.host(enrolment="one-time-password", password="",
                                                      ticket=base64.b64encode(b"a ticket").decode()))
        env = ticket.environment()
        path = env["KRB5CCNAME"].removeprefix("FILE:")
        self.assertEqual(os.path.dirname(os.path.dirname(path)), self.parent)
        self.assertEqual(stat.S_IMODE(os.stat(os.path.dirname(path)).st_mode), 0o700)
        self.assertEqual(stat.S_IMODE(os.stat(path).st_mode), 0o600)
        with open(path, "rb") as f:
            self.assertEqual(f.read(), b"a ticket")
        self.assertNotIn("KRB5CCNAME", os.environ, "the module's own environment changed")
        ticket.destroy()
        self.assertEqual(os.listdir(self.parent), [])
        self.assertEqual(self.kinit_calls(), [])

    def test_with_the_accounts_enrolment_kinit_gets_the_password_on_its_standard_input_alone(self):
        ticket = self.library.RemovalTicket(self.host())
        calls = self.kinit_calls()
        self.assertEqual(len(calls), 1)
        self.assertEqual(calls[0]["stdin"], PASSWORD + "\n")
        self.assertNotIn(PASSWORD, " ".join(calls[0]["argv"]) + json.dumps(calls[0]["env"]))
        self.assertEqual(calls[0]["argv"][-2:], ["--", "admin"])
        self.assertEqual(calls[0]["argv"][calls[0]["argv"].index("-c") + 1], ticket.environment()["KRB5CCNAME"])
        ticket.destroy()
        self.assertEqual(os.listdir(self.parent), [])

    def test_without_a_ticket_the_removal_fails_before_it_starts_and_leaves_no_folder(self):
        cases = [  # (the module's parameters, what the failure says)
            ({"password": "wrong"}, "kinit admin failed: kinit: Password incorrect"),
            ({"password": ""}, "the account and its password (one line) are needed"),
            ({"enrolment": "one-time-password", "password": "", "ticket": ""}, "no Kerberos ticket from"),
            ({"enrolment": "one-time-password", "password": "", "ticket": "not base64!"}, "no Kerberos ticket from"),
        ]
        for params, why in cases:
            with self.subTest(params=params):
                with self.assertRaises(self.library.Failed) as failed:
                    self.library.RemovalTicket(self.host(**params))
                self.assertIn(why, failed.exception.result["msg"])
                self.assertIn("nothing was changed", failed.exception.result["msg"])
                self.assertNotIn(PASSWORD, failed.exception.result["msg"])
                self.assertEqual(os.listdir(self.parent), [])

    def test_a_folder_left_by_a_killed_module_goes_a_day_later_and_not_before(self):
        old, recent = (os.path.join(self.parent, "korvana-join-ticket." + n) for n in ("old", "recent"))
        for folder in (old, recent):
            os.mkdir(folder)
            with open(os.path.join(folder, "ccache"), "wb") as f:
                f.write(b"a ticket")
        os.utime(old, (time.time() - 2 * 86400,) * 2)
        self.library.RemovalTicket(self.host()).destroy()
        self.assertEqual(os.listdir(self.parent), ["korvana-join-ticket.recent"])


if __name__ == "__main__":
    unittest.main(verbosity=2)
