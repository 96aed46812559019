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
# sent and the module called again.) A join or removal that the module
# starts goes on detached on the host; called with wait (the role's
# handler), this plugin waits for its end, in short steps of one SSH command
# each, and returns the module's result for it.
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
FILLED_IN = ("password", "package_version", "package", "found")
ROLE_SETTINGS = {
    "deb": dict(type="str"),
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
# it (nothing where it has no korvana-join-check, or one without --state),
# and whether an enrolment file is there at all.
PROBE = ("dpkg-query -W -f='${db:Status-Status} ${Version}\\n' korvana-join 2>/dev/null;"
         " echo state:; if [ -x /usr/bin/korvana-join-check ]; then"
         " /usr/bin/korvana-join-check --state --json 2>/dev/null; fi;"
         " if [ -e /etc/ipa/default.conf ]; then echo enrolled; fi")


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


def scrub(value, password):
    """`value` with every occurrence of `password` replaced by the mask."""
    if not password:
        return value
    if isinstance(value, str):
        return value.replace(password, "********")
    if isinstance(value, dict):
        return {k: scrub(v, password) for k, v in value.items()}
    if isinstance(value, list):
        return [scrub(v, password) for v in value]
    return value


class ActionModule(ActionBase):
    TRANSFERS_FILES = False  # no remote temporary folder: two SSH commands fewer per host
    _VALID_ARGS = frozenset(("wait",))  # the rest comes from the role's variables

    def run(self, tmp=None, task_vars=None):
        result = super().run(tmp, task_vars)
        task_vars = task_vars or {}
        try:
            settings = self.settings(task_vars)
        except AnsibleError as e:
            return dict(result, failed=True, msg=str(e), ansible_facts=self.facts("failed"))
        if self._task.args.get("wait"):
            return self.wait(result, settings, task_vars.get("korvana_join_job") or "")
        deb = settings["korvana_join_deb"]
        args = {name: settings["korvana_join_" + name] for name in module_options()}
        args.update(password=settings[PASSWORD], package_version=DEB_NAME.fullmatch(os.path.basename(deb)).group(1))
        try:
            version, found, enrolled = self.probe()
            rules = module_rules()
            fqdn = f"{args['host']}.{args['domain']}"
            if found is None and not enrolled:  # no check to ask, and no enrolment: not joined
                found = {"state": "not-joined", "checks": []}
            decision = rules.decide(args["state"] == "present", args["force"], args["domain"], fqdn, found)
            answer = self.answer(decision, found, version, args)
            if answer is not None:
                result.update(answer)
                result["ansible_facts"] = self.facts(answer["outcome"])
                return result
            args["found"] = found if decision is not None else None
            if self.wants_package(args, version, decision):
                args["package"] = self.send(deb, args["upload_dir"])
            done = self._execute_module("korvana_join", module_args=args, task_vars=task_vars)
            if done.get("needs_package"):
                args["package"] = self.send(deb, args["upload_dir"], done["upload"])
                done = self._execute_module("korvana_join", module_args=args, task_vars=task_vars)
        except AnsibleConnectionFailure as e:
            return dict(result, unreachable=True, msg=f"{e} {UNREACHABLE}")
        except AnsibleError as e:
            return dict(result, failed=True, msg=str(e), ansible_facts=self.facts("failed"))
        # The module masks the password in what it returns; a module that
        # crashed returns its raw output, masked here too.
        result.update(scrub(done, settings[PASSWORD]))
        result["ansible_facts"] = self.facts(done.get("outcome") or "failed", done.get("job") or "")
        return result

    def wait(self, result, settings, job):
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
        result.update(wrap_var(scrub(done, settings[PASSWORD])))
        result["ansible_facts"] = self.facts(done.get("outcome") or "failed")
        return result

    def probe(self):
        """(installed version or "", the state report or None, whether an
        enrolment file is there), from one SSH command."""
        # Lines may end with "\r\n" (the command may get a terminal).
        out = [line.strip() for line in self._low_level_execute_command(PROBE)["stdout"].splitlines()]
        marker = out.index("state:") if "state:" in out else len(out)
        version = next((line.split(" ", 1)[1] for line in out[:marker] if line.startswith("installed ")), "")
        lines = out[marker + 1:]
        found = None
        for line in lines:
            if line.startswith("{"):
                try:
                    found = json.loads(line)
                except ValueError:
                    found = None
        return version, (found if isinstance(found, dict) else None), "enrolled" in lines

    def answer(self, decision, found, version, args):
        """The task's result when the module need not run: nothing to do
        with the package in place, a busy host, or a host to fail. None when
        the module is to run."""
        if decision is None:
            return None
        what, why = decision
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
            raise AnsibleError(f"cannot send the package into {upload_dir}: {sent['stderr'].strip()}")
        return sent["stdout"].strip().splitlines()[-1] + "/" + os.path.basename(deb)

    @staticmethod
    def facts(outcome, job=""):
        """The host's facts: its outcome, for the summary and the reboot,
        and the folder of a run started on it, for the wait. Nothing that
        grows with the batch: a fact that held the batch's list made the
        controller's time and memory grow with the square of the batch."""
        return {"korvana_join_outcome": outcome, "korvana_join_job": job}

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
        settings[PASSWORD] = self.password(task_vars) if settings["korvana_join_state"] == "present" else ""

        missing = [name for name in ("korvana_join_domain", "korvana_join_account", PASSWORD)
                   if settings["korvana_join_state"] == "present" and not settings[name]]
        if missing:
            raise AnsibleError(f"Set {', '.join(missing)} for a join (the password in Ansible Vault).")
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
