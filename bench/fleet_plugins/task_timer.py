# For bench/fleet: the wall time of each task of a play (from its start to
# the next task's), written as JSON to the file named by KORVANA_TASK_TIMES.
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


class CallbackModule(CallbackBase):
    CALLBACK_VERSION = 2.0
    CALLBACK_TYPE = "aggregate"
    CALLBACK_NAME = "task_timer"
    CALLBACK_NEEDS_ENABLED = True

    def __init__(self):
        super().__init__()
        self.times, self.current = [], None

    def _close(self):
        if self.current:
            name, started = self.current
            self.times.append([name, time.monotonic() - started])
            self.current = None

    def v2_playbook_on_task_start(self, task, is_conditional):
        self._close()
        self.current = (task.get_name(), time.monotonic())

    def v2_playbook_on_stats(self, stats):
        self._close()
        with open(os.environ["KORVANA_TASK_TIMES"], "w", encoding="utf-8") as f:
            json.dump(self.times, f)
