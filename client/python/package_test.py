"""The client as pip installs it: offline, with Debian's python3 and the
setuptools, pip and wheel it packages, into a fresh virtual environment."""

from __future__ import annotations

import os
import pathlib
import shutil
import subprocess

SOURCE = pathlib.Path(__file__).resolve().parents[2]
PYTHON = "/usr/bin/python3"

RUN_A_BATCH = """
import importlib.metadata, importlib.resources, sys
import cmdrunner
outcome = cmdrunner.run([cmdrunner.Command("/bin/sh", ["-c", 'printf %s "$1" > "$2"', "sh", "a & b", sys.argv[2]])],
                        program=sys.argv[1])
print(outcome.kind, importlib.metadata.version("cmdrunner"), cmdrunner.__file__.startswith(sys.prefix),
      importlib.resources.files("cmdrunner").joinpath("py.typed").is_file(), cmdrunner.DEFAULT_PROGRAM,
      cmdrunner.__version__)
"""


def test_pip_installs_the_client_offline_into_a_fresh_venv(cmdrunner_path: str, tmp_path: pathlib.Path) -> None:
    # pip builds in the folder it is given; a copy keeps the source tree clean.
    # setup.py reads the version from the top CMakeLists.txt, two folders up.
    tree = tmp_path / "tree"
    project = tree / "client" / "python"
    project.mkdir(parents=True)
    shutil.copy(SOURCE / "CMakeLists.txt", tree / "CMakeLists.txt")
    for name in ("pyproject.toml", "setup.py"):
        shutil.copy(SOURCE / "client" / "python" / name, project / name)
    shutil.copytree(SOURCE / "client" / "python" / "cmdrunner", project / "cmdrunner",
                    ignore=shutil.ignore_patterns("__pycache__"))

    venv = tmp_path / "venv"
    # The system's site packages hold Debian's setuptools and wheel, which
    # build the package without the network.
    subprocess.run([PYTHON, "-m", "venv", "--system-site-packages", str(venv)], check=True)
    env = {k: v for k, v in os.environ.items() if not k.startswith(("PYTHON", "PIP_"))}
    env.update(PIP_DISABLE_PIP_VERSION_CHECK="1", PYTHONDONTWRITEBYTECODE="1")
    install = subprocess.run(
        [venv / "bin" / "python", "-m", "pip", "install", "--no-index", "--no-build-isolation", str(project)],
        capture_output=True, text=True, env=env, check=False)
    assert install.returncode == 0, install.stdout + install.stderr

    ran = tmp_path / "ran"
    done = subprocess.run([venv / "bin" / "python", "-c", RUN_A_BATCH, cmdrunner_path, str(ran)],
                          capture_output=True, text=True, env=env, cwd=tmp_path, check=False)
    assert (done.returncode, done.stderr) == (0, "")
    # pip cannot know where cmdrunner went: find_program looks for it.
    version = os.environ["CMDRUNNER_VERSION"]
    assert done.stdout == f"all handled {version} True True None {version}\n"
    assert ran.read_text() == "a & b"
