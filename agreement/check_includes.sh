#!/bin/sh
# Holds the rooms to their includes: agreement/ takes nothing of ours but
# itself, since the program, the client and cmdrunner-doc all stand on it;
# the client and cmdrunner-doc take nothing of the program's but the command
# reading that explain shares with it. The service (service/) reads words
# with that reading too, and logs what it is asked for with cmdrunner's own
# start line; its front (ask/) stands on agreement/, the platform's text
# code, the reading's count of words, and two header-only process helpers (a
# descriptor's owner, posix_spawn's setup, for the text agent it starts),
# and nothing but cmdrunner-doc takes from the service, which shows the
# consent text.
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
  "$(includes 'runner/' client doc_tool | grep -vE '#include "runner/command_(reading|word).h"' || true)"
complain "service/ includes from runner/ beyond the command reading and the start line:" \
  "$(includes 'runner/' service | grep -vE '#include "runner/(command_reading|command_word|start_line).h"' || true)"
complain "ask/ includes from a folder of ours other than agreement/, platform/text/, the count of words, ask/ and the process helpers:" \
  "$(includes '[a-z_]+/' ask |
     grep -vE '#include "((agreement|platform/text|ask)/|runner/command_word\.h|platform/process/(unique_fd|spawn_setup)\.h")' || true)"
complain "service/ is included from outside it, beyond cmdrunner-doc's consent text:" \
  "$(includes 'service/' agreement platform xmldata runner client ask doc_tool |
     grep -vE '^doc_tool/[a-z_]+\.(h|cpp):[0-9]+:#include "service/consent_details.h"' || true)"
exit $status
