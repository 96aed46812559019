# The controller's side of the module korvana_join: it reads the role's
# variables and checks them; asks the host, in one SSH command, which version
# of the package it has and what korvana-join-check --state --json says of
# it; decides from that with the module's own decide(); and when nothing is
# to be done (a joined host with this version, a host to remove that is not
# joined), a busy host or one to fail, answers at once without sending the
# module. Otherwise it sends the package file where it differs, on the
# standard input of one command, and calls the module, giving it what the
# host said. So a host that needs nothing costs one SSH command and no
# Python on the host. (Should the module still ask for the package, it is
# sent and the module called again.) Every text of the host's that the result
# holds is shown() (library/korvana_join.py): no control reaches the terminal.
# A join or removal that the module starts goes on detached on the host;
# called with wait (the role's handler), this plugin waits for its end, in
# short steps of one SSH command each, and returns the module's result for it.
from __future__ import annotations

import importlib.util
import json
import os
import re
import shlex
import sys
import time

from ansible.errors import AnsibleConnectionFailure, AnsibleError
from ansible.module_utils.common.arg_spec import ArgumentSpecValidator
from ansible.parsing.yaml.objects import AnsibleVaultEncryptedUnicode
from ansible.plugins.action import ActionBase
from ansible.utils.unsafe_proxy import AnsibleUnsafe, wrap_var
from ansible.vars.clean import remove_internal_keys

# The settings are the module's options (its OPTIONS), each from the
# role's variable korvana_join_NAME, but those that this plugin fills in
# itself; and the role's own settings below, which the module does not
# take: the package file on this machine (its version is the module's
# package_version), and those of the role's other tasks. The role's
# defaults/main.yml gives their defaults, the README describes them.
FILLED_IN = ("password", "package_version", "package", "found", "otp", "ticket", "credentials_made")
ROLE_SETTINGS = {
    "deb": dict(type="str"),
    "otp_host": dict(type="str"),
    "reboot": dict(type="bool"),
    "reboot_timeout": dict(type="int"),
    "max_fail_percentage": dict(type="int"),
    "concurrency": dict(type="int"),
    "servers": dict(type="int"),
}
PASSWORD = "korvana_join_password"
DEB_NAME = re.compile(r"korvana-join_([^_]+)_[^_]+\.deb")
UNREACHABLE = ("If korvana-join was running there, it goes on to its end and records it;"
               " its outcome is unknown until the next run looks.")
# The one-time-password enrolment: a host that is to be joined or removed
# first says so in the fact WANTS (the decision, and the state it was made
# from); the role's handler that runs once a batch (task argument
# credentials: make, delegated to korvana_join_otp_host) makes what they
# need there, in one kinit, and its result is registered as CREDENTIALS;
# then each host's handler (credentials: use) joins or removes it with its
# own. The secrets stay in the controller's memory: in CREDENTIALS, whose
# task is no_log, and in the arguments of the module, where they are no_log.
OTP = "one-time-password"
WANTS = "korvana_join_wants"
CREDENTIALS = "korvana_join_credentials"
# The report's lines that the handler which started a host's run with its
# credentials gave (where they were made), kept for the wait's result.
EARLIER = "korvana_join_started_report"
NEEDS_CREDENTIALS = ("join", "force-join", "remove")
NO_PIPELINING = ("the role gives secrets to its modules only on their standard input, never in a file on the host:"
                 " turn on pipelining (ansible.cfg [ssh_connection] pipelining = true, as the role's ansible.cfg"
                 " has it, or ANSIBLE_PIPELINING=true); it needs sudo without requiretty")
# The wait for a started run: one SSH command a step, which returns as soon
# as the run's supervisor frees the job's lock (its end), or after STEP
# seconds, saying "running"; at the end it prints the module's result and
# removes the job's folder. "gone" where there is no such folder.
WAIT_STEP = 10
WAIT = ('j={job}; if [ ! -d "$j" ]; then echo gone; exit 0; fi;'
        ' flock -s -E 75 -w {step} "$j"/lock cat "$j"/result; s=$?;'
        ' if [ $s = 75 ]; then echo running; else rm -rf "$j"; fi')
# Seconds past the run's own time limit (korvana_join_timeout and
# korvana_join_kill_after, which its supervisor keeps) that the wait allows.
WAIT_MARGIN = 120


# The probe: the package's version, then what the host's own check says of
# it (nothing where it has no korvana-join-check, or one without --state or
# its options; no more than the report's limit and a byte), whether an
# enrolment file is there at all, and that the answer is whole. It runs
# under coreutils' timeout, which after the limit sends SIGTERM to every
# process it started (its own process group), and SIGKILL 5 s later.
PROBE_TIME_LIMIT = 30  # seconds: the 15 that --state takes at most, and a margin
PROBE = ("dpkg-query -W -f='${{db:Status-Status}} ${{Version}}\\n' korvana-join 2>/dev/null;"
         " echo state:; if [ -x /usr/bin/korvana-join-check ]; then"
         " /usr/bin/korvana-join-check --state --json{options} 2>/dev/null | head -c {size}; echo; fi;"
         " if [ -e /etc/ipa/default.conf ]; then echo enrolled; fi; echo answered")
TIMED_OUT = (124, 128 + 9)  # timeout's status after its SIGTERM, and after its SIGKILL


def probe_command(args=None):
    """The probe's command line; `args`, the module's, give --state the join
    to compare the enrolment with (the module's state_options), each word
    quoted for the shell."""
    options = "".join(" " + shlex.quote(word) for word in module_rules().state_options(args or {}))
    question = PROBE.format(size=module_rules().STATE_MAX_BYTES + 1, options=options)
    return f"timeout -k 5 {PROBE_TIME_LIMIT} /bin/sh -c {shlex.quote(question)} </dev/null"


def module_rules():
    """The module's file, loaded once here for its decide(): one rule for
    both sides."""
    global RULES  # pylint: disable=global-statement
    if RULES is None:
        path = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "library",
                            "korvana_join.py")
        location = importlib.util.spec_from_file_location("korvana_join_rules", path)
        rules = importlib.util.module_from_spec(location)
        # No __pycache__ beside the role: it may lie where this user must
        # not write, and is the project's tree in its tests.
        writes, sys.dont_write_bytecode = sys.dont_write_bytecode, True
        try:
            location.loader.exec_module(rules)
        finally:
            sys.dont_write_bytecode = writes
        RULES = rules
    return RULES


RULES = None
# Loaded here, when Ansible's main process first loads this plugin (to see
# whether it runs once for all hosts): each worker, forked from it, has the
# rules then, instead of compiling the module's file again for each host.
module_rules()


def module_options():
    """The module's options that come from the role's variables."""
    return [name for name in module_rules().OPTIONS if name not in FILLED_IN]


def setting_types():
    """{role variable: its type}, for ArgumentSpecValidator: the module's
    options from module_options() and ROLE_SETTINGS, without the module's
    defaults (the role's defaults/main.yml sets every one)."""
    options = {name: module_rules().OPTIONS[name] for name in module_options()}
    options.update(ROLE_SETTINGS)
    return {"korvana_join_" + name: {k: v for k, v in option.items() if k != "default"}
            for name, option in options.items()}


# The texts of a result that are lines by design (the module's msg is its
# report, one item a line): each line is shown() on its own.
MULTI_LINE = ("msg", "exception", "module_stdout", "module_stderr", "prepared")


def shown_result(value, key=None):
    """`value`, a task's result, with every text in it (keys too) passed
    through the module's shown(), line by line for MULTI_LINE's."""
    shown = module_rules().shown
    if isinstance(value, str):
        return "\n".join(map(shown, value.split("\n"))) if key in MULTI_LINE else shown(value)
    if isinstance(value, dict):
        return {shown(k): shown_result(v, k) for k, v in value.items()}
    if isinstance(value, (list, tuple)):
        return [shown_result(v) for v in value]
    return value


def result_texts(value):
    """The texts of a result's values (not its keys), in order."""
    if isinstance(value, str):
        return [value]
    if isinstance(value, dict):
        return [t for v in value.values() for t in result_texts(v)]
    if isinstance(value, (list, tuple)):
        return [t for v in value for t in result_texts(v)]
    return []


def with_texts(value, texts):
    """`value` with the texts of its values taken, in result_texts' order,
    from the iterator `texts`."""
    if isinstance(value, str):
        return next(texts)
    if isinstance(value, dict):
        return {k: with_texts(v, texts) for k, v in value.items()}
    if isinstance(value, (list, tuple)):
        return [with_texts(v, texts) for v in value]
    return value


def split_back(output, texts):
    """The program's redaction `output` of `texts` joined by line ends, cut
    back into one text each: the redactor keeps every line end (a line that
    reveals the password becomes one line), so each text gets as many lines
    as it had. None when the output does not fit."""
    lines = output.split("\n")
    if len(lines) != sum(t.count("\n") + 1 for t in texts):
        return None
    parts, at = [], 0
    for text in texts:
        count = text.count("\n") + 1
        parts.append("\n".join(lines[at:at + count]))
        at += count
    return parts


class ActionModule(ActionBase):
    TRANSFERS_FILES = False  # no remote temporary folder: two SSH commands fewer per host
    _VALID_ARGS = frozenset(("credentials", "wait"))  # a handler's step; the rest comes from the role's variables

    def run(self, tmp=None, task_vars=None):
        result = super().run(tmp, task_vars)
        return shown_result(self.work(result, task_vars or {}))

    def work(self, result, task_vars):
        """The task's result, from the role's variables and the host: the
        host task's (no task argument), or a handler's (credentials)."""
        step = self._task.args.get("credentials")
        try:
            settings = self.settings(task_vars)
        except AnsibleError as e:
            if step == "make":  # each host's own task said why
                return dict(result, changed=False)
            return dict(result, failed=True, msg=str(e), ansible_facts=self.facts("failed"))
        if step == "make":
            return self.make_credentials(result, settings, task_vars)
        if self._task.args.get("wait"):
            return self.wait(result, settings, task_vars.get("korvana_join_job") or "",
                             [str(line) for line in task_vars.get(EARLIER) or []])
        self.deb = deb = settings["korvana_join_deb"]
        self.otp_host = settings["korvana_join_otp_host"] or "korvana_join_otp_host"
        args = {name: settings["korvana_join_" + name] for name in module_options()}
        args.update(password=settings[PASSWORD], package_version=DEB_NAME.fullmatch(os.path.basename(deb)).group(1))
        if args["enrolment"] == OTP:
            # A host's own run is given its one-time password or ticket,
            # never the account's.
            args.update(password="", account="")
        try:
            done = self.with_credentials(args, task_vars) if step == "use" else self.look(args, task_vars)
        except AnsibleConnectionFailure as e:
            return dict(result, unreachable=True, msg=f"{e} {UNREACHABLE}")
        except AnsibleError as e:
            return dict(result, failed=True, msg=str(e), ansible_facts=self.facts("failed"))
        if done is None:  # a handler with nothing to do for this host
            return dict(result, changed=False)
        wants = done.pop("wants", None)
        earlier = done.pop("plugin_lines", [])
        # The module masks the secret it was given in what it returns; a
        # module that crashed returns its raw output, masked here by the
        # program too. (With one-time passwords a host never had the
        # account's.)
        result.update(self.redacted(done, args.get("otp") or args["password"]))
        result["ansible_facts"] = self.facts(done.get("outcome") or "failed", done.get("job") or "", wants)
        if done.get("job"):  # what this plugin said of the run's start, for the wait's report
            result["ansible_facts"][EARLIER] = earlier
        return result

    def wait(self, result, settings, job, earlier):
        """The role's handler: waits for the run that the task started in
        the folder `job` on this host (none: nothing started, as in check
        mode or for the package alone) and returns the module's result for
        it. The worker waits, but the host's run goes on without it: the
        runs of a batch all started before the first wait."""
        if not job:
            return dict(result, changed=False)
        limit = settings["korvana_join_timeout"] + settings["korvana_join_kill_after"] + WAIT_MARGIN
        deadline = time.monotonic() + limit
        command = WAIT.format(job=shlex.quote(job), step=WAIT_STEP)
        try:
            lines = ["running"]
            while "running" in lines and time.monotonic() < deadline:
                lines = [line.strip() for line in self._low_level_execute_command(command)["stdout"].splitlines()]
        except AnsibleConnectionFailure as e:
            return dict(result, unreachable=True, msg=f"{e} {UNREACHABLE}")
        done = None
        for line in lines:
            if line.startswith("{"):
                try:
                    done = json.loads(line)
                except ValueError:
                    done = None
        if "running" in lines:
            msg = (f"korvana-join's run on this host did not end within {limit} s, its time limit and"
                   f" {WAIT_MARGIN} s more; its outcome is unknown until the next run looks.")
        else:
            msg = (f"korvana-join's run on this host left no result in {job}: its supervisor ended before it"
                   " (killed, or the host restarted); its outcome is unknown until the next run looks.")
        if not isinstance(done, dict):
            return dict(result, failed=True, msg=msg, report=[msg], ansible_facts=self.facts("failed"))
        # As Ansible treats a module's result: no internal keys from the
        # host, and nothing in it that a template would evaluate.
        remove_internal_keys(done)
        result.update(wrap_var(self.redacted(done, settings[PASSWORD])))
        result["report"] = earlier + list(result.get("report") or [])
        if result.get("failed") and earlier:
            result["msg"] = "\n".join(result["report"])
        result["ansible_facts"] = self.facts(done.get("outcome") or "failed")
        return result

    def look(self, args, task_vars):
        """The host task: asks the host, decides, and answers at once, asks
        for the batch's credentials, or calls the module."""
        version, found, enrolled = self.probe(args)
        rules = module_rules()
        fqdn = f"{args['host']}.{args['domain']}"
        if found is None and not enrolled:  # no check to ask, and no enrolment: not joined
            found = {"state": "not-joined", "checks": []}
        decision = rules.decide(args["state"] == "present", args["force"], args["domain"], fqdn, found)
        answer = self.answer(decision, found, version, args)
        if answer is not None:
            return answer
        if args["enrolment"] == OTP and decision and decision[0] in NEEDS_CREDENTIALS:
            return self.waiting(args, version, found, decision[0])
        args["found"] = found if decision is not None else None
        return self.call_module(args, version, decision, task_vars)

    def call_module(self, args, version, decision, task_vars):
        """The module's result, the package sent where it wants it."""
        if self.wants_package(args, version, decision):
            args["package"] = self.send(self.deb, args["upload_dir"])
        done = self._execute_module("korvana_join", module_args=args, task_vars=task_vars)
        if done.get("needs_package"):
            args["package"] = self.send(self.deb, args["upload_dir"], done["upload"])
            done = self._execute_module("korvana_join", module_args=args, task_vars=task_vars)
        if done.get("needs_credentials"):  # the state was known only once the package was in
            installed = done.get("installed") or version
            return dict(self.waiting(args, installed, done.get("found") or {}, done.get("decision")),
                        changed=bool(done.get("changed")) or not self._task.check_mode)
        return done

    def waiting(self, args, version, found, what):
        """The host task's result for a host that waits for the batch's
        credentials: changed, so that it notifies the role's handlers, and
        the fact WANTS that they read."""
        wants = {"decision": what, "version": version, "found": found, "otp_host": self.otp_host,
                 "fqdn": f"{args['host']}.{args['domain']}".lower(), "server": str(found.get("server") or "").lower()}
        return {"changed": True, "outcome": "waiting for credentials", "host_state": found.get("state", ""),
                "report": [], "wants": wants}

    def with_credentials(self, args, task_vars):
        """The handler after the batch's step: the join or removal of a host
        that waited for its credentials, with them; None for another host."""
        wants = task_vars.get(WANTS) or {}
        if wants.get("decision") not in NEEDS_CREDENTIALS:
            return None
        lines, why = self.credentials_of(wants, task_vars.get(CREDENTIALS) or {}, args)
        if why:
            report = lines + [why]
            return {"changed": False, "failed": True, "outcome": "failed", "host_state": wants["found"].get("state", ""),
                    "report": report, "msg": "\n".join(report)}
        args.update(found=wants["found"], credentials_made=True)
        done = self.call_module(args, wants["version"], (wants["decision"], ""), task_vars)
        done["report"] = lines + list(done.get("report") or [])
        done["plugin_lines"] = lines
        if done.get("failed"):
            done["msg"] = "\n".join(done["report"]) or done.get("msg", "")
        return done

    def credentials_of(self, wants, made, args):
        """(report lines, why there are none) for the host that `wants`
        says, from the batch step's result `made`; puts its one-time
        password or removal ticket in `args`."""
        where = module_rules().shown(made.get("otp_host") or self.otp_host)
        if not made:
            return [], f"the batch's step on {where} made no credentials for this host; nothing was changed here"
        if made.get("otp_host") != wants.get("otp_host"):
            return [], (f"the batch's step ran on {where}, not on this host's korvana_join_otp_host, which must be the"
                        " same for every host of a batch; nothing was changed here")
        if made.get("error"):
            return [], f"on {where}: {made['error']}; nothing was changed here"
        if wants["decision"] == "remove":
            server = wants["server"]
            if self._task.check_mode:
                return [f"would get the removal's Kerberos ticket for HTTP/{server} on {where}"], ""
            ticket = (made.get("tickets") or {}).get(server)
            if not server or not ticket:
                why = (made.get("ticket_errors") or {}).get(server) or "this host's enrolment names no server"
                return [], f"no Kerberos ticket for the removal was made on {where}: {why}; nothing was changed here"
            args["ticket"] = str(ticket)
            return [f"its removal's Kerberos ticket for HTTP/{server} was made on {where}"], ""
        fqdn = wants["fqdn"]
        commands = [str(c) for c in (made.get("commands") or {}).get(fqdn) or []]
        why = (made.get("errors") or {}).get(fqdn)
        if self._task.check_mode:
            lines = [f"would run on {where}: {c}" for c in commands]
            return lines, f"on {where}: {why}" if why else ""
        lines = [f"on {where}: {c}" for c in commands]
        otp = (made.get("passwords") or {}).get(fqdn)
        if not otp:
            return lines, f"no one-time password was made for {fqdn} on {where}: {why or 'none asked'}"
        args["otp"] = str(otp)
        return lines, ""

    def make_credentials(self, result, settings, task_vars):
        """The batch's step, once, on korvana_join_otp_host: one kinit, and
        what the batch's hosts that wait need (their facts WANTS). Always
        returns ok: what went wrong is said in "error", "errors" and
        "ticket_errors", which each host's handler reports."""
        joins, servers = self.batch_wants(task_vars, settings["korvana_join_otp_host"])
        made = {"otp_host": settings["korvana_join_otp_host"], "passwords": {}, "commands": {}, "errors": {},
                "tickets": {}, "ticket_errors": {}, "error": ""}
        if not joins and not servers:
            return dict(result, changed=False, **made)
        if not self._is_pipelining_enabled("new"):
            return dict(result, changed=False, **dict(made, error=NO_PIPELINING))
        args = {"account": settings["korvana_join_account"], "password": settings[PASSWORD],
                "joins": [{"fqdn": fqdn, "force": force} for fqdn, force in sorted(joins.items())],
                "servers": sorted(servers)}
        try:
            done = self._execute_module("korvana_join_otp", module_args=args, task_vars=task_vars)
        except AnsibleConnectionFailure as e:
            done = {"failed": True, "msg": f"it did not answer: {e}"}
        except AnsibleError as e:
            done = {"failed": True, "msg": str(e)}
        if done.get("failed"):
            why = str(done.get("msg") or "its module failed")
            made["error"] = module_rules().shown(why.replace(settings[PASSWORD], "********") if settings[PASSWORD]
                                                 else why)
        else:
            made.update({key: done.get(key) or value for key, value in made.items() if key != "otp_host"})
        return dict(result, changed=bool(made["passwords"]), **made)

    @staticmethod
    def batch_wants(task_vars, otp_host):
        """({fqdn: whether forced} of the batch's hosts that wait for a
        one-time password from `otp_host`, {the servers of those that wait
        for a removal ticket}), from their facts as stored (not templated:
        they hold the hosts' texts). A host whose korvana_join_otp_host is
        another is left out, and its handler fails it."""
        hostvars = task_vars.get("hostvars")
        joins, servers = {}, set()
        for name in task_vars.get("ansible_play_batch") or []:
            try:
                wants = hostvars.raw_get(name).get(WANTS) or {}
            except (AttributeError, KeyError):
                continue
            if not otp_host or wants.get("otp_host") != otp_host:
                continue
            if wants.get("decision") in ("join", "force-join"):
                joins[str(wants["fqdn"])] = joins.get(str(wants["fqdn"]), False) or wants["decision"] == "force-join"
            elif wants.get("decision") == "remove" and wants.get("server"):
                servers.add(str(wants["server"]).lower())
        return joins, servers

    def redacted(self, done, password):
        """The module's result `done`. Where the module did not end with a
        result of its own (it crashed: Ansible gives its raw output), every
        text of it passes the program's own redactor, the host's
        korvana-join --redact-stdin, in one command (the password on its
        standard input, as the module gives it); where the host cannot
        filter, each text is replaced by the module's HIDDEN."""
        texts = result_texts(done)
        if not password or "outcome" in done or not any(texts):
            return done
        rules = module_rules()
        asked = self._low_level_execute_command(f"{shlex.quote(rules.PROGRAM)} {rules.REDACT_OPTION}",
                                                in_data=rules.filter_input(password, "\n".join(texts)))
        redacted = split_back(asked.get("stdout", ""), texts) if asked.get("rc") == 0 else None
        return with_texts(done, iter(redacted or [rules.HIDDEN if t else t for t in texts]))

    def probe(self, args=None):
        """(installed version or "", the state report or None, whether an
        enrolment file is there), from one SSH command (`args`: the
        module's, for probe_command). Raises AnsibleError, its message one
        line, for a host that did not answer whole within PROBE_TIME_LIMIT,
        or whose report is none that read_state() takes."""
        asked = self._low_level_execute_command(probe_command(args))
        if asked["rc"] in TIMED_OUT:
            raise AnsibleError(f"the host did not answer within {PROBE_TIME_LIMIT} s what korvana-join-check"
                               " --state says of it; what the question started there was killed")
        # Lines may end with "\r\n" (the command may get a terminal).
        out = [line.strip() for line in asked["stdout"].split("\n")]
        marker = out.index("state:") if "state:" in out else len(out)
        if "answered" not in out[marker:]:
            raise AnsibleError(f"the host's answer to the question what korvana-join-check --state says of it"
                               f" ended early, with status {asked['rc']}")
        version = next((line.split(" ", 1)[1] for line in out[:marker] if line.startswith("installed ")), "")
        lines = out[marker + 1:]
        found, why = module_rules().read_state(next((line for line in lines if line.startswith("{")), ""))
        if why:
            raise AnsibleError(f"the report of korvana-join-check --state --json on this host cannot be read: {why};"
                               " nothing was done there")
        return version, found, "enrolled" in lines

    def answer(self, decision, found, version, args):
        """The task's result when the module need not run: nothing to do
        with the package in place, a busy host, or a host to fail. None when
        the module is to run."""
        if decision is None:
            return None
        what, why = decision[0], module_rules().shown(decision[1])  # one line, as the msg is
        state = found.get("state", "") if found else "not-joined"
        common = {"changed": False, "host_state": state, "report": []}
        reason = module_rules().last_failure(found)
        if reason:
            common["last_reason"] = reason
        if what == "busy":
            return dict(common, failed=True, outcome="busy", holder=why, msg=f"busy: {why}",
                        report=[f"busy: {why}"])
        if what == "fail":
            return dict(common, failed=True, outcome="failed", msg=why, report=[why])
        if what == "nothing" and (version == args["package_version"] or args["state"] == "absent"):
            return dict(common, outcome="left alone" if args["state"] == "present" else "not joined")
        return None

    def wants_package(self, args, version, decision):
        """Whether the module will want the package file: its version
        differs, and the host is to be joined (in check mode, only for the
        package's pre-flight), its state is unknown, or it is to be removed.
        The module decides again, and asks for it if need be."""
        if version == args["package_version"]:
            return False
        if decision is None:
            return True
        if args["state"] == "absent":
            return decision[0] == "remove"
        return args["preflight"] or not self._task.check_mode

    def send(self, deb, upload_dir, folder=None):
        """Sends the package file into `folder`, or a new private folder in
        `upload_dir`; returns its path on the host. The module removes the
        folder."""
        name = shlex.quote(os.path.basename(deb))
        make = f"d={shlex.quote(folder)}" if folder else \
            f"umask 077 && mkdir -p {shlex.quote(upload_dir)} && d=$(mktemp -d {shlex.quote(upload_dir)}/upload.XXXXXX)"
        with open(deb, "rb") as f:
            sent = self._low_level_execute_command(f'{make} && cat >"$d"/{name} && echo "$d"', in_data=f.read())
        if sent["rc"] != 0:
            raise AnsibleError(f"cannot send the package into {upload_dir}:"
                               f" {module_rules().shown(sent['stderr'].strip())}")
        return sent["stdout"].strip().splitlines()[-1] + "/" + os.path.basename(deb)

    @staticmethod
    def facts(outcome, job="", wants=None):
        """The host's facts: its outcome, for the summary and the reboot;
        the folder of a run started on it, for the wait; and what the host
        waits for, for the batch's step (nothing but while it waits).
        Nothing that grows with the batch: a fact that held the batch's list
        made the controller's time and memory grow with the square of the
        batch."""
        return {"korvana_join_outcome": outcome, "korvana_join_job": job, WANTS: wants or {}, EARLIER: []}

    def settings(self, task_vars):
        """The role's variables, templated and checked, the password among
        them; raises AnsibleError with a message that never shows the
        password."""
        values, types = {}, setting_types()
        for name in types:
            if name not in task_vars:
                raise AnsibleError(f"{name} is not set (the role's defaults/main.yml sets it)")
            try:
                values[name] = self._templar.template(task_vars[name])
            except AnsibleError as e:
                raise AnsibleError(f"Validation of arguments failed: {name}: {e}") from None
        validated = ArgumentSpecValidator(types).validate(values)
        if validated.error_messages:
            raise AnsibleError("Validation of arguments failed: " + "; ".join(validated.error_messages))
        settings = validated.validated_parameters
        if "remove" in task_vars.get("ansible_run_tags", []):
            settings["korvana_join_state"] = "absent"  # --tags remove
        # A removal needs the account too: removal stage 2's Kerberos ticket.
        settings[PASSWORD] = self.password(task_vars)
        present = settings["korvana_join_state"] == "present"
        missing = [name for name in ("korvana_join_domain", "korvana_join_account", PASSWORD)
                   if (present or name != "korvana_join_domain") and not settings[name]]
        if missing:
            raise AnsibleError(f"Set {', '.join(missing)} for a {'join' if present else 'removal'}"
                               " (the password in Ansible Vault).")
        self.check_otp_host(settings, task_vars)
        if not self._is_pipelining_enabled("new"):
            raise AnsibleError(NO_PIPELINING + ".")
        if re.fullmatch(r"[0-9.]+", settings["korvana_join_host"] or ""):
            raise AnsibleError(f"korvana_join_host is {settings['korvana_join_host']!r}: where the inventory"
                               " names a host by its address, set its korvana_join_host to its short name.")
        for name in ("korvana_join_concurrency", "korvana_join_servers"):
            if settings[name] < 1:
                raise AnsibleError(f"Validation of arguments failed: {name} must be 1 or more, not {settings[name]}")
        deb = settings["korvana_join_deb"]
        if not deb or not os.path.isfile(deb) or not DEB_NAME.fullmatch(os.path.basename(deb)):
            raise AnsibleError("Set korvana_join_deb to the korvana-join package file on this machine, named as"
                               " Debian names it (korvana-join_VERSION_ARCH.deb); scripts/package builds one"
                               + (f". {deb!r} is not such a file." if deb else "."))
        return settings

    @staticmethod
    def check_otp_host(settings, task_vars):
        """Raises AnsibleError, naming the settings, where the
        one-time-password enrolment has no korvana_join_otp_host to make
        the hosts' entries on."""
        if settings["korvana_join_enrolment"] != OTP:
            return
        otp_host = settings["korvana_join_otp_host"] or ""
        if not otp_host:
            raise AnsibleError(
                "korvana_join_enrolment is one-time-password (the default), and korvana_join_otp_host is not set:"
                " set it to the inventory host where the hosts' entries and one-time passwords are made with the"
                " ipa tool (an IPA server, or an administrator's enrolled machine), or set korvana_join_enrolment:"
                " account, which gives every host the account's password.")
        hosts = task_vars.get("hostvars")
        if hosts is not None and otp_host not in hosts:
            raise AnsibleError(f"korvana_join_otp_host is {otp_host!r}, which is no host of the inventory.")

    def password(self, task_vars):
        """The password: from Vault, marked !unsafe, or a plain text that
        Ansible templates like any other. Its value is never shown: a
        template error would quote it, so only the variable is named."""
        value = task_vars.get(PASSWORD)
        if value is None:
            return ""
        try:
            if isinstance(value, AnsibleVaultEncryptedUnicode):
                value = str(value)  # decrypted here; an error names no value
            elif not isinstance(value, AnsibleUnsafe):
                value = self._templar.template(value)
                if isinstance(value, AnsibleVaultEncryptedUnicode):
                    value = str(value)
        except Exception as e:  # pylint: disable=broad-except; any error text may quote the value
            if isinstance(e, AnsibleError) and "no vault secrets" in str(e):
                raise AnsibleError(f"{PASSWORD}: Attempting to decrypt but no vault secrets found") from None
            raise AnsibleError(
                f"{PASSWORD} cannot be read: Ansible treats two opening braces or '{{%' in a plain value as a"
                " template, and this one does not evaluate. Give the password through Ansible Vault, or mark"
                " it !unsafe in a vars file.") from None
        if not isinstance(value, str):
            raise AnsibleError(f"{PASSWORD} must be a text; quote it, or keep it in Ansible Vault.")
        return str(value)
