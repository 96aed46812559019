#!/usr/bin/python3
# One host's roll-out step, when it has something to do: install, check,
# join or remove. What the host is comes from korvana-join-check --state
# (decide() below turns it into what to do); the action plugin of the same
# name (action_plugins/korvana_join.py) asks it in one SSH command, decides
# with decide() too, and calls this module only for a join, a removal or the
# package. It feeds it the role's variables and sends the package file when
# this module asks for it.
from __future__ import annotations

import base64
import fcntl
import json
import os
import re
import shutil
import signal
import subprocess
import tempfile
import time


DOCUMENTATION = r"""
module: korvana_join
short_description: Joins a host to a Korvana domain with korvana-join, or removes it
description:
  - Asks the host's state from C(korvana-join-check --state --json) (joined, half-joined, broken,
    not-joined, busy) unless the action plugin gives it; decides; installs the package with C(dpkg -i) where its version
    differs (apt only to bring in a missing dependency); runs the pre-flight C(korvana-join-check);
    runs the console join C(korvana-join -i) or removal C(korvana-join -i -R).
  - With C(enrolment=one-time-password) the join is C(korvana-join -i -pc) with the host's one-time
    password C(otp), and the removal's Kerberos ticket is the cache C(ticket); both were made on
    korvana_join_otp_host in the batch's step (module korvana_join_otp). Without them the module
    stops before the pre-flight and returns C(needs_credentials). With C(enrolment=account) the join
    gives the account and its password, and the removal's ticket is got here, by C(kinit) with the
    password on its standard input, into a private cache.
  - korvana-join runs in a session of its own with no terminal, so a lost SSH connection does not
    stop it; it runs to its end, records it in the journal and holds the machine lock meanwhile.
  - The module starts the run and returns at once, with the outcome C(started) and the run's C(job)
    folder. A supervisor of its own waits for the run and writes the module's result into that
    folder, which the action plugin, called by the role's handler with C(wait), reads when the run
    has ended.
  - A run that outlasts C(timeout) gets SIGTERM, a second SIGTERM after half of C(kill_after),
    and SIGKILL for every process of its session after C(kill_after).
  - Meant to be called through its action plugin (the role korvana_join), which takes the
    settings from the role's variables and sends the package when the module asks for it.
options:
  state: {type: str, choices: [present, absent], default: present, description: join or remove}
  domain: {type: str, default: "", description: the domain (C(--domain))}
  account: {type: str, default: "", description: the joining account (C(--account))}
  password: {type: str, default: "", no_log: true, description: its password (C(--password))}
  host: {type: str, default: "", description: the short host name (C(--host))}
  force: {type: bool, default: false, description: join even when joined (C(-f))}
  preflight: {type: bool, default: true, description: run korvana-join-check before a join}
  package_version: {type: str, description: the version of the package the controller holds}
  package: {type: path, description: that package file, uploaded to the host}
  upload_dir: {type: path, default: /var/cache/korvana-join, description: where uploads go}
  timeout: {type: int, default: 1800, description: seconds before the run gets SIGTERM}
  kill_after: {type: int, default: 60, description: seconds after the SIGTERM before SIGKILL}
  found: {type: dict, description: "what C(korvana-join-check --state --json) said, as the action plugin read it"}
  enrolment: {type: str, choices: [one-time-password, account], default: one-time-password, description: "how a host proves itself to the domain: its one-time password, or the account's"}
  otp: {type: str, default: "", no_log: true, description: the host's one-time password (one-time-password enrolment)}
  ticket: {type: str, default: "", no_log: true, description: "the removal's credentials cache, base64 (one-time-password enrolment)"}
  credentials_made: {type: bool, default: false, description: "the batch's step has made this host's credentials (in check mode: none)"}
"""

RETURN = r"""
outcome: {description: "joined, left alone, removed, not joined, would join, would remove, would install, busy or failed; started for a run that goes on (its result then comes from C(job))", type: str, returned: always}
host_state: {description: "the host's state before: joined, half-joined, broken, not-joined or busy (empty when unknown)", type: str, returned: always}
last_reason: {description: "why the host's last join or removal failed, as its state said before this one", type: str, returned: when it failed}
needs_package: {description: the package file must be uploaded to C(upload) and the module called again, type: bool, returned: when true}
upload: {description: a new private folder for the package file, type: str, returned: with needs_package}
run_id: {description: the run's KORVANA_JOIN_RUN from the journal, or empty, type: str, returned: when the program ran}
status: {description: korvana-join's exit status (negative for a signal), type: int, returned: when the program ran}
stage: {description: "the failed or stopped stage, as the run's record in the journal tells it", type: int, returned: when a run failed or stopped and its record tells it}
stages: {description: "how many stages the run has, as its record tells it", type: int, returned: when the program ran and its record tells it}
reason: {description: the last reason line of the failed stage (as its journal entry keeps it, else its standard error), type: str, returned: when known}
report: {description: lines that tell what happened, for the summary, type: list, returned: always}
job: {description: "the folder on the host where the supervisor of a started run writes its result", type: str, returned: when the outcome is started}
preflight: {description: the failed and warning checks, type: list, returned: when the pre-flight ran}
needs_credentials: {description: "the join or removal waits for the batch's credentials (decision: join, force-join or remove)", type: bool, returned: when true}
"""

# The module's options, the one list of the role's settings: AnsibleModule
# checks them here, and the action plugin reads this table (without Ansible's
# module library) for the role's variables, korvana_join_NAME for each option
# that the controller does not fill in itself. DOCUMENTATION above and the
# role's defaults/main.yml must agree with it (tests/package/role_rules_test.py).
OPTIONS = dict(
    state=dict(type="str", choices=["present", "absent"], default="present"),
    domain=dict(type="str", default=""),
    account=dict(type="str", default=""),
    password=dict(type="str", default="", no_log=True),
    host=dict(type="str", default=""),
    force=dict(type="bool", default=False),
    preflight=dict(type="bool", default=True),
    package_version=dict(type="str"),
    package=dict(type="path"),
    upload_dir=dict(type="path", default="/var/cache/korvana-join"),
    timeout=dict(type="int", default=1800),
    kill_after=dict(type="int", default=60),
    found=dict(type="dict"),
    enrolment=dict(type="str", choices=["one-time-password", "account"], default="one-time-password"),
    otp=dict(type="str", default="", no_log=True),
    ticket=dict(type="str", default="", no_log=True),
    credentials_made=dict(type="bool", default=False),
)

PROGRAM = "/usr/sbin/korvana-join"
REDACT_OPTION = "--redact-stdin"  # its filter of the one redaction rule
CHECK = "/usr/bin/korvana-join-check"
# What the program's manual promises a caller: the start of its own
# messages on standard error, and the exit status of a run refused since
# another run holds the machine, which no other outcome gives
# (korvana-join(8), EXIT STATUS; tests/package/role_rules_test.py holds both
# to the manual and the program). Everything else, the stages, their number
# and whether an enrolment is this join's, the program tells.
PREFIX = "korvana-join: "
BUSY_STATUS = 75
DPKG_LOCK_WAIT = 300  # seconds another dpkg may hold its lock
CHECK_TIME_LIMIT = 30  # seconds for korvana-join-check: the 15 its manual promises, and a margin
STATES = ("joined", "half-joined", "broken", "not-joined", "busy")
# A one-time password just made on korvana_join_otp_host may reach the
# server that the join asks first seconds later, by replication: the
# pre-flight asks again, every OTP_RETRY seconds, for that long at most.
OTP_VISIBLE_WAIT = 60
OTP_RETRY = 3

# What korvana-join-check --state --json prints is the host's text, read on
# the controller too: every field that the role reads, with the JSON types
# it may have (NULL for null). Other fields are let be. A real report is
# three levels deep and a few KiB (a last run's reason is at most 4 KiB).
NULL = type(None)
STATE_FIELDS = {"state": (str,), "domain": (str, NULL), "host": (str, NULL), "server": (str, NULL),
                "matches": (bool, NULL), "checks": (list,)}
CHECK_FIELDS = {"id": (str,), "verdict": (str,), "detail": (str,), "advice": (str,),
                "run": (str,), "action": (str,), "outcome": (str,), "stage": (int, NULL), "stages": (int, NULL),
                "reason": (str,)}
STATE_MAX_BYTES = 64 * 1024
STATE_MAX_DEPTH = 8
JSON_TYPES = {str: "a text", int: "a number", float: "a number", bool: "true or false", NULL: "null",
              list: "a list", dict: "an object"}


def deeper_than(text, limit):
    """Whether the JSON `text` nests arrays and objects more than `limit`
    deep, counted without parsing it: json.loads recurses, and a deep
    enough text exhausts Python's stack. One pass, whatever the text."""
    depth, in_text, escaped = 0, False, False
    for c in text:
        if in_text:
            if escaped:
                escaped = False
            elif c == "\\":
                escaped = True
            elif c == '"':
                in_text = False
        elif c == '"':
            in_text = True
        elif c in "[{":
            depth += 1
            if depth > limit:
                return True
        elif c in "]}":
            depth -= 1
    return False


def wrong_field(found, fields, where):
    """The first field of the object `found` whose type `fields` does not
    allow, said in one line (`where` names the object), or ""."""
    for name, allowed in fields.items():
        if name in found and type(found[name]) not in allowed:
            wanted = " or ".join(JSON_TYPES[t] for t in allowed)
            return f"{where}{name} is {JSON_TYPES.get(type(found[name]), 'another type')}, not {wanted}"
    return ""


def read_state(text):
    """The report in `text`, which korvana-join-check --state --json printed
    on a host: (report, "") for a report of the shape that STATE_FIELDS and
    CHECK_FIELDS describe; (None, "") for no text at all; (None, why) for
    anything else, `why` one line that quotes nothing of `text`."""
    text = text.strip()
    if not text:
        return None, ""
    if len(text.encode("utf-8", "surrogatepass")) > STATE_MAX_BYTES:
        return None, f"it is larger than {STATE_MAX_BYTES // 1024} KiB"
    if deeper_than(text, STATE_MAX_DEPTH):
        return None, f"it is nested more than {STATE_MAX_DEPTH} levels deep"
    try:
        found = json.loads(text)
    except (ValueError, RecursionError):  # ValueError: also a number of more than 4300 digits
        return None, "it is not JSON"
    if type(found) is not dict:
        return None, f"it is {JSON_TYPES.get(type(found), 'another type')}, not an object"
    if "state" not in found:
        return None, "it has no state"
    why = wrong_field(found, STATE_FIELDS, "")
    for number, check in enumerate(found.get("checks") or []):
        if why:
            break
        why = (wrong_field(check, CHECK_FIELDS, f"checks[{number}].") if type(check) is dict
               else f"checks[{number}] is {JSON_TYPES.get(type(check), 'another type')}, not an object")
    return (None, why) if why else (found, "")


# C0 and C1 controls, DEL, and the surrogates that stand for bytes that were
# not UTF-8 (or that a JSON text escaped): what a terminal may take as a
# command, or as a line's end. Also Unicode's own line and paragraph
# separators, and the format characters that reorder or hide what follows
# them (bidirectional embeddings, overrides and isolates, marks, zero-width
# characters, the byte order mark): a host name could otherwise show as
# another's.
CONTROLS = re.compile("[\x00-\x1f\x7f-\x9f\u061c\u200b-\u200f\u2028-\u202e\u2060-\u2069\ufeff\ud800-\udfff]")
NAMED_CONTROLS = {"\n": "\\n", "\r": "\\r", "\t": "\\t"}


def _escape(match):
    code = ord(match.group())
    if match.group() in NAMED_CONTROLS:
        return NAMED_CONTROLS[match.group()]
    if code < 0x80:
        return f"\\x{code:02x}"
    if 0xdc80 <= code <= 0xdcff:  # a byte that was not UTF-8, as Python's surrogateescape keeps it
        return f"\\x{code - 0xdc00:02x}"
    return f"\\u{code:04x}"


def shown(text):
    """`text`, a host's, as it may reach the controller's terminal: one line,
    each control written as an escape (\\n, \\r, \\t, \\x1b, \\u009b; a
    byte that was not UTF-8 as \\x9b), so that it can neither steer the
    terminal nor begin a line of its own. Escapes nothing else, so that
    shown(shown(t)) == shown(t): each side may apply it."""
    return CONTROLS.sub(_escape, str(text))


def run_bounded(argv, limit):
    """Runs `argv` in a session of its own, its standard input /dev/null, and
    returns (status, standard output, standard error) as texts; raises
    subprocess.TimeoutExpired when it did not end within `limit` seconds,
    once every process left in its session is killed."""
    with subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          start_new_session=True) as child:
        try:
            out, err = child.communicate(timeout=limit)
        except subprocess.TimeoutExpired:
            kill_session(child.pid)
            child.kill()
            child.wait()
            raise
    return child.returncode, out.decode("utf-8", "replace"), err.decode("utf-8", "replace")


def state_options(params):
    """The words that make korvana-join-check --state say whether the
    enrolment is this join's ("matches"): for a join, its domain and short
    host name; none for a removal, which asks no such thing."""
    if params.get("state", "present") != "present" or not params.get("domain"):
        return []
    return ["--domain=" + params["domain"], "--host=" + (params.get("host") or "")]


def check_of(found, name):
    return next((c for c in found.get("checks") or [] if isinstance(c, dict) and c.get("id") == name), {})


def decide(present, force, domain, fqdn, found):
    """What to do on a host from what korvana-join-check --state --json
    (asked with the join's domain and host, for a join) said of it
    (`found`, a dict): (what, why), what being "nothing", "join",
    "force-join", "remove", "busy" or "fail". None when `found` is not such
    a report, or one that does not say whether the enrolment is this join's
    (its "matches": the program compares the names; `domain` and `fqdn`
    only name them). The role's decision table (README) is this."""
    state = found.get("state") if isinstance(found, dict) else None
    if state not in STATES:
        return None
    if present and state not in ("busy", "not-joined") and type(found.get("matches")) is not bool:
        return None
    if state == "busy":
        return "busy", check_of(found, "lock").get("detail") or "another korvana-join run holds the machine lock"
    if not present:
        return ("nothing", "") if state == "not-joined" else ("remove", "")
    if state == "not-joined":
        return ("force-join" if force else "join"), ""
    enrolled_domain, enrolled_host = found.get("domain") or "", found.get("host") or ""
    if not found["matches"]:
        if force:
            return "force-join", ""
        return "fail", (f"this host is enrolled in the domain {enrolled_domain} as {enrolled_host}"
                        f" (/etc/ipa/default.conf), not in {domain} as {fqdn}. Set korvana_join_force: true"
                        " for this host to join it anyway, or remove it first with korvana_join_state=absent.")
    if state == "broken":
        if force:
            return "force-join", ""
        why = "; ".join(f"{c.get('id')}: {c.get('detail')}" for c in found.get("checks") or []
                        if isinstance(c, dict) and c.get("verdict") in ("failed", "warning"))
        return "fail", (f"this host's enrolment is broken ({why}). Set korvana_join_force: true for this host"
                        " to join it again, which replaces its keys.")
    if force:
        return "force-join", ""
    return ("join", "") if state == "half-joined" else ("nothing", "")


def only_credentials_failed(rc, found):
    """Whether the pre-flight's report `found` (status `rc`) failed on its
    credentials check alone."""
    if rc == 0 or not found:
        return False
    failed = [c.get("id") for c in found["checks"] if c.get("verdict") == "failed"]
    return failed == ["credentials"]


def last_failure(found):
    """The reason of a failed last run in a state report, or ""."""
    last = check_of(found or {}, "last-run")
    return last.get("reason") or "" if last.get("verdict") == "failed" else ""


def installed_version(module):
    rc, out, _ = module.run_command(["dpkg-query", "-W", "-f=${db:Status-Status} ${Version}", "korvana-join"])
    status, _, version = out.partition(" ")
    return version.strip() if rc == 0 and status == "installed" else ""


HIDDEN = "[текст скрыт: korvana-join не смог проверить его на пароль]"


def filter_input(password, text):
    """What korvana-join --redact-stdin reads: the password framed as
    "<length>:<bytes>\\n", then `text` (bytes, UTF-8)."""
    secret = (password or "").encode("utf-8", "surrogateescape")
    return str(len(secret)).encode() + b":" + secret + b"\n" + text.encode("utf-8", "surrogateescape")


def redactor(password, programs):
    """A function that hides the password in a text as korvana-join hides it
    in its record: the program's own filter (korvana-join --redact-stdin), the
    password on its standard input, never in its arguments or environment.
    `programs()` names the korvana-join programs to try, in order. Where
    none can filter, a text is replaced whole by HIDDEN."""
    def redact(text):
        if not password or not text:
            return text
        data = filter_input(password, text)
        for program in programs():
            try:
                done = subprocess.run([program, REDACT_OPTION], input=data, stdout=subprocess.PIPE,
                                      stderr=subprocess.DEVNULL, timeout=60, check=False, env={"LC_ALL": "C.UTF-8"})
            except (OSError, subprocess.SubprocessError):
                continue
            if done.returncode == 0:
                return done.stdout.decode("utf-8", "surrogateescape")
        return HIDDEN
    return redact


TICKET_PARENT = "/run"  # a tmpfs: a ticket never reaches a disk
TICKET_LIFETIME = "15m"  # kinit's -l: enough for stage 2, which runs seconds after the start
KINIT_TIME_LIMIT = 60
KINIT = "/usr/bin/kinit"


class RemovalTicket:
    """The Kerberos ticket that removal stage 2 (ipa host_del) needs, in a
    private credentials cache for one removal: a FILE cache in a fresh
    folder under TICKET_PARENT (mode 0700, root's) that only korvana-join
    and its stages are told of (KRB5CCNAME in their environment). Its
    ticket is the one that the batch's step made on korvana_join_otp_host
    (the module's `ticket`, the cache in base64), or, with the account's
    enrolment, one that kinit gets here for TICKET_LIFETIME, the password on
    its standard input (never in an argument, the environment or a file).
    Raises Failed, nothing changed, when there is none; destroy() overwrites
    and removes the cache, whatever became of the run."""

    PREFIX = "korvana-join-ticket."

    def __init__(self, host):
        sweep(TICKET_PARENT, self.PREFIX)
        self.folder = tempfile.mkdtemp(prefix=self.PREFIX, dir=TICKET_PARENT)
        self.path = os.path.join(self.folder, "ccache")
        try:
            if host.by_otp:
                self.write(host)
            else:
                self.kinit(host)
        except BaseException:
            self.destroy()
            raise

    def write(self, host):
        try:
            data = base64.b64decode(host.p["ticket"], validate=True)
        except ValueError:
            data = b""
        if not data:
            host.say("the removal has no Kerberos ticket from korvana_join_otp_host; nothing was changed")
            host.fail("failed")
        fd = os.open(self.path, os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_CLOEXEC, 0o600)
        with os.fdopen(fd, "wb") as f:
            f.write(data)

    def kinit(self, host):
        account = host.p["account"]
        why = ""
        if not account or not host.p["password"] or "\n" in host.p["password"]:
            why = "the account and its password (one line) are needed for it"
        elif not os.access(KINIT, os.X_OK):
            why = f"this host has no {KINIT} (Debian's krb5-user)"
        else:
            env = {k: v for k, v in os.environ.items() if not k.startswith("KRB5CCNAME")}
            env["LC_ALL"] = "C.UTF-8"
            try:
                done = subprocess.run([KINIT, "-l", TICKET_LIFETIME, "-c", "FILE:" + self.path, "--", account],
                                      input=(host.p["password"] + "\n").encode("utf-8", "surrogateescape"),
                                      stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env,
                                      timeout=KINIT_TIME_LIMIT, check=False)
                if done.returncode:
                    lines = done.stderr.decode("utf-8", "replace").strip().splitlines()
                    why = f"kinit {account} failed: " + (lines[-1] if lines else f"status {done.returncode}")
            except subprocess.TimeoutExpired:
                why = f"kinit {account} did not end within {KINIT_TIME_LIMIT} s"
        if why:
            host.say(f"the removal's Kerberos ticket cannot be had on this host: {why}; nothing was changed")
            host.fail("failed")

    def environment(self):
        return dict(os.environ, KRB5CCNAME="FILE:" + self.path)

    def destroy(self):
        destroy_folder(self.folder)


def sweep(parent, prefix):
    """Destroys what a module killed before its end left in `parent`: the
    folders named `prefix`... older than a day (their tickets expired long
    before)."""
    for name in os.listdir(parent):
        path = os.path.join(parent, name)
        try:
            if name.startswith(prefix) and time.time() - os.lstat(path).st_mtime > 86400:
                destroy_folder(path)
        except OSError:
            pass


def destroy_folder(folder):
    """Overwrites every file in `folder` with zeros, then removes it: a
    credentials cache's keys leave no copy in the pages that it held."""
    for name in os.listdir(folder) if os.path.isdir(folder) else []:
        path = os.path.join(folder, name)
        try:
            if not os.path.islink(path) and os.path.isfile(path):
                with open(path, "r+b") as f:
                    f.write(b"\0" * os.fstat(f.fileno()).st_size)
        except OSError:
            pass
    shutil.rmtree(folder, ignore_errors=True)


class Failed(Exception):
    """Ends the module's work on a host that fails: main() returns `result`
    (with its "msg") through fail_json. Raised by Host.fail() where the
    failure is found."""

    def __init__(self, result):
        super().__init__(result.get("msg", ""))
        self.result = result


class Host:
    """The module's work on this host: run() returns the module's result, or
    raises Failed."""

    def __init__(self, module):
        self.module = module
        self.p = module.params
        self.present = self.p["state"] == "present"
        self.by_otp = self.p["enrolment"] == "one-time-password"
        # The secret this host is given: its one-time password for a join
        # by one, else the account's password (none for a removal by a
        # ticket). What the module says is masked for it.
        self.secret = self.p["otp"] if self.by_otp and self.present else self.p["password"]
        self.mask = redactor(self.secret, self.redactors)
        self.result = {"changed": False, "report": [], "host_state": ""}
        self.scratch = None  # a private folder of ours; clean_up() removes it
        self.force = False  # the join is a forced one (decide())
        # What look() and the steps after it learn of the host.
        self.version, self.install_wanted = "", False
        self.found, self.what = None, None  # the state report, and decide()'s (what, why)
        self.unread = ""  # why the last state() found no report it could read
        self.check_program = CHECK

    def redactors(self):
        """The korvana-join programs whose filter masks a text: the installed
        one, and in check mode the one unpacked from the package."""
        unpacked = os.path.join(self.scratch, "root") + PROGRAM if self.scratch else None
        return [p for p in (PROGRAM, unpacked) if p and os.access(p, os.X_OK)]

    def finish(self, outcome, **fields):
        """The module's result for a host that does not fail."""
        self.result.update(fields, outcome=outcome)
        return self.result

    def fail(self, outcome, **fields):
        """Raises Failed with the result so far, its report as the message."""
        self.result.update(fields, outcome=outcome)
        raise Failed(dict(self.result, msg="\n".join(self.result["report"]) or outcome))

    def clean_up(self):
        if self.scratch:
            shutil.rmtree(self.scratch, ignore_errors=True)

    def say(self, line):
        """Adds `line` to the report: redacted whole, then shown()."""
        self.result["report"].append(shown(self.mask(line)))

    # --- deciding ---------------------------------------------------------------
    def run(self):
        """This host's work, step by step; returns the module's result (or
        raises Failed): the package asked for, what check mode would do, or
        what was done."""
        self.look()
        if self.wants_upload():
            return self.ask_for_package()
        self.learn()
        self.show_diff()
        return self.rehearse() if self.module.check_mode else self.apply()

    def look(self):
        """The installed version, whether the package is to be installed,
        and the host's state and decision where they can be known before."""
        self.version = installed_version(self.module)
        wanted = self.p["package_version"]
        self.install_wanted = bool(wanted) and self.version != wanted
        self.found = self.p["found"]
        if self.found is None and not self.install_wanted:
            self.found = self.state(CHECK)
        self.what = self.decision(self.found)
        if self.what is None and not self.install_wanted:
            self.say("korvana-join-check --state --json gave no report" + self.unread_reason()
                     + ": is the package korvana-join whole?")
            self.fail("failed")
        if self.what and self.what[0] == "nothing" and not self.present:
            self.install_wanted = False  # a removal wants the package only when there is something to remove

    def wants_upload(self):
        """Whether the package file must be asked for. It is wanted here to
        install it, to learn the host's state from its own check, or to run
        its pre-flight in check mode (unpacked, not installed)."""
        checking = self.present and self.p["preflight"]
        if self.p["package"]:
            self.scratch = self.upload_folder(self.p["package"])
        elif self.install_wanted and (not self.module.check_mode or self.what is None
                                      or (checking and self.what[0] != "nothing")):
            return True
        if self.install_wanted and self.module.check_mode and self.p["package"]:
            self.check_program = self.unpacked_check()
        return False

    def learn(self):
        """The state and the decision, where only the package's own check
        can tell them (installed first, or unpacked in check mode)."""
        if self.what is not None:
            return
        if not self.module.check_mode:
            self.install()
            self.install_wanted = False
        self.found = self.state(self.check_program)
        self.what = self.decision(self.found)
        if self.what is None:
            self.say(f"{self.check_program} --state --json gave no report{self.unread_reason()}:"
                     " the host's state is unknown")
            self.fail("failed")

    def show_diff(self):
        if not self.module._diff:  # Ansible's own flag for --diff
            return
        found, fqdn = self.found, f"{self.p['host']}.{self.p['domain']}"
        after_enrolment = f"enrolled in {self.p['domain']} as {fqdn}" if self.present else "not enrolled"
        now = (f"enrolled in {found.get('domain')} as {found.get('host')} ({found.get('state')})"
               if found.get("domain") else "not enrolled")
        lines = []
        if self.install_wanted:
            lines.append(f"korvana-join {self.version or '(not installed)'} -> {self.p['package_version']}")
        if self.what[0] != "nothing":
            lines.append(f"{now} -> {after_enrolment}")
        if lines:
            self.result["diff"] = {"prepared": "\n".join(lines) + "\n"}

    def rehearse(self):
        """Check mode: what would change, and the pre-flight's verdict."""
        needed = self.what[0] != "nothing"
        if self.waits_for_credentials():
            return self.wait_for_credentials()
        if self.present and self.p["preflight"] and needed:
            self.preflight(self.check_program)
        self.result["changed"] = needed or self.install_wanted
        if needed:
            return self.finish("would join" if self.present else "would remove")
        return self.finish("would install" if self.install_wanted else ("left alone" if self.present else "not joined"))

    def apply(self):
        """The install, the pre-flight and the start of the run, as decided."""
        self.force = self.what[0] == "force-join"
        if self.install_wanted:
            self.install()
        if self.what[0] == "nothing":
            return self.finish("left alone" if self.present else "not joined")
        if self.waits_for_credentials():
            return self.wait_for_credentials()
        if self.present and self.p["preflight"]:
            self.preflight(self.check_program)
        return self.start_program()

    def waits_for_credentials(self):
        """Whether the join or removal must wait for the credentials that
        the batch's step makes on korvana_join_otp_host (one-time-password
        enrolment), which it makes only once it knows who needs them."""
        return self.by_otp and not self.p["credentials_made"] and self.what[0] != "nothing"

    def wait_for_credentials(self):
        """The result that asks for them: the decision and the state it was
        made from, so that the run after the batch's step need not ask the
        host again. The package, if it was to be installed, is."""
        return self.finish("waiting for credentials", needs_credentials=True, decision=self.what[0],
                           found=self.found)

    def decision(self, found):
        """decide() for this host, ending the module for a busy host or one
        to fail; None when `found` is no state report."""
        if isinstance(found, dict) and found.get("state"):
            self.result["host_state"] = found["state"]
            if last_failure(found):
                self.result["last_reason"] = self.mask(last_failure(found))
        fqdn = f"{self.p['host']}.{self.p['domain']}"
        decision = decide(self.present, self.p["force"], self.p["domain"], fqdn, found)
        if decision and decision[0] == "busy":
            self.say(f"busy: {decision[1]}")
            self.fail("busy", holder=decision[1])
        if decision and decision[0] == "fail":
            self.say(decision[1])
            self.fail("failed")
        return decision

    def state(self, program):
        """What `program` --state --json says of this host, asked for a join
        with its domain and host (state_options), or None (and why in
        self.unread, where it said something that is no report)."""
        self.unread = ""
        if not program or not os.access(program, os.X_OK):
            return None
        try:
            _, out, _ = run_bounded([program, "--state", "--json"] + state_options(self.p), CHECK_TIME_LIMIT)
        except subprocess.TimeoutExpired:
            self.unread = f"it did not end within {CHECK_TIME_LIMIT} s and was killed"
            return None
        found, self.unread = read_state(out)
        return found

    def unread_reason(self):
        return f" that the role can read ({self.unread})" if self.unread else ""

    def upload_folder(self, package):
        """The private folder in upload_dir that holds the uploaded
        `package` (the action plugin or ask_for_package made it); this call
        removes it at its end."""
        folder = os.path.dirname(package)
        if os.path.dirname(folder) != self.p["upload_dir"].rstrip("/") or \
                not os.path.basename(folder).startswith("upload."):
            raise Failed({"msg": f"{package} is not in a folder that this module made", "outcome": "failed",
                          "changed": False, "report": []})
        return folder

    def ask_for_package(self):
        folder = tempfile.mkdtemp(prefix="upload.", dir=self.private_folder())
        return {"changed": False, "needs_package": True, "upload": folder, "outcome": "", "report": []}

    def private_folder(self):
        """upload_dir, made if need be, without what runs whose connection
        dropped left there over a day ago: an upload not installed, or the
        job of a run that has ended and whose result was never read."""
        base = self.p["upload_dir"]
        os.makedirs(base, mode=0o700, exist_ok=True)
        for old in os.listdir(base):
            path = os.path.join(base, old)
            if not old.startswith(("upload.", "job.")) or time.time() - os.lstat(path).st_mtime <= 86400:
                continue
            if old.startswith("upload.") or not held(os.path.join(path, "lock")):
                shutil.rmtree(path, ignore_errors=True)
        return base

    # --- the package ----------------------------------------------------------
    def install(self):
        """dpkg -i, waiting for a dpkg that another run holds; apt-get only
        when a dependency is missing."""
        deadline = time.monotonic() + DPKG_LOCK_WAIT
        while True:
            if installed_version(self.module) == self.p["package_version"]:
                return  # another run installed it meanwhile
            env = {"DEBIAN_FRONTEND": "noninteractive"}
            rc, out, err = self.module.run_command(["dpkg", "-i", self.p["package"]], environ_update=env)
            if rc == 0:
                break
            if "lock" in err and time.monotonic() < deadline:
                time.sleep(1)
                continue
            if "dependency problems" in err or "depends on" in err:
                rc, out, err2 = self.module.run_command(
                    ["apt-get", "-y", "-q", "-o", "DPkg::Lock::Timeout=300", "-f", "install"], environ_update=env)
                if rc == 0:
                    break
                err = err + err2
            self.say(f"dpkg -i {os.path.basename(self.p['package'])} failed:")
            # Its last lines, cut once the whole text is redacted.
            for line in self.mask(err).strip().splitlines()[-5:]:
                self.say("  " + line)
            self.fail("failed")
        self.result["changed"] = True
        self.result["installed"] = self.p["package_version"]

    def unpacked_check(self):
        """The path of korvana-join-check in the package file, unpacked
        into our folder (preflight() tells a package that has none)."""
        root = os.path.join(self.scratch, "root")
        rc, _, err = self.module.run_command(["dpkg-deb", "-x", self.p["package"], root])
        if rc:
            self.say(f"dpkg-deb -x failed: {err.strip()}")
            self.fail("failed")
        return root + CHECK

    # --- the pre-flight ---------------------------------------------------------
    def preflight(self, program):
        """korvana-join-check with the join's values, judged: a failed check
        fails the host. A one-time password is proven by the check's bind
        as the host's entry (-pc), which does not spend it; where the check
        cannot (an older one), it runs without. A just-made one-time
        password may reach the server that the join asks first only by
        replication: while the credentials are all that fails, the check
        is asked again, for OTP_VISIBLE_WAIT seconds at most."""
        if not program or not os.access(program, os.X_OK):
            self.module.warn("the package has no korvana-join-check: the pre-flight is skipped")
            self.result["preflight"] = []
            return
        argv = [program, "--domain=" + self.p["domain"], "--host=" + self.p["host"], "--json"]
        proof = self.proof_options()
        rc, found, err = self.check(argv + proof)
        if found is None and rc == 2 and self.by_otp and proof:
            self.module.warn("this korvana-join-check cannot prove a one-time password (-pc): the pre-flight ran"
                             " without it, and the join proves it")
            proof = []
            rc, found, err = self.check(argv)
        deadline = time.monotonic() + OTP_VISIBLE_WAIT
        while self.by_otp and proof and only_credentials_failed(rc, found) and time.monotonic() < deadline:
            time.sleep(OTP_RETRY)
            rc, found, err = self.check(argv + proof)
        self.judge_preflight(rc, found, err)

    def proof_options(self):
        """The check's options for the credentials of this join."""
        if self.by_otp:
            return ["--pc", "--password=" + self.p["otp"]] if self.p["otp"] else []
        if self.p["account"]:
            return ["--account=" + self.p["account"], "--password=" + (self.p["password"] or "")]
        return []

    def check(self, argv):
        """Runs the pre-flight `argv` within its limit: (status, its report,
        or None when it printed none, its standard error)."""
        try:
            rc, out, err = run_bounded(argv, CHECK_TIME_LIMIT)
        except subprocess.TimeoutExpired:
            self.say(f"the pre-flight korvana-join-check did not end within {CHECK_TIME_LIMIT} s (its manual"
                     " promises 15) and was killed" + ("" if self.module.check_mode else
                                                       "; nothing was changed but the package"))
            self.fail("failed")
        try:
            found = json.loads(out)
            if not isinstance(found, dict) or not isinstance(found.get("checks"), list) or \
                    not all(isinstance(c, dict) for c in found["checks"]):
                found = None
        except (ValueError, RecursionError):  # not the check's report
            found = None
        return rc, found, err

    def judge_preflight(self, rc, found, err):
        if found is None:
            if self.module.check_mode:  # unpacked, its libraries may be missing
                self.module.warn(f"korvana-join-check could not run: {self.mask(err.strip())}")
                self.result["preflight"] = []
                return
            self.say(f"the pre-flight korvana-join-check ended with status {rc}: {err.strip()}")
            self.fail("failed")
        checks = [c for c in found["checks"] if c.get("verdict") in ("failed", "warning")]
        self.result["preflight"] = [{k: self.mask(str(c.get(k, ""))) for k in ("id", "verdict", "detail", "advice")}
                                    for c in checks]
        for c in self.result["preflight"]:
            self.say(f"pre-flight {c['verdict']}: {c['id']}: {c['detail']}" + (f" ({c['advice']})" if c["advice"] else ""))
        if rc != 0:
            self.result["report"].insert(0, "the pre-flight check failed" + (
                ":" if self.module.check_mode else "; nothing was changed but the package:"))
            self.fail("failed")

    # --- the run ------------------------------------------------------------------
    def argv(self):
        if not self.present:
            return [PROGRAM, "-i", "-R"]
        if self.by_otp:  # the host's own password; the account is given empty, as the join tool wants it
            who = ["--account=", "--pc", "--password=" + self.p["otp"]]
        else:
            who = ["--account=" + self.p["account"], "--password=" + self.p["password"]]
        return [PROGRAM, "-i", "--domain=" + self.p["domain"]] + who + ["--host=" + self.p["host"]] + \
            (["-f"] if self.force else [])

    def start_program(self):
        """Starts the run and returns at once, with the outcome "started"
        and the job's folder ("job"). A supervisor (supervise()) waits for
        the run within its time limit and writes this module's result to
        JOB/result; it holds the lock JOB/lock until then, so that a wait
        on it ends with the run. Neither the SSH connection nor a worker of
        the controller is held meanwhile."""
        job = tempfile.mkdtemp(prefix="job.", dir=self.private_folder())
        lock = os.open(os.path.join(job, "lock"), os.O_RDWR | os.O_CREAT | os.O_CLOEXEC, 0o600)
        fcntl.flock(lock, fcntl.LOCK_EX)  # before the fork: no wait can find it free before the run's end
        child = os.fork()
        if child == 0:
            self.supervise(job, lock)  # never returns
        os.close(lock)
        os.waitpid(child, 0)
        self.result["changed"] = True
        return self.finish("started", job=job)

    def supervise(self, job, lock):
        """The child of start_program(): leaves the module's session, its
        streams (which the SSH command waits on) and every descriptor but
        the lock, runs the program to its end (run_program()), writes what
        the module would have returned to JOB/result, and ends, which frees
        the lock. Holds the password only in memory, as the module did."""
        try:
            os.setsid()
            if os.fork():
                os._exit(0)  # the module's waitpid returns; the supervisor is nobody's child
            null = os.open(os.devnull, os.O_RDWR)
            for fd in (0, 1, 2):
                os.dup2(null, fd)
            os.closerange(3, lock)
            os.closerange(lock + 1, os.sysconf("SC_OPEN_MAX"))
            try:
                done = self.run_program()
            except Failed as failed:
                done = dict(failed.result, failed=True)
            except Exception as e:  # pylint: disable=broad-except; the result must be written whatever failed
                why = str(e).replace(self.secret, "********") if self.secret else str(e)
                done = dict(self.result, failed=True, outcome="failed", msg=f"the supervisor of the run failed: {why}")
            with open(os.path.join(job, "result.new"), "w", encoding="utf-8") as f:
                json.dump(done, f)
            os.replace(os.path.join(job, "result.new"), os.path.join(job, "result"))
        finally:
            os._exit(0)

    def run_program(self):
        """Runs the program, waits for it and returns the module's result
        for the run, or raises Failed."""
        action = "join" if self.present else "removal"
        # Files, not pipes: should this module die with its connection,
        # korvana-join must not meet a closed pipe. Unlinked files: nothing
        # of what the stages wrote stays on the host.
        out, err = tempfile.TemporaryFile(), tempfile.TemporaryFile()
        ticket = None if self.present else RemovalTicket(self)  # or Failed, nothing changed
        try:
            with open(os.devnull, "rb") as null:
                child = subprocess.Popen(self.argv(), stdin=null, stdout=out, stderr=err, start_new_session=True,
                                         env=ticket.environment() if ticket else None)
            status, stopped = self.wait(child)
            if stopped:
                kill_session(child.pid)  # what the stopped stage left behind
        finally:
            if ticket:
                ticket.destroy()
        # What the program wrote, each through its own redactor in one call,
        # before any line of it is picked: its echo (which masks the
        # password already), and what a run that ended without its record
        # (a crash) wrote.
        with out, err:
            out.seek(0)
            err.seek(0)
            stdout = self.mask(out.read().decode("utf-8", "replace")).splitlines()
            stderr = self.mask(err.read().decode("utf-8", "replace")).splitlines()
        self.result.update(status=status, run_id="", changed=True)

        if status == BUSY_STATUS:  # refused, having changed nothing: its one line names the holder
            self.result["changed"] = False
            holder = next((line for line in reversed(stderr) if line.startswith(PREFIX)), PREFIX)
            holder = holder.removeprefix(PREFIX).strip() or "another korvana-join run holds the machine lock"
            self.say(f"busy: {holder}")
            self.fail("busy", holder=holder)
        if status == 0:
            return self.finish("joined" if self.present else "removed")

        # The run as the program recorded it: the last run that its state
        # finds in the journal, when it is a run of this action and not the
        # one the state named before ours (where no journal runs, there is
        # none, and neither the stage nor the count is known).
        last = check_of(self.state(CHECK) or {}, "last-run")
        before = check_of(self.found or {}, "last-run").get("run")
        if last.get("action") != ("join" if self.present else "remove") or not last.get("run") \
                or last.get("run") == before:
            last = {}
        self.result["run_id"] = last.get("run") or ""
        where = self.recorded_stage(last)
        if stopped:
            self.say(f"the {action} was stopped by its time limit{where} ({self.p['timeout']} s)")
        else:
            how = f"status {status}" if status >= 0 else f"signal {-status}"
            self.say(f"the {action} failed{where}, korvana-join ended with {how}:")
        if stdout:
            self.say(stdout[-1])
        for line in stderr:
            if line.startswith(PREFIX):
                self.say(line)
        # The record's reason is redacted by the program, stderr above.
        reason = last.get("reason") or self.reason(stderr)
        if reason:
            self.result["reason"] = reason
            self.say("reason: " + reason)
        if self.result["run_id"]:
            self.say(f"its record: journalctl KORVANA_JOIN_RUN={self.result['run_id']}")
        self.fail("failed")

    def recorded_stage(self, last):
        """Where the run ended, for its report, as its record `last` (its
        last-run check; {} without one) tells it: " at stage N of M", or
        " at stage N"; "" for a record without a stage; where there is no
        record, a note saying so. Sets the result's stage and stages."""
        stage = last.get("stage") if type(last.get("stage")) is int else None
        stages = last.get("stages") if type(last.get("stages")) is int else None
        if stage is None:
            return "" if last else " (the journal holds no record of the run to tell at which stage)"
        self.result["stage"] = stage
        if stages is None:
            return f" at stage {stage}"
        self.result["stages"] = stages
        return f" at stage {stage} of {stages}"

    def wait(self, child):
        """Waits for korvana-join within the time limit. Returns (status,
        whether the time limit stopped it)."""
        limits = [(self.p["timeout"], signal.SIGTERM, False),
                  (self.p["timeout"] + self.p["kill_after"] / 2, signal.SIGTERM, False),
                  (self.p["timeout"] + self.p["kill_after"], signal.SIGKILL, True)]
        started, stopped = time.monotonic(), False
        for after, sig, whole_session in limits:
            try:
                return child.wait(max(0.0, started + after - time.monotonic())), stopped
            except subprocess.TimeoutExpired:
                stopped = True
                if whole_session:
                    kill_session(child.pid)
                else:
                    child.send_signal(sig)
        status = child.wait()
        kill_session(child.pid)
        return status, stopped

    @staticmethod
    def reason(stderr):
        """The last line of the program's standard error (masked) that is
        not its own: where the journal kept no reason."""
        lines = [line.strip() for line in stderr if line.strip() and not line.startswith(PREFIX)]
        return lines[-1] if lines else ""


def held(path):
    """Whether the lock file at `path` is held (a run's supervisor holds
    its job's lock until it has written the result)."""
    try:
        fd = os.open(path, os.O_RDONLY | os.O_CLOEXEC)
    except OSError:
        return False
    try:
        fcntl.flock(fd, fcntl.LOCK_SH | fcntl.LOCK_NB)
        return False
    except OSError:
        return True
    finally:
        os.close(fd)


def kill_session(sid):
    """SIGKILL to every process left in the session `sid` (the run's, which
    began it: its stages run in process groups of their own), with procps'
    pkill -s, which the package depends on."""
    try:
        subprocess.run(["pkill", "-KILL", "-s", str(sid)], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, timeout=30, check=False)
    except (OSError, subprocess.SubprocessError):
        pass


def main():
    # Imported here, not above: the action plugin loads this file for
    # decide() and OPTIONS alone, in a worker of its own for each host,
    # and need not import Ansible's module library there.
    from ansible.module_utils.basic import AnsibleModule  # pylint: disable=import-outside-toplevel

    module = AnsibleModule(argument_spec=OPTIONS, supports_check_mode=True)
    host = Host(module)
    try:
        try:
            result = host.run()
        finally:
            host.clean_up()
    except Failed as failed:
        module.fail_json(**failed.result)
    module.exit_json(**result)


if __name__ == "__main__":
    main()
