#!/bin/sh
# A C++ caller builds against the installed client library, through its
# CMake package and through pkg-config, and runs a batch with the installed
# cmdrunner.
set -eu
. "$(dirname "$0")/../check_support.sh"

cmake -S "$SOURCE_DIR/cmake/consumer" -B "$SCRATCH/build" -G Ninja \
  -DCLIENT_EXAMPLE="$SOURCE_DIR/examples/client_example.cpp" >"$SCRATCH/log" 2>&1 &&
  cmake --build "$SCRATCH/build" >>"$SCRATCH/log" 2>&1 || { cat "$SCRATCH/log" >&2; fail "the CMake consumer does not build"; }
c++ -std=c++20 "$SOURCE_DIR/examples/client_example.cpp" $(pkg-config --cflags --libs cmdrunner-client) \
  -o "$SCRATCH/pkg_config_example" || fail "the pkg-config consumer does not build"

for example in "$SCRATCH/build/client_example" "$SCRATCH/pkg_config_example"; do
  rm -rf "$SCRATCH/my folder"
  "$example" "$CMDRUNNER" "$SCRATCH/my folder" >/dev/null || fail "$example exited with $?"
  [ "$(stat -c %a "$SCRATCH/my folder")" = 750 ] || fail "$example did not set the folder's mode"
done
