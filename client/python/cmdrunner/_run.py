"""Running a batch through cmdrunner."""

from __future__ import annotations

import os
import subprocess
from collections.abc import Iterable

from . import _installed
from ._outcome import Outcome, read_outcome
from ._word import Command, encode_word

#: The installed cmdrunner: /usr/bin/cmdrunner, or the one under the prefix
#: that `cmake --install` installed this module for.
DEFAULT_PROGRAM = _installed.PROGRAM

#: What goes before cmdrunner's path for each elevation.
ELEVATION_COMMANDS: dict[str, list[str]] = {
    "pkexec": ["/usr/bin/pkexec"],
    "sudo": ["/usr/bin/sudo", "-n", "--"],
}


def _stop(process: subprocess.Popen[bytes]) -> None:
    # cmdrunner passes SIGTERM on to the running tool. A cmdrunner that
    # pkexec runs as another user does not take our signal; it is waited
    # for all the same.
    try:
        process.terminate()
    except PermissionError:
        pass


def run(
    commands: Iterable[Command],
    *,
    program: str | None = None,
    elevate: str | None = None,
    timeout: float | None = None,
) -> Outcome:
    """Runs the commands through cmdrunner and reads the outcome.

    cmdrunner is started from an argument list, never through a shell, with
    its standard input from /dev/null and its standard error left as ours;
    its standard output is read whole.

    program: the cmdrunner to start (default DEFAULT_PROGRAM); a relative
        path is taken from the working directory, never searched for.
    elevate: None to start cmdrunner directly, "pkexec" (under the polkit
        action for the program) or "sudo" (sudo -n: never asks for a
        password).
    timeout: seconds to wait before sending cmdrunner SIGTERM, which it
        passes on to the running tool; it is then waited for, and the
        outcome read as ever (usually ENDED_BY_SIGNAL).

    The outcome is read against the commands (see read_outcome), so a value
    cannot pass for the end of the report's command line.

    Raises ValueError when the commands cannot be encoded or the outcome
    cannot be read, and OSError when cmdrunner cannot be started. cmdrunner
    is never left running: an exception while waiting (KeyboardInterrupt, say)
    stops it and waits for it before it goes on.
    """
    # Kept, to read the report against: an iterable may be gone once read.
    commands = list(commands)
    word = encode_word(commands)
    if elevate is not None and elevate not in ELEVATION_COMMANDS:
        raise ValueError(f"elevate is {elevate!r}; use None, 'pkexec' or 'sudo'")
    prefix = ELEVATION_COMMANDS[elevate] if elevate else []
    # A relative path is taken from the working directory, never from PATH.
    argv = [*prefix, os.path.abspath(program or DEFAULT_PROGRAM), word]
    with subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE) as process:
        try:
            try:
                stdout, _ = process.communicate(timeout=timeout)
            except subprocess.TimeoutExpired:
                _stop(process)
                stdout, _ = process.communicate()
        except BaseException:
            _stop(process)
            process.wait()
            raise
    return read_outcome(process.returncode, stdout, commands, elevate=elevate)
