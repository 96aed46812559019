"""A Kerberos realm for the removals of the end-to-end tests.

Removal stage 2, `ipa host_del`, needs a ticket, and the program proves,
before its first stage, that the client's credentials cache gets one for
HTTP/ipa.corp.example.test@CORP.EXAMPLE.TEST. This starts one MIT krb5kdc
for the test process, on a free port of 127.0.0.1 (the simulated client
shares the machine's network), with the account admin (password "secret")
and that service, and gives the words that make a client enrolled in it
before the program starts: `with_ticket()` also gets admin a ticket in the
client's default cache, `enrolled()` does not.
"""
import atexit
import os
import shutil
import socket
import subprocess
import tempfile
import time

REALM = "CORP.EXAMPLE.TEST"
SERVER = "ipa.corp.example.test"
ACCOUNT, PASSWORD = "admin", "secret"

KDC_CONF = """[kdcdefaults]
[realms]
    {realm} = {{
        database_name = {dir}/principal
        key_stash_file = {dir}/stash
        acl_file = {dir}/kadm5.acl
        kdc_listen = 127.0.0.1:{port}
        kdc_tcp_listen = 127.0.0.1:{port}
        max_life = 1h
    }}
[logging]
    kdc = FILE:{dir}/kdc.log
"""

# Inside the client, before the program: the enrolment, the realm's KDC
# and, when asked, a ticket; then the program. Arguments: the realm's
# folder, "ticket" or "none", then the command.
ENROL = r'''
dir=$1 ticket=$2
shift 2
mkdir -p /etc/ipa /run/korvana-e2e
cp "$dir/default.conf" /etc/ipa/default.conf
cp "$dir/default.conf" /run/korvana-e2e/default.conf  # for a test that joins another domain first
cp "$dir/client-krb5.conf" /etc/krb5.conf
if [ "$ticket" = ticket ]; then
    kinit admin <"$dir/password" >/dev/null || exit 125
fi
exec "$@"
'''

_realm = None


class Realm:
    def __init__(self):
        self.dir = tempfile.mkdtemp(prefix="e2e-realm-")
        os.chmod(self.dir, 0o755)
        with socket.socket() as s:
            s.bind(("127.0.0.1", 0))
            self.port = s.getsockname()[1]
        env = self.env()
        with open(os.path.join(self.dir, "kdc.conf"), "w") as f:
            f.write(KDC_CONF.format(realm=REALM, dir=self.dir, port=self.port))
        with open(os.path.join(self.dir, "krb5.conf"), "w") as f:
            f.write(f"[libdefaults]\n    default_realm = {REALM}\n")
        open(os.path.join(self.dir, "kadm5.acl"), "w").close()
        subprocess.run(["kdb5_util", "-r", REALM, "create", "-s", "-P", "master-key-of-the-e2e"], env=env,
                       check=True, capture_output=True)
        subprocess.run(["kadmin.local", "-r", REALM], env=env, check=True, capture_output=True, text=True,
                       input=f"addprinc -pw {PASSWORD} +requires_preauth {ACCOUNT}\n"
                             f"addprinc -randkey HTTP/{SERVER}\n")
        with open(os.path.join(self.dir, "password"), "w") as f:
            f.write(PASSWORD + "\n")
        with open(os.path.join(self.dir, "default.conf"), "w") as f:
            f.write(f"[global]\nbasedn = dc=corp,dc=example,dc=test\nrealm = {REALM}\n"
                    f"domain = corp.example.test\nserver = {SERVER}\nhost = ws01.corp.example.test\n")
        with open(os.path.join(self.dir, "client-krb5.conf"), "w") as f:
            f.write(f"[libdefaults]\n default_realm = {REALM}\n dns_lookup_kdc = false\n"
                    " dns_canonicalize_hostname = false\n rdns = false\n"
                    " default_ccache_name = FILE:/run/krb5cc_%{uid}\n"
                    f"[realms]\n {REALM} = {{\n  kdc = 127.0.0.1:{self.port}\n }}\n")
        self.kdc = subprocess.Popen(["krb5kdc", "-n", "-r", REALM], env=env, stdout=subprocess.DEVNULL,
                                    stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 20
        while True:
            try:
                socket.create_connection(("127.0.0.1", self.port), 1).close()
                break
            except OSError:
                if self.kdc.poll() is not None or time.monotonic() > deadline:
                    raise RuntimeError("the removal's KDC did not start: see " + self.dir)
                time.sleep(0.05)

    def env(self):
        return dict(os.environ, KRB5_CONFIG=os.path.join(self.dir, "krb5.conf"),
                    KRB5_KDC_PROFILE=os.path.join(self.dir, "kdc.conf"))

    def close(self):
        self.kdc.terminate()
        self.kdc.wait()
        shutil.rmtree(self.dir, ignore_errors=True)


def realm():
    """The test process's realm, started at the first call."""
    global _realm
    if _realm is None:
        _realm = Realm()
        atexit.register(_realm.close)
    return _realm


def with_ticket():
    """Words before the program: the client enrolled, admin's ticket in its default cache."""
    return ["/bin/sh", "-c", ENROL, "enrol", realm().dir, "ticket"]


def enrolled():
    """Words before the program: the client enrolled, and no ticket."""
    return ["/bin/sh", "-c", ENROL, "enrol", realm().dir, "none"]
