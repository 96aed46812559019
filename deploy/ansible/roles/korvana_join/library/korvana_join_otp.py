#!/usr/bin/python3
# A batch's credentials, made once for the whole batch on
# korvana_join_otp_host (an IPA server, or an administrator's enrolled
# machine, with the ipa tool and MIT Kerberos' kinit and kvno): the one-time
# passwords of the hosts to join, and the Kerberos tickets of the hosts to
# remove. The account's password reaches this module only on its standard
# input (the action plugin refuses to call it without pipelining), and
# kinit's standard input, once: its ticket goes into a private credentials
# cache that every ipa call of the batch uses, and that is overwritten and
# removed before the module ends. Called by the action plugin korvana_join
# (action_plugins/korvana_join.py) in the role's handler that runs once a
# batch.
from __future__ import annotations

import base64
import concurrent.futures
import os
import re
import shutil
import subprocess
import tempfile

DOCUMENTATION = r"""
module: korvana_join_otp
short_description: Makes a batch's one-time passwords and removal tickets with the ipa tool
description:
  - Runs on korvana_join_otp_host. Gets the account a ticket with C(kinit), its password on kinit's
    standard input, into a private credentials cache with a short lifetime, once for the batch.
  - For each host to join, C(ipa host-add FQDN --random --force); where the entry exists,
    C(ipa host-mod FQDN --random); where it has keys (a re-imaged machine), or the join is forced,
    C(ipa host-disable FQDN) first. Returns the one-time password that ipa printed.
  - For each server of the hosts to remove, a credentials cache that holds only the account's
    ticket for C(HTTP/SERVER), which C(ipa host_del) on the host needs (C(kvno --out-cache)).
  - In check mode it makes nothing, and names the commands that it would run (from C(ipa host-show)).
  - The credentials cache is overwritten and removed before the module ends.
options:
  account: {type: str, required: true, description: the account that may add and change hosts}
  password: {type: str, required: true, no_log: true, description: its password}
  joins: {type: list, elements: dict, default: [], description: "the hosts to join, each {fqdn, force}"}
  servers: {type: list, elements: str, default: [], description: the servers of the hosts to remove}
"""

RETURN = r"""
passwords: {description: "{fqdn: its one-time password}", type: dict, returned: always}
commands: {description: "{fqdn: [the ipa commands run, or that check mode would run]}", type: dict, returned: always}
errors: {description: "{fqdn: why no password was made}", type: dict, returned: always}
tickets: {description: "{server: the removal's credentials cache, base64}", type: dict, returned: always}
ticket_errors: {description: "{server: why no ticket was made}", type: dict, returned: always}
error: {description: "why nothing could be made (kinit failed), or empty", type: str, returned: always}
"""

OPTIONS = dict(
    account=dict(type="str", required=True),
    password=dict(type="str", required=True, no_log=True),
    joins=dict(type="list", elements="dict", default=[]),
    servers=dict(type="list", elements="str", default=[]),
)

LIFETIME = "15m"  # kinit's -l: the batch's ipa calls, and the removals' start
CALL_LIMIT = 120  # seconds for one kinit, ipa or kvno call
PARALLEL = 8  # hosts whose ipa calls run at once
# A host's or server's full name as ipa takes it: DNS labels, lower case.
# Nothing else reaches ipa's or kvno's arguments, so that no name can be
# taken for an option.
NAME = re.compile(r"(?=.{1,253}\Z)[a-z0-9]([a-z0-9-]{0,61}[a-z0-9])?(\.[a-z0-9]([a-z0-9-]{0,61}[a-z0-9])?)+\Z")
RANDOM_PASSWORD = re.compile(r"^\s*Random password: (.*)$", re.M)


class Batch:
    """The batch's private credentials cache and the calls that use it.
    `mask(text)` hides the password in what is returned."""

    def __init__(self, account, password, check_mode, parent="/run"):
        self.account, self.password, self.check_mode = account, password, check_mode
        self.folder = tempfile.mkdtemp(prefix="korvana-join-otp.", dir=parent)  # /run: a tmpfs, root's (become)
        self.cache = "FILE:" + os.path.join(self.folder, "ccache")
        # ipa's and kinit's messages in English, which this module reads.
        self.env = {k: v for k, v in os.environ.items() if not k.startswith(("KRB5CCNAME", "LC_", "LANG"))}
        self.env.update(KRB5CCNAME=self.cache, LC_ALL="C.UTF-8")

    def mask(self, text):
        return text.replace(self.password, "********") if self.password else text

    def call(self, argv, stdin=b""):
        """(status, standard output, its standard error's last line), masked."""
        try:
            done = subprocess.run(argv, input=stdin, stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=self.env,
                                  timeout=CALL_LIMIT, check=False)
        except FileNotFoundError:
            return 127, "", f"{argv[0]}: not found on this host"
        except subprocess.TimeoutExpired:
            return 124, "", f"{' '.join(argv[:2])} did not end within {CALL_LIMIT} s"
        err = self.mask(done.stderr.decode("utf-8", "replace")).strip().splitlines()
        return done.returncode, done.stdout.decode("utf-8", "replace"), err[-1] if err else ""

    def kinit(self):
        """The batch's one kinit: "" or why it failed."""
        if "\n" in self.password:
            return "the password holds a line end, which kinit cannot take"
        status, _, err = self.call(["kinit", "-l", LIFETIME, "-c", self.cache, "--", self.account],
                                   (self.password + "\n").encode("utf-8", "surrogateescape"))
        return f"kinit {self.account} failed: {err or f'status {status}'}" if status else ""

    def ipa(self, *args):
        status, out, err = self.call(["ipa"] + list(args))
        return status, out, err

    def one_time_password(self, fqdn, force):
        """(password or None, [commands that changed the entry], why not)."""
        done = []

        def run(*args):
            status, out, err = self.ipa(*args)
            if status == 0:
                done.append("ipa " + " ".join(args))
            return status, out, err

        if force:
            status, out, err = run("host-disable", fqdn)
            if status and "host not found" in err:
                return self.printed(run("host-add", fqdn, "--random", "--force"), done, fqdn)
            if status and "already disabled" not in err:
                return None, done, f"ipa host-disable {fqdn}: {err}"
            return self.printed(run("host-mod", fqdn, "--random"), done, fqdn)
        status, out, err = run("host-add", fqdn, "--random", "--force")
        if status and "already exists" in err:
            status, out, err = run("host-mod", fqdn, "--random")
            if status and "Password cannot be set on enrolled host" in err:  # a re-imaged machine
                status, out, err = run("host-disable", fqdn)
                if status == 0:
                    status, out, err = run("host-mod", fqdn, "--random")
        return self.printed((status, out, err), done, fqdn)

    @staticmethod
    def printed(outcome, done, fqdn):
        status, out, err = outcome
        if status:
            return None, done, err
        found = RANDOM_PASSWORD.search(out)
        if not found or not found.group(1).rstrip("\r"):
            return None, done, f"ipa printed no random password for {fqdn}"
        return found.group(1).rstrip("\r"), done, ""

    def would_run(self, fqdn, force):
        """Check mode: the commands that one_time_password() would run, from
        host-show; ([], why) when it cannot tell."""
        status, out, err = self.ipa("host-show", fqdn)
        if status and "host not found" in err:
            return [f"ipa host-add {fqdn} --random --force"], ""
        if status:
            return [], f"ipa host-show {fqdn}: {err}"
        commands = [f"ipa host-mod {fqdn} --random"]
        if re.search(r"^\s*Keytab: True\s*$", out, re.M) or (force and not re.search(r"^\s*Keytab: False", out, re.M)):
            commands.insert(0, f"ipa host-disable {fqdn}")
        return commands, ""

    def removal_ticket(self, number, server):
        """(the cache that holds only the ticket for HTTP/SERVER, base64, or
        "", why not)."""
        path = os.path.join(self.folder, f"removal.{number}")
        status, _, err = self.call(["kvno", "-q", "-c", self.cache, "--out-cache", "FILE:" + path,
                                    "HTTP/" + server])
        if status:
            return "", f"kvno HTTP/{server}: {err or f'status {status}'}"
        with open(path, "rb") as f:
            return base64.b64encode(f.read()).decode("ascii"), ""

    def destroy(self):
        for name in os.listdir(self.folder):
            path = os.path.join(self.folder, name)
            try:
                with open(path, "r+b") as f:
                    f.write(b"\0" * os.fstat(f.fileno()).st_size)
            except OSError:
                pass
        shutil.rmtree(self.folder, ignore_errors=True)


def one_host(batch, fqdn, force):
    """(password or None, commands, why not) for one host of the batch."""
    if batch.check_mode:
        commands, why = batch.would_run(fqdn, force)
        return None, commands, why
    return batch.one_time_password(fqdn, force)


def make(batch, joins, servers):
    """The module's result for the batch, once kinit has its ticket. The
    hosts' ipa calls run PARALLEL at a time (each host's in order): an IPA
    server answers a call in about a second, and a batch may be large."""
    result = {"passwords": {}, "commands": {}, "errors": {}, "tickets": {}, "ticket_errors": {}, "error": ""}
    hosts = {}
    for entry in joins:
        fqdn, force = str(entry.get("fqdn", "")).lower(), bool(entry.get("force"))
        if NAME.match(fqdn):
            hosts[fqdn] = force
        else:
            result["errors"][fqdn] = f"{fqdn!r} is not a host's full name that ipa takes"
    with concurrent.futures.ThreadPoolExecutor(max_workers=PARALLEL) as pool:
        done = {fqdn: pool.submit(one_host, batch, fqdn, force) for fqdn, force in hosts.items()}
    for fqdn, future in done.items():
        password, result["commands"][fqdn], why = future.result()
        if password:
            result["passwords"][fqdn] = password
        if why:
            result["errors"][fqdn] = why
    for number, server in enumerate(sorted({s.lower() for s in servers})):
        if not NAME.match(server):
            result["ticket_errors"][server] = f"{server!r} is not a server's full name"
        elif not batch.check_mode:
            result["tickets"][server], why = batch.removal_ticket(number, server)
            if why:
                result["ticket_errors"][server] = why
    return result


def main():
    from ansible.module_utils.basic import AnsibleModule  # pylint: disable=import-outside-toplevel

    module = AnsibleModule(argument_spec=OPTIONS, supports_check_mode=True)
    p = module.params
    try:
        batch = Batch(p["account"], p["password"], module.check_mode)
    except OSError as e:
        module.fail_json(msg=f"no private folder for the batch's credentials cache in /run: {e} (the role becomes root)")
    try:
        why = batch.kinit()
        if why:
            result = {"passwords": {}, "commands": {}, "errors": {}, "tickets": {}, "ticket_errors": {}, "error": why}
        else:
            result = make(batch, p["joins"], p["servers"])
    finally:
        batch.destroy()
    module.exit_json(changed=bool(result["passwords"]), **result)


if __name__ == "__main__":
    main()
