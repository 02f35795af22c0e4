#!/bin/sh
# An ordinary user with no authentication agent cannot get a batch run: the
# action asks for an administrator's password, nobody can give it, pkexec
# refuses with its own status and cmdrunner never starts.
set -eu
. "$(dirname "$0")/../check_support.sh"

word=$(where_am_i_word "$SCRATCH/ran")
status=0
# setsid: no controlling terminal either, or pkexec would ask on it.
out=$(setsid -w runuser -u "$TEST_USER" -- pkexec "$CMDRUNNER" "$word" </dev/null 2>&1) || status=$?
# pkexec: 126 when authorisation could not be obtained, 127 when not authorised.
[ $status -eq 126 ] || [ $status -eq 127 ] || fail "pkexec exited with $status: $out"
[ ! -e "$SCRATCH/ran" ] || fail "the batch ran for $TEST_USER: $(cat "$SCRATCH/ran")"
echo "$out" | grep -qi 'authentication agent\|not authorized' || fail "pkexec said: $out"
