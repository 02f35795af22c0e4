#pragma once

#include <functional>
#include <string_view>

namespace platform {

// Writes one diagnostic message to the debug log: syslog, ident "cmdrunner",
// facility user, priority debug. Never standard output or standard error.
void DebugLog(std::string_view message);

// What becomes of the log socket after a message. It is closed by
// default, so that it never holds a descriptor that a tool's pipes need: a
// caller who leaves us few descriptors gets the same outcome with or
// without a syslog daemon. A line after which no tool starts before the
// next line may keep it, which spares that line a new socket (making one
// costs more than sending).
enum class LogSocket { kClose, kKeepForNextLine };

// Writes one message that an administrator reviews (who asked, what ran, how
// it ended) to syslog, ident "cmdrunner", facility authpriv, priority
// notice: where pkexec and sudo log theirs.
void AuditLog(std::string_view message, LogSocket after = LogSocket::kClose);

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
