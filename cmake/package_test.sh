#!/bin/sh
# Builds the Debian package, checks the files and fields it holds and lets
# lintian judge it, then uses the unpacked files as an installed system would:
# both programs, the man pages, the polkit action, and the client library
# from an outside C++ program, through pkg-config and through CMake.
#   package_test.sh BUILD_DIR SOURCE_DIR LIBDIR CXX BUILD_TYPE
set -eu
build=$1 source=$2 libdir=$3 cxx=$4
config=$(echo "${5:-noconfig}" | tr '[:upper:]' '[:lower:]')
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "package_test: $*" >&2; exit 1; }

# Under a umask of 077, which must not reach the package's modes.
if ! (umask 077 && cpack --config "$build/CPackConfig.cmake" -G DEB -B "$work/out" >"$work/cpack.log" 2>&1); then
  cat "$work/cpack.log" >&2
  fail "cpack failed"
fi
set -- "$work"/out/*.deb
[ $# -eq 1 ] && [ -f "$1" ] || fail "expected one .deb, found: $*"
deb=$1

# Exactly these files, no test helpers.
dpkg-deb -c "$deb" >"$work/listing"
awk '{print $6}' "$work/listing" | grep -v '/$' | sort >"$work/actual"
{
  echo ./usr/bin/cmdrunner
  echo ./usr/bin/cmdrunner-doc
  echo ./usr/include/cmdrunner/client.h
  echo ./usr/include/cmdrunner/installed.h
  echo "./usr/$libdir/libcmdrunner-client.a"
  echo "./usr/$libdir/pkgconfig/cmdrunner-client.pc"
  for f in config config-version targets "targets-$config"; do
    echo "./usr/$libdir/cmake/cmdrunner-client/cmdrunner-client-$f.cmake"
  done
  echo ./usr/share/doc/cmdrunner/README.md
  for f in "$source"/docs/*.md; do
    echo "./usr/share/doc/cmdrunner/docs/${f##*/}"
  done
  echo ./usr/share/doc/cmdrunner/changelog.gz
  echo ./usr/share/doc/cmdrunner/copyright
  for f in "$source"/examples/*; do
    echo "./usr/share/doc/cmdrunner/examples/${f##*/}"
  done
  echo ./usr/share/man/man1/cmdrunner.1.gz
  echo ./usr/share/man/man1/cmdrunner-doc.1.gz
  for f in "$source"/client/python/cmdrunner/*.py "$source"/client/python/cmdrunner/py.typed; do
    echo "./usr/lib/python3/dist-packages/cmdrunner/${f##*/}"
  done
  echo ./usr/share/polkit-1/actions/io.github.cmdrunner.run.policy
  # The Ansible collection, where ansible-core looks by default, and what
  # lintian is told of its module.
  echo ./usr/share/lintian/overrides/cmdrunner
  (cd "$source/ansible/ansible_collections/cmdrunner/batch" &&
    find . -type f ! -path '*/__pycache__/*' ! -path './tests/output/*') |
    sed 's|^\./|./usr/share/ansible/collections/ansible_collections/cmdrunner/batch/|'
  # The cmdrunner service.
  echo ./usr/bin/cmdrunner-ask
  echo ./usr/libexec/cmdrunner/cmdrunnerd
  echo ./usr/share/dbus-1/system.d/io.github.cmdrunner1.conf
  echo ./usr/share/dbus-1/system-services/io.github.cmdrunner1.service
  echo ./usr/lib/systemd/system/cmdrunnerd.service
  echo ./usr/share/polkit-1/actions/io.github.cmdrunner.run-batch.policy
  echo ./usr/share/man/man1/cmdrunner-ask.1.gz
  echo ./usr/share/man/man8/cmdrunnerd.8.gz
} | sort >"$work/expected"
diff -u "$work/expected" "$work/actual" >&2 || fail "the package's files differ from the list above"
for program in bin/cmdrunner bin/cmdrunner-doc bin/cmdrunner-ask libexec/cmdrunner/cmdrunnerd; do
  grep -q "^-rwxr-xr-x root/root .* ./usr/$program\$" "$work/listing" || fail "$program is not 0755 root:root"
done
wrong=$(grep '^d' "$work/listing" | grep -v '^drwxr-xr-x root/root ' || true)
[ -z "$wrong" ] || fail "folders not 0755 root:root:
$wrong"

[ "$(dpkg-deb -f "$deb" Package)" = cmdrunner ] || fail "wrong Package field"
dpkg-deb -f "$deb" Depends | grep -q 'libxml2' || fail "Depends lacks libxml2: $(dpkg-deb -f "$deb" Depends)"
version=$(dpkg-deb -f "$deb" Version)

# lintian's verdict: nothing at all at its default level (errors, warnings).
# It says on standard error that it runs as root; that is not about the package.
lintian "$deb" >"$work/lintian" 2>"$work/lintian.err" || true
grep -v '^running with root privileges is not recommended!$' "$work/lintian.err" >>"$work/lintian" || true
[ ! -s "$work/lintian" ] || fail "lintian: $(cat "$work/lintian")"

root=$work/root
dpkg-deb -x "$deb" "$root"
bin=$root/usr/bin
doc=$root/usr/share/doc/cmdrunner

# The changelog's latest entry is this version, by the package's maintainer.
zcat "$doc/changelog.gz" >"$work/changelog"
[ "$(head -n1 "$work/changelog")" = "cmdrunner ($version) unstable; urgency=medium" ] ||
  fail "the changelog's first line is not for $version: $(head -n1 "$work/changelog")"
trailer=$(grep -m1 '^ -- ' "$work/changelog" | sed 's/^ -- \(.*>\)  .*/\1/')
[ "$trailer" = "$(dpkg-deb -f "$deb" Maintainer)" ] || fail "changelog signed by $trailer, Maintainer differs"
cmp -s "$doc/copyright" "$source/cmake/debian/copyright" || fail "copyright is not cmake/debian/copyright"
# lintian takes a copyright file without the Format line as free-form text.
[ "$(head -n1 "$doc/copyright")" = "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/" ] ||
  fail "copyright is not in the machine-readable format"
grep -qx 'License: Apache-2.0' "$doc/copyright" || fail "copyright names no Apache-2.0 licence"

# The polkit action: asks for an administrator every time, runs the installed
# cmdrunner and nothing else.
policy=$root/usr/share/polkit-1/actions/io.github.cmdrunner.run.policy
xmllint --noout "$policy" || fail "the polkit action is not well-formed"
action=$(xmllint --xpath '//action[@id="io.github.cmdrunner.run"]' "$policy") || fail "no io.github.cmdrunner.run action"
for key in allow_any allow_inactive allow_active; do
  echo "$action" | grep -q "<$key>auth_admin</$key>" || fail "$key is not auth_admin"
done
[ "$(xmllint --xpath 'string(//action/annotate[@key="org.freedesktop.policykit.exec.path"])' "$policy")" = \
  /usr/bin/cmdrunner ] || fail "exec.path is not /usr/bin/cmdrunner"
[ "$(xmllint --xpath 'string(//action/message)' "$policy")" = \
  "Authentication is required to run system tools for an application" ] || fail "the action's message"

# Both programs hardened as Debian's hardening=+all builds them: PIE,
# relocations read-only and bound at start, stack protector, fortified calls.
for program in cmdrunner cmdrunner-doc; do
  elf=$bin/$program
  readelf -d "$elf" >"$work/dynamic"
  grep -q '(FLAGS) *BIND_NOW' "$work/dynamic" || fail "$program: no BIND_NOW"
  grep -q '(FLAGS_1) *Flags:.* PIE' "$work/dynamic" || fail "$program: not PIE"
  readelf -lW "$elf" | grep -q '^ *GNU_RELRO ' || fail "$program: no GNU_RELRO"
  readelf --dyn-syms -W "$elf" | awk '{ sub(/@.*/, "", $8); print $8 }' >"$work/symbols"
  grep -qx __stack_chk_fail "$work/symbols" || fail "$program: no stack protector"
  grep -qE '^__[a-z_]+_chk$' "$work/symbols" || fail "$program: no fortified libc calls"
done

# The programs.
[ "$("$bin/cmdrunner-doc" --version)" = "cmdrunner-doc $version" ] || fail "cmdrunner-doc --version"
word=$("$bin/cmdrunner-doc" encode <<EOF
<job><commands><command>
  <tool_path>/bin/sh</tool_path>
  <arguments>
    <argument><value>-c</value></argument>
    <argument><value>printf '%s' "\$1" > "\$2"</value></argument>
    <argument><value>sh</value></argument>
    <argument><value>ran &amp; done</value></argument>
    <argument><value>$work/ran</value></argument>
  </arguments>
  <fail_on_error>true</fail_on_error>
</command></commands></job>
EOF
)
out=$("$bin/cmdrunner" "$word") || fail "cmdrunner exited with $?: $out"
[ -z "$out" ] || fail "cmdrunner wrote: $out"
[ "$(cat "$work/ran")" = "ran & done" ] || fail "the tool did not get its arguments"

# The man pages, as man finds them compressed.
for page in cmdrunner cmdrunner-doc; do
  warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$root/usr/share/man/man1/$page.1.gz" 2>&1 >/dev/null)
  [ -z "$warnings" ] || fail "$page.1.gz: $warnings"
done

# The client library, from outside this tree.
flags=$(PKG_CONFIG_PATH="$root/usr/$libdir/pkgconfig" pkg-config --cflags --libs cmdrunner-client) ||
  fail "pkg-config cannot find cmdrunner-client"
"$cxx" -std=c++20 "$source/examples/client_example.cpp" $flags -o "$work/client_example" || fail "client_example does not build"
"$work/client_example" "$bin/cmdrunner" "$work/my folder" >/dev/null || fail "client_example failed"
[ "$(stat -c %a "$work/my folder")" = 750 ] || fail "client_example did not set the folder's mode"
# The Python module, from outside this tree.
PYTHONPATH="$root/usr/lib/python3/dist-packages" PYTHONDONTWRITEBYTECODE=1 /usr/bin/python3 \
  "$source/examples/run_batch.py" "$bin/cmdrunner" "$work/python folder" >/dev/null || fail "run_batch.py failed"
[ "$(stat -c %a "$work/python folder")" = 750 ] || fail "run_batch.py did not set the folder's mode"
rm -rf "$work/my folder"

# The same from a CMake project: find_package(cmdrunner-client), cmdrunner::client.
if ! { cmake -S "$source/cmake/consumer" -B "$work/consumer" -G Ninja -DCMAKE_CXX_COMPILER="$cxx" \
         -DCMAKE_PREFIX_PATH="$root/usr" -DCLIENT_EXAMPLE="$source/examples/client_example.cpp" &&
       cmake --build "$work/consumer"; } >"$work/consumer.log" 2>&1; then
  cat "$work/consumer.log" >&2
  fail "a CMake project cannot build with cmdrunner::client"
fi
"$work/consumer/client_example" "$bin/cmdrunner" "$work/my folder" >/dev/null || fail "the CMake-built client_example failed"
[ "$(stat -c %a "$work/my folder")" = 750 ] || fail "the CMake-built client_example did not set the folder's mode"
echo "package_test: $(basename "$deb") holds $(wc -l <"$work/actual") files and works unpacked"
