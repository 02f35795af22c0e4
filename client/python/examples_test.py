"""The examples of both languages, run as a reader of the README would, and
the README's "From Python" and "From C++" sections checked against them."""

from __future__ import annotations

import os
import pathlib
import re
import subprocess
import sys

import pytest

SOURCE = pathlib.Path(__file__).resolve().parents[2]
PYTHON_EXAMPLE = SOURCE / "examples" / "run_batch.py"
CPP_EXAMPLE_SOURCE = SOURCE / "examples" / "client_example.cpp"


@pytest.fixture(scope="session")
def cpp_example() -> str:
    path = os.environ.get("CLIENT_EXAMPLE")
    if not path:
        pytest.fail("set CLIENT_EXAMPLE to the built client_example (ctest does)")
    return path


def _run_python_example(*args: str) -> subprocess.CompletedProcess[str]:
    env = dict(os.environ, PYTHONPATH=str(pathlib.Path(__file__).resolve().parent))
    return subprocess.run([sys.executable, str(PYTHON_EXAMPLE), *args], capture_output=True, text=True, env=env,
                          check=False)


def test_both_examples_make_the_folder(cmdrunner_path: str, cpp_example: str, tmp_path) -> None:
    for language, run in (("python", _run_python_example), ("c++", None)):
        folder = tmp_path / language / "my folder & more"
        if run:
            done = run(cmdrunner_path, str(folder))
        else:
            done = subprocess.run([cpp_example, cmdrunner_path, str(folder)], capture_output=True, text=True,
                                  check=False)
        assert (done.returncode, done.stdout, done.stderr) == (0, "all handled (status 0, code 0)\n", "")
        assert folder.is_dir() and folder.stat().st_mode & 0o7777 == 0o750


def test_both_examples_print_a_failure_alike(cmdrunner_path: str, cpp_example: str) -> None:
    folder = "/proc/no folder can be made here"
    python = _run_python_example(cmdrunner_path, folder)
    cpp = subprocess.run([cpp_example, cmdrunner_path, folder], capture_output=True, text=True, check=False)
    assert python.returncode == cpp.returncode == 1
    assert python.stdout == cpp.stdout
    assert python.stdout.startswith(
        "command failed (status 1, code 1)\nmessage: Fatal Error: Command Error\n"
        f"command: /bin/mkdir -p {folder}\nresult: /bin/mkdir: cannot create directory"
    )


def _readme_block(heading: str, language: str) -> str:
    readme = (SOURCE / "README.md").read_text(encoding="utf-8")
    section = readme.split(f"### {heading}\n", 1)[1].split("\n## ", 1)[0].split("\n### ", 1)[0]
    match = re.search(rf"```{re.escape(language)}\n(.*?)```", section, re.S)
    assert match, f"no {language} block under {heading}"
    return match.group(1)


@pytest.mark.parametrize(
    "heading, language, example",
    [("From Python", "python", PYTHON_EXAMPLE), ("From C++: the client library", "cpp", CPP_EXAMPLE_SOURCE)],
)
def test_readme_shows_the_examples_as_they_are(heading: str, language: str, example: pathlib.Path) -> None:
    # Each run of lines between "..." lines stands in the example, in order
    # (indentation aside).
    example_lines = [line.strip() for line in example.read_text(encoding="utf-8").splitlines()]
    at = 0
    chunk: list[str] = []
    for line in _readme_block(heading, language).splitlines() + ["..."]:
        if line.strip() not in ("...", "// ..."):
            chunk.append(line.strip())
            continue
        found = next((i for i in range(at, len(example_lines)) if example_lines[i : i + len(chunk)] == chunk), None)
        assert found is not None, f"not in {example.name} (in this order): {chunk}"
        at, chunk = found + len(chunk), []
