#!/usr/bin/python3
"""The program's parser against Python 3.11's argparse on random command lines.

    tests/console_app/command_line_diff_test.py PATH/TO/parse_probe [SEED [COUNT]]

Builds argparse with the program's options, draws COUNT command lines (fixed
seed) from valid and invalid words, sends them to parse_probe and to
argparse, and compares the outcome: the help, a usage error, or the parsed
values. Error texts are not compared. Prints the first differing command
lines and exits 1 if any differ.

One difference is intended: argparse turns an attached "--" value
(--domain=--, -c--) into an empty list; the program keeps "--".
"""
import argparse
import json
import random
import subprocess
import sys

FLAGS = ["gui", "reboot", "force", "pc", "remove"]
TEXTS = ["domain", "account", "password", "host"]


class Help(Exception):
    pass


class UsageError(Exception):
    pass


class Reference(argparse.ArgumentParser):
    """argparse as the program sets it up, raising instead of exiting."""

    def print_help(self, file=None):
        pass

    def exit(self, status=0, message=None):
        raise Help()  # only the help ends the parser through exit()

    def error(self, message):
        raise UsageError(message)


def reference_parser():
    p = Reference(prog="korvana-join",
                  description="Example of a single flag acting as a boolean and an option.")
    p.add_argument("-i", "--gui", action="store_true")
    p.add_argument("-r", "--reboot", action="store_true")
    p.add_argument("-f", "--force", action="store_true")
    p.add_argument("-c", "--domain")
    p.add_argument("-u", "--account")
    p.add_argument("-pc", "--pc", action="store_true")
    p.add_argument("-p", "--password")
    p.add_argument("-d", "--host")
    p.add_argument("-R", "--remove", action="store_true")
    return p


def to_bytes(text):
    """A word as the program receives it: UTF-8, lone surrogates as raw bytes."""
    return text.encode("utf-8", "surrogateescape")


def reference_outcome(parser, words, exceptions):
    try:
        ns = parser.parse_args(words)
    except Help:
        return ("help",)
    except UsageError:
        return ("error",)
    values = []
    for name in FLAGS + TEXTS:
        value = getattr(ns, name)
        if value == []:  # argparse's fault with an attached "--": the value is "--"
            exceptions[0] += 1
            value = "--"
        values.append((name, to_bytes(value) if isinstance(value, str) else value))
    return ("run", tuple(sorted(values)))


def probe_outcomes(probe, lines):
    feed = bytearray()
    for words in lines:
        feed += b"%d\n" % len(words)
        for w in words:
            feed += to_bytes(w) + b"\0"
    out = subprocess.run([probe], input=bytes(feed), stdout=subprocess.PIPE, check=True).stdout
    results = []
    for line in out.decode("ascii").splitlines():
        r = json.loads(line)
        if r["outcome"] != "run":
            results.append((r["outcome"],))
            continue
        values = [(n, r[n]) for n in FLAGS]
        values += [(n, None if r[n] is None else r[n].encode("latin-1")) for n in TEXTS]
        results.append(("run", tuple(sorted(values))))
    if len(results) != len(lines):
        sys.exit("parse_probe answered %d of %d command lines" % (len(results), len(lines)))
    return results


# Values: plain, empty, with "=", dash-led, shaped like negative numbers (also
# with other scripts' digits, and with the line end that argparse's $ lets
# through), with spaces, non-ASCII, and a byte that is not UTF-8.
VALUES = ["corp", "", "a=b", "=", "=foo", "c", "-5", "-.5", "-0.25", "-5.", "-1e3", "-x", "-",
          "--", "-x y", "x y", " ", "Пароль", "é", "\udcff", "-\u0663", "-\uff15", "-\u0663.\u0663",
          "-\U0001d7ce", "-\u00b2", "-5\n", "-5\n\n", "-\n", "-c", "-pc", "--dom", "-h", "--h",
          "--p", "-i", "--gui"]
FLAG_WORDS = ["-i", "-r", "-f", "-R", "-pc", "--gui", "--reboot", "--force", "--pc", "--remove",
              "--g", "--gu", "--reb", "--rem", "--f", "--fo", "--pc"]
HELP_WORDS = ["-h", "--help", "--he", "--hel"]
VALUE_OPTIONS = ["-c", "-u", "-p", "-d", "--domain", "--account", "--password", "--host",
                 "--dom", "--acc", "--pa", "--pas", "--ho"]
AMBIGUOUS = ["--p", "--re", "--h", "--r", "--p=x", "--re=1", "--h=", "--=x", "--="]
UNKNOWN = ["-x", "--unknown", "-1e3", "-X=1", "---", "-é", "--gui-x", "-5.", "-x=-", "-display",
           "-1", "-5", "-.5", "stray", "", "x y", "-x y", "Пароль", "\udcff", "=", "-"]


def random_word(rng):
    """One or two words: an option, perhaps with its value, or something else."""
    kind = rng.choices(
        ["flag", "flag=", "help", "detached", "attached", "combined", "ambiguous", "--", "unknown"],
        [14, 3, 3, 14, 12, 14, 1, 2, 5])[0]
    if kind == "flag":
        return [rng.choice(FLAG_WORDS)]
    if kind == "flag=":
        return [rng.choice(FLAG_WORDS + ["-h"]) + "=" + rng.choice(["1", "", "yes", "i", "c", "ri", "=", "--"])]
    if kind == "help":
        return [rng.choice(HELP_WORDS)]
    if kind == "detached":
        option = rng.choice(VALUE_OPTIONS)
        return [option] if rng.random() < 0.1 else [option, rng.choice(VALUES)]
    if kind == "attached":
        option = rng.choice(VALUE_OPTIONS)
        value = rng.choice(VALUES)
        if option.startswith("--"):
            return [option + "=" + value]
        return [option + rng.choice(["", "="]) + value]
    if kind == "combined":
        word = "-" + "".join(rng.choice("irfRh") for _ in range(rng.randint(1, 3)))
        tail = rng.random()
        if tail < 0.45:
            word += rng.choice("cupd")
            rest = rng.random()
            if rest < 0.3:
                word += rng.choice(VALUES)
            elif rest < 0.5:
                word += "=" + rng.choice(VALUES)
            elif rest < 0.9:
                return [word, rng.choice(VALUES)]
        elif tail < 0.6:
            word += rng.choice(["x", "=", "=1", "-", "5", "é", " "])
        elif tail < 0.7:
            word += "pc"
        return [word]
    if kind == "ambiguous":
        return [rng.choice(AMBIGUOUS)]
    if kind == "--":
        return ["--"]
    return [rng.choice(UNKNOWN)]


def random_line(rng):
    words = []
    for _ in range(rng.choice([0, 1, 2, 2, 3, 3, 4, 5])):
        words += random_word(rng)
    return words


# Cases that the rules single out, checked before the random ones.
FIXED = [["-h", "--h"], ["-h", "-c"], ["-c", "-h"], ["-i=1", "-h"], ["-x", "-h"], ["stray", "-i"],
         ["-i", "--"], ["--", "--p"], ["-rc=foo"], ["-c=foo"], ["-hx"], ["-ih"], ["-hc"], ["-hc", "x"],
         ["--domain=--"], ["-c--"], ["-ic--"], ["-pc=c", "corp"], ["-c", "-x y"], ["-c", "-5\n"],
         ["-c", "-\u0663"], ["--=x"], ["-pcx"], ["-ipc"], ["-c", "--", "x"], []]


def main():
    if sys.version_info[:2] != (3, 11):
        sys.exit("the reference is Python 3.11's argparse; this is Python %d.%d" % sys.version_info[:2])
    probe = sys.argv[1]
    seed = int(sys.argv[2]) if len(sys.argv) > 2 else 20240611
    count = int(sys.argv[3]) if len(sys.argv) > 3 else 5000
    rng = random.Random(seed)
    lines = FIXED + [random_line(rng) for _ in range(count)]

    exceptions = [0]
    parser = reference_parser()
    expected = [reference_outcome(parser, words, exceptions) for words in lines]
    got = probe_outcomes(probe, lines)
    differing = [(w, e, g) for w, e, g in zip(lines, expected, got) if e != g]

    tally = {}
    for e in expected:
        tally[e[0]] = tally.get(e[0], 0) + 1
    print("%d command lines (seed %d): %s; %d with an attached \"--\" value; %d differ"
          % (len(lines), seed, ", ".join("%s %d" % kv for kv in sorted(tally.items())),
             exceptions[0], len(differing)))
    for words, e, g in differing[:10]:
        print("  %r\n    argparse: %r\n    program:  %r" % (words, e, g))
    return 1 if differing else 0


if __name__ == "__main__":
    sys.exit(main())
