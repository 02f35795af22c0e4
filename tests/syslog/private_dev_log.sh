#!/bin/sh
# Usage: private_dev_log.sh [--listen FILE] COMMAND [ARG...]
#
# Runs COMMAND in a mount namespace of its own whose /dev holds everything
# the machine's /dev holds except log, so that COMMAND (or the listener
# started here) may bind a syslog socket at /dev/log whether or not the
# machine has one, and nothing of it is ever seen outside. With --listen, a
# listener bound there writes every message it receives to FILE, one a
# line, while COMMAND runs; a listener that received nothing fails the run,
# since then the socket was never used. COMMAND finds the listener's
# process ID in CMDRUNNER_LISTENER_PID.
#
# Needs root (a mount namespace, mounts); exits 77, which the test runner
# counts as skipped, saying why, where it cannot have one.
set -eu

if [ "${CMDRUNNER_PRIVATE_DEV:-}" != inside ]; then
  if [ "$(id -u)" != 0 ]; then
    echo "skipped: a private /dev/log needs a mount namespace, which needs root" >&2
    exit 77
  fi
  if ! unshare -m true 2>/dev/null; then
    echo "skipped: unshare -m is refused here, so there is no private /dev/log" >&2
    exit 77
  fi
  CMDRUNNER_PRIVATE_DEV=inside exec unshare -m --propagation private "$0" "$@"
fi

listen=""
if [ "${1:-}" = --listen ]; then
  listen=$2
  shift 2
fi

# The machine's /dev stays reachable under a folder of ours while a tmpfs
# takes /dev's place; every entry but log comes back into it, each bound
# to the original, so /dev/null still reads as /dev/null.
machine_dev=$(mktemp -d)
mount --rbind /dev "$machine_dev"
mount -t tmpfs -o mode=0755,nosuid tmpfs /dev
for entry in "$machine_dev"/* "$machine_dev"/.[!.]*; do
  name=${entry##*/}
  if [ ! -e "$entry" ] && [ ! -L "$entry" ] || [ "$name" = log ]; then continue; fi
  if [ "$name" = ptmx ] && [ -d "$machine_dev/pts" ]; then
    # The kernel finds the terminals beside the ptmx it opens, which a
    # node bound on its own has not.
    ln -s pts/ptmx /dev/ptmx
  elif [ -L "$entry" ]; then
    cp -P "$entry" "/dev/$name"
  elif [ -d "$entry" ]; then
    mkdir "/dev/$name"
    mount --rbind "$entry" "/dev/$name"
  else
    : > "/dev/$name"
    mount --bind "$entry" "/dev/$name"
  fi
done
umount -l "$machine_dev"
rmdir "$machine_dev"

if [ -z "$listen" ]; then
  CMDRUNNER_PRIVATE_DEV=ready exec "$@"
fi

/usr/bin/python3 - "$listen" <<'PY' &
import os, select, signal, socket, sys
sock = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
sock.bind("/dev/log")
os.chmod("/dev/log", 0o666)
sock.setblocking(False)
# SIGTERM only wakes the loop: a handler that stopped it could come between
# a receive and its write, and lose that message.
wake_read, wake_write = os.pipe()
os.set_blocking(wake_write, False)
signal.set_wakeup_fd(wake_write)
signal.signal(signal.SIGTERM, lambda *_: None)
with open(sys.argv[1], "wb", buffering=0) as out:
    while True:
        ready = select.select([sock, wake_read], [], [])[0]
        # What was sent before the command ended is written too: the
        # socket is emptied before the stop is looked at.
        try:
            while True:
                out.write(sock.recv(65536) + b"\n")
        except BlockingIOError:
            pass
        if wake_read in ready:
            break
PY
listener=$!
while [ ! -S /dev/log ]; do
  kill -0 "$listener" 2>/dev/null || { echo "the syslog listener did not start" >&2; exit 1; }
  sleep 0.02
done
status=0
CMDRUNNER_PRIVATE_DEV=ready CMDRUNNER_LISTENER_PID=$listener "$@" || status=$?
kill "$listener"
wait "$listener" || true
if [ "$status" = 0 ] && [ ! -s "$listen" ]; then
  echo "the syslog listener received nothing" >&2
  exit 1
fi
exit "$status"
