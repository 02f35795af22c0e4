#!/bin/sh
# Installs the Debian package on this machine as an administrator would and
# checks it from outside, with a system bus and polkit up: pkexec runs a batch
# for root, refuses an ordinary user without an authentication agent, and the
# client library builds against the installed files. Needs root; CI runs it
# on a disposable machine, and it leaves any machine as it found it: it
# purges the packages it installed (and only those: what another program
# installs meanwhile stays), stops the daemons it started, removes what they
# left in /run, and deletes the user it made and those its packages made.
#
#   tests/install/run.sh PACKAGE.deb [CHECKS_DIR]
#
# Each executable in checks/, or in CHECKS_DIR (bench/service/ measures the
# service so), runs once the package is installed and polkit is
# up, in name order, as root, with these in its environment:
#   CMDRUNNER, CMDRUNNER_DOC  the installed programs
#   TEST_USER                 an unprivileged user with no authentication agent
#   SCRATCH                   an empty folder of its own, removed afterwards
#   SOURCE_DIR                this source tree
# A check says what went wrong on standard error and exits non-zero.
set -eu
[ $# -ge 1 ] && [ $# -le 2 ] && [ -f "$1" ] || { echo "usage: $0 PACKAGE.deb [CHECKS_DIR]" >&2; exit 2; }
checks_dir=$(realpath "${2:-$(dirname "$0")/checks}")
[ "$(id -u)" = 0 ] || { echo "install test: needs root (CI runs it so)" >&2; exit 2; }
deb=$(realpath "$1")
here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(cd "$here/../.." && pwd)
test_user=cmdrunner-install-test
# The system's packages that make pkexec and sudo work, and rsync for the
# service's example rule, installed when missing.
needed="pkexec polkitd dbus sudo rsync"

say() { echo "install test: $*"; }
installed_packages() {
  dpkg-query -W -f='${db:Status-Status} ${binary:Package}\n' | awk '$1 == "installed" { print $2 }' | sort
}
bus_up() {
  dbus-send --system --dest=org.freedesktop.DBus --type=method_call --print-reply / \
    org.freedesktop.DBus.GetId >/dev/null 2>&1
}
polkit_up() {
  dbus-send --system --dest=org.freedesktop.DBus --type=method_call --print-reply / \
    org.freedesktop.DBus.NameHasOwner string:org.freedesktop.PolicyKit1 2>/dev/null | grep -q 'boolean true'
}

accounts() { getent "$1" | cut -d: -f1 | sort; }
# Those of the packages this test installed that are installed.
ours_installed() {
  for p in $ours; do
    [ "$(dpkg-query -W -f='${db:Status-Status}' "$p" 2>/dev/null)" != installed ] || echo "$p"
  done | sort -u
}

work=$(mktemp -d)
installed_packages >"$work/packages.before"
accounts passwd >"$work/users.before"
accounts group >"$work/groups.before"
made_user= bus_pid= polkit_pid=
# The dbus package may make /run/dbus when it is installed.
run_dbus_before=
[ ! -d /run/dbus ] || run_dbus_before=1
# The packages this test installed, by name, as apt planned them.
ours=
python_module=/usr/lib/python3/dist-packages/cmdrunner python_module_before=
[ ! -e "$python_module" ] || python_module_before=1

# apt-get ARGS..., after recording the packages that apt plans to install.
apt_get_ours() {
  ours="$ours $(apt-get -s "$@" 2>/dev/null | awk '$1 == "Inst" { print $2 }')"
  DEBIAN_FRONTEND=noninteractive apt-get -y -qq "$@"
}

restore() {
  status=$?
  set +e
  [ -z "$made_user" ] || userdel "$test_user"
  if [ -n "$polkit_pid" ]; then kill "$polkit_pid"; wait "$polkit_pid" 2>/dev/null; fi
  if [ -n "$bus_pid" ]; then
    kill "$bus_pid"
    while kill -0 "$bus_pid" 2>/dev/null; do sleep 0.1; done
    rm -f /run/dbus/system_bus_socket /run/dbus/pid
  fi
  purge=$(ours_installed)
  if [ -n "$purge" ]; then
    say "purging what it installed:" $purge
    # sudo refuses to go, and leaves dpkg half done, unless told that root
    # has other ways in.
    SUDO_FORCE_REMOVE=yes DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq $purge >"$work/purge.log" 2>&1 ||
      { cat "$work/purge.log" >&2; status=1; }
  fi
  [ -n "$run_dbus_before" ] || rm -rf /run/dbus
  # Root's imports of the Python module leave bytecode that dpkg does not own.
  if [ -e "$python_module" ] && [ -z "$python_module_before" ]; then
    say "the package left $python_module behind" >&2
    status=1
  fi
  # Accounts that the packages' scripts made (messagebus, polkitd), which a
  # purge keeps.
  for user in $(accounts passwd | comm -13 "$work/users.before" -); do userdel "$user"; done
  for group in $(accounts group | comm -13 "$work/groups.before" -); do groupdel "$group"; done
  installed_packages >"$work/packages.now"
  left=$(ours_installed)
  gone=$(comm -23 "$work/packages.before" "$work/packages.now")
  if [ -n "$left$gone" ]; then
    say "packages not as before: still installed: ${left:-none}; gone: ${gone:-none}" >&2
    status=1
  fi
  rm -rf "$work"
  exit $status
}
trap restore EXIT
trap 'exit 1' INT TERM HUP

# The package, then what pkexec needs.
if grep -qx cmdrunner "$work/packages.before"; then
  say "cmdrunner is installed already; not replacing it" >&2
  exit 1
fi
say "installing $(basename "$deb")"
ours=cmdrunner
if ! { dpkg -i "$deb" || apt_get_ours install -f; } >"$work/install.log" 2>&1; then
  cat "$work/install.log" >&2
  exit 1
fi
missing=
for p in $needed; do
  grep -qx "$p" "$work/packages.before" || missing="$missing $p"
done
if [ -n "$missing" ]; then
  say "installing$missing"
  apt_get_ours install --no-install-recommends $missing >"$work/apt.log" 2>&1 ||
    { cat "$work/apt.log" >&2; exit 1; }
fi

# A system bus and polkitd, unless they run already.
if ! bus_up; then
  for f in /run/dbus/system_bus_socket /run/dbus/pid; do
    [ ! -e "$f" ] || { say "$f exists but no system bus answers; not touching it" >&2; exit 1; }
  done
  mkdir -p /run/dbus
  say "starting a system bus"
  bus_pid=$(dbus-daemon --system --fork --print-pid)
  bus_up || { say "the system bus does not answer" >&2; exit 1; }
fi
if ! polkit_up; then
  say "starting polkitd"
  /usr/lib/polkit-1/polkitd --no-debug >"$work/polkitd.log" 2>&1 &
  polkit_pid=$!
  tries=0
  until polkit_up; do
    tries=$((tries + 1))
    [ $tries -lt 100 ] && kill -0 "$polkit_pid" 2>/dev/null ||
      { cat "$work/polkitd.log" >&2; say "polkitd did not come up" >&2; exit 1; }
    sleep 0.1
  done
fi

if getent passwd "$test_user" >/dev/null; then
  say "user $test_user exists already; not touching it" >&2
  exit 1
fi
useradd --system --no-create-home --home-dir /nonexistent --shell /usr/sbin/nologin "$test_user"
made_user=1

failed=
for check in "$checks_dir"/*; do
  [ -x "$check" ] || continue
  name=$(basename "$check")
  scratch=$(mktemp -d "$work/check.XXXXXX")
  if (cd / && CMDRUNNER=/usr/bin/cmdrunner CMDRUNNER_DOC=/usr/bin/cmdrunner-doc TEST_USER=$test_user \
      SCRATCH=$scratch SOURCE_DIR=$source_dir "$check"); then
    say "$name passed"
  else
    say "$name FAILED" >&2
    failed="$failed $name"
  fi
  rm -rf "$scratch"
done
[ -z "$failed" ] || { say "failed:$failed" >&2; exit 1; }
say "all checks passed"
