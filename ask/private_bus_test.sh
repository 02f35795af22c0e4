#!/bin/sh
# cmdrunner-ask and cmdrunnerd on a private bus of their own, with no polkit
# on it: what needs nobody's consent (cmdrunner's own answers, the words
# refused before asking, a batch the dialog cannot show), a batch that needs consent when polkit cannot be
# asked, the service leaving when idle, and cmdrunner-ask with no service
# and with no bus. Exits 77 (skipped) without dbus-daemon.
#   private_bus_test.sh CMDRUNNER_ASK CMDRUNNERD CMDRUNNER
set -eu
ask=$1 service=$2 cmdrunner=$3
command -v dbus-daemon >/dev/null || { echo "skipped: no dbus-daemon here" >&2; exit 77; }
work=$(mktemp -d)
bus_pid= service_pid=
cleanup() {
  [ -z "$service_pid" ] || kill "$service_pid" 2>/dev/null || true
  [ -z "$bus_pid" ] || kill "$bus_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "private_bus_test: $*" >&2; exit 1; }

bus_pid=$(dbus-daemon --session --address="unix:path=$work/bus" --fork --print-pid)
export DBUS_SYSTEM_BUS_ADDRESS="unix:path=$work/bus"
"$service" --address "$DBUS_SYSTEM_BUS_ADDRESS" --cmdrunner "$cmdrunner" --idle-seconds 4 &
service_pid=$!

# run WORD...: cmdrunner-ask's status, stdout and stderr in $status, $out, $err.
run() {
  status=0
  out=$("$ask" "$@" 2>"$work/err") || status=$?
  err=$(cat "$work/err")
}
expect() {  # WHAT STATUS OUT ERR_PATTERN (empty: no stderr)
  [ "$status" = "$2" ] && [ "$out" = "$3" ] || fail "$1: status $status, out '$out', err '$err'"
  if [ -n "$4" ]; then
    [ "$(printf '%s\n' "$err" | wc -l)" = 1 ] && printf '%s\n' "$err" | grep -q "$4" || fail "$1: stderr '$err'"
  else
    [ -z "$err" ] || fail "$1: stderr '$err'"
  fi
}
q() { python3 -c 'import sys, urllib.parse; print(urllib.parse.quote(sys.argv[1], safe=""))' "$1"; }

# The service takes its name a moment after it starts.
tries=0
until run "" && [ "$status" = 155 ]; do
  tries=$((tries + 1)); [ $tries -lt 50 ] || fail "the service never answered: $err"; sleep 0.1
done
expect "an empty word" 155 "Fatal Error: No arguments were specified." ""
run "$(q 'not a document')"
expect "not a document" 153 "Fatal Error: No commands specified" ""
run "$(q '<job><commands><command><tool_path>/no/such</tool_path></command></commands></job>')"
expect "a missing first tool" 152 "Fatal Error: Helper tool '/no/such' could not be found on this system." ""
run "$(q '<job><commands></commands></job>')"
expect "no commands at all" 0 "" ""
run a b
expect "two words" 154 "Fatal Error: Invalid argument count." ""
# No document begins with "--": such words are for cmdrunner-ask itself.
run --help
[ "$status" = 0 ] && [ -z "$err" ] && printf '%s\n' "$out" | head -1 | grep -qx 'Usage: cmdrunner-ask WORD' ||
  fail "--help: status $status, out '$out', err '$err'"
run --no-such-option
[ "$status" = 2 ] && [ -z "$out" ] && printf '%s\n' "$err" | head -1 | grep -q 'unknown option --no-such-option' ||
  fail "an unknown option: status $status, out '$out', err '$err'"
# Blank words do not count, as cmdrunner counts them.
run "" "$(q 'not a document')" " 	"
expect "one word among blank ones" 153 "Fatal Error: No commands specified" ""
run " " ""
expect "blank words alone" 155 "Fatal Error: No arguments were specified." ""
run "$(q '<job><commands><command><tool_path>bin/true</tool_path></command></commands></job>')"
expect "a relative tool path" 127 "" "relative tool path $'bin/true'"
long_tool="/$(printf '%05000d' 0)"
run "$(q "<job><commands><command><tool_path>/bin/true</tool_path></command><command><tool_path>$long_tool</tool_path></command></commands></job>")"
expect "a batch the dialog cannot show" 127 "" "the dialog cannot show this batch"
run "$(q '<job><commands><command><tool_path>/bin/true</tool_path></command></commands></job>')"
expect "a batch when polkit cannot be asked" 127 "" "polkit could not decide"

# Idle, the service leaves by itself.
status=0
wait "$service_pid" || status=$?
service_pid=
[ "$status" = 0 ] || fail "the idle service ended with $status"
run ""
expect "no service" 127 "" "cannot be reached"
DBUS_SYSTEM_BUS_ADDRESS="unix:path=$work/no-bus" run ""
expect "no bus" 127 "" "cannot be reached"
echo "private_bus_test: all cases passed"
