"""The cmdrunner.batch.run module against the built cmdrunner and cmdrunner-doc, with a stand-in for Ansible's
AnsibleModule: check mode reads explain --json, an elevation the client cannot serve is found with offers(), and
which command a missing tool stopped at is read with the client's own texts."""

from __future__ import annotations

import importlib.util
import os
import pathlib
import sys
import types

import pytest

MODULE = (pathlib.Path(__file__).parent.parent / "ansible_collections" / "cmdrunner" / "batch" / "plugins" /
          "modules" / "run.py")


class Ended(Exception):
    def __init__(self, failed: bool, result: dict) -> None:
        super().__init__(result.get("msg"))
        self.failed = failed
        self.result = result


class StandInModule:
    """What the module uses of AnsibleModule: its parameters, check mode, warnings and how it ends."""
    params: dict = {}
    check_mode = False

    def __init__(self, argument_spec: dict, supports_check_mode: bool) -> None:
        defaults = {name: option.get("default") for name, option in argument_spec.items()}
        self.params = {**defaults, **type(self).params}
        self.warnings: list[str] = []

    def warn(self, text: str) -> None:
        self.warnings.append(text)

    def fail_json(self, **result: object) -> None:
        raise Ended(True, dict(result, warnings=self.warnings))

    def exit_json(self, **result: object) -> None:
        raise Ended(False, dict(result, warnings=self.warnings))


@pytest.fixture
def module(tmp_path: pathlib.Path, monkeypatch: pytest.MonkeyPatch) -> types.ModuleType:
    basic = types.ModuleType("ansible.module_utils.basic")
    basic.AnsibleModule = StandInModule  # type: ignore[attr-defined]
    for name in ("ansible", "ansible.module_utils"):
        monkeypatch.setitem(sys.modules, name, types.ModuleType(name))
    monkeypatch.setitem(sys.modules, "ansible.module_utils.basic", basic)
    found = importlib.util.spec_from_file_location("cmdrunner_batch_run", MODULE)
    run = importlib.util.module_from_spec(found)
    found.loader.exec_module(run)
    # The package's layout: cmdrunner-doc beside cmdrunner.
    for name, variable in (("cmdrunner", "CMDRUNNER"), ("cmdrunner-doc", "CMDRUNNER_DOC")):
        (tmp_path / name).symlink_to(os.environ[variable])
    program = str(tmp_path / "cmdrunner")
    monkeypatch.setattr(run.client, "DEFAULT_PROGRAM", program)
    monkeypatch.setattr(sys.modules["cmdrunner._run"], "DEFAULT_PROGRAM", program)
    return run


def call(run: types.ModuleType, commands: list, check_mode: bool = True, elevate: str = "none",
         timeout: float | None = None) -> Ended:
    StandInModule.params = {"commands": commands, "elevate": elevate, "timeout": timeout}
    StandInModule.check_mode = check_mode
    with pytest.raises(Ended) as ended:
        run.main()
    return ended.value


def test_check_mode_takes_the_warnings_and_outcome_from_explain(module: types.ModuleType) -> None:
    ended = call(module, [{"tool_path": "/bin/echo", "values": ["two\nlines"]},
                          {"tool_path": "/bin/true", "fail_on_error": False}])
    assert not ended.failed, ended.result
    warning = "warning: value 1 holds a line break, as will the report's Command: line"
    assert ended.result["warnings_found"] == [warning]
    assert ended.result["warnings"] == ["cmdrunner-doc explain: " + warning[len("warning: "):]]
    assert ended.result["changed"] is True
    assert ended.result["msg"] == "outcome: status 0 (a parent sees 0) unless the tool of command 1 fails"
    lines = ended.result["explain"]
    assert lines[0] == "command 1" and '  argv[1]: "two\\nlines"' in lines
    assert lines[-1].startswith('consent: "Authentication is required to run 2 commands')


@pytest.mark.parametrize("commands, told", [
    # A missing tool, whatever comes after it.
    ([{"tool_path": "/bin/true"}, {"tool_path": "/no/such/tool", "fail_on_error": False}], "status -104"),
    # A tool that cannot be started, under a true fail_on_error.
    ([{"tool_path": "/dev/null"}], "status -1 "),
])
def test_check_mode_fails_where_cmdrunner_would_not_run_the_batch(module: types.ModuleType, commands: list,
                                                                     told: str) -> None:
    ended = call(module, commands)
    assert ended.failed and told in ended.result["msg"], ended.result
    assert ended.result["changed"] is False


def test_check_mode_warns_of_a_tool_passed_over(module: types.ModuleType) -> None:
    ended = call(module, [{"tool_path": "/dev/null", "fail_on_error": False}, {"tool_path": "/bin/true"}])
    assert not ended.failed, ended.result
    assert ended.result["warnings"] == [
        "cmdrunner-doc explain: the tool of command 1, /dev/null, cannot be started (it is not a regular file), "
        "and cmdrunner would go on"]


def test_check_mode_refuses_an_explanation_it_cannot_read(module: types.ModuleType, tmp_path: pathlib.Path) -> None:
    # A cmdrunner-doc from before --json reads it as one more word.
    doc = tmp_path / "cmdrunner-doc"
    doc.unlink()
    doc.write_text("#!/bin/sh\necho 'outcome: status -102 (a parent sees 154)'\n")
    doc.chmod(0o755)
    ended = call(module, [{"tool_path": "/bin/true"}])
    assert ended.failed and "no explanation this module can read" in ended.result["msg"], ended.result


def test_an_elevation_the_client_does_not_offer_runs_nothing(module: types.ModuleType,
                                                             monkeypatch: pytest.MonkeyPatch) -> None:
    monkeypatch.setattr(module.client, "ELEVATION_COMMANDS", {"sudo": ["/usr/bin/sudo", "-n", "--"]})

    def run(*args: object, **kwargs: object) -> None:
        raise AssertionError("the batch was run")

    monkeypatch.setattr(module.client, "run", run)
    for check_mode in (False, True):
        ended = call(module, [{"tool_path": "/bin/true"}], check_mode=check_mode, elevate="service")
        assert ended.failed and ended.result["msg"].startswith("elevate=service: the cmdrunner client installed"), \
            ended.result


@pytest.mark.parametrize("missing_at, changed", [(0, False), (1, True), (2, True)])
def test_a_missing_tool_changed_something_when_a_command_ran_before_it(module: types.ModuleType, missing_at: int,
                                                                      changed: bool) -> None:
    commands = [{"tool_path": "/bin/true"} for _ in range(3)]
    commands[missing_at] = {"tool_path": "/no/such/tool"}
    ended = call(module, commands, check_mode=False)
    assert ended.failed and ended.result["code"] == -104, ended.result
    assert ended.result["changed"] is changed


def stand_in(folder: pathlib.Path, body: str) -> str:
    path = folder / "stand-in"
    path.write_text("#!/bin/sh\n" + body)
    path.chmod(0o755)
    return str(path)


# (elevate, what stands for the elevation program (None: not there), timeout, commands, msg)
MESSAGE_CASES = [
    ("sudo", None, None, [{"tool_path": "/bin/true"}],
     "elevate=sudo: there is no {missing} on this host (install the sudo package, or use another elevate)"),
    ("pkexec", None, None, [{"tool_path": "/bin/true"}],
     "elevate=pkexec: there is no {missing} on this host (install the pkexec package, or use another elevate)"),
    ("none", None, 0.3, [{"tool_path": "/bin/sleep", "values": ["5"]}], "cancelled: the timeout of 0.3 s passed"),
    ("service", "echo 'cmdrunner-ask: no authentication agent: run it in a terminal, or start one' >&2; exit 127\n",
     None, [{"tool_path": "/bin/true"}],
     "elevation refused: the cmdrunner service did not run cmdrunner: no authentication agent: run it in a "
     "terminal, or start one"),
]


@pytest.mark.parametrize("elevate, program, timeout, commands, msg", MESSAGE_CASES)
def test_msg_says_what_the_host_said(module: types.ModuleType, elevate: str, program: str | None,
                                     timeout: float | None, commands: list, msg: str, tmp_path: pathlib.Path,
                                     monkeypatch: pytest.MonkeyPatch) -> None:
    missing = str(tmp_path / "no-such-program")
    if elevate != "none":
        first = stand_in(tmp_path, program) if program else missing
        elevations = sys.modules["cmdrunner"].ELEVATION_COMMANDS
        monkeypatch.setitem(elevations, elevate, [first, *elevations[elevate][1:]])
    ended = call(module, commands, check_mode=False, elevate=elevate, timeout=timeout)
    assert ended.failed, ended.result
    assert ended.result["msg"] == msg.format(missing=missing)
