#include "platform/process/debug_log.h"

#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <string>
#include <utility>

#include "platform/process/unique_fd.h"

namespace platform {

namespace {

constexpr char kIdent[] = "cmdrunner";

// One message as syslog(3) sends it to the local daemon:
// "<PRI>Mmm dd hh:mm:ss IDENT[PID]: TEXT".
std::string Datagram(int facility, int priority, std::string_view message) {
  static const pid_t pid = ::getpid();  // tools are started with posix_spawn: no fork of ours ever logs
  char stamp[32] = "";
  const time_t now = std::time(nullptr);
  tm local{};
  if (::localtime_r(&now, &local)) std::strftime(stamp, sizeof stamp, "%h %e %T", &local);
  char head[96];
  const int length =
      std::snprintf(head, sizeof head, "<%d>%s %s[%d]: ", facility | priority, stamp, kIdent, static_cast<int>(pid));
  std::string datagram(head, length > 0 ? std::min(static_cast<size_t>(length), sizeof head - 1) : 0);
  datagram += message;
  return datagram;
}

// Under this descriptor limit the log socket is opened for each line and
// closed after it. A caller that leaves us so few descriptors counts on
// them for the tools' pipes, and the outcome must not depend on whether a
// syslog daemon listens. Above it one descriptor kept for the run takes
// nothing anyone needs, and spares each line a new socket, which costs
// more than the send.
constexpr rlim_t kDescriptorsToKeepTheSocket = 256;

bool KeepTheSocket() {
  rlimit limit{};
  return ::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur >= kDescriptorsToKeepTheSocket;
}

// The socket kept from the line before.
UniqueFd& KeptSocket() {
  static UniqueFd socket;
  return socket;
}

// Sends the message to /dev/log with one unconnected send. A message that
// finds no daemon or no descriptor is lost; nothing is written anywhere
// else, standard error least of all.
void WriteToSyslog(int facility, int priority, std::string_view message) {
  const std::string datagram = Datagram(facility, priority, message);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  static_assert(sizeof address.sun_path > sizeof _PATH_LOG);
  std::copy(std::begin(_PATH_LOG), std::end(_PATH_LOG), address.sun_path);
  const auto* to = reinterpret_cast<const sockaddr*>(&address);
  {
    UniqueFd socket = std::move(KeptSocket());
    if (!socket) socket.Reset(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!socket) return;
    ssize_t sent;
    do {
      sent = ::sendto(socket.Get(), datagram.data(), datagram.size(), MSG_NOSIGNAL, to, sizeof address);
    } while (sent < 0 && errno == EINTR);
    if (sent >= 0 || errno != EPROTOTYPE) {
      if (KeepTheSocket()) KeptSocket() = std::move(socket);
      return;
    }
  }
  // A daemon that listens on a stream socket takes each message ended by a
  // NUL, as syslog(3) sends it there.
  const UniqueFd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!socket || ::connect(socket.Get(), to, sizeof address) != 0) return;
  const std::string framed = datagram + '\0';
  for (size_t done = 0; done < framed.size();) {
    const ssize_t n = ::send(socket.Get(), framed.data() + done, framed.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

ScopedDebugLogSink::Sink& CurrentSink() {
  static ScopedDebugLogSink::Sink sink;
  return sink;
}

void Log(int facility, int priority, std::string_view message) {
  if (const auto& sink = CurrentSink()) {
    sink(message);
  } else {
    WriteToSyslog(facility, priority, message);
  }
}

}  // namespace

void DebugLog(std::string_view message) { Log(LOG_USER, LOG_DEBUG, message); }

void AuditLog(std::string_view message) { Log(LOG_AUTHPRIV, LOG_NOTICE, message); }

ScopedDebugLogSink::ScopedDebugLogSink(Sink sink) : previous_(std::exchange(CurrentSink(), std::move(sink))) {}

ScopedDebugLogSink::~ScopedDebugLogSink() { CurrentSink() = std::move(previous_); }

}  // namespace platform
