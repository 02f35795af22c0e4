#!/bin/sh
# Holds the rooms to their includes: agreement/ takes nothing of ours but
# itself, since the program, the client and cmdrunner-doc all stand on it;
# the client and cmdrunner-doc take nothing of the program's but the command
# reading that explain shares with it.
#   check_includes.sh SOURCE_DIR
set -eu
cd "$1"
status=0
# includes START FOLDER...: the #include lines whose path begins with START.
includes() {
  start=$1
  shift
  grep -rnE --include='*.h' --include='*.cpp' "#include \"$start" "$@" || true
}
complain() {
  if [ -n "$2" ]; then
    printf '%s\n%s\n' "$1" "$2" >&2
    status=1
  fi
}
complain "agreement/ includes from another folder of ours:" \
  "$(includes '[a-z_]+/' agreement | grep -v '#include "agreement/' || true)"
complain "client/ or doc_tool/ includes from runner/ beyond the command reading:" \
  "$(includes 'runner/' client doc_tool | grep -v '#include "runner/command_reading.h"' || true)"
exit $status
