#!/bin/sh
# `cmake --install` and then the uninstall leave a prefix as they found it:
# the same folders and files, with the same modes and owners, the bytecode
# that importing the Python module wrote gone too. Installing twice is
# undone by one uninstall. A folder the install made that holds another's
# file afterwards is kept, with that file.
#   uninstall_test.sh BUILD_DIR RECORDS_DIR            (prefixes of its own)
#   uninstall_test.sh BUILD_DIR RECORDS_DIR /usr/local (root, CI)
set -eu
build=$1 records=$2
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "uninstall_test: $*" >&2; exit 1; }

# Everything under a folder, as `ls -l` would tell it apart, timestamps aside.
state() { find "$1" -printf '%M %u %g %s %P -> %l\n' | sort; }

site_of() {
  /usr/bin/python3 -c 'import sys; print(*[p for p in sys.path if p.startswith(sys.argv[1] + "/lib/") and p.endswith("/dist-packages")])' "$1"
}

install() {
  cmake --install "$build" --prefix "$1" >"$work/install.log" 2>&1 || { cat "$work/install.log" >&2; fail "cmake --install --prefix $1 failed"; }
}

uninstall() {
  cmake -DCMDRUNNER_INSTALL_RECORDS="$records" -DPREFIX="$1" -P "$here/uninstall.cmake" >"$work/uninstall.log" 2>&1 ||
    { cat "$work/uninstall.log" >&2; fail "the uninstall of $1 failed"; }
}

# Installs twice under PREFIX, imports the module as Debian's python3 does,
# runs AFTER_INSTALL, uninstalls, and compares TOP (the prefix or the folder
# above a prefix that is not there yet) with what it was.
check() {
  prefix=$1 top=$2 after_install=$3
  state "$top" >"$work/before"
  install "$prefix"
  install "$prefix"
  site=$prefix/lib/python3.11/dist-packages
  [ "$prefix" != /usr/local ] || site=$(site_of /usr/local)
  [ -f "$site/cmdrunner/__init__.py" ] || fail "$prefix: no module in $site"
  (cd "$work" && env -u PYTHONDONTWRITEBYTECODE PYTHONPATH="$site" /usr/bin/python3 -c 'import cmdrunner') ||
    fail "$prefix: the installed module does not import"
  [ -n "$(find "$site/cmdrunner" -name '*.pyc')" ] || fail "$prefix: importing the module wrote no bytecode"
  $after_install
  uninstall "$prefix"
  state "$top" >"$work/after"
  diff "$work/before" "$work/after" >"$work/diff" ||
    fail "$prefix is not as it was before the install (< before, > after the uninstall):
$(cat "$work/diff")"
  [ -z "$(grep -l "^prefix $prefix\$" "$records"/*.txt 2>/dev/null)" ] || fail "$prefix: the record is left"
}

nothing() { :; }

if [ $# -ge 3 ]; then
  prefix=$3
  [ "$(id -u)" = 0 ] || fail "$prefix needs root"
  [ ! -e "$prefix/bin/cmdrunner" ] || fail "$prefix already holds a cmdrunner; the test would take it away"
  check "$prefix" "$prefix" nothing
  echo "uninstall_test: $prefix is as it was"
  exit 0
fi

# A prefix that is not there: all of it goes, the prefix too.
mkdir "$work/opt"
check "$work/opt/cmdrunner" "$work/opt" nothing

# A lived-in prefix: its folders and files stay, modes included.
lived=$work/lived-in
mkdir -p "$lived/bin" "$lived/share/doc/other" "$lived/share/man/man1" "$lived/lib/python3.11"
chmod 775 "$lived/share/man"
echo other >"$lived/share/doc/other/README"
echo tool >"$lived/bin/other-tool" && chmod 755 "$lived/bin/other-tool"
# Another program's file in a folder that the install made: kept, with the
# folders above it.
another() {
  actions=$lived/share/polkit-1/actions
  echo '<policyconfig/>' >"$actions/org.example.other.policy"
  uninstall "$lived"
  [ -f "$actions/org.example.other.policy" ] || fail "another's file in a folder the install made was removed"
  grep -q "Kept: $actions" "$work/uninstall.log" || fail "the uninstall does not say it kept $actions"
  rm "$actions/org.example.other.policy" && rmdir "$actions" "$lived/share/polkit-1"
  install "$lived"
}
check "$lived" "$lived" another
echo "uninstall_test: each prefix is as it was before the install"
