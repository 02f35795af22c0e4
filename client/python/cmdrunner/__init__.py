"""Run a batch of command-line tools through cmdrunner and read its outcome.

cmdrunner takes one command-line word: an XML command document,
percent-encoded as a whole, in which the text of every tool_path and value is
percent-encoded once more. This module makes that word from plain values
(encode_word), reads one back (decode_word), starts cmdrunner directly or
through pkexec or sudo -n (run, or run_async on an asyncio event loop), and tells from its exit status and standard
output what happened (read_outcome), so a caller parses neither by hand.

    from cmdrunner import Command, Kind, run

    outcome = run([Command("/bin/mkdir", ["-p", "/tmp/a folder"], True)])
    if outcome.kind is not Kind.ALL_HANDLED:
        print(outcome.kind, outcome.code, outcome.result)

Standard library only; Python 3.11 or later.
"""

from ._outcome import Kind, Outcome, read_outcome
from ._run import DEFAULT_PROGRAM, ELEVATION_COMMANDS, run, run_async
from ._word import MAX_WORD_BYTES, Command, decode_word, encode_word

__all__ = [
    "DEFAULT_PROGRAM",
    "ELEVATION_COMMANDS",
    "MAX_WORD_BYTES",
    "Command",
    "Kind",
    "Outcome",
    "decode_word",
    "encode_word",
    "read_outcome",
    "run",
    "run_async",
]
