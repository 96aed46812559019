#!/usr/bin/python3
# One host's whole roll-out step in one module call: read, decide, install,
# check, join or remove. The action plugin of the same name
# (action_plugins/korvana_join.py) feeds it the role's variables and sends
# the package file when this module asks for it.
from __future__ import annotations

import configparser
import json
import os
import shutil
import signal
import subprocess
import tempfile
import time

from ansible.module_utils.basic import AnsibleModule

DOCUMENTATION = r"""
module: korvana_join
short_description: Joins a host to a Korvana domain with korvana-join, or removes it
description:
  - Reads the host's enrolment (C(/etc/ipa/default.conf)), the three services' enabled state and
    the installed korvana-join; decides; installs the package with C(dpkg -i) where its version
    differs (apt only to bring in a missing dependency); runs the pre-flight C(korvana-join-check);
    runs the console join C(korvana-join -i) or removal C(korvana-join -i -R).
  - korvana-join runs in a session of its own with no terminal, so a lost SSH connection does not
    stop it; it runs to its end, records it in the journal and holds the machine lock meanwhile.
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
"""

RETURN = r"""
outcome: {description: "joined, left alone, removed, not joined, would join, would remove, would install, busy or failed", type: str, returned: always}
needs_package: {description: the package file must be uploaded to C(upload) and the module called again, type: bool, returned: when true}
upload: {description: a new private folder for the package file, type: str, returned: with needs_package}
run_id: {description: the run's KORVANA_JOIN_RUN from the journal, or empty, type: str, returned: when the program ran}
status: {description: korvana-join's exit status (negative for a signal), type: int, returned: when the program ran}
stage: {description: the failed or stopped stage, type: int, returned: when a run failed or stopped}
stages: {description: how many stages the run has, type: int, returned: when the program ran}
reason: {description: the last reason line of the failed stage (journal, else its standard error), type: str, returned: when known}
report: {description: lines that tell what happened, for the summary, type: list, returned: always}
preflight: {description: the failed and warning checks, type: list, returned: when the pre-flight ran}
"""

PROGRAM = "/usr/sbin/korvana-join"
CHECK = "/usr/bin/korvana-join-check"
CONFIG = "/etc/ipa/default.conf"
LOCK = "/run/korvana-join.lock"
SERVICES = ["korvana-client-rdm.service", "korvana-client-service-discovery.service", "zabbix-agent.service"]
BUSY = "korvana-join: на этом компьютере уже выполняется другой запуск korvana-join"
JOIN_STAGES, REMOVAL_STAGES = 9, 10
DPKG_LOCK_WAIT = 300  # seconds another dpkg may hold its lock
CHECK_TIME_LIMIT = 30  # seconds for korvana-join-check: the 15 its manual promises, and a margin


def read_config():
    """The [global] section of the FreeIPA client configuration, or None."""
    parser = configparser.RawConfigParser()
    try:
        with open(CONFIG, encoding="utf-8") as f:
            parser.read_file(f)
    except FileNotFoundError:
        return None
    return dict(parser.items("global")) if parser.has_section("global") else {}


def installed_version(module):
    rc, out, _ = module.run_command(["dpkg-query", "-W", "-f=${db:Status-Status} ${Version}", "korvana-join"])
    status, _, version = out.partition(" ")
    return version.strip() if rc == 0 and status == "installed" else ""


def lock_holder():
    """What holds the machine lock, as one line, or None when it is free.
    Reads /proc/locks rather than trying the lock: a try would take it for
    a moment and could make a run starting just then refuse."""
    try:
        st = os.stat(LOCK)
        with open("/proc/locks", encoding="ascii") as f:
            locks = f.read().splitlines()
    except OSError:
        return None
    me = f"{os.major(st.st_dev):02x}:{os.minor(st.st_dev):02x}:{st.st_ino}"
    pids = [line.split()[4] for line in locks if line.split()[1:2] == ["FLOCK"] and line.split()[5:6] == [me]]
    if not pids:
        return None
    try:
        with open(LOCK, encoding="utf-8", errors="replace") as f:
            content = " ".join(line.strip() for line in f if line.strip())
    except OSError:
        content = ""
    return content or f"pid={pids[0]}"


HIDDEN = "[текст скрыт: korvana-join не смог проверить его на пароль]"


def redactor(password, programs):
    """A function that hides the password in a text as korvana-join hides it
    in its record: the program's own filter (korvana-join --redact-stdin), the
    password on its standard input, never in its arguments or environment.
    `programs()` names the korvana-join programs to try, in order. Where
    none can filter, a text is replaced whole by HIDDEN."""
    secret = (password or "").encode("utf-8", "surrogateescape")

    def redact(text):
        if not secret or not text:
            return text
        data = str(len(secret)).encode() + b":" + secret + b"\n" + text.encode("utf-8", "surrogateescape")
        for program in programs():
            try:
                done = subprocess.run([program, "--redact-stdin"], input=data, stdout=subprocess.PIPE,
                                      stderr=subprocess.DEVNULL, timeout=60, check=False, env={"LC_ALL": "C.UTF-8"})
            except (OSError, subprocess.SubprocessError):
                continue
            if done.returncode == 0:
                return done.stdout.decode("utf-8", "surrogateescape")
        return HIDDEN
    return redact


class Host:
    """The module's work on this host."""

    def __init__(self, module):
        self.module = module
        self.p = module.params
        self.present = self.p["state"] == "present"
        self.mask = redactor(self.p["password"], self.redactors)
        self.result = {"changed": False, "report": []}
        self.scratch = None  # a private folder of ours, removed at the end

    def redactors(self):
        """The korvana-join programs whose filter masks a text: the installed
        one, and in check mode the one unpacked from the package."""
        unpacked = os.path.join(self.scratch, "root") + PROGRAM if self.scratch else None
        return [p for p in (PROGRAM, unpacked) if p and os.access(p, os.X_OK)]

    def end(self, outcome, failed=False, **fields):
        self.result.update(fields, outcome=outcome)
        if self.scratch:
            shutil.rmtree(self.scratch, ignore_errors=True)
        if failed:
            self.module.fail_json(msg="\n".join(self.result["report"]) or outcome, **self.result)
        self.module.exit_json(**self.result)

    def say(self, line):
        self.result["report"].append(self.mask(line))

    # --- reading and deciding ---------------------------------------------
    def run(self):
        holder = lock_holder()
        if holder:
            self.say(f"busy: another korvana-join run holds the machine lock ({holder})")
            self.end("busy", failed=True, holder=holder)
        try:
            config = read_config()
        except (OSError, UnicodeDecodeError, configparser.Error) as e:
            self.module.fail_json(msg=f"cannot read {CONFIG}: {e}", outcome="failed", report=[])
        enrolled, config = config is not None, config or {}
        version = installed_version(self.module)
        wanted = self.p["package_version"]
        fqdn = f"{self.p['host']}.{self.p['domain']}"
        before = {"package": version, "enrolled": enrolled, "domain": config.get("domain", ""),
                  "host": config.get("host", "")}
        self.result["state"] = before

        if self.present:
            services_on = enrolled and self.services_enabled()
            here = (enrolled and before["domain"].lower() == self.p["domain"].lower()
                    and before["host"].lower() == fqdn.lower())
            if enrolled and not here and not self.p["force"]:
                self.say(f"this host is enrolled in the domain {before['domain']} as {before['host']}"
                         f" ({CONFIG}), not in {self.p['domain']} as {fqdn}. Set korvana_join_force: true"
                         " for this host to join it anyway, or remove it first with korvana_join_state=absent.")
                self.end("failed", failed=True)
            needed = self.p["force"] or not (here and services_on)
        else:
            needed = enrolled
        install = bool(wanted) and version != wanted and (needed or self.present)

        if self.module._diff:
            after_enrolment = (f"enrolled in {self.p['domain']} as {fqdn}" if self.present else "not enrolled")
            now = f"enrolled in {before['domain']} as {before['host']}" if enrolled else "not enrolled"
            lines = []
            if install:
                lines.append(f"korvana-join {version or '(not installed)'} -> {wanted}")
            if needed:
                lines.append(f"{now} -> {after_enrolment}")
            if lines:
                self.result["diff"] = {"prepared": "\n".join(lines) + "\n"}

        checking = needed and self.present and self.p["preflight"]
        # The package is wanted here to install it, or to run its check in
        # check mode (unpacked, not installed).
        if self.p["package"]:
            self.scratch = self.upload_folder(self.p["package"])
        elif install and (checking or not self.module.check_mode):
            self.ask_for_package()

        check_program = CHECK
        if self.module.check_mode:
            if checking:
                if install:
                    check_program = self.unpacked_check()
                self.preflight(check_program)
            self.result["changed"] = needed or install
            if needed:
                self.end("would join" if self.present else "would remove")
            self.end("would install" if install else ("left alone" if self.present else "not joined"))

        if install:
            self.install()
        if not needed:
            self.end("left alone" if self.present else "not joined")
        if checking:
            self.preflight(check_program)
        self.run_program()

    def services_enabled(self):
        rc, out, _ = self.module.run_command(["systemctl", "is-enabled"] + SERVICES)
        answers = out.split()
        return len(answers) == len(SERVICES) and all(a == "enabled" for a in answers)

    def upload_folder(self, package):
        """The private folder in upload_dir that holds the uploaded
        `package` (the action plugin or ask_for_package made it); this call
        removes it at its end."""
        folder = os.path.dirname(package)
        if os.path.dirname(folder) != self.p["upload_dir"].rstrip("/") or \
                not os.path.basename(folder).startswith("upload."):
            self.module.fail_json(msg=f"{package} is not in a folder that this module made", outcome="failed",
                                  report=[])
        return folder

    def ask_for_package(self):
        base = self.p["upload_dir"]
        os.makedirs(base, mode=0o700, exist_ok=True)
        for old in os.listdir(base):  # left by a run whose connection dropped before its install
            path = os.path.join(base, old)
            if old.startswith("upload.") and time.time() - os.lstat(path).st_mtime > 86400:
                shutil.rmtree(path, ignore_errors=True)
        folder = tempfile.mkdtemp(prefix="upload.", dir=base)
        self.module.exit_json(changed=False, needs_package=True, upload=folder, outcome="", report=[])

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
            for line in err.strip().splitlines()[-5:]:
                self.say("  " + line)
            self.end("failed", failed=True)
        self.result["changed"] = True
        self.result["installed"] = self.p["package_version"]

    def unpacked_check(self):
        """The path of korvana-join-check in the package file, unpacked
        into our folder (preflight() tells a package that has none)."""
        root = os.path.join(self.scratch, "root")
        rc, _, err = self.module.run_command(["dpkg-deb", "-x", self.p["package"], root])
        if rc:
            self.say(f"dpkg-deb -x failed: {err.strip()}")
            self.end("failed", failed=True)
        return root + CHECK

    # --- the pre-flight ---------------------------------------------------------
    def preflight(self, program):
        if not program or not os.access(program, os.X_OK):
            self.module.warn("the package has no korvana-join-check: the pre-flight is skipped")
            self.result["preflight"] = []
            return
        argv = [program, "--domain=" + self.p["domain"], "--host=" + self.p["host"], "--json"]
        if self.p["account"]:
            argv += ["--account=" + self.p["account"], "--password=" + (self.p["password"] or "")]
        try:
            done = subprocess.run(argv, stdin=subprocess.DEVNULL, capture_output=True, encoding="utf-8",
                                  errors="replace", timeout=CHECK_TIME_LIMIT)
        except subprocess.TimeoutExpired:
            self.say(f"the pre-flight korvana-join-check did not end within {CHECK_TIME_LIMIT} s (its manual"
                     " promises 15) and was killed" + ("" if self.module.check_mode else
                                                       "; nothing was changed but the package"))
            self.end("failed", failed=True)
        rc, out, err = done.returncode, done.stdout, done.stderr
        try:
            found = json.loads(out)
            checks = [c for c in found["checks"] if c.get("verdict") in ("failed", "warning")]
        except (ValueError, KeyError, TypeError):
            if self.module.check_mode:  # unpacked, its libraries may be missing
                self.module.warn(f"korvana-join-check could not run: {self.mask(err.strip())}")
                self.result["preflight"] = []
                return
            self.say(f"the pre-flight korvana-join-check ended with status {rc}: {self.mask(err.strip())}")
            self.end("failed", failed=True)
        self.result["preflight"] = [{k: self.mask(str(c.get(k, ""))) for k in ("id", "verdict", "detail", "advice")}
                                    for c in checks]
        for c in self.result["preflight"]:
            self.say(f"pre-flight {c['verdict']}: {c['id']}: {c['detail']}" + (f" ({c['advice']})" if c["advice"] else ""))
        if rc != 0:
            self.result["report"].insert(0, "the pre-flight check failed" + (
                ":" if self.module.check_mode else "; nothing was changed but the package:"))
            self.end("failed", failed=True)

    # --- the run ------------------------------------------------------------------
    def argv(self):
        if not self.present:
            return [PROGRAM, "-i", "-R"]
        return [PROGRAM, "-i", "--domain=" + self.p["domain"], "--account=" + self.p["account"],
                "--password=" + self.p["password"], "--host=" + self.p["host"]] + (["-f"] if self.p["force"] else [])

    def run_program(self):
        action, stages = ("join", JOIN_STAGES) if self.present else ("removal", REMOVAL_STAGES)
        started = time.time()
        # Files, not pipes: should this module die with its connection,
        # korvana-join must not meet a closed pipe. Unlinked files: nothing
        # of what the stages wrote stays on the host.
        out, err = tempfile.TemporaryFile(), tempfile.TemporaryFile()
        with open(os.devnull, "rb") as null:
            child = subprocess.Popen(self.argv(), stdin=null, stdout=out, stderr=err, start_new_session=True)
        status, stopped = self.wait(child)
        if stopped:
            kill_session(child.pid)  # what the stopped stage left behind
        out.seek(0)
        err.seek(0)
        stdout = out.read().decode("utf-8", "replace").splitlines()
        # What a run that ended without its record (a crash) wrote: through
        # the program's own redactor, in one call.
        stderr = self.mask(err.read().decode("utf-8", "replace")).splitlines()
        entries = self.journal(child.pid, started)
        end = next((e for e in reversed(entries) if "KORVANA_JOIN_OUTCOME" in e), {})
        self.result.update(status=status, stages=stages, run_id=text(end.get("KORVANA_JOIN_RUN")), changed=True)

        busy = next((line for line in stderr if line.startswith(BUSY)), None)
        if busy or text(end.get("KORVANA_JOIN_OUTCOME")) == "refused":
            self.result["changed"] = False
            held_by = " ".join(f"{k}={text(end.get('KORVANA_JOIN_HELD_BY_' + k.upper()))}" for k in ("pid", "run")
                               if text(end.get("KORVANA_JOIN_HELD_BY_" + k.upper())))
            holder = (busy or "").removeprefix("korvana-join: ").strip() or held_by or "another run"
            self.say(f"busy: {holder}")
            self.end("busy", failed=True, holder=holder)
        if status == 0:
            self.end("joined" if self.present else "removed")

        stage = next((int(v) for v in (text(end.get("KORVANA_JOIN_FAILED_STAGE")), text(end.get("KORVANA_JOIN_STAGE")))
                      if v.isdigit()), len(stdout))
        self.result["stage"] = stage
        if stopped:
            self.say(f"the {action} was stopped by its time limit at stage {stage} of {stages}"
                     f" ({self.p['timeout']} s)")
        else:
            how = f"status {status}" if status >= 0 else f"signal {-status}"
            self.say(f"the {action} failed at stage {stage} of {stages}, korvana-join ended with {how}:")
        if stdout:
            self.say(stdout[-1])  # the program's echo masks the password
        for line in stderr:
            if line.startswith("korvana-join: "):
                self.say(line)
        reason = self.reason(entries, end, stderr)
        if reason:
            self.result["reason"] = reason
            self.say("reason: " + reason)
        if self.result["run_id"]:
            self.say(f"its record: journalctl KORVANA_JOIN_RUN={self.result['run_id']}")
        self.end("failed", failed=True)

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

    def journal(self, pid, started):
        """The run's entries from the system journal, oldest first; [] where
        no journal runs or it has none. The run is the one that korvana-join
        (process `pid`) sent, or else, should a process of its own have sent
        them, the first console run of this action since `started` that was
        not refused: the machine lock lets no other run go on meanwhile."""
        journalctl = self.module.get_bin_path("journalctl")
        if not journalctl or not os.path.exists("/run/systemd/journal/socket"):
            return []
        action = "join" if self.present else "remove"
        run = []
        for tries in range(10):  # the journal may take a moment to store the last entry
            rc, out, _ = self.module.run_command(
                # --all: without it a field of 4096 bytes or more (a full
                # kept tail) is given as null.
                [journalctl, "-q", "--no-pager", "-o", "json", "--all", f"--since=@{int(started) - 1}",
                 "SYSLOG_IDENTIFIER=korvana-join"])
            runs = {}
            for line in out.splitlines() if rc == 0 else []:
                try:
                    entry = json.loads(line)
                except ValueError:
                    continue
                runs.setdefault(text(entry.get("KORVANA_JOIN_RUN")), []).append(entry)
            mine = [r for r in runs.values() if any(str(e.get("_PID")) == str(pid) for e in r)]
            if not mine:
                mine = [r for r in runs.values()
                        if text(r[0].get("KORVANA_JOIN_ACTION")) == action
                        and text(r[0].get("KORVANA_JOIN_FRONT_END")) == "console"
                        and not any(text(e.get("KORVANA_JOIN_OUTCOME")) == "refused" for e in r)]
            run = mine[0] if mine else []
            if rc != 0 or any("KORVANA_JOIN_OUTCOME" in e for e in run) or (not run and tries >= 2):
                return run  # an end, or a journal that keeps nothing of this run
            time.sleep(0.1)
        return run

    def reason(self, entries, end, stderr):
        """The last line that says why the stage failed: from its journal
        entry (redacted by the program), else from the program's standard
        error (redacted by the program's filter in run_program)."""
        failed = text(end.get("KORVANA_JOIN_FAILED_STAGE"))
        for entry in reversed(entries):
            if failed and text(entry.get("KORVANA_JOIN_STAGE")) == failed and "KORVANA_JOIN_OUTCOME" not in entry:
                for field in ("KORVANA_JOIN_STDERR", "KORVANA_JOIN_STDOUT"):
                    lines = [line for line in text(entry.get(field)).splitlines() if line.strip()]
                    if lines:
                        return lines[-1].strip()
        lines = [line.strip() for line in stderr if line.strip() and not line.startswith("korvana-join: ")]
        return lines[-1] if lines else ""


def text(value):
    """A journal field as text: journalctl gives a list of bytes for a
    value that is not valid UTF-8."""
    if isinstance(value, list):
        return bytes(value).decode("utf-8", "replace")
    return value or ""


def kill_session(sid):
    """SIGKILL to every process left in the session `sid` (the run's)."""
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{pid}/stat", encoding="ascii", errors="replace") as f:
                fields = f.read().rpartition(")")[2].split()
            if int(fields[3]) == sid:
                os.kill(int(pid), signal.SIGKILL)
        except (OSError, ValueError, IndexError):
            pass


def main():
    module = AnsibleModule(
        argument_spec=dict(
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
        ),
        supports_check_mode=True,
    )
    host = Host(module)
    try:
        host.run()
    finally:
        if host.scratch:
            shutil.rmtree(host.scratch, ignore_errors=True)


if __name__ == "__main__":
    main()
