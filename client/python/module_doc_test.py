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


@pytest.mark.parametrize("elevate, passes", [('"service"', True), ('"sudo"', True), ("None", True), ('"doas"', False)])
def test_mypy_knows_the_elevations(elevate: str, passes: bool, tmp_path: pathlib.Path) -> None:
    mypy = shutil.which("mypy")
    if mypy is None:
        pytest.fail("mypy is needed (make deps installs it)")
    caller = tmp_path / "caller.py"
    caller.write_text(f"import cmdrunner\ncmdrunner.run([], elevate={elevate})\n")
    done = subprocess.run(
        [mypy, "--strict", "--no-incremental", "--cache-dir", os.devnull, str(caller)],
        capture_output=True, text=True, check=False,
        env=dict(os.environ, MYPYPATH=str(pathlib.Path(cmdrunner.__file__).parent.parent)),
    )
    assert (done.returncode == 0) == passes, done.stdout
    if not passes:
        assert '"elevate" to "run" has incompatible type' in done.stdout
