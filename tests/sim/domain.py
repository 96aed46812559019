#!/usr/bin/python3
"""The simulated Korvana domain: the servers that demand credentials.

    tests/sim/domain.py serve DIR [--name DOMAIN] [--admin ACCOUNT] [--admin-password-file FILE]
    tests/sim/domain.py client DIR HOSTNAME [--joined] [--kinit]

A domain lives in the folder DIR (outside /usr, /etc, /var, /opt and /run,
which a simulated client lays its own mounts over):
  - MIT krb5kdc on a free port of 127.0.0.1, with the realm (the domain's
    name in capitals), its administrators (by default admin, password
    "secret"), the web service HTTP/ipa.DOMAIN that an `ipa` command needs a
    ticket for, and a host principal for each host entry;
  - slapd on a socket of its own (DIR/ldap/ldapi) with the directory:
    BASE (the domain's dc= parts), cn=accounts and cn=computers,cn=accounts,
    and the host entries below it, fqdn=FQDN,cn=computers,cn=accounts,BASE
    (schema in DIR/ldap/sim.schema: fqdn, serverHostName, the host's
    one-time password in userPassword, hasKeytab once it has keys);
  - the domain's DNS zone, DIR/zone: the names that resolve in it, one a
    line (the server's, and each client's, as a DHCP server would add it).

`serve` makes the domain (DIR must not exist or be empty), starts both
servers, writes DIR/ready once they answer and runs until SIGTERM or SIGINT,
then stops them; they also end with it should it be killed. The
administrator's password comes from FILE (its first line), never from the
command line. Status 0 after a stop, 1 when the domain cannot be made or
started (the reason on standard error).

`client` is run inside a simulated client: it adds HOSTNAME's full name
(HOSTNAME.DOMAIN for a short one) to the zone and, with --joined, makes the
client joined: a host entry with keys, its keytab in /etc/krb5.keytab, the
realm's KDC in /etc/krb5.conf and the enrolment in /etc/ipa/default.conf.
With --kinit the domain's first administrator gets a ticket in the
caller's default credentials cache there (FILE:/run/krb5cc_UID, as the
client's /etc/krb5.conf names it), from the keytab the domain keeps of its
key, as `kinit admin` would give.

Tests, tests/sim/fleet.py and the stand-ins (tests/sim/stub) use the Domain
class below; it is the one implementation of the domain.

Credentials a client presents are checked by the real servers: a password
by kinit at the KDC, a ticket by kvno for HTTP/ipa.DOMAIN, a one-time
password by a simple bind (ldapwhoami) as the host's entry. What the IPA
server would do behind its API (add an entry and its principal, give keys,
take them away) the stand-ins do here directly, as root: kadmin.local on
the KDC's database, ldapmodify over the socket by SASL EXTERNAL (root is the
directory's manager). A secret never stands in a process's arguments: a
password goes to kinit and kadmin.local on standard input and to
ldapwhoami in an anonymous memory file (-y /dev/fd/N); the directory keeps
only salted hashes.
"""
import base64
import fcntl
import hashlib
import json
import os
import re
import secrets
import signal
import socket
import string
import subprocess
import sys
import time
import urllib.parse

DEFAULT_NAME = "corp.example.test"
DEFAULT_ADMIN = "admin"
DEFAULT_PASSWORD = b"secret"
# The client's default credentials cache: in its private /run, since its
# /tmp is the machine's.
CLIENT_CCACHE = "FILE:/run/krb5cc_%{uid}"

KDB5_UTIL, KADMIN, KRB5KDC = "/usr/sbin/kdb5_util", "/usr/sbin/kadmin.local", "/usr/sbin/krb5kdc"
KINIT, KVNO, KLIST = "/usr/bin/kinit", "/usr/bin/kvno", "/usr/bin/klist"
SLAPD, SLAPADD = "/usr/sbin/slapd", "/usr/sbin/slapadd"
LDAPSEARCH, LDAPMODIFY, LDAPWHOAMI = "/usr/bin/ldapsearch", "/usr/bin/ldapmodify", "/usr/bin/ldapwhoami"

# A private arc of object identifiers (2.25: an arc named by a UUID).
ARC = "2.25.85517714679857135378282736637597962754"
SCHEMA = f"""# The simulated directory's host entries. FreeIPA tells "Keytab: True"
# from the keys it keeps in the entry; here hasKeytab says it.
attributetype ( {ARC}.1.1 NAME 'fqdn' EQUALITY caseIgnoreMatch
    SYNTAX 1.3.6.1.4.1.1466.115.121.1.15 SINGLE-VALUE )
attributetype ( {ARC}.1.2 NAME 'serverHostName' EQUALITY caseIgnoreMatch
    SYNTAX 1.3.6.1.4.1.1466.115.121.1.15 SINGLE-VALUE )
attributetype ( {ARC}.1.3 NAME 'krbPrincipalName' EQUALITY caseExactMatch
    SYNTAX 1.3.6.1.4.1.1466.115.121.1.15 SINGLE-VALUE )
attributetype ( {ARC}.1.4 NAME 'hasKeytab' EQUALITY booleanMatch
    SYNTAX 1.3.6.1.4.1.1466.115.121.1.7 SINGLE-VALUE )
objectclass ( {ARC}.2.1 NAME 'nsContainer' SUP top STRUCTURAL MUST cn )
objectclass ( {ARC}.2.2 NAME 'ipaHost' SUP top STRUCTURAL
    MUST ( fqdn $ cn $ serverHostName $ krbPrincipalName ) MAY ( userPassword $ hasKeytab ) )
"""
SLAPD_CONF = """include /etc/ldap/schema/core.schema
include /etc/ldap/schema/cosine.schema
include {dir}/sim.schema
pidfile {dir}/slapd.pid
modulepath /usr/lib/ldap
moduleload back_mdb
loglevel 0
database mdb
suffix "{base}"
# Root, over the socket by SASL EXTERNAL: the IPA server's side.
rootdn "gidNumber=0+uidNumber=0,cn=peercred,cn=external,cn=auth"
directory {dir}/data
maxsize 10485760
# A host binds with its one-time password; nobody reads anything.
access to attrs=userPassword by anonymous auth by * none
access to * by * none
"""
KDC_CONF = """[realms]
    {realm} = {{
        database_name = {dir}/principal
        key_stash_file = {dir}/stash
        acl_file = {dir}/kadm5.acl
        kdc_listen = 127.0.0.1:{port}
        kdc_tcp_listen = 127.0.0.1:{port}
    }}
[logging]
    kdc = FILE:{dir}/kdc.log
    admin_server = FILE:{dir}/kadmin.log
    default = FILE:{dir}/krb5.log
"""
KRB5_CONF = """[libdefaults]
    default_realm = {realm}
    default_ccache_name = {ccache}
    dns_lookup_kdc = false
    dns_lookup_realm = false
    dns_canonicalize_hostname = false
    rdns = false
[realms]
    {realm} = {{
        kdc = 127.0.0.1:{port}
    }}
[domain_realm]
    .{name} = {realm}
    {name} = {realm}
"""
# A one-time password's characters: printable ASCII that the console's
# escape rule and a scenario's glob leave as they are.
OTP_ALPHABET = string.ascii_letters + string.digits + "-_.:,+=@%"
LABEL = re.compile(r"[a-z0-9]([a-z0-9-]{0,61}[a-z0-9])?\Z")
# An account's name as kadmin.local's query line takes it whole.
ACCOUNT = re.compile(r"[^\s@/\\\"'#-][^\s@/\\\"'#]*\Z")


class DomainError(Exception):
    """A domain that cannot be made or started, or a change of it that its
    servers refused; `str(error)` says why."""


def valid_host_name(name, full=True):
    """Whether `name` (text) is a host name as FreeIPA takes it: DNS labels
    of letters, digits and "-", lower case; with `full`, two labels at least."""
    labels = name.split(".")
    return len(name) <= 253 and (len(labels) > 1 or not full) and all(LABEL.match(l) for l in labels)


def ssha(password):
    """`password` (bytes) as a salted SHA-1 userPassword value."""
    salt = os.urandom(8)
    return "{SSHA}" + base64.b64encode(hashlib.sha1(password + salt).digest() + salt).decode("ascii")


def parse_ldif(text):
    """The entries of ldapsearch -LLL output, as {attribute (lower case): [values]}."""
    entries = []
    for block in text.replace("\n ", "").split("\n\n"):
        entry = {}
        for line in block.splitlines():
            name, _, value = line.partition(":")
            if value.startswith(":"):
                value = base64.b64decode(value[1:].strip()).decode("utf-8", "replace")
            else:
                value = value.strip()
            entry.setdefault(name.lower(), []).append(value)
        if entry:
            entries.append(entry)
    return entries


def local_host_name():
    """In a child before exec: a UTS namespace of its own whose host name is
    localhost. libldap looks up the local host's name whenever it starts
    (ldap_pvt_get_fqdn); so the look-up ends in /etc/hosts, instead of asking
    the machine's DNS server about a simulated client's name. Root only:
    without root the name stays."""
    import ctypes  # pylint: disable=import-outside-toplevel
    libc = ctypes.CDLL(None, use_errno=True)
    if libc.unshare(0x04000000) == 0:  # CLONE_NEWUTS
        libc.sethostname(b"localhost", 9)


def server_start():
    """In a server's child before exec: end by SIGKILL when the parent
    ends; hear SIGTERM; named localhost (see local_host_name)."""
    import ctypes  # pylint: disable=import-outside-toplevel
    ctypes.CDLL(None, use_errno=True).prctl(1, signal.SIGKILL)  # PR_SET_PDEATHSIG
    signal.pthread_sigmask(signal.SIG_SETMASK, [])
    local_host_name()


def free_port():
    """A port of 127.0.0.1 free for both TCP and UDP just now."""
    while True:
        with socket.socket() as tcp, socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as udp:
            tcp.bind(("127.0.0.1", 0))
            try:
                udp.bind(("127.0.0.1", tcp.getsockname()[1]))
            except OSError:
                continue
            return tcp.getsockname()[1]


class Domain:
    """A domain made in `folder` (by create(), or by another process: its
    settings are in folder/domain.json). Any process may check credentials
    against it and change its entries; only the one that started it stops
    it."""

    def __init__(self, folder):
        self.folder = os.path.abspath(folder)
        with open(os.path.join(self.folder, "domain.json"), encoding="ascii") as f:
            settings = json.load(f)
        self.name = settings["name"]
        self.realm = self.name.upper()
        self.admins = settings["admins"]  # the accounts that may add, change and remove hosts
        self.base_dn = ",".join("dc=" + part for part in self.name.split("."))
        self.server = "ipa." + self.name
        self.krb5_conf = os.path.join(self.folder, "krb5.conf")
        self.kdc_dir = os.path.join(self.folder, "kdc")
        self.ldap_dir = os.path.join(self.folder, "ldap")
        self.ldapi = "ldapi://" + urllib.parse.quote(os.path.join(self.ldap_dir, "ldapi"), safe="")
        self.processes = []
        self.lock = Lock(os.path.join(self.folder, "lock"))

    # --- Making, starting and stopping ---------------------------------------

    @classmethod
    def create(cls, folder, name=DEFAULT_NAME, admins=None):
        """Makes the domain `name` in `folder` (made if missing, else empty)
        with the administrators `admins`, {account: password bytes} (by
        default admin, "secret"). Start it with start()."""
        admins = admins or {DEFAULT_ADMIN: DEFAULT_PASSWORD}
        if not valid_host_name(name):
            raise DomainError(f"not a domain name: {name!r}")
        for account, password in admins.items():
            if not ACCOUNT.match(account) or b"\n" in password or not password:
                raise DomainError(f"an administrator must have a plain name and a one-line password: {account!r}")
        folder = os.path.abspath(folder)
        if len(os.path.join(folder, "ldap", "ldapi")) > 107:
            raise DomainError(f"{folder} is too long a path for the directory's socket in it")
        os.makedirs(folder, exist_ok=True)
        if os.listdir(folder):
            raise DomainError(f"{folder} is not empty")
        os.chmod(folder, 0o711)  # the stand-ins reach its files by name, whoever runs them
        with open(os.path.join(folder, "domain.json"), "w", encoding="ascii") as f:
            json.dump({"name": name, "admins": list(admins)}, f)
        domain = cls(folder)
        for sub in (domain.kdc_dir, domain.ldap_dir, os.path.join(domain.ldap_dir, "data")):
            os.makedirs(sub, mode=0o700)
        open(os.path.join(folder, "lock"), "w").close()
        with open(os.path.join(folder, "zone"), "w", encoding="ascii") as f:
            f.write(domain.server + "\n")
        domain.write_kerberos_settings(0)
        open(os.path.join(domain.kdc_dir, "kadm5.acl"), "w").close()
        domain.run([KDB5_UTIL, "-r", domain.realm, "create", "-s", "-P", secrets.token_hex(16)])
        script = b""
        for account, password in admins.items():
            script += f"addprinc +requires_preauth {account}\n".encode() + password + b"\n" + password + b"\n"
            # Its key, so that a test can give an administrator a ticket
            # without the password.
            script += f"ktadd -k {domain.kdc_dir}/{account}.keytab -norandkey {account}\n".encode()
        script += f"addprinc -randkey HTTP/{domain.server}\n".encode()
        domain.kadmin(script)
        with open(os.path.join(domain.ldap_dir, "sim.schema"), "w", encoding="ascii") as f:
            f.write(SCHEMA)
        with open(domain.slapd_conf, "w", encoding="ascii") as f:
            f.write(SLAPD_CONF.format(dir=domain.ldap_dir, base=domain.base_dn))
        top = domain.base_dn.split(",")[0][3:]
        base = (f"dn: {domain.base_dn}\nobjectClass: domain\ndc: {top}\n\n"
                f"dn: cn=accounts,{domain.base_dn}\nobjectClass: nsContainer\ncn: accounts\n\n"
                f"dn: cn=computers,cn=accounts,{domain.base_dn}\nobjectClass: nsContainer\ncn: computers\n")
        domain.run([SLAPADD, "-f", domain.slapd_conf], base.encode())
        return domain

    @property
    def slapd_conf(self):
        return os.path.join(self.ldap_dir, "slapd.conf")

    @property
    def kdc(self):
        """The KDC's address, "127.0.0.1:PORT"."""
        with open(os.path.join(self.kdc_dir, "port"), encoding="ascii") as f:
            return "127.0.0.1:" + f.read().strip()

    def write_kerberos_settings(self, port):
        with open(os.path.join(self.kdc_dir, "port"), "w", encoding="ascii") as f:
            f.write(f"{port}\n")
        with open(os.path.join(self.kdc_dir, "kdc.conf"), "w", encoding="ascii") as f:
            f.write(KDC_CONF.format(realm=self.realm, dir=self.kdc_dir, port=port))
        with open(self.krb5_conf, "w", encoding="ascii") as f:
            f.write(self.client_krb5_conf(port))

    def client_krb5_conf(self, port=None):
        """The text of a joined client's /etc/krb5.conf."""
        port = port if port is not None else self.kdc.rpartition(":")[2]
        return KRB5_CONF.format(realm=self.realm, name=self.name, port=port, ccache=CLIENT_CCACHE)

    def env(self, client=None):
        """The environment of a Kerberos or LDAP tool that uses this domain:
        the server's own (a clean one: a client's LD_PRELOAD or faketime is
        not the server's), or, for a tool that a client runs, the client's
        environment `client`."""
        base = {"PATH": "/usr/sbin:/usr/bin:/sbin:/bin"} if client is None else client
        return dict(base, KRB5_CONFIG=self.krb5_conf, KRB5_KDC_PROFILE=os.path.join(self.kdc_dir, "kdc.conf"))

    def run(self, command, stdin=b"", client=None, check=True, pass_fds=()):
        """Runs `command` in the server's environment or, given one, in the
        client's environment `client` (see env()), with `stdin` (bytes).
        Returns (status, stdout, stderr) as text; with `check`, raises
        DomainError when it fails."""
        ldap = os.path.basename(command[0]).startswith(("ldap", "slap"))
        done = subprocess.run(command, input=stdin, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              env=self.env(client), pass_fds=pass_fds, check=False,
                              preexec_fn=local_host_name if ldap else None)
        out, err = (done.stdout.decode("utf-8", "replace"), done.stderr.decode("utf-8", "replace"))
        if done.returncode and check:
            raise DomainError(f"{os.path.basename(command[0])} failed ({done.returncode}): {err.strip()}")
        return done.returncode, out, err

    def kadmin(self, script):
        """Gives kadmin.local the queries (and password lines) of `script`, bytes."""
        _, out, err = self.run([KADMIN, "-r", self.realm], script)
        # It goes on after a failed query, and says so on standard error.
        for line in err.splitlines():
            if line.strip() and not line.startswith(("No policy specified", "Enter password", "Re-enter password")):
                raise DomainError(line.strip())
        return out

    def start(self, timeout=20):
        """Starts the KDC and slapd; returns once both answer. They end when
        the thread that started them ends (PR_SET_PDEATHSIG)."""
        try:
            self.start_kdc(timeout)
            self.start_slapd(timeout)
        except BaseException:
            self.stop()
            raise
        open(os.path.join(self.folder, "ready"), "w").close()
        return self

    def start_kdc(self, timeout):
        for _ in range(10):  # another program may take the free port first
            port = free_port()
            self.write_kerberos_settings(port)
            log = open(os.path.join(self.kdc_dir, "krb5kdc.out"), "wb")
            kdc = subprocess.Popen([KRB5KDC, "-n", "-r", self.realm], env=self.env(), stdin=subprocess.DEVNULL,
                                   stdout=log, stderr=subprocess.STDOUT, preexec_fn=server_start)
            log.close()
            deadline = time.monotonic() + timeout
            while kdc.poll() is None and not listens(kdc.pid, port) and time.monotonic() < deadline:
                time.sleep(0.01)
            if kdc.poll() is None and listens(kdc.pid, port):
                self.processes.append(kdc)
                return
            kdc.kill()
            kdc.wait()
        raise DomainError("the KDC did not start: see " + self.kdc_dir)

    def start_slapd(self, timeout):
        log = open(os.path.join(self.ldap_dir, "slapd.out"), "wb")
        slapd = subprocess.Popen([SLAPD, "-d", "0", "-f", self.slapd_conf, "-h", self.ldapi], env=self.env(),
                                 stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT, preexec_fn=server_start)
        log.close()
        self.processes.append(slapd)
        deadline = time.monotonic() + timeout
        while self.search("(objectClass=nsContainer)", check=False) is None:
            if slapd.poll() is not None or time.monotonic() > deadline:
                raise DomainError("slapd did not start: see " + self.ldap_dir)
            time.sleep(0.01)

    def stop(self):
        for process in self.processes:
            if process.poll() is None:
                process.terminate()
        for process in self.processes:
            try:
                process.wait(10)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()
        self.processes = []
        if os.path.exists(os.path.join(self.folder, "ready")):
            os.remove(os.path.join(self.folder, "ready"))

    def __enter__(self):
        return self.start() if not self.processes else self

    def __exit__(self, *exc):
        self.stop()

    # --- Credentials -----------------------------------------------------------

    def kinit(self, account, password, ccache):
        """Gets `account` a ticket in `ccache` with `password` (bytes), as
        kinit would. Returns kinit's complaint (text), or None."""
        status, _, err = self.run([KINIT, "-c", ccache, "--", f"{account}@{self.realm}"], password + b"\n",
                                  client=dict(os.environ), check=False)
        return (err.strip() or f"kinit: status {status}") if status else None

    def add_account(self, account, password):
        """Adds `account` with `password` (bytes), an account of the realm
        that is no administrator."""
        if not ACCOUNT.match(account) or b"\n" in password or not password:
            raise DomainError(f"an account must have a plain name and a one-line password: {account!r}")
        with self.locked():
            self.kadmin(f"addprinc +requires_preauth {account}\n".encode() + password + b"\n" + password + b"\n")

    def admin_ticket(self, ccache, account=None):
        """Gives the administrator `account` (the first by default) a ticket
        in `ccache`, from the key the domain keeps of it."""
        account = account or self.admins[0]
        self.run([KINIT, "-k", "-t", os.path.join(self.kdc_dir, account + ".keytab"), "-c", ccache,
                  f"{account}@{self.realm}"], client=dict(os.environ))

    def ticket_holder(self, env):
        """The principal whose ticket the credentials cache of a caller with
        the environment `env` holds (KRB5CCNAME, or the default cache), when
        it proves itself to the KDC by a ticket for the IPA server's web
        service; None otherwise."""
        status, out, _ = self.run([KLIST], client=env, check=False)
        holder = re.search(r"^Default principal: (\S+)$", out, re.M)
        if status or not holder:
            return None
        status, _, _ = self.run([KVNO, "-q", f"HTTP/{self.server}@{self.realm}"], client=env, check=False)
        return None if status else holder.group(1)

    def is_admin(self, principal):
        return principal in (f"{a}@{self.realm}" for a in self.admins)

    def bind_host(self, fqdn, password):
        """Whether a simple bind as the host's entry with `password` (bytes)
        succeeds. The password goes to ldapwhoami in an anonymous memory file."""
        fd = os.memfd_create("password")
        try:
            os.fchmod(fd, 0o600)
            os.write(fd, password)
            status, _, _ = self.run([LDAPWHOAMI, "-x", "-H", self.ldapi, "-D", self.host_dn(fqdn),
                                     "-y", f"/dev/fd/{fd}"], client=dict(os.environ), check=False, pass_fds=(fd,))
        finally:
            os.close(fd)
        return status == 0

    # --- The directory's host entries --------------------------------------------

    def host_dn(self, fqdn):
        return f"fqdn={fqdn},cn=computers,cn=accounts,{self.base_dn}"

    def search(self, ldap_filter, check=True):
        """The host entries that match `ldap_filter`, or None when slapd does
        not answer and not `check`."""
        status, out, err = self.run([LDAPSEARCH, "-Q", "-LLL", "-o", "ldif-wrap=no", "-Y", "EXTERNAL",
                                     "-H", self.ldapi, "-b", f"cn=computers,cn=accounts,{self.base_dn}",
                                     ldap_filter], check=False)
        if status:
            if not check:
                return None
            raise DomainError("ldapsearch: " + err.strip())
        return [e for e in parse_ldif(out) if "fqdn" in e]

    def modify(self, ldif):
        self.run([LDAPMODIFY, "-Q", "-Y", "EXTERNAL", "-H", self.ldapi], ldif.encode())

    def locked(self):
        """A context that holds the domain's lock: one change at a time,
        among all processes (reentrant within this object)."""
        return self.lock

    def host(self, name):
        """The host entry that `name` names, by full name or else by its
        short name (as FreeIPA finds one): a dict with fqdn, password (has a
        one-time password) and keytab (has keys); None when there is none."""
        name = name.lower()
        found = self.search(f"(|(fqdn={name})(serverHostName={name}))") if valid_host_name(name, full=False) else []
        # One search for both (each a process); the full name wins.
        by_fqdn = [e for e in found if name in (v.lower() for v in e["fqdn"])]
        found = by_fqdn or found
        if len(found) != 1:
            return None
        entry = found[0]
        return {"fqdn": entry["fqdn"][0], "password": "userpassword" in entry,
                "keytab": entry.get("haskeytab") == ["TRUE"], "principal": entry["krbprincipalname"][0]}

    def add_host(self, fqdn, password=None):
        """Adds the host entry of `fqdn` and its principal, without keys;
        with `password` (bytes) as its one-time password. Raises
        DomainError when there is one."""
        with self.locked():
            if self.host(fqdn):
                raise DomainError(f'host with name "{fqdn}" already exists')
            principal = f"host/{fqdn}@{self.realm}"
            self.kadmin(f"addprinc -nokey +requires_preauth {principal}\n".encode())
            ldif = (f"dn: {self.host_dn(fqdn)}\nchangetype: add\nobjectClass: ipaHost\nfqdn: {fqdn}\ncn: {fqdn}\n"
                    f"serverHostName: {fqdn.split('.')[0]}\nkrbPrincipalName: {principal}\n")
            if password is not None:
                ldif += f"userPassword: {ssha(password)}\n"
            self.modify(ldif)

    def set_password(self, fqdn, password):
        """Gives the host `fqdn` the one-time password `password` (bytes)."""
        self.modify(f"dn: {self.host_dn(fqdn)}\nchangetype: modify\nreplace: userPassword\n"
                    f"userPassword: {ssha(password)}\n")

    def give_keys(self, fqdn, keytab, new=True):
        """Writes the host's keys to `keytab` (its entry and principal made
        if it has none): new keys when `new` or when it has none, else the
        ones it has. The entry then has keys, and its one-time password is
        spent."""
        with self.locked():
            entry = self.host(fqdn)
            if not entry:
                self.add_host(fqdn)
                entry = self.host(fqdn)
            if os.path.exists(keytab):
                os.remove(keytab)
            keep = "-norandkey " if entry["keytab"] and not new else ""
            self.kadmin(f"ktadd -k {keytab} {keep}{entry['principal']}\n".encode())
            os.chmod(keytab, 0o600)
            ldif = f"dn: {self.host_dn(entry['fqdn'])}\nchangetype: modify\nreplace: hasKeytab\nhasKeytab: TRUE\n"
            if entry["password"]:
                ldif += "-\ndelete: userPassword\n"
            self.modify(ldif)

    def take_keys(self, fqdn):
        """Takes the host's keys away, on the KDC (every key of its
        principal purged: it keeps its name and no key, as FreeIPA leaves a
        disabled host's) and in its entry."""
        with self.locked():
            entry = self.host(fqdn)
            self.kadmin(f"purgekeys -all {entry['principal']}\n".encode())
            self.modify(f"dn: {self.host_dn(entry['fqdn'])}\nchangetype: modify\nreplace: hasKeytab\n"
                        "hasKeytab: FALSE\n")

    def rotate_key(self, fqdn):
        """Gives the host a new key on the KDC that its keytab does not
        hold, as a host entry made anew on the server does."""
        with self.locked():
            self.kadmin(f"cpw -randkey host/{fqdn}@{self.realm}\n".encode())

    def delete_host(self, fqdn):
        """Deletes the host entry and its principal."""
        with self.locked():
            entry = self.host(fqdn)
            self.kadmin(f"delprinc -force {entry['principal']}\n".encode())
            self.modify(f"dn: {self.host_dn(entry['fqdn'])}\nchangetype: delete\n")

    # --- The zone ------------------------------------------------------------------

    def resolves(self, fqdn):
        with open(os.path.join(self.folder, "zone"), encoding="ascii") as f:
            return fqdn.lower() in f.read().split()

    def add_record(self, fqdn):
        with self.locked():
            if not self.resolves(fqdn):
                with open(os.path.join(self.folder, "zone"), "a", encoding="ascii") as f:
                    f.write(fqdn.lower() + "\n")

    def remove_record(self, fqdn):
        with self.locked():
            with open(os.path.join(self.folder, "zone"), encoding="ascii") as f:
                names = [n for n in f.read().split() if n != fqdn.lower()]
            with open(os.path.join(self.folder, "zone"), "w", encoding="ascii") as f:
                f.write("".join(n + "\n" for n in names))

    # --- A client's side ---------------------------------------------------------

    def full_name(self, hostname):
        """A client's full name: `hostname`, or `hostname`.DOMAIN for a short one."""
        return hostname.lower() if "." in hostname else f"{hostname.lower()}.{self.name}"

    def enrol(self, fqdn, root="/", new_keys=True):
        """What a join does on the client below `root`: the host's keys in
        etc/krb5.keytab (see give_keys), the realm's KDC in etc/krb5.conf,
        the enrolment in etc/ipa/default.conf."""
        etc = os.path.join(root, "etc")
        self.give_keys(fqdn, os.path.join(etc, "krb5.keytab"), new_keys)
        with open(os.path.join(etc, "krb5.conf"), "w", encoding="ascii") as f:
            f.write(self.client_krb5_conf())
        os.makedirs(os.path.join(etc, "ipa"), exist_ok=True)
        with open(os.path.join(etc, "ipa", "default.conf"), "w", encoding="utf-8") as f:
            f.write(f"[global]\nbasedn = {self.base_dn}\nrealm = {self.realm}\ndomain = {self.name}\n"
                    f"server = {self.server}\nhost = {fqdn}\nxmlrpc_uri = https://{self.server}/ipa/xml\n"
                    "enable_ra = True\n")


class Lock:
    """flock on a file, held within a `with` block; reentrant within one object."""

    def __init__(self, path):
        self.path, self.fd, self.depth = path, None, 0

    def __enter__(self):
        if self.depth == 0:
            self.fd = os.open(self.path, os.O_RDWR)
            fcntl.flock(self.fd, fcntl.LOCK_EX)
        self.depth += 1
        return self

    def __exit__(self, *exc):
        self.depth -= 1
        if self.depth == 0:
            os.close(self.fd)


def random_password():
    """A one-time password as FreeIPA's --random makes one: 22 characters."""
    return "".join(secrets.choice(OTP_ALPHABET) for _ in range(22))


def listens(pid, port):
    """Whether the process `pid` itself listens on TCP 127.0.0.1:`port` (not
    another program that took the port first)."""
    sockets = set()
    try:
        for fd in os.listdir(f"/proc/{pid}/fd"):
            link = os.readlink(f"/proc/{pid}/fd/{fd}")
            if link.startswith("socket:["):
                sockets.add(link[len("socket:["):-1])
        with open(f"/proc/{pid}/net/tcp", encoding="ascii") as f:
            rows = [line.split() for line in f.readlines()[1:]]
    except OSError:  # it has ended
        return False
    return any(r[1] == f"0100007F:{port:04X}" and r[3] == "0A" and r[9] in sockets for r in rows)


def serve(argv):
    folder, name, admin, password = argv[0], DEFAULT_NAME, DEFAULT_ADMIN, DEFAULT_PASSWORD
    options = argv[1:]
    while options:
        if len(options) < 2 or options[0] not in ("--name", "--admin", "--admin-password-file"):
            sys.exit(__doc__)
        if options[0] == "--name":
            name = options[1]
        elif options[0] == "--admin":
            admin = options[1]
        else:
            with open(options[1], "rb") as f:
                password = f.read().split(b"\n")[0]
        options = options[2:]
    stops = {signal.SIGTERM, signal.SIGINT}
    signal.pthread_sigmask(signal.SIG_BLOCK, stops)  # taken by sigwait below, none missed
    try:
        domain = Domain.create(folder, name, {admin: password}).start()
    except (DomainError, OSError) as e:
        sys.exit(f"domain.py: {e}")
    try:
        signal.sigwait(stops)
    finally:
        domain.stop()


def client(argv):
    if len(argv) < 2 or any(a not in ("--joined", "--kinit") for a in argv[2:]):
        sys.exit(__doc__)
    domain = Domain(argv[0])
    fqdn = domain.full_name(argv[1])
    if valid_host_name(fqdn):  # else no DNS name: no record, no entry
        domain.add_record(fqdn)
        if "--joined" in argv:
            domain.enrol(fqdn)
    if "--kinit" in argv:
        domain.admin_ticket(f"FILE:/run/krb5cc_{os.getuid()}")


def main(argv):
    if len(argv) >= 2 and argv[0] == "serve":
        serve(argv[1:])
    elif len(argv) >= 2 and argv[0] == "client":
        client(argv[1:])
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    try:
        main(sys.argv[1:])
    except DomainError as e:
        sys.exit(f"domain.py: {e}")
