#!/bin/sh
# The cmdrunner service as installed: the system bus starts cmdrunnerd on the
# first call, polkit decides on the details, cmdrunner-ask ends as cmdrunner
# ended. Throwaway users (one in group backup), polkit rules and a folder are
# made here and removed afterwards; where the machine has no /dev/log, a
# listener of our own stands there meanwhile, so the log can be read back.
set -eu
. "$(dirname "$0")/../check_support.sh"

user=cmdrunner-svc-test
backup_user=cmdrunner-svc-backup
rule=/etc/polkit-1/rules.d/48-cmdrunner-svc-test.rules
example_rule=/etc/polkit-1/rules.d/47-cmdrunner-svc-example.rules
made_users= made_rules= shared= listener= stalled=
cleanup() {
  # A runuser whose child was stopped stops itself, holding what it
  # inherited: it must not outlive the check.
  for pid in $stalled; do kill -KILL "$pid" 2>/dev/null || true; done
  [ -z "$made_rules" ] || rm -f "$rule" "$example_rule"
  for u in $made_users; do
    for pid in $(pgrep -u "$u" || true); do kill -KILL "$pid" 2>/dev/null || true; done
    userdel "$u"
  done
  if [ -n "$listener" ]; then
    kill "$listener" 2>/dev/null || true
    wait "$listener" 2>/dev/null || true
    rm -f /dev/log
  fi
  [ -z "$shared" ] || rm -rf "$shared"
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP

for f in "$rule" "$example_rule"; do [ ! -e "$f" ] || fail "$f exists already; not touching it"; done
getent group backup >/dev/null || fail "no group backup on this machine"
throwaway_user "$user"
made_users=$user
throwaway_user "$backup_user" -G backup
made_users="$made_users $backup_user"
uid=$(id -u "$user")

shared=$(mktemp -d /tmp/cmdrunner-svc.XXXXXX)
chmod 0755 "$shared"
mkdir "$shared/user"
chown "$user" "$shared/user"
c++ -std=c++20 -O1 "$SOURCE_DIR/tests/install/service_caller.cpp" $(pkg-config --cflags --libs libsystemd) \
  -o "$shared/service_caller" || fail "service_caller does not build"
chmod 0755 "$shared/service_caller"

log=$shared/syslog
listen_to_dev_log "$log"
[ -n "$listener" ] || echo "service: /dev/log is the machine's own; the log lines are not read back"

# The word of the commands given, each TOOL VALUE... and separated by --,
# every one with fail_on_error.
word() {
  /usr/bin/python3 -B - "$@" <<'PY'
import sys, cmdrunner
commands, current = [], []
for a in sys.argv[1:] + ["--"]:
    if a == "--":
        if current:
            commands.append(cmdrunner.Command(current[0], current[1:], True))
        current = []
    else:
        current.append(a)
print(cmdrunner.encode_word(commands))
PY
}
# ask USER WORD: cmdrunner-ask as USER, no terminal; its stdout in $out,
# stderr in $err, status in $status.
ask() {
  status=0
  out=$(timeout 60 setsid -w runuser -u "$1" -- /usr/bin/cmdrunner-ask "$2" </dev/null 2>"$shared/err") || status=$?
  err=$(cat "$shared/err")
}
expect() {  # WHAT STATUS OUT [ERR_PATTERN]
  [ "$status" = "$2" ] && [ "$out" = "$3" ] || fail "$1: status $status, out '$out', err '$err'"
  if [ -n "${4:-}" ]; then echo "$err" | grep -q "$4" || fail "$1: stderr '$err' lacks $4"; else [ -z "$err" ] || fail "$1: stderr '$err'"; fi
}
service_pid() { pgrep -x -u root cmdrunnerd || true; }

# The user's rule: batches of /bin/sh, /bin/true and /bin/sleep only, and
# only when the dialog's message names every tool: the consent text reaches
# polkit with the details.
made_rules=1
cat >"$rule" <<RULE
// cmdrunner's install test: $user may run batches of a few tools as root.
polkit.addRule(function(action, subject) {
  if (action.id != "io.github.cmdrunner.run-batch" || subject.user != "$user") return polkit.Result.NOT_HANDLED;
  var tools = action.lookup("tools").split("\n");
  var message = action.lookup("polkit.message");
  var commands = JSON.parse(action.lookup("commands"));
  if (tools.length != parseInt(action.lookup("command_count")) || commands.length != tools.length) return polkit.Result.NO;
  for (var i = 0; i < tools.length; i++) {
    if (["/bin/sh", "/bin/true", "/bin/sleep"].indexOf(tools[i]) < 0) return polkit.Result.NO;
    if (commands[i][0] != tools[i] || message.indexOf("\n" + tools[i]) < 0) return polkit.Result.NO;
  }
  if (message.indexOf("Authentication is required to run " + tools.length + " command") != 0) return polkit.Result.NO;
  return polkit.Result.YES;
});
RULE
# The shipped example, with its paths changed to ours as its comment asks.
sed -e "s|/srv/data/|$shared/from/|g" -e "s|/var/backups/data/|$shared/to/|g" -e "s|/var/backups/data|$shared/to|g" \
  /usr/share/doc/cmdrunner/examples/cmdrunner-backup.rules >"$example_rule"
chmod 0644 "$rule" "$example_rule"

# polkitd takes up new rules by itself, a moment later; the first call also
# starts the service through the bus.
true_word=$(word /bin/true)
tries=0
while :; do
  ask "$user" "$true_word"
  [ "$status" = 127 ] || break
  tries=$((tries + 1)); [ $tries -lt 50 ] || fail "polkit never took up $rule: $err"
  sleep 0.1
done
expect "an allowed batch" 0 ""
[ -n "$(service_pid)" ] || fail "no cmdrunnerd runs after a call"
echo "service: the bus started cmdrunnerd, and an allowed batch ran"

# It runs as root, in root's home folder, and the log names the user and the service.
ask "$user" "$(where_am_i_word "$shared/ran")"
expect "where am I" 0 ""
printf '0\n/root\nmarker=\n' | cmp -s - "$shared/ran" || fail "expected uid 0 in /root; got: $(cat "$shared/ran")"
if [ -n "$listener" ]; then
  sleep 0.2
  grep -q "requested by $user (uid $uid) through the cmdrunner service" "$log" ||
    fail "the log does not name $user and the service: $(cat "$log")"
  grep -q "cmdrunnerd.*$user (uid $uid): allowed" "$log" || fail "the service's log lacks the decision: $(cat "$log")"
  echo "service: the log names the user and the service"
fi

# A batch the rule does not match: 127 and nothing runs, not even its allowed first command.
ask "$user" "$(word /bin/sh -c "touch $shared/first" -- /usr/bin/touch "$shared/second")"
expect "a batch the rule refuses" 127 "" "ot authori"
[ ! -e "$shared/first" ] && [ ! -e "$shared/second" ] || fail "a refused batch ran"
if [ -n "$listener" ]; then
  sleep 0.2
  grep -q "cmdrunnerd.*$user (uid $uid): asks for command 2: /usr/bin/touch $shared/second" "$log" &&
    grep -q "cmdrunnerd.*$user (uid $uid): refused: not authorised" "$log" ||
    fail "the refused batch's commands are not in the log: $(grep cmdrunnerd "$log" | tail -4)"
fi

# cmdrunner's own statuses and reports, with no question; words refused before any.
ask "$user" ""
expect "an empty word" 155 "Fatal Error: No arguments were specified."
ask "$user" "not%20a%20document"
expect "not a document" 153 "Fatal Error: No commands specified"
ask "$user" "$(word /no/such/tool)"
expect "a missing first tool" 152 "Fatal Error: Helper tool '/no/such/tool' could not be found on this system."
ask "$user" "$(word bin/true)"
expect "a relative tool path" 127 "" "relative tool path"
# A tool's own failure and a tool's own signal come back as cmdrunner's.
ask "$user" "$(word /bin/sh -c 'echo out; exit 7')"
expect "a failing tool" 7 "$(printf 'Fatal Error: Command Error\nError Code: 7\nCommand: /bin/sh -c echo out; exit 7\nResult: out')"
echo "service: refused batches run nothing; bad words get cmdrunner's answers or a clear refusal"

# A textual authentication agent shows the consent text, and a caller that
# leaves while the agent waits for a password gets nothing run. pkttyagent
# serves cmdrunner-ask's process, in a terminal of its own (script). The
# backup user's batch of /bin/sh falls through the example rule to the
# action's default, an administrator's password. Its long value shows its
# start and a count, the values after it stay in sight, and a braille blank
# is escaped.
agent_dir=$shared/user/agent
mkdir "$agent_dir"
chown "$backup_user" "$agent_dir"
cat >"$agent_dir/run" <<SH
#!/bin/sh
mkfifo $agent_dir/ready
pkttyagent --process \$\$ --notify-fd 3 3>$agent_dir/ready &
cat $agent_dir/ready
exec /usr/bin/cmdrunner-ask "$(word /bin/sh -c "touch $shared/after-leaving" x "/home/user1/notes$(printf '%1000s' '')" "$(printf 'a\342\240\200b')" /etc/shadow /etc/sudoers)"
SH
chmod 0755 "$agent_dir/run"
runuser -u "$backup_user" -- env SHELL=/bin/sh script -qfec "$agent_dir/run" /dev/null >"$shared/agent.out" 2>&1 </dev/null &
agent_session=$!
tries=0
until grep -q 'Password:' "$shared/agent.out" 2>/dev/null; do
  tries=$((tries + 1)); [ $tries -lt 100 ] || fail "the agent never asked: $(cat "$shared/agent.out")"; sleep 0.1
done
grep -q 'Authentication is required to run 1 command as root:' "$shared/agent.out" &&
  grep -qF "/bin/sh -c \$'touch $shared/after-leaving' x \$'/home/user1/notes   " "$shared/agent.out" &&
  grep -qF "892 more bytes not shown] \$'a\\xe2\\xa0\\x80b' /etc/shadow /etc/sudoers" "$shared/agent.out" ||
  fail "the agent did not show the consent text: $(cat "$shared/agent.out")"
kill -KILL "$(pgrep -u "$backup_user" -x cmdrunner-ask)"
# The agent served the caller's process, now gone: polkit ends the question
# with a refusal, or else the service withdraws it once its grace for
# polkit's answer is over. Either way the call ends with nothing run.
if [ -n "$listener" ]; then
  tries=0
  until grep -Eq "cmdrunnerd.*$backup_user \\(uid $(id -u "$backup_user")\\): the caller left(: polkit answered within the grace: refused; nothing runs|, and polkit has not answered in 3 s: the question is withdrawn)" "$log"; do
    tries=$((tries + 1))
    [ $tries -lt 100 ] || fail "the caller's question did not end: $(grep cmdrunnerd "$log" | tail -3)"
    sleep 0.1
  done
else
  sleep 4
fi
for pid in $(pgrep -u "$backup_user" || true); do kill -KILL "$pid" 2>/dev/null || true; done
wait "$agent_session" 2>/dev/null || true
[ ! -e "$shared/after-leaving" ] || fail "a batch ran after its caller left during authorisation"
echo "service: a textual agent shows the consent text; a caller that leaves while it asks gets nothing run"

# Hostile direct calls: a huge word, wrong types. The service goes on serving.
result=$(runuser -u "$user" -- "$shared/service_caller" huge 200000)
[ "$result" = io.github.cmdrunner1.Error.InvalidWord ] || fail "a 200000-byte word: $result"
result=$(runuser -u "$user" -- "$shared/service_caller" huge 20000000)
[ "$result" = io.github.cmdrunner1.Error.InvalidWord ] || fail "a 20 MB word: $result"
result=$(runuser -u "$user" -- "$shared/service_caller" types | sort -u)
[ "$result" = org.freedesktop.DBus.Error.InvalidArgs ] || fail "wrong types: $result"
ask "$user" "$true_word"
expect "a batch after hostile calls" 0 ""
echo "service: huge words and wrong types are refused, and it goes on serving"

# The example rule, as shipped: its backup and prune for group backup, and
# no other word.
mkdir -p "$shared/from/sub" "$shared/to"
echo data >"$shared/from/sub/file"
ask "$backup_user" "$(word /usr/bin/rsync -a --delete "$shared/from/" "$shared/to/")"
expect "the example's backup" 0 ""
cmp -s "$shared/from/sub/file" "$shared/to/sub/file" || fail "rsync did not copy"
touch -d '40 days ago' "$shared/to/old"
ask "$backup_user" "$(word /usr/bin/find "$shared/to" -mindepth 1 -mtime +30 -delete)"
expect "the example's prune" 0 ""
[ ! -e "$shared/to/old" ] && [ -e "$shared/to/sub/file" ] || fail "the prune did not remove just the old file"
ask "$backup_user" "$(word /usr/bin/rsync -a -e "/bin/sh -c 'touch $shared/extra'" x:y "$shared/to2/")"
# Past the rule, the action's default wants an administrator's password,
# and nobody can be asked for one here.
expect "rsync -e for group backup" 127 "" "no authentication agent"
ask "$backup_user" "$(word /usr/bin/rsync -a "$shared/from/" "$shared/to2/")"
expect "rsync with other words for group backup" 127 "" "no authentication agent"
ask "$backup_user" "$(word /usr/bin/find "$shared/to" -mindepth 1 -mtime +30 -exec /bin/sh -c "touch $shared/extra" ';')"
expect "find -exec for group backup" 127 "" "no authentication agent"
ask "$user" "$(word /usr/bin/rsync -a --delete "$shared/from/" "$shared/to/")"
expect "the backup outside group backup" 127 "" "ot authori"
[ ! -e "$shared/to2" ] && [ ! -e "$shared/extra" ] || fail "a refused batch ran"
echo "service: the example rule lets group backup run its backup and prune, and refuses rsync -e and find -exec"

# Two callers at once: each batch waits for the other to start.
both=$(word /bin/sh -c "touch $shared/one; i=0; while [ ! -e $shared/two ] && [ \$i -lt 200 ]; do sleep 0.1; i=\$((i+1)); done; [ -e $shared/two ]")
other=$(word /bin/sh -c "touch $shared/two; i=0; while [ ! -e $shared/one ] && [ \$i -lt 200 ]; do sleep 0.1; i=\$((i+1)); done; [ -e $shared/one ]")
( ask "$user" "$both"; echo "$status" >"$shared/both.status" ) &
first=$!
ask "$user" "$other"
wait "$first"
[ "$status" = 0 ] && [ "$(cat "$shared/both.status")" = 0 ] ||
  fail "two callers at once: $status and $(cat "$shared/both.status"), so one waited for the other"
echo "service: two callers are served at once"

# A caller that never reads its connection holds up nobody.
runuser -u "$user" -- "$shared/service_caller" never-read "$(word /bin/sh -c 'head -c 5000000 /dev/zero; exit 3')" \
  "$shared/user/ready" 2>/dev/null &
never=$!
tries=0
until [ -e "$shared/user/ready" ]; do tries=$((tries + 1)); [ $tries -lt 100 ] || fail "the never-reader did not call"; sleep 0.1; done
ask "$user" "$true_word"
expect "a batch beside a caller that never reads" 0 ""
kill "$never"; wait "$never" 2>/dev/null || true
echo "service: a caller that never reads holds up nobody"

# A forged "this caller has left" from another user stops nothing: the
# bus policy keeps signals from the service, and the service believes only
# the bus's own.
rm -f "$shared/forged.started"
forged=$(word /bin/sh -c "touch $shared/forged.started; sleep 2")
( ask "$user" "$forged"; echo "$status" >"$shared/forged.status" ) &
forged_caller=$!
tries=0
until [ -e "$shared/forged.started" ]; do tries=$((tries + 1)); [ $tries -lt 100 ] || fail "the batch to forge against did not start"; sleep 0.1; done
runuser -u "$backup_user" -- "$shared/service_caller" forge >/dev/null
wait "$forged_caller"
[ "$(cat "$shared/forged.status")" = 0 ] || fail "a forged signal from another user stopped a batch: $(cat "$shared/forged.status")"
echo "service: a forged signal from another user stops nothing"

# Whether a path exists where only root may look is not told: a user asking
# for a tool there and for a missing one gets the same answer.
mkdir -m 0700 "$shared/secret"
printf '#!/bin/sh\n' >"$shared/secret/tool"
chmod 0755 "$shared/secret/tool"
ask "$user" "$(word "$shared/secret/tool")"
there="$status $(echo "$out" | sed "s|$shared/secret/tool|PATH|g") $err"
ask "$user" "$(word "$shared/secret/nope")"
missing="$status $(echo "$out" | sed "s|$shared/secret/nope|PATH|g") $err"
[ "$there" = "$missing" ] || fail "a root-only path's existence shows: '$there' against '$missing'"
echo "service: the existence of a root-only path is not revealed"

# Stalled callers with large reports (cmdrunner-ask stopped before its
# batch writes 32 MiB) hold up nobody: another user's call is answered. Each
# batch waits for the word to write, so that no caller has read its report
# before it is stopped.
stalled=
for i in 1 2 3 4 5 6; do
  setsid runuser -u "$user" -- /usr/bin/cmdrunner-ask \
    "$(word /bin/sh -c "while [ ! -e $shared/write ]; do sleep 0.1; done; head -c 33554432 /dev/zero; exit 3")" \
    </dev/null >/dev/null 2>&1 &
  stalled="$stalled $!"
done
tries=0
until [ "$(pgrep -c -u "$user" -x cmdrunner-ask || true)" = 6 ]; do
  tries=$((tries + 1)); [ $tries -lt 100 ] || fail "the stalled callers did not start"; sleep 0.1
done
sleep 1
for pid in $(pgrep -u "$user" -x cmdrunner-ask); do kill -STOP "$pid"; done
touch "$shared/write"
ask "$backup_user" "$(word /no/such/tool)"
expect "another user's call beside stalled callers" 152 "Fatal Error: Helper tool '/no/such/tool' could not be found on this system."
ask "$user" "$true_word"
expect "the same user's call beside its stalled callers" 0 ""
# runuser stops itself when its child stops: it reaps the killed one once
# it goes on.
for pid in $(pgrep -u "$user" -x cmdrunner-ask); do kill -KILL "$pid"; done
for pid in $stalled; do
  kill -CONT "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
done
echo "service: stalled callers with large reports hold up nobody"

# A bounded burst from a user with no rule: the excess is refused at once,
# the service stays on the bus, and another user's allowed batch is
# answered.
bursts=
for i in 1 2 3 4 5 6; do
  runuser -u "$backup_user" -- "$shared/service_caller" burst 100 5 "$true_word" >"$shared/burst.$i" &
  bursts="$bursts $!"
done
ask "$user" "$true_word"
expect "an allowed batch during a burst" 0 ""
for pid in $bursts; do wait "$pid"; done
grep -q "io.github.cmdrunner1.Error.Busy" "$shared/burst.1" || fail "a burst of 100 was not held to the limit: $(cat "$shared/burst.1")"
ask "$user" "$true_word"
expect "an allowed batch after a burst" 0 ""
echo "service: a burst is held to its user's limit, and the service serves on"

# A tool path that reads as another is refused before anyone is asked.
ask "$user" "$(word /usr/bin/../bin/true)"
expect "a tool path with .." 127 "" "'..' segment"

# The caller killed during the batch, and stopped by SIGTERM: the root
# tool stops and no later command runs.
for how in KILL TERM; do
  rm -f "$shared/pid" "$shared/later"
  stop=$(word /bin/sh -c "echo \$\$ >$shared/pid; exec /bin/sleep 30" -- /bin/sh -c "touch $shared/later")
  setsid runuser -u "$user" -- /usr/bin/cmdrunner-ask "$stop" </dev/null >/dev/null 2>&1 &
  tries=0
  until [ -s "$shared/pid" ]; do tries=$((tries + 1)); [ $tries -lt 100 ] || fail "the batch did not start"; sleep 0.1; done
  tool=$(cat "$shared/pid")
  caller=$(pgrep -u "$user" -x cmdrunner-ask)
  kill -"$how" "$caller"
  tries=0
  while kill -0 "$tool" 2>/dev/null; do
    tries=$((tries + 1)); [ $tries -lt 100 ] || fail "SIG$how to the caller did not stop the root tool"; sleep 0.1
  done
  sleep 0.5
  [ ! -e "$shared/later" ] || fail "a later command ran after the caller was stopped by SIG$how"
done
# cmdrunner-ask ends by the signal it got.
setsid runuser -u "$user" -- /usr/bin/cmdrunner-ask "$(word /bin/sleep 30)" </dev/null >/dev/null 2>&1 &
asker=$!
tries=0
until asker_pid=$(pgrep -u "$user" -x cmdrunner-ask); do
  tries=$((tries + 1)); [ $tries -lt 50 ] || fail "cmdrunner-ask did not start"; sleep 0.1
done
sleep 0.5
kill -TERM $asker_pid
status=0; wait "$asker" || status=$?
[ "$status" = 143 ] || fail "cmdrunner-ask stopped by SIGTERM ended with $status"
echo "service: a caller that is killed or stopped stops the root tool, and nothing later runs"

# An ordinary user cannot own the service's name.
result=$(runuser -u "$user" -- dbus-send --system --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
  org.freedesktop.DBus.RequestName string:io.github.cmdrunner1 uint32:0 2>&1 || true)
echo "$result" | grep -q AccessDenied || fail "an ordinary user asked for the name: $result"
echo "service: an ordinary user cannot own io.github.cmdrunner1"

# Idle, the service leaves; the next call starts it again.
before=$(service_pid)
tries=0
while [ -n "$(service_pid)" ]; do
  tries=$((tries + 1)); [ $tries -lt 300 ] || fail "cmdrunnerd did not leave when idle"; sleep 0.1
done
ask "$user" "$true_word"
expect "a batch after the service left" 0 ""
after=$(service_pid)
[ -n "$after" ] && [ "$after" != "$before" ] || fail "the bus did not start cmdrunnerd again ($before, $after)"
echo "service: it leaves when idle, and the next call starts it again"
