#!/bin/sh
# cmdrunnerd's decisions, with a stand-in polkit on a private bus: what each
# of polkit's answers becomes (126, 127, the no-agent refusal, a run), the
# subject, details and interactive flag polkit is asked with, what is
# refused before polkit is asked (tool paths with `..`, an output that is no
# pipe, calls beyond the user's limit), a forged "caller left" signal that
# must stop nothing, a caller that leaves while polkit holds its question
# (nothing runs, and the question is withdrawn only if polkit stays silent),
# a caller killed mid-batch whose tool must stop, and the service losing its
# bus. As root, another user's new connection is answered while one user
# floods, and, in a private /dev of its own, the log is
# read back too: a refused batch's commands must be in it. Exits 77
# (skipped) without dbus-daemon.
#   stand_in_polkit_test.sh CMDRUNNER_ASK CMDRUNNERD CMDRUNNER STAND_IN_POLKIT SERVICE_CALLER PRIVATE_DEV_LOG
set -eu
ask=$1 service=$2 cmdrunner=$3 polkit=$4 caller=$5 private_dev_log=$6
command -v dbus-daemon >/dev/null || { echo "skipped: no dbus-daemon here" >&2; exit 77; }
if [ "$(id -u)" = 0 ] && [ -z "${CMDRUNNER_PRIVATE_DEV:-}" ] && unshare -m true 2>/dev/null; then
  log=$(mktemp)
  status=0
  "$private_dev_log" --listen "$log" "$0" "$@" || status=$?
  rm -f "$log"
  exit "$status"
fi
log=
if [ "${CMDRUNNER_PRIVATE_DEV:-}" = ready ]; then
  # The listener's file: the one private_dev_log.sh was given.
  log=$(tr '\0' '\n' <"/proc/$CMDRUNNER_LISTENER_PID/cmdline" | tail -1)
fi

work=$(mktemp -d)
bus_pid= service_pid= polkit_pid=
cleanup() {
  for pid in $service_pid $polkit_pid $bus_pid; do kill "$pid" 2>/dev/null || true; done
  [ ! -s "$work/tool.pid" ] || kill -KILL "$(cat "$work/tool.pid")" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "stand_in_polkit_test: $*" >&2; exit 1; }

# A bus any user of this machine may connect to, as the system bus is. Its
# queues are a session bus's: with the system bus's (64 descriptors waiting
# for one connection), the flood below would fill the service's queue in the
# bus, and the bus, not the service, would refuse or drop what comes next.
cat >"$work/bus.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=$work/bus</listen>
  <auth>EXTERNAL</auth>
  <limit name="max_incoming_bytes">1000000000</limit>
  <limit name="max_incoming_unix_fds">250000000</limit>
  <limit name="max_outgoing_bytes">1000000000</limit>
  <limit name="max_outgoing_unix_fds">250000000</limit>
  <policy context="default">
    <allow user="*"/>
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
CONF
bus_pid=$(dbus-daemon --config-file="$work/bus.conf" --fork --print-pid)
export DBUS_SYSTEM_BUS_ADDRESS="unix:path=$work/bus"
answer() { echo "$1" >"$work/answer"; }
answer not-authorised
: >"$work/record"
"$polkit" "$DBUS_SYSTEM_BUS_ADDRESS" "$work/answer" "$work/record" &
polkit_pid=$!
"$service" --address "$DBUS_SYSTEM_BUS_ADDRESS" --cmdrunner "$cmdrunner" --idle-seconds 60 --polkit-seconds 6 &
service_pid=$!

q() { python3 -c 'import sys, urllib.parse; print(urllib.parse.quote(sys.argv[1], safe=""))' "$1"; }
# word TOOL VALUE...: one command, fail_on_error set, as a word.
word() {
  tool=$1; shift
  xml="<job><commands><command><tool_path>$tool</tool_path><fail_on_error>true</fail_on_error><arguments>"
  for v in "$@"; do xml="$xml<argument><value>$v</value></argument>"; done
  q "$xml</arguments></command></commands></job>"
}
run() {
  status=0
  out=$("$ask" "$@" 2>"$work/err") || status=$?
  err=$(cat "$work/err")
}
expect() {  # WHAT STATUS ERR_PATTERN (empty: no stderr)
  [ "$status" = "$2" ] || fail "$1: status $status, out '$out', err '$err'"
  if [ -n "$3" ]; then printf '%s\n' "$err" | grep -q "$3" || fail "$1: stderr '$err'"; else [ -z "$err" ] || fail "$1: stderr '$err'"; fi
}
checks() { grep -c '^check ' "$work/record" || true; }
wait_for() {  # WHAT COMMAND...: until COMMAND succeeds, for up to 10 s
  what=$1; shift; tries=0
  until "$@"; do tries=$((tries + 1)); [ $tries -lt 100 ] || fail "waited in vain: $what"; sleep 0.1; done
}
true_word=$(word /bin/true)
wait_for "the service takes its name" sh -c "\"$ask\" '' >/dev/null 2>&1; [ \$? = 155 ]"

# Each of polkit's answers, as cmdrunner-ask ends for it; the question names
# the caller's connection, allows a dialog, and carries the commands.
answer dismissed; run "$true_word"; expect "dismissed" 126 "dismissed"
answer not-authorised; run "$true_word"; expect "not authorised" 127 "Not authorized"
answer challenge; run "$true_word"; expect "no agent" 127 "no authentication agent"
[ "$(checks)" = 3 ] || fail "three questions, but polkit was asked $(checks) times: $(cat "$work/record")"
grep -q '^check subject=system-bus-name::[0-9.]* flags=1 cancel=cmdrunnerd-.* action=io.github.cmdrunner.run-batch$' \
  "$work/record" || fail "the question's subject or flags: $(grep '^check' "$work/record")"
grep -q '^detail tools=/bin/true$' "$work/record" || fail "the details lack the tool: $(cat "$work/record")"
# A caller that allows no dialog: polkit is told not to ask anyone.
answer not-authorised
result=$(DBUS_SYSTEM_BUS_ADDRESS="$DBUS_SYSTEM_BUS_ADDRESS" "$caller" no-dialog "$true_word")
[ "$result" = io.github.cmdrunner1.Error.NotAuthorized ] || fail "no dialog: $result"
[ "$(grep '^check' "$work/record" | tail -1 | sed 's/.* flags=\([0-9]*\) .*/\1/')" = 0 ] ||
  fail "a caller that allows no dialog was asked with: $(grep '^check' "$work/record" | tail -1)"
# An answer lost on its way (the bus drops what it would add to a full
# queue): the question is asked again without a dialog, and its answer holds.
answer lost-authorised; run "$true_word"; expect "a lost yes" 0 ""
answer lost-not-authorised; run "$true_word"; expect "a lost no" 127 "Not authorized"
[ "$(grep -c '^recheck subject=system-bus-name::[0-9.]* flags=0 cancel= action=io.github.cmdrunner.run-batch$' \
  "$work/record")" = 2 ] || fail "a lost answer was not asked for again, once each, without a dialog: $(cat "$work/record")"
echo "stand_in_polkit_test: each answer ends as it should, with the right question"

# Allowed: cmdrunner's status and its whole report, a long one included.
answer authorised
run "$(word /bin/sh -c 'echo hi; exit 3')"
expect "allowed" 3 ""
[ "$out" = "$(printf 'Fatal Error: Command Error\nError Code: 3\nCommand: /bin/sh -c echo hi; exit 3\nResult: hi')" ] ||
  fail "allowed: the report '$out'"
"$ask" "$(word /bin/sh -c 'head -c 3000000 /dev/zero | tr "\\000" a; exit 1')" >"$work/long" 2>"$work/err" || true
python3 -c 'import sys; r = open(sys.argv[1], "rb").read(); sys.exit(not r.rstrip(b"\n").endswith(b"Result: " + b"a" * 3000000))' \
  "$work/long" || fail "a 3 MB report came back as $(wc -c <"$work/long") bytes: $(head -c 200 "$work/long")"
# The service's loop runs above ordinary work (as root); the batch at the
# priority the service was started with, ours.
run "$(word /bin/sh -c 'cut -d" " -f19 /proc/$$/stat; exit 4')"
expect "the batch's priority" 4 ""
[ "$(printf '%s\n' "$out" | sed -n 's/^Result: //p')" = "$(nice)" ] ||
  fail "the batch ran at another priority than the service was started with ($(nice)): '$out'"
echo "stand_in_polkit_test: an allowed batch gives cmdrunner's status and its whole report"

# Refused before polkit is asked: an unclear tool path, an output that is no pipe.
before=$(checks)
for path in /usr/bin/../bin/true /bin//true /bin/./true; do
  run "$(word "$path")"
  expect "the tool path $path" 127 "$path"
done
result=$("$caller" not-a-pipe "$true_word")
[ "$result" = io.github.cmdrunner1.Error.InvalidOutput ] || fail "not a pipe: $result"
[ "$(checks)" = "$before" ] || fail "polkit was asked about a batch refused at once: $(tail -5 "$work/record")"
echo "stand_in_polkit_test: unclear tool paths and a non-pipe output are refused before polkit is asked"

# A forged "the caller has left" for every name on the bus stops nothing.
answer authorised
before=$(checks)
( run "$(word /bin/sh -c "echo \$\$ >$work/forged.pid; sleep 1.5; echo done")"; echo "$status $out" >"$work/forged" ) &
runner=$!
wait_for "the forged-signal batch starts" test -s "$work/forged.pid"
result=$("$caller" forge)
case $result in "forged "[1-9]*) ;; *) fail "forging: $result" ;; esac
wait "$runner"
[ "$(cat "$work/forged")" = "0 " ] || fail "a forged signal stopped the batch: $(cat "$work/forged")"
echo "stand_in_polkit_test: a forged signal stops nothing"

# A burst beyond the user's limit: the excess is refused at once, the rest
# wait for polkit; when the burster leaves, its questions, still unanswered
# after a grace of a few seconds, are withdrawn.
answer never
before_cancels=$(grep -c '^cancel ' "$work/record" || true)
result=$("$caller" burst 30 2 "$true_word" | tr '\n' ' ')
[ "$result" = "io.github.cmdrunner1.Error.Busy 22 unanswered 8 " ] || fail "a burst of 30: $result"
[ "$(grep -c '^cancel ' "$work/record")" = "$before_cancels" ] ||
  fail "the burst's questions were withdrawn the moment it left, with no grace for polkit's answer"
wait_for "the burst's questions withdrawn" \
  sh -c "[ \$(grep -c '^cancel ' '$work/record') -ge $((before_cancels + 8)) ]"
if [ -n "$log" ]; then
  [ "$(grep -c 'cmdrunnerd.*the caller left, and polkit has not answered in 3 s: the question is withdrawn' "$log")" = 8 ] ||
    fail "the burst's questions were not withdrawn once the grace was over: $(grep 'caller left' "$log" | tail -3)"
fi
answer authorised
run "$true_word"
expect "a batch after the burst" 0 ""
echo "stand_in_polkit_test: a burst is held to the user's limit, and the service serves on"

# A question polkit never answers is withdrawn after the timeout (five
# minutes as installed, 6 s here: time enough for the held questions
# below to be answered on a busy machine), and the caller told.
answer never
before_cancels=$(grep -c '^cancel ' "$work/record" || true)
run "$true_word"
expect "polkit never answers" 127 "polkit could not decide"
[ "$(grep -c '^cancel ' "$work/record")" -gt "$before_cancels" ] || fail "the unanswered question was not withdrawn"
echo "stand_in_polkit_test: a question polkit never answers is withdrawn after the timeout"

# A caller that leaves while polkit holds its question: polkit's own answer
# is awaited a few seconds before the question is withdrawn, since it comes
# at once when the caller took its agent along, and a withdrawal crossing it
# can deadlock polkitd. Whatever polkit then says, "allowed" included,
# nothing runs, and nothing is withdrawn.
before_cancels=$(grep -c '^cancel ' "$work/record" || true)
for released in authorised not-authorised; do
  answer hold
  before=$(checks)
  "$ask" "$(word /bin/sh -c "echo ran >$work/ran-$released")" >/dev/null 2>&1 &
  asker=$!
  wait_for "the question held" sh -c "[ \$(grep -c '^check ' '$work/record') -gt $before ]"
  kill -KILL "$asker"
  wait "$asker" 2>/dev/null || true
  # The service takes the bus's messages in order: once it has answered a
  # later call, it has heard that the caller left.
  run ""
  expect "a call after the caller left" 155 ""
  answer "$released"
  wait_for "the held question answered" grep -q "^released .* $released\$" "$work/record"
done
sleep 4  # past the grace: a late withdrawal would be on record by now
[ "$(grep -c '^cancel ' "$work/record")" = "$before_cancels" ] ||
  fail "a question polkit answered after its caller left was withdrawn: $(grep '^cancel ' "$work/record" | tail -2)"
for released in authorised not-authorised; do
  [ ! -e "$work/ran-$released" ] || fail "polkit's $released after the caller left ran the batch"
done
if [ -n "$log" ]; then
  grep -q "cmdrunnerd.*the caller left: polkit answered within the grace: allowed; nothing runs" "$log" ||
    fail "no log line for the allowed batch whose caller left: $(grep 'caller left' "$log" | tail -3)"
fi
echo "stand_in_polkit_test: polkit's answer after the caller left runs nothing and withdraws nothing"

# start_long_batch: an allowed batch whose tool (its pid in tool.pid) runs
# for 30 s, started through cmdrunner-ask (its pid in $asker).
start_long_batch() {
  answer authorised
  rm -f "$work/tool.pid"
  "$ask" "$(word /bin/sh -c "echo \$\$ >$work/tool.pid; exec sleep 30")" >/dev/null 2>&1 &
  asker=$!
  wait_for "the batch starts" test -s "$work/tool.pid"
}
tool_stops() { wait_for "$1" sh -c "! kill -0 $(cat "$work/tool.pid") 2>/dev/null"; }

# The caller killed mid-batch: the root tool stops, no later command runs.
start_long_batch
kill -KILL "$asker"
wait "$asker" 2>/dev/null || true
tool_stops "the tool stops after its caller was killed"
echo "stand_in_polkit_test: a caller killed mid-batch stops its tool"

if [ -n "$log" ]; then
  answer not-authorised
  run "$(word /bin/sh -c 'echo refused here')"
  expect "refused for the log" 127 "Not authorized"
  sleep 0.3
  grep -q "cmdrunnerd.*(uid $(id -u)): asks for command 1: /bin/sh -c \$'echo refused here'" "$log" ||
    fail "the refused batch's command is not in the log: $(grep cmdrunnerd "$log" | tail -5)"
  grep -q "cmdrunnerd.*(uid $(id -u)): refused: not authorised" "$log" || fail "no refusal in the log"
  grep -q "cmdrunnerd.*refused at once: command 1: the tool path /usr/bin/../bin/true has a '..' segment" "$log" ||
    fail "the refused tool path is not in the log: $(grep 'refused at once' "$log" | head -3)"
  echo "stand_in_polkit_test: refused batches and their commands are in the log"
fi

# A flood from one user does not keep another user's new connection from
# being answered: as root, four connections send 50 calls each that the
# service answers or refuses at once (a missing tool with a 20 KB path, an
# unclear path), while nobody asks for an allowed batch, each time from a
# connection the service has not seen, so that its uid must be learnt from
# the bus in the middle of the flood.
if [ "$(id -u)" = 0 ] && command -v setpriv >/dev/null; then
  answer authorised
  missing=$(word "/nonexistent/$(head -c 20000 /dev/zero | tr '\000' x)")
  unclear=$(word /bin/../bin/true)
  chmod 0711 "$work"
  flooders=
  for i in 1 2 3 4; do
    if [ $((i % 2)) = 0 ]; then flood_word=$missing; else flood_word=$unclear; fi
    "$caller" burst 50 60 "$flood_word" >"$work/flood.$i" &
    flooders="$flooders $!"
  done
  for i in 1 2 3 4 5; do
    status=0
    setpriv --reuid=65534 --regid=65534 --clear-groups "$ask" "$true_word" >/dev/null 2>"$work/err" || status=$?
    [ "$status" = 0 ] || fail "nobody's call $i during the flood: status $status: $(cat "$work/err")"
  done
  for pid in $flooders; do wait "$pid"; done
  for i in 1 2 3 4; do
    grep -q '^unanswered 0$' "$work/flood.$i" || fail "flood connection $i was left unanswered: $(cat "$work/flood.$i")"
    [ "$(awk '$1 != "unanswered" { n += $2 } END { print n }' "$work/flood.$i")" = 50 ] ||
      fail "flood connection $i: $(cat "$work/flood.$i")"
  done
  echo "stand_in_polkit_test: another user's new connection is answered while one user floods"
fi

# The service loses the bus: the batch it runs is stopped, and it leaves.
start_long_batch
kill "$bus_pid"
bus_pid=
tool_stops "the tool stops once the service lost the bus"
status=0
wait "$service_pid" || status=$?
service_pid=
[ "$status" = 1 ] || fail "the service that lost the bus ended with $status"
wait "$asker" 2>/dev/null || true
echo "stand_in_polkit_test: all cases passed"
