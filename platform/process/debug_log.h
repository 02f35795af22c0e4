#pragma once

#include <cstddef>
#include <functional>
#include <string_view>

namespace platform {

// Lines longer than this are cut (see BoundedLine): syslog daemons keep
// 8 KiB or less of a message, and what a line is about is told by its start.
inline constexpr size_t kLongestLogLine = 4096;

// Names this program in syslog: called once, in its main, before the first
// line. The ident (a string that outlives the program's logging, a literal
// say) and our process ID start each line; the facility is that of lines
// that name none (syslog(3) calls of the program's own). Without it, syslog
// names the program by its file name.
void OpenLog(const char* ident, int facility);

// Writes one diagnostic message to the debug log: syslog, facility user,
// priority debug. Never standard output or standard error.
void DebugLog(std::string_view message);

// Writes one message that an administrator reviews (who asked, what ran, how
// it ended) to syslog, facility authpriv, priority notice: where pkexec and
// sudo log theirs.
void AuditLog(std::string_view message);

// Under a descriptor limit below 256 the log socket is opened for each
// message and closed after it, so that it never holds a descriptor a
// tool's pipes need: a run ends the same with or without a syslog daemon.
// Above it, one socket serves the whole run.

// Sends both logs, the debug log and the audit log, elsewhere while it
// lives (tests read what was logged; a reading that is not a run is kept
// quiet); the previous destination comes back when it goes.
class ScopedLogSink {
 public:
  using Sink = std::function<void(std::string_view)>;
  explicit ScopedLogSink(Sink sink);
  ~ScopedLogSink();
  ScopedLogSink(const ScopedLogSink&) = delete;
  ScopedLogSink& operator=(const ScopedLogSink&) = delete;

 private:
  Sink previous_;
};

}  // namespace platform
