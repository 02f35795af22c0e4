# Sourced by the checks in checks/: a message and a failing exit, and the
# word of a small batch.

fail() {
  echo "$(basename "$0"): $*" >&2
  exit 1
}

# The word of one command: /bin/sh writes the user id it runs as, its working
# folder and whether the caller's marker variable reached it into FILE. The
# tool is /bin/sh because it is the one program here that can report all
# three; cmdrunner still starts it with an argument list.
where_am_i_word() {
  "$CMDRUNNER_DOC" encode <<DOCUMENT
<job><commands><command>
  <tool_path>/bin/sh</tool_path>
  <arguments>
    <argument><value>-c</value></argument>
    <argument><value>{ id -u; pwd; echo "marker=\${CMDRUNNER_TEST_MARKER-}"; } &gt; "\$1"</value></argument>
    <argument><value>sh</value></argument>
    <argument><value>$1</value></argument>
  </arguments>
  <fail_on_error>true</fail_on_error>
</command></commands></job>
DOCUMENT
}

# throwaway_user NAME [USERADD_OPTION...]: a system user with no home and no
# login shell, for one check; the check fails rather than take over a user
# that exists already.
throwaway_user() {
  ! getent passwd "$1" >/dev/null || fail "user $1 exists already; not touching it"
  throwaway_name=$1
  shift
  useradd --system --no-create-home --home-dir /nonexistent --shell /usr/sbin/nologin "$@" "$throwaway_name"
}

# listen_to_dev_log FILE: where the machine has no /dev/log, a listener of
# our own stands there meanwhile and writes each message to FILE, one a line,
# so that a check can read the log back; $listener is its pid, empty when the
# machine's own /dev/log is there. The check kills it and removes /dev/log
# when it ends.
listen_to_dev_log() {
  listener=
  [ ! -e /dev/log ] || return 0
  /usr/bin/python3 -c '
import os, socket, sys
s = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
s.bind("/dev/log")
os.chmod("/dev/log", 0o666)
out = open(sys.argv[1], "ab", buffering=0)
while True:
    out.write(s.recv(65536).replace(b"\0", b"") + b"\n")
' "$1" &
  listener=$!
  tries=0
  until [ -S /dev/log ]; do
    tries=$((tries + 1)); [ $tries -lt 50 ] || fail "the /dev/log listener did not come up"; sleep 0.1
  done
}

# add_rule FILE: the polkit rule read from standard input, at FILE, which must
# not exist yet; $made_rule says it was made, for the check's cleanup.
add_rule() {
  [ ! -e "$1" ] || fail "$1 exists already; not touching it"
  made_rule=1
  cat >"$1"
  chmod 0644 "$1"
}

# The user gone, and whatever still ran as them.
remove_throwaway_user() {
  for pid in $(pgrep -u "$1" || true); do kill -KILL "$pid" 2>/dev/null || true; done
  userdel "$1"
}
