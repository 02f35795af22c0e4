#include "platform/process/debug_log.h"

#include <sys/resource.h>
#include <syslog.h>

#include <string>
#include <utility>

namespace platform {

namespace {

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

// What OpenLog was told, for each time the log is opened again.
struct LogName {
  const char* ident = nullptr;
  int facility = LOG_USER;
};
LogName log_name;
bool log_open = false;
// Decided when the log is opened: the limit is the caller's, set before we
// started.
bool keep_socket = false;

void Open() {
  ::openlog(log_name.ident, LOG_PID, log_name.facility);
  log_open = true;
  keep_socket = KeepTheSocket();
}

// syslog(3) connects to /dev/log at the first message and keeps the socket
// (close-on-exec) until closelog, which also forgets the ident. Without
// LOG_CONS and LOG_PERROR a message that finds no daemon or no descriptor
// is lost, and nothing is written anywhere else, standard error least of
// all.
void WriteToSyslog(int facility, int priority, std::string_view message) {
  if (!log_open) Open();
  const std::string text(message);
  ::syslog(facility | priority, "%s", text.c_str());
  if (!keep_socket) {
    ::closelog();
    log_open = false;
  }
}

ScopedLogSink::Sink& CurrentSink() {
  static ScopedLogSink::Sink sink;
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

void OpenLog(const char* ident, int facility) {
  log_name = {ident, facility};
  Open();
}

void DebugLog(std::string_view message) { Log(LOG_USER, LOG_DEBUG, message); }

void AuditLog(std::string_view message) { Log(LOG_AUTHPRIV, LOG_NOTICE, message); }

ScopedLogSink::ScopedLogSink(Sink sink) : previous_(std::exchange(CurrentSink(), std::move(sink))) {}

ScopedLogSink::~ScopedLogSink() { CurrentSink() = std::move(previous_); }

}  // namespace platform
