"""What a run of cmdrunner came to, read from its exit status and output.

Each exit status cmdrunner gives goes with one kind of output: nothing for 0,
its own message for its own statuses, the command-error report for a tool's
status. Output that does not fit its status is refused, never read as the
likeliest thing.
"""

from __future__ import annotations

import enum
from dataclasses import dataclass

_NO_ARGUMENTS = b"Fatal Error: No arguments were specified."
_INVALID_ARGUMENT_COUNT = b"Fatal Error: Invalid argument count."
_NO_COMMANDS = b"Fatal Error: No commands specified"
_TOOL_NOT_FOUND_START = b"Fatal Error: Helper tool '"
_TOOL_NOT_FOUND_END = b"' could not be found on this system."
_UNHANDLED_EXCEPTION = b"Fatal Error: Unhandled exception."
_COMMAND_ERROR = b"Fatal Error: Command Error"
_LAUNCH_FAILED = b"NSTaskMBS failed on 'launch' command."

# cmdrunner's own messages by the exit status the parent sees.
_OWN_MESSAGES = {
    155: (_NO_ARGUMENTS, -101),
    154: (_INVALID_ARGUMENT_COUNT, -102),
    153: (_NO_COMMANDS, -103),
}


class Kind(enum.StrEnum):
    """The kinds of outcome; each value is the name the C++ client gives it."""

    #: Every command was handled: each tool succeeded, or failed under a
    #: false fail_on_error.
    ALL_HANDLED = "all handled"
    #: cmdrunner refused the call or stopped at a tool path that names
    #: nothing (code -101 to -104). Tools before a missing one have run.
    REFUSED = "refused"
    #: A tool failed under a true fail_on_error: code is its status (128 + the
    #: signal when a signal ended it); command and result come from the
    #: command-error report. Later commands did not run.
    COMMAND_FAILED = "command failed"
    #: The tool of a command with a true fail_on_error could not be started.
    TOOL_NOT_STARTED = "tool not started"
    #: cmdrunner met an error it did not expect (code -1).
    UNHANDLED_EXCEPTION = "unhandled exception"
    #: cmdrunner itself was ended by a signal (status is minus the signal).
    ENDED_BY_SIGNAL = "ended by a signal"
    #: pkexec or sudo did not start cmdrunner. Nothing ran.
    ELEVATION_REFUSED = "elevation refused"
    #: pkexec: the user dismissed the authentication dialog. Nothing ran.
    ELEVATION_DISMISSED = "elevation dismissed"
    #: run or run_async stopped the batch: its timeout passed, or its task
    #: was cancelled. status is how cmdrunner ended as seen (usually minus
    #: SIGTERM); the running tool was stopped and no later command ran,
    #: unless cmdrunner had ended already.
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


def _read_report(returncode: int, stdout: bytes) -> Outcome:
    rest = stdout[len(_COMMAND_ERROR) + 1 :]
    if not rest.startswith(b"Error Code: "):
        raise _unreadable(returncode, stdout, 'no "Error Code: " line')
    code_text, newline, rest = rest[len(b"Error Code: ") :].partition(b"\n")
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
    if not rest.startswith(b"Command: "):
        raise _unreadable(returncode, stdout, 'no "Command: " line')
    # The command line ends at the first line that begins "Result: ".
    command, separator, result = rest[len(b"Command: ") :].partition(b"\nResult: ")
    if not separator:
        raise _unreadable(returncode, stdout, 'no "Result: " line')
    kind = Kind.TOOL_NOT_STARTED if code == -1 and result == _LAUNCH_FAILED else Kind.COMMAND_FAILED
    return Outcome(kind, returncode, _text(_COMMAND_ERROR), code, _text(command), _text(result))


def _elevation_answer(returncode: int, elevate: str | None) -> Outcome | None:
    if elevate == "pkexec" and returncode == 127:
        return Outcome(
            Kind.ELEVATION_REFUSED,
            returncode,
            "pkexec did not run cmdrunner: not authorised, or authorisation could not be obtained",
        )
    if elevate == "pkexec" and returncode == 126:
        return Outcome(
            Kind.ELEVATION_DISMISSED, returncode, "pkexec did not run cmdrunner: the authentication dialog was dismissed"
        )
    if elevate == "sudo" and returncode == 1:
        return Outcome(
            Kind.ELEVATION_REFUSED,
            returncode,
            "sudo did not run cmdrunner: a password is required, or the call is not allowed",
        )
    return None


def read_outcome(returncode: int, stdout: bytes, *, elevate: str | None = None) -> Outcome:
    """Reads what a run of cmdrunner came to.

    returncode: the exit status, 0-255, or minus the signal that ended
        cmdrunner, as subprocess gives it.
    stdout: everything cmdrunner wrote to standard output.
    elevate: None, "pkexec" or "sudo", as cmdrunner was started; it decides
        whether a status without output is pkexec's answer (127 refused, 126
        dismissed) or sudo's (1 refused).

    Raises ValueError when the two do not fit together as cmdrunner writes
    them.
    """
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
    if stdout.startswith(_COMMAND_ERROR + b"\n"):
        return _read_report(returncode, stdout)
    own = _OWN_MESSAGES.get(returncode)
    if own and stdout == own[0]:
        return Outcome(Kind.REFUSED, returncode, _text(stdout), own[1])
    if (
        returncode == 152
        and stdout.startswith(_TOOL_NOT_FOUND_START)
        and stdout[len(_TOOL_NOT_FOUND_START) :].endswith(_TOOL_NOT_FOUND_END)
    ):
        return Outcome(Kind.REFUSED, returncode, _text(stdout), -104)
    if returncode == 255 and stdout == _UNHANDLED_EXCEPTION:
        return Outcome(Kind.UNHANDLED_EXCEPTION, returncode, _text(stdout), -1)
    raise _unreadable(returncode, stdout, "not the message cmdrunner writes with this status")
