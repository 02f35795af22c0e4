#!/bin/sh
# Usage: listener_drain_check.sh
#
# The private listener of private_dev_log.sh --listen keeps every message
# sent before its command ended: a command that sends datagrams back to back
# and ends must leave exactly one line for each, in order. Once with 2000
# sent while the listener reads, once with 8 that wait in the socket's
# queue, the listener stopped, when the command ends and the listener is
# told to end. Exits 77 (skipped), saying why, where private_dev_log.sh does.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT

# sender.py COUNT [queued]: with "queued", the listener is stopped before
# the first send and continued half a second after the sender has ended.
cat > "$dir/sender.py" <<'PY'
import os, signal, socket, subprocess, sys, time
count, queued = int(sys.argv[1]), sys.argv[2:] == ["queued"]
listener = int(os.environ["CMDRUNNER_LISTENER_PID"])
sock = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
sock.connect("/dev/log")
if queued:
    os.kill(listener, signal.SIGSTOP)
    while open("/proc/%d/stat" % listener).read().rsplit(")", 1)[1].split()[0] != "T":
        time.sleep(0.001)
    subprocess.Popen(["/bin/sh", "-c", "sleep 0.5; kill -CONT %d" % listener], start_new_session=True)
for i in range(count):
    sock.send(b"<85>message %d" % i, socket.MSG_DONTWAIT if queued else 0)
PY

check() {
  count=$1
  shift
  status=0
  "$here/private_dev_log.sh" --listen "$dir/received" /usr/bin/python3 "$dir/sender.py" "$count" "$@" || status=$?
  if [ "$status" != 0 ]; then exit "$status"; fi
  expected=$(/usr/bin/python3 -c 'import sys; print("\n".join("<85>message %d" % i for i in range(int(sys.argv[1]))))' "$count")
  if [ "$(cat "$dir/received")" != "$expected" ]; then
    echo "the listener wrote $(wc -l < "$dir/received") lines for $count messages sent${*:+ }$*; the last ones:" >&2
    tail -n 3 "$dir/received" >&2
    exit 1
  fi
  echo "the listener wrote all $count messages sent${*:+ }$*, in order"
}
check 2000
check 8 queued
