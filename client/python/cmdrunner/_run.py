"""Running a batch through cmdrunner."""

from __future__ import annotations

import asyncio
import os
import signal
import subprocess
from collections.abc import Iterable

from . import _installed
from ._outcome import Kind, Outcome, read_outcome
from ._word import Command, encode_word

#: The installed cmdrunner: /usr/bin/cmdrunner, or the one under the prefix
#: that `cmake --install` installed this module for.
DEFAULT_PROGRAM = _installed.PROGRAM

#: What goes before cmdrunner's path for each elevation.
ELEVATION_COMMANDS: dict[str, list[str]] = {
    "pkexec": ["/usr/bin/pkexec"],
    "sudo": ["/usr/bin/sudo", "-n", "--"],
}


def _command_line(commands: Iterable[Command], program: str | None, elevate: str | None) -> list[str]:
    word = encode_word(commands)
    if elevate is not None and elevate not in ELEVATION_COMMANDS:
        raise ValueError(f"elevate is {elevate!r}; use None, 'pkexec' or 'sudo'")
    prefix = ELEVATION_COMMANDS[elevate] if elevate else []
    # A relative path is taken from the working directory, never from PATH.
    return [*prefix, os.path.abspath(program or DEFAULT_PROGRAM), word]


def _check_children_are_ours() -> None:
    # With SIGCHLD ignored the system reaps cmdrunner for us, and subprocess
    # then reports a status of 0 for whatever really happened.
    if signal.getsignal(signal.SIGCHLD) is signal.SIG_IGN:
        raise ChildProcessError("cannot know how cmdrunner ended: SIGCHLD is ignored, so its status is lost")


def _cancelled(returncode: int, why: str) -> Outcome:
    _check_children_are_ours()
    return Outcome(Kind.CANCELLED, returncode, f"cancelled: {why}")


def _stop(process: subprocess.Popen[bytes]) -> None:
    # Both ways cmdrunner hears a caller give up: its standard output's
    # reader gone, and SIGTERM, which it passes on to the running tool. A
    # cmdrunner that pkexec runs as root does not take our signal
    # (PermissionError), but the closed pipe reaches it all the same.
    # send_signal looks first whether the child was reaped, and then sends
    # nothing.
    if process.stdout is not None:
        process.stdout.close()
    try:
        process.send_signal(signal.SIGTERM)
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
    timeout: seconds the batch may run. Then it is stopped and the outcome
        is CANCELLED: our end of cmdrunner's standard output is closed
        (cmdrunner takes that as its caller hanging up, stops the running
        tool and starts nothing more, whatever user it runs as), cmdrunner
        is sent SIGTERM where we may (not under pkexec), and it is waited
        for.

    The outcome is read against the commands (see read_outcome), so a value
    cannot pass for the end of the report's command line.

    Raises ValueError when the commands cannot be encoded or the outcome
    cannot be read, OSError when cmdrunner cannot be started, and
    ChildProcessError when SIGCHLD is ignored (how cmdrunner ended cannot be
    known). cmdrunner is never left running: an exception while waiting
    (KeyboardInterrupt, say) stops the batch the same way and waits for it
    before it goes on.
    """
    # Kept, to read the report against: an iterable may be gone once read.
    commands = list(commands)
    argv = _command_line(commands, program, elevate)
    _check_children_are_ours()
    with subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE) as process:
        try:
            stdout, _ = process.communicate(timeout=timeout)
        except subprocess.TimeoutExpired:
            _stop(process)
            process.wait()
            return _cancelled(process.returncode, f"the timeout of {timeout} s passed")
        except BaseException:
            _stop(process)
            process.wait()
            raise
    _check_children_are_ours()
    return read_outcome(process.returncode, stdout, commands, elevate=elevate)


class _AsyncChild:
    """A cmdrunner started on the event loop, with our end of its standard
    output, and a pidfd to signal it by: the loop's child watcher may reap it
    at any moment, and a signal sent by process ID afterwards could reach
    another process."""

    def __init__(self, process: asyncio.subprocess.Process, transport: asyncio.ReadTransport) -> None:
        self.process = process
        self.transport = transport
        try:
            self.pidfd: int | None = os.pidfd_open(process.pid)
        except ProcessLookupError:
            self.pidfd = None  # ended and reaped already

    def stop(self) -> None:
        self.transport.close()
        if self.pidfd is None:
            return
        try:
            signal.pidfd_send_signal(self.pidfd, signal.SIGTERM)
        except (PermissionError, ProcessLookupError):
            pass

    def close(self) -> None:
        self.transport.close()
        if self.pidfd is not None:
            os.close(self.pidfd)
            self.pidfd = None


async def run_async(
    commands: Iterable[Command],
    *,
    program: str | None = None,
    elevate: str | None = None,
    timeout: float | None = None,
) -> Outcome:
    """run for a program on an asyncio event loop: the loop never blocks on
    the batch. Cancelling the task stops the batch as a timeout does (the
    pipe closed, SIGTERM where we may), waits for cmdrunner, and lets the
    cancellation go on."""
    # Kept, to read the report against: an iterable may be gone once read.
    commands = list(commands)
    argv = _command_line(commands, program, elevate)
    _check_children_are_ours()
    loop = asyncio.get_running_loop()
    read_fd, write_fd = os.pipe2(os.O_CLOEXEC)
    try:
        reader_file = os.fdopen(read_fd, "rb", buffering=0)
    except BaseException:
        os.close(read_fd)
        os.close(write_fd)
        raise
    try:
        process = await asyncio.create_subprocess_exec(*argv, stdin=subprocess.DEVNULL, stdout=write_fd)
    except BaseException:
        reader_file.close()
        raise
    finally:
        os.close(write_fd)
    reader = asyncio.StreamReader()
    try:
        transport, _ = await loop.connect_read_pipe(lambda: asyncio.StreamReaderProtocol(reader), reader_file)
    except BaseException:
        reader_file.close()
        process.terminate()
        await asyncio.shield(process.wait())
        raise
    child = _AsyncChild(process, transport)
    try:
        try:
            async with asyncio.timeout(timeout):
                stdout = await reader.read()
                returncode = await process.wait()
        except BaseException as error:
            child.stop()
            # Waited for even when the task is cancelled again meanwhile.
            returncode = await asyncio.shield(process.wait())
            if isinstance(error, TimeoutError):
                return _cancelled(returncode, f"the timeout of {timeout} s passed")
            raise
    finally:
        child.close()
    _check_children_are_ours()
    return read_outcome(returncode, stdout, commands, elevate=elevate)
