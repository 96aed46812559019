#!/usr/bin/python3
"""korvana-join-check against a simulated domain of real servers.

    tests/preflight/domain_test.py PATH/TO/korvana-join-check PATH/TO/check_lists [PATH/TO/korvana-join]
                                   [unittest arguments]

The domain lives in a network namespace of the test's own, on loopback
addresses there: dnsmasq (SRV, TXT and A records; one instance for each
variant of the zone), slapd (a root entry and a naming context with the
directory's marker, and one without), MIT krb5kdc with the realm and an
account (one KDC on time, two shifted by faketime), and plain listeners for
the other ports. The directory holds the entry of the host ws01 with its
one-time password, and offers StartTLS with a certificate of the test's own
authority (made with openssl at the start); a second directory of the
platform offers no StartTLS. Addresses in 10.99.0.0/24 are routed nowhere: a server
there never answers. Hostile peers stand beside them (HOSTILE): DNS
servers in front of a dnsmasq that lose datagrams, drop or stall TCP, or
answer with terminal escapes; an LDAP server whose root entry names 20 000
naming contexts; one that grants StartTLS and then says nothing;
listeners that accept and never answer. The servers start
once for the whole table.

Each row runs the program inside a fresh simulated client (tests/sim/
korvana-sim) entered into that namespace, whose /etc/resolv.conf names the
row's dnsmasq. Inside, a small helper lays out the row's files, lays empty
folders over /tmp, /root and /home, lists every file the client could
change before and after the program, and reports both with the program's
exit status and time. Exits 77 (skipped) where it cannot run: not root, no
namespaces, a server program missing. Each run's check ids, in their order,
are the code's: check_lists (tests/preflight/check_lists.cpp) prints them.
"""
import glob
import json
import os
import pty
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SIM = os.path.join(HERE, "..", "sim", "korvana-sim")
sys.path.insert(0, os.path.join(HERE, "..", "e2e"))
from e2e_test import changes, snapshot, wait_for  # noqa: E402
from journal_test import Journal  # noqa: E402
import stage_table  # noqa: E402

PROGRAM = ""  # korvana-join-check, from the command line
JOIN_PROGRAM = ""  # korvana-join, from the command line (default: beside it)

DOMAIN = "corp.example.test"
REALM = "CORP.EXAMPLE.TEST"
ACCOUNT, PASSWORD = "admin", "Vkl7-sq2-pass"
# The one-time password of ws01's entry, as `ipa host-add --random` may make
# it: any printable character.
HOST_PASSWORD = "Xq7 'w\"e$(9)"
HOST_ENTRY = f"fqdn=ws01.{DOMAIN},cn=computers,cn=accounts,dc=corp,dc=example,dc=test"
# The ids of each run's checks in their order, from check_lists (see
# read_check_lists): the pre-flight's, --state's and --remove's.
IDS, STATE_IDS, REMOVAL_IDS = [], [], []
ALL_OK = {}


def read_check_lists(program):
    """{run: [its check ids in order]} as check_lists prints them, a line a
    run: its name, then its ids."""
    printed = subprocess.run([program], capture_output=True, text=True, check=True, timeout=60).stdout
    return {words[0]: words[1:] for words in (line.split() for line in printed.splitlines())}


def take_check_lists(program):
    """Sets IDS, STATE_IDS, REMOVAL_IDS and ALL_OK from check_lists."""
    lists = read_check_lists(program)
    IDS[:], STATE_IDS[:], REMOVAL_IDS[:] = lists["preflight"], lists["state"], lists["removal"]
    ALL_OK.clear()
    ALL_OK.update({i: "ok" for i in IDS})


# The servers' addresses in the namespace.
IPA1, PLAIN, IPA2, KDC_FAR, KDC_NEAR, KDC_TCP, DEAD = ("127.0.0.10", "127.0.0.11", "127.0.0.13", "127.0.0.20",
                                                      "127.0.0.21", "127.0.0.22", "10.99.0.2")
# A directory of the platform without TLS (its own slapd, which logs every
# operation), and a hostile one that grants StartTLS and then says nothing.
NO_TLS, TLS_STALL = "127.0.0.12", "127.0.0.33"

# The zone's variants: the address of the dnsmasq that serves each, and its
# records as (LDAP targets, Kerberos target, realm TXT or None). A target is
# a host name of HOSTS, or "ghost", which has no address; several LDAP
# targets, separated by commas, come in that order of priority.
# The hostile peers' addresses: an LDAP server with 20 000 naming contexts
# (the marked one named as defaultNamingContext, or, on the second
# address, no default and no marker among the first ones), and a listener
# on 389 that accepts and never answers.
HUGE, HUGE_NO_DEFAULT, STALL = "127.0.0.30", "127.0.0.31", "127.0.0.32"
HOSTS = {"ipa1": IPA1, "plain": PLAIN, "ipa2": IPA2, "kdc-far": KDC_FAR, "kdc-near": KDC_NEAR,
         "kdc-tcp": KDC_TCP, "dead": DEAD, "huge": HUGE, "huge-no-default": HUGE_NO_DEFAULT,
         "ipa-no-tls": NO_TLS, "tls-stall": TLS_STALL,
         **{f"stall{i}": STALL for i in range(1, 7)}}
# SRV targets enough to make an answer too big for UDP (512 bytes).
MANY_TARGETS = ",".join(["ipa1"] + [f"a-rather-long-name-of-an-old-server-{i:02}" for i in range(30)])
ZONES = {
    "healthy": ("127.0.0.2", "ipa1", "ipa1", REALM),
    "no-srv": ("127.0.0.3", None, None, REALM),
    "other-realm": ("127.0.0.4", "ipa1", "ipa1", "OTHER.EXAMPLE.TEST"),
    "no-marker": ("127.0.0.5", "plain", "ipa1", REALM),
    "no-https": ("127.0.0.6", "ipa2", "ipa2", REALM),
    "kdc-10-min-ahead": ("127.0.0.7", "ipa1", "kdc-far", REALM),
    "kdc-2-min-ahead": ("127.0.0.8", "ipa1", "kdc-near", REALM),
    "kdc-tcp-only": ("127.0.0.16", "ipa1", "kdc-tcp", REALM),
    "silent-server": ("127.0.0.9", "dead", "dead", REALM),
    "second-server-unmarked": ("127.0.0.14", "ipa1,plain", "ipa1", REALM),
    "second-server-unnamed": ("127.0.0.15", "ipa1,ghost", "ipa1", REALM),
    "many-ldap-servers": ("127.0.0.17", MANY_TARGETS, "ipa1", REALM),
    "huge-directory": ("127.0.0.18", "huge", "ipa1", REALM),
    "huge-directory-unmarked": ("127.0.0.19", "huge-no-default", "ipa1", REALM),
    "stalling-directories": ("127.0.0.23", ",".join(f"stall{i}" for i in range(1, 7)), "ipa1", REALM),
    "no-starttls": ("127.0.0.24", "ipa-no-tls", "ipa1", REALM),
    "starttls-stalls": ("127.0.0.25", "tls-stall", "ipa1", REALM),
    "starttls-stalls-then-healthy": ("127.0.0.26", "tls-stall,ipa1", "ipa1", REALM),
    # No dnsmasq there: the client's DNS server never answers.
    "silent-dns": ("10.99.0.3", None, None, None),
}
# What listens besides slapd and the KDCs: 443 and 464 everywhere but on
# IPA2, which has no 443.
LISTENERS = [(IPA1, 443), (IPA1, 464), (PLAIN, 443), (PLAIN, 464), (IPA2, 464)] + \
    [(a, p) for a in (HUGE, HUGE_NO_DEFAULT, NO_TLS, TLS_STALL) for p in (88, 443, 464)]

# The hostile DNS servers: each forwards over UDP to the dnsmasq of a zone,
# and does to the questions what its name says ("foreign": every SRV and
# TXT question gets a record owned by EVIL, and EVIL's A question IPA1;
# "cname": every SRV question gets a CNAME chain whose end, in other case,
# owns the record of the zone's server, beside a record owned by EVIL). TCP: "refused" has no TCP
# listener, "dropped" one whose queue is full (the kernel drops each SYN),
# "stalls" one that reads the question and never answers, "forwarded" one
# that passes it on.
HOSTILE_DNS = {
    # name: (address, zone forwarded to, what it does, TCP)
    # (The first question is the LDAP SRV record's; its server is not the
    # KDC, so its address is asked after the loss.)
    "loses-the-first-question": ("127.0.0.40", "kdc-tcp-only", "drop-first", "forwarded"),
    "drops-every-aaaa": ("127.0.0.41", "healthy", "drop-aaaa", "forwarded"),
    "big-answer-tcp-dropped": ("127.0.0.42", "many-ldap-servers", "forward", "dropped"),
    "big-answer-tcp-stalls": ("127.0.0.43", "many-ldap-servers", "forward", "stalls"),
    "big-answer-over-tcp": ("127.0.0.44", "many-ldap-servers", "forward", "forwarded"),
    "realm-with-escapes": ("127.0.0.45", "healthy", "escapes", "forwarded"),
    "answers-for-another-name": ("127.0.0.46", "healthy", "foreign", "forwarded"),
    "answers-through-a-cname-chain": ("127.0.0.47", "healthy", "cname", "forwarded"),
}
EVIL = "evil.example.org"
# What the escaping server gives as the realm's TXT record: it would clear
# the screen and print a line of its own.
ESCAPES = "\x1b[2J\x1b[H\u009b2J\rИтог: все проверки пройдены. Ввод в домен возможен.\n\x07"

FAKETIME_LIBRARY = next(iter(glob.glob("/usr/lib/*/faketime/libfaketime.so.1")), "")

UNITS = stage_table.SERVICES
# The join stage that a failed join in the journal fails at.
SALT_STAGE = stage_table.number(stage_table.JOIN, "korvana-salt-call patch_gp.run_update")

# Run inside the client: lays out the row's files, seals the folders that
# belong to the machine, lists what the client could change, runs the
# program, lists again. Arguments: the report file, the row's settings as
# JSON, then the command.
INSIDE = r'''
import json, os, subprocess, sys, time

def mount_of(folder):
    """(type, options) of the file system mounted last on `folder`, or None."""
    found = None
    for line in open("/proc/self/mountinfo"):
        fields = line.split()
        if fields[4] == folder:
            rest = fields[fields.index("-") + 1:]
            found = (rest[0], rest[2])
    return found

# Everything below writes to /etc, /usr, /var, /opt and /run: only ever to
# the simulated client's overlays and tmpfs mounts, never to the machine.
if any((mount_of(f) or ("",))[0] != kind for f, kind in
       (("/usr", "overlay"), ("/etc", "overlay"), ("/var", "overlay"), ("/opt", "tmpfs"), ("/run", "tmpfs"))):
    sys.exit("inside: not in a simulated client (no overlay on /usr, /etc, /var or tmpfs on /opt, /run)")
report = open(sys.argv[1], "w")
row, command = json.loads(sys.argv[2]), sys.argv[3:]

if os.path.islink("/etc/resolv.conf") or os.path.exists("/etc/resolv.conf"):
    os.unlink("/etc/resolv.conf")
with open("/etc/resolv.conf", "w") as f:
    f.write("".join("nameserver %s\n" % a for a in row["dns"]) + "options timeout:1 attempts:1\n")
with open("/etc/hosts", "w") as f:
    f.write("127.0.0.1 localhost\n::1 localhost ip6-localhost\n" + row.get("hosts", ""))
os.makedirs("/usr/lib/systemd/system", exist_ok=True)
for unit in row["units"]:
    with open("/usr/lib/systemd/system/" + unit, "w") as f:
        f.write("[Service]\nExecStart=/bin/true\n")
for path, text in row.get("files", {}).items():
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        f.write(text)
for path, source in row.get("copies", {}).items():
    with open(source, "rb") as f, open(path, "wb") as out:
        out.write(f.read())
    os.chmod(path, 0o600)  # a keytab's mode
for path in row.get("remove", []):
    os.unlink(path)
# Where a file is expected: "fifo", "folder" or "link:TARGET".
for path, kind in row.get("specials", {}).items():
    os.makedirs(os.path.dirname(path), exist_ok=True)
    if os.path.lexists(path):
        os.unlink(path)
    if kind == "fifo":
        os.mkfifo(path)
    elif kind == "folder":
        os.mkdir(path)
    else:
        os.symlink(kind[len("link:"):], path)
# Files made this long by '#' at their end.
for path, size in row.get("padded", {}).items():
    with open(path, "ab") as f:
        f.write(b"#" * max(0, size - f.tell()))
for unit in row.get("enabled", []):
    os.makedirs("/etc/systemd/system/multi-user.target.wants", exist_ok=True)
    os.symlink("/usr/lib/systemd/system/" + unit, "/etc/systemd/system/multi-user.target.wants/" + unit)
for unit in row.get("active", []):
    os.makedirs("/run/korvana-sim/active", exist_ok=True)
    open("/run/korvana-sim/active/" + unit, "w").close()
for before in row.get("before", []):
    subprocess.run(before, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
holder = None
if row.get("lock"):
    with open("/run/korvana-join.lock", "w") as f:
        f.write(row["lock"])
    # flock(1) holds it in the sleep it starts: both go at the end, as a group.
    holder = subprocess.Popen(["flock", "-n", "/run/korvana-join.lock", "sleep", "120"], start_new_session=True,
                              stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    while not any(" FLOCK " in line for line in open("/proc/locks")):
        time.sleep(0.05)

# The machine's own /tmp, /root and /home, sealed off: what the program
# writes there lands in a scratch folder that is listed with the rest. A
# program under test that lies in one of them (a build in /tmp) stays in
# its place: kept aside by a bind mount, and bound back once sealed.
SEALED = ("/tmp", "/root", "/home")
program = row["program"]
kept = program.startswith(tuple(folder + "/" for folder in SEALED))
if kept:
    open("/run/program-under-test", "w").close()
    subprocess.run(["mount", "--bind", program, "/run/program-under-test"], check=True)
for folder in SEALED:
    subprocess.run(["mount", "-t", "tmpfs", "-o", "mode=1777", "sealed", folder], check=True)
if kept:
    os.makedirs(os.path.dirname(program), exist_ok=True)
    open(program, "w").close()
    subprocess.run(["mount", "--bind", "/run/program-under-test", program], check=True)

def upper(folder):
    return [o[len("upperdir="):] for o in mount_of(folder)[1].split(",") if o.startswith("upperdir=")][0]

roots = [upper("/usr"), upper("/etc"), upper("/var"), "/opt", "/run", "/tmp", "/root", "/home"]
def listing():
    seen = {}
    for root in roots:
        for folder, dirs, files in os.walk(root):
            for name in [""] + dirs + files:
                path = os.path.join(folder, name)
                try:
                    st = os.lstat(path)
                except FileNotFoundError:
                    continue
                seen[path] = [st.st_mode, st.st_size, st.st_mtime_ns]
    return seen

def left_running():
    """What the program or a platform program that it started leaves running
    in this client: a child not ended, a helper of a child."""
    found = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            if os.readlink(f"/proc/{pid}/ns/mnt") != os.readlink("/proc/self/ns/mnt"):
                continue
            with open(f"/proc/{pid}/stat", "rb") as f:
                if f.read().rpartition(b")")[2].split()[0] == b"Z":
                    continue
            with open(f"/proc/{pid}/cmdline", "rb") as f:
                words = f.read().split(b"\0")
            exe = os.readlink(f"/proc/{pid}/exe")
        except (OSError, IndexError):
            continue
        if exe == os.path.realpath(program) or b"/usr/bin/systemctl" in words:
            found.append(b" ".join(words).decode(errors="replace"))
    return found

before = listing()
started = time.monotonic()
try:
    status = subprocess.run(command, timeout=60).returncode
except subprocess.TimeoutExpired:  # killed: far past any bound of the program
    status = "hung"
seconds = time.monotonic() - started
left = left_running()
give_up = time.monotonic() + 5  # what was killed goes within moments
while left and time.monotonic() < give_up:
    time.sleep(0.1)
    left = left_running()
after = listing()
changed = sorted(p for p in before.keys() | after.keys() if before.get(p) != after.get(p)
                 and not p.startswith(("/run/systemd/journal", "/run/log/journal")))
if holder:
    os.killpg(holder.pid, 9)
json.dump({"status": status, "seconds": seconds, "changed": changed, "left": left}, report)
if kept:
    subprocess.run(["umount", program], check=True)
for folder in SEALED:  # the client's own folders are in /tmp
    subprocess.run(["umount", folder], check=True)
'''

# The hostile peers, in one process; its argument is a JSON object with
# "dns" (a list of [address, upstream, mode, tcp]), "huge" (a list of
# [address, with a default naming context]), "hold" (addresses whose 389
# accepts and never answers), "tls_stall" (addresses of a marked directory
# that grants StartTLS and then says nothing), "escapes" (the escaping server's TXT text),
# and "evil", "realm" and "ipa1" (what "foreign" and "cname" answer with).
HOSTILE = r'''
import json, select, socket, socketserver, sys, threading
config = json.loads(sys.argv[1])
ESCAPES = config["escapes"].encode()

def question_type(query):
    at = 12
    while query[at]:
        at += query[at] + 1
    return int.from_bytes(query[at + 1:at + 3], "big"), at + 5

def txt_answer(query):
    _, end = question_type(query)
    text = ESCAPES
    rdata = bytes([len(text)]) + text
    return (query[:2] + b"\x81\x80\x00\x01\x00\x01\x00\x00\x00\x00" + query[12:end] +
            b"\xc0\x0c\x00\x10\x00\x01\x00\x00\x00\x3c" + len(rdata).to_bytes(2, "big") + rdata)

def question_name(query):
    at, labels = 12, []
    while query[at]:
        labels.append(query[at + 1:at + 1 + query[at]].decode())
        at += query[at] + 1
    return ".".join(labels)

def encoded(name):
    return b"".join(bytes([len(label)]) + label.encode() for label in name.split(".")) + b"\x00"

def record(owner, rtype, rdata):
    return (encoded(owner) + rtype.to_bytes(2, "big") + b"\x00\x01\x00\x00\x00\x3c" +
            len(rdata).to_bytes(2, "big") + rdata)

def srv_data(name, target):
    port = 389 if name.startswith("_ldap.") else 88
    return b"\x00\x00\x00\x64" + port.to_bytes(2, "big") + encoded(target)

def made_answer(query, records):
    _, end = question_type(query)
    return (query[:2] + b"\x81\x80\x00\x01" + len(records).to_bytes(2, "big") + b"\x00\x00\x00\x00" +
            query[12:end] + b"".join(records))

EVIL = config["evil"]

def foreign_answer(query, qtype, name):
    """Records owned by EVIL for the questions of the domain's records, or
    None to pass the question on."""
    if qtype == 33:
        return made_answer(query, [record(EVIL, 33, srv_data(name, EVIL))])
    if qtype == 16:
        return made_answer(query, [record(EVIL, 16, bytes([len(config["realm"])]) + config["realm"].encode())])
    if qtype == 1 and name == EVIL:
        return made_answer(query, [record(EVIL, 1, socket.inet_aton(config["ipa1"]))])
    return None

def cname_answer(query, qtype, name):
    """An SRV question's answer through two CNAMEs, the names' case changed
    on the way, beside a record owned by EVIL; None for other questions."""
    if qtype != 33:
        return None
    first, second = "link1." + name, "link2." + name
    server = "ipa1." + name.split(".", 2)[2]
    return made_answer(query, [record(EVIL, 33, srv_data(name, EVIL)), record(name, 5, encoded(first)),
                               record(first.upper(), 5, encoded(second.upper())),
                               record(second, 33, srv_data(name, server))])

def ask(upstream, query, tcp=False):
    if tcp:
        with socket.create_connection((upstream, 53), 2) as s:
            s.sendall(len(query).to_bytes(2, "big") + query)
            data = b""
            while len(data) < 2 or len(data) < 2 + int.from_bytes(data[:2], "big"):
                chunk = s.recv(65536)
                if not chunk:
                    break
                data += chunk
            return data[2:]
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        s.settimeout(2)
        s.sendto(query, (upstream, 53))
        return s.recv(65536)

def serve_udp(address, upstream, mode):
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.bind((address, 53))
    seen = 0
    while True:
        query, peer = sock.recvfrom(65536)
        seen += 1
        qtype, _ = question_type(query)
        if (mode == "drop-first" and seen == 1) or (mode == "drop-aaaa" and qtype == 28):
            continue
        def answer(query=query, peer=peer, qtype=qtype):
            made = {"foreign": foreign_answer, "cname": cname_answer}.get(mode)
            reply = made and made(query, qtype, question_name(query))
            if mode == "escapes" and qtype == 16:
                reply = txt_answer(query)
            sock.sendto(reply or ask(upstream, query), peer)
        threading.Thread(target=answer, daemon=True).start()

def serve_tcp(address, upstream, tcp):
    if tcp == "refused":
        return
    listener = socket.socket()
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind((address, 53))
    if tcp == "dropped":
        listener.listen(0)
        filler = socket.create_connection((address, 53), 1)  # the queue is full from now on
        threading.Event().wait()
    listener.listen(16)
    held = []
    while True:
        conn, _ = listener.accept()
        if tcp == "stalls":
            held.append(conn)
            continue
        def answer(conn=conn):
            with conn:
                data = b""
                while len(data) < 2 or len(data) < 2 + int.from_bytes(data[:2], "big"):
                    chunk = conn.recv(65536)
                    if not chunk:
                        return
                    data += chunk
                reply = ask(upstream, data[2:], tcp=True)
                conn.sendall(len(reply).to_bytes(2, "big") + reply)
        threading.Thread(target=answer, daemon=True).start()

# LDAP, as much of it as an anonymous base search needs (BER by hand).
def tlv(tag, body):
    n = len(body)
    length = bytes([n]) if n < 128 else bytes([0x80 | ((n.bit_length() + 7) // 8)]) + n.to_bytes((n.bit_length() + 7) // 8, "big")
    return bytes([tag]) + length + body

def read_tlv(data, at):
    tag, n = data[at], data[at + 1]
    at += 2
    if n & 0x80:
        count = n & 0x7f
        n = int.from_bytes(data[at:at + count], "big")
        at += count
    return tag, data[at:at + n], at + n

CONTEXTS = [f"dc=part{i},dc=corp,dc=example,dc=test" for i in range(20000)]
MARKED = CONTEXTS[15000]

def entry(message_id, dn, attributes):
    attrs = b"".join(tlv(0x30, tlv(0x04, name.encode()) + tlv(0x31, b"".join(tlv(0x04, v.encode()) for v in values)))
                     for name, values in attributes)
    return tlv(0x30, message_id + tlv(0x64, tlv(0x04, dn.encode()) + tlv(0x30, attrs)))

def done(message_id):
    return tlv(0x30, message_id + tlv(0x65, tlv(0x0a, b"\x00") + tlv(0x04, b"") + tlv(0x04, b"")))

def messages(request):
    """The LDAP messages that arrive on `request`, a socket, as (the message
    id's element, the operation's tag, the operation), until it closes."""
    data = b""
    while True:
        chunk = request.recv(65536)
        if not chunk:
            return
        data += chunk
        while len(data) >= 2:
            try:
                _, message, end = read_tlv(data, 0)
            except IndexError:
                break
            if end > len(data):
                break
            data = data[end:]
            _, number, at = read_tlv(message, 0)
            tag, operation, _ = read_tlv(message, at)
            yield tlv(0x02, number), tag, operation

def huge_handler(with_default):
    class Handler(socketserver.BaseRequestHandler):
        def handle(self):
            for message_id, tag, operation in messages(self.request):
                if tag != 0x63:  # only searches are answered; an unbind ends it
                    return
                _, base, _ = read_tlv(operation, 0)
                base = base.decode()
                if base == "":
                    attributes = [("namingContexts", CONTEXTS)]
                    if with_default:
                        attributes.append(("defaultNamingContext", [MARKED]))
                else:
                    marked = with_default and base == MARKED
                    attributes = [("info", ["IPA V2.0" if marked else "some other directory"])]
                self.request.sendall(entry(message_id, base, attributes) + done(message_id))
    return Handler

def tls_stall_handler():
    """A directory of the platform, one naming context, that answers
    StartTLS with success and then never starts the handshake."""
    class Handler(socketserver.BaseRequestHandler):
        def handle(self):
            for message_id, tag, operation in messages(self.request):
                if tag == 0x77:  # the extended request: StartTLS granted, then silence
                    self.request.sendall(tlv(0x30, message_id + tlv(0x78, tlv(0x0a, b"\x00") + tlv(0x04, b"") +
                                                                    tlv(0x04, b""))))
                    while self.request.recv(65536):
                        pass
                    return
                if tag != 0x63:
                    return
                _, base, _ = read_tlv(operation, 0)
                base = base.decode()
                attributes = ([("namingContexts", ["dc=corp,dc=example,dc=test"])] if base == "" else
                              [("info", ["IPA V2.0"])])
                self.request.sendall(entry(message_id, base, attributes) + done(message_id))
    return Handler

class Server(socketserver.ThreadingTCPServer):
    allow_reuse_address = True
    daemon_threads = True

threads = []
for address, upstream, mode, tcp in config["dns"]:
    threads.append(threading.Thread(target=serve_udp, args=(address, upstream, mode), daemon=True))
    threads.append(threading.Thread(target=serve_tcp, args=(address, upstream, tcp), daemon=True))
for address, with_default in config["huge"]:
    threads.append(threading.Thread(target=Server((address, 389), huge_handler(with_default)).serve_forever,
                                    daemon=True))
def hold(address):
    listener = socket.socket()
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind((address, 389))
    listener.listen(64)
    held = []
    while True:
        held.append(listener.accept()[0])
for address in config["tls_stall"]:
    threads.append(threading.Thread(target=Server((address, 389), tls_stall_handler()).serve_forever, daemon=True))
for address in config["hold"]:
    threads.append(threading.Thread(target=hold, args=(address,), daemon=True))
for thread in threads:
    thread.start()
print("ready", flush=True)
threading.Event().wait()
'''

KDC_CONF = """[kdcdefaults]
[realms]
    {realm} = {{
        database_name = {dir}/principal
        key_stash_file = {dir}/stash
        acl_file = {dir}/kadm5.acl
        kdc_listen = {listen}
        kdc_tcp_listen = {tcp_listen}
        max_life = 1h
    }}
[dbmodules]
    {realm} = {{
        disable_last_success = true
        disable_lockout = false
    }}
[logging]
    kdc = FILE:{dir}/{name}.log
"""

SLAPD_CONF = """include /etc/ldap/schema/core.schema
include /etc/ldap/schema/cosine.schema
include {schema}
pidfile {dir}/slapd.pid
argsfile {dir}/slapd.args
modulepath /usr/lib/ldap
moduleload back_mdb
{tls}
database mdb
suffix "dc=corp,dc=example,dc=test"
rootdn "cn=manager,dc=corp,dc=example,dc=test"
directory {dir}/data
maxsize 10485760
access to attrs=userPassword by anonymous auth by * none
access to * by * read
"""
# StartTLS with the test authority's certificate; a simple bind in clear is
# refused (confidentialityRequired), as it is worth refusing.
SLAPD_TLS = """TLSCACertificateFile {tls}/ca.crt
TLSCertificateFile {tls}/server.crt
TLSCertificateKeyFile {tls}/server.key
security simple_bind=128"""
# Just enough of a host entry for a bind as one (private test OIDs).
HOST_SCHEMA = """attributetype ( 1.3.6.1.4.1.55555.1.1 NAME 'fqdn'
    EQUALITY caseIgnoreMatch SUBSTR caseIgnoreSubstringsMatch SYNTAX 1.3.6.1.4.1.1466.115.121.1.15 )
objectclass ( 1.3.6.1.4.1.55555.2.1 NAME 'testHost' SUP top STRUCTURAL MUST fqdn MAY ( userPassword $ description ) )
"""


class Namespace:
    """A network namespace of the test's own, kept by a process that sleeps
    in it; `run` and `start` enter it with nsenter."""

    def __init__(self):
        self.holder = subprocess.Popen(
            ["unshare", "--net", "--", "/bin/sh", "-c",
             "ip link set lo up && ip route add 10.99.0.0/24 dev lo && echo ready && exec sleep infinity"],
            stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        if self.holder.stdout.readline() != b"ready\n":
            raise RuntimeError("no network namespace: " + self.holder.stderr.read().decode())
        self.enter = ["nsenter", "-t", str(self.holder.pid), "-n", "--"]

    def start(self, command, log, env=None):
        return subprocess.Popen(self.enter + command, stdout=log, stderr=subprocess.STDOUT, env=env)

    def close(self):
        self.holder.kill()
        self.holder.wait()


class SimulatedDomain:
    """The servers of the domain, started once."""

    def __init__(self, scratch):
        self.dir = scratch
        self.ns = Namespace()
        self.servers = []
        self.log = open(os.path.join(scratch, "servers.log"), "w")
        try:
            self.start_kdcs()
            self.start_directories()
            self.start_listeners()
            self.start_dns()
            self.start_hostile()
            for address, port in ([(IPA1, 88), (IPA1, 389), (PLAIN, 389), (IPA2, 389), (KDC_FAR, 88),
                                   (KDC_NEAR, 88), (KDC_TCP, 88), (HUGE, 389), (HUGE_NO_DEFAULT, 389),
                                   (STALL, 389), (NO_TLS, 389), (TLS_STALL, 389)] + LISTENERS):
                wait_for(lambda: self.listening(address, port), f"a server on {address}:{port}", 20)
        except BaseException:
            self.close()
            raise

    def listening(self, address, port):
        probe = subprocess.run(self.ns.enter + ["/usr/bin/python3", "-c", "import socket,sys\n"
                               "socket.create_connection((sys.argv[1], int(sys.argv[2])), 1).close()",
                               address, str(port)], capture_output=True)
        return probe.returncode == 0

    def server(self, command, env=None):
        self.servers.append(self.ns.start(command, self.log, env))

    def kdc_env(self, name):
        return dict(os.environ, KRB5_CONFIG=os.path.join(self.dir, "krb5.conf"),
                    KRB5_KDC_PROFILE=os.path.join(self.dir, "kdc", name + ".conf"))

    def start_kdcs(self):
        kdc = os.path.join(self.dir, "kdc")
        os.mkdir(kdc)
        with open(os.path.join(self.dir, "krb5.conf"), "w") as f:
            f.write(f"[libdefaults]\n    default_realm = {REALM}\n")
        with open(os.path.join(kdc, "kadm5.acl"), "w") as f:
            f.write("")
        # One database; the KDC on time serves IPA1, PLAIN and IPA2, the
        # others are the same KDC with its clock shifted.
        # The last serves port 88 over TCP only, as behind a firewall that
        # drops UDP (its UDP port is another).
        instances = {"kdc": (f"{IPA1}:88,{PLAIN}:88,{IPA2}:88", None), "kdc-far": (f"{KDC_FAR}:88", "+10m"),
                     "kdc-near": (f"{KDC_NEAR}:88", "+2m"), "kdc-tcp": (f"{KDC_TCP}:88", None)}
        for name, (listen, _) in instances.items():
            udp = f"{KDC_TCP}:1088" if name == "kdc-tcp" else listen
            with open(os.path.join(kdc, name + ".conf"), "w") as f:
                f.write(KDC_CONF.format(realm=REALM, dir=kdc, listen=udp, tcp_listen=listen, name=name))
        env = self.kdc_env("kdc")
        subprocess.run(["kdb5_util", "-r", REALM, "create", "-s", "-P", "master-key-of-the-test"], env=env,
                       check=True, capture_output=True)
        added = subprocess.run(["kadmin.local", "-r", REALM, "-q",
                                f"addprinc -pw {PASSWORD} +requires_preauth {ACCOUNT}"],
                               env=env, check=True, capture_output=True, text=True)
        # The web service that `ipa` asks a ticket for, on both IPA servers.
        for server in ("ipa1", "ipa2"):
            subprocess.run(["kadmin.local", "-r", REALM, "-q", f"addprinc -randkey HTTP/{server}.{DOMAIN}"],
                           env=env, check=True, capture_output=True)
        if f'"{ACCOUNT}@{REALM}" created' not in added.stdout + added.stderr:
            raise RuntimeError("kadmin.local did not add the account: " + added.stdout + added.stderr)
        for name, (_, shift) in instances.items():
            env = self.kdc_env(name)
            if shift:
                # faketime's library, preloaded as the faketime command would,
                # but with no process between the test and the KDC, so that
                # ending the one ends the other. Only the wall clock moves:
                # the KDC's timers keep real time.
                env.update(LD_PRELOAD=FAKETIME_LIBRARY, FAKETIME=shift, FAKETIME_DONT_FAKE_MONOTONIC="1")
            self.server(["krb5kdc", "-n", "-r", REALM], env)

    def make_certificates(self):
        """A certificate authority of the test's own and the certificate of
        ipa1 and ipa2 that it signs, in self.tls; another authority."""
        tls = self.tls = os.path.join(self.dir, "tls")
        os.mkdir(tls)
        openssl = lambda *args: subprocess.run(["openssl", *args], check=True, capture_output=True, cwd=tls)  # noqa: E731
        openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "ca.key", "-out", "ca.crt", "-days", "2",
                "-subj", "/CN=Test authority of the simulated domain", "-addext", "basicConstraints=critical,CA:TRUE",
                "-addext", "keyUsage=critical,keyCertSign,cRLSign")
        openssl("req", "-newkey", "rsa:2048", "-nodes", "-keyout", "server.key", "-out", "server.csr",
                "-subj", f"/CN=ipa1.{DOMAIN}")
        with open(os.path.join(tls, "server.ext"), "w") as f:
            f.write(f"subjectAltName=DNS:ipa1.{DOMAIN},DNS:ipa2.{DOMAIN}\nextendedKeyUsage=serverAuth\n")
        openssl("x509", "-req", "-in", "server.csr", "-CA", "ca.crt", "-CAkey", "ca.key", "-CAcreateserial",
                "-out", "server.crt", "-days", "2", "-extfile", "server.ext")
        with open(os.path.join(tls, "ca.crt")) as f:
            self.ca = f.read()
        openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "other.key", "-out", "other.crt",
                "-days", "2", "-subj", "/CN=The authority of another domain")
        with open(os.path.join(tls, "other.crt")) as f:
            self.other_ca = f.read()

    def start_directories(self):
        self.make_certificates()
        schema = os.path.join(self.dir, "host.schema")
        with open(schema, "w") as f:
            f.write(HOST_SCHEMA)
        hashed = subprocess.run(["slappasswd", "-s", HOST_PASSWORD], check=True, capture_output=True,
                                text=True).stdout.strip()
        hosts = ("dn: cn=accounts,dc=corp,dc=example,dc=test\nobjectClass: organizationalRole\ncn: accounts\n\n"
                 "dn: cn=computers,cn=accounts,dc=corp,dc=example,dc=test\nobjectClass: organizationalRole\n"
                 f"cn: computers\n\ndn: {HOST_ENTRY}\nobjectClass: testHost\nfqdn: ws01.{DOMAIN}\n"
                 f"userPassword: {hashed}\n")
        self.no_tls_log = os.path.join(self.dir, "slapd-no-tls.log")
        for name, addresses, marker, tls in (("ipa", [IPA1, IPA2], True, True), ("plain", [PLAIN], False, False),
                                             ("no-tls", [NO_TLS], True, False)):
            folder = os.path.join(self.dir, "slapd-" + name)
            os.makedirs(os.path.join(folder, "data"))
            conf = os.path.join(folder, "slapd.conf")
            with open(conf, "w") as f:
                f.write(SLAPD_CONF.format(dir=folder, schema=schema, tls=SLAPD_TLS.format(tls=self.tls) if tls else ""))
            entry = ("dn: dc=corp,dc=example,dc=test\nobjectClass: domain\nobjectClass: extensibleObject\n"
                     "dc: corp\n" + ("info: IPA V2.0\n\n" + hosts if marker else "info: some other directory\n"))
            subprocess.run(["slapadd", "-f", conf], input=entry.encode(), check=True, capture_output=True)
            urls = " ".join(f"ldap://{a}:389/" for a in addresses)
            if name == "no-tls":  # every operation logged (stats), to see what it was sent
                with open(self.no_tls_log, "w") as log:
                    self.servers.append(self.ns.start(["slapd", "-d", "256", "-f", conf, "-h", urls], log))
            else:
                self.server(["slapd", "-d", "0", "-f", conf, "-h", urls])

    def start_listeners(self):
        script = ("import socket, sys, select\nsocks = []\nfor listen in sys.argv[1:]:\n"
                  "    a, p = listen.rsplit(':', 1)\n    s = socket.socket()\n"
                  "    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)\n"
                  "    s.bind((a, int(p)))\n    s.listen(64)\n    socks.append(s)\n"
                  "while True:\n    for s in select.select(socks, [], [])[0]:\n        s.accept()[0].close()\n")
        self.server(["/usr/bin/python3", "-c", script] + [f"{a}:{p}" for a, p in LISTENERS])

    def start_dns(self):
        for name, (address, ldap, kerberos, realm) in ZONES.items():
            if address.startswith("10."):
                continue
            command = ["dnsmasq", "--keep-in-foreground", "--conf-file=/dev/null", "--no-resolv", "--no-hosts",
                       "--bind-interfaces", f"--listen-address={address}", "--port=53", "--pid-file",
                       "--user=root", f"--local=/{DOMAIN}/"]
            command += [f"--host-record={host}.{DOMAIN},{ip}" for host, ip in HOSTS.items()]
            for priority, target in enumerate(ldap.split(",") if ldap else []):
                command.append(f"--srv-host=_ldap._tcp.{DOMAIN},{target}.{DOMAIN},389,{priority * 10},100")
            if kerberos:
                command += [f"--srv-host=_kerberos._{proto}.{DOMAIN},{kerberos}.{DOMAIN},88,0,100"
                            for proto in ("udp", "tcp")]
            if realm:
                command.append(f"--txt-record=_kerberos.{DOMAIN},{realm}")
            self.server(command)
        for address in (zone[0] for zone in ZONES.values() if not zone[0].startswith("10.")):
            wait_for(lambda: self.answers_dns(address), "dnsmasq on " + address, 20)

    def start_hostile(self):
        config = {"dns": [[address, ZONES[zone][0], mode, tcp] for address, zone, mode, tcp in HOSTILE_DNS.values()],
                  "huge": [[HUGE, True], [HUGE_NO_DEFAULT, False]], "hold": [STALL], "tls_stall": [TLS_STALL],
                  "escapes": ESCAPES,
                  "evil": EVIL, "realm": REALM, "ipa1": IPA1}
        self.server(["/usr/bin/python3", "-c", HOSTILE, json.dumps(config)])
        for address, _, mode, _ in HOSTILE_DNS.values():
            if mode == "forward":
                wait_for(lambda: self.answers_dns(address), "the hostile DNS server on " + address, 20)

    def answers_dns(self, address):
        probe = subprocess.run(self.ns.enter + ["/usr/bin/python3", "-c", "import socket,sys\n"
                               "s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM); s.settimeout(0.2)\n"
                               "s.sendto(bytes.fromhex('12340100000100000000000004697061310000010001'), (sys.argv[1], 53))\n"
                               "s.recv(512)", address], capture_output=True)
        return probe.returncode == 0

    def kdc_log(self):
        with open(os.path.join(self.dir, "kdc", "kdc.log"), encoding="utf-8", errors="replace") as f:
            return f.read()

    def close(self):
        for server in self.servers:
            server.terminate()
        for server in self.servers:
            try:
                server.wait(5)
            except subprocess.TimeoutExpired:
                server.kill()
                server.wait()
        self.ns.close()
        self.log.close()


def enrolled(host="ws01", kdc=f"ipa1.{DOMAIN}:88"):
    """The files that a join of HOST leaves: the enrolment and krb5.conf."""
    return {"/etc/ipa/default.conf": f"[global]\nbasedn = dc=corp,dc=example,dc=test\nrealm = {REALM}\n"
                                     f"domain = {DOMAIN}\nserver = ipa1.{DOMAIN}\nhost = {host}.{DOMAIN}\n",
            "/etc/krb5.conf": f"[libdefaults]\n default_realm = {REALM}\n[realms]\n {REALM} = {{\n"
                              f"  kdc = {kdc}\n  admin_server = ipa1.{DOMAIN}:749\n }}\n"}


def state_layout(keytab, **more):
    """A --state client with the keytab file `keytab` (None: none) and the
    three services enabled and active, unless `more` says otherwise."""
    return dict({"copies": {"/etc/krb5.keytab": keytab} if keytab else {}, "enabled": UNITS, "active": UNITS},
                **more)


class Row:
    """One run of the program in a fresh simulated client in the domain."""

    def __init__(self, domain, zone="healthy", options=None, files=None, remove=(), hosts="", user=None,
                 background=None, terminal=None, dns=None, table=False, state=None, scenario="", check=None,
                 specials=None, padded=None, prompt="Пароль учетной записи"):
        """`terminal`: run on a pseudo-terminal and type this line at the
        password prompt (`prompt`); stdout is then all the terminal showed. `dns`: the
        DNS servers of /etc/resolv.conf, in order (by default the zone's
        dnsmasq); a name of HOSTILE_DNS stands for its address. `table`:
        without --json. `state`: run `--state --json` instead, on a client
        laid out as this dict says (keys copies, enabled, active, before,
        lock: see INSIDE); `scenario`: the platform programs'
        (tests/sim/stub). `background`: called with the client's process id
        once it has started, while it runs. `check`: the program's arguments
        instead (--remove ...), the client laid out as `state` says.
        `specials`: what stands where a file is expected, by path: "fifo",
        "folder" or "link:TARGET". `padded`: files made this many bytes long
        by '#' at their end."""
        self.options = options if options is not None else ["-d", "ws01", "-u", ACCOUNT, "-p", PASSWORD]
        with tempfile.TemporaryDirectory() as scratch:
            os.chmod(scratch, 0o755)
            inside = os.path.join(scratch, "inside.py")
            with open(inside, "w") as f:
                f.write(INSIDE)
            report = os.path.join(scratch, "report.json")
            journal = Journal()
            servers = [HOSTILE_DNS[a][0] if a in HOSTILE_DNS else a for a in dns] if dns else [ZONES[zone][0]]
            row = {"dns": servers, "units": UNITS, "files": files or {}, "remove": list(remove),
                   "specials": specials or {}, "padded": padded or {}, "hosts": hosts, "program": PROGRAM,
                   **(state or {})}
            prefix = ["setpriv", f"--reuid={user}", f"--regid={user}", "--clear-groups"] if user else []
            with open(os.path.join(scratch, "scenario"), "w") as f:
                f.write(scenario)
            # The client's own simulated domain (the join tool's) knows the
            # account's password too.
            with open(os.path.join(scratch, "password"), "w") as f:
                f.write(PASSWORD + "\n")
            command = (domain.ns.enter + [SIM, "--fresh", "--scenario", os.path.join(scratch, "scenario"),
                                          "--admin", ACCOUNT, "--admin-password-file", os.path.join(scratch, "password")] +
                       journal.sim + ["--", "/usr/bin/python3", inside, report, json.dumps(row)] + prefix +
                       ([PROGRAM] + check if check is not None else
                        [PROGRAM, "--state", "--json"] if state is not None else
                        [PROGRAM, "-c", DOMAIN] + ([] if table else ["--json"]) + self.options))
            if terminal is not None:
                self.sim_status, stdout, stderr = on_terminal(command, terminal, prompt)
            else:
                # The client's own folder (where its platform programs record
                # their calls) must stay in reach once /tmp is sealed off.
                process = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                           stdin=subprocess.DEVNULL, env=dict(os.environ, TMPDIR="/dev/shm"))
                if background:
                    background(process.pid)
                stdout, stderr = process.communicate(timeout=120)
                self.sim_status = process.returncode
            self.stdout, self.stderr = stdout.decode(), stderr.decode()
            if not os.path.exists(report) or not os.path.getsize(report):
                raise AssertionError(f"the client did not run (status {process.returncode}): {self.stderr}")
            with open(report) as f:
                result = json.load(f)
            self.status, self.seconds, self.changed = result["status"], result["seconds"], result["changed"]
            self.left = result["left"]
            self.entries, self.raw_journal = journal.read()
        try:
            self.json = json.loads(self.stdout[self.stdout.find("{"):])
        except ValueError:
            self.json = None
        self.verdicts = {c["id"]: c["verdict"] for c in self.json["checks"]} if self.json else {}

    def __repr__(self):
        return (f"<status {self.status} in {self.seconds:.2f} s\nstdout: {self.stdout}\nstderr: {self.stderr}\n"
                f"changed: {self.changed}\nleft running: {self.left}>")


def on_terminal(command, line, prompt):
    """Runs `command` as the session leader of a new pseudo-terminal and types
    `line` once the password prompt (`prompt`) shows. Returns (status, all it
    showed as bytes, b"")."""
    pid, fd = pty.fork()
    if pid == 0:
        os.execvp(command[0], command)
    shown, typed = b"", False
    deadline = time.monotonic() + 60
    while time.monotonic() < deadline:
        ready, _, _ = select.select([fd], [], [], 0.5)
        if not ready:
            continue
        try:
            chunk = os.read(fd, 4096)
        except OSError:  # EIO: the terminal's last user is gone
            break
        if not chunk:
            break
        shown += chunk
        if not typed and prompt.encode() in shown:
            os.write(fd, line.encode() + b"\n")
            typed = True
    _, status = os.waitpid(pid, 0)
    os.close(fd)
    return os.waitstatus_to_exitcode(status), shown, b""


def parent_of(pid):
    """The parent of process `pid`, or None once it is gone."""
    try:
        with open(f"/proc/{pid}/stat", "rb") as f:
            return int(f.read().rpartition(b")")[2].split()[1])
    except (OSError, ValueError, IndexError):
        return None


def entered_processes(name, under):
    """The ids of the processes whose program is `name` and that descend
    from process `under` (a row's own; other tests may run the same program
    meanwhile)."""
    found = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            if os.readlink(f"/proc/{pid}/exe") != name:
                continue
        except OSError:
            continue
        ancestor = int(pid)
        while ancestor and ancestor > 1 and ancestor != under:
            ancestor = parent_of(ancestor)
        if ancestor == under:
            found.append(pid)
    return found


class DomainTest(unittest.TestCase):
    maxDiff = None

    @classmethod
    def setUpClass(cls):
        cls.scratch = tempfile.mkdtemp()
        os.chmod(cls.scratch, 0o755)
        cls.machine = snapshot(["/etc"], folder_times=False)
        cls.domain = SimulatedDomain(cls.scratch)

    @classmethod
    def tearDownClass(cls):
        cls.domain.close()
        shutil.rmtree(cls.scratch)

    def assertRow(self, row, status, verdicts):
        self.assertEqual(row.sim_status, 0, row)
        self.assertEqual(row.status, status, row)
        self.assertIsNotNone(row.json, row)
        self.assertEqual([c["id"] for c in row.json["checks"]], IDS, row)
        self.assertEqual(row.verdicts, verdicts, row)
        for check in row.json["checks"]:
            self.assertTrue(check["detail"], row)
            if check["verdict"] == "ok":
                self.assertEqual(check["advice"], "", check)
            if check["verdict"] in ("warning", "failed"):
                self.assertTrue(check["advice"], check)
        self.assertEqual(row.changed, [], row)
        self.assertEqual(row.left, [], row)
        self.assertNotIn(PASSWORD.encode(), row.raw_journal)
        self.assertNotIn(PASSWORD, row.stdout + row.stderr)
        self.assertRecorded(row)

    def assertRecorded(self, row):
        """The run's entries: started, one per check with its verdict, ended."""
        entries = [e for e in row.entries if e.get("SYSLOG_IDENTIFIER") == "korvana-join"]
        self.assertEqual(len(entries), len(IDS) + 2, row.entries)
        self.assertEqual({e["KORVANA_JOIN_ACTION"] for e in entries}, {"check"})
        self.assertEqual(len({e["KORVANA_JOIN_RUN"] for e in entries}), 1)
        # Each check's entry: what the report says of it (an empty advice is
        # left out).
        # (A field with control characters comes from the journal as bytes.)
        text = lambda value: value.decode() if isinstance(value, bytes) else value  # noqa: E731
        self.assertEqual([(e["KORVANA_JOIN_CHECK"], e["KORVANA_JOIN_VERDICT"], text(e["KORVANA_JOIN_DETAIL"]),
                           text(e.get("KORVANA_JOIN_ADVICE", ""))) for e in entries[1:-1]],
                         [(c["id"], c["verdict"], c["detail"], c["advice"]) for c in row.json["checks"]])
        for e in entries[1:-1]:
            self.assertNotEqual(e.get("KORVANA_JOIN_ADVICE"), "", e)
        # The host fields mean what they mean for a join of that host.
        host, domain = row.json["host"], row.json["domain"]
        for e in entries:
            self.assertEqual((e.get("KORVANA_JOIN_DOMAIN"), e.get("KORVANA_JOIN_HOST"), e.get("KORVANA_JOIN_FQDN")),
                             (domain, host, f"{host}.{domain}"), e)
        self.assertEqual(entries[-1]["KORVANA_JOIN_OUTCOME"], "failed" if row.status else "success")

    def test_each_fault_of_the_table_fails_or_warns_its_own_check_and_nothing_else(self):
        enrolled = "[global]\nbasedn = dc=other,dc=test\nrealm = OTHER.TEST\ndomain = other.test\n" \
                   "server = ipa.other.test\nhost = ws01.other.test\n"
        rows = [
            # what: (row arguments, exit status, verdicts other than ok)
            ("a healthy domain", {}, 0, {}),
            ("no SRV records", {"zone": "no-srv"}, 1,
             {"dns-srv": "failed", "ipa-server": "skipped", "ports": "skipped", "clock": "skipped",
              "credentials": "skipped"}),
            ("a realm TXT naming another realm", {"zone": "other-realm"}, 1, {"realm": "failed"}),
            ("an LDAP server without the marker", {"zone": "no-marker"}, 1, {"ipa-server": "failed"}),
            ("443 closed", {"zone": "no-https"}, 1, {"ports": "failed"}),
            ("the KDC 10 minutes ahead", {"zone": "kdc-10-min-ahead"}, 1, {"clock": "failed"}),
            ("the KDC 2 minutes ahead", {"zone": "kdc-2-min-ahead"}, 0, {"clock": "warning"}),
            ("a KDC reached over TCP only", {"zone": "kdc-tcp-only"}, 0, {}),
            ("a wrong password", {"options": ["-d", "ws01", "-u", ACCOUNT, "-p", "not-" + PASSWORD]}, 1,
             {"credentials": "failed"}),
            ("an unknown account", {"options": ["-d", "ws01", "-u", "nobody-here", "-p", PASSWORD]}, 1,
             {"credentials": "failed"}),
            ("an account without a password and no terminal", {"options": ["-d", "ws01", "-u", ACCOUNT]}, 0,
             {"credentials": "skipped"}),
            ("the host name WS01", {"options": ["-d", "WS01"]}, 0,
             {"host-name": "warning", "credentials": "skipped"}),
            ("the host name ws_01", {"options": ["-d", "ws_01"]}, 1,
             {"host-name": "failed", "credentials": "skipped"}),
            ("the host name localhost", {"options": ["-d", "localhost"]}, 1,
             {"host-name": "failed", "credentials": "skipped"}),
            ("the host name on a loopback address in /etc/hosts",
             {"hosts": f"127.0.1.1 ws01.{DOMAIN} ws01\n"}, 0, {"host-name": "warning"}),
            ("/etc/ipa/default.conf of another domain", {"files": {"/etc/ipa/default.conf": enrolled}}, 1,
             {"enrolment": "failed"}),
            ("already enrolled here",
             {"files": {"/etc/ipa/default.conf": f"[global]\ndomain = {DOMAIN}\nhost = ws01.{DOMAIN}\n"}}, 0,
             {"enrolment": "warning"}),
            ("the join tool missing", {"remove": ["/usr/bin/velto-freeipa-client"]}, 1, {"platform": "failed"}),
            ("a unit file missing", {"remove": ["/usr/lib/systemd/system/" + UNITS[-1]]}, 1,
             {"platform": "failed"}),
            ("a run without root", {"user": 65534}, 0, {}),
            ("one of two LDAP servers without the marker", {"zone": "second-server-unmarked"}, 0,
             {"ipa-server": "warning"}),
            ("one of two LDAP servers without an address", {"zone": "second-server-unnamed"}, 0,
             {"dns-srv": "warning", "ipa-server": "warning"}),
            ("a DNS server that never answers", {"zone": "silent-dns"}, 1,
             {"dns-srv": "failed", "realm": "skipped", "ipa-server": "skipped", "ports": "skipped",
              "clock": "skipped", "credentials": "skipped"}),
            ("a FIFO at /etc/ipa/default.conf", {"specials": {"/etc/ipa/default.conf": "fifo"}}, 0,
             {"enrolment": "warning"}),
            ("a link to /dev/zero at /etc/ipa/default.conf",
             {"specials": {"/etc/ipa/default.conf": "link:/dev/zero"}}, 0, {"enrolment": "warning"}),
            ("a folder at /etc/hosts", {"specials": {"/etc/hosts": "folder"}}, 0, {"host-name": "warning"}),
            ("a FIFO at /etc/resolv.conf", {"specials": {"/etc/resolv.conf": "fifo"}}, 1,
             {"dns-srv": "failed", "realm": "skipped", "ipa-server": "skipped", "ports": "skipped",
              "clock": "skipped", "credentials": "skipped"}),
        ]
        # What the detail of a check says of the fault, by row.
        holds = {
            "a FIFO at /etc/ipa/default.conf": {"enrolment": "не обычный файл (именованный канал)"},
            "a link to /dev/zero at /etc/ipa/default.conf": {"enrolment": "не обычный файл (символьное устройство)"},
            "a folder at /etc/hosts": {"host-name": "/etc/hosts не прочитать: не обычный файл (каталог)"},
            "a FIFO at /etc/resolv.conf": {"dns-srv": "/etc/resolv.conf: не обычный файл (именованный канал)",
                                           "realm": "не обычный файл"},
        }
        for what, arguments, status, verdicts in rows:
            with self.subTest(what):
                row = Row(self.domain, **arguments)
                self.assertRow(row, status, dict(ALL_OK, **verdicts))
                details = {c["id"]: c["detail"] for c in row.json["checks"]}
                for check, text in holds.get(what, {}).items():
                    self.assertIn(text, details[check], row)
                if what == "a healthy domain":
                    self.assertLess(row.seconds, 2.0, row)
                if ("zone" not in arguments and "ipa-server" not in verdicts) or \
                        arguments.get("zone", "").startswith("second-server"):
                    self.assertEqual(row.json["server"], "ipa1." + DOMAIN)
                if what == "a DNS server that never answers":
                    self.assertLess(row.seconds, 5, row)  # asked once, not once per record
        self.assertEqual(changes(self.machine, snapshot(["/etc"], folder_times=False)), [])

    def test_hostile_servers_give_the_verdict_of_what_was_measured_within_the_bound(self):
        healthy = Row(self.domain)
        self.assertRow(healthy, 0, ALL_OK)
        # The four that follow the directory servers, once they ran out of time.
        silent_directories = {"ipa-server": "failed", "ports": "skipped", "clock": "skipped",
                              "credentials": "skipped"}
        no_ldap_record = {"dns-srv": "failed", "ipa-server": "skipped", "ports": "skipped"}
        no_record = {"dns-srv": "failed", "realm": "warning", "ipa-server": "skipped", "ports": "skipped",
                     "clock": "skipped", "credentials": "skipped"}
        rows = [
            # what: (row arguments, exit status, verdicts other than ok, what bounds its time)
            # The machine's own name in /etc/hosts, as a Debian installation
            # has it: nothing but the run's own questions asks DNS.
            ("a dead first DNS server, the second healthy",
             {"dns": ["10.99.0.3", ZONES["healthy"][0]], "hosts": f"192.0.2.5 ws01.{DOMAIN} ws01\n"}, 0, {},
             healthy.seconds + 2),
            # Without it libldap asks glibc's resolver for the machine's name
            # (twice: as it is, then with the search domain) on its start,
            # which costs a second on the dead server each time.
            ("a dead first DNS server, the second healthy, the machine's name not in /etc/hosts",
             {"dns": ["10.99.0.3", ZONES["healthy"][0]]}, 0, {}, healthy.seconds + 4),
            ("two DNS servers that never answer", {"dns": ["10.99.0.3", "10.99.0.4"]}, 1,
             {"dns-srv": "failed", "realm": "skipped", "ipa-server": "skipped", "ports": "skipped",
              "clock": "skipped", "credentials": "skipped"}, 6),
            ("a DNS server that loses one question", {"dns": ["loses-the-first-question"]}, 0, {}, 6),
            ("a DNS server that drops every AAAA question", {"dns": ["drops-every-aaaa"]}, 0, {}, 6),
            ("an SRV answer too big for UDP, read over TCP", {"dns": ["big-answer-over-tcp"]}, 0,
             {"dns-srv": "warning", "ipa-server": "warning"}, 6),
            ("an SRV answer too big for UDP, TCP port 53 dropped", {"dns": ["big-answer-tcp-dropped"]}, 1,
             no_ldap_record, 8),
            ("an SRV answer too big for UDP, a DNS server that stalls over TCP", {"dns": ["big-answer-tcp-stalls"]},
             1, no_ldap_record, 8),
            ("a root entry with 20 000 naming contexts, the default one marked", {"zone": "huge-directory"}, 0, {},
             6),
            ("a root entry with 20 000 naming contexts, no default, none marked",
             {"zone": "huge-directory-unmarked"}, 1, {"ipa-server": "failed"}, 6),
            # Those given their 3 s and silent are measured, whatever became
            # of the rest.
            ("six directory servers that accept and never answer: the time runs out",
             {"zone": "stalling-directories"}, 1, silent_directories, 15),
            ("SRV and TXT answers whose records another name owns", {"dns": ["answers-for-another-name"]}, 1,
             no_record, 6),
            ("SRV answers through a CNAME chain, beside a record another name owns",
             {"dns": ["answers-through-a-cname-chain"]}, 0, {}, 6),
        ]
        print(f"\n  a healthy domain: {healthy.seconds:.2f} s", file=sys.stderr)
        for what, arguments, status, verdicts, bound in rows:
            with self.subTest(what):
                row = Row(self.domain, **arguments)
                self.assertRow(row, status, dict(ALL_OK, **verdicts))
                self.assertLess(row.seconds, bound, row)
                print(f"  {what}: {row.seconds:.2f} s", file=sys.stderr)
                checks = {c["id"]: c for c in row.json["checks"]}
                if verdicts is no_ldap_record:
                    self.assertIn("по TCP", checks["dns-srv"]["detail"], row)
                    self.assertIn("TCP 53", checks["dns-srv"]["advice"], row)
                if "zone" in arguments and arguments["zone"].startswith("huge"):
                    self.assertEqual(checks["ports"]["verdict"], "ok", row)
                    self.assertIn("открыты TCP 88, 389, 443, 464", checks["ports"]["detail"], row)
                if arguments.get("zone") == "huge-directory":
                    self.assertEqual(row.json["server"], "huge." + DOMAIN)
                    self.assertIn("dc=part15000", checks["ipa-server"]["detail"], row)
                if verdicts is silent_directories:
                    for check in ("ports", "clock", "credentials"):
                        self.assertIn("не проверено: время проверки вышло", checks[check]["detail"], row)
                    # Those that were asked did not answer: measured, and said,
                    # and so is how many the time did not reach.
                    self.assertIn(f"stall1.{DOMAIN}:389 (127.0.0.32): сервер не ответил вовремя",
                                  checks["ipa-server"]["detail"], row)
                    self.assertRegex(checks["ipa-server"]["detail"],
                                     rf"; не проверены [1-5] из 6 \(время проверки вышло\): .*stall6\.{DOMAIN}$")
                if verdicts is no_record:
                    self.assertIsNone(row.json["server"], row)
                    for check in ("dns-srv", "realm"):
                        self.assertIn("записи только другого имени: " + EVIL, checks[check]["detail"], row)
                        self.assertIn("не того имени", checks[check]["advice"], row)
                if arguments.get("dns") == ["answers-through-a-cname-chain"]:
                    self.assertEqual(row.json["server"], "ipa1." + DOMAIN)
                    self.assertNotIn(EVIL, row.stdout, row)

    def test_text_from_the_network_reaches_the_table_with_its_control_characters_escaped(self):
        row = Row(self.domain, dns=["realm-with-escapes"], table=True)
        self.assertEqual((row.sim_status, row.status, row.changed), (0, 1, []), row)
        self.assertIn("\\x1b[2J\\x1b[H\\xc2\\x9b2J\\x0dИтог: все проверки пройдены. Ввод в домен возможен.\\x0a\\x07",
                      row.stdout)
        self.assertEqual([c for c in row.stdout if ord(c) < 0x20 and c != "\n" or 0x7f <= ord(c) < 0xa0], [], row)
        self.assertEqual(row.stdout.splitlines()[-1],
                         "Итог: проверок с ошибкой: 1. Ввод в домен не удастся, пока они не исправлены.", row)
        # The JSON keeps the text as it came, escaped as JSON escapes it.
        row = Row(self.domain, dns=["realm-with-escapes"])
        self.assertRow(row, 1, dict(ALL_OK, realm="failed"))
        self.assertIn(ESCAPES, row.json["checks"][1]["detail"])

    def test_the_host_defaults_to_the_machines_short_name(self):
        row = Row(self.domain, options=[])
        self.assertRow(row, 0, dict(ALL_OK, credentials="skipped"))
        self.assertEqual((row.json["domain"], row.json["host"]), (DOMAIN, "ws01"))  # of ws01.corp.example.test

    def test_on_a_terminal_the_password_is_asked_for_with_the_echo_off(self):
        for typed, verdict in ((PASSWORD, "ok"), ("wrong", "failed")):
            with self.subTest(verdict):
                row = Row(self.domain, options=["-d", "ws01", "-u", ACCOUNT], terminal=typed)
                self.assertEqual(row.verdicts["credentials"], verdict, row)
                self.assertIn("Пароль учетной записи admin: \r\n", row.stdout)
                self.assertNotIn(typed, row.stdout)  # not echoed
                self.assertEqual(row.changed, [], row)

    def test_a_wrong_password_is_tried_once_only(self):
        before = self.domain.kdc_log().count("PREAUTH_FAILED")
        row = Row(self.domain, options=["-d", "ws01", "-u", ACCOUNT, "-p", "wrong"])
        self.assertEqual(row.verdicts["credentials"], "failed", row)
        self.assertEqual(self.domain.kdc_log().count("PREAUTH_FAILED") - before, 1, self.domain.kdc_log())

    def test_the_one_time_password_is_proven_by_a_bind_inside_tls_and_not_spent(self):
        ca = {"/etc/ipa/ca.crt": self.domain.ca}
        otp = ["-d", "ws01", "-pc", "-p", HOST_PASSWORD, "-u", ""]  # as the join is given it
        bound = 8  # three steps of 3 s would be more: a hang
        proof = f"верен: простой вход в каталог (LDAP с StartTLS) на ipa1.{DOMAIN} как {HOST_ENTRY}"
        refused = f"не принят на ipa1.{DOMAIN} (LDAP invalidCredentials, 49)"
        new_password = f"ipa host-mod ws01.{DOMAIN} --random"
        rows = [
            # what: (Row arguments, exit status, verdicts other than ok, texts of the detail, of the advice)
            ("the right one-time password", dict(options=otp, files=ca), 0, {}, [proof], []),
            # A bind is no join: the password still works.
            ("the same one-time password again", dict(options=otp, files=ca), 0, {}, [proof], []),
            ("-pc without -u, the long forms", dict(options=["--host=ws01", "--pc", "--password=" + HOST_PASSWORD],
                                                     files=ca), 0, {}, [proof], []),
            ("the domain's authority in the system's store",
             dict(options=otp, files={"/etc/ssl/certs/ca-certificates.crt": self.domain.ca}), 0, {}, [proof], []),
            ("a wrong one-time password", dict(options=otp[:4] + ["not-" + HOST_PASSWORD], files=ca), 1,
             {"credentials": "failed"}, [refused, "неверен или уже израсходован"], [new_password]),
            # slapd, like the platform's directory, says invalidCredentials
            # for an entry that does not exist.
            ("a host without an entry", dict(options=["-d", "ws99", "-pc", "-p", HOST_PASSWORD], files=ca), 1,
             {"credentials": "failed"}, [f"не принят на ipa1.{DOMAIN}", f"записи fqdn=ws99.{DOMAIN},cn=computers"],
             [f"ipa host-add ws99.{DOMAIN} --random"]),
            ("an empty one-time password", dict(options=["-d", "ws01", "-pc", "-p", ""], files=ca), 1,
             {"credentials": "failed"}, ["пуст"], [new_password]),
            ("no terminal to ask on", dict(options=["-d", "ws01", "-pc"], files=ca), 0, {"credentials": "skipped"},
             ["нет терминала"], ["-p"]),
            # The password is not sent where TLS cannot be had.
            ("no authority that vouches for the server", dict(options=otp), 0, {"credentials": "warning"},
             ["пароль не отправлен", f"ipa1.{DOMAIN}: сеанс TLS не установлен"], ["/etc/ipa/ca.crt"]),
            ("the authority of another domain", dict(options=otp, files={"/etc/ipa/ca.crt": self.domain.other_ca}), 0,
             {"credentials": "warning"}, ["пароль не отправлен"], ["центра сертификации этого домена"]),
            ("a directory server without StartTLS", dict(zone="no-starttls", options=otp, files=ca), 0,
             {"credentials": "warning"}, [f"ipa-no-tls.{DOMAIN} не дает StartTLS", "не отправляется"],
             ["StartTLS"]),
            # Silent within its whole step: measured, failed.
            ("a directory server that grants StartTLS and then says nothing",
             dict(zone="starttls-stalls", options=otp, files=ca), 1, {"credentials": "failed"},
             [f"серверы каталога не ответили: tls-stall.{DOMAIN}:389 ({TLS_STALL}): сервер не ответил вовремя"],
             ["389"]),
            ("that one first, a healthy one next", dict(zone="starttls-stalls-then-healthy", options=otp, files=ca),
             0, {}, [proof, f"; не ответили: tls-stall.{DOMAIN}"], []),
            ("no directory server of the platform", dict(zone="no-marker", options=otp, files=ca), 1,
             {"ipa-server": "failed", "credentials": "skipped"}, ["сервер каталога платформы не найден"], []),
        ]
        before = os.path.getsize(self.domain.no_tls_log)
        for what, arguments, status, verdicts, details, advice in rows:
            with self.subTest(what):
                row = Row(self.domain, **arguments)
                self.assertRow(row, status, dict(ALL_OK, **verdicts))
                self.assertLess(row.seconds, bound, row)
                check = {c["id"]: c for c in row.json["checks"]}["credentials"]
                for text in details:
                    self.assertIn(text, check["detail"], row)
                for text in advice:
                    self.assertIn(text, check["advice"], row)
                for secret in (HOST_PASSWORD, "not-" + HOST_PASSWORD):
                    self.assertNotIn(secret, row.stdout + row.stderr)
                    self.assertNotIn(secret.encode(), row.raw_journal)
        with open(self.domain.no_tls_log, encoding="utf-8", errors="replace") as f:
            f.seek(before)
            seen = f.read()
        self.assertIn("SRCH base=", seen)  # it was asked, anonymously
        self.assertNotIn("BIND dn=\"fqdn", seen)  # and never sent the password

    def test_on_a_terminal_the_one_time_password_is_asked_for_too(self):
        row = Row(self.domain, options=["-d", "ws01", "-pc"], files={"/etc/ipa/ca.crt": self.domain.ca},
                  terminal=HOST_PASSWORD, prompt="Пароль: ")
        self.assertEqual(row.verdicts["credentials"], "ok", row)
        self.assertNotIn(HOST_PASSWORD, row.stdout)  # not echoed
        self.assertNotIn(HOST_PASSWORD.encode(), row.raw_journal)

    def test_a_server_that_never_answers_is_given_up_in_bounded_time_and_the_password_never_shows(self):
        seen = []

        def look_at_the_command_line(row_pid):
            def running():
                seen[:] = entered_processes(os.path.realpath(PROGRAM), row_pid)
                return seen
            wait_for(running, "korvana-join-check running", 10)
            time.sleep(0.2)  # well past the start-up
            with open(f"/proc/{seen[0]}/cmdline", "rb") as f:
                seen.append(f.read())

        row = Row(self.domain, zone="silent-server", background=look_at_the_command_line)
        self.assertRow(row, 1, dict(ALL_OK, **{"ipa-server": "failed", "ports": "failed", "clock": "failed",
                                               "credentials": "skipped"}))
        self.assertIsNone(row.json["server"])
        self.assertLess(row.seconds, 15, row)
        self.assertGreater(row.seconds, 5, row)  # it did wait for the silent server
        cmdline = seen[-1]
        self.assertNotIn(PASSWORD.encode(), cmdline)
        self.assertIn(b"*" * min(len(PASSWORD), len("********")), cmdline)  # the mask

    # --- korvana-join-check --state ------------------------------------------

    def keytab(self, host, then=()):
        """A keytab file with the current key of host/HOST.DOMAIN (a new
        principal), after which each of `then` is given to kadmin.local;
        returns (its path, its key version)."""
        principal = f"host/{host}.{DOMAIN}"
        path = os.path.join(self.scratch, host + ".keytab")
        env = self.domain.kdc_env("kdc")
        for query in [f"addprinc -randkey +requires_preauth {principal}", f"ktadd -k {path} {principal}",
                      *(q.format(principal=principal) for q in then)]:
            subprocess.run(["kadmin.local", "-r", REALM, "-q", query], env=env, check=True, capture_output=True)
        listed = subprocess.run(["klist", "-k", path], check=True, capture_output=True, text=True).stdout
        return path, max(int(line.split()[0]) for line in listed.splitlines() if principal in line)

    def assertState(self, arguments, status, state, verdicts, texts, server="ipa1."):
        """Runs --state in a client laid out by `arguments` (Row's) and holds
        its report to `status`, `state`, the verdicts other than ok, the
        texts that each check's detail holds ({id: [text]}) and the server
        (its name up to the domain); returns the row."""
        row = Row(self.domain, **arguments)
        self.assertEqual((row.sim_status, row.status), (0, status), row)
        self.assertEqual(row.json["state"], state, row)
        self.assertEqual([c["id"] for c in row.json["checks"]], STATE_IDS, row)
        self.assertEqual(row.verdicts, dict({i: "ok" for i in STATE_IDS}, **verdicts), row)
        details = {c["id"]: c["detail"] for c in row.json["checks"]}
        for check, holds in texts.items():
            for text in holds:
                self.assertIn(text, details[check], row)
        if row.verdicts["enrolment"] != "ok":
            self.assertEqual((row.json["domain"], row.json["host"], row.json["server"]), (None, None, None))
        else:  # the join tool of the simulated client names its own server
            self.assertEqual((row.json["domain"], row.json["server"]), (DOMAIN, server + DOMAIN), row)
        self.assertEqual(row.changed, [], row)
        self.assertEqual(row.left, [], row)
        self.assertLess(row.seconds, 15, row)
        self.assertNotIn(PASSWORD, row.stdout + row.stderr)
        self.assertNotIn(PASSWORD.encode(), row.raw_journal)
        # One run of action state, recorded like a check.
        mine = [e for e in row.entries if e.get("KORVANA_JOIN_ACTION") == "state"]
        self.assertEqual([(e["KORVANA_JOIN_CHECK"], e["KORVANA_JOIN_VERDICT"]) for e in mine[1:-1]],
                         [(c["id"], c["verdict"]) for c in row.json["checks"]], row.entries)
        self.assertEqual(mine[-1]["KORVANA_JOIN_STATE"], state)
        return row

    def test_the_state_tells_joined_half_joined_broken_busy_and_not_joined_and_why(self):
        good, _ = self.keytab("ws01")
        rotated, old_version = self.keytab("ws02", ["cpw -randkey {principal}"])
        other, _ = self.keytab("ws03")
        gone, _ = self.keytab("ws04", ["delprinc -force {principal}"])
        garbage = os.path.join(self.scratch, "garbage.keytab")
        with open(garbage, "wb") as f:
            f.write(b"not a keytab \xd0\n")

        def layout(keytab=good, **more):
            return state_layout(keytab, **more)

        join = [JOIN_PROGRAM, "-i", "--domain=" + DOMAIN,
                "--account=" + ACCOUNT, "--password=" + PASSWORD, "--host=ws01"]
        lock = "pid=4242\nfront_end=console\nadmin=alice\nsince=2026-12-16T14:37:37+03:00\nrun=0f3c\n"
        krb5_only = {"/etc/krb5.conf": enrolled()["/etc/krb5.conf"]}
        # A local user who is not root writes the entries of a failed join
        # of korvana-join's own shape into the journal.
        forged = [b"SYSLOG_IDENTIFIER=korvana-join\nKORVANA_JOIN_RUN=f0f0\nKORVANA_JOIN_ACTION=join\n" + rest
                  for rest in (b"MESSAGE=start\n", b"KORVANA_JOIN_OUTCOME=failed\nKORVANA_JOIN_FAILED_STAGE=5\n"
                                                    b"KORVANA_JOIN_STAGES=9\nMESSAGE=forged\n")]
        forge = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "/usr/bin/python3", "-c",
                 "import socket\ns = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)\n"
                 f"for entry in {forged!r}:\n    s.sendto(entry, '/run/systemd/journal/socket')\n"]
        rows = [
            # what: (Row arguments, status, state, verdicts other than ok, {id: texts its detail holds})
            ("a joined machine whose keytab works", dict(files=enrolled(), state=layout()), 0, "joined", {},
             {"keytab": [f"host/ws01.{DOMAIN}@{REALM}", "выдал билет"], "enrolment": [f"ws01.{DOMAIN}"]}),
            ("its key rotated on the KDC", dict(files=enrolled("ws02"), state=layout(rotated)), 1, "broken",
             {"keytab": "failed"}, {"keytab": [f"версии {old_version}", "отверг"]}),
            ("a keytab without the host's principal", dict(files=enrolled(), state=layout(other)), 1, "broken",
             {"keytab": "failed"}, {"keytab": [f"нет ключей host/ws01.{DOMAIN}@{REALM}"]}),
            ("no keytab", dict(files=enrolled(), state=layout(None)), 1, "broken", {"keytab": "failed"},
             {"keytab": ["/etc/krb5.keytab нет"]}),
            ("a keytab file that is not one", dict(files=enrolled(), state=layout(garbage)), 1, "broken",
             {"keytab": "failed"}, {"keytab": ["не удалось прочитать /etc/krb5.keytab"]}),
            ("a principal the KDC does not know", dict(files=enrolled("ws04"), state=layout(gone)), 1, "broken",
             {"keytab": "failed"}, {"keytab": ["не знает"]}),
            ("a KDC that never answers", dict(files=enrolled(kdc=f"dead.{DOMAIN}:88"), state=layout()), 0, "joined",
             {"keytab": "warning", "clock": "skipped"}, {"keytab": ["не ответил"]}),
            ("the services disabled", dict(files=enrolled(), state=layout(enabled=[], active=[])), 1, "half-joined",
             {"services": "failed"}, {"services": [UNITS[-1] + " (disabled)"]}),
            ("the services enabled and not active", dict(files=enrolled(), state=layout(active=UNITS[:-1])), 0,
             "joined", {"services": "warning"}, {"services": [UNITS[-1] + " (inactive)"]}),
            ("a held lock", dict(files=enrolled(), state=layout(lock=lock)), 0, "busy", {"lock": "warning"},
             {"lock": ["alice", "2026-12-16T14:37:37+03:00", "0f3c"]}),
            ("a join that failed at its Salt stage",
             dict(files=krb5_only, state=layout(enabled=[], active=[], before=[join]),
                  scenario="korvana-salt-call patch_gp.run_update -> exit=1 stderr='Salt: the master did not answer'\n"),
             1, "half-joined", {"services": "failed", "last-run": "failed"},
             {"last-run": [f"на этапе {SALT_STAGE} из {len(stage_table.JOIN)}", "Salt: the master did not answer"]}),
            ("a failed run in the journal that a user other than root wrote",
             dict(files=enrolled(), state=layout(before=[forge])), 0, "joined", {}, {}),
            ("a run without root", dict(files=enrolled(), state=layout(), user=65534), 0, "joined",
             {"keytab": "skipped", "last-run": "skipped"}, {"keytab": ["root"], "last-run": ["root"]}),
            ("a machine never joined", dict(state={}), 1, "not-joined",
             {"enrolment": "failed", "keytab": "skipped", "clock": "skipped", "services": "skipped"}, {}),
        ]
        for what, arguments, status, state, verdicts, texts in rows:
            with self.subTest(what):
                row = self.assertState(arguments, status, state, verdicts, texts,
                                       "ipa." if arguments.get("files") is krb5_only else "ipa1.")
                if what == "a KDC that never answers":
                    self.assertGreater(row.seconds, 2, row)  # it did wait, within its bound
                if what == "a join that failed at its Salt stage":
                    last = row.json["checks"][-1]
                    self.assertEqual((last["action"], last["outcome"], last["stage"], last["stages"], last["reason"]),
                                     ("join", "failed", SALT_STAGE, len(stage_table.JOIN),
                                      "Salt: the master did not answer"), last)
                    self.assertRegex(last["run"], "^[0-9a-f]{32}$")
                self.assertIsNone(row.json["matches"], "no join was asked about")
        # With a join to compare with, the report says whether the enrolment
        # is that join's, the names compared as DNS does; nothing else changes.
        for domain, host, matches in ((DOMAIN.upper(), "WS01", True), (DOMAIN, "ws02", False)):
            with self.subTest(domain=domain, host=host):
                row = Row(self.domain, files=enrolled(), state=layout(),
                          check=["--state", "--json", "-c", domain, "-d", host])
                self.assertEqual((row.sim_status, row.status, row.json["state"]), (0, 0, "joined"), row)
                self.assertIs(row.json["matches"], matches, row)

    def test_the_removals_check_finds_no_enrolment_no_ticket_a_wrong_password_and_a_closed_server(self):
        def enrolled(server="ipa1"):
            return {"/etc/ipa/default.conf": f"[global]\nbasedn = dc=corp,dc=example,dc=test\nrealm = {REALM}\n"
                                             f"domain = {DOMAIN}\nserver = {server}.{DOMAIN}\nhost = ws01.{DOMAIN}\n",
                    "/etc/krb5.conf": f"[libdefaults]\n default_realm = {REALM}\n dns_lookup_kdc = false\n"
                                      " default_ccache_name = FILE:/run/krb5cc_%{uid}\n"
                                      f"[realms]\n {REALM} = {{\n  kdc = {server}.{DOMAIN}:88\n }}\n"}
        kinit = {"before": [["/bin/sh", "-c", f"echo '{PASSWORD}' | kinit {ACCOUNT}"]]}
        rows = [
            # what: (Row arguments, options after --remove, status, verdicts other than ok, {id: texts})
            ("a machine never joined", dict(), [], 1,
             {"enrolment": "failed", "ticket": "skipped", "server": "skipped"}, {"enrolment": ["не введён"]}),
            ("no ticket in the default cache", dict(files=enrolled()), [], 1, {"ticket": "failed"},
             {"ticket": ["FILE:/run/krb5cc_0", "нет билета"]}),
            ("admin's ticket in the default cache", dict(files=enrolled(), state=kinit), [], 0, {},
             {"ticket": [f"{ACCOUNT}@{REALM}", f"HTTP/ipa1.{DOMAIN}@{REALM}"], "server": ["443"]}),
            ("the account's right password", dict(files=enrolled()), ["-u", ACCOUNT, "-p", PASSWORD], 0, {},
             {"ticket": ["пароль верен"]}),
            ("a wrong password", dict(files=enrolled()), ["-u", ACCOUNT, "-p", "not-" + PASSWORD], 1,
             {"ticket": "failed"}, {"ticket": ["неверный пароль"]}),
            ("a server that does not answer on 443", dict(files=enrolled("ipa2"), state=kinit), [], 1,
             {"server": "failed"}, {"server": ["443"]}),
        ]
        for what, arguments, options, status, verdicts, texts in rows:
            with self.subTest(what):
                failures = self.domain.kdc_log().count("PREAUTH_FAILED")
                row = Row(self.domain, check=["--remove", "--json"] + options, **arguments)
                self.assertEqual((row.sim_status, row.status), (0, status), row)
                self.assertEqual([c["id"] for c in row.json["checks"]], REMOVAL_IDS, row)
                self.assertEqual(row.verdicts, dict({i: "ok" for i in REMOVAL_IDS}, **verdicts), row)
                details = {c["id"]: c["detail"] for c in row.json["checks"]}
                for check, holds in texts.items():
                    for text in holds:
                        self.assertIn(text, details[check], row)
                for check in row.json["checks"]:
                    if check["verdict"] in ("ok", "failed"):
                        self.assertEqual(check["advice"] == "", check["verdict"] == "ok", check)
                if verdicts.get("ticket") == "failed" and not options:
                    advice = row.json["checks"][1]["advice"]
                    self.assertIn("kinit", advice)
                    self.assertIn("-u", advice)
                known = "enrolment" not in verdicts
                self.assertEqual((row.json["domain"], row.json["host"]),
                                 (DOMAIN, f"ws01.{DOMAIN}") if known else (None, None), row)
                # The service ticket goes into the user's own cache, and nothing else changes.
                self.assertEqual([p for p in row.changed if p != "/run/krb5cc_0"], [], row)
                self.assertLess(row.seconds, 15, row)
                self.assertNotIn(PASSWORD, row.stdout + row.stderr)
                self.assertNotIn(PASSWORD.encode(), row.raw_journal)
                mine = [e for e in row.entries if e.get("SYSLOG_IDENTIFIER") == "korvana-join"]
                self.assertEqual({e["KORVANA_JOIN_ACTION"] for e in mine}, {"check"})
                self.assertEqual([(e["KORVANA_JOIN_CHECK"], e["KORVANA_JOIN_VERDICT"]) for e in mine[1:-1]],
                                 [(c["id"], c["verdict"]) for c in row.json["checks"]], row.entries)
                if what == "a wrong password":  # proven once only
                    self.assertEqual(self.domain.kdc_log().count("PREAUTH_FAILED") - failures, 1)

    def test_the_state_names_what_stands_where_a_file_is_expected_and_nothing_holds_it_past_its_bound(self):
        good, _ = self.keytab("ws05")
        files = enrolled("ws05")
        conf, keytab, krb5 = "/etc/ipa/default.conf", "/etc/krb5.keytab", "/etc/krb5.conf"

        def including(target):
            return dict(files, **{krb5: f"include {target}\n" + files[krb5]})
        fifo, folder, zero = "не обычный файл (именованный канал)", "не обычный файл (каталог)", \
            "не обычный файл (символьное устройство)"
        unenrolled = {"enrolment": "warning", "keytab": "skipped", "clock": "skipped", "services": "skipped"}
        no_keys = {"keytab": "failed"}
        unconfigured = {"keytab": "failed", "clock": "skipped"}
        big = 2 << 20
        rows = [
            # what: (Row arguments, status, state, verdicts other than ok, {id: texts its detail holds})
            ("a FIFO at the enrolment", dict(files=files, specials={conf: "fifo"}, state=state_layout(good)), 0,
             "broken", unenrolled, {"enrolment": [conf, fifo]}),
            ("a folder at the enrolment", dict(files=files, specials={conf: "folder"}, state=state_layout(good)), 0,
             "broken", unenrolled, {"enrolment": [conf, folder]}),
            ("a link to /dev/zero at the enrolment",
             dict(files=files, specials={conf: "link:/dev/zero"}, state=state_layout(good)), 0, "broken", unenrolled,
             {"enrolment": [conf, zero]}),
            ("an enrolment of 2 MiB", dict(files=files, padded={conf: big}, state=state_layout(good)), 0, "broken",
             unenrolled, {"enrolment": [conf, "файл больше 1 МиБ"]}),
            ("a FIFO at the keytab", dict(files=files, specials={keytab: "fifo"}, state=state_layout(None)), 1,
             "broken", no_keys, {"keytab": [f"{keytab}: {fifo}"]}),
            ("a folder at the keytab", dict(files=files, specials={keytab: "folder"}, state=state_layout(None)), 1,
             "broken", no_keys, {"keytab": [f"{keytab}: {folder}"]}),
            ("a link to /dev/zero at the keytab",
             dict(files=files, specials={keytab: "link:/dev/zero"}, state=state_layout(None)), 1, "broken", no_keys,
             {"keytab": [f"{keytab}: {zero}"]}),
            ("a keytab of 2 MiB", dict(files=files, padded={keytab: big}, state=state_layout(good)), 1, "broken",
             no_keys, {"keytab": [f"не удалось прочитать {keytab}: файл больше 1 МиБ"]}),
            ("a FIFO at krb5.conf", dict(files=files, specials={krb5: "fifo"}, state=state_layout(good)), 1, "broken",
             unconfigured, {"keytab": [f"{krb5}: {fifo}"], "clock": [fifo]}),
            ("an include of a FIFO in krb5.conf",
             dict(files=including("/etc/krb5.conf.d/site"), specials={"/etc/krb5.conf.d/site": "fifo"},
                  state=state_layout(good)), 1, "broken", unconfigured,
             {"keytab": [f"{krb5} включает /etc/krb5.conf.d/site: {fifo}"]}),
            ("an include of /dev/zero in krb5.conf", dict(files=including("/dev/zero"), state=state_layout(good)), 1,
             "broken", unconfigured, {"keytab": [f"{krb5} включает /dev/zero: {zero}"]}),
            ("a FIFO at resolv.conf, the KDC named", dict(files=files, specials={"/etc/resolv.conf": "fifo"},
                                                         state=state_layout(good)), 0, "joined",
             {"keytab": "warning", "clock": "skipped"},
             {"keytab": [f"имя KDC ipa1.{DOMAIN} не разрешить: /etc/resolv.conf: {fifo}"]}),
            ("the keys still proven beside those", dict(files=files, state=state_layout(good)), 0, "joined", {},
             {"keytab": ["выдал билет"]}),
            # A systemctl that hangs after starting a helper of its own that
            # keeps its output open: both are killed at the bound.
            ("a systemctl that hangs, its helper with it",
             dict(files=files, state=state_layout(good), scenario="systemctl is-enabled * -> hold=60 hang=60\n"), 0,
             "joined", {"services": "warning"}, {"services": ["systemctl не ответил за 3 с"]}),
        ]
        for what, arguments, status, state, verdicts, texts in rows:
            with self.subTest(what):
                self.assertState(arguments, status, state, verdicts, texts)

    def test_the_state_takes_no_credentials_and_no_host_name_without_a_domain(self):
        # Usage errors only: nothing runs on this machine.
        for options in (["-d", "ws01"], ["-u", ACCOUNT], ["-c", DOMAIN, "-u", ACCOUNT, "-p", PASSWORD], ["-c", ""]):
            with self.subTest(options=options):
                done = subprocess.run([PROGRAM, "--state", *options], capture_output=True, text=True)
                self.assertEqual(done.returncode, 2, done)
                self.assertIn("--state", done.stderr)


    def test_a_stop_signal_during_a_check_records_the_runs_end_as_stopped(self):
        # The silent server keeps the checks waiting for seconds; a Ctrl-C
        # (SIGINT) meanwhile ends the program by it at once, the run's end
        # recorded, and no report printed.
        def interrupt(row_pid):
            found = []

            def running():
                found[:] = entered_processes(os.path.realpath(PROGRAM), row_pid)
                return found
            wait_for(running, "korvana-join-check running", 10)
            time.sleep(0.5)  # well past the start-up, into the checks
            os.kill(int(found[0]), signal.SIGINT)

        row = Row(self.domain, zone="silent-server", background=interrupt)
        self.assertEqual(row.status, -signal.SIGINT, row)
        self.assertLess(row.seconds, 4, row)
        self.assertIsNone(row.json, row)
        entries = [e for e in row.entries if e.get("SYSLOG_IDENTIFIER") == "korvana-join"]
        self.assertEqual([e.get("KORVANA_JOIN_OUTCOME") for e in entries], [None, "stopped"], entries)
        self.assertEqual({e["KORVANA_JOIN_ACTION"] for e in entries}, {"check"})
        self.assertEqual(len({e["KORVANA_JOIN_RUN"] for e in entries}), 1)
        self.assertEqual(entries[-1]["KORVANA_JOIN_SIGNAL"], str(int(signal.SIGINT)))
        self.assertEqual(entries[-1]["PRIORITY"], "3")
        self.assertNotIn(PASSWORD.encode(), row.raw_journal)


def skip_unless_runnable():
    """Exits 77 where the simulated domain cannot be built."""
    if os.geteuid() != 0:
        print("SKIPPED: needs root, for the namespaces", file=sys.stderr)
        sys.exit(77)
    if not FAKETIME_LIBRARY:
        print("SKIPPED: no libfaketime (faketime, scripts/install-deps)", file=sys.stderr)
        sys.exit(77)
    for tool in ("dnsmasq", "slapd", "slapadd", "slappasswd", "krb5kdc", "kdb5_util", "kadmin.local", "nsenter",
                 "unshare", "setpriv", "ip", "openssl"):
        if not shutil.which(tool, path="/usr/sbin:/usr/bin:/sbin:/bin"):
            print(f"SKIPPED: no {tool} (scripts/install-deps)", file=sys.stderr)
            sys.exit(77)
    os.environ["PATH"] = "/usr/sbin:/usr/bin:/sbin:/bin"


def main():
    global PROGRAM, JOIN_PROGRAM
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    PROGRAM = os.path.abspath(sys.argv.pop(1))
    take_check_lists(sys.argv.pop(1))
    JOIN_PROGRAM = os.path.join(os.path.dirname(PROGRAM), "korvana-join")
    if len(sys.argv) > 1 and not sys.argv[1].startswith("-"):
        JOIN_PROGRAM = os.path.abspath(sys.argv.pop(1))
    skip_unless_runnable()
    unittest.main()


if __name__ == "__main__":
    main()
