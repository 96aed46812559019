# For bench/fleet: the wall time of each task of a play, written as JSON to
# the file named by KORVANA_TASK_TIMES: [[task name, seconds], ...], a task
# from its start to its last host's result, the times of a task that starts
# once per host (a meta task) added up under its name; then
# ["(after the last task)", seconds], from the last result to the recap:
# Ansible's own closing tasks (the implicit handler flushes and the role's
# end), which send no result. A handler counts as a task.
from __future__ import annotations

import json
import os
import time

from ansible.plugins.callback import CallbackBase

DOCUMENTATION = r"""
name: task_timer
type: aggregate
short_description: Wall time of each task, for bench/fleet
description: Writes [[task name, seconds], ...] to the file named by KORVANA_TASK_TIMES.
"""

AFTER = "(after the last task)"


class CallbackModule(CallbackBase):
    CALLBACK_VERSION = 2.0
    CALLBACK_TYPE = "aggregate"
    CALLBACK_NAME = "task_timer"
    CALLBACK_NEEDS_ENABLED = True

    def __init__(self):
        super().__init__()
        self.times, self.current, self.last_result = {}, None, None

    def _close(self, at):
        if self.current:
            name, started = self.current
            self.times[name] = self.times.get(name, 0.0) + max(0.0, at - started)
            self.current = None

    def _result(self, *_args, **_kwargs):
        self.last_result = time.monotonic()

    v2_runner_on_ok = v2_runner_on_failed = v2_runner_on_skipped = v2_runner_on_unreachable = _result

    def v2_playbook_on_task_start(self, task, is_conditional):
        now = time.monotonic()
        self._close(now)
        self.current = (task.get_name(), now)

    def v2_playbook_on_handler_task_start(self, task):
        self.v2_playbook_on_task_start(task, False)

    def v2_playbook_on_stats(self, stats):
        now = time.monotonic()
        end = self.last_result if self.last_result and self.current and self.last_result > self.current[1] else now
        self._close(end)
        with open(os.environ["KORVANA_TASK_TIMES"], "w", encoding="utf-8") as f:
            json.dump(list(map(list, self.times.items())) + [[AFTER, now - end]], f)
