#!/usr/bin/python3
"""Tests of the journal message catalog (data/korvana-join.catalog), checked
with systemd's own tool in a scratch root: journalctl --root=SCRATCH
--update-catalog builds SCRATCH's catalog database from the file, as a
Debian system does from /usr/lib/systemd/catalog.

    tests/data/catalog_test.py [unittest arguments]

Needs journalctl (systemd) and, for the Russian texts, localedef with the
ru_RU locale source (locales): the locale is made in the scratch folder.
"""
import os
import re
import shutil
import subprocess
import tempfile
import unittest

CATALOG = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "data", "korvana-join.catalog")

KINDS = ("run started", "stage passed", "stage tolerated", "stage failed", "run ended",
         "pre-flight check ended")


def message_ids(text):
    """{id: kind} by the catalog's heading comments ("# Stage failed" over
    its first id line). The program defines the ids; a unit test checks that
    the catalog's are the program's."""
    ids, heading = {}, None
    for line in text.splitlines():
        if line.startswith("# ") and heading is None:
            heading = line[2:].strip().lower()
        elif line.startswith("-- ") and heading:
            ids[line.split()[1]] = heading
            heading = None
        elif not line.strip():
            heading = None
    return ids


with open(CATALOG, encoding="utf-8") as catalog_file:
    MESSAGE_IDS = message_ids(catalog_file.read())
LANGUAGES = ("", "ru")  # "" is the default, English
FIELDS = {"KORVANA_JOIN_" + name for name in (
    "RUN", "ACTION", "FRONT_END", "ADMIN", "DOMAIN", "ACCOUNT", "HOST", "STAGE", "STAGES", "COMMAND",
    "STATUS", "DURATION_MS", "OUTCOME", "FAILED_STAGE", "RUN_OF", "SINCE", "UNTIL", "CHECK", "VERDICT",
    "DETAIL", "ADVICE")}
# What an administrator must be told after a failure.
FAILURE_ADVICE = {
    "stage failed": ["journalctl -o verbose KORVANA_JOIN_RUN=@KORVANA_JOIN_RUN@ -p err",
                     "-S @KORVANA_JOIN_SINCE@ -U @KORVANA_JOIN_UNTIL@", "korvana-join -i -f -c ",
                     "-d @KORVANA_JOIN_HOST@", "korvana-join -i -R", "THE REMOVAL"],
    "run ended": ["journalctl -x KORVANA_JOIN_RUN=@KORVANA_JOIN_RUN@ -p err",
                  "-S @KORVANA_JOIN_SINCE@ -U @KORVANA_JOIN_UNTIL@"],
    # After a check: how to see the run, and check again.
    "pre-flight check ended": ["journalctl -o short-iso KORVANA_JOIN_RUN=@KORVANA_JOIN_RUN@",
                               "korvana-join-check -c @KORVANA_JOIN_DOMAIN@"],
}


def parse(text):
    """{(id, language): (headers, body)} of a catalog's text. Fails on what
    journalctl would not see: an id line that is not an id line, a repeated
    entry, an entry without headers."""
    entries, key, lines = {}, None, []

    def close():
        if key is not None:
            head, _, body = "\n".join(lines).partition("\n\n")
            headers = dict(line.split(": ", 1) for line in head.splitlines())
            entries[key] = (headers, body.strip("\n"))

    for number, line in enumerate(text.splitlines(), 1):
        if line.startswith("#"):
            continue
        if line.startswith("--"):
            match = re.fullmatch(r"-- ([0-9a-f]{32})(?: ([a-z]{2}))?", line)
            if not match:
                raise AssertionError(f"line {number}: not a message id line: {line!r}")
            close()
            key, lines = (match[1], match[2] or ""), []
            if key in entries:
                raise AssertionError(f"line {number}: {key} again")
        elif key is None:
            if line.strip():
                raise AssertionError(f"line {number}: text before the first message id")
        else:
            lines.append(line)
    close()
    return entries


def journalctl(root, *args, russian_locale=None):
    env = dict(os.environ, LC_ALL="C.UTF-8")
    if russian_locale:
        env.update(LOCPATH=russian_locale, LC_ALL="ru_RU.UTF-8")
    return subprocess.run(["journalctl", "--root=" + root] + list(args), capture_output=True,
                          text=True, env=env, timeout=60)


def check(test, catalog_text, scratch, russian_locale):
    """Every check of one catalog text, as test's assertions."""
    entries = parse(catalog_text)
    test.assertEqual(sorted(MESSAGE_IDS.values()), sorted(KINDS))
    test.assertEqual(set(entries), {(i, lang) for i in MESSAGE_IDS for lang in LANGUAGES})
    for (message_id, lang), (headers, body) in entries.items():
        what = f"{MESSAGE_IDS[message_id]} ({lang or 'en'})"
        if MESSAGE_IDS[message_id] == "stage passed":
            # The kind a passing run has most of: one line, so that journalctl -x
            # of such a run stays short.
            test.assertEqual(set(headers), {"Subject", "Defined-By"}, what)
            test.assertEqual(len(body.splitlines()), 1, what)
        else:
            test.assertEqual(set(headers), {"Subject", "Defined-By", "Documentation"}, what)
            test.assertEqual(headers["Documentation"], "man:korvana-join-check(8)"
                             if MESSAGE_IDS[message_id] == "pre-flight check ended" else "man:korvana-join(8)",
                             what)
        test.assertEqual(headers["Defined-By"], "korvana-join", what)
        test.assertTrue(body, what)
        if lang:
            test.assertRegex(headers["Subject"], "[а-яА-Я]", what)
        else:
            test.assertTrue((headers["Subject"] + body).isascii(), what)
        used = set(re.findall(r"@([A-Z0-9_]+)@", headers["Subject"] + body))
        test.assertLessEqual(used, FIELDS, what)
        for advice in FAILURE_ADVICE.get(MESSAGE_IDS[message_id], []):
            test.assertIn(advice, body, what)

    root = os.path.join(scratch, "root")
    folder = os.path.join(root, "usr", "lib", "systemd", "catalog")
    os.makedirs(folder)
    with open(os.path.join(folder, "korvana-join.catalog"), "w", encoding="utf-8") as f:
        f.write(catalog_text)
    result = journalctl(root, "--update-catalog")
    test.assertEqual((result.returncode, result.stderr), (0, ""))

    for lang, locale in (("", None), ("ru", russian_locale)):
        listed = journalctl(root, "--list-catalog", russian_locale=locale)
        test.assertEqual(listed.returncode, 0, listed.stderr)
        test.assertEqual(listed.stdout.splitlines(),
                         sorted(f"{i} korvana-join: {entries[i, lang][0]['Subject']}" for i in MESSAGE_IDS))
        for message_id in MESSAGE_IDS:
            dumped = journalctl(root, "--dump-catalog", message_id, russian_locale=locale)
            test.assertEqual(dumped.returncode, 0, dumped.stderr)
            test.assertIn(entries[message_id, lang][1], dumped.stdout)


class CatalogTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.scratch = tempfile.mkdtemp()
        cls.locale = os.path.join(cls.scratch, "locale")
        os.mkdir(cls.locale)
        subprocess.run(["localedef", "-i", "ru_RU", "-f", "UTF-8", os.path.join(cls.locale, "ru_RU.UTF-8")],
                       check=True, capture_output=True, timeout=120)
        with open(CATALOG, encoding="utf-8") as f:
            cls.text = f.read()

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.scratch)

    def check(self, text):
        scratch = tempfile.mkdtemp(dir=self.scratch)
        check(self, text, scratch, self.locale)

    def test_journalctl_builds_a_database_of_the_five_messages_in_english_and_russian(self):
        self.check(self.text)

    def test_a_faulty_catalog_fails_the_check(self):
        stage_ended = "-- " + next(i for i, kind in MESSAGE_IDS.items() if kind == "stage failed")
        cases = {  # what is wrong: the text
            "text before any id, which journalctl refuses": "Subject: x\n\n" + self.text,
            "an id line journalctl reads as text": self.text.replace(stage_ended + " ru", stage_ended + "ru"),
            "an id in capitals": self.text.replace(stage_ended, stage_ended.upper()),
            "an entry twice": self.text + "\n" + self.text[self.text.index(stage_ended):],
            "a language missing": self.text.replace(stage_ended + " ru", "-- 00000000000000000000000000000000 ru"),
            "an unknown field": self.text.replace("@KORVANA_JOIN_STATUS@", "@KORVANA_JOIN_STATE@", 1),
            "no advice": self.text.replace("korvana-join -i -R", "korvana-join -i"),
        }
        for what, text in cases.items():
            with self.subTest(what):
                with self.assertRaises(AssertionError):
                    self.check(text)

    def test_journalctl_itself_reports_a_catalog_it_cannot_read(self):
        # So that its status is worth checking above.
        root = tempfile.mkdtemp(dir=self.scratch)
        os.makedirs(os.path.join(root, "usr", "lib", "systemd", "catalog"))
        with open(os.path.join(root, "usr", "lib", "systemd", "catalog", "bad.catalog"), "w") as f:
            f.write("Subject: no message id\n")
        result = journalctl(root, "--update-catalog")
        self.assertNotEqual(result.returncode, 0)
        self.assertIn("bad.catalog:1", result.stderr)


if __name__ == "__main__":
    unittest.main(verbosity=2)
