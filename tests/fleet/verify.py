"""Reads what a play of the fleet check did, from the json callback's output
and the files its batches left, and says what is wrong.

    verify.py CASE PLAY_OUTPUT OUT_DIR FLEET_UID
"""

import json
import os
import sys

FLEET = ("fleet1", "fleet2", "fleet3", "local", "bare")
# The hosts that run the whole batch, and the user id each tool runs as.
PASSING = {"fleet1": "fleet", "fleet3": "fleet", "local": "0"}

problems = []


def expect(condition, what):
    if not condition:
        problems.append(what)


def results(play_output, task_name):
    for play in play_output["plays"]:
        for task in play["tasks"]:
            if task["task"]["name"] == task_name:
                return task["hosts"]
    return {}


def read(path):
    with open(path, encoding="utf-8") as f:
        return f.read()


def verify_batch(output, out, fleet_uid):
    batch = results(output, "the batch")
    went_on = results(output, "the hosts that passed go on")
    expect(sorted(batch) == sorted(FLEET), f"the batch ran on {sorted(batch)}, not on {sorted(FLEET)}")
    for host, user in PASSING.items():
        r = batch.get(host, {})
        got = {k: r.get(k) for k in ("failed", "changed", "kind", "status", "rc", "code", "command", "result", "message")}
        want = {"failed": False, "changed": True, "kind": "all handled", "status": 0, "rc": 0, "code": 0,
                "command": "", "result": "", "message": ""}
        expect(got == want, f"{host}: {got}, not {want}")
        uid = fleet_uid if user == "fleet" else user
        expect(read(f"{out}/{host}/uid").strip() == uid, f"{host}: the tool did not run as uid {uid}")
        expect(os.path.exists(f"{out}/{host}/done"), f"{host}: the batch did not come to its end")
        expect(went_on.get(host, {}).get("kind") == "all handled", f"{host}: did not go on: {went_on.get(host)}")
        expect(os.path.exists(f"{out}/{host}/went on"), f"{host}: the next task's batch did not run")

    failing = batch.get("fleet2", {})
    result = "/bin/ls: cannot access '/no/such/folder': No such file or directory\n"
    want = {"failed": True, "changed": True, "kind": "command failed", "status": 2, "rc": 2, "code": 2,
            "command": "/bin/ls /no/such/folder", "result": result, "message": "Fatal Error: Command Error",
            "msg": "Fatal Error: Command Error\nError Code: 2\nCommand: /bin/ls /no/such/folder\nResult: " + result}
    got = {k: failing.get(k) for k in want}
    expect(got == want, f"fleet2: {got}, not {want}")
    expect(os.path.exists(f"{out}/fleet2/uid"), "fleet2: the commands before the failing one did not run")
    expect(not os.path.exists(f"{out}/fleet2/done"), "fleet2: a command after the failing one ran")
    expect("fleet2" not in went_on and not os.path.exists(f"{out}/fleet2/went on"), "fleet2 went on after failing")

    bare = batch.get("bare", {})
    expect(bare.get("failed") is True and bare.get("changed") is False, f"bare: {bare}")
    expect(str(bare.get("msg", "")).startswith("cmdrunner is not installed on this host: its Python client cannot be "
                                               "imported by "), f"bare: the message is {bare.get('msg')!r}")
    expect(not os.path.exists(f"{out}/bare"), "bare: something ran")

    stats = output["stats"]
    expect({h for h, s in stats.items() if s["failures"]} == {"fleet2", "bare"}, f"failures: {stats}")


def verify_check_mode(output, out, fleet_uid):
    checked = results(output, "the batch, checked")
    expect(sorted(checked) == sorted(FLEET), f"checked on {sorted(checked)}, not on {sorted(FLEET)}")
    for host in ("fleet1", "fleet2"):
        r = checked.get(host, {})
        expect(r.get("failed") is False and r.get("changed") is True, f"{host}: {r}")
        explain = r.get("explain", [])
        expect("  tool: \"/bin/mkdir\" exists and can be started" in explain
               and "outcome: status 0 (a parent sees 0) unless the tool of command 1, 2 or 3 fails" in explain
               and explain[-1].startswith('consent: "Authentication is required to run 3 commands'),
               f"{host}: explain says {explain}")
        warning = "warning: value 1 holds a line break, as will the report's Command: line"
        expect(r.get("warnings_found") == [warning], f"{host}: warnings {r.get('warnings_found')}")
        expect(any(warning[len("warning: "):] in w for w in r.get("warnings", [])), f"{host}: no task warning")
    missing = checked.get("fleet3", {})
    expect(missing.get("failed") is True and "  tool: missing" in missing.get("explain", [])
           and "status -104" in missing.get("msg", ""), f"fleet3, a missing tool: {missing}")
    not_startable = checked.get("local", {})
    expect(not_startable.get("failed") is True and "status -1 " in not_startable.get("msg", ""),
           f"local, a tool that cannot be started: {not_startable}")
    bare = checked.get("bare", {})
    expect(bare.get("failed") is True and "cmdrunner is not installed on this host" in bare.get("msg", ""),
           f"bare: {bare}")
    expect(os.listdir(out) == [], f"check mode ran something: {os.listdir(out)}")


def verify_elevation(output, out, fleet_uid):
    plain = results(output, "as the connecting user")
    elevated = results(output, "elevated")
    uid = {"admin": None, "sudoer": fleet_uid, "pkexec_user": fleet_uid, "service_user": fleet_uid,
           "become_denied": fleet_uid}
    for host, r in plain.items():
        expect(r.get("kind") == "all handled", f"{host}, unelevated: {r}")
        if uid.get(host):
            expect(read(f"{out}/{host}-plain").strip() == uid[host], f"{host}: the plain batch ran as another user")
    expect(sorted(plain) == sorted(uid), f"the plain task ran on {sorted(plain)}")
    for host in ("admin", "sudoer"):
        r = elevated.get(host, {})
        expect(r.get("kind") == "all handled" and not r.get("failed"), f"{host}, elevated: {r}")
        expect(read(f"{out}/{host}-elevated").strip() == "0", f"{host}: the elevated batch did not run as root")
    r = elevated.get("pkexec_user", {})
    expect(r.get("failed") is True and r.get("kind") == "elevation refused" and r.get("changed") is False,
           f"pkexec without an agent: {r}")
    r = elevated.get("service_user", {})
    offered = os.environ.get("SERVICE_OFFERED") == "1"
    if not offered:
        expect(r.get("failed") is True and "elevate=service: the cmdrunner client installed on this host"
               in r.get("msg", "") and "does not offer it" in r.get("msg", ""), f"service, not offered: {r}")
    else:
        # cmdrunner-ask's own reason, not the reader's guess at one.
        msg = r.get("msg", "")
        expect(r.get("failed") is True and r.get("kind") == "elevation refused"
               and msg.startswith("elevation refused: the cmdrunner service did not run cmdrunner: ")
               and "or no system bus or service" not in msg, f"service without consent: {r}")
    r = elevated.get("become_denied", {})
    expect(r.get("failed") is True and "kind" not in r, f"become for a user whose rule names only cmdrunner: {r}")
    for host in ("pkexec_user", "become_denied") + (() if offered else ("service_user",)):
        expect(not os.path.exists(f"{out}/{host}-elevated"), f"{host}: the elevated batch ran")


def verify_strict(output, out, fleet_uid):
    refused = results(output, "refused").get("localhost", {}).get("results", [])
    messages = [r.get("msg", "") for r in refused]
    want = [
        "commands is a str, not a list of commands",
        "command 2 (/bin/echo): values is a str, not a list; write each argument as one item of a list",
        "command 2 (/bin/chmod): value 1 is an int, not a string; quote it in YAML (0750 unquoted is the number 488)",
        "command 2 (/bin/echo): fail_on_error is a str ('yes'), not true or false",
        "command 2 (/bin/echo): unknown key fail_on_eror; a command has only tool_path, values and fail_on_error",
        "command 2 (bin/echo): tool_path is relative; give the absolute path",
        "command 2 (/bin/echo): value 2 is empty, and cmdrunner passes no empty value to a tool",
        "commands is empty; give at least one command",
    ]
    expect(len(messages) == len(want), f"{len(messages)} results, not {len(want)}: {messages}")
    for got, start in zip(messages, want):
        expect(got.startswith(start), f"refused with {got!r}, not {start!r}...")
    expect(all(r.get("failed") is True and r.get("changed") is False for r in refused), f"not all refused: {refused}")
    expect(os.listdir(out) == [], f"a refused batch ran: {os.listdir(out)}")


def main():
    case, play_output, out, fleet_uid = sys.argv[1:]
    with open(play_output, encoding="utf-8") as f:
        output = json.load(f)
    globals()["verify_" + case](output, out, fleet_uid)
    for problem in problems:
        print(f"{case}: {problem}", file=sys.stderr)
    sys.exit(1 if problems else 0)


if __name__ == "__main__":
    main()
