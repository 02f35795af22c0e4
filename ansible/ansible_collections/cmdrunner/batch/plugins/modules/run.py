#!/usr/bin/python
# Copyright: cmdrunner maintainers
# Apache License 2.0 (see https://www.apache.org/licenses/LICENSE-2.0)

from __future__ import absolute_import, division, print_function

__metaclass__ = type

DOCUMENTATION = r"""
---
module: run
short_description: Run one cmdrunner batch on each host
version_added: "0.1.0"
description:
  - Runs a batch of command-line tools on each host through cmdrunner, with the cmdrunner Python client that the
    C(cmdrunner) Debian package installs for the host's C(/usr/bin/python3). Each tool is started directly (absolute
    path, no shell, no search path) with its values as its arguments, one argument each, byte for byte.
  - The commands run in order. A tool that fails under a true C(commands[].fail_on_error) stops the batch there,
    and the task fails with cmdrunner's command-error report (C(code), C(command), C(result)); later commands do
    not run. The task fails whenever the outcome is not C(all handled).
  - One task is one round trip to each host and, with C(elevate), one privileged step, logged on the host by
    cmdrunner (syslog, authpriv).
  - A successful task returns none of the tools' output. cmdrunner keeps a tool's output only to report a failure
    under a true C(fail_on_error), and writes nothing when every command was handled; a batch whose output matters
    belongs in M(ansible.builtin.command) tasks instead.
  - When C(elevate) was refused, C(msg) gives the reason the host gave (for C(service), the line of
    C(cmdrunner-ask) that says whether polkit said no or nobody could be asked).
  - In check mode nothing runs. The task returns what C(cmdrunner-doc explain) says of the batch on the host, with
    its warnings, and fails when a tool is missing there or cmdrunner would refuse the batch.
  - A host without the cmdrunner package (or whose Python interpreter cannot import its client) fails with a message
    that says so.
options:
  commands:
    description:
      - The batch, a non-empty list of commands, each a mapping with these keys.
      - C(tool_path) (string, required) is the tool's absolute path.
      - C(values) (list of strings, default empty) are the tool's arguments, in order, each passed as one word as it
        stands. Quote numbers in YAML (C("0750"), not C(0750), which YAML reads as the number 488); an empty string
        is refused, since cmdrunner would leave it out and move the values after it up one place.
      - C(fail_on_error) (boolean, default C(true)) says whether a failure of the tool stops the batch and fails
        the task. The default is C(true), unlike cmdrunner's own, because a task that passes over a failed tool
        unseen surprises an Ansible user. With C(false) a failing tool is passed over and the batch goes on.
      - Input is checked strictly, never guessed at. Each of these is an error that names the command, and
        nothing runs - a string where a list belongs, a value that is not a string, a non-boolean
        C(fail_on_error), an unknown key, a relative C(tool_path).
    type: raw
    required: true
  elevate:
    description:
      - How the module, running unprivileged, has cmdrunner run as root. Under C(become) the module runs as root
        already and C(elevate) stays C(none).
      - C(none) starts C(/usr/bin/cmdrunner) directly, as the module's user.
      - C(sudo) runs it through C(sudo -n), which never asks for a password; a sudoers rule that names only
        C(/usr/bin/cmdrunner) allows just this one program, where C(become) allows everything.
      - C(pkexec) runs it through pkexec under the package's polkit action.
      - C(service) asks the cmdrunner service on the host (through C(/usr/bin/cmdrunner-ask)); a host whose
        cmdrunner client does not offer it fails with a message that says so.
    type: str
    choices: [none, sudo, pkexec, service]
    default: none
  timeout:
    description:
      - Seconds the batch may run on a host. When they pass, the running tool is stopped, no later command runs,
        and the task fails with C(kind) C(cancelled).
      - Without it the batch may run as long as its tools do.
    type: float
attributes:
  check_mode:
    description: Runs nothing; returns what C(cmdrunner-doc explain) says of the batch.
    support: full
  diff_mode:
    description: No diff is shown.
    support: none
notes:
  - The task is C(changed) when at least one command ran, or may have (a batch stopped by a signal or a timeout
    counts as changed). Refine it with C(changed_when).
  - In check mode the task is C(changed) when cmdrunner would run the batch.
  - Check mode looks for the tools as the module's user; with C(elevate) the batch would run as root, which may see
    tools that user cannot.
requirements:
  - The C(cmdrunner) Debian package on each host (its Python client for C(/usr/bin/python3)).
author:
  - cmdrunner maintainers
"""

EXAMPLES = r"""
- name: Make a folder for the group and hand it over, as one batch
  cmdrunner.batch.run:
    commands:
      - tool_path: /bin/mkdir
        values: ["-p", "/srv/shared"]
      - tool_path: /bin/chown
        values: ["root:staff", "/srv/shared"]
      - tool_path: /bin/chmod
        values: ["2770", "/srv/shared"]
    elevate: sudo
    timeout: 60

- name: A cleanup whose failure is passed over
  cmdrunner.batch.run:
    commands:
      - tool_path: /bin/rm
        values: ["/tmp/old.lock"]
        fail_on_error: false
  become: true

- name: See what the batch would do on each host, running nothing
  cmdrunner.batch.run:
    commands:
      - tool_path: /usr/sbin/logrotate
        values: ["--force", "/etc/logrotate.conf"]
  check_mode: true
  register: plan
"""

RETURN = r"""
kind:
  description:
    - What the batch came to, as the cmdrunner client's Outcome names it, C(all handled) for success, else
      C(refused), C(command failed), C(tool not started), C(unhandled exception), C(ended by a signal),
      C(elevation refused), C(elevation dismissed) or C(cancelled).
  returned: when the batch was run (not in check mode)
  type: str
  sample: all handled
status:
  description: cmdrunner's exit status as the module saw it (0-255), or minus the signal that ended it.
  returned: when the batch was run
  type: int
  sample: 2
rc:
  description: The same as C(status).
  returned: when the batch was run
  type: int
  sample: 2
code:
  description:
    - cmdrunner's status in full; 0, -101 to -104 for a refusal, -1, or the failing tool's status from the
      command-error report. Null when cmdrunner did not end on its own or never ran.
  returned: when the batch was run
  type: int
  sample: 2
command:
  description: From the command-error report, the failing tool's path and values joined by spaces.
  returned: when the batch was run
  type: str
  sample: /bin/ls /no/such/folder
result:
  description: From the command-error report, what the failing tool wrote (its standard error when it wrote no output).
  returned: when the batch was run
  type: str
  sample: "/bin/ls: cannot access '/no/such/folder': No such file or directory\n"
message:
  description:
    - "cmdrunner's own message (C(Fatal Error: Command Error) for a failed tool), or what happened in words; empty
      when all was handled."
  returned: when the batch was run
  type: str
  sample: "Fatal Error: Command Error"
explain:
  description: What C(cmdrunner-doc explain) says of the batch on the host, one list item per line.
  returned: in check mode
  type: list
  elements: str
  sample: ['command 1', '  tool_path: "/bin/mkdir"', '  tool: "/bin/mkdir" exists and can be started']
warnings_found:
  description: The explanation's warning lines, without their indentation; each is shown as a task warning too.
  returned: in check mode
  type: list
  elements: str
  sample: ['warning: value 1 holds a line break, as will the report''s Command: line']
"""

import json
import os
import subprocess
import sys

from ansible.module_utils.basic import AnsibleModule

try:
    import cmdrunner as client
    # The program's own texts, which the client holds to the program's.
    from cmdrunner import _agreement as agreed
except ImportError as error:
    client = agreed = None
    CLIENT_IMPORT_ERROR = str(error)
else:
    CLIENT_IMPORT_ERROR = None

COMMAND_KEYS = ("tool_path", "values", "fail_on_error")
ELEVATE_NONE = "none"
# The Debian package that brings each elevation's program, when it is not cmdrunner's own.
ELEVATION_PACKAGES = {"sudo": "sudo", "pkexec": "pkexec"}
# The outcomes after which no command can have run.
NOTHING_RAN = ("refused", "elevation refused", "elevation dismissed")
# The members of explain --json this module reads, as cmdrunner-doc(1) gives
# them under this schema.
EXPLAIN_SCHEMA = 1


class BatchError(Exception):
    """The commands option cannot be read as a batch."""


def a_kind(thing):
    name = type(thing).__name__
    return ("an " if name[0] in "aeiou" else "a ") + name


def describe(number, entry):
    """How messages name a command: its place and, where there is one, its tool path."""
    tool_path = entry.get("tool_path") if isinstance(entry, dict) else None
    return "command %d (%s)" % (number, tool_path) if isinstance(tool_path, str) else "command %d" % number


def read_command(number, entry):
    """One command of the batch as (tool_path, values, fail_on_error), or BatchError."""
    if not isinstance(entry, dict):
        raise BatchError("command %d is %s, not a mapping with tool_path, values and fail_on_error"
                         % (number, a_kind(entry)))
    name = describe(number, entry)
    unknown = sorted(str(key) for key in entry if key not in COMMAND_KEYS)
    if unknown:
        raise BatchError("%s: unknown key %s; a command has only tool_path, values and fail_on_error"
                         % (name, ", ".join(unknown)))
    tool_path = entry.get("tool_path")
    if not isinstance(tool_path, str) or not tool_path:
        raise BatchError("%s: tool_path is %s, not the tool's absolute path as a string"
                         % (name, "missing" if tool_path is None else a_kind(tool_path)))
    if not tool_path.startswith("/"):
        raise BatchError("%s: tool_path is relative; give the absolute path (cmdrunner never searches PATH, and a "
                         "relative path would be taken from the module's working folder)" % name)
    values = entry.get("values", [])
    if values is None:
        values = []
    if not isinstance(values, list):
        raise BatchError("%s: values is %s, not a list; write each argument as one item of a list"
                         % (name, a_kind(values)))
    for place, value in enumerate(values, start=1):
        if not isinstance(value, str):
            raise BatchError("%s: value %d is %s, not a string; quote it in YAML (0750 unquoted is the number 488)"
                             % (name, place, a_kind(value)))
        if value == "":
            raise BatchError("%s: value %d is empty, and cmdrunner passes no empty value to a tool: the values after "
                             "it would move up one place. Leave the value out instead" % (name, place))
    fail_on_error = entry.get("fail_on_error", True)
    if not isinstance(fail_on_error, bool):
        raise BatchError("%s: fail_on_error is %s (%r), not true or false"
                         % (name, a_kind(fail_on_error), fail_on_error))
    return tool_path, values, fail_on_error


def read_batch(commands):
    if not isinstance(commands, list):
        raise BatchError("commands is %s, not a list of commands" % a_kind(commands))
    if not commands:
        raise BatchError("commands is empty; give at least one command")
    return [read_command(number, entry) for number, entry in enumerate(commands, start=1)]


def offers(elevate):
    """Whether the installed client can elevate this way."""
    if elevate == ELEVATE_NONE:
        return True
    known = getattr(client, "ELEVATION_COMMANDS", None) or getattr(client, "ELEVATIONS", None) or ()
    return elevate in known


def not_offered(elevate):
    return ("elevate=%s: the cmdrunner client installed on this host (%s) does not offer it; install a cmdrunner "
            "package that has it, or use another elevate" % (elevate, os.path.dirname(client.__file__)))


def line_of(tool_path, values):
    return " ".join([tool_path] + list(values))


def changed(outcome, batch):
    """Whether at least one command ran, erring towards yes where that cannot be known."""
    kind = str(outcome.kind)
    if kind == "refused" and outcome.code == -104:
        # The tools before the first one missing ran; which command it was
        # is known only by its path.
        return any(place > 0 and outcome.message == agreed.TOOL_NOT_FOUND_START + tool_path + agreed.TOOL_NOT_FOUND_END
                   for place, (tool_path, _, _) in enumerate(batch))
    if kind == "tool not started":
        # The tools before the one that could not be started ran.
        return any(place > 0 and line_of(tool_path, values) == outcome.command
                   for place, (tool_path, values, fail) in enumerate(batch) if fail)
    return kind not in NOTHING_RAN


def report(outcome):
    """The task's message: cmdrunner's command-error report as it wrote it, or the outcome in words."""
    kind = str(outcome.kind)
    if kind in ("command failed", "tool not started"):
        return "%s\nError Code: %s\nCommand: %s\nResult: %s" % (outcome.message, outcome.code, outcome.command,
                                                                  outcome.result)
    if kind == "all handled":
        return "all handled"
    if not outcome.message or outcome.message.startswith(kind + ":"):
        return outcome.message or kind
    return "%s: %s" % (kind, outcome.message)


def encoded_batch(module, batch):
    """The client's commands, once the client has found that it can encode them (no NUL byte, a word short
    enough), so that a ValueError from run() means something else."""
    commands = [client.Command(tool_path, values, fail) for tool_path, values, fail in batch]
    try:
        client.encode_word(commands)
    except ValueError as error:
        module.fail_json(msg="cmdrunner: %s" % error, changed=False)
    return commands


def run_batch(module, batch):
    elevate = module.params["elevate"]
    timeout = module.params["timeout"]
    if not offers(elevate):
        module.fail_json(msg=not_offered(elevate), changed=False)
    commands = encoded_batch(module, batch)
    try:
        outcome = client.run(commands, elevate=None if elevate == ELEVATE_NONE else elevate, timeout=timeout)
    except ValueError as error:
        # The batch ran, but what it came to cannot be read.
        module.fail_json(msg="cmdrunner: %s" % error, changed=True)
    except FileNotFoundError as error:
        elevation = getattr(client, "ELEVATION_COMMANDS", {}).get(elevate, [None])[0]
        if elevation is not None and error.filename == elevation and elevate in ELEVATION_PACKAGES:
            module.fail_json(msg="elevate=%s: there is no %s on this host (install the %s package, or use another "
                                 "elevate)" % (elevate, elevation, ELEVATION_PACKAGES[elevate]), changed=False)
        module.fail_json(msg="cmdrunner is not installed on this host: %s (install the cmdrunner package)" % error,
                         changed=False)
    except OSError as error:
        module.fail_json(msg="cmdrunner could not be started: %s" % error, changed=False)
    kind = str(outcome.kind)
    result = dict(
        changed=changed(outcome, batch),
        kind=kind,
        status=outcome.status,
        rc=outcome.status,
        code=outcome.code,
        command=outcome.command,
        result=outcome.result,
        message=outcome.message,
    )
    if kind != "all handled":
        module.fail_json(msg=report(outcome), **result)
    module.exit_json(msg="all handled", **result)


def installed_program():
    # The package's client names the program it came with; a client
    # installed otherwise may know none, and the package's place is the one
    # this module is for.
    return getattr(client, "DEFAULT_PROGRAM", None) or "/usr/bin/cmdrunner"


def explain_batch(module, batch):
    elevate = module.params["elevate"]
    if not offers(elevate):
        module.fail_json(msg=not_offered(elevate), changed=False)
    doc_tool = os.path.join(os.path.dirname(installed_program()), "cmdrunner-doc")
    word = client.encode_word(encoded_batch(module, batch))
    try:
        explained = subprocess.run([doc_tool, "explain", "--json", word], stdin=subprocess.DEVNULL,
                                   capture_output=True, check=False)
    except OSError as error:
        module.fail_json(msg="cmdrunner-doc is not installed on this host: %s (install the cmdrunner package)"
                         % error, changed=False)
    if explained.returncode != 0:
        module.fail_json(msg="cmdrunner-doc explain failed with status %d: %s" % (
            explained.returncode, explained.stderr.decode("utf-8", "replace").strip()), changed=False)
    try:
        # Bytes that are not UTF-8 come as lone surrogates, read back as
        # surrogateescape reads them.
        explanation = json.loads(explained.stdout.decode("utf-8", "surrogateescape"))
        schema = explanation.get("schema") if isinstance(explanation, dict) else None
    except ValueError:
        schema = None
    if schema != EXPLAIN_SCHEMA:
        module.fail_json(msg="cmdrunner-doc on this host gives no explanation this module can read (explain --json "
                             "schema %s, not %d): install the cmdrunner package that came with this collection"
                         % (schema, EXPLAIN_SCHEMA), changed=False)
    lines = explanation["lines"]
    commands = explanation["commands"]
    warnings = ["warning: " + warning for warning in explanation["warnings"]]
    warnings += ["warning: " + warning for command in commands for warning in command["warnings"]]
    for warning in warnings:
        module.warn("cmdrunner-doc explain: " + warning[len("warning: "):])
    result = dict(changed=False, explain=lines, warnings_found=warnings)
    outcome = explanation["outcome"]
    missing = any(command["tool"] == "missing" for command in commands)
    if missing or outcome["status"] != 0:
        told = [line.strip() for line in lines if line.startswith(("outcome:", "message:", "reason:"))]
        module.fail_json(msg="cmdrunner would not run this batch as asked: %s" % "; ".join(told), **result)
    # A tool that cannot be started under a false fail_on_error is passed
    # over: the batch would run, but not as its writer meant.
    for command in commands:
        if command["tool"] == "cannot be started":
            module.warn("cmdrunner-doc explain: the tool of command %d, %s, cannot be started (%s), and cmdrunner "
                        "would go on" % (command["number"], command["path"], command["start_problem"]))
    # Not a prediction of what the tools change: the batch would run.
    result["changed"] = True
    module.exit_json(msg="; ".join(line for line in lines if line.startswith("outcome:")), **result)


def main():
    module = AnsibleModule(
        argument_spec=dict(
            # raw, and checked here: Ansible's list type would split a string
            # at its commas, a guess this module must not make.
            commands=dict(type="raw", required=True),
            elevate=dict(type="str", choices=["none", "sudo", "pkexec", "service"], default=ELEVATE_NONE),
            timeout=dict(type="float"),
        ),
        supports_check_mode=True,
    )
    try:
        batch = read_batch(module.params["commands"])
    except BatchError as error:
        module.fail_json(msg=str(error), changed=False)
    timeout = module.params["timeout"]
    if timeout is not None and not timeout > 0:
        module.fail_json(msg="timeout is %s; give the seconds the batch may run, more than 0" % timeout, changed=False)
    if client is None:
        module.fail_json(msg="cmdrunner is not installed on this host: its Python client cannot be imported by %s "
                             "(%s). Install the cmdrunner package, and let the module run under the Python it "
                             "serves, /usr/bin/python3" % (sys.executable, CLIENT_IMPORT_ERROR), changed=False)
    if not os.path.exists(installed_program()):
        # A client without its program: installed by pip, say, or left by a removal.
        module.fail_json(msg="cmdrunner is not installed on this host: there is no %s (its Python client is in %s). "
                             "Install the cmdrunner package" % (installed_program(),
                                                                os.path.dirname(client.__file__)), changed=False)
    if module.check_mode:
        explain_batch(module, batch)
    run_batch(module, batch)


if __name__ == "__main__":
    main()
