#!/bin/sh
# cmdrunner-ask in a terminal, for a user whom polkit asks for their own
# password and no authentication agent serves: it brings polkit's text
# agent, which prompts on the terminal as pkexec's does. The right password
# runs the batch, a wrong one is refused with 127, Ctrl-C at the prompt ends
# it by SIGINT, and polkitd answers on after it; nothing is left running. A
# throwaway user with a known password and a polkit rule are made here and
# removed afterwards.
set -eu
. "$(dirname "$0")/../check_support.sh"

user=cmdrunner-tty-test
password=cmdrunner-tty-test-Pw1
rule=/etc/polkit-1/rules.d/48-cmdrunner-tty-test.rules
made_user= made_rule=
cleanup() {
  [ -z "$made_rule" ] || rm -f "$rule"
  [ -z "$made_user" ] || remove_throwaway_user "$user"
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP

[ ! -e "$rule" ] || fail "$rule exists already; not touching it"
throwaway_user "$user"
made_user=1
echo "$user:$password" | chpasswd
made_rule=1
cat >"$rule" <<RULE
// cmdrunner's install test: $user gives their own password for a batch.
polkit.addRule(function(action, subject) {
  if (action.id == "io.github.cmdrunner.run-batch" && subject.user == "$user") return polkit.Result.AUTH_SELF;
  return polkit.Result.NOT_HANDLED;
});
RULE
chmod 0644 "$rule"

folder=$SCRATCH/tty
mkdir "$folder"
chmod 0755 "$folder"
driver=$SOURCE_DIR/tests/install/terminal_ask.py

# ask CASE ANSWER: the batch writes $folder/CASE; the terminal's text and
# how cmdrunner-ask ended in $shown, its last line in $ending.
ask() {
  shown=$(/usr/bin/python3 "$driver" "$user" "$(where_am_i_word "$folder/$1")" "$2") ||
    fail "$1: no password prompt came, or cmdrunner-ask did not end: $shown"
  ending=$(printf '%s\n' "$shown" | tail -n 1)
}
left_running() { pgrep -u "$user" || true; }

# polkitd takes up a new rule a moment later: until then it asks an
# administrator, whose password this user does not know.
tries=0
while :; do
  ask right "$password"
  [ "$ending" != "exit 0" ] || break
  tries=$((tries + 1)); [ $tries -lt 20 ] || fail "the right password: $shown"; sleep 0.5
done
[ "$(head -n 1 "$folder/right")" = 0 ] || fail "the right password: the batch did not run as root: $shown"
[ -z "$(left_running)" ] || fail "the right password: left running: $(left_running)"
echo "$shown" | grep -q "AUTHENTICATING FOR io.github.cmdrunner.run-batch" ||
  fail "the right password: the agent's prompt did not name the action: $shown"
echo "service in a terminal: the right password ran the batch"

ask wrong "not-$password"
[ "$ending" = "exit 127" ] || fail "a wrong password: $shown"
[ ! -e "$folder/wrong" ] || fail "a wrong password: the batch ran"
echo "$shown" | grep -q "cmdrunner-ask: not authorised" || fail "a wrong password: no reason given: $shown"
[ -z "$(left_running)" ] || fail "a wrong password: left running: $(left_running)"
echo "service in a terminal: a wrong password was refused"

# Ctrl-C at the prompt takes cmdrunner-ask and its agent at the same
# instant: polkitd hears the agent fail while the service sees its caller
# leave. A question withdrawn in that instant can deadlock Debian 12's
# polkitd (GLib 2.74) for everyone, pkexec included, so the race gets a few
# chances, and polkitd must answer after each (a deadlock fails here
# instead of hanging every later check).
polkit_answers() {
  status=0
  timeout 20 pkcheck --action-id io.github.cmdrunner.run-batch --process $$ >/dev/null 2>&1 || status=$?
  case $status in 0 | 1 | 2 | 3) ;; *) return 1 ;; esac
}
for round in 1 2 3 4 5; do
  ask "interrupted-$round" ctrl-c
  [ "$ending" = "signal 2" ] || fail "Ctrl-C at the prompt (round $round): $shown"
  [ ! -e "$folder/interrupted-$round" ] || fail "Ctrl-C at the prompt (round $round): the batch ran"
  sleep 0.5
  [ -z "$(left_running)" ] || fail "Ctrl-C at the prompt (round $round): left running: $(left_running)"
  polkit_answers || fail "after Ctrl-C at the prompt (round $round), polkitd no longer answers (pkcheck: $status)"
done
# Past the service's grace for a caller that left: nothing was withdrawn
# late, and a batch still goes through the service and polkit.
sleep 4
polkit_answers || fail "after Ctrl-C at the prompt, polkitd no longer answers (pkcheck: $status)"
ask after-interrupted "$password"
[ "$ending" = "exit 0" ] && [ "$(head -n 1 "$folder/after-interrupted")" = 0 ] ||
  fail "after Ctrl-C at the prompt, the right password: $shown"
echo "service in a terminal: Ctrl-C at the prompt ended it, and polkitd answers on"

# Without a terminal nothing changes: no agent, and the reason says what to do.
status=0
err=$(setsid -w runuser -u "$user" -- /usr/bin/cmdrunner-ask "$(where_am_i_word "$folder/none")" </dev/null 2>&1 >/dev/null) ||
  status=$?
[ $status = 127 ] && [ ! -e "$folder/none" ] || fail "without a terminal: status $status: $err"
echo "$err" | grep -q "no authentication agent: run it in a terminal, or start one" || fail "without a terminal: $err"
echo "service in a terminal: without one, the reason names what to do"
