"""Shared fixtures: the built programs that the tests run, given by ctest."""

import os
import pathlib

import pytest


def _program(variable: str) -> str:
    path = os.environ.get(variable)
    if not path or not pathlib.Path(path).is_file():
        pytest.fail(f"set {variable} to the built program (ctest does)")
    return path


@pytest.fixture(scope="session")
def cmdrunner_path() -> str:
    """The built cmdrunner."""
    return _program("CMDRUNNER")


@pytest.fixture(scope="session")
def cmdrunner_doc_path() -> str:
    """The built cmdrunner-doc."""
    return _program("CMDRUNNER_DOC")
