# The controller's side of the module korvana_join: it reads the role's
# variables, checks them, and calls the module on the host; when the module
# asks for the package file, it sends it on the standard input of one
# command and calls the module again. So a host that needs nothing costs one
# SSH command, and a first join three.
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
            done = self._execute_module("korvana_join", module_args=args, task_vars=task_vars)
            if done.get("needs_package"):
                remote = done["upload"] + "/" + os.path.basename(deb)
                with open(deb, "rb") as f:
                    sent = self._low_level_execute_command("cat >" + shlex.quote(remote), in_data=f.read())
                if sent["rc"] != 0:
                    return dict(result, failed=True, ansible_facts=self.facts(task_vars, "failed"),
                                msg=f"cannot send the package to {remote}: {sent['stderr'].strip()}")
                args["package"] = remote
                done = self._execute_module("korvana_join", module_args=args, task_vars=task_vars)
        except AnsibleConnectionFailure as e:
            return dict(result, unreachable=True, msg=f"{e} {UNREACHABLE}")
        result.update(done)
        result["ansible_facts"] = self.facts(task_vars, done.get("outcome") or "failed")
        return result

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
