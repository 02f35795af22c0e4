"""Run a batch of command-line tools through cmdrunner and read its outcome.

cmdrunner takes one command-line word: an XML command document,
percent-encoded as a whole, in which the text of every tool_path and value is
percent-encoded once more. This module makes that word from plain values
(encode_word), reads one back (decode_word), starts cmdrunner directly or as
root through the cmdrunner service, pkexec or sudo -n (run, or run_async on
an asyncio event loop), and tells from its exit status and standard output
what happened (read_outcome), so a caller parses neither by hand.

    from cmdrunner import Command, Kind, run

    outcome = run([Command("/bin/mkdir", ["-p", "/tmp/a folder"], True)])
    if outcome.kind is not Kind.ALL_HANDLED:
        print(outcome.kind, outcome.code, outcome.result)

An Outcome's kind is one of:

    ALL_HANDLED          every command was handled (each tool succeeded, or
                         failed under a false fail_on_error)
    REFUSED              cmdrunner refused the call, or stopped at a tool
                         path that names nothing (code -101 to -104)
    COMMAND_FAILED       a tool failed under a true fail_on_error: code,
                         command and result come from the report
    TOOL_NOT_STARTED     such a tool could not be started (code -1)
    UNHANDLED_EXCEPTION  cmdrunner met an error it did not expect (code -1)
    ENDED_BY_SIGNAL      cmdrunner itself was ended by a signal
    ELEVATION_REFUSED    the service, pkexec or sudo did not start it
    ELEVATION_DISMISSED  the authentication dialog was dismissed
    CANCELLED            run's timeout passed or run_async's task was
                         cancelled, and the batch was stopped

(help(cmdrunner.Kind) says more.) Without program=, run starts the cmdrunner
installed with this module, or else the first of PROGRAM_CANDIDATES
(/usr/bin/cmdrunner, /usr/local/bin/cmdrunner); it never searches PATH.

Standard library only; Python 3.11 or later, Linux 5.4 or later (pidfds).
"""

from ._outcome import Elevation, Kind, Outcome, read_outcome
from ._run import DEFAULT_PROGRAM, ELEVATION_COMMANDS, PROGRAM_CANDIDATES, find_program, run, run_async
from ._version import VERSION as __version__
from ._word import MAX_WORD_BYTES, Command, decode_word, encode_word

__all__ = [
    "DEFAULT_PROGRAM",
    "ELEVATION_COMMANDS",
    "MAX_WORD_BYTES",
    "PROGRAM_CANDIDATES",
    "Command",
    "Elevation",
    "Kind",
    "Outcome",
    "__version__",
    "decode_word",
    "encode_word",
    "find_program",
    "read_outcome",
    "run",
    "run_async",
]
