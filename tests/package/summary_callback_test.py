#!/usr/bin/python3
"""The roll-out's summary (deploy/ansible/callback_plugins/korvana_join_summary.py)
against hosts that write on the controller's terminal.

    tests/package/summary_callback_test.py [unittest arguments]

The callback is fed a play that uses the role and the results of its hosts,
as Ansible gives them, and what it prints is read back: a host's text (its
state, its last run's reason, what holds its lock, its report, its msg, its
outcome itself) neither steers the terminal nor begins a line of its own.
Needs ansible-core; exits 77 without it.
"""
import os
import re
import sys
import unittest

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
import client  # noqa: E402

ANSIBLE_DIR, ROLE = client.ANSIBLE_DIR, client.ROLE
# The four shapes of a terminal's takeover (its title set, the screen
# cleared, the line erased, a block of the summary forged), a C1 control as
# UTF-8, a byte that is not UTF-8 as Ansible decodes it, a right-to-left
# override (a name shown as another's) and Unicode's line separator.
SHAPES = {  # shape: (the host's text, as the summary shows it)
    "title": ("\x1b]0;owned\x07", r"\x1b]0;owned\x07"),
    "clear screen": ("\x1b[2J", r"\x1b[2J"),
    "erase line": ("\x1b[2K\rjoined", r"\x1b[2K\rjoined"),
    "forged block": ("\njoined (1):\n  evil-host", r"\njoined (1):\n  evil-host"),
    "C1 as UTF-8": ("\u009b2J", r"\u009b2J"),
    "C1 as a raw byte": ("\udc9b2J", r"\x9b2J"),
    "right-to-left override": ("ws01-\u202etxt.exe", r"ws01-\u202etxt.exe"),
    "line separator": ("\u2028joined", r"\u2028joined"),
}
CONTROL = re.compile("[\x00-\x1f\x7f-\x9f\u061c\u200b-\u200f\u2028-\u202e\u2060-\u2069\ufeff\ud800-\udfff]")


class Display:
    """What the callback prints, line by line."""

    def __init__(self):
        self.lines = []

    def banner(self, text):
        self.lines.append(text)

    def display(self, text):
        self.lines.append(text)


class Thing:
    """An object with the attributes and methods given."""

    def __init__(self, **members):
        for name, value in members.items():
            setattr(self, name, (lambda v: lambda *a, **k: v)(value) if name.startswith("get_") else value)


def play(hosts):
    role = Thing(get_name="korvana_join", _role_path=ROLE)
    variables = Thing(get_vars={"ansible_play_hosts_all": hosts})
    return Thing(get_name="Join", get_roles=[role], get_variable_manager=variables)


def result(host, **fields):
    return Thing(_host=Thing(get_name=host), _result=fields, task_name="korvana_join")


class SummaryTest(unittest.TestCase):
    maxDiff = None

    @classmethod
    def setUpClass(cls):
        path = os.path.join(ANSIBLE_DIR, "callback_plugins", "korvana_join_summary.py")
        cls.summary = client.load("korvana_join_summary", path)

    def printed(self, results, hosts=("ws01.corp.example.test",)):
        callback = self.summary.CallbackModule()
        callback._display = Display()
        callback.v2_playbook_on_play_start(play(list(hosts)))
        callback.v2_playbook_on_task_start(Thing(tags=[]), False)
        for kind, one in results:
            getattr(callback, "v2_runner_on_" + kind)(one)
        callback.v2_playbook_on_stats(None)
        return callback._display.lines

    def assert_tamper_proof(self, lines, hosts=("ws01.corp.example.test",)):
        for line in lines:
            self.assertIsNone(CONTROL.search(line), repr(line))
        headings = [line for line in lines if re.fullmatch(r"\S.* \(\d+\):", line)]
        members = [line.strip() for line in lines if re.fullmatch(r"  \S+", line)]
        self.assertEqual(len(headings), 1, lines)
        self.assertEqual(sorted(members), sorted(hosts), lines)

    def test_a_hosts_texts_are_printed_with_their_controls_escaped_on_the_lines_they_belong_to(self):
        for shape, (text, shown) in SHAPES.items():
            with self.subTest(shape=shape):
                busy = result("ws01.corp.example.test", ansible_facts={"korvana_join_outcome": "busy"},
                              host_state="busy" + text, last_reason="refused" + text, holder="pid 7" + text,
                              msg="busy: pid 7" + text, report=["busy: pid 7" + text])
                lines = self.printed([("failed", busy)])
                self.assert_tamper_proof(lines)
                self.assertEqual(lines[1:], ["busy (1):", "  ws01.corp.example.test", "      state: busy" + shown,
                                             "      last run failed: refused" + shown, "      busy: pid 7" + shown])

    def test_a_hosts_msg_and_report_text_are_one_line_each_and_its_outcome_one_heading(self):
        text, shown = ("".join(shapes) for shapes in zip(*SHAPES.values()))
        lines = self.printed([
            ("failed", result("ws01.corp.example.test", msg="MODULE FAILURE" + text)),
            ("ok", result("ws02.corp.example.test", ansible_facts={"korvana_join_outcome": "joined" + text},
                          report=text)),
            ("unreachable", result("ws03.corp.example.test", msg="cut" + text)),
        ], hosts=("ws01.corp.example.test", "ws02.corp.example.test", "ws03.corp.example.test"))
        self.assertEqual(lines[1:], ["failed (1):", "  ws01.corp.example.test", "      MODULE FAILURE" + shown,
                                     "unreachable (1):", "  ws03.corp.example.test", "      cut" + shown,
                                     # an outcome of no known name, after the known ones
                                     "joined" + shown + " (1):", "  ws02.corp.example.test", "      " + shown])


if __name__ == "__main__":
    try:
        import ansible.plugins.callback  # noqa: F401  pylint: disable=unused-import
    except ImportError:
        print("SKIPPED: no ansible-core", file=sys.stderr)
        sys.exit(77)
    unittest.main(verbosity=2)
