"""Where a secret is left on a simulated client (tests/sim): in its files,
its journal, the command lines and environments of its processes, and what
Ansible printed; whole, in the encodings that tools write it in, or in part.

A secret is looked for as `needles(secret)`: its text as UTF-8 and as the
console's escape rule gives it (\\uXXXX), JSON, Python's repr, the shell's
quoting, %XX, base64 (at each of its three alignments), hex, UTF-16; and,
with `part`, each run of that many characters of it (also of its escaped
form), so that neither a copy cut short nor one split in two goes unseen.
"""
import base64
import json
import os
import shlex
import subprocess
import threading
import time
import urllib.parse


def escaped(text):
    """The console's escape rule: a backslash doubled, non-ASCII as \\uXXXX."""
    return "".join("\\\\" if c == "\\" else c if ord(c) < 0x80 else f"\\u{ord(c):04x}" for c in text)


def needles(secret, part=None):
    """The byte strings that betray `secret` (text)."""
    raw = secret.encode("utf-8")
    found = {raw, escaped(secret).encode(), json.dumps(secret)[1:-1].encode(),
             json.dumps(secret, ensure_ascii=False)[1:-1].encode(), repr(secret)[1:-1].encode(),
             shlex.quote(secret).encode(), urllib.parse.quote(secret, safe="").encode(),
             urllib.parse.quote_plus(secret).encode(), raw.hex().encode(), raw.hex().upper().encode(),
             secret.encode("utf-16-le"), secret.encode("unicode_escape")}
    for shift in range(3):  # base64 of the secret wherever it stands: its groups that it alone decides
        coded = base64.b64encode(b"\0" * shift + raw)
        found.add(coded[4 if shift else 0:-4])
    if part:
        for text in (secret, escaped(secret)):
            found.update(text[i:i + part].encode() for i in range(len(text) - part + 1))
    return {n for n in found if n}


def grep(needle_set, paths):
    """The files below `paths` (files or folders) that hold one of
    `needle_set`, by GNU grep's search for many fixed strings at once."""
    paths = [p for p in paths if os.path.exists(p)]
    if not paths:
        return []
    patterns = b"\n".join(sorted(needle_set)) + b"\n"
    done = subprocess.run(["grep", "-rlaF", "--no-messages", "-f", "/dev/stdin", "--"] + paths, input=patterns,
                          stdout=subprocess.PIPE, check=False)
    return done.stdout.decode("utf-8", "replace").splitlines()


def holds(data, needle_set):
    """The needles of `needle_set` that stand in `data` (bytes)."""
    return sorted(n for n in needle_set if n in data)


def client_files(c):
    """What a simulated client `c` (tests/sim/fleet.py's Client) keeps of
    its own: the upper layers of its /usr, /etc and /var overlays (every
    file written there), and its /run, /root and /opt."""
    layers = c.path(c.sim_dir + "/layers")
    return [os.path.join(layers, d, "upper") for d in ("usr", "etc", "var")] + \
        [c.path(d) for d in ("/run", "/root", "/opt")]


def journal(c):
    """Every entry of the client's systemd-journald (korvana-sim
    --real-journal), every field, in journalctl's export format; b"" where
    it runs none."""
    folder = c.path("/run/log/journal")
    if not os.path.isdir(folder):
        return b""
    subprocess.run(["nsenter", "-t", str(c.pid), "-m", "-u", "journalctl", "--sync"],
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=False)
    return subprocess.run(["journalctl", "--directory", folder, "-o", "export", "--no-pager"],
                          stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, check=False).stdout


class Processes:
    """Samples, while it runs (a `with` block), the command line and the
    environment of every process of the clients `clients`: `seen` holds
    {(client name, "cmdline" or "environ", the bytes)}, the command line's
    words joined by spaces."""

    def __init__(self, clients, every=0.02):
        self.clients, self.every = clients, every
        self.seen = set()
        self.stopped = threading.Event()
        self.thread = threading.Thread(target=self.sample, daemon=True)

    def __enter__(self):
        self.namespaces = {os.readlink(f"/proc/{c.pid}/ns/mnt"): c.name for c in self.clients}
        self.thread.start()
        return self

    def __exit__(self, *exc):
        self.stopped.set()
        self.thread.join()

    def sample(self):
        while not self.stopped.is_set():
            for pid in filter(str.isdigit, os.listdir("/proc")):
                try:
                    name = self.namespaces.get(os.readlink(f"/proc/{pid}/ns/mnt"))
                    if name is None:
                        continue
                    for what in ("cmdline", "environ"):
                        with open(f"/proc/{pid}/{what}", "rb") as f:
                            self.seen.add((name, what, f.read().replace(b"\0", b" ")))
                except OSError:
                    pass
            time.sleep(self.every)

    def holding(self, needle_set, allowed=lambda cmdline: False):
        """What was seen that holds a needle, but command lines that
        `allowed` lets hold it: [(client, what, the bytes)]."""
        return sorted((name, what, data) for name, what, data in self.seen
                      if holds(data, needle_set) and not (what == "cmdline" and allowed(data)))
