# Writes every task's result on every host as one JSON document on standard
# output, for verify.py: {"plays": [{"tasks": [{"task": {"name"}, "hosts":
# {host: result}}]}], "stats": {host: {"failures", ...}}}. ansible-core has
# no such callback of its own (ansible.posix's json is not installed here).

from __future__ import absolute_import, division, print_function

__metaclass__ = type

DOCUMENTATION = """
name: results_json
type: stdout
short_description: every result as one JSON document, for the fleet check
description: every result as one JSON document, for the fleet check
"""

import json

from ansible.plugins.callback import CallbackBase


class CallbackModule(CallbackBase):
    CALLBACK_VERSION = 2.0
    CALLBACK_TYPE = "stdout"
    CALLBACK_NAME = "results_json"

    def __init__(self):
        super(CallbackModule, self).__init__()
        self.plays = []

    def v2_playbook_on_play_start(self, play):
        self.plays.append({"play": play.get_name(), "tasks": []})

    def v2_playbook_on_task_start(self, task, is_conditional):
        self.plays[-1]["tasks"].append({"task": {"name": task.get_name()}, "hosts": {}})

    def _record(self, result, failed=False):
        # Whether it failed is the callback's to say: the result's own key
        # is gone by now.
        recorded = dict(result._result, failed=failed, changed=bool(result._result.get("changed")))
        self.plays[-1]["tasks"][-1]["hosts"][result._host.get_name()] = recorded

    def v2_runner_on_ok(self, result):
        self._record(result)

    def v2_runner_on_failed(self, result, ignore_errors=False):
        self._record(result, failed=True)

    def v2_runner_on_unreachable(self, result):
        self._record(result, failed=True)

    def v2_runner_on_skipped(self, result):
        self._record(result)

    def v2_playbook_on_stats(self, stats):
        hosts = sorted(stats.processed.keys())
        summary = {host: stats.summarize(host) for host in hosts}
        print(json.dumps({"plays": self.plays, "stats": summary}, default=str))
