#!/usr/bin/python3
"""Tests of the fake system journal (tests/sim/fake-journald) and of
korvana-sim's --system-journal, which runs it inside the simulated client.

    tests/sim/fake_journald_test.py FakeJournaldTest      (any user)
    tests/sim/fake_journald_test.py SystemJournalTest     (root, namespaces, cc, libsystemd-dev)

SystemJournalTest exits with 77 (skipped) where the simulated client cannot
be built: not root, or no mount and UTS namespaces.
"""
import array
import json
import os
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import unittest

# The end-to-end tests' helpers: waiting, and the check of what the simulated
# client needs.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
from e2e_test import namespaces_missing, wait_for  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
FAKE_JOURNALD = os.path.join(HERE, "fake-journald")
SIM = os.path.join(HERE, "korvana-sim")
NOBODY = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"]


def binary_field(name, value):
    return name + b"\n" + struct.pack("<Q", len(value)) + value + b"\n"


def read_entries(path):
    with open(path, encoding="ascii") as f:
        return [json.loads(line) for line in f]


class FakeJournald:
    """fake-journald at a socket in a scratch folder, for one test."""

    def __init__(self, scratch):
        self.socket = os.path.join(scratch, "run", "systemd", "journal", "socket")
        self.output = os.path.join(scratch, "entries")
        self.proc = subprocess.Popen([FAKE_JOURNALD, self.socket, self.output], stderr=subprocess.PIPE)
        wait_for(lambda: os.path.exists(self.socket) or self.proc.poll() is not None, "the socket")
        self.sender = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)

    def send(self, payload, fds=()):
        ancillary = [(socket.SOL_SOCKET, socket.SCM_RIGHTS, array.array("i", fds))] if fds else []
        self.sender.sendmsg([payload], ancillary, 0, self.socket)

    def stop(self):
        """Stops it by SIGTERM; returns its status, its entries and its raw bytes."""
        self.sender.close()
        self.proc.send_signal(signal.SIGTERM)
        _, err = self.proc.communicate(timeout=10)
        with open(self.output + ".raw", "rb") as f:
            raw = f.read()
        return self.proc.returncode, err.decode(errors="replace"), read_entries(self.output), raw


class FakeJournaldTest(unittest.TestCase):
    def setUp(self):
        scratch = tempfile.TemporaryDirectory()
        self.addCleanup(scratch.cleanup)
        self.journald = FakeJournald(scratch.name)
        self.addCleanup(lambda: self.journald.proc.poll() is None and self.journald.proc.kill())

    def stop(self):
        status, err, entries, raw = self.journald.stop()
        self.assertEqual((status, err), (0, ""))
        return entries, raw

    def test_datagrams_are_decoded_as_journald_decodes_them(self):
        cases = [  # payload, the entries recorded
            (b"MESSAGE=hello\nPRIORITY=6\n", [{"MESSAGE": "hello", "PRIORITY": "6"}]),
            (b"MESSAGE=a=b\n", [{"MESSAGE": "a=b"}]),
            (b"EMPTY=\n", [{"EMPTY": ""}]),
            ("MESSAGE=Этап 2\n".encode(), [{"MESSAGE": "Этап 2".encode().decode("latin-1")}]),
            (b"TAG=a\nTAG=b\nOTHER=c\nTAG=d\n", [{"TAG": ["a", "b", "d"], "OTHER": "c"}]),
            (b"A=1\n\nB=2\n", [{"A": "1"}, {"B": "2"}]),
            (b"# a comment\n.control\nA=1\n", [{"A": "1"}]),
            (b"A=1\n\n", [{"A": "1"}]),
            (binary_field(b"MULTI", b"line one\nline two\x00\xff") + b"A=1\n",
             [{"MULTI": "line one\nline two\x00\xff", "A": "1"}]),
            (binary_field(b"EMPTY", b""), [{"EMPTY": ""}]),
            (binary_field(b"BIG", b"x" * 150000), [{"BIG": "x" * 150000}]),  # within any send buffer
        ]
        for payload, _ in cases:
            self.journald.send(payload)
        entries, _ = self.stop()
        expected = [dict(e, _TRANSPORT_FORM="datagram") for _, es in cases for e in es]
        self.assertEqual(entries, expected)

    def test_an_entry_passed_in_a_memfd_is_read_whole_from_its_start(self):
        for seal in (True, False):
            fd = os.memfd_create("journal-entry", os.MFD_ALLOW_SEALING if seal else 0)
            os.write(fd, b"MESSAGE=from a memfd\n" + binary_field(b"MULTI", b"a\nb") + b"SEALED=%d\n" % seal)
            if seal:
                import fcntl
                fcntl.fcntl(fd, fcntl.F_ADD_SEALS, fcntl.F_SEAL_SHRINK | fcntl.F_SEAL_GROW |
                            fcntl.F_SEAL_WRITE | fcntl.F_SEAL_SEAL)
            # The descriptor's offset is at its end after the write.
            self.journald.send(b"", [fd])
            os.close(fd)
        entries, raw = self.stop()
        self.assertEqual(entries, [{"MESSAGE": "from a memfd", "MULTI": "a\nb", "SEALED": seal,
                                    "_TRANSPORT_FORM": "memfd"} for seal in ("1", "0")])
        self.assertIn(b"from a memfd", raw)

    def test_a_malformed_datagram_is_recorded_as_such_and_the_next_one_still_counts(self):
        pipe_read, pipe_write = os.pipe()
        self.addCleanup(os.close, pipe_read)
        self.addCleanup(os.close, pipe_write)
        memfd = os.memfd_create("entry")
        self.addCleanup(os.close, memfd)
        os.write(memfd, b"A=1\n")
        write_only = os.open(os.path.join(os.path.dirname(self.journald.output), "entry"),
                             os.O_WRONLY | os.O_CREAT, 0o600)
        self.addCleanup(os.close, write_only)
        cases = [  # payload, descriptors, a word of the reason
            (b"lower=1\n", [], "invalid field name"),
            (b"_TRUSTED=1\n", [], "invalid field name"),
            (b"1ST=1\n", [], "invalid field name"),
            (b"=1\n", [], "invalid field name"),
            (b"N" * 65 + b"=1\n", [], "invalid field name"),
            (b"A=1\nB=2", [], "trailing bytes"),
            (b"\nA=1\n", [], "empty entry"),
            (b"# only a comment\n", [], "no entry"),
            (b"MULTI\n\x05\x00\x00", [], "no room for its length"),
            (b"MULTI\n" + struct.pack("<Q", 10) + b"short\n", [], "value bytes"),
            (b"MULTI\n" + struct.pack("<Q", 1) + b"ab\n", [], "value bytes"),
            (b"", [], "empty datagram"),
            (b"A=1\n", [memfd], "beside a payload"),
            (b"", [memfd, memfd], "2 file descriptors"),
            (b"", [pipe_read], "not a regular file"),
            (b"", [write_only], "cannot be read"),
        ]
        for payload, fds, _ in cases:
            self.journald.send(payload, fds)
            self.journald.send(b"GOOD=1\n")
        entries, _ = self.stop()
        self.assertEqual(len(entries), 2 * len(cases), entries)
        for (payload, fds, reason), malformed, good in zip(cases, entries[::2], entries[1::2]):
            with self.subTest(payload=payload, fds=len(fds)):
                self.assertEqual(set(malformed), {"_MALFORMED", "_TRANSPORT_FORM"})
                self.assertIn(reason, malformed["_MALFORMED"])
                self.assertEqual(good, {"GOOD": "1", "_TRANSPORT_FORM": "datagram"})

    def test_the_raw_file_holds_every_byte_received_in_order(self):
        memfd = os.memfd_create("entry")
        os.write(memfd, b"FROM_MEMFD=\xd0\xb9\n")
        payloads = [b"A=1\n", binary_field(b"B", b"\x00\n\xff"), b"bad\n"]
        for payload in payloads:
            self.journald.send(payload)
        self.journald.send(b"", [memfd])
        os.close(memfd)
        _, raw = self.stop()
        self.assertEqual(raw, b"".join(payloads) + b"FROM_MEMFD=\xd0\xb9\n")

    def test_anyone_may_send_and_sigterm_records_what_is_still_queued(self):
        self.assertEqual(os.stat(self.journald.socket).st_mode & 0o7777, 0o666)
        self.assertEqual(os.stat(os.path.dirname(self.journald.socket)).st_mode & 0o7777, 0o755)
        # Stopped, it reads nothing: the datagrams wait in its queue (the
        # kernel's default queue holds 10) until SIGTERM lets it go on.
        self.journald.proc.send_signal(signal.SIGSTOP)
        for n in range(8):
            self.journald.send(b"N=%d\n" % n)
        self.journald.proc.send_signal(signal.SIGTERM)
        self.journald.proc.send_signal(signal.SIGCONT)
        entries, _ = self.stop()
        self.assertEqual([e["N"] for e in entries], [str(n) for n in range(8)])


# A real libsystemd sender: argv[1] is the size of a field BIG of "x"s; the
# entry carries a value with a line end, which libsystemd sends in the binary
# form, and a Cyrillic one.
SENDER_C = r"""
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <systemd/sd-journal.h>

int main(int argc, char **argv) {
    size_t size = argc > 1 ? strtoul(argv[1], NULL, 10) : 0;
    char *big = malloc(size + 1);
    if (!big) return 2;
    memset(big, 'x', size);
    big[size] = '\0';
    int r = sd_journal_send("MESSAGE=Этап 2 из 9", "PRIORITY=3", "MULTI=line one\nline two",
                            "BIG=%s", big, "SIZE=%zu", size, NULL);
    free(big);
    if (r < 0) { fprintf(stderr, "sd_journal_send: %s\n", strerror(-r)); return 1; }
    return 0;
}
"""

# Larger than any datagram: libsystemd asks for an 8 MiB send buffer, which
# the kernel doubles, so this size never fits and takes the memfd path.
# (2 MiB still goes as one datagram where the send buffer may be that large.)
MEMFD_SIZE = 17 << 20


class SystemJournalTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.scratch = tempfile.TemporaryDirectory()
        os.chmod(cls.scratch.name, 0o755)  # the sender runs as nobody too
        source = os.path.join(cls.scratch.name, "sender.c")
        cls.sender = os.path.join(cls.scratch.name, "sender")
        with open(source, "w", encoding="utf-8") as f:
            f.write(SENDER_C)
        # Without the location, libsystemd's CODE_FILE, CODE_LINE and CODE_FUNC.
        subprocess.run(["cc", "-Wall", "-Werror", "-DSD_JOURNAL_SUPPRESS_LOCATION", "-o", cls.sender,
                        source, "-lsystemd"], check=True)

    @classmethod
    def tearDownClass(cls):
        cls.scratch.cleanup()

    def sim(self, command, system_journal=True):
        """Runs COMMAND (a shell line) in the client; returns its status, its
        standard output and the recorded entries and raw bytes (or None)."""
        with tempfile.TemporaryDirectory() as out:
            path = os.path.join(out, "entries")
            options = ["--system-journal", path] if system_journal else []
            result = subprocess.run([SIM] + options + ["--", "/bin/sh", "-c", command],
                                    cwd=self.scratch.name, capture_output=True, timeout=120)
            self.assertEqual(result.stderr, b"")
            if not system_journal:
                self.assertEqual(os.listdir(out), [])
                return result.returncode, result.stdout, None, None
            with open(path + ".raw", "rb") as f:
                return result.returncode, result.stdout, read_entries(path), f.read()

    def test_libsystemd_entries_from_root_and_from_nobody_are_recorded_field_by_field(self):
        nobody = " ".join(NOBODY)
        status, _, entries, raw = self.sim(f"./sender 10 && {nobody} ./sender 2097152")
        self.assertEqual(status, 0)
        for entry, size in zip(entries, (10, 2097152)):
            self.assertEqual(entry.pop("BIG"), "x" * size)
            # Where the entry came as one datagram or as a memfd depends on
            # the machine's send buffer limit for nobody.
            self.assertIn(entry.pop("_TRANSPORT_FORM"), ("datagram", "memfd"))
            self.assertEqual(entry, {"MESSAGE": "Этап 2 из 9".encode().decode("latin-1"), "PRIORITY": "3",
                                     "MULTI": "line one\nline two", "SIZE": str(size),
                                     "SYSLOG_IDENTIFIER": "sender"})
        self.assertEqual(len(entries), 2)
        self.assertIn(binary_field(b"MULTI", b"line one\nline two"), raw)

    def test_an_entry_too_large_for_a_datagram_comes_whole_in_a_memfd(self):
        status, _, entries, raw = self.sim(f"./sender {MEMFD_SIZE}")
        self.assertEqual(status, 0)
        self.assertEqual([(e["_TRANSPORT_FORM"], len(e["BIG"]), e["SIZE"]) for e in entries],
                         [("memfd", MEMFD_SIZE, str(MEMFD_SIZE))])
        self.assertEqual(len(raw), len(b"BIG=\n") + MEMFD_SIZE + sum(
            len(f) for f in (binary_field(b"MULTI", b"line one\nline two"), b"PRIORITY=3\n",
                             "MESSAGE=Этап 2 из 9\n".encode(), b"SIZE=%d\n" % MEMFD_SIZE,
                             b"SYSLOG_IDENTIFIER=sender\n")))

    def test_logger_from_util_linux_sends_its_fields_file(self):
        with open(os.path.join(self.scratch.name, "fields"), "w", encoding="utf-8") as f:
            f.write("MESSAGE=hello\nKORVANA_JOIN_RUN=0123456789abcdef0123456789abcdef\n")
        status, _, entries, _ = self.sim("logger --journald=fields")
        self.assertEqual(status, 0)
        self.assertEqual(entries, [{"MESSAGE": "hello", "KORVANA_JOIN_RUN": "0123456789abcdef0123456789abcdef",
                                    "SYSLOG_IDENTIFIER": "logger", "_TRANSPORT_FORM": "datagram"}])

    def test_every_entry_sent_before_the_command_ends_is_recorded_in_order(self):
        status, _, entries, _ = self.sim("for n in $(seq 200); do echo \"N=$n\" >f; logger --journald=f; done")
        self.assertEqual(status, 0)
        self.assertEqual([e["N"] for e in entries], [str(n) for n in range(1, 201)])

    def test_without_the_option_there_is_no_journal_socket_and_sends_fail_silently(self):
        status, stdout, _, _ = self.sim("test ! -e /run/systemd && ./sender 10", system_journal=False)
        # sd_journal_send reports success where no journal runs.
        self.assertEqual((status, stdout), (0, b""))

    def test_the_command_s_status_and_output_pass_through(self):
        status, stdout, entries, raw = self.sim("echo out; exit 3")
        self.assertEqual((status, stdout, entries, raw), (3, b"out\n", [], b""))


if __name__ == "__main__":
    if "SystemJournalTest" in sys.argv[1:]:
        reason = namespaces_missing()
        if reason:
            print(f"SKIPPED: the simulated Korvana client needs root and mount/UTS namespaces ({reason})")
            sys.exit(77)
    unittest.main(verbosity=2)
