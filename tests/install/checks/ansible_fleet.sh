#!/bin/sh
# The Ansible collection on a fleet: host aliases of 127.0.0.1 reached over
# SSH (sshd on a private port, throwaway keys and users) and connection:
# local, with the collection that the package installed.
#   - a batch on every host, several at once; one host's failing tool gives
#     the command-error report while the others go on;
#   - check mode runs nothing and says what explain says;
#   - a host whose Python cannot import the client says cmdrunner is missing;
#   - become, and the unprivileged path through a sudoers rule naming only
#     /usr/bin/cmdrunner (and that this rule allows nothing else);
#   - input the module refuses; ansible-doc; ansible-test sanity, offline.
# It installs ansible-core and openssh-server when missing and purges them
# again, and removes the users, the sudoers rule and the daemon it made.
set -eu
. "$(dirname "$0")/../check_support.sh"
fleet_source=$SOURCE_DIR/tests/fleet
. "$fleet_source/fleet_sshd.sh"

user=cmdrunner-fleet
admin=cmdrunner-fleetadm
sudoers=/etc/sudoers.d/cmdrunner-fleet-check
FLEET_USERS="$user $admin"
made_users= ours= policy_rc= shared= made_sudoers=

package_installed() { [ "$(dpkg-query -W -f='${db:Status-Status}' "$1" 2>/dev/null)" = installed ]; }

cleanup() {
  status=$?
  set +e
  fleet_down
  for u in $made_users; do
    # The sessions end with their masters; a moment for them to go.
    tries=0
    while [ -n "$(pgrep -u "$u")" ] && [ $tries -lt 50 ]; do sleep 0.1; tries=$((tries + 1)); done
    pids=$(pgrep -u "$u")
    [ -z "$pids" ] || kill $pids
    userdel "$u"
  done
  [ -z "$made_sudoers" ] || rm -f "$sudoers"
  [ -z "$shared" ] || rm -rf "$shared"
  if [ -n "$ours" ]; then
    SUDO_FORCE_REMOVE=yes DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq $ours >"$SCRATCH/purge.log" 2>&1 ||
      { cat "$SCRATCH/purge.log" >&2; status=1; }
  fi
  [ -z "$policy_rc" ] || rm -f /usr/sbin/policy-rc.d
  exit $status
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP

# What it needs, its services kept from starting (sshd on port 22 above all).
missing=
for p in ansible-core openssh-server python3-venv; do
  package_installed "$p" || missing="$missing $p"
done
if [ -n "$missing" ]; then
  if [ ! -e /usr/sbin/policy-rc.d ]; then
    printf '#!/bin/sh\nexit 101\n' >/usr/sbin/policy-rc.d && chmod 0755 /usr/sbin/policy-rc.d && policy_rc=1
  fi
  # Only what was not installed before: openssh-server may upgrade the
  # client, which stays.
  for p in $(apt-get -s install --no-install-recommends $missing 2>/dev/null | awk '$1 == "Inst" { print $2 }'); do
    package_installed "$p" || ours="$ours $p"
  done
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends $missing >"$SCRATCH/apt.log" 2>&1 ||
    { cat "$SCRATCH/apt.log" >&2; fail "cannot install$missing"; }
fi

# Everything the users and the module touch lies in a folder they may enter.
shared=$(mktemp -d /tmp/cmdrunner-fleet.XXXXXX)
chmod 0755 "$shared"
out=$shared/out
mkdir -m 1777 "$out" "$shared/remote_tmp"
for u in $user $admin; do
  getent passwd "$u" >/dev/null && fail "user $u exists already; not touching it"
done
for u in $user $admin; do
  useradd --create-home --home-dir "$shared/home-$u" --shell /bin/sh "$u"
  made_users="$made_users $u"
  # A locked password ("!") shuts a user out of sshd without PAM; "*" only
  # shuts out passwords.
  usermod -p '*' "$u"
done
fleet_uid=$(id -u $user)
cat >"$SCRATCH/sudoers" <<RULES
$user ALL=(root) NOPASSWD: /usr/bin/cmdrunner
$admin ALL=(ALL) NOPASSWD: ALL
RULES
visudo -q -c -f "$SCRATCH/sudoers" || fail "the sudoers rules do not parse"
install -m 0440 "$SCRATCH/sudoers" "$sudoers"
made_sudoers=1

fleet_up "$shared" || fail "no sshd"

# A Python without the system's packages, so without the client.
/usr/bin/python3 -m venv --without-pip "$shared/venv"
! "$shared/venv/bin/python" -c 'import cmdrunner' 2>/dev/null || fail "the venv's Python imports the client"

ssh_host() { # ALIAS USER [more variables]
  alias=$1 u=$2
  shift 2
  echo "        $alias: {ansible_user: $u, $(fleet_host "$alias")$(for v in "$@"; do printf ', %s' "$v"; done)}"
}
{
  echo "all:"
  echo "  vars:"
  fleet_inventory_vars
  echo "    out: $out"
  echo "  children:"
  echo "    fleet:"
  echo "      hosts:"
  ssh_host fleet1 $user
  ssh_host fleet2 $user "listed: /no/such/folder"
  ssh_host fleet3 $user "tool: /usr/bin/cmdrunner-no-such-tool"
  echo "        local: {ansible_connection: local, tool: /etc/passwd}"
  ssh_host bare $user "ansible_python_interpreter: $shared/venv/bin/python"
  echo "    elevation:"
  echo "      hosts:"
  ssh_host admin $admin "use_become: true"
  ssh_host sudoer $user "way_up: sudo"
  ssh_host pkexec_user $user "way_up: pkexec"
  ssh_host service_user $user "way_up: service"
  ssh_host become_denied $user "use_become: true"
} >"$shared/inventory.yml"

# Nothing of Ansible's own under root's home: its settings, temp folders and
# collections (the package's collection is found where ansible-core looks).
export ANSIBLE_HOME="$SCRATCH/ansible_home" ANSIBLE_LOCAL_TEMP="$SCRATCH/ansible_tmp" ANSIBLE_REMOTE_TMP="$shared/remote_tmp"
: >"$SCRATCH/ansible.cfg"
export ANSIBLE_CONFIG="$SCRATCH/ansible.cfg" ANSIBLE_INTERPRETER_PYTHON=/usr/bin/python3 ANSIBLE_PIPELINING=1
export ANSIBLE_NOCOLOR=1 ANSIBLE_RETRY_FILES_ENABLED=0 ANSIBLE_PYTHON_INTERPRETER=/usr/bin/python3
export HOME="$SCRATCH"
service_offered=$(/usr/bin/python3 -c 'import cmdrunner
print(int("service" in getattr(cmdrunner, "ELEVATION_COMMANDS", {})))')

# PLAYBOOK CASE [ansible-playbook options]: runs it with the json callback,
# then verify.py reads what it did. The play's own status is not the verdict:
# some hosts fail on purpose.
play() {
  book=$1 case=$2
  shift 2
  rm -rf "$out"/* "$out"/.[!.]* 2>/dev/null || true
  ANSIBLE_STDOUT_CALLBACK=results_json ANSIBLE_CALLBACK_PLUGINS="$fleet_source/callback_plugins" ansible-playbook -i "$shared/inventory.yml" "$@" "$fleet_source/$book" \
    >"$SCRATCH/$case.json" 2>"$SCRATCH/$case.err" || true
  SERVICE_OFFERED=$service_offered /usr/bin/python3 "$fleet_source/verify.py" "$case" "$SCRATCH/$case.json" "$out" \
    "$fleet_uid" || { cat "$SCRATCH/$case.err" >&2; fail "$book did not do what it should"; }
  echo "$book: $case as expected"
}
play batch.yml batch --forks 5
play check_mode.yml check_mode --forks 5
play elevation.yml elevation --forks 5
play strict.yml strict

doc=$(ansible-doc cmdrunner.batch.run 2>&1) || fail "ansible-doc: $doc"
for part in "CMDRUNNER.BATCH.RUN" "= commands" "- elevate" "- timeout" "EXAMPLES:" "RETURN VALUES:" "- kind"; do
  case $doc in *"$part"*) ;; *) fail "ansible-doc shows no \"$part\"" ;; esac
done
echo "ansible-doc cmdrunner.batch.run renders"

# ansible-test sanity, in a copy of the collection (it writes test output
# beside it). These tests install their own requirements from PyPI, which is
# out of reach here; ansible-doc is checked above.
needs_pypi=ansible-doc,import,pep8,pylint,runtime-metadata,validate-modules,yamllint
copy=$SCRATCH/sanity/ansible_collections/cmdrunner
mkdir -p "$copy"
cp -r "$SOURCE_DIR/ansible/ansible_collections/cmdrunner/batch" "$copy/"
skips=$(echo "$needs_pypi" | tr ',' '\n' | sed 's/^/--skip-test /' | tr '\n' ' ')
(cd "$copy/batch" && ansible-test sanity --python "$(/usr/bin/python3 -c 'import sys; print("%d.%d" % sys.version_info[:2])')" \
  $skips >"$SCRATCH/sanity.log" 2>&1) || { cat "$SCRATCH/sanity.log" >&2; fail "ansible-test sanity"; }
echo "ansible-test sanity passed (without $needs_pypi, which need PyPI)"
