#!/bin/sh
# The installed clients elevate through pkexec: as root the batch runs as
# root; for a user without an authentication agent the outcome reads
# "elevation refused" and nothing ran. The Python module checks both itself
# (pkexec_check.py); the C++ example shows the refusal from its outcome.
set -eu
. "$(dirname "$0")/../check_support.sh"

# SCRATCH lies in a folder only root may enter: the programs the
# unprivileged user runs lie in one of their own.
shared=$(mktemp -d /tmp/cmdrunner-clients.XXXXXX)
trap 'rm -rf "$shared"' EXIT
chmod 0755 "$shared"
check=$shared/pkexec_check.py
cp "$SOURCE_DIR/tests/install/pkexec_check.py" "$check"
chmod 0644 "$check"

out=$(/usr/bin/python3 "$check" 2>&1) || fail "Python, as root: $out"
echo "$out"
# setsid: no controlling terminal, or pkexec would ask for the password on it.
out=$(setsid -w runuser -u "$TEST_USER" -- /usr/bin/python3 "$check" </dev/null 2>&1) ||
  fail "Python, as $TEST_USER: $out"
echo "$out"

c++ -std=c++20 "$SOURCE_DIR/examples/client_example.cpp" $(pkg-config --cflags --libs cmdrunner-client) \
  -o "$shared/client_example" || fail "client_example does not build"
folder="$SCRATCH/made by pkexec"
out=$("$shared/client_example" --pkexec "$CMDRUNNER" "$folder" 2>&1) || fail "C++, as root: $out"
[ "$(stat -c %u "$folder")" = 0 ] || fail "C++, as root: the folder is not root's"
echo "$out" | head -n 1
status=0
# pkexec's own complaint goes to standard error; the example's outcome to standard output.
out=$(setsid -w runuser -u "$TEST_USER" -- "$shared/client_example" --pkexec "$CMDRUNNER" "$shared/never" \
  </dev/null 2>/dev/null) || status=$?
echo "$out" | head -n 1
case $out in "elevation refused"*) ;; *) fail "C++, as $TEST_USER: $out" ;; esac
[ ! -e "$shared/never" ] || fail "C++, as $TEST_USER: the batch ran"
[ $status -ne 0 ] || fail "C++, as $TEST_USER: the example exited 0"
