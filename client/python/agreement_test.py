"""The module's copies of what cmdrunner and its callers agree on are the
program's own: every name that cmdrunner's source holds, with its value."""

from __future__ import annotations

import json
import os
import pathlib
import subprocess

import pytest

from cmdrunner import _agreement


def test_copies_are_the_programs_texts() -> None:
    program = os.environ.get("AGREEMENT_TEXTS")
    if not program or not pathlib.Path(program).is_file():
        pytest.fail("set AGREEMENT_TEXTS to the built agreement_texts (ctest does)")
    theirs = json.loads(subprocess.run([program], capture_output=True, check=True).stdout)
    ours = {name: value for name, value in vars(_agreement).items() if name.isupper()}
    assert ours == theirs
