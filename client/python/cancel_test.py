"""Stopping a batch from the Python client: a timeout, KeyboardInterrupt and
a cancelled run_async task each stop the running tool and start nothing
more, whichever way cmdrunner can hear it, and a cancelled task ends only
once cmdrunner has; and a caller whose children are reaped elsewhere gets an
error, never an outcome, and signals nothing."""

from __future__ import annotations

import asyncio
import os
import signal
import subprocess
import sys
import time
from pathlib import Path

import pytest

import cmdrunner
from cmdrunner import Command, Kind

# Stand-ins for the elevation program ("sudo -n -- PROGRAM WORD"), each
# letting only one way of stopping reach cmdrunner: SIGTERM alone (its
# standard output on /dev/null has no reader to lose), or the closed pipe
# alone (SIGTERM ignored, as when pkexec runs it out of our reach).
STAND_INS = {
    "only SIGTERM": 'exec "$3" "$4" >/dev/null\n',
    "only the hang-up": "trap '' TERM\nexec \"$3\" \"$4\"\n",
}

# Well under the tool's sleep: a batch that was not stopped fails this.
BOUND_SECONDS = 8


@pytest.fixture(params=sorted(STAND_INS))
def reach(request, tmp_path: Path, monkeypatch: pytest.MonkeyPatch) -> str:
    stand_in = tmp_path / "stand-in"
    stand_in.write_text("#!/bin/sh\n" + STAND_INS[request.param])
    stand_in.chmod(0o755)
    monkeypatch.setitem(cmdrunner.ELEVATION_COMMANDS, "sudo", [str(stand_in), "-n", "--"])
    return "sudo"


def sleeping_batch(tmp_path: Path) -> list[Command]:
    """A tool that writes its process ID and sleeps, then one that must never run."""
    pid_file = tmp_path / "tool.pid"
    return [
        Command("/bin/sh", ["-c", 'echo $$ > "$0.tmp"; mv "$0.tmp" "$0"; exec sleep 30', str(pid_file)], True),
        Command("/usr/bin/touch", [str(tmp_path / "later")], True),
    ]


def wait_for_tool(tmp_path: Path) -> int:
    pid_file = tmp_path / "tool.pid"
    deadline = time.monotonic() + 10
    while not pid_file.exists():
        assert time.monotonic() < deadline, "the tool never started"
        time.sleep(0.01)
    return int(pid_file.read_text())


def expect_stopped(tmp_path: Path, started: float) -> None:
    assert time.monotonic() - started < BOUND_SECONDS
    tool = wait_for_tool(tmp_path)
    with pytest.raises(ProcessLookupError):
        os.kill(tool, 0)
    assert not (tmp_path / "later").exists()


def test_timeout(cmdrunner_path: str, tmp_path: Path, reach: str) -> None:
    started = time.monotonic()
    outcome = cmdrunner.run(sleeping_batch(tmp_path), program=cmdrunner_path, elevate=reach, timeout=1)
    assert (outcome.kind, outcome.status, outcome.code) == (Kind.CANCELLED, -signal.SIGTERM, None)
    expect_stopped(tmp_path, started)


def test_keyboard_interrupt_while_waiting_surfaces_at_once(cmdrunner_path: str, tmp_path: Path, reach: str) -> None:
    def interrupt(signum, frame):
        raise KeyboardInterrupt

    previous = signal.signal(signal.SIGALRM, interrupt)
    signal.setitimer(signal.ITIMER_REAL, 0.5)
    started = time.monotonic()
    try:
        with pytest.raises(KeyboardInterrupt):
            cmdrunner.run(sleeping_batch(tmp_path), program=cmdrunner_path, elevate=reach)
    finally:
        signal.setitimer(signal.ITIMER_REAL, 0)
        signal.signal(signal.SIGALRM, previous)
    expect_stopped(tmp_path, started)


def test_cancelled_run_async(cmdrunner_path: str, tmp_path: Path, reach: str) -> None:
    async def main() -> None:
        task = asyncio.create_task(
            cmdrunner.run_async(sleeping_batch(tmp_path), program=cmdrunner_path, elevate=reach)
        )
        # The loop stays free while the batch runs.
        while not (tmp_path / "tool.pid").exists():
            assert not task.done()
            await asyncio.sleep(0.01)
        task.cancel()
        with pytest.raises(asyncio.CancelledError):
            await task

    started = time.monotonic()
    asyncio.run(main())
    expect_stopped(tmp_path, started)


def test_run_async_timeout(cmdrunner_path: str, tmp_path: Path, reach: str) -> None:
    started = time.monotonic()
    outcome = asyncio.run(
        cmdrunner.run_async(sleeping_batch(tmp_path), program=cmdrunner_path, elevate=reach, timeout=1)
    )
    assert (outcome.kind, outcome.status, outcome.code) == (Kind.CANCELLED, -signal.SIGTERM, None)
    expect_stopped(tmp_path, started)


def test_run_async_reads_the_outcome_as_run_does(cmdrunner_path: str) -> None:
    batch = [Command("/bin/sh", ["-c", "echo out; exit 3"], True)]
    outcome = asyncio.run(cmdrunner.run_async(batch, program=cmdrunner_path))
    assert outcome == cmdrunner.run(batch, program=cmdrunner_path)
    assert (outcome.kind, outcome.code, outcome.result) == (Kind.COMMAND_FAILED, 3, "out\n")


def test_ignored_sigchld_is_an_error_not_an_outcome(cmdrunner_path: str, tmp_path: Path) -> None:
    batch = [Command("/usr/bin/touch", [str(tmp_path / "ran")], True)]
    previous = signal.signal(signal.SIGCHLD, signal.SIG_IGN)
    try:
        with pytest.raises(ChildProcessError, match="SIGCHLD"):
            cmdrunner.run(batch, program=cmdrunner_path)
        with pytest.raises(ChildProcessError, match="SIGCHLD"):
            asyncio.run(cmdrunner.run_async(batch, program=cmdrunner_path))
    finally:
        signal.signal(signal.SIGCHLD, previous)
    assert not (tmp_path / "ran").exists()


def test_cancelled_run_async_waits_for_the_end_however_often_cancelled(
    cmdrunner_path: str, tmp_path: Path, monkeypatch: pytest.MonkeyPatch
) -> None:
    # Deaf to SIGTERM and to the hang-up, it ends a second after it starts;
    # and our signal is refused, as when pkexec runs cmdrunner as root.
    stand_in = tmp_path / "stand-in"
    stand_in.write_text(f"#!/bin/sh\ntrap '' TERM\ntouch {tmp_path}/started\nsleep 1\ntouch {tmp_path}/ended\n")
    stand_in.chmod(0o755)
    monkeypatch.setitem(cmdrunner.ELEVATION_COMMANDS, "sudo", [str(stand_in)])

    def refused(pidfd: int, signum: int) -> None:
        raise PermissionError(1, "Operation not permitted")

    monkeypatch.setattr(signal, "pidfd_send_signal", refused)

    async def main() -> None:
        task = asyncio.create_task(cmdrunner.run_async(sleeping_batch(tmp_path), program=cmdrunner_path, elevate="sudo"))
        while not (tmp_path / "started").exists():
            await asyncio.sleep(0.01)
        task.cancel()
        await asyncio.sleep(0.1)
        task.cancel()
        with pytest.raises(asyncio.CancelledError):
            await task
        assert (tmp_path / "ended").exists(), "the task ended while its cmdrunner still ran"

    asyncio.run(main())


def _record_signals(monkeypatch: pytest.MonkeyPatch) -> list[tuple[str, int, int]]:
    sent: list[tuple[str, int, int]] = []
    real_kill, real_pidfd_send_signal = os.kill, signal.pidfd_send_signal

    def kill(pid: int, signum: int) -> None:
        sent.append(("kill", pid, signum))
        real_kill(pid, signum)

    def pidfd_send_signal(pidfd: int, signum: int, *rest: object) -> None:
        sent.append(("pidfd_send_signal", pidfd, signum))
        real_pidfd_send_signal(pidfd, signum)

    monkeypatch.setattr(os, "kill", kill)
    monkeypatch.setattr(signal, "pidfd_send_signal", pidfd_send_signal)
    return sent


@pytest.mark.parametrize("call", ["run", "run_async"])
def test_child_lost_while_running_is_an_error_and_never_signalled(
    call: str, cmdrunner_path: str, tmp_path: Path, monkeypatch: pytest.MonkeyPatch
) -> None:
    # cmdrunner is killed once SIGCHLD is ignored: the system reaps it, and
    # its status, lost, must not read as "all handled".
    go = tmp_path / "go"
    batch = [Command("/bin/sh", ["-c", 'while [ ! -e "$0" ]; do sleep 0.01; done; kill -9 $PPID', str(go)], True)]

    def ignore_sigchld(signum, frame):
        signal.signal(signal.SIGCHLD, signal.SIG_IGN)
        go.touch()

    sent = _record_signals(monkeypatch)
    previous = signal.signal(signal.SIGALRM, ignore_sigchld)
    signal.setitimer(signal.ITIMER_REAL, 0.2)
    try:
        with pytest.raises(ChildProcessError, match="reaped elsewhere"):
            if call == "run":
                cmdrunner.run(batch, program=cmdrunner_path)
            else:
                asyncio.run(cmdrunner.run_async(batch, program=cmdrunner_path))
    finally:
        signal.setitimer(signal.ITIMER_REAL, 0)
        signal.signal(signal.SIGALRM, previous)
        signal.signal(signal.SIGCHLD, signal.SIG_DFL)
    assert go.exists()
    assert sent == []


@pytest.mark.parametrize("call", ["run", "run_async"])
def test_a_handler_that_reaps_children_never_makes_a_killed_cmdrunner_all_handled(
    call: str, cmdrunner_path: str
) -> None:
    def reap(signum, frame):
        try:
            while os.waitpid(-1, os.WNOHANG)[0]:
                pass
        except ChildProcessError:
            pass

    batch = [Command("/bin/sh", ["-c", "sleep 0.2; kill -9 $PPID"], True)]
    previous = signal.signal(signal.SIGCHLD, reap)
    try:
        if call == "run":
            outcome = cmdrunner.run(batch, program=cmdrunner_path)
        else:
            outcome = asyncio.run(cmdrunner.run_async(batch, program=cmdrunner_path))
    except ChildProcessError:
        return  # the handler reaped it first: its status is lost, and said so
    finally:
        signal.signal(signal.SIGCHLD, previous)
    # We reaped it first: its true status.
    assert (outcome.kind, outcome.status) == (Kind.ENDED_BY_SIGNAL, -signal.SIGKILL)


def test_service_front_is_stopped_by_sigterm(tmp_path: Path, monkeypatch: pytest.MonkeyPatch) -> None:
    # The service's front is the caller's own process: a timeout's SIGTERM
    # reaches it, whoever the batch runs as.
    stand_in = tmp_path / "cmdrunner-ask"
    stand_in.write_text(f"#!/bin/sh\ntrap 'kill $!; touch {tmp_path}/term; exit 143' TERM\nsleep 30 & wait\n")
    stand_in.chmod(0o755)
    monkeypatch.setitem(cmdrunner.ELEVATION_COMMANDS, "service", [str(stand_in)])
    started = time.monotonic()
    outcome = cmdrunner.run([Command("/bin/true")], elevate="service", timeout=0.3)
    assert time.monotonic() - started < BOUND_SECONDS
    assert (outcome.kind, outcome.status) == (Kind.CANCELLED, 143)
    assert (tmp_path / "term").exists()


# SIGCHLD at its default with SA_NOCLDWAIT, which Python's signal module
# cannot show: the system reaps cmdrunner, killed here, as it ends. Set in a
# child interpreter of its own, through the C library.
SA_NOCLDWAIT_CALLER = """
import asyncio, ctypes, signal, sys
import cmdrunner

class Sigaction(ctypes.Structure):
    _fields_ = [("handler", ctypes.c_void_p), ("mask", ctypes.c_ulong * 16), ("flags", ctypes.c_int),
                ("restorer", ctypes.c_void_p)]

SA_NOCLDWAIT = 2
action = Sigaction(handler=0, flags=SA_NOCLDWAIT)  # SIG_DFL
assert ctypes.CDLL(None, use_errno=True).sigaction(signal.SIGCHLD, ctypes.byref(action), None) == 0
batch = [cmdrunner.Command("/bin/sh", ["-c", "sleep 0.2; kill -9 $PPID"], True)]
for call in (cmdrunner.run, lambda *a, **k: asyncio.run(cmdrunner.run_async(*a, **k))):
    try:
        print(call(batch, program=sys.argv[1]).kind)
    except ChildProcessError as error:
        print(error.strerror)
"""


def test_sa_nocldwait_is_an_error_not_an_outcome(cmdrunner_path: str, tmp_path: Path) -> None:
    done = subprocess.run([sys.executable, "-c", SA_NOCLDWAIT_CALLER, cmdrunner_path], capture_output=True, text=True,
                          env=dict(os.environ, PYTHONPATH=str(Path(cmdrunner.__file__).parent.parent)), cwd=tmp_path,
                          check=False)
    assert (done.returncode, done.stderr) == (0, "")
    assert [line.split(":")[0] for line in done.stdout.splitlines()] == ["cannot know how cmdrunner ended"] * 2


def test_a_process_that_took_cmdrunners_id_is_never_signalled(
    cmdrunner_path: str, tmp_path: Path, monkeypatch: pytest.MonkeyPatch
) -> None:
    # As if cmdrunner had been reaped elsewhere at once and its process ID
    # taken by an unrelated process (not our child) before the client held
    # it: the client must find it is not its child, and never signal it.
    termed = tmp_path / "unrelated got SIGTERM"
    unrelated = int(subprocess.run(
        ["/bin/sh", "-c", '(trap \'touch "$0"; kill $!; exit\' TERM; sleep 30 & wait) >/dev/null 2>&1 & echo $!',
         str(termed)], capture_output=True, text=True, check=True).stdout)
    real_pidfd_open = os.pidfd_open
    started: list[int] = []

    def pidfd_open(pid: int, flags: int = 0) -> int:
        started.append(pid)
        return real_pidfd_open(unrelated, flags)

    monkeypatch.setattr(os, "pidfd_open", pidfd_open)
    try:
        with pytest.raises(ChildProcessError, match="reaped elsewhere"):
            cmdrunner.run(sleeping_batch(tmp_path), program=cmdrunner_path, timeout=0.5)
        time.sleep(0.2)
        assert not termed.exists()
    finally:
        os.kill(unrelated, signal.SIGTERM)  # its trap ends its sleep too
        for pid in started:  # the cmdrunner we gave up on
            os.kill(pid, signal.SIGKILL)
            os.waitpid(pid, 0)
