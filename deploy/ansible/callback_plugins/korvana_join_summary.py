# The roll-out's summary, printed on the control machine after the recap of
# every play that uses the role korvana_join. Ansible loads it by itself from
# this folder beside the playbook. What a host said (a holder, a reason, the
# report's lines, the outcome itself) is printed through the role's shown()
# (library/korvana_join.py, loaded from the role that the play uses), so
# that no host steers this terminal or adds a line of its own.
from __future__ import annotations

import importlib.util
import os
import sys

from ansible.plugins.callback import CallbackBase

DOCUMENTATION = r"""
name: korvana_join_summary
type: aggregate
short_description: Lists what korvana_join did to each host
description:
  - After a play that uses the role korvana_join, lists its hosts by outcome - joined, left alone,
    removed, not joined, would join, would remove, would install (check mode), started (a run
    whose end the play did not see), waiting for credentials (a play that ended before
    korvana_join_otp_host made them), busy (another korvana-join run holds the host), failed (with
    the reason), unreachable, and never tried (the batches that did not start).
  - Each outcome is the fact korvana_join_outcome that the role's module returns, with the host's
    state before (C(korvana-join-check --state) - joined, half-joined, broken, not-joined, busy),
    the reason of a failed last run, and the lines of its result's C(report) (the failed stage, its
    reason, the pre-flight's failed and warning checks).
  - Ansible's recap alone hides some of this - a host whose join succeeded while another host of its
    batch failed is ended silently, and the batches never started are missing from it.
"""

ROLE = "korvana_join"
# The tag of the role's first task, which fails a batch before any of its
# hosts starts when the batch before lost too many (or it is too large): the
# roll-out stops there.
STOP_TAG = "korvana_join_stop"
ORDER = ["joined", "left alone", "removed", "not joined", "would join", "would remove", "would install",
         "started", "waiting for credentials", "busy", "failed", "unreachable", "never tried"]


def lines_of(value):
    """The lines of a result's report (a list), or its msg: one line, its
    line ends shown as \\n."""
    if isinstance(value, list):
        return [str(line) for line in value]
    return [str(value)] if value else []


def role_rules(role_path):
    """The role's module file, loaded for its shown()."""
    location = importlib.util.spec_from_file_location("korvana_join_rules",
                                                      os.path.join(role_path, "library", "korvana_join.py"))
    rules = importlib.util.module_from_spec(location)
    writes, sys.dont_write_bytecode = sys.dont_write_bytecode, True  # no __pycache__ beside the role
    try:
        location.loader.exec_module(rules)
    finally:
        sys.dont_write_bytecode = writes
    return rules


class CallbackModule(CallbackBase):
    CALLBACK_VERSION = 2.0
    CALLBACK_TYPE = "aggregate"
    CALLBACK_NAME = "korvana_join_summary"
    CALLBACK_NEEDS_ENABLED = False

    def __init__(self):
        super().__init__()
        self.plays = {}  # (name, hosts) of a play: (name, [host names], {host: (outcome, [detail lines])})
        self.current = None
        self.stopping = False  # the task now running is the stop rule
        self.stopped = ""  # why the roll-out stopped
        self.shown = None  # the role's shown(), once a play uses the role

    # Sent again for each batch, with a copy of the play: its hosts are all
    # of them, the batches not yet started among them, and with its name
    # they tell the play.
    def v2_playbook_on_play_start(self, play):
        self.current = None
        role = next((role for role in play.get_roles() if role.get_name() == ROLE), None)
        if role is None:
            return
        if self.shown is None:
            self.shown = role_rules(role._role_path).shown  # pylint: disable=protected-access
        hosts = list(play.get_variable_manager().get_vars(play=play).get("ansible_play_hosts_all", []))
        key = (play.get_name(), tuple(hosts))
        self.plays.setdefault(key, (play.get_name(), hosts, {}))
        self.current = self.plays[key][2]

    def v2_playbook_on_task_start(self, task, is_conditional):
        self.stopping = STOP_TAG in task.tags

    def v2_playbook_on_handler_task_start(self, task):
        self.stopping = False

    def _note(self, result, outcome, details):
        if self.current is None:
            return
        # The host's state as korvana-join-check --state found it, and why
        # its last run failed, before this run's own lines.
        state = result._result.get("host_state")
        reason = result._result.get("last_reason")
        head = ([f"state: {state}"] if state else []) + ([f"last run failed: {reason}"] if reason else [])
        self.current[result._host.get_name()] = (outcome, head + details)

    def _outcome(self, result):
        facts = result._result.get("ansible_facts") or {}
        return facts.get("korvana_join_outcome")

    def v2_runner_on_ok(self, result):
        outcome = self._outcome(result)
        if outcome:
            self._note(result, outcome, lines_of(result._result.get("report")))

    def v2_runner_on_failed(self, result, ignore_errors=False):
        if ignore_errors or self.current is None:
            return
        if self.stopping:  # the batch that it stops was never tried
            self.stopped = str(result._result.get("msg", "")).strip()
            return
        outcome = self._outcome(result)
        details = lines_of(result._result.get("report")) or lines_of(result._result.get("msg", "failed"))
        before = self.current.get(result._host.get_name())
        if not outcome and before:  # the reboot after a join or removal
            details = [f"{before[0]}, then {result.task_name}: "] + details
        self._note(result, outcome or "failed", details)

    def v2_runner_on_unreachable(self, result):
        self._note(result, "unreachable", lines_of(str(result._result.get("msg", "")).strip()))

    def v2_playbook_on_stats(self, stats):
        for name, hosts, outcomes in self.plays.values():
            groups = {}
            for host in hosts:
                outcome, details = outcomes.get(host, ("never tried", []))
                groups.setdefault(outcome, []).append((host, details))
            shown = self.shown
            self._display.banner(f"KORVANA-JOIN SUMMARY [{shown(name)}]")
            for outcome in ORDER + sorted(set(groups) - set(ORDER)):
                members = groups.get(outcome, [])
                if not members:
                    continue
                self._display.display(f"{shown(outcome)} ({len(members)}):")
                for host, details in members:
                    self._display.display(f"  {shown(host)}")
                    for line in details:
                        self._display.display(f"      {shown(line)}")
            if self.stopped:
                self._display.display(shown(self.stopped))
            elif "never tried" in groups:
                self._display.display("The roll-out stopped after a batch that lost more hosts than"
                                      " korvana_join_max_fail_percentage allows.")
