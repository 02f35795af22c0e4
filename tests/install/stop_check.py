#!/usr/bin/python3
"""Stops batches the ways a caller gives up on them, with the installed
/usr/bin/cmdrunner and the installed cmdrunner module, started through
pkexec, through sudo -n or directly, and checks that each stop took: the
call came back within seconds, the tool (root's, under pkexec or sudo) is
gone and the later command never ran. Then the batches that must not stop:
output to /dev/null, to a file, and a held pipe read only at the end.

    stop_check.py ELEVATION FOLDER [STOP_CLIENT]

ELEVATION is pkexec, sudo or none; FOLDER is one both the caller and root
may write to; STOP_CLIENT, the C++ client built against the installed
library (stop_client.cpp). Run it as the user the elevation lets in without
a password. Prints one line per case; exits 1 when any case failed.
"""

from __future__ import annotations

import asyncio
import os
import signal
import subprocess
import sys
import time

import cmdrunner
from cmdrunner import Command, Kind

# The installed one, unless CMDRUNNER names another (a build, tried by hand).
CMDRUNNER = os.environ.get("CMDRUNNER", "/usr/bin/cmdrunner")
# Well under the tool's sleep of 30 s: a batch that was not stopped fails.
BOUND = 10

failures: list[str] = []


def check(condition: bool, case: str, what: str) -> None:
    if not condition:
        failures.append(f"{case}: {what}")
        print(f"{case}: FAILED: {what}")


def stem(folder: str, case: str) -> str:
    """Where a case's files go: its name, with what a file name cannot hold replaced."""
    return os.path.join(folder, "".join(c if c.isalnum() else "-" for c in case))


def batch(folder: str, case: str, sleep: str = "30") -> list[Command]:
    """A tool that writes its process ID and sleeps, then one that must never run."""
    pid_file = stem(folder, case) + ".pid"
    return [
        Command("/bin/sh", ["-c", f'echo $$ > "$0.tmp"; mv "$0.tmp" "$0"; exec sleep {sleep}', pid_file], True),
        Command("/usr/bin/touch", [stem(folder, case) + ".later"], True),
    ]


def argv(elevate: str | None, commands: list[Command]) -> list[str]:
    prefix = cmdrunner.ELEVATION_COMMANDS[elevate] if elevate else []
    return [*prefix, CMDRUNNER, cmdrunner.encode_word(commands)]


def tool_pid(folder: str, case: str) -> int:
    path = stem(folder, case) + ".pid"
    deadline = time.monotonic() + 20
    while not os.path.exists(path):
        if time.monotonic() > deadline:
            return 0
        time.sleep(0.01)
    with open(path, encoding="ascii") as file:
        return int(file.read())


def alive(pid: int) -> bool:
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    except PermissionError:
        return True  # root's
    return True


def expect_stopped(folder: str, case: str, started: float) -> None:
    pid = tool_pid(folder, case)
    check(pid > 0, case, "the tool never started")
    deadline = started + BOUND
    while pid > 0 and alive(pid) and time.monotonic() < deadline:
        time.sleep(0.05)
    check(pid == 0 or not alive(pid), case, f"the tool ({pid}) still runs after {BOUND} s")
    check(not os.path.exists(stem(folder, case) + ".later"), case, "the later command ran")
    elapsed = time.monotonic() - started
    check(elapsed < BOUND, case, f"took {elapsed:.1f} s")
    if case not in " ".join(failures):
        print(f"{case}: stopped after {elapsed:.1f} s, the tool gone, nothing more ran")


def closing_the_pipe(elevate: str | None, folder: str) -> None:
    case = "closing the pipe"
    started = time.monotonic()
    with subprocess.Popen(argv(elevate, batch(folder, case)), stdin=subprocess.DEVNULL, stdout=subprocess.PIPE) as p:
        tool_pid(folder, case)
        p.stdout.close()
        try:
            p.wait(timeout=BOUND)
        except subprocess.TimeoutExpired:
            check(False, case, "cmdrunner still runs")
    expect_stopped(folder, case, started)


def killing_the_caller(elevate: str | None, folder: str) -> None:
    case = "killing the caller"
    started = time.monotonic()
    # A caller that holds the only reading end of cmdrunner's output, killed
    # without a chance to do anything.
    caller_code = (
        "import subprocess, sys, time\n"
        "subprocess.Popen(sys.argv[1:], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE)\n"
        "time.sleep(60)\n"
    )
    caller = subprocess.Popen([sys.executable, "-c", caller_code, *argv(elevate, batch(folder, case))])
    tool_pid(folder, case)
    caller.kill()
    caller.wait()
    expect_stopped(folder, case, started)


def python_timeout(elevate: str | None, folder: str) -> None:
    case = "Python run(timeout=1)"
    started = time.monotonic()
    outcome = cmdrunner.run(batch(folder, case), program=CMDRUNNER, elevate=elevate, timeout=1)
    check(outcome.kind is Kind.CANCELLED, case, f"outcome {outcome}")
    expect_stopped(folder, case, started)


def python_cancelled_task(elevate: str | None, folder: str) -> None:
    case = "Python run_async cancelled"

    async def main() -> None:
        task = asyncio.create_task(cmdrunner.run_async(batch(folder, case), program=CMDRUNNER, elevate=elevate))
        while not os.path.exists(stem(folder, case) + ".pid"):
            await asyncio.sleep(0.01)
        task.cancel()
        try:
            await task
            check(False, case, "the task was not cancelled")
        except asyncio.CancelledError:
            pass

    started = time.monotonic()
    asyncio.run(main())
    expect_stopped(folder, case, started)


def cpp_stop_request(elevate: str | None, folder: str, stop_client: str | None) -> None:
    case = "C++ stop request"
    if not stop_client:
        return
    started = time.monotonic()
    name = os.path.basename(stem(folder, case))
    run = subprocess.run([stop_client, elevate or "none", folder, name], capture_output=True, text=True, timeout=60)
    check(run.returncode == 0 and run.stdout.startswith("cancelled"), case, f"{run.stdout} {run.stderr}".strip())
    expect_stopped(folder, case, started)


def no_false_stop(elevate: str | None, folder: str) -> None:
    """The batch runs to its end when its output cannot hang up, or when the
    caller holds the pipe and reads it only at the end."""
    for name in ("/dev/null", "a file", "a held pipe read at the end"):
        case = f"no false stop, output to {name}"
        commands = batch(folder, case, sleep="1")
        out_path = stem(folder, case) + ".out"
        if name == "/dev/null":
            stdout = subprocess.DEVNULL
        elif name == "a file":
            stdout = open(out_path, "wb")
        else:
            stdout = subprocess.PIPE
        with subprocess.Popen(argv(elevate, commands), stdin=subprocess.DEVNULL, stdout=stdout) as p:
            status = p.wait(timeout=BOUND + 20)
            if p.stdout:
                check(p.stdout.read() == b"", case, "unexpected output")
        if name == "a file":
            stdout.close()
        check(status == 0, case, f"exit status {status}")
        check(os.path.exists(stem(folder, case) + ".later"), case, "the later command never ran")
        if case not in " ".join(failures):
            print(f"{case}: ran to its end")


def main() -> int:
    elevation, folder = sys.argv[1], sys.argv[2]
    stop_client = sys.argv[3] if len(sys.argv) > 3 else None
    elevate = None if elevation == "none" else elevation
    closing_the_pipe(elevate, folder)
    killing_the_caller(elevate, folder)
    python_timeout(elevate, folder)
    python_cancelled_task(elevate, folder)
    cpp_stop_request(elevate, folder, stop_client)
    no_false_stop(elevate, folder)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
