# The roll-out's summary, printed on the control machine after the recap of
# every play that uses the role korvana_join. Ansible loads it by itself from
# this folder beside the playbook.
from __future__ import annotations

from ansible.plugins.callback import CallbackBase

DOCUMENTATION = r"""
name: korvana_join_summary
type: aggregate
short_description: Lists what korvana_join did to each host
description:
  - After a play that uses the role korvana_join, lists its hosts by outcome - joined, left alone,
    removed, not joined, would join, would remove (check mode), failed (with the reason), unreachable,
    stopped with their batch, and never tried (the batches that did not start).
  - Ansible's recap alone hides some of this - a host whose join succeeded while another host of its
    batch failed is ended silently, and the batches never started are missing from it.
"""

ROLE = "korvana_join"
# The role's task that waits for korvana-join: a host lost there has a join
# or removal running, or finished, that nobody saw end.
WAIT_TASK = "Wait for korvana-join to end"
# The role's last task, which fails the hosts left in a batch that lost too
# many: the roll-out stops there.
STOP_TASK = "Stop the roll-out when this batch lost more hosts than allowed"
ORDER = ["joined", "left alone", "removed", "not joined", "would join", "would remove",
         "failed", "unreachable", "stopped with its batch", "never tried"]


class CallbackModule(CallbackBase):
    CALLBACK_VERSION = 2.0
    CALLBACK_TYPE = "aggregate"
    CALLBACK_NAME = "korvana_join_summary"
    CALLBACK_NEEDS_ENABLED = False

    def __init__(self):
        super().__init__()
        self.plays = {}  # play's id: (name, [host names], {host: (outcome, [detail lines])})
        self.current = None
        self.stopped = False

    # Sent again for each batch: the play's hosts are read once, all of them.
    def v2_playbook_on_play_start(self, play):
        self.current = None
        if not any(role.get_name() == ROLE for role in play.get_roles()):
            return
        if play._uuid not in self.plays:
            inventory = play.get_variable_manager()._inventory
            hosts = [h.name for h in inventory.get_hosts(play.hosts, ignore_restrictions=True)]
            self.plays[play._uuid] = (play.get_name(), hosts, {})
        self.current = self.plays[play._uuid][2]

    def _note(self, result, outcome, details=()):
        if self.current is not None:
            self.current[result._host.get_name()] = (outcome, list(details))

    def v2_runner_on_ok(self, result):
        if self.current is None:
            return
        host = result._host.get_name()
        outcome = result._result.get("ansible_facts", {}).get("korvana_join_outcome")
        if outcome:
            self._note(result, outcome)
        elif host not in self.current:
            self._note(result, "stopped with its batch")

    v2_runner_on_skipped = v2_runner_on_ok

    def v2_runner_on_failed(self, result, ignore_errors=False):
        if ignore_errors or self.current is None:
            return
        if result._task.name == STOP_TASK:  # the host's own outcome stands
            self.stopped = True
            self.current.setdefault(result._host.get_name(), ("stopped with its batch", []))
            return
        message = result._result.get("msg", "failed")
        lines = message if isinstance(message, list) else [str(message)]
        self._note(result, "failed", [f"at the task \"{result._task.get_name()}\":"] + lines)

    def v2_runner_on_unreachable(self, result):
        message = str(result._result.get("msg", "")).strip()
        details = [f"at the task \"{result._task.get_name()}\"" + (f": {message}" if message else "")]
        if result._task.name == WAIT_TASK:
            details.append("korvana-join was running there; its outcome is unknown until the next run looks")
        self._note(result, "unreachable", details)

    def v2_playbook_on_stats(self, stats):
        for name, hosts, outcomes in self.plays.values():
            groups = {}
            for host in hosts:
                outcome, details = outcomes.get(host, ("never tried", []))
                groups.setdefault(outcome, []).append((host, details))
            self._display.banner(f"KORVANA-JOIN SUMMARY [{name}]")
            for outcome in ORDER + sorted(set(groups) - set(ORDER)):
                members = groups.get(outcome, [])
                if not members:
                    continue
                self._display.display(f"{outcome} ({len(members)}):")
                for host, details in members:
                    self._display.display(f"  {host}")
                    for line in details:
                        self._display.display(f"      {line}")
            if self.stopped or "never tried" in groups:
                self._display.display("The roll-out stopped after a batch that lost more hosts than"
                                      " korvana_join_max_fail_percentage allows.")
