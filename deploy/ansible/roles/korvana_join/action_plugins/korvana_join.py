# The controller's side of the module korvana_join: it reads the role's
# variables and checks them; asks the host, in one shell command, which
# version of the package it has; sends the package file where it differs, on
# the standard input of one command; and calls the module. So a host costs
# one Python run, the module's: two SSH commands when it needs nothing, three
# for a first join. (Should the module still ask for the package, it is sent
# and the module called again.)
from __future__ import annotations

import os
import re
import shlex

from ansible.errors import AnsibleConnectionFailure, AnsibleError
from ansible.module_utils.common.arg_spec import ArgumentSpecValidator
from ansible.parsing.yaml.objects import AnsibleVaultEncryptedUnicode
from ansible.plugins.action import ActionBase
from ansible.utils.unsafe_proxy import AnsibleUnsafe

# The role's variables that this step reads, with their types. The role's
# defaults/main.yml gives their defaults, the README describes them.
SETTINGS = {
    "korvana_join_state": dict(type="str", choices=["present", "absent"]),
    "korvana_join_domain": dict(type="str"),
    "korvana_join_account": dict(type="str"),
    "korvana_join_host": dict(type="str"),
    "korvana_join_force": dict(type="bool"),
    "korvana_join_preflight": dict(type="bool"),
    "korvana_join_deb": dict(type="str"),
    "korvana_join_upload_dir": dict(type="path"),
    "korvana_join_timeout": dict(type="int"),
    "korvana_join_kill_after": dict(type="int"),
    "korvana_join_reboot": dict(type="bool"),
    "korvana_join_reboot_timeout": dict(type="int"),
    "korvana_join_max_fail_percentage": dict(type="int"),
}
PASSWORD = "korvana_join_password"
DEB_NAME = re.compile(r"korvana-join_([^_]+)_[^_]+\.deb")
UNREACHABLE = ("If korvana-join was running there, it goes on to its end and records it;"
               " its outcome is unknown until the next run looks.")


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
    _VALID_ARGS = frozenset()  # everything comes from the role's variables

    def run(self, tmp=None, task_vars=None):
        result = super().run(tmp, task_vars)
        task_vars = task_vars or {}
        try:
            settings = self.settings(task_vars)
        except AnsibleError as e:
            return dict(result, failed=True, msg=str(e), ansible_facts=self.facts(task_vars, "failed"))
        deb = settings["korvana_join_deb"]
        args = dict(
            state=settings["korvana_join_state"],
            domain=settings["korvana_join_domain"],
            account=settings["korvana_join_account"],
            password=settings[PASSWORD],
            host=settings["korvana_join_host"],
            force=settings["korvana_join_force"],
            preflight=settings["korvana_join_preflight"],
            package_version=DEB_NAME.fullmatch(os.path.basename(deb)).group(1),
            upload_dir=settings["korvana_join_upload_dir"],
            timeout=settings["korvana_join_timeout"],
            kill_after=settings["korvana_join_kill_after"],
        )
        try:
            if self.wants_package(args):
                args["package"] = self.send(deb, args["upload_dir"])
            done = self._execute_module("korvana_join", module_args=args, task_vars=task_vars)
            if done.get("needs_package"):
                args["package"] = self.send(deb, args["upload_dir"], done["upload"])
                done = self._execute_module("korvana_join", module_args=args, task_vars=task_vars)
        except AnsibleConnectionFailure as e:
            return dict(result, unreachable=True, msg=f"{e} {UNREACHABLE}")
        except AnsibleError as e:
            return dict(result, failed=True, msg=str(e), ansible_facts=self.facts(task_vars, "failed"))
        # The module masks the password in what it returns; a module that
        # crashed returns its raw output, masked here too.
        result.update(scrub(done, settings[PASSWORD]))
        result["ansible_facts"] = self.facts(task_vars, done.get("outcome") or "failed")
        return result

    def wants_package(self, args):
        """Whether the module will want the package file, by the host's
        answer to one shell command: its version differs, and the host is
        joined (it may need the package's check in check mode), or enrolled
        to be removed. The module decides again, and asks for it if need be."""
        probe = self._low_level_execute_command(
            "dpkg-query -W -f='${db:Status-Status} ${Version}\\n' korvana-join 2>/dev/null;"
            " if [ -e /etc/ipa/default.conf ]; then echo enrolled; fi")
        lines = probe["stdout"].splitlines()
        if "installed " + args["package_version"] in lines:
            return False
        if args["state"] == "absent":
            return "enrolled" in lines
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
    def facts(task_vars, outcome):
        # The batch as it began, for the role's last task, which tells the
        # hosts lost since.
        return {"korvana_join_outcome": outcome, "korvana_join_batch": list(task_vars.get("ansible_play_batch", []))}

    def settings(self, task_vars):
        """The role's variables, templated and checked, the password among
        them; raises AnsibleError with a message that never shows the
        password."""
        values = {}
        for name in SETTINGS:
            if name not in task_vars:
                raise AnsibleError(f"{name} is not set (the role's defaults/main.yml sets it)")
            try:
                values[name] = self._templar.template(task_vars[name])
            except AnsibleError as e:
                raise AnsibleError(f"Validation of arguments failed: {name}: {e}") from None
        validated = ArgumentSpecValidator(SETTINGS).validate(values)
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
