#pragma once

#include <cstddef>
#include <functional>
#include <string_view>

namespace platform {

// Lines longer than this are cut (see BoundedLine): syslog daemons keep
// 8 KiB or less of a message, and what a line is about is told by its start.
inline constexpr size_t kLongestLogLine = 4096;

// Writes one diagnostic message to the debug log: syslog, ident "cmdrunner",
// facility user, priority debug. Never standard output or standard error.
void DebugLog(std::string_view message);

// Writes one message that an administrator reviews (who asked, what ran, how
// it ended) to syslog, ident "cmdrunner", facility authpriv, priority
// notice: where pkexec and sudo log theirs.
void AuditLog(std::string_view message);

// Under a descriptor limit below 256 the log socket is opened for each
// message and closed after it, so that it never holds a descriptor a
// tool's pipes need: a run ends the same with or without a syslog daemon.
// Above it, one socket serves the whole run.

// Sends both logs elsewhere while it lives (tests read what was logged);
// the previous destination comes back when it goes.
class ScopedDebugLogSink {
 public:
  using Sink = std::function<void(std::string_view)>;
  explicit ScopedDebugLogSink(Sink sink);
  ~ScopedDebugLogSink();
  ScopedDebugLogSink(const ScopedDebugLogSink&) = delete;
  ScopedDebugLogSink& operator=(const ScopedDebugLogSink&) = delete;

 private:
  Sink previous_;
};

}  // namespace platform
