// cmdrunner-ask WORD: runs a batch as root through the cmdrunner service,
// after polkit's consent, and ends as `pkexec /usr/bin/cmdrunner WORD`
// would: cmdrunner's report on standard output and its status (or its
// signal, raised here), 126 when the dialog was dismissed, 127 when not
// authorised or when there is no service to ask, with one line on standard
// error that says which and what to do. As pkexec does, it brings polkit's
// text agent to its terminal when nobody else could ask the user.
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agreement/bus_names.h"
#include "agreement/statuses.h"
#include "ask/service_call.h"
#include "ask/text_agent.h"
#include "platform/process/end_by_signal.h"
#include "runner/command_word.h"

namespace {

constexpr int kDismissedStatus = agreement::kElevationDismissedStatus;
constexpr int kNotAuthorizedStatus = agreement::kElevationRefusedStatus;
constexpr int kUsageStatus = 2;

constexpr std::string_view kUsage =
    "Usage: cmdrunner-ask WORD\n"
    "Runs the cmdrunner batch WORD (the percent-encoded command document that cmdrunner takes) as root through\n"
    "the cmdrunner service, after polkit's consent, and ends as `pkexec /usr/bin/cmdrunner WORD` would:\n"
    "cmdrunner's report on standard output and its exit status; 126 when the dialog was dismissed, 127 when\n"
    "not authorised, the word was refused or there is no service, with one line on standard error.\n"
    "In a terminal with no authentication agent, polkit's text agent asks for the password here.\n"
    "Make the word with: cmdrunner-doc encode FILE.xml. See cmdrunner-ask(1).\n";

int Complain(std::string_view line, int status) {
  std::fprintf(stderr, "cmdrunner-ask: %.*s\n", static_cast<int>(line.size()), line.data());
  return status;
}

// The refusal in words, with what to do about it.
std::string RefusalLine(const CallOutcome& outcome, const std::string& no_text_agent) {
  if (outcome.error_name == agreement::kErrorNoAgent) {
    if (!no_text_agent.empty()) return "no authentication agent, and polkit's text agent failed here: " + no_text_agent;
    return "no authentication agent: run it in a terminal, or start one";
  }
  if (outcome.error_name == agreement::kErrorNotAuthorized) return "not authorised: " + outcome.message;
  return outcome.message;
}

}  // namespace

int main(int argc, char** argv) {
  // cmdrunner's own count of its words: blank ones do not count, and none
  // is the empty word, which the service answers as cmdrunner does.
  const std::vector<std::string> args(argv, argv + argc);
  const auto one_word = CommandWord(args);
  const auto* refusal = std::get_if<Refusal>(&one_word);
  if (refusal && refusal->status == agreement::kInvalidArgumentCountStatus) {
    std::fwrite(refusal->message.data(), 1, refusal->message.size(), stdout);
    return refusal->status & 0xFF;
  }
  const std::string word = refusal ? std::string() : std::string(std::get<std::string_view>(one_word));
  // No document begins with "--": such a word is meant for us.
  if (word == "--help") {
    std::fwrite(kUsage.data(), 1, kUsage.size(), stdout);
    return 0;
  }
  if (word.starts_with("--")) {
    std::fprintf(stderr, "cmdrunner-ask: unknown option %s\n%.*s", word.c_str(), static_cast<int>(kUsage.size()),
                 kUsage.data());
    return kUsageStatus;
  }

  // Taken through the call's signalfd, so that a stop closes the connection.
  sigset_t stops;
  sigemptyset(&stops);
  for (const int signal : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&stops, signal);
  sigprocmask(SIG_BLOCK, &stops, nullptr);
  ::signal(SIGPIPE, SIG_IGN);

  CallOutcome outcome = CallRunBatch(word);
  std::string no_text_agent;
  if (outcome.kind == CallOutcome::Kind::kRefused && outcome.error_name == agreement::kErrorNoAgent &&
      TextAgent::CanAsk()) {
    // Nobody could ask: ask again with polkit's text agent on our terminal.
    if (std::optional<TextAgent> agent = TextAgent::Start(no_text_agent)) outcome = CallRunBatch(word);
  }
  switch (outcome.kind) {
    case CallOutcome::Kind::kUnavailable:
      return Complain("the cmdrunner service cannot be reached: " + outcome.message, kNotAuthorizedStatus);
    case CallOutcome::Kind::kRefused:
      if (outcome.error_name == agreement::kErrorDismissed) return Complain(outcome.message, kDismissedStatus);
      return Complain(RefusalLine(outcome, no_text_agent), kNotAuthorizedStatus);
    case CallOutcome::Kind::kStopped:
      // Our reader left: end as cmdrunner does when its reader leaves.
      if (outcome.stop_signal == 0) return 128 + SIGTERM;
      platform::EndBySignal(outcome.stop_signal);
    case CallOutcome::Kind::kRan:
      break;
  }
  if (outcome.signal != 0) platform::EndBySignal(outcome.signal);
  return outcome.exit_status;
}
