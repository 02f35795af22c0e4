#pragma once

#include <cstdint>
#include <string>

// One RunBatch call to the cmdrunner service, waited for while watching what
// says the caller gave up.

struct CallOutcome {
  enum class Kind {
    kRan,          // cmdrunner ran: exit_status or signal; its report was copied out
    kRefused,      // the service or polkit said no: error_name, message
    kUnavailable,  // no system bus, or no service on it: message
    kStopped,      // we were told to stop (stop_signal; 0 when our reader left)
  };
  Kind kind = Kind::kUnavailable;
  int32_t exit_status = 0;
  int32_t signal = 0;
  std::string error_name;
  std::string message;
  int stop_signal = 0;
};

// Calls the service with interactive authorisation allowed, giving it the
// writing end of a pipe for cmdrunner's report, and copies the report to
// standard output as it comes. SIGTERM, SIGINT and SIGHUP must be blocked
// (and SIGPIPE ignored); when one arrives, or the reader of standard output
// leaves, the connection is closed, which withdraws the question or stops
// the batch.
CallOutcome CallRunBatch(const std::string& word);
