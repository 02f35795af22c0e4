#!/usr/bin/python3
"""Runs a batch through cmdrunner from Python with the cmdrunner module:
makes a folder, sets its mode and lists it, then prints the outcome.

    python3 run_batch.py [--pkexec] [CMDRUNNER [FOLDER]]

CMDRUNNER defaults to the installed /usr/bin/cmdrunner, FOLDER to
"/tmp/cmdrunner-client-example/my folder". examples/client_example.cpp does
the same from C++ and prints the same lines.
"""

import sys

from cmdrunner import Command, Kind, Outcome, run


def show(outcome: Outcome) -> None:
    code = "none" if outcome.code is None else outcome.code
    print(f"{outcome.kind} (status {outcome.status}, code {code})")
    for name in ("message", "command", "result"):
        text = getattr(outcome, name)
        if text:
            # The result is the tool's own text, its last line end included when it wrote one.
            print(f"{name}: {text}", end="" if text.endswith("\n") else "\n")


def main(args: list[str]) -> int:
    pkexec = args[:1] == ["--pkexec"]
    args = args[1:] if pkexec else args
    program = args[0] if args else "/usr/bin/cmdrunner"
    folder = args[1] if len(args) > 1 else "/tmp/cmdrunner-client-example/my folder"

    # Plain values: no XML, no percent-encoding, no spawning by hand.
    batch = [
        Command("/bin/mkdir", ["-p", folder], True),  # tool_path, values, fail_on_error
        Command("/bin/chmod", ["750", folder], True),
        Command("/bin/ls", ["-ld", folder], True),
    ]
    outcome = run(batch, program=program, elevate="pkexec" if pkexec else None)
    show(outcome)
    if outcome.kind is Kind.ALL_HANDLED:
        return 0  # the folder is there, mode 750
    if outcome.kind is Kind.COMMAND_FAILED:
        return 1  # outcome.command failed with outcome.code; outcome.result says why
    return 1  # refused, not started, elevation refused or dismissed, ...


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
