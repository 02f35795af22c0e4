#!/usr/bin/python3
"""Runs a batch through pkexec and the installed /usr/bin/cmdrunner with the
installed cmdrunner module, prints the outcome and checks it:

- as root: "all handled", and the tool ran as root;
- as any other user, without an authentication agent: "elevation refused",
  and the tool never ran.

    /usr/bin/python3 pkexec_check.py            # as root
    setsid -w runuser -u USER -- /usr/bin/python3 pkexec_check.py

Exits 0 when the outcome is the one expected, 1 when not.
"""

import os
import sys
import tempfile

from cmdrunner import Command, Kind, run


def main() -> int:
    with tempfile.TemporaryDirectory() as folder:
        os.chmod(folder, 0o755)
        marker = os.path.join(folder, "ran as")
        outcome = run([Command("/bin/sh", ["-c", 'id -u > "$0"', marker], True)], elevate="pkexec")
        code = "none" if outcome.code is None else outcome.code
        print(f"outcome: {outcome.kind} (status {outcome.status}, code {code})")
        if outcome.message:
            print(f"message: {outcome.message}")
        ran_as = open(marker, encoding="ascii").read().strip() if os.path.exists(marker) else None
        print("the tool never ran" if ran_as is None else f"the tool ran as uid {ran_as}")
        if os.geteuid() == 0:
            expected = outcome.kind is Kind.ALL_HANDLED and ran_as == "0"
        else:
            expected = outcome.kind is Kind.ELEVATION_REFUSED and ran_as is None
        print("as expected" if expected else "NOT as expected")
        return 0 if expected else 1


if __name__ == "__main__":
    sys.exit(main())
