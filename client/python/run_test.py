"""run and read_outcome beyond the outcomes of the shared table."""

from __future__ import annotations

import os
import pathlib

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
    outcome = cmdrunner.run([Command("tool", ["a"], True)], program=cmdrunner_path)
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
