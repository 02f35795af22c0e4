#!/bin/sh
# Runs cmdrunner on examples/make-folder.xml: makes a folder, sets its mode,
# then lists a folder that is not there, so the run ends on purpose with the
# report and the status 2 of ls. The folders are relative: the demo runs in
# a new folder of its own under $TMPDIR or /tmp, and removes it at the end.
#   sh examples/demo.sh PATH-TO-CMDRUNNER [PATH-TO-CMDRUNNER-DOC]
set -u
cmdrunner=${1:?usage: demo.sh PATH-TO-CMDRUNNER [PATH-TO-CMDRUNNER-DOC]}
cmdrunner_doc=${2:-cmdrunner-doc}
here=$(cd "$(dirname "$0")" && pwd)
document="$here/make-folder.xml"
# The programs as given, from wherever the demo runs.
case $cmdrunner in /*) ;; */*) cmdrunner=$(pwd)/$cmdrunner ;; esac
case $cmdrunner_doc in /*) ;; */*) cmdrunner_doc=$(pwd)/$cmdrunner_doc ;; esac

# cmdrunner-doc percent-encodes the texts of tool_path and value, then the
# whole document, so that it travels as one word.
word=$("$cmdrunner_doc" encode "$document") || exit 1

work=$(mktemp -d "${TMPDIR:-/tmp}/cmdrunner-demo.XXXXXX") || exit 1
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
echo "== The command document ($document):"
cat "$document"
echo
echo "== The word passed to cmdrunner (first 120 characters of ${#word}):"
echo "$(printf '%s' "$word" | cut -c1-120)..."
echo
echo "== What cmdrunner-doc explain says it will do (nothing is run):"
"$cmdrunner_doc" explain "$word"
echo
echo "== cmdrunner's standard output (in $work):"
"$cmdrunner" "$word"
status=$?
echo
echo
echo "== Exit status as the shell sees it: $status"
echo "== What the first two commands did:"
ls -ld cmdrunner-demo/reports
