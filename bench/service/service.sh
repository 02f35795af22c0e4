#!/bin/sh
# The cmdrunner service's costs, on the installed package with a system bus
# and polkitd up (run by tests/install/run.sh: `make bench-service`, root).
# A throwaway user whom a rule allows both paths runs a one-command batch
# (/bin/true) through cmdrunner-ask and through pkexec, A B A B..., with the
# service already running; then the cost of starting the service (a call
# that finds it gone, against one that finds it running), and the cancel
# latency: from SIGTERM to cmdrunner-ask until the root tool is gone; and
# the one-command batch again while a second throwaway user, with no rule,
# floods the service.
# Prints medians; bench/service/measure.py has the loops.
set -eu
. "$SOURCE_DIR/tests/install/check_support.sh"

user=cmdrunner-bench
flood_user=cmdrunner-bench-flood
rule=/etc/polkit-1/rules.d/48-cmdrunner-bench.rules
made_user= made_flood_user= made_rule= shared=
cleanup() {
  [ -z "$made_rule" ] || rm -f "$rule"
  [ -z "$made_user" ] || remove_throwaway_user "$user"
  [ -z "$made_flood_user" ] || remove_throwaway_user "$flood_user"
  [ -z "$shared" ] || rm -rf "$shared"
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP

throwaway_user "$user"
made_user=1
throwaway_user "$flood_user"
made_flood_user=1
add_rule "$rule" <<RULE
// cmdrunner's service bench: $user may run batches through pkexec and the service.
polkit.addRule(function(action, subject) {
  if ((action.id == "io.github.cmdrunner.run" || action.id == "io.github.cmdrunner.run-batch") &&
      subject.user == "$user") return polkit.Result.YES;
});
RULE
shared=$(mktemp -d /tmp/cmdrunner-bench.XXXXXX)
chmod 0755 "$shared"
cp "$SOURCE_DIR/bench/service/measure.py" "$shared/"
c++ -std=c++20 -O1 "$SOURCE_DIR/tests/install/service_caller.cpp" $(pkg-config --cflags --libs libsystemd) \
  -o "$shared/service_caller" || fail "service_caller does not build"
chmod 0755 "$shared/service_caller"
/usr/bin/python3 -u -B "$shared/measure.py" "$user" "$shared" "${BENCH_RUNS:-25}" "$flood_user" "$shared/service_caller"
