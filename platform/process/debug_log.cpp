#include "platform/process/debug_log.h"

#include <syslog.h>

#include <string>
#include <utility>

namespace platform {

namespace {

void WriteToSyslog(int facility, int priority, std::string_view message) {
  // No LOG_PERROR: nothing of ours may reach standard error. No LOG_NDELAY:
  // the socket opens with the message, and closelog closes it (and forgets
  // the ident, so it is given again each time).
  openlog("cmdrunner", LOG_PID, facility);
  const std::string text(message);
  syslog(facility | priority, "%s", text.c_str());
  closelog();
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
