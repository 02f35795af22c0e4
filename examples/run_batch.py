#!/usr/bin/python3
"""Runs a batch through cmdrunner from Python with the cmdrunner module:
makes a folder, sets its mode and lists it, then prints the outcome.

    python3 run_batch.py [--pkexec] [CMDRUNNER [FOLDER]]

CMDRUNNER defaults to the installed cmdrunner (cmdrunner.find_program():
the one installed with the module, else /usr/bin/cmdrunner or
/usr/local/bin/cmdrunner), FOLDER to "my folder" in a new folder of its own
under $TMPDIR or /tmp: the example prints its path first, keeps it when the
batch is all handled, for you to look at and remove, and removes it
otherwise. Run from a source tree, it uses the tree's client/python, even
where the module is installed too.
examples/client_example.cpp does the same from C++ and prints the same lines.
"""

import os
import pathlib
import shutil
import sys
import tempfile

CHECKOUT_MODULE = pathlib.Path(__file__).resolve().parents[1] / "client" / "python"
if (CHECKOUT_MODULE / "cmdrunner" / "__init__.py").is_file():
    sys.path.insert(0, str(CHECKOUT_MODULE))

from cmdrunner import Command, Kind, Outcome, run


def show(outcome: Outcome) -> None:
    code = "none" if outcome.code is None else outcome.code
    print(f"{outcome.kind} (status {outcome.status}, code {code})")
    for name in ("message", "command", "result"):
        text = getattr(outcome, name)
        if text:
            # The result is the tool's own text, its last line end included when it wrote one.
            print(f"{name}: {text}", end="" if text.endswith("\n") else "\n")


def new_folder() -> str:
    """A new folder under $TMPDIR or /tmp, as client_example.cpp makes it."""
    base = os.environ.get("TMPDIR") or "/tmp"
    return tempfile.mkdtemp(prefix="cmdrunner-example.", dir=base)


def run_batch(folder: str, program: str | None, pkexec: bool) -> int:
    # Plain values: no XML, no percent-encoding, no spawning by hand.
    batch = [
        Command("/bin/mkdir", ["-p", folder], True),  # tool_path, values, fail_on_error
        Command("/bin/chmod", ["750", folder], True),
        Command("/bin/ls", ["-ld", folder], True),
    ]
    try:
        outcome = run(batch, program=program, elevate="pkexec" if pkexec else None)
    except OSError as error:  # cmdrunner (or pkexec) cannot be started, or none is installed
        where = f"cannot start {error.filename}: " if error.filename else ""
        print(f"cannot run the batch: {where}{error.strerror}", file=sys.stderr)
        return 2
    except ValueError as error:  # the batch cannot be encoded, or the outcome cannot be read
        print(f"cannot run the batch: {error}", file=sys.stderr)
        return 2
    show(outcome)
    if outcome.kind is Kind.ALL_HANDLED:
        return 0  # the folder is there, mode 750
    if outcome.kind is Kind.COMMAND_FAILED:
        return 1  # outcome.command failed with outcome.code; outcome.result says why
    return 1  # refused, not started, elevation refused or dismissed, ...


USAGE = "usage: run_batch.py [--pkexec] [CMDRUNNER [FOLDER]]\n"


def main(args: list[str]) -> int:
    if args[:1] in (["--help"], ["-h"]):
        print(USAGE, end="")
        return 0
    pkexec = args[:1] == ["--pkexec"]
    args = args[1:] if pkexec else args
    # No cmdrunner's path begins with "-": an option this example does not know.
    if any(arg.startswith("-") for arg in args[:1]) or len(args) > 2:
        print(USAGE, end="", file=sys.stderr)
        return 2
    program = args[0] if args else None  # None: the installed one
    if len(args) > 1:
        return run_batch(args[1], program, pkexec)
    try:
        made = new_folder()
    except OSError as error:
        print(f"cannot make a folder for the example: {os.strerror(error.errno)}", file=sys.stderr)
        return 2
    folder = os.path.join(made, "my folder")
    print(f"folder: {folder}", flush=True)
    status = 1
    try:
        status = run_batch(folder, program, pkexec)
    finally:
        if status != 0:  # kept only where the batch made it as asked
            shutil.rmtree(made, ignore_errors=True)
    return status


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
