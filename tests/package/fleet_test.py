#!/usr/bin/python3
"""The role korvana_join, through the playbook deploy/ansible/korvana-join.yml
and its ansible.cfg, over real SSH against fleets of simulated Korvana
clients (tests/sim/fleet.py). The fleets whose rows read the journal run
systemd-journald in each client (korvana-sim --real-journal).

    tests/package/fleet_test.py PACKAGE_FOLDER [unittest arguments]

setUpClass plays the whole table of runs, fleet by fleet, and the tests read
what each run left: its status and output, and the platform calls that each
client received during it. Ansible keeps its own files in the test's
temporary folder; each client's sshd, /root and remote temporary folder live
inside that client. Exits with 77 (skipped) without a package, where the
clients cannot be built (not root, no namespaces) or without openssh-server.
"""
import glob
import json
import os
import re
import subprocess
import sys
import tempfile
import threading
import time
import unittest

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
import client  # noqa: E402

sys.path.insert(0, os.path.join(client.SOURCE, "tests", "sim"))
import fleet  # noqa: E402

import secret_traces  # noqa: E402

sys.path.insert(0, os.path.join(client.SOURCE, "tests", "e2e"))
from e2e_test import changes, snapshot  # noqa: E402

PACKAGE = ""  # from the command line
PLAYBOOK_DIR = os.path.join(client.SOURCE, "deploy", "ansible")
PROGRAM = "/usr/sbin/korvana-join"
DOMAIN, ACCOUNT = fleet.DOMAIN, "enroller"
# The account's password, as the domain knows it. Begins with "-", holds
# both quotes, "{{" and Cyrillic; "Tok3n" marks it in any rendering. With
# the one-time-password enrolment (the default) it reaches only kinit on
# korvana_join_otp_host.
PASSWORD = "-Tok3n\"q'{{ lookup('env', 'HOME') }}Дом"
# With the account's enrolment the join tool gets the password after the
# console's escape rule (Cyrillic as \uXXXX): the fleet whose joins show it
# there has a domain that knows the account by that form.
PASSWORD_SEEN = "-Tok3n\"q'{{ lookup('env', 'HOME') }}\\u0414\\u043e\\u043c"
# The account's password of the other fleets with the account's enrolment,
# which a join tool and kinit take alike: no character that the escape
# rule changes.
ACCOUNT_PASSWORD = "-Tok3n\"q'{{ lookup('env', 'HOME') }}-Zq9vW"
SHUTDOWN = ("/usr/sbin/shutdown", ["-r", "0", "Reboot after korvana-join"])
# The join tool of one client refuses, and repeats the password as it got it
# in each form a tool may print it (the stub's stderr-forms), and in a line
# that the 4 KiB window of its output cuts in two: the summary shows the
# reason, the line that held the password hidden, and it can come only from
# the stage's journal entry (read with --all: the kept output is 4 KiB).
# ansible_test.py has a reason on standard error in a client without a
# journal.
REFUSAL = "velto-freeipa-client -d * -> exit=1 stdout=tool-says:refused stdout-straddle=-p stderr-forms=-p\n"
REDACTED = "[строка скрыта: в ней был пароль]"
# The join tool of one client takes a while, time enough to cut its connection.
SLOW_JOIN = "velto-freeipa-client -d * -> hang=4\n"
# The join tool of one client never ends by itself; the removal takes a while.
ENDLESS_JOIN = "velto-freeipa-client -d * -> hang=600\n"
SLOW_REMOVAL = "velto-freeipa-client -U * -> hang=3\n"
# A removal started on the client itself between the role's look at the
# host (its state, lock free) and the module's start of korvana-join takes
# a while, so that it holds the machine lock meanwhile.
LATE_LOCK = "velto-freeipa-client -U * -> hang=8\n"
# The join tool of one client refuses its first join by one-time password.
FIRST_JOIN_FAILS = 'velto-freeipa-client -d * -> exit=1 stderr="Joining realm failed: the server did not answer"\n'
# A password in plain text, neither in Vault nor !unsafe, that Ansible cannot template.
PLAIN_BRACES = "plain-Tok3n{{ oops"
# Stand-ins for korvana-join-check on hosts that are not what they seem. One
# prints a state report (REPORT_FILE) whose lock holder and last reason
# write on the controller's terminal: its title, a cleared screen, an erased
# line, a forged block of the summary, and CSI as a C1 control in UTF-8 and
# as a raw byte; how the summary shows them. One prints a report nested
# deeper than Python's stack. One's --state never ends.
HOSTILE = "\x1b]0;owned\x07\x1b[2J\x1b[2K\r\njoined (1):\n  evil-host\u009b2J"
HOSTILE_SHOWN = r"\x1b]0;owned\x07\x1b[2J\x1b[2K\r\njoined (1):\n  evil-host\u009b2J\x9b"
REPORT_FILE = "/run/hostile-state.json"
PRINTS_REPORT = f"#!/bin/sh\nexec cat {REPORT_FILE}\n"
HANGS = "#!/bin/sh\nsleep 600 &\nwait\n"
# The ramp's fleet: the canary's join tool refuses; then every join tool
# takes a while and records when it ran, and one in the ramp's third step
# fails after its while.
CANARY_REFUSAL = "velto-freeipa-client -d * -> exit=1 stdout=tool-says:refused\n"
QUICK_JOIN = "velto-freeipa-client -d * -> busy=1\n"
TIMED_JOIN = "velto-freeipa-client -d * -> busy=10\n"
TIMED_REFUSAL = "velto-freeipa-client -d * -> sleep=10 exit=1\n"
# Where the role keeps a host's uploads and the results of its runs.
UPLOADS = "/var/cache/korvana-join"
# Everything a simulated client lays a mount over, and Ansible's own home.
MACHINE = ["/usr", "/etc", "/var", "/opt", "/run", "/root"]


def left_in(c, words):
    """The processes left in the client `c` whose command line holds one of `words`."""
    ns = os.readlink(f"/proc/{c.pid}/ns/mnt")
    found = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            if os.readlink(f"/proc/{pid}/ns/mnt") != ns:
                continue
            with open(f"/proc/{pid}/cmdline", "rb") as f:
                line = f.read().replace(b"\0", b" ").decode("utf-8", "replace")
        except OSError:
            continue
        if any(w in line for w in words):
            found.append(line)
    return found


def keytab_version(c):
    """The key version of the host principal in the client `c`'s /etc/krb5.keytab."""
    listed = subprocess.run(["klist", "-k", c.path("/etc/krb5.keytab")], stdout=subprocess.PIPE, check=True, text=True)
    return max(int(line.split()[0]) for line in listed.stdout.splitlines() if f"host/{c.fqdn}@" in line)


def join_calls(name, password=ACCOUNT_PASSWORD, stages=None):
    """A join's platform calls on the client `name` (ws01, ...), with the
    account's enrolment, of its first `stages` stages (all by default)."""
    return client.join_calls(DOMAIN, ACCOUNT, password, name, stages=stages)


def otp_join_calls(name, otp, force=False, stages=None):
    """A join's platform calls on the client `name` by its one-time
    password `otp`, the account given empty (-pc), of its first `stages`
    stages."""
    table = client.stage_table
    return table.platform_calls(table.join(DOMAIN, "", otp, name, pc=True, force=force)[:stages])


# The join stage's number, and the count of join stages: "stage 2 of 9".
JOIN_STAGE_OF = f"stage {client.stage_table.JOIN_STAGE} of {len(client.stage_table.JOIN)}"


def one_time_password(calls):
    """The one-time password that the join tool got in `calls` (-pc -p)."""
    args = next(a for p, a in calls if p == client.JOIN_TOOL and "-pc" in a)
    return args[args.index("-p") + 1]


def ipa_calls(calls):
    """The ipa commands among `calls`, each as its arguments."""
    return [a for p, a in calls if p == "/usr/bin/ipa"]


def kinits(the_fleet):
    """How many tickets the account got from the fleet's KDC so far: one a
    kinit (the KDC's log of its AS requests)."""
    with open(os.path.join(the_fleet.domain.kdc_dir, "kdc.log"), encoding="utf-8", errors="replace") as f:
        return sum(1 for line in f if "AS_REQ" in line and ": ISSUE: " in line
                   and f" {ACCOUNT}@{fleet.REALM} for krbtgt/" in line)


def read_bytes(path):
    with open(path, "rb") as f:
        return f.read()


class Run:
    """One ansible-playbook run: its status, output, summary, and the
    platform calls that each client received during it."""

    def __init__(self, the_fleet, env, args, during=None, timeout=600):
        before = {c.name: len(c.calls()) for c in the_fleet.clients}
        helper = threading.Thread(target=during, daemon=True) if during else None
        if helper:
            helper.start()
        started = time.monotonic()
        try:
            done = subprocess.run(["ansible-playbook", "-i", the_fleet.inventory, "korvana-join.yml"] + args,
                                  cwd=PLAYBOOK_DIR, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                  timeout=timeout)
            self.status, self.raw = done.returncode, done.stdout
        except subprocess.TimeoutExpired as e:
            self.status, self.raw = f"still running after {timeout} s", e.stdout or b""
        self.seconds = time.monotonic() - started
        if helper:
            helper.join(30)
        self.output = self.raw.decode("utf-8", "replace")
        self.calls = {c.name: c.calls()[before[c.name]:] for c in the_fleet.clients}
        self.summary = summary(self.output)

    def __str__(self):
        return f"status {self.status}:\n{self.output[-6000:]}"


def summary(output):
    """The summary's hosts by outcome: {"joined": ["ws01", ...], ...}, and
    under (outcome, host) the detail lines of each host."""
    found, outcome, host = {}, None, None
    text = output.rpartition("KORVANA-JOIN SUMMARY")[2]
    for line in text.splitlines()[1:]:
        heading = re.fullmatch(r"(\S.*) \(\d+\):", line)
        if heading:
            outcome = heading.group(1)
            found[outcome] = []
        elif line.startswith("      ") and host:
            found.setdefault((outcome, host), []).append(line.strip())
        elif line.startswith("  ") and outcome:
            host = line.strip().split(".")[0]
            found[outcome].append(host)
    return found


def recap(output):
    """{"ws01": {"ok": 9, "changed": 0, ...}} from the play recap."""
    return {m.group(1): {k: int(v) for k, v in re.findall(r"(\w+)=(\d+)", m.group(2))}
            for m in re.finditer(r"^(ws\d+)\.\S+\s+: (.*)$", output, re.M)}


def settle(the_fleet, preflight=()):
    """Turns the pre-flight off for the fleet but on the clients `preflight`:
    no servers of the simulated domain answer, so it would fail everywhere.
    (Set in the inventory's group_vars/host_vars, below -e in precedence.)"""
    os.makedirs(os.path.join(the_fleet.folder, "group_vars"), exist_ok=True)
    os.makedirs(os.path.join(the_fleet.folder, "host_vars"), exist_ok=True)
    with open(os.path.join(the_fleet.folder, "group_vars", "korvana_clients.yml"), "w", encoding="ascii") as f:
        f.write("korvana_join_preflight: false\n")
    for c in preflight:
        with open(os.path.join(the_fleet.folder, "host_vars", c.fqdn + ".yml"), "w", encoding="ascii") as f:
            f.write("korvana_join_preflight: true\n")


class FleetRolloutTest(unittest.TestCase):
    maxDiff = None
    runs = {}

    @classmethod
    def setUpClass(cls):
        cls.machine_before = snapshot(MACHINE, folder_times=False)
        cls.scratch_folder = tempfile.TemporaryDirectory()
        scratch = cls.scratch_folder.name
        home = os.path.join(scratch, "home")
        os.makedirs(home)
        cls.env = dict(os.environ, HOME=home, ANSIBLE_HOME=os.path.join(home, ".ansible"),
                       ANSIBLE_CONFIG=os.path.join(PLAYBOOK_DIR, "ansible.cfg"), ANSIBLE_NOCOLOR="1",
                       ANSIBLE_FORCE_COLOR="0", TMPDIR=os.path.join(home, "tmp"))
        os.makedirs(cls.env["TMPDIR"])
        # The password as an administrator gives it on the command line:
        # marked !unsafe in a vars file, so that Ansible does not template it.
        def settings(name, password, enrolment):
            path = os.path.join(scratch, name + ".yml")
            with open(path, "w", encoding="utf-8") as f:
                f.write(f"korvana_join_domain: {DOMAIN}\nkorvana_join_account: {ACCOUNT}\n"
                        f"korvana_join_password: !unsafe {json.dumps(password, ensure_ascii=False)}\n"
                        f"korvana_join_deb: {PACKAGE}\nkorvana_join_enrolment: {enrolment}\n")
            return ["-e", "@" + path]

        cls.plain_settings = os.path.join(scratch, "plain.yml")
        with open(cls.plain_settings, "w", encoding="utf-8") as f:
            f.write(f"korvana_join_password: {json.dumps(PLAIN_BRACES)}\n")
        try:
            cls.play_the_table(scratch, settings("otp", PASSWORD, "one-time-password"))
            cls.play_the_account(scratch, settings("account", ACCOUNT_PASSWORD, "account"),
                                 settings("account-seen", PASSWORD, "account"))
        finally:
            cls.machine_after = snapshot(MACHINE, folder_times=False)

    @classmethod
    def play_the_table(cls, scratch, common):
        """The one-time-password enrolment, the default: the story of a
        fleet that stays healthy, with the look for the account's password
        and the one-time passwords on every host; a host that fails its
        first join; a host whose key was renewed."""
        runs, env = cls.runs, cls.env
        with fleet.Fleet(os.path.join(scratch, "healthy"), 7, real_journal=True,
                         admins={ACCOUNT: PASSWORD.encode()}) as healthy:
            cls.healthy = healthy
            settle(healthy)
            otp = healthy.make_otp_host()
            cls.otp_name, cls.members = otp.name, healthy.members()
            batches_of_2 = common + ["-e", "korvana_join_serial=2", "-e", "korvana_join_otp_host=" + otp.fqdn]
            cls.kinits = {}

            def play(name, args, watch=False):
                before = kinits(healthy)
                if watch:
                    with secret_traces.Processes(healthy.clients) as processes:
                        runs[name] = Run(healthy, env, batches_of_2 + args)
                    cls.processes.append(processes)
                else:
                    runs[name] = Run(healthy, env, batches_of_2 + args)
                cls.kinits[name] = kinits(healthy) - before

            cls.processes = []
            play("check", ["--check", "--diff"])
            cls.installed_by_check = [os.path.exists(c.path("/usr/sbin/korvana-join")) for c in cls.members]
            play("join", ["-vvv"], watch=True)
            cls.entries_joined = {c.name: healthy.domain.host(c.fqdn) for c in cls.members}
            play("again", [])
            cls.joined_files = [os.path.exists(c.path("/etc/ipa/default.conf")) for c in cls.members]
            play("absent", ["-e", "korvana_join_state=absent", "-vvv"], watch=True)
            cls.removed_files = [os.path.exists(c.path("/etc/ipa/default.conf")) for c in cls.members]
            cls.caches_left = {c.name: [n for n in os.listdir(c.path("/run")) if n.startswith("korvana-join-")]
                               for c in healthy.clients}
            cls.entries_removed = {c.name: healthy.domain.host(c.fqdn) for c in cls.members}
            play("absent again", ["-e", "korvana_join_state=absent"])
            play("reboot", ["-e", "korvana_join_reboot=true"])
            # Beyond the table: the joined fleet meets another domain, a
            # setting of the wrong type, no korvana_join_otp_host.
            play("other domain", ["-e", "korvana_join_domain=other.example.test"])
            play("wrong type", ["-e", "korvana_join_timeout=soon"])
            play("plain braces", ["-e", "@" + cls.plain_settings, "-vvv"])
            play("no package", ["-e", "korvana_join_deb="])
            play("no otp host", ["-e", "korvana_join_otp_host="])
            needles = cls.all_needles()
            cls.traced = {c.name: (secret_traces.grep(needles, secret_traces.client_files(c)),
                                   secret_traces.holds(secret_traces.journal(c), needles)) for c in healthy.clients}
            cls.journals_read = [bool(secret_traces.journal(c)) for c in healthy.clients]
        cls.play_the_rotated_key(scratch, common)

    @classmethod
    def all_needles(cls):
        """What betrays the account's password, or a one-time password that
        the healthy fleet's join gave."""
        found = secret_traces.needles(PASSWORD, part=8)
        for c in cls.members:
            calls = cls.runs["join"].calls[c.name]
            if any("-pc" in a for p, a in calls if p == client.JOIN_TOOL):
                found |= secret_traces.needles(one_time_password(calls), part=8)
        return found

    @classmethod
    def play_the_account(cls, scratch, common, common_seen):
        """The account's enrolment: a fleet of its own; then the fleets whose
        stories are those of any enrolment, with it, which keeps their
        stages and platform calls as plain as they were."""
        runs, env = cls.runs, cls.env
        admins = {ACCOUNT: ACCOUNT_PASSWORD.encode()}
        with fleet.Fleet(os.path.join(scratch, "account"), 2, real_journal=True, admins=admins) as accounts:
            settle(accounts)
            cls.accounts = accounts
            runs["account join"] = Run(accounts, env, common)
            runs["account again"] = Run(accounts, env, common)
            runs["account absent"] = Run(accounts, env, common + ["-e", "korvana_join_state=absent"])
            cls.account_entries = {c.name: accounts.domain.host(c.fqdn) for c in accounts.clients}
            cls.account_traces = {c.name: secret_traces.grep(secret_traces.needles(ACCOUNT_PASSWORD, part=8),
                                                             secret_traces.client_files(c))
                                  for c in accounts.clients}
        batches_of_2 = common_seen + ["-e", "korvana_join_serial=2"]

        # ws03, in the second batch, has a join tool that refuses.
        with fleet.Fleet(os.path.join(scratch, "refusing"), 6, real_journal=True,
                         admins={ACCOUNT: PASSWORD_SEEN.encode()}) as refusing:
            settle(refusing)
            refusing.clients[2].set_scenario(REFUSAL)
            runs["failed join"] = Run(refusing, env, batches_of_2 + ["-vvv"])

        # In the first batch of three, ws01 stays reachable, ws02's sshd is
        # gone before the play, and ws03's connection is cut while it joins.
        with fleet.Fleet(os.path.join(scratch, "lossy"), 6, real_journal=True, admins=admins) as lossy:
            settle(lossy)
            gone, cut = lossy.clients[1], lossy.clients[2]
            gone.kill_sshd()
            cut.set_scenario(SLOW_JOIN)

            def cut_while_joining():
                deadline = time.monotonic() + 300
                while not cut.calls() and time.monotonic() < deadline:
                    time.sleep(0.1)  # its first stage is in: the join runs
                cut.kill_sshd(sessions=True)

            runs["lost hosts"] = Run(lossy, env, common + ["-e", "korvana_join_serial=3"], cut_while_joining)
            deadline = time.monotonic() + 30  # the cut join goes on; let it end
            while len(cut.calls()) < len(join_calls(cut.name)) and time.monotonic() < deadline:
                time.sleep(0.2)
            cls.cut_results = []  # what its supervisor wrote for a wait that never came
            while not cls.cut_results and time.monotonic() < deadline:
                time.sleep(0.2)
                cls.cut_results = glob.glob(cut.path(UPLOADS) + "/job.*/result")
            cls.cut_files = {path: read_bytes(path) for path in glob.glob(cut.path(UPLOADS) + "/**", recursive=True)
                             if os.path.isfile(path)}
            cls.cut_entries = cut.entries()
            cls.cut_journal = cut.journal_entries()
            cls.lossy_calls = {c.name: c.calls() for c in lossy.clients}
            cut.start_sshd()
            runs["after the cut"] = Run(lossy, env, common + ["--limit", cut.fqdn])

        cls.play_the_ramp(scratch, common, admins)
        cls.play_the_limits(scratch, common, admins)
        cls.play_the_preflight(scratch, common, admins)
        cls.play_the_hostile_hosts(scratch, common)

    @classmethod
    def play_the_hostile_hosts(cls, scratch, common):
        """ws01 prints a report that writes on the terminal, ws02 one nested
        too deep, ws03's --state never ends: one play over the three."""
        with fleet.Fleet(os.path.join(scratch, "hostile"), 3) as hostile:
            settle(hostile)
            writes, deep, hangs = hostile.clients
            report = json.dumps({"state": "busy", "checks": [
                {"id": "lock", "verdict": "warning", "detail": "pid 7" + HOSTILE + "RAW", "advice": ""},
                {"id": "last-run", "verdict": "failed", "detail": "", "advice": "", "run": "r", "action": "join",
                 "outcome": "failed", "stage": 2, "reason": "refused" + HOSTILE + "RAW"}]}, ensure_ascii=False)
            for c, check, printed in ((writes, PRINTS_REPORT, report.encode().replace(b"RAW", b"\x9b")),
                                      (deep, PRINTS_REPORT, b'{"state": "joined", "checks": ' + b"[" * 30000
                                       + b"]" * 30000 + b"}\n"),
                                      (hangs, HANGS, b"")):
                with open(c.path("/usr/bin/korvana-join-check"), "w", encoding="ascii") as f:
                    f.write(check)
                os.chmod(c.path("/usr/bin/korvana-join-check"), 0o755)
                with open(c.path(REPORT_FILE), "wb") as f:
                    f.write(printed)
            one_batch = common + ["-e", "korvana_join_serial=3"]  # not the ramp, whose canary is ws01
            cls.runs["hostile hosts"] = Run(hostile, cls.env, one_batch, timeout=300)
            deadline = time.monotonic() + 10
            while left_in(hangs, ["korvana-join-check", "sleep 600"]) and time.monotonic() < deadline:
                time.sleep(0.2)
            cls.left_after_question = left_in(hangs, ["korvana-join-check", "sleep 600"])

    @classmethod
    def play_the_rotated_key(cls, scratch, common):
        """Two hosts by one-time password: ws01's first join fails at the
        join tool, ws02 joins; the play again, which joins ws01 with a new
        one-time password; the KDC gives ws02 a new key, as a host entry
        re-created on the server does; the play again, then forced on ws02,
        then once more."""
        runs, env = cls.runs, cls.env
        with fleet.Fleet(os.path.join(scratch, "rotated"), 3, real_journal=True,
                         admins={ACCOUNT: PASSWORD.encode()}) as rotated:
            settle(rotated)
            otp = rotated.make_otp_host()
            cls.rotated_otp = otp.name
            # One batch, not the ramp, whose canary is ws01.
            common = common + ["-e", "korvana_join_otp_host=" + otp.fqdn, "-e", "korvana_join_serial=2"]
            rotated.clients[0].set_scenario(FIRST_JOIN_FAILS)
            runs["first join failed"] = Run(rotated, env, common)
            rotated.clients[0].set_scenario("")
            cls.entry_after_failure = rotated.domain.host(rotated.clients[0].fqdn)
            runs["joined before the rotation"] = Run(rotated, env, common)
            cls.rotated_version = keytab_version(rotated.clients[1])
            rotated.rotate_key(rotated.clients[1])
            runs["rotated"] = Run(rotated, env, common)
            runs["rotated, forced"] = Run(rotated, env, common + ["--limit", rotated.clients[1].fqdn,
                                                                  "-e", "korvana_join_force=true"])
            runs["rotated, then again"] = Run(rotated, env, common)

    @classmethod
    def play_the_ramp(cls, scratch, common, admins):
        """The default ramp with korvana_join_concurrency=3: batches of 1, 1
        and 3 hosts, then the rest. First ws01's join tool refuses; then
        ws01 and ws02 join quickly, ws03-ws05 take a while each, with one
        controller worker for them all (-f 1), and ws04 fails after its
        while."""
        runs, env = cls.runs, cls.env
        ramp = common + ["-e", "korvana_join_concurrency=3"]
        with fleet.Fleet(os.path.join(scratch, "ramp"), 6, admins=admins) as the_fleet:
            settle(the_fleet)
            cls.ramp_fleet = the_fleet
            the_fleet.clients[0].set_scenario(CANARY_REFUSAL)
            runs["canary"] = Run(the_fleet, env, ramp)
            for c, scenario in zip(the_fleet.clients, [QUICK_JOIN, QUICK_JOIN, TIMED_JOIN, TIMED_REFUSAL, TIMED_JOIN]):
                c.set_scenario(scenario)
            runs["ramp"] = Run(the_fleet, env, ramp + ["-f", "1"])
            cls.join_times = [(e["started"], e["ended"]) for c in the_fleet.clients for e in c.entries()
                              if e["program"] == client.JOIN_TOOL and "started" in e]

    @classmethod
    def play_the_limits(cls, scratch, common, admins):
        """The time limit on ws01; two removal plays at once on ws02 and ws03."""
        runs, env = cls.runs, cls.env
        with fleet.Fleet(os.path.join(scratch, "limits"), 3, real_journal=True, admins=admins) as limits:
            settle(limits)
            endless, others = limits.clients[0], limits.clients[1:]
            endless.set_scenario(ENDLESS_JOIN)
            runs["time limit"] = Run(limits, env, common + ["--limit", endless.fqdn, "-e", "korvana_join_timeout=3",
                                                            "-e", "korvana_join_kill_after=6"])
            cls.left_after_limit = left_in(endless, ["korvana-join", "velto-freeipa-client"])
            cls.limit_journal = endless.journal_entries()
            cls.limit_entries = endless.entries()
            hosts = ["--limit", ",".join(c.fqdn for c in others)]
            runs["joined for two"] = Run(limits, env, common + hosts)
            for c in others:
                c.set_scenario(SLOW_REMOVAL)
            # In one batch: the ramp's canary, found busy, would stop the other.
            removal = common + hosts + ["-e", "korvana_join_state=absent", "-e", "korvana_join_serial=2"]

            def play(name, delay):
                time.sleep(delay)
                runs[name] = Run(limits, env, removal)

            plays = [threading.Thread(target=play, args=(name, delay))
                     for name, delay in (("removal one", 0), ("removal two", 1.5))]
            for thread in plays:
                thread.start()
            for thread in plays:
                thread.join()
            cls.removal_calls = {c.name: c.calls() for c in others}
            cls.play_the_late_lock(limits, common)

    @classmethod
    def play_the_late_lock(cls, limits, common):
        """ws02 joined again; then a forced join whose korvana-join meets
        the lock of a removal that an administrator started on the host."""
        runs, env = cls.runs, cls.env
        host = limits.clients[1]
        hosts = ["--limit", host.fqdn]
        runs["joined again"] = Run(limits, env, common + hosts)
        limits.kinit(host)  # root's ticket, for the removal that an administrator starts there
        host.set_scenario(LATE_LOCK)
        holder, asked = [], host.calls()

        def remove_on_the_host():
            # Once the state has been asked (its last platform call is in),
            # the module's Python starting up is the moment: it takes far
            # longer to import its library than the removal to take the lock.
            deadline = time.monotonic() + 60
            while not any(a[:1] == ["is-active"] for _, a in host.calls()[len(asked):]) \
                    and time.monotonic() < deadline:
                time.sleep(0.02)
            while not any(line.strip() == "/usr/bin/python3" for line in left_in(host, ["python3"])) \
                    and time.monotonic() < deadline:
                time.sleep(0.01)
            holder.append(subprocess.Popen(["nsenter", "-t", str(host.pid), "-m", "-u", PROGRAM, "-i", "-R"],
                                           stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                           stderr=subprocess.DEVNULL))

        runs["late lock"] = Run(limits, env, common + hosts + ["-e", "korvana_join_force=true"], remove_on_the_host)
        cls.late_holder = holder[0].pid if holder else None
        cls.late_holder_status = holder[0].wait(60) if holder else None
        cls.late_lock_journal = host.journal_entries()

    @classmethod
    def play_the_preflight(cls, scratch, common, admins):
        """ws01 runs the pre-flight, which fails on this fleet (no servers
        of the domain answer); ws02 does not run it."""
        runs, env = cls.runs, cls.env
        with fleet.Fleet(os.path.join(scratch, "preflight"), 2, admins=admins) as checked:
            settle(checked, preflight=[checked.clients[0]])
            one_batch = common + ["-e", "korvana_join_serial=2"]  # not the ramp, whose canary is ws01
            runs["preflight check"] = Run(checked, env, one_batch + ["--check"])
            runs["preflight"] = Run(checked, env, one_batch)

    @classmethod
    def tearDownClass(cls):
        cls.scratch_folder.cleanup()

    def run_named(self, name):
        self.assertIn(name, self.runs, "the run did not happen")
        return self.runs[name]

    def names(self):
        return [c.name for c in self.members]

    def test_the_first_join_gives_every_host_its_own_one_time_password_made_once_a_batch_and_spent(self):
        run = self.run_named("join")
        self.assertEqual(run.status, 0, run)
        passwords = {}
        for c in self.members:
            with self.subTest(client=c.name):
                passwords[c.name] = otp = one_time_password(run.calls[c.name])
                self.assertEqual(run.calls[c.name], otp_join_calls(c.name, otp))
                self.assertGreater(recap(run.output)[c.name]["changed"], 0)
                self.assertEqual((self.entries_joined[c.name]["keytab"], self.entries_joined[c.name]["password"]),
                                 (True, False), "the host has no keys, or its one-time password is not spent")
                self.assertIn(f"on {self.otp_name}.{DOMAIN}: ipa host-add {c.fqdn} --random --force",
                              run.summary[("joined", c.name)])
        self.assertEqual(len(set(passwords.values())), 6, passwords)
        self.assertEqual({len(p) for p in passwords.values()}, {22})
        self.assertEqual(sorted(ipa_calls(run.calls[self.otp_name])), [["host-add", c.fqdn, "--random", "--force"]
                                                                        for c in self.members])
        self.assertEqual(self.kinits["join"], 3, "not one kinit a batch")
        self.assertEqual(sorted(run.summary["joined"]), self.names())
        self.assertEqual(self.joined_files, [True] * 6)

    def test_the_same_play_again_runs_nothing_and_changes_nothing(self):
        run = self.run_named("again")
        self.assertEqual(run.status, 0, run)
        for c in self.members:
            with self.subTest(client=c.name):
                self.assertEqual(run.calls[c.name], client.STATE_QUERY, "only the question whether it is joined")
                self.assertEqual(recap(run.output)[c.name]["changed"], 0)
        self.assertEqual(run.calls[self.otp_name], [], "the otp host was asked")
        self.assertEqual(self.kinits["again"], 0)
        self.assertEqual(sorted(run.summary["left alone"]), self.names())

    def test_check_mode_on_a_fresh_fleet_makes_no_entry_and_names_the_command_it_would_run(self):
        run = self.run_named("check")
        self.assertEqual(run.status, 0, run)
        for c in self.members:
            with self.subTest(client=c.name):
                self.assertEqual(run.calls[c.name], [])
                self.assertGreater(recap(run.output)[c.name]["changed"], 0)
                self.assertIn(f"would run on {self.otp_name}.{DOMAIN}: ipa host-add {c.fqdn} --random --force",
                              run.summary[("would join", c.name)])
        self.assertEqual(sorted(ipa_calls(run.calls[self.otp_name])), [["host-show", c.fqdn] for c in self.members])
        self.assertEqual(sorted(run.summary["would join"]), self.names())
        self.assertIn("korvana-join (not installed) -> ", run.output)  # --diff: the version change
        self.assertEqual(self.installed_by_check, [False] * 6, "check mode installed the package")

    def test_the_accounts_password_is_on_no_host_and_a_one_time_password_only_in_the_join_tools_arguments(self):
        self.assertEqual(self.journals_read, [True] * 7, "a client's journal was not read")
        for name, (files, journal) in self.traced.items():
            with self.subTest(client=name):
                self.assertEqual(files, [], "a file holds a secret")
                self.assertEqual(journal, [], "the journal holds a secret")
        password = secret_traces.needles(PASSWORD, part=8)
        self.assertEqual(sum(len(p.seen) for p in self.processes) > 100, True, "the processes were not sampled")
        for processes in self.processes:
            self.assertEqual(processes.holding(password), [], "a process's arguments or environment")
            otp = self.all_needles() - password
            self.assertEqual(processes.holding(otp, allowed=lambda line: b"velto-freeipa-client" in line
                                                or line.startswith(PROGRAM.encode() + b" ")), [])
        # The look saw the join tool with its one-time password: it looked.
        self.assertNotEqual(self.processes[0].holding(self.all_needles() - password), [])
        for name in ("check", "join", "absent", "reboot", "plain braces"):
            with self.subTest(run=name):
                lines = self.run_named(name).raw.splitlines()
                self.assertEqual([line for line in lines if secret_traces.holds(line, self.all_needles())], [])

    def test_without_korvana_join_otp_host_the_play_stops_naming_the_setting_before_any_host_is_asked(self):
        run = self.run_named("no otp host")
        self.assertEqual(run.status, 2, run)
        self.assertEqual(run.summary["failed"], ["ws01", "ws02"])
        self.assertEqual(run.summary["never tried"], ["ws03", "ws04", "ws05", "ws06"])
        details = " ".join(run.summary[("failed", "ws01")])
        self.assertIn("korvana_join_otp_host is not set", details)
        self.assertIn("korvana_join_enrolment: account", details)
        self.assertEqual(sum(run.calls.values(), []), [])

    def test_the_accounts_enrolment_joins_with_the_account_and_removes_with_a_ticket_got_on_the_host(self):
        names = [c.name for c in self.accounts.clients]
        run = self.run_named("account join")
        self.assertEqual(run.status, 0, run)
        for name in names:
            self.assertEqual(run.calls[name], join_calls(name), name)
        again = self.run_named("account again")
        self.assertEqual((again.status, sorted(again.summary["left alone"])), (0, names), again)
        absent = self.run_named("account absent")
        self.assertEqual(absent.status, 0, absent)
        for c in self.accounts.clients:
            with self.subTest(client=c.name):
                self.assertEqual(absent.calls[c.name], client.STATE_QUERY + client.removal_calls(c.fqdn))
                self.assertIsNone(self.account_entries[c.name], "ipa host_del did not delete the entry")
                self.assertEqual(self.account_traces[c.name], [], "a file holds the password")

    def test_a_refusing_join_tool_fails_its_host_names_the_stage_and_no_later_batch_starts(self):
        run = self.run_named("failed join")
        self.assertEqual(run.status, 2, run)
        self.assertEqual(run.calls["ws03"], join_calls("ws03", PASSWORD_SEEN, stages=client.stage_table.JOIN_STAGE))
        for name in ("ws01", "ws02", "ws04"):  # ws04 joined beside ws03, in the same batch
            self.assertEqual(run.calls[name], join_calls(name, PASSWORD_SEEN), name)
        self.assertEqual(run.calls["ws05"] + run.calls["ws06"], [], "the third batch started")
        self.assertEqual(run.summary["failed"], ["ws03"])
        self.assertEqual(sorted(run.summary["joined"]), ["ws01", "ws02", "ws04"])
        self.assertEqual(run.summary["never tried"], ["ws05", "ws06"])
        details = " ".join(run.summary[("failed", "ws03")])
        self.assertIn("the join failed at " + JOIN_STAGE_OF, details)
        self.assertIn("/usr/bin/velto-freeipa-client -d 'fleet.example.test' -u 'enroller' -p '********'", details)
        # The stage's reason, from its journal entry, the line in which it
        # repeated the password hidden; and the run's record.
        self.assertIn("reason: " + REDACTED, details)
        self.assertRegex(details, r"its record: journalctl KORVANA_JOIN_RUN=[0-9a-f]{32}\b")

    def test_the_ramps_canary_fails_and_no_further_host_starts(self):
        run = self.run_named("canary")
        self.assertEqual(run.status, 2, run)
        self.assertEqual(run.summary["failed"], ["ws01"])
        self.assertEqual(run.summary["never tried"], ["ws02", "ws03", "ws04", "ws05", "ws06"])
        self.assertEqual(sum((run.calls[c] for c in ("ws02", "ws03", "ws04", "ws05", "ws06")), []), [])

    def test_a_failure_in_a_later_step_of_the_ramp_stops_the_steps_after_it(self):
        run = self.run_named("ramp")
        self.assertEqual(run.status, 2, run)
        self.assertEqual(sorted(run.summary["joined"]), ["ws01", "ws02", "ws03", "ws05"], run)
        self.assertEqual(run.summary["failed"], ["ws04"])
        self.assertEqual(run.summary["never tried"], ["ws06"])
        self.assertEqual(run.calls["ws06"], [])

    def test_never_more_joins_run_at_once_than_the_concurrency_and_more_than_the_controllers_workers(self):
        self.assertEqual(self.run_named("ramp").status, 2)
        self.assertEqual(len(self.join_times), 5, "a join tool's times are missing")
        ends = sorted(self.join_times, key=lambda t: t[0])
        at_once = max(sum(1 for s, e in ends if s <= start < e) for start, _ in ends)
        self.assertLessEqual(at_once, 3)
        # One worker (-f 1) for them all, and still more than one at once:
        # a join holds no worker of the controller while it runs.
        self.assertGreater(at_once, 1)

    def test_lost_hosts_are_unreachable_no_later_batch_starts_and_a_cut_join_still_ends(self):
        run = self.run_named("lost hosts")
        self.assertEqual(run.status, 2, run)  # the role's run_once stop fails the batch
        self.assertEqual(sorted(run.summary["unreachable"]), ["ws02", "ws03"])
        self.assertEqual(run.summary["joined"], ["ws01"])
        self.assertEqual(run.summary["never tried"], ["ws04", "ws05", "ws06"])
        self.assertIn("its outcome is unknown until the next run looks",
                      " ".join(run.summary[("unreachable", "ws03")]))
        calls = self.lossy_calls
        self.assertEqual(calls["ws02"], [])
        self.assertEqual(calls["ws04"] + calls["ws05"] + calls["ws06"], [], "a later batch started")
        # The join on ws03 outlived its connection, and no signal reached it.
        self.assertEqual(calls["ws03"], join_calls("ws03"))
        tool = [e for e in self.cut_entries if e["program"] == client.JOIN_TOOL]
        self.assertEqual([e.get("signal", "none") for e in tool], [None])
        # Its supervisor wrote the run's end for a wait that never came, and
        # no file that the role left on the host holds the password.
        self.assertEqual(len(self.cut_results), 1, self.cut_files.keys())
        self.assertEqual(json.loads(self.cut_files[self.cut_results[0]])["outcome"], "joined")
        self.assertEqual([path for path, data in self.cut_files.items() if b"Tok3n" in data], [])

    def test_a_join_cut_from_its_connection_records_its_end_and_the_next_play_finds_the_host_joined(self):
        ends = [e for e in self.cut_journal or [] if "KORVANA_JOIN_OUTCOME" in e]
        self.assertEqual([e["KORVANA_JOIN_OUTCOME"] for e in ends], ["success"])
        run = self.run_named("after the cut")
        self.assertEqual(run.status, 0, run)
        self.assertEqual(run.summary["left alone"], ["ws03"])
        self.assertEqual(run.calls["ws03"], client.STATE_QUERY)

    def test_a_join_past_its_time_limit_is_stopped_through_the_program_and_leaves_no_process(self):
        run = self.run_named("time limit")
        self.assertEqual(run.status, 2, run)
        self.assertEqual(run.summary["failed"], ["ws01"])
        self.assertIn("the join was stopped by its time limit at " + JOIN_STAGE_OF,
                      " ".join(run.summary[("failed", "ws01")]))
        self.assertEqual(self.left_after_limit, [])
        # The program passed the SIGTERM on to the stage and recorded the stop.
        tool = [e for e in self.limit_entries if e["program"] == client.JOIN_TOOL]
        self.assertEqual([e.get("signal") for e in tool], ["TERM"])
        ends = [e for e in self.limit_journal or [] if "KORVANA_JOIN_OUTCOME" in e
                and e["KORVANA_JOIN_ACTION"] == "join"]  # the role asked the state afterwards, a run of its own
        self.assertEqual([e["KORVANA_JOIN_OUTCOME"] for e in ends], ["stopped"])

    def test_two_removal_plays_at_once_run_each_hosts_removal_once(self):
        for name in ("joined for two", "removal one", "removal two"):
            self.assertIn(name, self.runs)
        self.assertEqual(self.runs["joined for two"].status, 0, self.runs["joined for two"])
        for name, calls in self.removal_calls.items():
            with self.subTest(client=name):
                self.assertEqual([a for p, a in calls if p == client.JOIN_TOOL and "-U" in a], [["-U", "-y"]])
        for name in ("ws02", "ws03"):
            outcomes = sorted(outcome for run in (self.runs["removal one"], self.runs["removal two"])
                              for outcome, hosts in run.summary.items() if isinstance(outcome, str) and name in hosts)
            self.assertIn(outcomes, (["busy", "removed"], ["not joined", "removed"]), name)
        busy = [" ".join(lines) for run in (self.runs["removal one"], self.runs["removal two"])
                for key, lines in run.summary.items() if key[0] == "busy"]
        for line in busy:  # what holds the lock is named
            self.assertRegex(line, r"^state: busy busy: \S")

    def test_a_run_refused_by_the_lock_of_a_run_started_on_the_host_is_busy_and_names_the_holder(self):
        self.assertEqual(self.runs["joined again"].status, 0, self.runs["joined again"])
        run = self.run_named("late lock")
        self.assertIsNotNone(self.late_holder, "the removal on the host did not start")
        self.assertEqual(self.late_holder_status, 0, "the removal on the host")
        self.assertEqual(run.status, 2, run)
        self.assertEqual(run.summary["busy"], ["ws02"], run)
        details = " ".join(run.summary[("busy", "ws02")])
        self.assertIn("busy: на этом компьютере уже выполняется другой запуск korvana-join", details)
        self.assertIn(str(self.late_holder), details)
        self.assertEqual([a for p, a in run.calls["ws02"] if p == client.JOIN_TOOL and "-d" in a], [],
                         "the refused join ran a stage")
        ends = {e["KORVANA_JOIN_RUN"]: e for e in self.late_lock_journal or [] if "KORVANA_JOIN_OUTCOME" in e}
        refused = [e for e in ends.values() if e["KORVANA_JOIN_OUTCOME"] == "refused"]
        self.assertEqual(len(refused), 1, ends)
        self.assertEqual(refused[0]["KORVANA_JOIN_ACTION"], "join")
        self.assertEqual(refused[0]["KORVANA_JOIN_HELD_BY_PID"], str(self.late_holder))
        removal = ends.get(refused[0].get("KORVANA_JOIN_HELD_BY_RUN"), {})
        self.assertEqual((removal.get("KORVANA_JOIN_ACTION"), removal.get("KORVANA_JOIN_OUTCOME")),
                         ("remove", "success"))

    def test_the_preflight_fails_its_host_before_any_stage_and_check_mode_shows_the_failed_check(self):
        check = self.run_named("preflight check")
        self.assertEqual(check.summary["failed"], ["ws01"], check)
        self.assertEqual(check.summary["would join"], ["ws02"], check)
        self.assertIn("pre-flight failed: dns-srv: ", " ".join(check.summary[("failed", "ws01")]))
        self.assertEqual(sum(check.calls.values(), []), [])
        run = self.run_named("preflight")
        self.assertEqual(run.summary["failed"], ["ws01"], run)
        self.assertEqual(run.summary["joined"], ["ws02"], run)
        self.assertIn("pre-flight failed: dns-srv: ", " ".join(run.summary[("failed", "ws01")]))
        self.assertEqual(run.calls["ws01"], [], "a stage ran after a failed check")
        self.assertEqual(run.calls["ws02"], join_calls("ws02"))

    def test_a_password_with_a_dash_quotes_braces_and_cyrillic_reaches_the_tool_whole_and_shows_nowhere(self):
        for name in ("join", "failed join"):
            with self.subTest(run=name):
                run = self.run_named(name)
                self.assertIn("<127.0.0.1> SSH: EXEC", run.output)  # -vvv indeed
                self.assertEqual([line for line in run.output.splitlines() if "Tok3n" in line], [])
                # Nor the half of it that a cut of the output would keep.
                self.assertNotIn(PASSWORD_SEEN[len(PASSWORD_SEEN) // 2:], run.output)
        # The account's enrolment: the join tool gets it whole, after the
        # console's escape rule.
        tool = [args for calls in self.runs["failed join"].calls.values() for program, args in calls
                if program == client.JOIN_TOOL]
        self.assertEqual([args[args.index("-p") + 1] for args in tool], [PASSWORD_SEEN] * 4)

    def test_state_absent_removes_every_joined_host_once_with_a_ticket_made_once_a_batch(self):
        run = self.run_named("absent")
        self.assertEqual(run.status, 0, run)
        for c in self.members:
            with self.subTest(client=c.name):
                self.assertEqual(run.calls[c.name], client.STATE_QUERY + client.removal_calls(c.fqdn))
                self.assertIsNone(self.entries_removed[c.name], "ipa host_del did not delete the entry")
                self.assertIn(f"its removal's Kerberos ticket for HTTP/ipa.{DOMAIN} was made on"
                              f" {self.otp_name}.{DOMAIN}", run.summary[("removed", c.name)])
        self.assertEqual(ipa_calls(run.calls[self.otp_name]), [])
        self.assertEqual(self.kinits["absent"], 3, "not one kinit a batch")
        # The private credentials caches, the otp host's and each host's, are gone.
        self.assertEqual(self.caches_left, {c.name: [] for c in self.healthy.clients})
        self.assertEqual(self.removed_files, [False] * 6)
        self.assertEqual(sorted(run.summary["removed"]), self.names())
        again = self.run_named("absent again")
        self.assertEqual(again.status, 0, again)
        self.assertEqual(sum(again.calls.values(), []), [])
        self.assertEqual(self.kinits["absent again"], 0)
        self.assertEqual(sorted(again.summary["not joined"]), self.names())
        self.assertEqual({r["changed"] for r in recap(again.output).values()}, {0})

    def test_a_join_with_reboot_reboots_each_host_once_and_waits_for_it(self):
        run = self.run_named("reboot")
        self.assertEqual(run.status, 0, run)
        for c in self.members:
            with self.subTest(client=c.name):
                otp = one_time_password(run.calls[c.name])
                self.assertEqual(run.calls[c.name], otp_join_calls(c.name, otp) + [SHUTDOWN])
        reboots = re.findall(r"RUNNING HANDLER \[korvana_join : Reboot after korvana-join\].*?\n\n", run.output, re.S)
        self.assertEqual(sum(block.count("changed: [ws") for block in reboots), 6, run)

    def test_a_host_enrolled_in_another_domain_fails_with_the_reason_and_nothing_runs(self):
        run = self.run_named("other domain")
        self.assertEqual(run.status, 2, run)
        self.assertEqual(run.summary["failed"], ["ws01", "ws02"])
        self.assertEqual(run.summary["never tried"], ["ws03", "ws04", "ws05", "ws06"])
        details = " ".join(run.summary[("failed", "ws01")])
        self.assertIn("is enrolled in the domain fleet.example.test as ws01.fleet.example.test", details)
        self.assertIn("korvana_join_force: true", details)
        self.assertEqual(sum(run.calls.values(), []), client.STATE_QUERY * 2)

    def test_a_host_whose_join_failed_is_joined_by_the_next_run_with_a_new_one_time_password(self):
        failed = self.run_named("first join failed")
        self.assertEqual(failed.status, 2, failed)
        self.assertEqual((failed.summary["failed"], failed.summary["joined"]), (["ws01"], ["ws02"]), failed)
        first = one_time_password(failed.calls["ws01"])
        self.assertEqual(failed.calls["ws01"], otp_join_calls("ws01", first, stages=client.stage_table.JOIN_STAGE))
        self.assertEqual((self.entry_after_failure["keytab"], self.entry_after_failure["password"]), (False, True))
        run = self.run_named("joined before the rotation")
        self.assertEqual(run.status, 0, run)
        self.assertEqual((run.summary["joined"], run.summary["left alone"]), (["ws01"], ["ws02"]), run)
        second = one_time_password(run.calls["ws01"])
        self.assertNotEqual(second, first)
        self.assertEqual(run.calls["ws01"], otp_join_calls("ws01", second))
        # The entry was made by the failed run: a new password for it.
        self.assertEqual(ipa_calls(run.calls[self.rotated_otp]),
                         [["host-add", f"ws01.{DOMAIN}", "--random", "--force"], ["host-mod", f"ws01.{DOMAIN}", "--random"]])

    def test_a_host_whose_key_was_rotated_fails_with_the_reason_and_a_forced_join_joins_it_again(self):
        self.assertEqual(self.runs["joined before the rotation"].status, 0, self.runs["joined before the rotation"])
        run = self.run_named("rotated")
        self.assertEqual(run.status, 2, run)
        self.assertEqual((run.summary["failed"], run.summary["left alone"]), (["ws02"], ["ws01"]), run)
        details = " ".join(run.summary[("failed", "ws02")])
        for text in ("state: broken", "keytab: KDC 127.0.0.1:",
                     f"host/ws02.{DOMAIN}@{fleet.REALM} версии {self.rotated_version}", "korvana_join_force: true"):
            self.assertIn(text, details)
        self.assertIn("state: joined", run.summary[("left alone", "ws01")])
        self.assertEqual(run.calls["ws02"], client.STATE_QUERY, "nothing but the question ran")
        self.assertEqual(run.calls[self.rotated_otp], [], "a password was made for a host that fails")
        forced = self.run_named("rotated, forced")
        self.assertEqual(forced.status, 0, forced)
        self.assertEqual(forced.summary["joined"], ["ws02"], forced)
        self.assertIn("state: broken", forced.summary[("joined", "ws02")])
        # Its keys taken away first: a new one-time password for an entry
        # that has keys cannot be made.
        self.assertEqual(ipa_calls(forced.calls[self.rotated_otp]),
                         [["host-disable", f"ws02.{DOMAIN}"], ["host-mod", f"ws02.{DOMAIN}", "--random"]])
        otp = one_time_password(forced.calls["ws02"])
        self.assertEqual(forced.calls["ws02"], client.STATE_QUERY + otp_join_calls("ws02", otp, force=True))
        again = self.run_named("rotated, then again")
        self.assertEqual(again.status, 0, again)
        self.assertEqual(sorted(again.summary["left alone"]), ["ws01", "ws02"], again)
        self.assertEqual(again.calls[self.rotated_otp], [])
        self.assertEqual({r["changed"] for r in recap(again.output).values()}, {0})

    def test_a_plain_password_with_braces_fails_naming_the_variable_and_shows_nowhere(self):
        run = self.run_named("plain braces")
        self.assertEqual(run.status, 2, run)
        self.assertIn("task path: ", run.output)  # -vvv indeed
        self.assertEqual([line for line in run.output.splitlines() if "Tok3n" in line], [])
        self.assertEqual(run.summary["failed"], ["ws01", "ws02"])
        details = " ".join(run.summary[("failed", "ws01")])
        self.assertIn("korvana_join_password cannot be read", details)
        self.assertIn("Vault", details)
        self.assertEqual(sum(run.calls.values(), []), [])

    def test_without_a_package_file_the_play_says_so_before_any_host_is_touched(self):
        run = self.run_named("no package")
        self.assertEqual(run.status, 2, run)
        self.assertEqual(run.summary["never tried"], ["ws03", "ws04", "ws05", "ws06"])
        self.assertIn("Set korvana_join_deb to the korvana-join package file", " ".join(run.summary[("failed", "ws01")]))
        self.assertEqual(sum(run.calls.values(), []), [])

    def test_a_setting_of_the_wrong_type_stops_the_play_before_any_host_is_touched(self):
        run = self.run_named("wrong type")
        self.assertNotEqual(run.status, 0, run)
        self.assertIn("Validation of arguments failed", run.output)
        self.assertIn("korvana_join_timeout", run.output)
        self.assertEqual(sum(run.calls.values(), []), [])

    def test_hostile_hosts_fail_alone_with_a_reason_and_write_nothing_on_the_terminal(self):
        run = self.run_named("hostile hosts")
        self.assertEqual(run.status, 2, run)
        self.assertEqual((run.summary["busy"], run.summary["failed"]), (["ws01"], ["ws02", "ws03"]), run)
        self.assertEqual(run.summary[("busy", "ws01")], ["state: busy", "last run failed: refused" + HOSTILE_SHOWN,
                                                          "busy: pid 7" + HOSTILE_SHOWN])
        self.assertEqual(run.summary[("failed", "ws02")], [
            "the report of korvana-join-check --state --json on this host cannot be read: it is nested more than"
            " 8 levels deep; nothing was done there"])
        self.assertEqual(run.summary[("failed", "ws03")], [
            "the host did not answer within 30 s what korvana-join-check --state says of it; what the question"
            " started there was killed"])
        self.assertEqual(self.left_after_question, [])
        for control in (b"\x1b", b"\x07", "\u009b".encode(), b"\r"):
            self.assertNotIn(control, run.raw)
        self.assertNotIn("\ufffd", run.output)  # the raw byte, decoded
        self.assertNotIn("Traceback", run.output)
        self.assertEqual(sum(run.calls.values(), []), [])

    def test_nothing_changes_on_the_machine(self):
        self.assertEqual(changes(self.machine_before, self.machine_after), [])


if __name__ == "__main__":
    PACKAGE = client.package_from_command_line(__doc__)
    if not os.access("/usr/sbin/sshd", os.X_OK):
        print("SKIPPED: no /usr/sbin/sshd (openssh-server; scripts/install-deps installs it)")
        sys.exit(77)
    unittest.main(verbosity=2)
