#!/usr/bin/python3
"""Runs /usr/bin/cmdrunner-ask WORD as USER on a pseudo-terminal of its own,
as someone typing at it would, and answers its password prompts.

    terminal_ask.py USER WORD ANSWER

ANSWER is the password to type at every prompt, or "ctrl-c" to press Ctrl-C
at the first one. Prints one line, "exit N" or "signal N", after what the
terminal showed; exits 0, or 1 when no prompt came or the program did not
end in time.
"""

import os
import pty
import pwd
import select
import signal
import sys
import time

PROMPT = b"assword:"
SECONDS = 60


def main() -> int:
    user, word, answer = sys.argv[1:]
    account = pwd.getpwnam(user)
    pid, terminal = pty.fork()
    if pid == 0:
        # The child: a session leader with the terminal as its controlling
        # terminal, as after a login, then the user.
        os.initgroups(user, account.pw_gid)
        os.setgid(account.pw_gid)
        os.setuid(account.pw_uid)
        environment = {"PATH": "/usr/bin:/bin", "HOME": "/", "USER": user, "LOGNAME": user, "TERM": "dumb"}
        os.execve("/usr/bin/cmdrunner-ask", ["cmdrunner-ask", word], environment)
    shown = b""
    prompts_answered = 0
    deadline = time.monotonic() + SECONDS
    ended = None
    while ended is None and time.monotonic() < deadline:
        ready, _, _ = select.select([terminal], [], [], 0.2)
        if ready:
            try:
                data = os.read(terminal, 4096)
            except OSError:  # EIO: every holder of the terminal has gone
                data = b""
            shown += data
        if shown.count(PROMPT) > prompts_answered:
            prompts_answered += 1
            time.sleep(0.2)  # the agent turns echo off after its prompt
            os.write(terminal, b"\x03" if answer == "ctrl-c" else answer.encode() + b"\n")
        waited, status = os.waitpid(pid, os.WNOHANG)
        if waited == pid:
            ended = status
    if ended is None:
        os.kill(pid, signal.SIGKILL)
        os.waitpid(pid, 0)
    # What was left on the terminal.
    while select.select([terminal], [], [], 0.1)[0]:
        try:
            data = os.read(terminal, 4096)
        except OSError:
            break
        if not data:
            break
        shown += data
    sys.stdout.write(shown.decode("utf-8", "replace").replace("\r", "") + "\n")
    if ended is None:
        print("did not end in time")
        return 1
    print(f"signal {os.WTERMSIG(ended)}" if os.WIFSIGNALED(ended) else f"exit {os.WEXITSTATUS(ended)}")
    return 0 if prompts_answered else 1


if __name__ == "__main__":
    sys.exit(main())
