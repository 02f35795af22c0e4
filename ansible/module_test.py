"""The module's messages for what the host says, with the cmdrunner client of
this tree and Ansible's AnsibleModule stood in for: a missing elevation
program named, a timeout said once, and cmdrunner-ask's reason in msg."""

from __future__ import annotations

import importlib.util
import os
import pathlib
import sys
import types

import pytest

import cmdrunner
from cmdrunner import _run

MODULE = pathlib.Path(__file__).parent / "ansible_collections/cmdrunner/batch/plugins/modules/run.py"


class Ended(Exception):
    """The task's result, as fail_json or exit_json gave it."""

    def __init__(self, result: dict[str, object]) -> None:
        super().__init__(result)
        self.result = result


class StandIn:
    """What the module uses of AnsibleModule."""

    def __init__(self, **params: object) -> None:
        self.params = params
        self.check_mode = False

    def fail_json(self, **result: object) -> None:
        raise Ended(dict(result, failed=True))

    def exit_json(self, **result: object) -> None:
        raise Ended(result)

    def warn(self, text: str) -> None:
        pass


@pytest.fixture
def module(monkeypatch: pytest.MonkeyPatch) -> types.ModuleType:
    basic = types.ModuleType("ansible.module_utils.basic")
    basic.AnsibleModule = StandIn  # type: ignore[attr-defined]
    for name in ("ansible", "ansible.module_utils"):
        monkeypatch.setitem(sys.modules, name, types.ModuleType(name))
    monkeypatch.setitem(sys.modules, "ansible.module_utils.basic", basic)
    monkeypatch.setattr(_run, "DEFAULT_PROGRAM", os.environ["CMDRUNNER"])
    spec = importlib.util.spec_from_file_location("cmdrunner_batch_run", MODULE)
    assert spec and spec.loader
    loaded = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(loaded)
    return loaded


def stand_in(folder: pathlib.Path, body: str) -> str:
    path = folder / "stand-in"
    path.write_text("#!/bin/sh\n" + body)
    path.chmod(0o755)
    return str(path)


# (elevate, what stands for the elevation program, timeout, batch, msg)
CASES = [
    (
        "sudo",
        None,  # not there
        None,
        [("/bin/true", [], True)],
        "elevate=sudo: there is no {missing} on this host (install the sudo package, or use another elevate)",
    ),
    (
        "pkexec",
        None,
        None,
        [("/bin/true", [], True)],
        "elevate=pkexec: there is no {missing} on this host (install the pkexec package, or use another elevate)",
    ),
    (
        "none",
        None,
        0.3,
        [("/bin/sleep", ["5"], True)],
        "cancelled: the timeout of 0.3 s passed",
    ),
    (
        "service",
        "echo 'cmdrunner-ask: no authentication agent: run it in a terminal, or start one' >&2; exit 127\n",
        None,
        [("/bin/true", [], True)],
        "elevation refused: the cmdrunner service did not run cmdrunner: no authentication agent: run it in a "
        "terminal, or start one",
    ),
]


@pytest.mark.parametrize("elevate, program, timeout, batch, msg", CASES)
def test_msg_says_what_the_host_said(
    module: types.ModuleType,
    elevate: str,
    program: str | None,
    timeout: float | None,
    batch: list[tuple[str, list[str], bool]],
    msg: str,
    tmp_path: pathlib.Path,
    monkeypatch: pytest.MonkeyPatch,
) -> None:
    missing = str(tmp_path / "no-such-program")
    if elevate != "none":
        first = stand_in(tmp_path, program) if program else missing
        monkeypatch.setitem(cmdrunner.ELEVATION_COMMANDS, elevate,
                            [first, *cmdrunner.ELEVATION_COMMANDS[elevate][1:]])
    with pytest.raises(Ended) as ended:
        module.run_batch(StandIn(elevate=elevate, timeout=timeout), batch)
    assert ended.value.result["failed"] is True
    assert ended.value.result["msg"] == msg.format(missing=missing)
