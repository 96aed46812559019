#!/usr/bin/python3
"""The removal's ticket: the console removal inside the simulated client,
enrolled in its simulated domain (a real MIT krb5kdc).

    tests/e2e/ticket_test.py PATH/TO/korvana-join [unittest arguments]

Without a ticket it refuses before any change; with -u it gets one itself
into a private cache that only the stages see, which the stand-in ipa uses
at the KDC (kvno), and which is gone afterwards, also after a stop signal.
"""
import os
import signal
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2e_test  # noqa: E402
import signals_test  # noqa: E402
import stage_table  # noqa: E402
from e2e_test import E2eCase, Run, removal_calls  # noqa: E402

HOST = "ws01.corp.example.test"
ACCOUNT, PASSWORD = "admin", "secret"  # the simulated domain's administrator
SERVER, REALM = "ipa.corp.example.test", "CORP.EXAMPLE.TEST"
REFUSED = "korvana-join: вывод из домена не начат, ничего не изменено: "

# Inside the client, around the program: `ipa` found first on PATH asks the
# KDC for its service with the cache it was given (kvno), then is the
# stand-in; after the program, which private caches are left in /run.
# Arguments: the folder for what it saw, then the command.
AROUND = r'''
out=$1; shift
mkdir -p /run/korvana-e2e/bin
cat >/run/korvana-e2e/bin/ipa <<'EOF'
#!/bin/sh
printf '%s\n' "$KRB5CCNAME" >"$E2E_OUT/ipa-cache"
kvno HTTP/ipa.corp.example.test >"$E2E_OUT/kvno" 2>&1
echo "status $?" >>"$E2E_OUT/kvno"
exec /usr/bin/ipa "$@"
EOF
chmod 755 /run/korvana-e2e/bin/ipa
E2E_OUT=$out PATH=/run/korvana-e2e/bin:$PATH "$@"
status=$?
ls -d /run/korvana-join-ticket.* >"$out/left" 2>/dev/null
exit $status
'''


def seen(folder, name):
    path = os.path.join(folder, name)
    if not os.path.exists(path):
        return None
    with open(path, encoding="utf-8", errors="replace") as f:
        return f.read()


class TicketTest(E2eCase):
    def removal(self, options, scenario="ipa * -> record-caller"):
        with tempfile.TemporaryDirectory() as out:
            os.chmod(out, 0o777)
            run = Run(["-i", "-R"] + options, scenario=scenario, hostname=HOST, ticket=False,
                      prefix=["/bin/sh", "-c", AROUND, "around", out])
            run.seen = {name: seen(out, name) for name in ("ipa-cache", "kvno", "left")}
        return run

    def assertRefusedBeforeAnyChange(self, run, *says):
        self.assertEqual(run.status, 1, run)
        self.assertEqual(run.calls, [], "no stage ran")
        self.assertEqual(run.stdout, "", "no stage was echoed")
        self.assertTrue(run.stderr.startswith(REFUSED), run)
        for text in says:
            self.assertIn(text, run.stderr, run)
        self.assertEqual(run.seen["left"], "", "no private cache left")

    def test_without_a_ticket_the_removal_refuses_before_any_change_naming_both_ways_out(self):
        run = self.removal([])
        self.assertRefusedBeforeAnyChange(run, "FILE:/run/krb5cc_0", "kinit УЧЕТНАЯ_ЗАПИСЬ", "-u УЧЕТНАЯ_ЗАПИСЬ")

    def test_with_the_accounts_password_the_stages_use_a_private_ticket_that_is_gone_afterwards(self):
        run = self.removal(["-u", ACCOUNT, "-p", PASSWORD])
        self.assertEqual(run.status, 0, run)
        self.assertEqual(run.calls, removal_calls(HOST))
        cache = run.seen["ipa-cache"].strip()
        self.assertRegex(cache, r"^FILE:/run/korvana-join-ticket\.\w{6}/ccache$")
        self.assertTrue(run.seen["kvno"].endswith("status 0\n"), run.seen["kvno"])
        self.assertIn(f"HTTP/{SERVER}@{REALM}", run.seen["kvno"])
        # Only the stages see it: not the program's own environment.
        ipa = next(e for e in run.entries if e["program"] == "/usr/bin/ipa")
        self.assertIn("KRB5CCNAME=" + cache, ipa["environ"])
        self.assertFalse([v for v in ipa["caller_environ"] if v.startswith("KRB5CCNAME=")], ipa["caller_environ"])
        for entry in run.entries:
            self.assertFalse([a for a in entry["args"] + entry.get("environ", []) if PASSWORD in a], entry)
        self.assertEqual(run.seen["left"], "", "the private cache is gone")

    def test_a_wrong_password_is_refused_before_any_change_with_the_kdcs_verdict(self):
        run = self.removal(["-u", ACCOUNT, "-p", "not-" + PASSWORD])
        self.assertRefusedBeforeAnyChange(run, "учетная запись admin: неверный пароль")

    def test_a_crashed_stage_or_a_stop_signal_leaves_no_private_cache(self):
        crashed = self.removal(["-u", ACCOUNT, "-p", PASSWORD],
                               scenario="velto-freeipa-client -U -y -> exit=139")
        self.assertEqual(crashed.status, 1, crashed)
        # Every call up to the join tool's, whose stage crashed, and none after.
        tool = stage_table.number(stage_table.removal(HOST), stage_table.JOIN_TOOL + " -U")
        self.assertEqual(crashed.calls, removal_calls(HOST, stages=tool), crashed)
        self.assertEqual(crashed.seen["left"], "", "gone after a failed stage")
        for sig in (signal.SIGTERM, signal.SIGINT):
            with self.subTest(sig.name), tempfile.TemporaryDirectory() as out:
                os.chmod(out, 0o777)
                run = signals_test.LiveRun(["-i", "-R", "-u", ACCOUNT, "-p", PASSWORD],
                                           "ipa host_del * -> stderr=hanging hang=30",
                                           lambda live: os.kill(live.program_pid(), sig),
                                           wrap=["/bin/sh", "-c", AROUND, "around", out],
                                           sim=["--hostname", HOST])
                self.assertEqual(run.status, 128 + sig, run.stderr)
                self.assertTrue(seen(out, "ipa-cache").startswith("FILE:/run/korvana-join-ticket."))
                self.assertEqual(seen(out, "left"), "", "gone before the program ended by the signal")


if __name__ == "__main__":
    e2e_test.main(__doc__)
