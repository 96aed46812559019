#!/usr/bin/python3
"""A fleet of simulated Korvana clients that Ansible reaches over real SSH.

    tests/sim/fleet.py [--count N] [--scenario FILE] FOLDER -- COMMAND [ARGS...]

starts N clients (default 6), each a tests/sim/korvana-sim of its own (its
own mount and UTS namespace, host name wsNN.fleet.example.test, overlays and
call journal) serving SSH on a free port of 127.0.0.1; writes the inventory
FOLDER/inventory.ini (group korvana_clients) with the key and the known hosts
made for this run; runs COMMAND with FLEET=FOLDER in its environment; stops
every client and sshd; and ends with COMMAND's status. For example:

    tests/sim/fleet.py --count 3 /tmp/fleet -- \\
        sh -c 'cd deploy/ansible && ansible-playbook -i $FLEET/inventory.ini korvana-join.yml -e @...'

Clients are never joined at the start (korvana-sim --fresh). They share
one simulated domain, fleet.example.test (tests/sim/domain.py: MIT krb5kdc
on a free port of 127.0.0.1 and slapd), whose administrator is admin with
the password "secret" unless the Fleet is given others; each client's name
is in its zone. A client's join tool, when it enrols, proves the account's
password to the KDC and puts the host's keys in /etc/krb5.keytab and the KDC
in /etc/krb5.conf (a forced join gets a new key), so that korvana-join-check
--state proves a joined client's enrolment as on a real one; a removal's
ipa needs an administrator's ticket in the client (Fleet.kinit). The tests
and bench/fleet use the Fleet class below directly.
"""
import glob
import json
import os
import socket
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import domain  # noqa: E402  pylint: disable=wrong-import-position

SIM = os.path.join(HERE, "korvana-sim")
DOMAIN = "fleet.example.test"
REALM = DOMAIN.upper()
# What each client runs while it is up: it lives until its standard input
# ends. First it lays the boot id that the stand-in reboot changes
# (/run/korvana-sim/boot_id) over the kernel's, inside the client only, so
# that Ansible's reboot module, which reads the kernel's, sees the simulated
# reboot with its own settings. Its resolver is a loopback address where
# nothing answers, so that no name a client looks up (the pre-flight's
# domain servers) leaves the machine: the fleet's domain has no servers.
CLIENT_SCRIPT = ('mount --bind /run/korvana-sim/boot_id /proc/sys/kernel/random/boot_id || exit 1; '
                 'rm -f /etc/resolv.conf && echo "nameserver 127.0.0.1" >/etc/resolv.conf || exit 1; '
                 'echo $$ >"$1"; read -r line')


class Client:
    """One client of a started fleet."""

    def __init__(self, fleet, number):
        self.name = f"ws{number:02d}"
        self.fqdn = f"{self.name}.{DOMAIN}"
        self.folder = os.path.join(fleet.folder, "clients", self.name)  # korvana-sim's TMPDIR
        self.port = 0
        self.process = None
        self.pid = 0  # a process inside the client, alive while it is up

    @property
    def sim_dir(self):
        """korvana-sim's run folder: journal, scenario, sshd/."""
        found = glob.glob(os.path.join(self.folder, "korvana-sim.*"))
        return found[0] if found else None

    def entries(self):
        """The journal of platform calls so far (format in tests/sim/stub)."""
        with open(os.path.join(self.sim_dir, "journal"), encoding="ascii") as f:
            return [json.loads(line) for line in f]

    def calls(self):
        """The platform calls so far, as (program, [arguments])."""
        return [(e["program"], e["args"]) for e in self.entries()]

    def journal_entries(self):
        """The entries of korvana-join in the client's systemd-journald, or
        None when it runs none (Fleet's real_journal). Read while the client
        is up, from the journal's files in the client's /run."""
        folder = self.path("/run/log/journal")
        if not os.path.isdir(folder):
            return None
        subprocess.run(["nsenter", "-t", str(self.pid), "-m", "-u", "journalctl", "--sync"],
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=False)
        read = subprocess.run(["journalctl", "--directory", folder, "-q", "--no-pager", "-o", "json", "--all",
                               "SYSLOG_IDENTIFIER=korvana-join"],
                              stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, check=False)
        return [json.loads(line) for line in read.stdout.decode("utf-8", "replace").splitlines() if line.strip()]

    def set_scenario(self, text):
        """From now on the client's platform does what `text` says (format
        in tests/sim/stub)."""
        with open(os.path.join(self.sim_dir, "scenario"), "w", encoding="utf-8") as f:
            f.write(text)

    def path(self, inside):
        """The file `inside` (an absolute path in the client) as the machine
        reaches it."""
        return f"/proc/{self.pid}/root{inside}"

    def sshd_pids(self, sessions):
        """The client's sshd listener, and its sessions too if `sessions`."""
        ns = os.readlink(f"/proc/{self.pid}/ns/mnt")
        with open(os.path.join(self.sim_dir, "sshd", "sshd.pid"), encoding="ascii") as f:
            listener = int(f.read())
        pids = {listener}
        for pid in filter(str.isdigit, os.listdir("/proc")):
            try:
                if sessions and os.readlink(f"/proc/{pid}/ns/mnt") == ns:
                    with open(f"/proc/{pid}/comm", encoding="ascii") as f:
                        if f.read().strip() == "sshd":
                            pids.add(int(pid))
            except OSError:
                pass
        return pids

    def start_sshd(self):
        """Brings a host whose sshd was killed back on the network."""
        sshd = os.path.join(self.sim_dir, "sshd")
        subprocess.run(["nsenter", "-t", str(self.pid), "-m", "-u", "/usr/sbin/sshd", "-f",
                        os.path.join(sshd, "sshd_config"), "-E", os.path.join(sshd, "log")], check=True)
        deadline = time.monotonic() + 10
        while not listening(self.port) and time.monotonic() < deadline:
            time.sleep(0.05)

    def kill_sshd(self, sessions=False):
        """Takes the host off the network: its sshd goes, and with
        `sessions` every connection it holds is cut too. The client itself,
        and whatever it runs, goes on."""
        for pid in self.sshd_pids(sessions):
            try:
                os.kill(pid, 9)
            except ProcessLookupError:
                pass


class Fleet:
    """`count` clients, started by start() and all stopped by stop(); the
    inventory and keys live in `folder`, which must exist and lie outside
    /usr, /etc, /var, /opt and /run."""

    def __init__(self, folder, count, scenario="", real_journal=False, admins=None):
        """`admins`: the domain's administrators, {account: password bytes}
        (by default admin, "secret")."""
        self.folder = os.path.abspath(folder)
        self.clients = [Client(self, n) for n in range(1, count + 1)]
        self.scenario = scenario
        self.real_journal = real_journal  # each client runs systemd-journald (korvana-sim --real-journal)
        self.admins = admins
        self.inventory = os.path.join(self.folder, "inventory.ini")
        self.key = os.path.join(self.folder, "id_ed25519")
        self.domain = None  # tests/sim/domain.py's Domain, once started

    def __enter__(self):
        try:
            self.start()
        except BaseException:
            self.stop()
            raise
        return self

    def __exit__(self, *exc):
        self.stop()

    def start(self, timeout=60):
        keys = os.path.join(self.folder, "keys")
        os.makedirs(keys)
        for key in (os.path.join(keys, "ssh_host_ed25519_key"), self.key):
            subprocess.run(["ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-C", "korvana-fleet", "-f", key],
                           check=True)
        os.replace(self.key + ".pub", os.path.join(keys, "authorized_keys"))
        scenario = os.path.join(self.folder, "scenario")
        with open(scenario, "w", encoding="utf-8") as f:
            f.write(self.scenario)

        # The domain first: the clients' ports are free ones beside its KDC's.
        self.domain = domain.Domain.create(os.path.join(self.folder, "domain"), DOMAIN, self.admins).start()
        ports = free_ports(len(self.clients))
        for client, port in zip(self.clients, ports):
            client.port = port
            os.makedirs(client.folder)
            # The client lives while its command waits for the end of its
            # standard input, which stop() closes.
            with open(os.path.join(self.folder, client.name + ".log"), "wb") as log:
                client.process = subprocess.Popen(
                    [SIM, "--hostname", client.fqdn, "--fresh", "--scenario", scenario,
                     "--domain", self.domain.folder, "--sshd", str(port), "--ssh-keys", keys]
                    + (["--real-journal", client.folder] if self.real_journal else [])
                    + ["--",
                     "/bin/sh", "-c", CLIENT_SCRIPT, "client", os.path.join(client.folder, "pid")],
                    stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=log,
                    env=dict(os.environ, TMPDIR=client.folder))
        deadline = time.monotonic() + timeout
        for client in self.clients:
            pid_file = os.path.join(client.folder, "pid")
            while not (listening(client.port) and os.path.getsize(pid_file) if os.path.exists(pid_file) else False):
                if client.process.poll() is not None or time.monotonic() > deadline:
                    with open(os.path.join(self.folder, client.name + ".log"), encoding="utf-8") as f:
                        raise RuntimeError(f"the simulated client {client.name} did not start: {f.read()}")
                time.sleep(0.05)
            with open(pid_file, encoding="ascii") as f:
                client.pid = int(f.read())
        with open(os.path.join(keys, "ssh_host_ed25519_key.pub"), encoding="ascii") as f:
            host_key = " ".join(f.read().split()[:2])
        with open(os.path.join(self.folder, "known_hosts"), "w", encoding="ascii") as f:
            f.writelines(f"[127.0.0.1]:{c.port} {host_key}\n" for c in self.clients)
        self.write_inventory()

    def rotate_key(self, client):
        """Gives `client`'s host principal a new key on the KDC, as a host
        entry re-created on the server does: its keytab no longer works."""
        self.domain.rotate_key(client.fqdn)

    def kinit(self, client):
        """Gives root in `client` a ticket of the domain's administrator in
        its default credentials cache, as `kinit admin` there would."""
        self.domain.admin_ticket("FILE:" + client.path("/run/krb5cc_0"))

    def make_otp_host(self):
        """Makes the fleet's last client a host for korvana_join_otp_host:
        an administrator's machine enrolled in the domain (its keys,
        krb5.conf and enrolment as a join leaves them), with the stand-in
        ipa, moved out of the group korvana_clients into korvana_admin.
        Returns it; the others are the fleet's members()."""
        otp = self.clients[-1]
        self.domain.enrol(otp.fqdn, root=otp.path("/"))
        with open(self.inventory, encoding="ascii") as f:
            inventory = f.read()
        entry = f"{otp.fqdn} ansible_port={otp.port}\n"
        assert entry in inventory and "[korvana_clients:vars]" in inventory, inventory
        inventory = inventory.replace(entry, "").replace("[korvana_clients:vars]", "[all:vars]")
        with open(self.inventory, "w", encoding="ascii") as f:
            f.write(inventory + f"\n[korvana_admin]\n{entry}")
        return otp

    def members(self):
        """The clients in korvana_clients: all but a make_otp_host()."""
        with open(self.inventory, encoding="ascii") as f:
            hosts = f.read().partition("[korvana_admin]")[0]
        return [c for c in self.clients if c.fqdn + " " in hosts]

    def write_inventory(self):
        """The group korvana_clients, reached as root by the key of this
        run, each host's key checked against the run's known hosts."""
        lines = ["[korvana_clients]"]
        lines += [f"{c.fqdn} ansible_port={c.port}" for c in self.clients]
        lines += ["", "[korvana_clients:vars]", "ansible_host=127.0.0.1", "ansible_user=root",
                  "ansible_become=false",  # root already, and no sudo in the client
                  "ansible_python_interpreter=/usr/bin/python3",
                  f"ansible_ssh_private_key_file={self.key}",
                  f"ansible_ssh_common_args='-o UserKnownHostsFile={self.folder}/known_hosts"
                  " -o StrictHostKeyChecking=yes -o IdentitiesOnly=yes'"]
        with open(self.inventory, "w", encoding="ascii") as f:
            f.write("\n".join(lines) + "\n")

    def stop(self, timeout=60):
        """Ends every client, and so every process in it."""
        for client in self.clients:
            if client.process and client.process.poll() is None:
                client.process.stdin.close()
        for client in self.clients:
            if client.process:
                try:
                    client.process.wait(timeout)
                except subprocess.TimeoutExpired:
                    client.process.kill()
                    client.process.wait()
        if self.domain:
            self.domain.stop()


def free_ports(count):
    """Ports of 127.0.0.1 that nothing listens on now."""
    sockets = []
    try:
        for _ in range(count):
            s = socket.socket()
            s.bind(("127.0.0.1", 0))
            sockets.append(s)
        return [s.getsockname()[1] for s in sockets]
    finally:
        for s in sockets:
            s.close()


def listening(port):
    with socket.socket() as s:
        return s.connect_ex(("127.0.0.1", port)) == 0


def main(argv):
    count, scenario = 6, ""
    while argv and argv[0] in ("--count", "--scenario"):
        if argv[0] == "--count":
            count = int(argv[1])
        else:
            with open(argv[1], encoding="utf-8") as f:
                scenario = f.read()
        argv = argv[2:]
    if len(argv) < 3 or argv[1] != "--":
        sys.exit(__doc__)
    os.makedirs(argv[0], exist_ok=True)
    with Fleet(argv[0], count, scenario) as fleet:
        print(f"fleet.py: {count} clients up; inventory {fleet.inventory}", file=sys.stderr)
        return subprocess.run(argv[2:], env=dict(os.environ, FLEET=fleet.folder)).returncode


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
