# Sourced: a fleet of host aliases on this machine, for the Ansible collection's
# check and its bench. One sshd on a private port of 127.0.0.1 with a
# throwaway host key accepts a throwaway client key for the users named in
# FLEET_USERS; each alias gets a connection of its own, as a separate machine
# would. Root only; fleet_down undoes what fleet_up did.
#
#   fleet_up DIR          DIR: an empty folder that every fleet user may enter
#   fleet_inventory_vars  the connection's inventory variables (YAML, 4 spaces in)
#   fleet_host ALIAS      an alias's own variables (YAML flow mapping items)
#   fleet_down

# A free port of 127.0.0.1, as the kernel picks it.
fleet_free_port() {
  /usr/bin/python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

fleet_up() {
  FLEET_DIR=$1
  FLEET_PORT=$(fleet_free_port)
  FLEET_SSHD_PID= FLEET_MADE_RUN_SSHD=
  ssh-keygen -q -t ed25519 -N '' -C cmdrunner-fleet-host -f "$FLEET_DIR/host_key"
  ssh-keygen -q -t ed25519 -N '' -C cmdrunner-fleet-client -f "$FLEET_DIR/client_key"
  cp "$FLEET_DIR/client_key.pub" "$FLEET_DIR/authorized_keys"
  chmod 0644 "$FLEET_DIR/authorized_keys"
  # sshd's privilege separation folder, which a package's service would make.
  if [ ! -d /run/sshd ]; then
    mkdir -m 0755 /run/sshd
    FLEET_MADE_RUN_SSHD=1
  fi
  # MaxStartups: every alias connects at once.
  cat >"$FLEET_DIR/sshd_config" <<CONFIG
Port $FLEET_PORT
ListenAddress 127.0.0.1
HostKey $FLEET_DIR/host_key
PidFile none
AuthorizedKeysFile $FLEET_DIR/authorized_keys
AllowUsers $FLEET_USERS
PermitRootLogin prohibit-password
PasswordAuthentication no
KbdInteractiveAuthentication no
UsePAM no
StrictModes no
MaxStartups 200
MaxSessions 100
Subsystem sftp internal-sftp
LogLevel ERROR
CONFIG
  /usr/sbin/sshd -t -f "$FLEET_DIR/sshd_config" || return 1
  /usr/sbin/sshd -D -e -f "$FLEET_DIR/sshd_config" 2>"$FLEET_DIR/sshd.log" &
  FLEET_SSHD_PID=$!
  tries=0
  until /usr/bin/python3 -c 'import socket, sys; socket.create_connection(("127.0.0.1", int(sys.argv[1])), 1)' \
      "$FLEET_PORT" 2>/dev/null; do
    tries=$((tries + 1))
    if [ $tries -ge 100 ] || ! kill -0 "$FLEET_SSHD_PID" 2>/dev/null; then
      cat "$FLEET_DIR/sshd.log" >&2
      echo "sshd did not come up on port $FLEET_PORT" >&2
      return 1
    fi
    sleep 0.1
  done
}

fleet_inventory_vars() {
  cat <<VARS
    ansible_host: 127.0.0.1
    ansible_port: $FLEET_PORT
    ansible_ssh_private_key_file: $FLEET_DIR/client_key
    ansible_ssh_common_args: -o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null -o LogLevel=ERROR
VARS
}

# Each alias has a control socket folder of its own: the socket's name comes
# from the address, port and user, which the aliases share.
fleet_host() {
  echo "ansible_control_path_dir: $FLEET_DIR/control/$1"
}

fleet_down() {
  [ -n "${FLEET_DIR:-}" ] || return 0
  # The control masters, and with them the sessions' sshd processes.
  for socket in "$FLEET_DIR"/control/*/*; do
    [ ! -S "$socket" ] || ssh -o ControlPath="$socket" -O exit fleet >/dev/null 2>&1
  done
  if [ -n "${FLEET_SSHD_PID:-}" ]; then
    kill "$FLEET_SSHD_PID" 2>/dev/null
    wait "$FLEET_SSHD_PID" 2>/dev/null
    FLEET_SSHD_PID=
  fi
  [ -z "${FLEET_MADE_RUN_SSHD:-}" ] || rmdir /run/sshd
  FLEET_MADE_RUN_SSHD=
}
