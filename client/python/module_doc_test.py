"""What a caller reads about the module before running anything: help(),
the version, and the types mypy checks a call against."""

from __future__ import annotations

import os
import pathlib
import pydoc
import shutil
import subprocess

import pytest

import cmdrunner
from cmdrunner import Kind


def test_help_explains_every_outcome_kind() -> None:
    text = pydoc.render_doc(cmdrunner, renderer=pydoc.plaintext)
    for kind in Kind:
        # In the module's own text, and in Kind's, with what it means.
        assert f"    {kind.name}  " in text, kind.name
        assert f"{kind.name}: " in text, kind.name


def test_version_is_the_projects() -> None:
    assert cmdrunner.__version__ == os.environ["CMDRUNNER_VERSION"]


def test_mypy_knows_the_elevations(tmp_path: pathlib.Path) -> None:
    mypy = shutil.which("mypy")
    if mypy is None:
        pytest.fail("mypy is needed (make deps installs it)")
    caller = tmp_path / "caller.py"
    elevations = ['"service"', '"pkexec"', '"sudo"', "None", '"doas"']
    caller.write_text("import cmdrunner\n" + "".join(f"cmdrunner.run([], elevate={e})\n" for e in elevations))
    done = subprocess.run(
        [mypy, "--strict", "--no-incremental", "--cache-dir", os.devnull, str(caller)],
        capture_output=True, text=True, check=False,
        env=dict(os.environ, MYPYPATH=str(pathlib.Path(cmdrunner.__file__).parent.parent)),
    )
    # Only the last call, line 6, is refused.
    errors = [line for line in done.stdout.splitlines() if ": error: " in line]
    assert len(errors) == 1 and errors[0].startswith(f"{caller}:6: "), done.stdout
    assert '"elevate" to "run" has incompatible type' in errors[0]
