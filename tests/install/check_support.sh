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

# A system user of a check's own, with no home and no login shell; refused
# when the name is taken, so that nobody's account is touched.
add_throwaway_user() {
  ! getent passwd "$1" >/dev/null || fail "user $1 exists already; not touching it"
  useradd --system --no-create-home --home-dir /nonexistent --shell /usr/sbin/nologin "$1"
}
# The user gone, and whatever still ran as them.
remove_throwaway_user() {
  for pid in $(pgrep -u "$1" || true); do kill -KILL "$pid" 2>/dev/null || true; done
  userdel "$1"
}
