"""What cmdrunner and its callers agree on: its own statuses and messages,
the command-error report's line starts, and the command document's element
names. These are copies of the program's own texts (agreement/ in its
source), held to them by a test."""

from __future__ import annotations

NO_ARGUMENTS_STATUS = -101
INVALID_ARGUMENT_COUNT_STATUS = -102
NO_COMMANDS_STATUS = -103
TOOL_NOT_FOUND_STATUS = -104
#: Also the status of a tool that could not be started.
UNHANDLED_EXCEPTION_STATUS = -1
#: pkexec's statuses (and cmdrunner-ask's) for a run polkit did not consent
#: to: the dialog dismissed, or not authorised.
ELEVATION_DISMISSED_STATUS = 126
ELEVATION_REFUSED_STATUS = 127

NO_ARGUMENTS = "Fatal Error: No arguments were specified."
INVALID_ARGUMENT_COUNT = "Fatal Error: Invalid argument count."
NO_COMMANDS = "Fatal Error: No commands specified"
UNHANDLED_EXCEPTION = "Fatal Error: Unhandled exception."
#: The parts of the not-found message around the tool path.
TOOL_NOT_FOUND_START = "Fatal Error: Helper tool '"
TOOL_NOT_FOUND_END = "' could not be found on this system."

#: The command-error report: four lines joined by LINE_END, each beginning
#: with its start, the command line and the tool's text written as they stand.
LINE_END = "\n"
COMMAND_ERROR = "Fatal Error: Command Error"
ERROR_CODE_START = "Error Code: "
COMMAND_START = "Command: "
RESULT_START = "Result: "
#: The launcher's text for a tool that could not be started.
LAUNCH_FAILED = "NSTaskMBS failed on 'launch' command."

#: The command document's element names.
COMMANDS = "commands"
COMMAND = "command"
TOOL_PATH = "tool_path"
ARGUMENTS = "arguments"
VALUE = "value"
FAIL_ON_ERROR = "fail_on_error"
#: What our own writers call the top element and each item of ARGUMENTS.
JOB = "job"
ARGUMENT = "argument"
