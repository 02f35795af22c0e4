"""The package's version is the project's own, from the top CMakeLists.txt,
so that there is no second copy to keep in step. The rest is pyproject.toml."""

import pathlib
import re

from setuptools import setup


def project_version() -> str:
    cmake_lists = pathlib.Path(__file__).resolve().parents[2] / "CMakeLists.txt"
    text = cmake_lists.read_text(encoding="utf-8")
    match = re.search(r"^project\(\s*cmdrunner\s+VERSION\s+(\d+(?:\.\d+)*)\b", text, re.M)
    if not match:
        raise RuntimeError(f"{cmake_lists}: no project(cmdrunner VERSION ...) line")
    return match.group(1)


setup(version=project_version())
