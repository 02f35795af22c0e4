#!/bin/sh
# A caller that gives up on a batch stops it, through pkexec (which runs
# cmdrunner as root, out of the caller's signals' reach), through sudo (with
# Debian's sudoers defaults, use_pty among them) and directly: closing the
# pipe, killing the caller, the Python client's timeout and cancelled task,
# the C++ client's stop request; and nothing stops a batch whose output
# cannot hang up (stop_check.py has the cases). The caller is a throwaway
# user whom a polkit rule and a sudoers rule let run cmdrunner without a
# password, as a site lets its administrators in; the user, the rules and
# the folder are made here and removed afterwards.
set -eu
. "$(dirname "$0")/../check_support.sh"

user=cmdrunner-stop-test
rule=/etc/polkit-1/rules.d/49-cmdrunner-stop-test.rules
sudoers=/etc/sudoers.d/cmdrunner-stop-test
made_user= made_rule= made_sudoers= shared=
cleanup() {
  [ -z "$made_rule" ] || rm -f "$rule"
  [ -z "$made_sudoers" ] || rm -f "$sudoers"
  if [ -n "$made_user" ]; then
    # Whatever of the user's a failed case left running, by process ID.
    for pid in $(pgrep -u "$user" || true); do kill -KILL "$pid" 2>/dev/null || true; done
    userdel "$user"
  fi
  [ -z "$shared" ] || rm -rf "$shared"
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP

for f in "$rule" "$sudoers"; do [ ! -e "$f" ] || fail "$f exists already; not touching it"; done
! getent passwd "$user" >/dev/null || fail "user $user exists already; not touching it"
useradd --system --no-create-home --home-dir /nonexistent --shell /usr/sbin/nologin "$user"
made_user=1

made_rule=1
cat >"$rule" <<RULE
// cmdrunner's install test: $user may run cmdrunner as root without a password.
polkit.addRule(function(action, subject) {
  if (action.id == "io.github.cmdrunner.run" && subject.user == "$user") return polkit.Result.YES;
});
RULE
chmod 0644 "$rule"
made_sudoers=1
echo "$user ALL=(root) NOPASSWD: $CMDRUNNER" >"$sudoers"
chmod 0440 "$sudoers"
visudo -cqf "$sudoers" || fail "sudo does not take $sudoers"
if grep -qs '^Defaults.*use_pty' /etc/sudoers; then echo "sudo: use_pty is set"; else echo "sudo: use_pty is not set"; fi

# The caller's programs and batches lie in a folder of the user's own,
# which root's tools may write to as well.
shared=$(mktemp -d /tmp/cmdrunner-stop.XXXXXX)
chmod 0755 "$shared"
cp "$SOURCE_DIR/tests/install/stop_check.py" "$shared/stop_check.py"
c++ -std=c++20 "$SOURCE_DIR/tests/install/stop_client.cpp" $(pkg-config --cflags --libs cmdrunner-client) \
  -o "$shared/stop_client" || fail "stop_client does not build"
chmod 0755 "$shared/stop_check.py" "$shared/stop_client"

as_user() { setsid -w runuser -u "$user" -- "$@" </dev/null; }

# polkitd takes up a new rule by itself, a moment later.
empty_word=$("$CMDRUNNER_DOC" encode <<'DOCUMENT'
<job><commands></commands></job>
DOCUMENT
)
tries=0
while :; do
  status=0
  as_user pkexec "$CMDRUNNER" "$empty_word" >/dev/null 2>&1 || status=$?
  [ "$status" = 127 ] || break
  tries=$((tries + 1))
  [ $tries -lt 50 ] || fail "polkit never took up $rule"
  sleep 0.1
done
[ "$status" = 0 ] || fail "pkexec cmdrunner as $user exited with $status"

failed=
for elevation in pkexec sudo none; do
  echo "through $elevation:"
  mkdir "$shared/$elevation"
  chown "$user" "$shared/$elevation"
  as_user /usr/bin/python3 "$shared/stop_check.py" "$elevation" "$shared/$elevation" "$shared/stop_client" ||
    failed="$failed $elevation"
done
[ -z "$failed" ] || fail "cases failed through:$failed"
