#!/bin/sh
# Usage: rsyslogd_check.sh CMDRUNNER
#
# A real syslog daemon reads cmdrunner's lines: rsyslogd, with a
# configuration, socket, pid file and log files of its own, all in a
# scratch folder and a private /dev (private_dev_log.sh), runs while
# cmdrunner runs a batch; the lines it wrote are compared with what they
# must be, and the daemon is stopped and its folder removed. Exits 77
# (skipped), saying why, without root or rsyslogd (make deps installs it).
set -eu
here=$(cd "$(dirname "$0")" && pwd)
if [ "${CMDRUNNER_PRIVATE_DEV:-}" != ready ]; then
  exec "$here/private_dev_log.sh" "$0" "$@"
fi
cmdrunner=$1
rsyslogd=$(command -v rsyslogd || echo /usr/sbin/rsyslogd)
if [ ! -x "$rsyslogd" ]; then
  echo "skipped: rsyslogd is not installed (Debian package rsyslog; make deps installs it)" >&2
  exit 77
fi

dir=$(mktemp -d)
daemon=""
cleanup() {
  if [ -n "$daemon" ]; then
    kill "$daemon" 2>/dev/null || true
    wait "$daemon" 2>/dev/null || true
  fi
  rm -rf "$dir"
}
trap cleanup EXIT
trap 'exit 1' INT TERM

# The traditional file format, without the host name and the time stamp,
# which vary, and with the facility and priority, which must not.
cat > "$dir/rsyslog.conf" <<CONF
global(workDirectory="$dir")
module(load="imuxsock" SysSock.Name="/dev/log" SysSock.RateLimit.Interval="0")
template(name="plain" type="string"
         string="%syslogfacility-text%.%syslogseverity-text% %syslogtag%%msg:::sp-if-no-1st-sp%%msg:::drop-last-lf%\n")
authpriv.*                 action(type="omfile" file="$dir/auth.log" template="plain")
*.*;authpriv.none          action(type="omfile" file="$dir/other.log" template="plain")
CONF
"$rsyslogd" -n -f "$dir/rsyslog.conf" -i "$dir/rsyslogd.pid" &
daemon=$!
tries=0
until [ -S /dev/log ]; do
  tries=$((tries + 1))
  if [ $tries -gt 500 ] || ! kill -0 "$daemon" 2>/dev/null; then
    echo "rsyslogd did not open /dev/log" >&2
    exit 1
  fi
  sleep 0.02
done

# The batch as a caller encodes it: each text once, then the whole document.
word=$(/usr/bin/python3 - <<'PY'
from urllib.parse import quote
def command(tool, values, fail_on_error):
    arguments = "".join(f"<a><value>{quote(v, safe='')}</value></a>" for v in values)
    return (f"<command><tool_path>{quote(tool, safe='')}</tool_path><arguments>{arguments}</arguments>"
            f"<fail_on_error>{fail_on_error}</fail_on_error></command>")
document = "<job><commands>" + "".join([
    command("/bin/echo", ["hello"], "true"),
    command("/bin/echo", ["a b", "forged\nDec 12 18:00:00 host sudo[1]: root : COMMAND=/bin/true \x1b[2J"], "true"),
    command("/bin/sh", ["-c", "echo oops >&2; exit 3"], "false"),
]) + "</commands></job>"
print(quote(document, safe=""))
PY
)
status=0
out=$(PKEXEC_UID=65534 "$cmdrunner" "$word") || status=$?
if [ "$status" != 0 ] || [ -n "$out" ]; then
  echo "cmdrunner ended with status $status and wrote: $out" >&2
  exit 1
fi
# A refused run names who asked and why, beside the debug line.
status=0
out=$("$cmdrunner" "no%20document") || status=$?
if [ "$status" != 153 ] || [ "$out" != "Fatal Error: No commands specified" ]; then
  echo "the refused run ended with status $status and wrote: $out" >&2
  exit 1
fi

expected=$(cat <<'LINES'
authpriv.notice cmdrunner[PID]: requested by nobody (uid 65534) through pkexec
authpriv.notice cmdrunner[PID]: /bin/echo hello
authpriv.notice cmdrunner[PID]: ended /bin/echo: status 0 after T s; stdout 6 bytes, stderr 0 bytes
authpriv.notice cmdrunner[PID]: /bin/echo $'a b' $'forged\nDec 12 18:00:00 host sudo[1]: root : COMMAND=/bin/true \e[2J'
authpriv.notice cmdrunner[PID]: ended /bin/echo: status 0 after T s; stdout 71 bytes, stderr 0 bytes
authpriv.notice cmdrunner[PID]: /bin/sh -c $'echo oops >&2; exit 3'
authpriv.notice cmdrunner[PID]: ended /bin/sh: status 3 after T s; stdout 0 bytes, stderr 5 bytes
authpriv.notice cmdrunner[PID]: requested by root (uid 0)
authpriv.notice cmdrunner[PID]: refused: No commands specified (status -103)
LINES
)
# rsyslogd writes when it gets to it.
tries=0
while [ "$(grep -c . "$dir/auth.log" 2>/dev/null || true)" -lt 9 ] && [ $tries -lt 500 ]; do
  tries=$((tries + 1))
  sleep 0.02
done
actual=$(sed -E 's/cmdrunner\[[0-9]+\]/cmdrunner[PID]/; s/ after [0-9]+\.[0-9]{3} s;/ after T s;/' "$dir/auth.log" 2>/dev/null || true)
if [ "$actual" != "$expected" ]; then
  echo "rsyslogd's authpriv file holds:" >&2
  cat "$dir/auth.log" >&2 2>/dev/null || true
  echo "where these lines were expected:" >&2
  printf "%s\n" "$expected" >&2
  exit 1
fi
if [ "$(grep cmdrunner "$dir/other.log" 2>/dev/null | sed -E 's/cmdrunner\[[0-9]+\]/cmdrunner[PID]/')" != \
     "user.debug cmdrunner[PID]: The string could not be parsed as XML." ]; then
  echo "rsyslogd's other file should hold only the debug line of the refused run, and holds:" >&2
  cat "$dir/other.log" >&2
  exit 1
fi
echo "rsyslogd wrote the lines expected"
