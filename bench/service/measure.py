#!/usr/bin/python3
"""The loops of bench/service/service.sh, run as root: every call is made as
USER through runuser, so both paths pay the same for it.

    measure.py USER FOLDER RUNS FLOOD_USER SERVICE_CALLER

FLOOD_USER, whom no rule allows anything, floods the service while USER's
one-command batch is timed again.
"""

import os
import select
import signal
import statistics
import subprocess
import sys
import time
from typing import Callable

import cmdrunner

user, folder, runs = sys.argv[1], sys.argv[2], int(sys.argv[3])
flood_user, service_caller = sys.argv[4], sys.argv[5]
true_word = cmdrunner.encode_word([cmdrunner.Command("/bin/true", [], True)])


def as_user(*argv: str) -> list[str]:
    return ["runuser", "-u", user, "--", *argv]


def timed(argv: list[str]) -> float:
    start = time.perf_counter()
    result = subprocess.run(argv, stdin=subprocess.DEVNULL, capture_output=True)
    elapsed = time.perf_counter() - start
    if result.returncode != 0:
        sys.exit(f"{argv}: status {result.returncode}: {result.stderr!r}")
    return elapsed


def service_pid() -> int | None:
    found = subprocess.run(["pgrep", "-x", "-u", "root", "cmdrunnerd"], capture_output=True, text=True).stdout.split()
    return int(found[0]) if found else None


def wait_gone(pid: int) -> None:
    try:
        fd = os.pidfd_open(pid)
    except ProcessLookupError:
        return
    try:
        select.select([fd], [], [], 30)
    finally:
        os.close(fd)


ask = as_user("/usr/bin/cmdrunner-ask", true_word)
pkexec = as_user("pkexec", "/usr/bin/cmdrunner", true_word)
# polkitd takes up the rule a moment later; the first call starts the service.
for _ in range(100):
    if subprocess.run(ask, capture_output=True).returncode == 0:
        break
    time.sleep(0.1)
timed(pkexec)

through_ask, through_pkexec = [], []
for _ in range(runs):
    through_ask.append(timed(ask))
    through_pkexec.append(timed(pkexec))
ask_ms = statistics.median(through_ask) * 1000
pkexec_ms = statistics.median(through_pkexec) * 1000
print(f"one-command batch, service running: cmdrunner-ask {ask_ms:.1f} ms, pkexec {pkexec_ms:.1f} ms, "
      f"ratio {ask_ms / pkexec_ms:.2f}x (median of {runs})")

cold, warm = [], []
for _ in range(runs):
    pid = service_pid()
    if pid:
        os.kill(pid, signal.SIGTERM)
        wait_gone(pid)
    cold.append(timed(ask))
    warm.append(timed(ask))
cold_ms, warm_ms = statistics.median(cold) * 1000, statistics.median(warm) * 1000
print(f"starting the service: a call that starts it {cold_ms:.1f} ms, one that finds it running {warm_ms:.1f} ms, "
      f"start cost {cold_ms - warm_ms:.1f} ms (median of {runs})")

latencies = []
pid_file = os.path.join(folder, "tool.pid")
stop_word = cmdrunner.encode_word([cmdrunner.Command("/bin/sh", ["-c", f'echo $$ >{pid_file}; exec /bin/sleep 30'], True)])
for _ in range(runs):
    if os.path.exists(pid_file):
        os.unlink(pid_file)
    asker = subprocess.Popen(as_user("/usr/bin/cmdrunner-ask", stop_word), stdin=subprocess.DEVNULL,
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
    for _ in range(300):
        if os.path.exists(pid_file) and os.path.getsize(pid_file) > 0:
            break
        time.sleep(0.01)
    tool = int(open(pid_file).read())
    ask_pid = int(subprocess.run(["pgrep", "-u", user, "-x", "cmdrunner-ask"], capture_output=True,
                                 text=True).stdout.split()[0])
    tool_fd = os.pidfd_open(tool)
    start = time.perf_counter()
    os.kill(ask_pid, signal.SIGTERM)
    select.select([tool_fd], [], [], 10)
    latencies.append(time.perf_counter() - start)
    os.close(tool_fd)
    asker.wait()
print(f"cancel through the service: SIGTERM to cmdrunner-ask until the root tool is gone "
      f"{statistics.median(latencies) * 1000:.2f} ms (median of {runs}, max {max(latencies) * 1000:.2f} ms)")

# A bounded flood from one user with no rule, as the attack that once cut
# the service off the bus: 600 calls at once over 6 connections, half
# naming a missing 100 KB tool path (answered at once, the path in the
# answer), half a batch polkit must refuse. Each run fires one such flood
# and, while it is in the service's hands, times the allowed user's batch
# against its quiet time above.
missing_word = cmdrunner.encode_word([cmdrunner.Command("/nonexistent/" + "x" * 100_000, [], True)])
refused_word = cmdrunner.encode_word([cmdrunner.Command("/usr/bin/id", [], True)])


def start_flood() -> list[subprocess.Popen[bytes]]:
    return [subprocess.Popen(["runuser", "-u", flood_user, "--", service_caller, "burst", "100", "30",
                              missing_word if i % 2 else refused_word],
                             stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            for i in range(6)]


def under_flood(measure: Callable[[], float]) -> list[float]:
    """MEASURE once in each of RUNS floods, 0.3 s after each starts."""
    times = []
    for _ in range(runs):
        flooders = start_flood()
        time.sleep(0.3)
        times.append(measure())
        for flooder in flooders:
            flooder.wait()
    return times


flooded = under_flood(lambda: timed(ask))
flooded_ms = statistics.median(flooded) * 1000


# The same, timing only the call: from its sending, on a connection already
# up, to its answer. The caller's own start (runuser, cmdrunner-ask) is the
# machine's: under a flood that keeps both shared cores busy it slows as
# any program's start does, whatever the service does.
def timed_call(*mode: str) -> float:
    result = subprocess.run(as_user(service_caller, *mode), stdin=subprocess.DEVNULL, capture_output=True, text=True)
    lines = result.stdout.split("\n")
    if result.returncode != 0 or (mode[0] == "timed" and not lines[0].startswith("reply 0 0")):
        sys.exit(f"timed call: status {result.returncode}: {result.stdout!r}")
    return int(lines[-2].split()[2]) / 1e6


quiet_calls = [timed_call("timed", true_word) for _ in range(runs)]
flooded_calls = under_flood(lambda: timed_call("timed", true_word))
# Ten round trips to the bus itself: every call of ours crosses it several
# times (the call, the caller's uid, polkit's question and polkit's own
# questions about the caller, the answer).
quiet_bus = [timed_call("timed-bus") for _ in range(runs)]
flooded_bus = under_flood(lambda: timed_call("timed-bus"))
# And a start that does not touch the service at all, the same user's
# `runuser ... /bin/true`: what the flood does to any program's start here.
true_start = as_user("/bin/true")
quiet_starts = [timed(true_start) for _ in range(runs)]
flooded_starts = under_flood(lambda: timed(true_start))
start_ms = statistics.median(quiet_starts) * 1000
flooded_start_ms = statistics.median(flooded_starts) * 1000
call_ms = statistics.median(quiet_calls) * 1000
flooded_call_ms = statistics.median(flooded_calls) * 1000
print(f"under a flood from another user (600 calls at once over 6 connections): cmdrunner-ask {flooded_ms:.1f} ms "
      f"against {ask_ms:.1f} ms quiet, {flooded_ms / ask_ms:.2f}x (goal at most 2x; median of {runs}, "
      f"max {max(flooded) * 1000:.1f} ms)")
print(f"the call alone under the same flood (from its sending to its answer, the connection up): "
      f"{flooded_call_ms:.1f} ms against {call_ms:.1f} ms quiet, {flooded_call_ms / call_ms:.2f}x "
      f"(median of {runs}, max {max(flooded_calls) * 1000:.1f} ms)")
print(f"beside it, no service: runuser -u USER /bin/true {flooded_start_ms:.1f} ms under the same flood against "
      f"{start_ms:.1f} ms quiet, {flooded_start_ms / start_ms:.2f}x (median of {runs})")
print(f"beside it, no service: ten calls to the bus itself {statistics.median(flooded_bus) * 1000:.1f} ms under the "
      f"same flood against {statistics.median(quiet_bus) * 1000:.1f} ms quiet, "
      f"{statistics.median(flooded_bus) / statistics.median(quiet_bus):.2f}x (median of {runs})")
