#!/bin/sh
# Holds the rooms to their includes: agreement/ takes nothing of ours but
# itself, since the program, the client and cmdrunner-doc all stand on it;
# the client and cmdrunner-doc take nothing of the program's but the command
# reading that explain shares with it. The service (service/) reads words
# with that reading too, and logs what it is asked for with cmdrunner's own
# start line; its front (ask/) stands on agreement/, the platform's text
# code, its bus handles, the reading's count of words and the few process
# pieces it needs (the spawn helper, for the text agent it starts), and
# nothing but cmdrunner-doc takes from the service, which shows the consent
# text. The client takes of the platform's process code only the spawn
# helper.
#
# Given the built cmdrunner-ask and client archive, it also holds them to what
# they link: no libxml2 in cmdrunner-ask (shared or built in), and no process
# code in the client archive but the spawn helper.
#   check_includes.sh SOURCE_DIR [CMDRUNNER_ASK CLIENT_ARCHIVE]
set -eu
ask_program=${2:-}
client_archive=${3:-}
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
complain "ask/ includes from a folder of ours beyond agreement/, ask/, platform/text/, platform/bus/, the count of words and its process pieces:" \
  "$(includes '[a-z_]+/' ask |
     grep -vE '#include "(agreement/|platform/text/|platform/bus/|ask/|runner/command_word\.h|platform/process/(unique_fd|reader_watch|end_by_signal|spawn)\.h")' ||
     true)"
complain "client/ includes from the platform's process code beyond the spawn helper:" \
  "$(includes 'platform/process/' client | grep -vE '#include "platform/process/(spawn|unique_fd)\.h"' || true)"
# The platform's rooms are libraries of their own: each takes only from
# itself and from those it links (process/ links text/), so that a program
# that links one gets nothing it did not ask for.
complain "a platform room includes from a room its library does not link:" \
  "$(includes 'platform/' platform/text platform/values platform/xml platform/process platform/bus |
     grep -vE '^platform/(text|values|xml|process|bus)/[^:]+_test\.cpp:' |
     grep -vE '^platform/([a-z]+)/[^:]+:[0-9]+:#include "platform/\1/' |
     grep -vE '^platform/process/[^:]+:[0-9]+:#include "platform/text/' || true)"
if [ -n "$ask_program" ]; then
  complain "cmdrunner-ask links libxml2:" \
    "$( (readelf -d "$ask_program" | grep -E 'NEEDED.*libxml2'; nm "$ask_program" | grep -E ' [TtUu] xml[A-Z]') || true)"
fi
if [ -n "$client_archive" ]; then
  # Every member is one of the client's own sources, the platform's text
  # code, the agreement, or the spawn helper.
  allowed=$(for source in client/*.cpp platform/text/*.cpp agreement/*.cpp platform/process/spawn.cpp; do
    basename "$source"
  done)
  complain "the client archive holds code beyond its own, the text code, the agreement and the spawn helper:" \
    "$(ar t "$client_archive" | sed 's/\.o$//' | grep -vxF "$allowed" || true)"
fi
complain "service/ is included from outside it, beyond cmdrunner-doc's consent text:" \
  "$(includes 'service/' agreement platform xmldata runner client ask doc_tool |
     grep -vE '^doc_tool/[a-z_]+\.(h|cpp):[0-9]+:#include "service/consent_details.h"' || true)"
exit $status
