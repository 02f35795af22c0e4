// cmdrunner-ask WORD: runs a batch as root through the cmdrunner service,
// after polkit's consent, and ends as `pkexec /usr/bin/cmdrunner WORD`
// would: cmdrunner's report on standard output and its status (or its
// signal, raised here), 126 when the dialog was dismissed, 127 when not
// authorised or when there is no service to ask, with one line on standard
// error.
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "agreement/bus_names.h"
#include "agreement/statuses.h"
#include "ask/service_call.h"
#include "platform/process/end_by_signal.h"
#include "platform/text/text.h"

namespace {

constexpr int kDismissedStatus = agreement::kElevationDismissedStatus;
constexpr int kNotAuthorizedStatus = agreement::kElevationRefusedStatus;

int Complain(std::string_view line, int status) {
  std::fprintf(stderr, "cmdrunner-ask: %.*s\n", static_cast<int>(line.size()), line.data());
  return status;
}

// Writes all of the text; false once the reader has gone.
bool WriteAll(std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(STDOUT_FILENO, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    text.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  // cmdrunner's own count of its words: blank ones do not count.
  std::vector<std::string_view> words;
  for (int i = 1; i < argc; ++i) {
    if (!platform::Trim(argv[i]).empty()) words.emplace_back(argv[i]);
  }
  if (words.size() > 1) {
    std::fwrite(agreement::kInvalidArgumentCount.data(), 1, agreement::kInvalidArgumentCount.size(), stdout);
    return agreement::kInvalidArgumentCountStatus & 0xFF;
  }
  const std::string word = words.empty() ? std::string() : std::string(words[0]);

  // Taken through the call's signalfd, so that a stop closes the connection.
  sigset_t stops;
  sigemptyset(&stops);
  for (const int signal : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&stops, signal);
  sigprocmask(SIG_BLOCK, &stops, nullptr);
  ::signal(SIGPIPE, SIG_IGN);

  const CallOutcome outcome = CallRunBatch(word);
  switch (outcome.kind) {
    case CallOutcome::Kind::kUnavailable:
      return Complain("the cmdrunner service cannot be reached: " + outcome.message, kNotAuthorizedStatus);
    case CallOutcome::Kind::kRefused:
      if (outcome.error_name == agreement::kErrorDismissed) return Complain(outcome.message, kDismissedStatus);
      return Complain(outcome.message, kNotAuthorizedStatus);
    case CallOutcome::Kind::kStopped:
      // Our reader left: end as cmdrunner does when its reader leaves.
      if (outcome.stop_signal == 0) return 128 + SIGTERM;
      platform::EndBySignal(outcome.stop_signal);
    case CallOutcome::Kind::kRan:
      break;
  }
  if (!WriteAll(outcome.report)) return 128 + SIGTERM;
  if (outcome.signal != 0) platform::EndBySignal(outcome.signal);
  return outcome.exit_status;
}
