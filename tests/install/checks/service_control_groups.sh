#!/bin/sh
# The service runs each batch in a control group of its own: a daemon that a
# batch started in a session of its own is stopped with the batch when the
# caller is killed, as is a tool that ignores SIGTERM; one that a batch left
# by ending normally runs on and is named in the log; every group goes once
# empty, the service's own when it leaves. A throwaway user, a polkit rule and
# a folder are made here and removed afterwards, with whatever they started.
# Skipped where no cgroup v2 hierarchy is mounted.
set -eu
. "$(dirname "$0")/../check_support.sh"

mount=$(sed -n 's/^[^ ]* [^ ]* [^ ]* \/ \([^ ]*\) .* - cgroup2 .*/\1/p' /proc/self/mountinfo | head -n 1)
[ -n "$mount" ] || { echo "service_control_groups: skipped: no cgroup v2 hierarchy here"; exit 0; }

user=cmdrunner-cg-test
rule=/etc/polkit-1/rules.d/48-cmdrunner-cg-test.rules
made_user= made_rule= shared= listener=
daemon_pids() { cat "$shared"/*.pid 2>/dev/null || true; }
cleanup() {
  [ -z "$made_rule" ] || rm -f "$rule"
  if [ -n "$made_user" ]; then
    for pid in $(pgrep -u "$user" || true); do kill -KILL "$pid" 2>/dev/null || true; done
    userdel "$user"
  fi
  if [ -n "$shared" ]; then
    for pid in $(daemon_pids); do kill -KILL "$pid" 2>/dev/null || true; done
    rm -rf "$shared"
  fi
  if [ -n "$listener" ]; then
    kill "$listener" 2>/dev/null || true
    wait "$listener" 2>/dev/null || true
    rm -f /dev/log
  fi
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP

throwaway_user "$user"
made_user=1
add_rule "$rule" <<RULE
// cmdrunner's install test: $user may run batches of /bin/sh as root.
polkit.addRule(function(action, subject) {
  if (action.id == "io.github.cmdrunner.run-batch" && subject.user == "$user" &&
      action.lookup("tools") == "/bin/sh") return polkit.Result.YES;
});
RULE
shared=$(mktemp -d /tmp/cmdrunner-cg.XXXXXX)
chmod 0755 "$shared"

log=$shared/syslog
listen_to_dev_log "$log"
[ -n "$listener" ] || echo "service_control_groups: /dev/log is the machine's own; the log lines are not read back"

# tool NAME BODY: a /bin/sh script run by the batch `/bin/sh SCRIPT`; its word.
tool() {
  printf '%s\n' "$2" >"$shared/$1"
  "$CMDRUNNER_DOC" encode <<DOCUMENT
<job><commands><command><tool_path>/bin/sh</tool_path>
<arguments><argument><value>$shared/$1</value></argument></arguments></command></commands></job>
DOCUMENT
}
# daemon NAME [TRAP]: a shell command that starts a daemon in a session of its
# own, its pid in NAME.pid, writing a line to NAME.ticks every 100 ms.
daemon() {
  echo "setsid sh -c '${2:-}echo \$\$ >$shared/$1.pid; while :; do echo tick >>$shared/$1.ticks; sleep 0.1; done' </dev/null >/dev/null 2>&1"
}
wait_for() {  # WHAT TENTHS CONDITION...: until the condition holds
  what=$1 tenths=$2; shift 2
  tries=0
  until "$@"; do tries=$((tries + 1)); [ $tries -lt "$tenths" ] || fail "$what"; sleep 0.1; done
}
alive() { [ -e "/proc/$1" ] && ! grep -q '^[^ ]* ([^)]*) Z' "/proc/$1/stat" 2>/dev/null; }
gone() { ! alive "$1"; }
group_of() { sed -n 's/^0:://p' "/proc/$1/cgroup"; }
no_dir() { [ ! -d "$1" ]; }
still() {  # FILE: the file does not grow over half a second
  before=$(stat -c %s "$1"); sleep 0.5; [ "$(stat -c %s "$1")" = "$before" ]
}
grows() { ! still "$1"; }

# The caller killed mid-batch, two ways: within the grace period (5 s) and 1 s
# more, nothing of the batch runs and its group is gone.
for case in session ignores-term; do
  if [ "$case" = session ]; then
    word=$(tool "$case" "$(daemon "$case") & exec /bin/sleep 60")
  else
    word=$(tool "$case" "trap '' TERM; $(daemon "$case" 'trap "" TERM; ')")
  fi
  setsid runuser -u "$user" -- /usr/bin/cmdrunner-ask "$word" </dev/null >/dev/null 2>&1 &
  wait_for "$case: the batch did not start (polkit, the rule?)" 100 test -s "$shared/$case.ticks"
  wait_for "$case: the daemon's pid" 20 grep -q . "$shared/$case.pid"
  pid=$(cat "$shared/$case.pid")
  group=$mount$(group_of "$pid")
  case $group in */batch-*) ;; *) fail "$case: the daemon is in $group, not a batch's group";; esac
  kill -KILL "$(pgrep -u "$user" -x cmdrunner-ask)"
  wait_for "$case: the daemon still runs 6 s after the caller was killed" 60 gone "$pid"
  wait_for "$case: the batch's group $group stays" 10 no_dir "$group"
  still "$shared/$case.ticks" || fail "$case: the file still grows"
  if [ -n "$listener" ]; then
    grep -q "cmdrunnerd.*: killed with the stopped batch: pid $pid " "$log" ||
      fail "$case: the log does not name the daemon: $(grep cmdrunnerd "$log" | tail -5)"
  fi
done
echo "service_control_groups: a daemon in a session of its own, and a tool that ignores SIGTERM, end with a stopped batch"

# A batch that ends by itself: the daemon runs on, the log names it, and its
# group goes once it has ended.
word=$(tool left "$(daemon left) &
while [ ! -s $shared/left.pid ]; do sleep 0.05; done")
status=0
timeout 60 setsid -w runuser -u "$user" -- /usr/bin/cmdrunner-ask "$word" </dev/null >/dev/null 2>&1 || status=$?
[ "$status" = 0 ] || fail "the batch that starts a daemon ended with $status"
pid=$(cat "$shared/left.pid")
group=$mount$(group_of "$pid")
sleep 0.3
alive "$pid" && grows "$shared/left.ticks" || fail "the daemon left by a finished batch does not run on"
if [ -n "$listener" ]; then
  wait_for "the log does not name the daemon left running: $(grep cmdrunnerd "$log" | tail -5)" 20 \
    grep -q "cmdrunnerd.*: left running after the batch: pid $pid $(readlink -f /bin/sh)\$" "$log"
fi
service=$(pgrep -x -u root cmdrunnerd)
base=$mount$(group_of "$service")
base=${base%/supervisor}
kill -TERM "$pid"
wait_for "the group $group stays after its daemon ended" 20 no_dir "$group"
echo "service_control_groups: what a finished batch left runs on, named in the log, and its group goes after it"

# Idle, the service leaves, and its own group with it (not when systemd
# made it: that is the unit's).
wait_for "cmdrunnerd did not leave when idle" 300 gone "$service"
case $base in */cmdrunnerd-"$service") wait_for "the service's group $base stays" 10 no_dir "$base";; esac
echo "service_control_groups: the service's own group goes with it"
