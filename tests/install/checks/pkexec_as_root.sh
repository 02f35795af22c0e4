#!/bin/sh
# The way a program calls cmdrunner through polkit: pkexec with the installed
# path and the word, an argument list. For root polkit asks nothing, the batch
# runs as root, and pkexec has replaced the environment and the working folder.
set -eu
. "$(dirname "$0")/../check_support.sh"

word=$(where_am_i_word "$SCRATCH/ran")
out=$(cd "$SCRATCH" && CMDRUNNER_TEST_MARKER=set pkexec "$CMDRUNNER" "$word" 2>"$SCRATCH/stderr") ||
  fail "pkexec cmdrunner exited with $?: $out $(cat "$SCRATCH/stderr")"
[ -z "$out" ] && [ ! -s "$SCRATCH/stderr" ] || fail "unexpected output: $out $(cat "$SCRATCH/stderr")"
[ -f "$SCRATCH/ran" ] || fail "the batch did not run"
printf '0\n/root\nmarker=\n' | cmp -s - "$SCRATCH/ran" ||
  fail "expected uid 0, working folder /root and no caller variable; got: $(cat "$SCRATCH/ran")"

# cmdrunner-doc reads the same word.
explained=$("$CMDRUNNER_DOC" explain "$word") || fail "cmdrunner-doc explain exited with $?"
echo "$explained" | grep -q '/bin/sh' || fail "cmdrunner-doc explain does not name the tool: $explained"
