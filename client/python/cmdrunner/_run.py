"""Running a batch through cmdrunner."""

from __future__ import annotations

import asyncio
import dataclasses
import errno
import fcntl
import os
import select
import shutil
import signal
import stat
import time
from collections.abc import Iterable

from . import _installed
from ._outcome import Elevation, Kind, Outcome, _text, read_outcome
from ._word import Command, encode_word

DEFAULT_PROGRAM: str | None = _installed.PROGRAM
"""The cmdrunner installed with this module: /usr/bin/cmdrunner from the
package, PREFIX/bin/cmdrunner after `cmake --install --prefix PREFIX`; None
from pip or the source tree, which cannot know where cmdrunner went."""

PROGRAM_CANDIDATES: tuple[str, ...] = ("/usr/bin/cmdrunner", "/usr/local/bin/cmdrunner")
"""Where find_program looks when the module knows no installed cmdrunner, in
order: the package's (which the polkit action and a sudo rule name), then
`cmake --install`'s default prefix. Never PATH: under pkexec or sudo the
program runs as root, and a PATH entry the user can write (~/.local/bin, a
virtual environment's bin) would let any program running as that user choose
what runs as root."""

ELEVATION_COMMANDS: dict[str, list[str]] = {
    "service": ["/usr/bin/cmdrunner-ask"],
    "pkexec": ["/usr/bin/pkexec"],
    "sudo": ["/usr/bin/sudo", "-n", "--"],
}
"""What goes before cmdrunner's path and the word for each elevation. The
service's front, cmdrunner-ask, is given the word alone: the service starts
the package's /usr/bin/cmdrunner itself."""

_BY_ITSELF = frozenset({"service"})


def find_program() -> str:
    """The cmdrunner to start when none is named: DEFAULT_PROGRAM when the
    module knows one, else the first of PROGRAM_CANDIDATES that is an
    executable file.

    Raises FileNotFoundError, naming every place looked at and how to name
    another program, when there is none."""
    if DEFAULT_PROGRAM is not None:
        return DEFAULT_PROGRAM
    for candidate in PROGRAM_CANDIDATES:
        try:
            if stat.S_ISREG(os.stat(candidate).st_mode) and os.access(candidate, os.X_OK):
                return candidate
        except OSError:
            pass
    tried = ", ".join(PROGRAM_CANDIDATES[:-1]) + " or " + PROGRAM_CANDIDATES[-1]
    raise FileNotFoundError(
        errno.ENOENT,
        f"cannot start cmdrunner: there is none at {tried}; install it (the package, or cmake --install), "
        "or name the cmdrunner to start (program= in Python, RunOptions::program in C++)",
    )


def _command_line(commands: Iterable[Command], program: str | None, elevate: Elevation | None) -> list[str]:
    word = encode_word(commands)
    if elevate is not None and elevate not in ELEVATION_COMMANDS:
        raise ValueError(f"elevate is {elevate!r}; use None, 'service', 'pkexec' or 'sudo'")
    if elevate in _BY_ITSELF:
        if program is not None:
            raise ValueError("the cmdrunner service starts its own /usr/bin/cmdrunner: give no program")
        return [*ELEVATION_COMMANDS[elevate], word]
    prefix = ELEVATION_COMMANDS[elevate] if elevate else []
    # A relative path is taken from the working directory, never from PATH.
    return [*prefix, os.path.abspath(program if program is not None else find_program()), word]


def _check_tool_paths(commands: list[Command]) -> None:
    for c, command in enumerate(commands, start=1):
        tool_path = command.tool_path
        if isinstance(tool_path, str) and not tool_path.startswith("/"):
            found = shutil.which(tool_path) if tool_path and "/" not in tool_path else None
            raise ValueError(
                f"command {c}, tool_path {tool_path!r} is relative: cmdrunner starts a tool by its path, never "
                "searching PATH, and would look for it in the working folder (root's home under pkexec and the "
                "service, which refuses it); give the absolute path"
                + (f", such as {found!r}" if found else "")
            )


def _check_timeout(timeout: object) -> None:
    # Checked before anything starts: a wrong one would only show once the
    # batch ran, or stop it at once.
    if timeout is None:
        return
    if isinstance(timeout, bool) or not isinstance(timeout, (int, float)):
        raise TypeError(f"timeout is a {type(timeout).__name__} ({timeout!r}): give the seconds as a number, or None")
    if not timeout > 0:
        raise ValueError(f"timeout is {timeout!r}: give the seconds the batch may run, more than 0, or None")


def _check_call(commands: list[Command], timeout: object) -> None:
    encode_word(commands)  # the types and texts first, naming the command
    _check_tool_paths(commands)
    _check_timeout(timeout)


def _check_children_are_ours() -> None:
    # With SIGCHLD ignored the system reaps cmdrunner for us: how it ended
    # could never be known.
    if signal.getsignal(signal.SIGCHLD) is signal.SIG_IGN:
        raise ChildProcessError(
            errno.ECHILD, "cannot know how cmdrunner ended: SIGCHLD is ignored, so its status would be lost"
        )


def _lost() -> ChildProcessError:
    return ChildProcessError(
        errno.ECHILD,
        "cannot know how cmdrunner ended: it was reaped elsewhere (SIGCHLD ignored or SA_NOCLDWAIT set, or a "
        "handler or thread that reaps children), so its status is lost",
    )


def _above_standard_streams(fd: int) -> int:
    # The child's dup2 onto standard output must make a new descriptor, even
    # when the caller left its own standard streams closed.
    if fd > 2:
        return fd
    try:
        return fcntl.fcntl(fd, fcntl.F_DUPFD_CLOEXEC, 3)
    finally:
        os.close(fd)


def _start_error(argv: list[str], error: OSError) -> OSError:
    if error.errno == errno.ENOENT and argv[0] == ELEVATION_COMMANDS["service"][0] == "/usr/bin/cmdrunner-ask":
        return FileNotFoundError(
            errno.ENOENT,
            "No such file or directory (the cmdrunner service comes with the cmdrunner package; without it, "
            "use pkexec or sudo)",
            argv[0],
        )
    return error


def _inheritable_descriptors() -> list[int]:
    """The caller's descriptors above the standard streams that a started
    program would inherit: closed in cmdrunner, as subprocess does, so that
    none reaches a tool (run as root, under pkexec)."""
    try:
        names = os.listdir("/proc/self/fd")
    except OSError:
        return []
    fds = []
    for name in names:
        fd = int(name)
        try:
            if fd > 2 and os.get_inheritable(fd):
                fds.append(fd)
        except OSError:
            pass  # the listing's own descriptor, or one closed meanwhile
    return fds


class _ErrorText:
    """What the service's front writes to standard error, kept in a memory
    file: the one line that says why nothing ran, which belongs in the
    outcome's message rather than in our caller's standard error. A file
    cannot fill up and stall the front as an unread pipe would."""

    def __init__(self, elevate: Elevation | None) -> None:
        self.fd: int | None = None
        if elevate == "service":
            self.fd = _above_standard_streams(os.memfd_create("cmdrunner-ask standard error", os.MFD_CLOEXEC))

    def close(self) -> None:
        if self.fd is not None:
            os.close(self.fd)
            self.fd = None

    def outcome(self, outcome: Outcome) -> Outcome:
        """The outcome with the front's reason as its message; anything it
        wrote that is not a reason goes on to our standard error."""
        if self.fd is None:
            return outcome
        text = os.pread(self.fd, 64 * 1024, 0)
        if outcome.kind in (Kind.ELEVATION_REFUSED, Kind.ELEVATION_DISMISSED):
            lines = [line.removeprefix("cmdrunner-ask: ").strip() for line in _text(text).splitlines()]
            reason = "; ".join(line for line in lines if line)
            if reason:
                return dataclasses.replace(outcome, message=f"the cmdrunner service did not run cmdrunner: {reason}")
        elif text:
            try:
                os.write(2, text)
            except OSError:
                pass  # no standard error to pass it to
        return outcome


class _Child:
    """A started cmdrunner, with our end of its standard output, held by a
    pidfd from the moment it starts: it is waited for and signalled only
    through that, so neither can reach another process that took its process
    ID once someone else reaped it."""

    def __init__(self, argv: list[str], error_fd: int | None = None) -> None:
        read_fd, write_fd = os.pipe2(os.O_CLOEXEC)
        try:
            read_fd = _above_standard_streams(read_fd)
        except BaseException:
            os.close(write_fd)
            raise
        self.output: int | None = read_fd
        self.pidfd: int | None = None
        try:
            write_fd = _above_standard_streams(write_fd)
            try:
                # Started directly, never through a shell or PATH, its
                # signals at their defaults and none blocked, whatever the
                # caller set for itself (an ignored SIGPIPE, say).
                pid = os.posix_spawn(
                    argv[0],
                    argv,
                    os.environ,
                    file_actions=[
                        (os.POSIX_SPAWN_OPEN, 0, "/dev/null", os.O_RDONLY, 0),
                        (os.POSIX_SPAWN_DUP2, write_fd, 1),
                        *(((os.POSIX_SPAWN_DUP2, error_fd, 2),) if error_fd is not None else ()),
                        *((os.POSIX_SPAWN_CLOSE, fd) for fd in _inheritable_descriptors()),
                    ],
                    setsigmask=(),
                    setsigdef=signal.valid_signals() - {signal.SIGKILL, signal.SIGSTOP},
                )
            except OSError as error:
                raise _start_error(argv, error) from None
            finally:
                os.close(write_fd)
            # At once: until it is held, a reaper elsewhere could take it and
            # its process ID name another process.
            try:
                self.pidfd = os.pidfd_open(pid)
            except ProcessLookupError:
                raise _lost() from None
            try:
                # Ours, and not a process that took a reaped child's ID.
                os.waitid(os.P_PIDFD, self.pidfd, os.WEXITED | os.WNOHANG | os.WNOWAIT)
            except ChildProcessError:
                os.close(self.pidfd)
                self.pidfd = None
                raise _lost() from None
        except BaseException:
            self.close()
            raise

    def close_output(self) -> None:
        if self.output is not None:
            os.close(self.output)
            self.output = None

    def stop(self) -> None:
        """Both ways cmdrunner hears a caller give up: its standard output's
        reader gone, and SIGTERM, which it passes on to the running tool. A
        cmdrunner that pkexec runs as root does not take our signal
        (PermissionError), but the closed pipe reaches it all the same."""
        self.close_output()
        if self.pidfd is None:
            return
        try:
            signal.pidfd_send_signal(self.pidfd, signal.SIGTERM)
        except (PermissionError, ProcessLookupError):
            pass

    def reap(self) -> int:
        """Waits for cmdrunner to end: its exit status, or minus the signal
        that ended it. Raises ChildProcessError when someone else reaped it;
        it is then never signalled again."""
        assert self.pidfd is not None
        try:
            result = os.waitid(os.P_PIDFD, self.pidfd, os.WEXITED)
        except ChildProcessError:
            raise _lost() from None
        finally:
            os.close(self.pidfd)
            self.pidfd = None
        assert result is not None
        return result.si_status if result.si_code == os.CLD_EXITED else -result.si_status

    def close(self) -> None:
        self.close_output()
        if self.pidfd is not None:
            os.close(self.pidfd)
            self.pidfd = None

    # Blocking use, for run.

    def read_all(self, deadline: float | None) -> bytes | None:
        """Everything cmdrunner writes, or None when the deadline passes."""
        assert self.output is not None
        chunks: list[bytes] = []
        while True:
            if not _ready(self.output, deadline):
                return None
            data = os.read(self.output, 64 * 1024)
            if not data:
                return b"".join(chunks)
            chunks.append(data)

    def wait(self, deadline: float | None) -> int | None:
        """The status, or None when the deadline passes first."""
        assert self.pidfd is not None
        if not _ready(self.pidfd, deadline):
            return None
        return self.reap()


def _ready(fd: int, deadline: float | None) -> bool:
    poller = select.poll()
    poller.register(fd, select.POLLIN)
    while True:
        left = None if deadline is None else max(0, int((deadline - time.monotonic()) * 1000 + 0.999))
        if poller.poll(left):
            return True
        if deadline is not None and time.monotonic() >= deadline:
            return False


def run(
    commands: Iterable[Command],
    *,
    program: str | None = None,
    elevate: Elevation | None = None,
    timeout: float | None = None,
) -> Outcome:
    """Runs the commands through cmdrunner and reads the outcome.

    cmdrunner is started from an argument list, never through a shell, with
    its standard input from /dev/null and its standard error left as ours;
    its standard output is read whole.

    program: the cmdrunner to start; a relative path is taken from the
        working directory, never searched for. None: find_program(), the
        installed one or the first of PROGRAM_CANDIDATES.
    elevate: None to start cmdrunner directly; "service" to run it as root
        through the cmdrunner service (/usr/bin/cmdrunner-ask WORD, the
        recommended way: the administrator sees the batch in the dialog;
        give no program); "pkexec" (under the polkit action for the
        program) or "sudo" (sudo -n: never asks for a password).
    timeout: seconds the batch may run (an int or float above 0, or None
        for no limit). Then it is stopped and the outcome
        is CANCELLED: our end of cmdrunner's standard output is closed
        (cmdrunner takes that as its caller hanging up, stops the running
        tool and starts nothing more, whatever user it runs as), cmdrunner
        (or the service's front) is sent SIGTERM where we may (not under
        pkexec), and it is waited for.

    The outcome is read against the commands (see read_outcome), so a value
    cannot pass for the end of the report's command line.

    With elevate="service", what cmdrunner-ask says on standard error when
    nothing ran (not authorised, no authentication agent, a refused word, no
    service) is the outcome's message rather than our standard error's.

    Mistakes are refused before anything starts: TypeError for values that
    are not a list or tuple (a str would be split into its characters), a
    fail_on_error that is not a bool, or a timeout that is not a number;
    ValueError for a timeout not above 0 or a relative tool_path (cmdrunner
    never searches PATH; the message names the tool PATH would have found).

    Raises ValueError when the commands cannot be encoded or the outcome
    cannot be read; OSError when cmdrunner cannot be started
    (FileNotFoundError, saying where it looked, when no program is named and
    none is found); and ChildProcessError when how cmdrunner ended cannot be
    known: SIGCHLD is ignored (then nothing starts), or someone else reaped
    it (SIGCHLD ignored or SA_NOCLDWAIT set meanwhile, a handler or thread
    that reaps children). cmdrunner is never left running: an exception
    while waiting (KeyboardInterrupt, say) stops the batch the same way and
    waits for it before it goes on.
    """
    # Kept, to read the report against: an iterable may be gone once read.
    commands = list(commands)
    _check_call(commands, timeout)
    argv = _command_line(commands, program, elevate)
    _check_children_are_ours()
    deadline = None if timeout is None else time.monotonic() + timeout
    errors = _ErrorText(elevate)
    try:
        return errors.outcome(_run_blocking(argv, commands, elevate, timeout, deadline, errors.fd))
    finally:
        errors.close()


def _run_blocking(
    argv: list[str],
    commands: list[Command],
    elevate: Elevation | None,
    timeout: float | None,
    deadline: float | None,
    error_fd: int | None,
) -> Outcome:
    child = _Child(argv, error_fd)
    try:
        try:
            stdout = child.read_all(deadline)
            returncode = None if stdout is None else child.wait(deadline)
        except BaseException:
            if child.pidfd is not None:
                child.stop()
                try:
                    child.reap()
                except ChildProcessError:
                    pass  # the error that brought us here says more
            raise
        if returncode is None:
            child.stop()
            return Outcome(Kind.CANCELLED, child.reap(), f"cancelled: the timeout of {timeout} s passed")
    finally:
        child.close()
    assert stdout is not None
    return read_outcome(returncode, stdout, commands, elevate=elevate)


async def _readable(fd: int) -> None:
    loop = asyncio.get_running_loop()
    ready = loop.create_future()

    def wake() -> None:
        if not ready.done():
            ready.set_result(None)

    loop.add_reader(fd, wake)
    try:
        await ready
    finally:
        loop.remove_reader(fd)


async def _read_all(child: _Child) -> bytes:
    assert child.output is not None
    os.set_blocking(child.output, False)
    chunks: list[bytes] = []
    while True:
        await _readable(child.output)
        try:
            data = os.read(child.output, 64 * 1024)
        except BlockingIOError:
            continue
        if not data:
            return b"".join(chunks)
        chunks.append(data)


async def _ended_through_cancels(child: _Child) -> bool:
    """Waits until cmdrunner has ended, however often the task is cancelled
    meanwhile; whether it was."""
    assert child.pidfd is not None
    cancelled = False
    while True:
        try:
            await _readable(child.pidfd)
            return cancelled
        except asyncio.CancelledError:
            cancelled = True


async def run_async(
    commands: Iterable[Command],
    *,
    program: str | None = None,
    elevate: Elevation | None = None,
    timeout: float | None = None,
) -> Outcome:
    """run for a program on an asyncio event loop: the loop never blocks on
    the batch. Cancelling the task stops the batch as a timeout does (the
    pipe closed, SIGTERM where we may), waits until cmdrunner has ended,
    however often it is cancelled meanwhile, and then raises CancelledError.
    It starts and waits for cmdrunner itself, without the loop's child
    watcher, so that it holds cmdrunner by a pidfd from the start."""
    # Kept, to read the report against: an iterable may be gone once read.
    commands = list(commands)
    _check_call(commands, timeout)
    argv = _command_line(commands, program, elevate)
    _check_children_are_ours()
    errors = _ErrorText(elevate)
    try:
        return errors.outcome(await _run_on_loop(argv, commands, elevate, timeout, errors.fd))
    finally:
        errors.close()


async def _run_on_loop(
    argv: list[str], commands: list[Command], elevate: Elevation | None, timeout: float | None, error_fd: int | None
) -> Outcome:
    child = _Child(argv, error_fd)
    try:
        try:
            async with asyncio.timeout(timeout):
                stdout = await _read_all(child)
                assert child.pidfd is not None
                await _readable(child.pidfd)
        except BaseException as error:
            child.stop()
            cancelled_again = await _ended_through_cancels(child)
            timed_out = isinstance(error, TimeoutError) and not cancelled_again
            try:
                returncode = child.reap()
            except ChildProcessError:
                if timed_out:
                    raise
            if timed_out:
                return Outcome(Kind.CANCELLED, returncode, f"cancelled: the timeout of {timeout} s passed")
            if cancelled_again and not isinstance(error, asyncio.CancelledError):
                raise asyncio.CancelledError() from error
            raise
        returncode = child.reap()
    finally:
        child.close()
    return read_outcome(returncode, stdout, commands, elevate=elevate)
