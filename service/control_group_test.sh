#!/bin/sh
# cmdrunnerd's control group per batch, end to end: cmdrunner-ask and the
# service on a private bus, with a stand-in polkit that says yes to all, and
# the service's log read back from a private /dev/log. A daemon that a batch
# started in a session of its own ends with the batch when the caller is
# killed, and runs on, named in the log, after a batch that ended by itself;
# each group goes once empty, the service's own when it leaves. Then, with
# the hierarchy unmounted (in this test's mount namespace only), batches run
# as before, and the service says so once.
# Exits 77 (skipped) without root, a mount namespace, dbus-daemon or a
# cgroup v2 hierarchy.
#   control_group_test.sh CMDRUNNER_ASK CMDRUNNERD CMDRUNNER STAND_IN_POLKIT
set -eu
if [ -z "${CONTROL_GROUP_TEST_LOG:-}" ]; then
  log=$(mktemp)
  status=0
  CONTROL_GROUP_TEST_LOG=$log "$(dirname "$0")/../tests/syslog/private_dev_log.sh" --listen "$log" "$0" "$@" ||
    status=$?
  rm -f "$log"
  exit $status
fi
ask=$1 service=$2 cmdrunner=$3 polkit=$4 log=$CONTROL_GROUP_TEST_LOG
for program in dbus-daemon dbus-send; do
  command -v $program >/dev/null || { echo "skipped: no $program here" >&2; exit 77; }
done
mount=$(sed -n 's/^[^ ]* [^ ]* [^ ]* \/ \([^ ]*\) .* - cgroup2 .*/\1/p' /proc/self/mountinfo | head -n 1)
[ -n "$mount" ] || { echo "skipped: no cgroup v2 hierarchy here" >&2; exit 77; }

work=$(mktemp -d)
chmod 0755 "$work"
bus_pid= polkit_pid= service_pid= services=
# What a failed case left: its daemons, then the services, which remove
# their groups as they leave; a group that stays anyway goes by hand.
cleanup() {
  for pid in $(cat "$work"/*.pid 2>/dev/null); do kill -KILL "$pid" 2>/dev/null || true; done
  for pid in $services; do kill -TERM "$pid" 2>/dev/null || true; done
  for pid in $services; do wait "$pid" 2>/dev/null || true; done
  for pid in $services; do
    [ ! -d "$mount/cmdrunnerd-$pid" ] || find "$mount/cmdrunnerd-$pid" -depth -type d -exec rmdir {} + 2>/dev/null || true
  done
  for pid in $polkit_pid $bus_pid; do kill -KILL "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "control_group_test: $*" >&2; exit 1; }

bus_pid=$(dbus-daemon --session --address="unix:path=$work/bus" --fork --print-pid)
export DBUS_SYSTEM_BUS_ADDRESS="unix:path=$work/bus"
owned() {
  dbus-send --bus="$DBUS_SYSTEM_BUS_ADDRESS" --dest=org.freedesktop.DBus --print-reply /org/freedesktop/DBus \
    org.freedesktop.DBus.NameHasOwner "string:$1" 2>/dev/null | grep -q 'boolean true'
}
echo authorised >"$work/polkit_answer"
"$polkit" "$DBUS_SYSTEM_BUS_ADDRESS" "$work/polkit_answer" "$work/polkit_record" &
polkit_pid=$!
# Started once polkit answers, so that no batch fails for want of it; ready
# once it owns its name.
start_service() {
  "$service" --address "$DBUS_SYSTEM_BUS_ADDRESS" --cmdrunner "$cmdrunner" --idle-seconds 5 &
  service_pid=$!
  services="$services $service_pid"
  wait_for "the service never took its name" 100 owned io.github.cmdrunner1
}

# tool NAME BODY: the word of the batch `/bin/sh SCRIPT`, the script's body given.
tool() {
  printf '%s\n' "$2" >"$work/$1"
  python3 -c '
import sys, urllib.parse
q = lambda s: urllib.parse.quote(s, safe="")
print(q("<job><commands><command><tool_path>%s</tool_path><arguments><argument><value>%s</value></argument>"
        "</arguments></command></commands></job>" % (q("/bin/sh"), q(sys.argv[1]))))' "$work/$1"
}
# daemon NAME: a shell command that starts a daemon in a session of its own,
# its pid in NAME.pid, writing a line to NAME.ticks every 100 ms.
daemon() {
  echo "setsid sh -c 'echo \$\$ >$work/$1.pid; while :; do echo tick >>$work/$1.ticks; sleep 0.1; done' </dev/null >/dev/null 2>&1"
}
wait_for() {  # WHAT TENTHS CONDITION...
  what=$1 tenths=$2; shift 2
  tries=0
  until "$@"; do tries=$((tries + 1)); [ $tries -lt "$tenths" ] || fail "$what"; sleep 0.1; done
}
alive() { [ -e "/proc/$1" ] && ! grep -q '^[^ ]* ([^)]*) Z' "/proc/$1/stat" 2>/dev/null; }
gone() { ! alive "$1"; }
no_dir() { [ ! -d "$1" ]; }
size() { stat -c %s "$1"; }
group_of() { echo "$mount$(sed -n 's/^0:://p' "/proc/$1/cgroup")"; }
# ask WORD: cmdrunner-ask's status in $status.
ask_status() { status=0; "$ask" "$1" >/dev/null 2>"$work/err" || status=$?; }
wait_for "the stand-in polkit never took its name" 100 owned org.freedesktop.PolicyKit1
# Every word is made before the service starts: python's start, slow on a
# busy machine, must not pass for the service's idle time.
stopped_word=$(tool stopped "$(daemon stopped) & exec sleep 60")
ended_word=$(tool ended "$(daemon ended) &
while [ ! -s $work/ended.pid ]; do sleep 0.05; done")

start_service

# The caller killed mid-batch.
"$ask" "$stopped_word" >/dev/null 2>"$work/err" &
caller=$!
tries=0
until [ -s "$work/stopped.ticks" ]; do
  tries=$((tries + 1))
  # What went wrong, looked at when it has.
  [ $tries -lt 100 ] || fail "the batch did not start: $(cat "$work/err"); the log ends: $(tail -n 3 "$log")"
  sleep 0.1
done
wait_for "the daemon's pid" 20 grep -q . "$work/stopped.pid"
pid=$(cat "$work/stopped.pid")
group=$(group_of "$pid")
case $group in */cmdrunnerd-"$service_pid"/batch-*) ;; *) fail "the daemon is in $group";; esac
kill -KILL "$caller"
wait_for "the daemon still runs 6 s after its caller was killed" 60 gone "$pid"
wait_for "the stopped batch's group $group stays" 10 no_dir "$group"
before=$(size "$work/stopped.ticks"); sleep 0.5
[ "$(size "$work/stopped.ticks")" = "$before" ] || fail "the daemon's file still grows"
grep -q "cmdrunnerd\[$service_pid\]: .*: killed with the stopped batch: pid $pid " "$log" ||
  fail "the log does not name the killed daemon: $(grep cmdrunnerd "$log" | tail -3)"
echo "control_group_test: a daemon out of its session ends with its stopped batch"

# A batch that ends by itself leaves its daemon running, named.
ask_status "$ended_word"
[ "$status" = 0 ] || fail "the batch that starts a daemon ended with $status: $(cat "$work/err")"
pid=$(cat "$work/ended.pid")
group=$(group_of "$pid")
before=$(size "$work/ended.ticks"); sleep 0.4
alive "$pid" && [ "$(size "$work/ended.ticks")" -gt "$before" ] || fail "the daemon left by a finished batch stopped"
grep -q "cmdrunnerd\[$service_pid\]: .*: left running after the batch: pid $pid $(readlink -f /bin/sh)\$" "$log" ||
  fail "the log does not name the daemon left running: $(grep cmdrunnerd "$log" | tail -3)"
# The service waits for it before it leaves, and removes its group after it.
sleep 5.5
kill -0 "$service_pid" 2>/dev/null || fail "the service left while a batch's daemon still ran"
kill -TERM "$pid"
wait_for "the group $group stays after its daemon ended" 20 no_dir "$group"
wait_for "the service did not leave when idle" 100 gone "$service_pid"
wait "$service_pid" || fail "the service ended with $?"
no_dir "$mount/cmdrunnerd-$service_pid" || fail "the service's group stays after it left"
echo "control_group_test: a finished batch's daemon runs on, named; every group goes after it"

# No hierarchy: as before, one log line.
umount -l "$mount" 2>/dev/null || mount -t tmpfs none "$mount"
rm -f "$work"/*.pid
start_service
for run in 1 2; do
  rm -f "$work/ended.pid"
  ask_status "$ended_word"
  [ "$status" = 0 ] || fail "a batch without a hierarchy ended with $status: $(cat "$work/err")"
  kill -TERM "$(cat "$work/ended.pid")"
done
lines=$(grep -c "cmdrunnerd\[$service_pid\]: batches run without a control group of their own: " "$log" || true)
[ "$lines" = 1 ] || fail "the service said $lines times that it has no hierarchy: $(grep cmdrunnerd "$log" | tail -3)"
! grep -q "cmdrunnerd\[$service_pid\]: .*left running" "$log" || fail "a batch without a group named what it left"
echo "control_group_test: without a hierarchy batches run as before, and the service says so once"
