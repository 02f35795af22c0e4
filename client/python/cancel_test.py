"""Stopping a batch from the Python client: a timeout, KeyboardInterrupt and
a cancelled run_async task each stop the running tool and start nothing
more, whichever way cmdrunner can hear it; and a caller whose children the
system reaps gets an error, never an outcome."""

from __future__ import annotations

import asyncio
import os
import signal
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
