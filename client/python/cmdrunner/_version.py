"""The project's version, held to the top CMakeLists.txt's by a test."""

VERSION = "0.1.0"
