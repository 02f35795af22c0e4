"""The examples of both languages, run as a reader of the README would, and
the README's "From Python" and "From C++" sections checked against them."""

from __future__ import annotations

import os
import pathlib
import re
import subprocess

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


def _run_python_example(*args: str, env: dict[str, str] | None = None) -> subprocess.CompletedProcess[str]:
    # As a reader runs it from a checkout: the module is found beside it.
    return subprocess.run(["/usr/bin/python3", str(PYTHON_EXAMPLE), *args], capture_output=True, text=True,
                          env=dict(env or os.environ, PYTHONDONTWRITEBYTECODE="1"), check=False)


def _run_cpp_example(cpp_example: str, *args: str, env: dict[str, str] | None = None) -> subprocess.CompletedProcess[str]:
    return subprocess.run([cpp_example, *args], capture_output=True, text=True, env=env, check=False)


def test_both_examples_make_the_folder(cmdrunner_path: str, cpp_example: str, tmp_path) -> None:
    for language in ("python", "c++"):
        folder = tmp_path / language / "my folder & more"
        if language == "python":
            done = _run_python_example(cmdrunner_path, str(folder))
        else:
            done = _run_cpp_example(cpp_example, cmdrunner_path, str(folder))
        assert (done.returncode, done.stdout, done.stderr) == (0, "all handled (status 0, code 0)\n", "")
        assert folder.is_dir() and folder.stat().st_mode & 0o7777 == 0o750


def _made_folders(tmpdir: pathlib.Path) -> list[pathlib.Path]:
    return sorted(tmpdir.glob("cmdrunner-example.*"))


def _same_for_both(stdout: str) -> str:
    """The output with the folder's random name left out, to compare the two languages."""
    return re.sub(r"cmdrunner-example\.\w+", "cmdrunner-example.XXXXXX", stdout)


def _run_example(language: str, cpp_example: str, *args: str, env: dict[str, str]) -> subprocess.CompletedProcess[str]:
    if language == "python":
        return _run_python_example(*args, env=env)
    return _run_cpp_example(cpp_example, *args, env=env)


def test_both_examples_make_a_folder_of_their_own_by_default(cmdrunner_path: str, cpp_example: str, tmp_path) -> None:
    # It is named first, and kept for the reader to look at.
    for language in ("python", "c++"):
        tmpdir = tmp_path / language
        tmpdir.mkdir()
        done = _run_example(language, cpp_example, cmdrunner_path, env=dict(os.environ, TMPDIR=str(tmpdir)))
        [made] = _made_folders(tmpdir)
        assert (done.returncode, done.stdout, done.stderr) == (
            0, f"folder: {made}/my folder\nall handled (status 0, code 0)\n", "")
        assert (made / "my folder").stat().st_mode & 0o7777 == 0o750


def test_both_examples_remove_their_own_folder_when_they_fail(cmdrunner_path: str, cpp_example: str, tmp_path) -> None:
    # A cmdrunner that is not there (status 2, no outcome), and the real one
    # finding a file where the folder should be (status 1, command failed).
    in_the_way = tmp_path / "in-the-way"
    in_the_way.write_text(f'#!/bin/sh\nfor made in "$TMPDIR"/cmdrunner-example.*; do : > "$made/my folder"; done\n'
                          f'exec {cmdrunner_path} "$@"\n')
    in_the_way.chmod(0o755)
    for program, status in (("/nonexistent/cmdrunner", 2), (str(in_the_way), 1)):
        outputs = []
        for language in ("python", "c++"):
            tmpdir = tmp_path / f"{language}-{status}"
            tmpdir.mkdir()
            done = _run_example(language, cpp_example, program, env=dict(os.environ, TMPDIR=str(tmpdir)))
            assert done.returncode == status, done
            assert re.match(rf"folder: {re.escape(str(tmpdir))}/cmdrunner-example\.\w+/my folder\n", done.stdout)
            assert _made_folders(tmpdir) == []
            outputs.append((_same_for_both(done.stdout).replace(str(tmpdir), "TMPDIR"), done.stderr))
        assert outputs[0] == outputs[1]
        if status == 1:
            assert "\ncommand: /bin/mkdir -p TMPDIR/cmdrunner-example.XXXXXX/my folder\n" in outputs[0][0]
            assert "File exists" in outputs[0][0]


def test_both_examples_print_a_failure_alike(cmdrunner_path: str, cpp_example: str) -> None:
    folder = "/proc/no folder can be made here"
    python = _run_python_example(cmdrunner_path, folder)
    cpp = _run_cpp_example(cpp_example, cmdrunner_path, folder)
    assert python.returncode == cpp.returncode == 1
    assert python.stdout == cpp.stdout
    assert python.stdout.startswith(
        "command failed (status 1, code 1)\nmessage: Fatal Error: Command Error\n"
        f"command: /bin/mkdir -p {folder}\nresult: /bin/mkdir: cannot create directory"
    )


def test_python_example_uses_the_checkouts_module_over_an_installed_one(cmdrunner_path: str, tmp_path) -> None:
    # As when cmdrunner is also installed under /usr/local: another module
    # named cmdrunner comes first on the search path.
    installed = tmp_path / "dist-packages" / "cmdrunner"
    installed.mkdir(parents=True)
    (installed / "__init__.py").write_text("raise ImportError('the installed module, not the checkout's')\n")
    done = _run_python_example(cmdrunner_path, str(tmp_path / "f"),
                               env=dict(os.environ, PYTHONPATH=str(installed.parent)))
    assert (done.returncode, done.stdout, done.stderr) == (0, "all handled (status 0, code 0)\n", "")


def _not_executable(tmp_path: pathlib.Path) -> str:
    path = tmp_path / "not-executable"
    path.write_text("")
    return str(path)


# Runs in which the batch never comes to an outcome: each example says why on
# standard error in the same words, with status 2, and no traceback.
@pytest.mark.parametrize(
    "args, env, expected_stderr",
    [
        (["/nonexistent/cmdrunner", "{tmp}/f"], {},
         "cannot run the batch: cannot start /nonexistent/cmdrunner: No such file or directory\n"),
        (["{not_executable}", "{tmp}/f"], {},
         "cannot run the batch: cannot start {not_executable}: Permission denied\n"),
        # Not cmdrunner: its status does not go with its output.
        (["/bin/false", "{tmp}/f"], {},
         "cannot run the batch: cannot read cmdrunner's outcome: exit status 1 with no output: "
         "cmdrunner writes a message with every status but 0\n"),
        # No argument word can carry the batch.
        (["/bin/false", "{tmp}/" + "f" * 50000], {}, None),
        (["{cmdrunner}"], {"TMPDIR": "{tmp}/missing"},
         "cannot make a folder for the example: No such file or directory\n"),
        # Not installed, or installed: both start the same cmdrunner by default.
        ([], {"TMPDIR": "{tmp}"}, "same"),
    ],
    ids=["missing", "not executable", "not cmdrunner", "word too long", "no temporary folder", "default cmdrunner"],
)
def test_both_examples_tell_alike_why_nothing_ran(
    cmdrunner_path: str, cpp_example: str, tmp_path, args: list[str], env: dict[str, str], expected_stderr: str | None
) -> None:
    names = {"tmp": str(tmp_path), "cmdrunner": cmdrunner_path, "not_executable": _not_executable(tmp_path)}
    args = [a.format(**names) for a in args]
    run_env = dict(os.environ, **{k: v.format(**names) for k, v in env.items()})
    python = _run_python_example(*args, env=run_env)
    cpp = _run_cpp_example(cpp_example, *args, env=run_env)
    assert (python.returncode, _same_for_both(python.stdout), python.stderr) == (
        cpp.returncode, _same_for_both(cpp.stdout), cpp.stderr)
    assert "Traceback" not in python.stderr
    # A folder of their own is kept only where the batch made it.
    assert len(_made_folders(tmp_path)) == (2 if python.returncode == 0 and len(args) < 2 else 0)
    if expected_stderr == "same":
        return
    assert (python.returncode, python.stdout) == (2, "")
    if expected_stderr is None:
        assert python.stderr.startswith("cannot run the batch: the word is ")
    else:
        assert python.stderr == expected_stderr.format(**names)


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


def test_demo_runs_in_a_folder_of_its_own_and_ends_on_the_report(
    cmdrunner_path: str, cmdrunner_doc_path: str, tmp_path
) -> None:
    # As `make demo` runs it, from elsewhere than the checkout; it leaves nothing behind.
    elsewhere = tmp_path / "elsewhere"
    elsewhere.mkdir()
    done = subprocess.run(["sh", str(SOURCE / "examples" / "demo.sh"), cmdrunner_path, cmdrunner_doc_path],
                          capture_output=True, text=True, cwd=elsewhere, env=dict(os.environ, TMPDIR=str(tmp_path)),
                          check=False)
    assert (done.returncode, done.stderr) == (0, "")
    assert "\nError Code: 2\nCommand: /bin/ls -ld cmdrunner-demo/no-such-folder\n" in done.stdout
    lines = done.stdout.splitlines()
    assert lines[-3:-1] == ["== Exit status as the shell sees it: 2", "== What the first two commands did:"]
    assert lines[-1].startswith("drwxr-x--- ") and lines[-1].endswith(" cmdrunner-demo/reports")
    assert re.search(rf"cmdrunner's standard output \(in {re.escape(str(tmp_path))}/cmdrunner-demo\.\w{{6}}\)",
                     done.stdout)
    assert [p.name for p in tmp_path.iterdir()] == ["elsewhere"] and not any(elsewhere.iterdir())


# (arguments, status, where the usage goes): the options neither example
# takes for cmdrunner's path.
USAGE_CASES = [
    (["--help"], 0, "stdout"),
    (["-h"], 0, "stdout"),
    (["--verbose"], 2, "stderr"),
    (["--pkexec", "--help"], 2, "stderr"),
    (["/bin/cmdrunner", "folder", "extra"], 2, "stderr"),
]


@pytest.mark.parametrize("args, status, stream", USAGE_CASES)
def test_both_examples_give_their_usage_instead_of_running(
    args: list[str], status: int, stream: str, cpp_example: str, tmp_path
) -> None:
    for language, name in (("python", "run_batch.py"), ("c++", "client_example")):
        tmpdir = tmp_path / language
        tmpdir.mkdir()
        done = _run_example(language, cpp_example, *args, env=dict(os.environ, TMPDIR=str(tmpdir)))
        usage = f"usage: {name} [--pkexec] [CMDRUNNER [FOLDER]]\n"
        assert (done.returncode, getattr(done, stream), done.stdout + done.stderr) == (status, usage, usage)
        assert _made_folders(tmpdir) == []
