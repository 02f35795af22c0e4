#!/bin/sh
# `cmake --install` under the package's prefix and under /usr/local, each
# into a DESTDIR with a umask of 077: every folder it makes is 0755, every
# file readable by all; the Python module lies where Debian's python3 looks
# under that prefix; the polkit action and both clients name the cmdrunner
# installed under it.
#   install_test.sh BUILD_DIR CXX
set -eu
build=$1 cxx=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "install_test: $*" >&2; exit 1; }

cat >"$work/default_program.cpp" <<'CPP'
#include <cmdrunner/client.h>
#include <iostream>
int main() { std::cout << cmdrunner::RunOptions{}.program << "\n"; }
CPP

for prefix in /usr /usr/local; do
  root=$work/root$(echo "$prefix" | tr / -)
  (umask 077 && DESTDIR=$root cmake --install "$build" --prefix "$prefix" >"$work/install.log" 2>&1) ||
    { cat "$work/install.log" >&2; fail "cmake --install --prefix $prefix failed"; }
  program=$prefix/bin/cmdrunner
  [ -x "$root$program" ] || fail "$prefix: no $program"

  # DESTDIR's own folder is the caller's; everything below is the install's.
  wrong=$(find "$root" -mindepth 1 -type d ! -perm 0755 -printf '%m %P\n')
  [ -z "$wrong" ] || fail "$prefix: folders not 0755 under a umask of 077:
$wrong"
  wrong=$(find "$root" -type f ! -perm 0644 ! -perm 0755 -printf '%m %P\n')
  [ -z "$wrong" ] || fail "$prefix: files neither 0644 nor 0755:
$wrong"

  # The one folder of Debian's python3 search path that the prefix holds.
  site=$(/usr/bin/python3 -c 'import sys; print(*[p for p in sys.path if p.startswith(sys.argv[1] + "/lib/") and p.endswith("/dist-packages")])' "$prefix")
  [ -f "$root$site/cmdrunner/__init__.py" ] || fail "$prefix: the module is not in $site: $(cd "$root" && find . -name cmdrunner -type d)"
  [ -f "$root$site/cmdrunner/py.typed" ] || fail "$prefix: no py.typed"
  got=$(cd "$work" && PYTHONPATH=$root$site PYTHONDONTWRITEBYTECODE=1 /usr/bin/python3 -c \
        'import cmdrunner; print(cmdrunner.DEFAULT_PROGRAM)')
  [ "$got" = "$program" ] || fail "$prefix: the Python client starts $got by default"

  "$cxx" -std=c++20 -I"$root$prefix/include" "$work/default_program.cpp" -o "$work/default_program" ||
    fail "$prefix: the installed header does not build"
  got=$("$work/default_program")
  [ "$got" = "$program" ] || fail "$prefix: the C++ client starts $got by default"

  policy=$root$prefix/share/polkit-1/actions/io.github.cmdrunner.run.policy
  got=$(xmllint --xpath 'string(//action/annotate[@key="org.freedesktop.policykit.exec.path"])' "$policy")
  [ "$got" = "$program" ] || fail "$prefix: the polkit action's exec.path is $got"
done
echo "install_test: /usr and /usr/local installs are coherent"
