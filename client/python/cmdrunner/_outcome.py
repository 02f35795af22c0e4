"""What a run of cmdrunner came to, read from its exit status and output.

Each exit status cmdrunner gives goes with one kind of output: nothing for 0,
its own message for its own statuses, the command-error report for a tool's
status. Output that does not fit its status is refused, never read as the
likeliest thing.

The report's command line and the tool's text are written as they stand, so
a value holding "\nResult: " moves where the command line seems to end.
Knowing the commands, the reader looks for the command lines cmdrunner would
write for them instead of for the first "Result: ".
"""

from __future__ import annotations

import enum
from collections.abc import Iterable
from dataclasses import dataclass
from typing import Literal

from . import _agreement as agreed
from ._word import Command


def _bytes(text: str) -> bytes:
    return text.encode("utf-8", "surrogateescape")


_NO_ARGUMENTS = _bytes(agreed.NO_ARGUMENTS)
_INVALID_ARGUMENT_COUNT = _bytes(agreed.INVALID_ARGUMENT_COUNT)
_NO_COMMANDS = _bytes(agreed.NO_COMMANDS)
_TOOL_NOT_FOUND_START = _bytes(agreed.TOOL_NOT_FOUND_START)
_TOOL_NOT_FOUND_END = _bytes(agreed.TOOL_NOT_FOUND_END)
_UNHANDLED_EXCEPTION = _bytes(agreed.UNHANDLED_EXCEPTION)
_LINE_END = _bytes(agreed.LINE_END)
_COMMAND_ERROR = _bytes(agreed.COMMAND_ERROR)
_ERROR_CODE_START = _bytes(agreed.ERROR_CODE_START)
_COMMAND_START = _bytes(agreed.COMMAND_START)
_RESULT_LINE = _LINE_END + _bytes(agreed.RESULT_START)
_LAUNCH_FAILED = _bytes(agreed.LAUNCH_FAILED)
# The longest working directory, with its "/", that Linux gives a program.
_PATH_MAX = 4096

Elevation = Literal["service", "pkexec", "sudo"]

# cmdrunner's own messages by the exit status the parent sees (its low eight
# bits).
_OWN_MESSAGES = {
    agreed.NO_ARGUMENTS_STATUS & 0xFF: (_NO_ARGUMENTS, agreed.NO_ARGUMENTS_STATUS),
    agreed.INVALID_ARGUMENT_COUNT_STATUS & 0xFF: (_INVALID_ARGUMENT_COUNT, agreed.INVALID_ARGUMENT_COUNT_STATUS),
    agreed.NO_COMMANDS_STATUS & 0xFF: (_NO_COMMANDS, agreed.NO_COMMANDS_STATUS),
}


class Kind(enum.StrEnum):
    """What one run of cmdrunner came to; each value is the name the C++
    client gives it.

    ALL_HANDLED: every command was handled: each tool succeeded, or failed
        under a false fail_on_error.
    REFUSED: cmdrunner refused the call or stopped at a tool path that names
        nothing (code -101 to -104; message is its text). Tools before a
        missing one have run.
    COMMAND_FAILED: a tool failed under a true fail_on_error: code is its
        status (128 + the signal when a signal ended it); command and result
        come from the command-error report. Later commands did not run.
    TOOL_NOT_STARTED: the tool of a command with a true fail_on_error could
        not be started (no executable file at its path): code -1, with the
        report's parts.
    UNHANDLED_EXCEPTION: cmdrunner met an error it did not expect (code -1).
    ENDED_BY_SIGNAL: cmdrunner itself was ended by a signal (status is minus
        the signal); result keeps whatever it wrote before.
    ELEVATION_REFUSED: the service, pkexec or sudo did not start cmdrunner:
        not authorised, no way to ask for a password, no system bus or
        service, or the program was not found. Nothing ran. Through the
        service, run's message is cmdrunner-ask's own reason.
    ELEVATION_DISMISSED: the service or pkexec: the user dismissed the
        authentication dialog. Nothing ran.
    CANCELLED: run or run_async stopped the batch: its timeout passed, or
        its task was cancelled. status is how cmdrunner ended as seen
        (usually minus SIGTERM); the running tool was stopped and no later
        command ran, unless cmdrunner had ended already.
    """

    ALL_HANDLED = "all handled"
    REFUSED = "refused"
    COMMAND_FAILED = "command failed"
    TOOL_NOT_STARTED = "tool not started"
    UNHANDLED_EXCEPTION = "unhandled exception"
    ENDED_BY_SIGNAL = "ended by a signal"
    ELEVATION_REFUSED = "elevation refused"
    ELEVATION_DISMISSED = "elevation dismissed"
    CANCELLED = "cancelled"


@dataclass(frozen=True)
class Outcome:
    """What one run of cmdrunner came to.

    kind: what happened (Kind).
    status: the exit status as the parent saw it, 0-255, or minus the signal
        that ended cmdrunner (subprocess's returncode).
    message: for people: cmdrunner's own message where it wrote one (the
        refusal, "Fatal Error: Unhandled exception.", "Fatal Error: Command
        Error"), else what happened in words; empty when all was handled.
    code: cmdrunner's status in full: 0, -101 to -104, -1, or the failing
        tool's status from the report (which can lie outside 0-255); None
        when cmdrunner did not end on its own or never ran.
    command: from the command-error report, the tool's path and values
        joined by spaces.
    result: from the report, the tool's output (or its standard error when
        it wrote no output), line ends turned into "\\n".

    Texts are decoded from UTF-8 with "surrogateescape", so
    text.encode("utf-8", "surrogateescape") gives back the exact bytes.
    """

    kind: Kind
    status: int
    message: str = ""
    code: int | None = None
    command: str = ""
    result: str = ""


def _text(data: bytes) -> str:
    return data.decode("utf-8", "surrogateescape")


def _unreadable(returncode: int, stdout: bytes, why: str) -> ValueError:
    shown = "no output" if not stdout else f"output {_text(stdout[:60])!r}" + ("..." if len(stdout) > 60 else "")
    return ValueError(f"cannot read cmdrunner's outcome: exit status {returncode} with {shown}: {why}")


def _names(command: Command, tool_path: bytes) -> bool:
    try:
        return _bytes(command.tool_path) == tool_path
    except (UnicodeEncodeError, AttributeError):
        return False


def _command_line_lengths(rest: bytes, command: Command) -> list[int]:
    """The lengths of the report's command line, in rest (which begins with
    the command line), that cmdrunner would write for this command, each
    followed by "\nResult: ". cmdrunner writes a relative tool path after the
    working directory it was started in, which the caller may not know
    (pkexec changes it): any absolute folder may stand before it, no longer
    than a working directory can be. A folder's name may hold line breaks,
    even "\nResult: ", so the scan goes on past them."""
    if not command.tool_path:
        return []  # cmdrunner finds no such tool
    try:
        line = _bytes(command.tool_path) + b" " + b" ".join(_bytes(value) for value in command.values)
    except (UnicodeEncodeError, AttributeError):
        return []  # no such command can have run
    if command.tool_path.startswith("/"):
        return [len(line)] if rest.startswith(line + _RESULT_LINE) else []
    if not rest.startswith(b"/"):
        return []
    folder_end_limit = min(len(rest), _PATH_MAX)
    return [
        folder_end + len(line)
        for folder_end in range(1, folder_end_limit + 1)
        if rest[folder_end - 1 : folder_end] == b"/" and rest.startswith(line + _RESULT_LINE, folder_end)
    ]


def _read_report(returncode: int, stdout: bytes, commands: list[Command] | None) -> Outcome:
    rest = stdout[len(_COMMAND_ERROR) + len(_LINE_END) :]
    if not rest.startswith(_ERROR_CODE_START):
        raise _unreadable(returncode, stdout, 'no "Error Code: " line')
    code_text, newline, rest = rest[len(_ERROR_CODE_START) :].partition(_LINE_END)
    if not newline:
        raise _unreadable(returncode, stdout, "the report ends after its code")
    if not code_text.removeprefix(b"-").isdigit() or not code_text.isascii():
        raise _unreadable(returncode, stdout, "the error code is not a whole number")
    code = int(code_text)
    if not -(2**31) <= code < 2**31:
        raise _unreadable(returncode, stdout, "the error code is not a whole number")
    # The parent sees the low eight bits of cmdrunner's status.
    if code & 0xFF != returncode:
        raise _unreadable(returncode, stdout, "the report's error code is not the exit status")
    if not rest.startswith(_COMMAND_START):
        raise _unreadable(returncode, stdout, 'no "Command: " line')
    rest = rest[len(_COMMAND_START) :]
    # Without the commands, the command line ends at the first line that
    # begins "Result: ".
    command, separator, result = rest.partition(_RESULT_LINE)
    if not separator:
        raise _unreadable(returncode, stdout, 'no "Result: " line')
    if commands is not None:
        # Only a command with a true fail_on_error stops the run with a
        # report. Commands that read alike give one reading; readings that
        # differ cannot be told apart.
        lengths = {length for c in commands if c.fail_on_error for length in _command_line_lengths(rest, c)}
        if not lengths:
            raise _unreadable(
                returncode,
                stdout,
                "the report's command line is not that of any command of the batch with a true fail_on_error",
            )
        if len(lengths) > 1:
            raise _unreadable(
                returncode, stdout, "the report's command line can be read as more than one command of the batch"
            )
        length = lengths.pop()
        command, result = rest[:length], rest[length + len(_RESULT_LINE) :]
    not_started = code == agreed.UNHANDLED_EXCEPTION_STATUS and result == _LAUNCH_FAILED
    kind = Kind.TOOL_NOT_STARTED if not_started else Kind.COMMAND_FAILED
    return Outcome(kind, returncode, _text(_COMMAND_ERROR), code, _text(command), _text(result))


def _elevation_answer(returncode: int, elevate: str | None) -> Outcome | None:
    # The service's front answers as pkexec does.
    who = "the cmdrunner service" if elevate == "service" else "pkexec"
    if elevate in ("pkexec", "service") and returncode == agreed.ELEVATION_REFUSED_STATUS:
        return Outcome(
            Kind.ELEVATION_REFUSED,
            returncode,
            f"{who} did not run cmdrunner: not authorised, or authorisation could not be obtained"
            + (" (or no system bus or service)" if elevate == "service" else ""),
        )
    if elevate in ("pkexec", "service") and returncode == agreed.ELEVATION_DISMISSED_STATUS:
        return Outcome(
            Kind.ELEVATION_DISMISSED, returncode, f"{who} did not run cmdrunner: the authentication dialog was dismissed"
        )
    if elevate == "sudo" and returncode == 1:
        return Outcome(
            Kind.ELEVATION_REFUSED,
            returncode,
            "sudo did not run cmdrunner: a password is required, or the call is not allowed",
        )
    return None


def read_outcome(
    returncode: int,
    stdout: bytes,
    commands: Iterable[Command] | None = None,
    *,
    elevate: Elevation | None = None,
) -> Outcome:
    """Reads what a run of cmdrunner came to.

    returncode: the exit status, 0-255, or minus the signal that ended
        cmdrunner, as subprocess gives it.
    stdout: everything cmdrunner wrote to standard output.
    commands: the commands that were run, when known. Neither the report's
        command line nor the tool's text is escaped, so a value holding a
        line that begins with "Result: " can move where the command line
        seems to end. Without the commands, the command line ends at its
        first line that begins with "Result: ". With them, the failed
        command is the one with a true fail_on_error whose command line, as
        cmdrunner writes it, the report's begins with, and the result is
        everything after that line's "Result: " (cmdrunner writes a relative
        tool_path after its working directory, any absolute folder here,
        line breaks and all).
    elevate: None, "service", "pkexec" or "sudo", as cmdrunner was started;
        it decides whether a status without output is the elevation's
        answer (the service and pkexec: 127 refused, 126 dismissed; sudo: 1
        refused).

    Raises ValueError when the two do not fit together as cmdrunner writes
    them, and, with the commands, when the report matches none of them,
    commands that would read differently, or when a missing tool path is
    none of theirs: it never guesses.
    """
    batch = None if commands is None else list(commands)
    if not -127 <= returncode <= 255:
        raise ValueError(f"not an exit status: {returncode} (give 0-255, or minus the signal)")
    if returncode < 0:
        # Whatever cmdrunner wrote before the signal is kept, unread.
        return Outcome(Kind.ENDED_BY_SIGNAL, returncode, f"cmdrunner was ended by signal {-returncode}", None, "",
                       _text(stdout))
    if not stdout:
        if returncode == 0:
            return Outcome(Kind.ALL_HANDLED, 0, "", 0)
        answer = _elevation_answer(returncode, elevate)
        if answer:
            return answer
        raise _unreadable(returncode, stdout, "cmdrunner writes a message with every status but 0")
    if stdout.startswith(_COMMAND_ERROR + _LINE_END):
        return _read_report(returncode, stdout, batch)
    own = _OWN_MESSAGES.get(returncode)
    if own and stdout == own[0]:
        return Outcome(Kind.REFUSED, returncode, _text(stdout), own[1])
    if (
        returncode == agreed.TOOL_NOT_FOUND_STATUS & 0xFF
        and stdout.startswith(_TOOL_NOT_FOUND_START)
        and stdout[len(_TOOL_NOT_FOUND_START) :].endswith(_TOOL_NOT_FOUND_END)
    ):
        named = stdout[len(_TOOL_NOT_FOUND_START) : len(stdout) - len(_TOOL_NOT_FOUND_END)]
        if batch is not None and not any(_names(c, named) for c in batch):
            raise _unreadable(returncode, stdout, "the tool path it names is none of the batch's")
        return Outcome(Kind.REFUSED, returncode, _text(stdout), agreed.TOOL_NOT_FOUND_STATUS)
    if returncode == agreed.UNHANDLED_EXCEPTION_STATUS & 0xFF and stdout == _UNHANDLED_EXCEPTION:
        return Outcome(Kind.UNHANDLED_EXCEPTION, returncode, _text(stdout), agreed.UNHANDLED_EXCEPTION_STATUS)
    raise _unreadable(returncode, stdout, "not the message cmdrunner writes with this status")
