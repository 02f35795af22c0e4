"""run and read_outcome beyond the outcomes of the shared table."""

from __future__ import annotations

import asyncio
import os
import pathlib
import shutil
import subprocess

import pytest

import cmdrunner
from cmdrunner import Command, Kind, _run, read_outcome


def test_timeout_stops_cmdrunner_and_reads_how_it_ended(cmdrunner_path: str) -> None:
    outcome = cmdrunner.run([Command("/bin/sh", ["-c", "exec sleep 5"], True)], program=cmdrunner_path, timeout=0.3)
    assert (outcome.kind, outcome.status, outcome.code) == (Kind.CANCELLED, -15, None)


def test_tools_read_nothing_from_our_standard_input(cmdrunner_path: str, tmp_path) -> None:
    copy = tmp_path / "copy"
    outcome = cmdrunner.run([Command("/bin/sh", ["-c", 'cat > "$0"', str(copy)], True)], program=cmdrunner_path)
    assert outcome.kind == Kind.ALL_HANDLED
    assert copy.read_bytes() == b""


def test_what_cannot_run_raises() -> None:
    with pytest.raises(FileNotFoundError):
        cmdrunner.run([Command("/bin/true")], program="/nonexistent/cmdrunner")
    with pytest.raises(ValueError, match="elevate"):
        cmdrunner.run([Command("/bin/true")], elevate="doas")  # type: ignore[arg-type]
    with pytest.raises(ValueError, match="give no program"):
        cmdrunner.run([Command("/bin/true")], program="/usr/bin/cmdrunner", elevate="service")


def test_cmdrunner_gets_only_the_standard_streams(tmp_path: pathlib.Path) -> None:
    # A descriptor the caller left inheritable does not reach cmdrunner, here
    # a stand-in that lists its own.
    listing = tmp_path / "fds"
    stand_in = tmp_path / "cmdrunner"
    stand_in.write_text(f'#!/bin/sh\nls /proc/$$/fd > "{listing}"\n')
    stand_in.chmod(0o755)
    inheritable = os.open(os.devnull, os.O_RDONLY)
    os.set_inheritable(inheritable, True)
    try:
        outcome = cmdrunner.run([Command("/bin/true")], program=str(stand_in))
    finally:
        os.close(inheritable)
    assert outcome.kind == Kind.ALL_HANDLED
    assert str(inheritable) not in listing.read_text().split()


def test_a_missing_service_front_says_what_is_missing() -> None:
    if os.path.exists("/usr/bin/cmdrunner-ask"):
        pytest.skip("the service is installed here")
    with pytest.raises(FileNotFoundError) as raised:
        cmdrunner.run([Command("/bin/true")], elevate="service")
    assert (raised.value.filename, raised.value.strerror) == (
        "/usr/bin/cmdrunner-ask",
        "No such file or directory (the cmdrunner service comes with the cmdrunner package; without it, use pkexec "
        "or sudo)",
    )


def test_reads_the_report_when_the_working_folder_holds_a_line_break(
    cmdrunner_path: str, tmp_path: pathlib.Path, monkeypatch: pytest.MonkeyPatch
) -> None:
    folder = tmp_path / "sub\nResult: x"
    folder.mkdir()
    (folder / "tool").write_text("#!/bin/sh\necho out; exit 3\n")
    (folder / "tool").chmod(0o755)
    monkeypatch.chdir(folder)
    # run refuses a relative tool path; cmdrunner started by hand takes it.
    commands = [Command("tool", ["a"], True)]
    done = subprocess.run([cmdrunner_path, cmdrunner.encode_word(commands)], capture_output=True, check=False)
    outcome = read_outcome(done.returncode, done.stdout, commands)
    assert (outcome.kind, outcome.command, outcome.result) == (Kind.COMMAND_FAILED, f"{folder}/tool a", "out\n")


def test_finds_the_program_only_in_the_usual_places(tmp_path: pathlib.Path, monkeypatch: pytest.MonkeyPatch) -> None:
    assert cmdrunner.PROGRAM_CANDIDATES == ("/usr/bin/cmdrunner", "/usr/local/bin/cmdrunner")
    (tmp_path / "a folder").mkdir()
    (tmp_path / "not executable").write_text("")
    found = tmp_path / "cmdrunner"
    found.write_text("#!/bin/sh\n")
    found.chmod(0o755)
    # Not installed by cmake: the module knows no cmdrunner of its own.
    monkeypatch.setattr(_run, "DEFAULT_PROGRAM", None)
    places = [str(tmp_path / name) for name in ("missing", "a folder", "not executable")]
    monkeypatch.setattr(_run, "PROGRAM_CANDIDATES", (*places, str(found)))
    assert cmdrunner.find_program() == str(found)

    monkeypatch.setattr(_run, "PROGRAM_CANDIDATES", tuple(places[:2]))
    expected = (
        f"cannot start cmdrunner: there is none at {places[0]} or {places[1]}; install it (the package, or cmake "
        "--install), or name the cmdrunner to start (program= in Python, RunOptions::program in C++)"
    )
    for call in (cmdrunner.find_program, lambda: cmdrunner.run([Command("/bin/true")])):
        with pytest.raises(FileNotFoundError) as raised:
            call()
        assert (raised.value.strerror, raised.value.filename) == (expected, None)

    # Installed by cmake: that one, found or not.
    monkeypatch.setattr(_run, "DEFAULT_PROGRAM", "/opt/x/bin/cmdrunner")
    assert cmdrunner.find_program() == "/opt/x/bin/cmdrunner"


def test_commands_that_can_be_read_once_are_read_against_all_the_same(cmdrunner_path: str) -> None:
    commands = iter([Command("/bin/sh", ["-c", "exit 3", "/x\nResult: y"], True)])
    outcome = cmdrunner.run(commands, program=cmdrunner_path)
    assert (outcome.kind, outcome.command, outcome.result) == (Kind.COMMAND_FAILED, "/bin/sh -c exit 3 /x\nResult: y", "")


def test_texts_come_back_byte_for_byte(cmdrunner_path: str) -> None:
    outcome = cmdrunner.run([Command("/bin/sh", ["-c", r"printf 'caf\351\r\n'; exit 2"], True)], program=cmdrunner_path)
    assert outcome.result.encode("utf-8", "surrogateescape") == b"caf\xe9\n"


REPORT = b"Fatal Error: Command Error\nError Code: %d\nCommand: /t \nResult: "
HEAD = b"Fatal Error: Command Error\nError Code: 2\nCommand: "


# Reading against the commands, where the real cmdrunner is hard to bring: a
# relative tool path after a folder the caller does not know, the same
# command twice, a missing tool path. (command, result) or how the error ends.
@pytest.mark.parametrize(
    "commands, returncode, stdout, expected",
    [
        (
            [Command("bin/tool", ["a\nResult: b"], True)],
            2,
            HEAD + b"/some dir/bin/tool a\nResult: b\nResult: real",
            ("/some dir/bin/tool a\nResult: b", "real"),
        ),
        ([Command("tool", [], True)], 2, HEAD + b"/tool \nResult: r", ("/tool ", "r")),
        ([Command("tool", [], True)], 2, HEAD + b"tool \nResult: r", "of the batch with a true fail_on_error"),
        # A folder's name may hold line breaks, "\nResult: " too.
        ([Command("tool", [], True)], 2, HEAD + b"/a\n/b\nResult: x/tool \nResult: r", ("/a\n/b\nResult: x/tool ", "r")),
        # Read up to the folder's first line break, only the second command
        # would match; it is one reading of two.
        (
            [Command("tool", [], True), Command("sub\nResult: x/tool", ["\nResult: a"], True)],
            2,
            HEAD + b"/T/sub\nResult: x/tool \nResult: a\nResult: b",
            "can be read as more than one command of the batch",
        ),
        ([Command("/t", ["a"], True), Command("/t", ["a"], True)], 2, HEAD + b"/t a\nResult: c", ("/t a", "c")),
        ([Command("/t", [], False)], 2, HEAD + b"/t \nResult: r", "of the batch with a true fail_on_error"),
        ([Command("/t", ["", "b"], True)], 2, HEAD + b"/t  b\nResult: r", ("/t  b", "r")),
        ([Command("/a", [], True)], 152, b"Fatal Error: Helper tool '/a' could not be found on this system.", ("", "")),
        (
            [Command("/a", [], True)],
            152,
            b"Fatal Error: Helper tool '/b' could not be found on this system.",
            "the tool path it names is none of the batch's",
        ),
    ],
)
def test_reads_against_the_commands(
    commands: list[Command], returncode: int, stdout: bytes, expected: tuple[str, str] | str
) -> None:
    if isinstance(expected, str):
        with pytest.raises(ValueError) as raised:
            read_outcome(returncode, stdout, commands)
        assert str(raised.value).endswith(expected)
        return
    outcome = read_outcome(returncode, stdout, commands=iter(commands))
    assert (outcome.command, outcome.result) == expected


@pytest.mark.parametrize(
    "returncode, stdout, elevate",
    [
        (3, b"", None),  # every status but 0 comes with a message
        (127, b"", None),  # pkexec's answer, but pkexec was not used
        (127, b"", "sudo"),
        (1, b"", "pkexec"),
        (0, b"Fatal Error: No commands specified", None),
        (154, b"Fatal Error: No commands specified", None),
        (155, b"Fatal Error: No arguments were specified.\n", None),
        (152, b"Fatal Error: Helper tool '/x' could not be found.", None),
        (4, REPORT % 3, None),
        (3, REPORT.replace(b"%d", b"3x"), None),
        (3, REPORT.replace(b"%d", b""), None),
        (3, b"Fatal Error: Command Error\nError Code: 3\nCommand: /t ", None),
        (3, b"Fatal Error: Command Error\nError Code: 3", None),
        (256, b"", None),  # a wait status, not an exit status
    ],
)
def test_output_that_does_not_fit_its_status_is_refused(returncode: int, stdout: bytes, elevate: str | None) -> None:
    with pytest.raises(ValueError, match="cannot read|not an exit status"):
        read_outcome(returncode, stdout, elevate=elevate)


def test_reads_what_the_table_cannot_bring_about() -> None:
    assert read_outcome(255, b"Fatal Error: Unhandled exception.").kind == Kind.UNHANDLED_EXCEPTION
    layer = read_outcome(255, b"Fatal Error: Command Error\nError Code: -1\nCommand: /x \nResult: E\n\nM")
    assert (layer.kind, layer.code, layer.result) == (Kind.COMMAND_FAILED, -1, "E\n\nM")
    assert read_outcome(0, REPORT % 256).code == 256
    lines = read_outcome(2, b"Fatal Error: Command Error\nError Code: 2\nCommand: /t a\nb \nResult: x\nResult: y")
    assert (lines.command, lines.result) == ("/t a\nb ", "x\nResult: y")


# Mistakes that Python would take in silence or find only once the batch
# runs: (commands, timeout, error, message).
MISTAKES = [
    ([Command("/bin/echo", "hello", True)], None, TypeError, "values is a str, not a list of str: a str would be split"),  # type: ignore[arg-type]
    ([Command("/bin/echo", {"a": 1})], None, TypeError, "values is a dict"),  # type: ignore[arg-type]
    ([Command("/bin/true", [], "false")], None, TypeError, r"fail_on_error is a str \('false'\), not a bool"),  # type: ignore[arg-type]
    ([Command("/bin/true"), Command("/bin/true", [], 1)], None, TypeError, "command 2, fail_on_error is a int"),  # type: ignore[arg-type]
    ([Command("/bin/true")], "30", TypeError, r"timeout is a str \('30'\)"),
    ([Command("/bin/true")], True, TypeError, "timeout is a bool"),
    ([Command("/bin/true")], -1, ValueError, "timeout is -1: give the seconds the batch may run, more than 0"),
    ([Command("/bin/true")], 0.0, ValueError, "timeout is 0.0"),
    ([Command("/bin/true")], float("nan"), ValueError, "timeout is nan"),
    ([Command("/bin/true"), Command("bin/true")], None, ValueError, "command 2, tool_path 'bin/true' is relative: "
     "cmdrunner starts a tool by its path, never searching PATH.*give the absolute path$"),
    ([Command("echo", ["hello"])], None, ValueError, f"tool_path 'echo' is relative.*such as '{shutil.which('echo')}'"),
]


@pytest.mark.parametrize("commands, timeout, error, message", MISTAKES)
def test_mistakes_are_refused_before_anything_starts(
    commands: list[Command], timeout: object, error: type[Exception], message: str, tmp_path: pathlib.Path
) -> None:
    started = tmp_path / "started"
    program = tmp_path / "cmdrunner"
    program.write_text(f"#!/bin/sh\ntouch {started}\n")
    program.chmod(0o755)
    calls = [
        lambda: cmdrunner.run(commands, program=str(program), timeout=timeout),  # type: ignore[arg-type]
        lambda: asyncio.run(cmdrunner.run_async(commands, program=str(program), timeout=timeout)),  # type: ignore[arg-type]
    ]
    for call in calls:
        with pytest.raises(error, match=message):
            call()
    assert not started.exists()


# What the service's front says when nothing ran: (status, its standard
# error, kind, message).
FRONT_ANSWERS = [
    (
        127,
        "cmdrunner-ask: no authentication agent: run it in a terminal, or start one\n",
        Kind.ELEVATION_REFUSED,
        "the cmdrunner service did not run cmdrunner: no authentication agent: run it in a terminal, or start one",
    ),
    (
        127,
        "cmdrunner-ask: command 1 names the relative tool path $'bin/true'\n",
        Kind.ELEVATION_REFUSED,
        "the cmdrunner service did not run cmdrunner: command 1 names the relative tool path $'bin/true'",
    ),
    (
        126,
        "cmdrunner-ask: The authentication dialog was dismissed.\n",
        Kind.ELEVATION_DISMISSED,
        "the cmdrunner service did not run cmdrunner: The authentication dialog was dismissed.",
    ),
    # Silent, as an older front: the reader's own words.
    (127, "", Kind.ELEVATION_REFUSED, "the cmdrunner service did not run cmdrunner: not authorised"),
]


@pytest.mark.parametrize("status, said, kind, message", FRONT_ANSWERS)
def test_the_service_fronts_reason_is_the_message(
    status: int,
    said: str,
    kind: Kind,
    message: str,
    tmp_path: pathlib.Path,
    monkeypatch: pytest.MonkeyPatch,
    capfd: pytest.CaptureFixture[str],
) -> None:
    stand_in = tmp_path / "cmdrunner-ask"
    (tmp_path / "said").write_text(said)
    stand_in.write_text(f"#!/bin/sh\ncat '{tmp_path}/said' >&2\nexit {status}\n")
    stand_in.chmod(0o755)
    monkeypatch.setitem(cmdrunner.ELEVATION_COMMANDS, "service", [str(stand_in)])
    for call in (
        lambda: cmdrunner.run([Command("/bin/true")], elevate="service"),
        lambda: asyncio.run(cmdrunner.run_async([Command("/bin/true")], elevate="service")),
    ):
        outcome = call()
        assert outcome.kind == kind
        assert outcome.message.startswith(message)
        assert capfd.readouterr().err == ""


def test_the_service_fronts_other_words_reach_our_standard_error(
    tmp_path: pathlib.Path, monkeypatch: pytest.MonkeyPatch, capfd: pytest.CaptureFixture[str]
) -> None:
    stand_in = tmp_path / "cmdrunner-ask"
    stand_in.write_text("#!/bin/sh\necho 'a warning' >&2\n")
    stand_in.chmod(0o755)
    monkeypatch.setitem(cmdrunner.ELEVATION_COMMANDS, "service", [str(stand_in)])
    assert cmdrunner.run([Command("/bin/true")], elevate="service").kind == Kind.ALL_HANDLED
    assert capfd.readouterr().err == "a warning\n"
