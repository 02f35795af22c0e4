"""The shared table of outcomes (client/outcome_cases.txt), each case run
against the real cmdrunner and read by run or read_outcome. The C++ client
reads the same table."""

from __future__ import annotations

import pathlib
import subprocess
from dataclasses import dataclass, field

import pytest

import cmdrunner
from cmdrunner import Command, Outcome

TABLE = pathlib.Path(__file__).resolve().parent.parent / "outcome_cases.txt"
_ESCAPES = {"n": "\n", "r": "\r", "t": "\t", "\\": "\\"}


def _unescape(text: str) -> str:
    plain, i = [], 0
    while i < len(text):
        if text[i] == "\\" and i + 1 < len(text):
            plain.append(_ESCAPES[text[i + 1]])
            i += 2
        else:
            plain.append(text[i])
            i += 1
    return "".join(plain)


@dataclass
class Case:
    name: str
    commands: list[Command] = field(default_factory=list)
    arguments: list[str] | None = None  # a direct call
    elevate: str | None = None
    stand_in: str = ""
    expected: dict[str, str] = field(default_factory=dict)


def _read_cases() -> list[Case]:
    cases: list[Case] = []
    for line in TABLE.read_text(encoding="utf-8").splitlines():
        if not line or line.startswith("#"):
            continue
        key, colon, value = line.partition(":")
        value = _unescape(value.removeprefix(" "))
        if key == "case":
            cases.append(Case(value))
            continue
        case = cases[-1]
        if key == "tool":
            case.commands.append(Command(value))
        elif key == "value":
            case.commands[-1].values.append(value)
        elif key == "fail_on_error":
            case.commands[-1].fail_on_error = value == "true"
        elif key == "argument":
            case.arguments = case.arguments or []
            if colon:
                case.arguments.append(value)
        elif key == "elevate":
            case.elevate = value
        elif key == "stand_in":
            case.stand_in = value
        else:
            case.expected[key] = value
    return cases


CASES = _read_cases()


def _run_case(case: Case, cmdrunner_path: str, tmp_path: pathlib.Path, monkeypatch: pytest.MonkeyPatch) -> Outcome:
    if case.arguments is not None:
        done = subprocess.run([cmdrunner_path, *case.arguments], capture_output=True, check=False)
        assert done.stderr == b""
        return cmdrunner.read_outcome(done.returncode, done.stdout, case.commands or None)
    if case.elevate:
        stand_in = tmp_path / case.elevate
        stand_in.write_text("#!/bin/sh\n" + case.stand_in.replace("@CMDRUNNER@", cmdrunner_path) + "\n")
        stand_in.chmod(0o755)
        # The stand-in takes the real program's place; what follows it stays.
        real = cmdrunner.ELEVATION_COMMANDS[case.elevate]
        monkeypatch.setitem(cmdrunner.ELEVATION_COMMANDS, case.elevate, [str(stand_in), *real[1:]])
    # The service starts its own cmdrunner.
    program = None if case.elevate == "service" else cmdrunner_path
    return cmdrunner.run(case.commands, program=program, elevate=case.elevate)  # type: ignore[arg-type]


@pytest.mark.parametrize("case", CASES, ids=[case.name for case in CASES])
def test_case_reads_as_the_table_says(case: Case, cmdrunner_path: str, tmp_path, monkeypatch) -> None:
    want = case.expected
    if "error" in want:
        assert list(want) == ["error"], "a case that fails names the error alone"
        with pytest.raises(ValueError) as raised:
            _run_case(case, cmdrunner_path, tmp_path, monkeypatch)
        assert str(raised.value).endswith(want["error"])
        return
    outcome = _run_case(case, cmdrunner_path, tmp_path, monkeypatch)
    assert sorted(want) == ["code", "command", "kind", "message", "result", "status"]
    assert outcome.kind == want["kind"]
    assert str(outcome.status) == want["status"]
    assert ("none" if outcome.code is None else str(outcome.code)) == want["code"]
    assert outcome.message == want["message"]
    assert outcome.command == want["command"]
    assert outcome.result == want["result"]
