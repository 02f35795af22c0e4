// Reading what a run of cmdrunner came to from its exit status and output.
//
// Each exit status cmdrunner gives goes with one kind of output: nothing for
// 0, its own message for its own statuses, the command-error report for a
// tool's status. Output that does not fit its status is refused rather than
// read as the likeliest thing, since a caller acts on the answer (a folder
// was or was not made).
#include <charconv>
#include <cmdrunner/client.h>
#include <cstdint>

#include "runner/messages.h"

namespace cmdrunner {

namespace {

constexpr std::string_view kEndOfLine = "\n";

bool StartsWith(std::string_view text, std::string_view start) { return text.substr(0, start.size()) == start; }

bool EndsWith(std::string_view text, std::string_view end) {
  return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

// The start of a text on one line, for messages.
std::string Excerpt(std::string_view text) {
  constexpr size_t kLength = 60;
  std::string excerpt;
  for (const char c : text.substr(0, kLength)) {
    if (c == '\n') excerpt += "\\n";
    else if (c == '\r') excerpt += "\\r";
    else excerpt.push_back(c);
  }
  if (text.size() > kLength) excerpt += "...";
  return "\"" + excerpt + "\"";
}

Result<Outcome> Unreadable(int exit_status, std::string_view output, std::string_view why) {
  return Result<Outcome>::Failure("cannot read cmdrunner's outcome: exit status " + std::to_string(exit_status) +
                                  " with " + (output.empty() ? std::string("no output") : "output " + Excerpt(output)) +
                                  ": " + std::string(why));
}

// "Error Code: N\nCommand: LINE\nResult: TEXT", after the report's first line.
Result<Outcome> ReadReport(int exit_status, std::string_view output) {
  std::string_view rest = output.substr(messages::kCommandErrorLine.size() + kEndOfLine.size());
  if (!StartsWith(rest, messages::kErrorCodeStart)) return Unreadable(exit_status, output, "no \"Error Code: \" line");
  rest.remove_prefix(messages::kErrorCodeStart.size());
  const size_t code_end = rest.find(kEndOfLine);
  if (code_end == std::string_view::npos) return Unreadable(exit_status, output, "the report ends after its code");
  int32_t code = 0;
  const std::string_view code_text = rest.substr(0, code_end);
  const auto [end, error] = std::from_chars(code_text.data(), code_text.data() + code_text.size(), code);
  if (error != std::errc() || end != code_text.data() + code_text.size() || code_text.empty()) {
    return Unreadable(exit_status, output, "the error code is not a whole number");
  }
  // The parent sees the low eight bits of cmdrunner's status.
  if ((static_cast<uint32_t>(code) & 0xFF) != static_cast<uint32_t>(exit_status)) {
    return Unreadable(exit_status, output, "the report's error code is not the exit status");
  }
  rest.remove_prefix(code_end + kEndOfLine.size());
  if (!StartsWith(rest, messages::kCommandStart)) return Unreadable(exit_status, output, "no \"Command: \" line");
  rest.remove_prefix(messages::kCommandStart.size());
  const std::string result_start = std::string(kEndOfLine) + std::string(messages::kResultStart);
  const size_t command_end = rest.find(result_start);
  if (command_end == std::string_view::npos) return Unreadable(exit_status, output, "no \"Result: \" line");

  Outcome outcome;
  outcome.status = exit_status;
  outcome.code = code;
  outcome.message = messages::kCommandErrorLine;
  outcome.command = rest.substr(0, command_end);
  outcome.result = rest.substr(command_end + result_start.size());
  outcome.kind = code == -1 && outcome.result == messages::kLaunchFailed ? OutcomeKind::kToolNotStarted
                                                                           : OutcomeKind::kCommandFailed;
  return outcome;
}

// One of cmdrunner's own messages, when the output is the one its status
// goes with.
std::optional<Outcome> OwnMessage(int exit_status, std::string_view output) {
  struct Own {
    int code;
    OutcomeKind kind;
  };
  std::optional<Own> own;
  switch (exit_status) {
    case 155:
      if (output == messages::kNoArguments) own = Own{-101, OutcomeKind::kRefused};
      break;
    case 154:
      if (output == messages::kInvalidArgumentCount) own = Own{-102, OutcomeKind::kRefused};
      break;
    case 153:
      if (output == messages::kNoCommands) own = Own{-103, OutcomeKind::kRefused};
      break;
    case 152:
      if (StartsWith(output, messages::kToolNotFoundStart) &&
          EndsWith(output.substr(messages::kToolNotFoundStart.size()), messages::kToolNotFoundEnd)) {
        own = Own{-104, OutcomeKind::kRefused};
      }
      break;
    case 255:
      if (output == messages::kUnhandledException) own = Own{-1, OutcomeKind::kUnhandledException};
      break;
  }
  if (!own) return std::nullopt;
  Outcome outcome;
  outcome.kind = own->kind;
  outcome.status = exit_status;
  outcome.code = own->code;
  outcome.message = output;
  return outcome;
}

// pkexec's and sudo's own answers, which come without output.
std::optional<Outcome> ElevationAnswer(int exit_status, Elevation elevation) {
  Outcome outcome;
  outcome.status = exit_status;
  if (elevation == Elevation::kPkexec && exit_status == 127) {
    outcome.kind = OutcomeKind::kElevationRefused;
    outcome.message = "pkexec did not run cmdrunner: not authorised, or authorisation could not be obtained";
  } else if (elevation == Elevation::kPkexec && exit_status == 126) {
    outcome.kind = OutcomeKind::kElevationDismissed;
    outcome.message = "pkexec did not run cmdrunner: the authentication dialog was dismissed";
  } else if (elevation == Elevation::kSudo && exit_status == 1) {
    outcome.kind = OutcomeKind::kElevationRefused;
    outcome.message = "sudo did not run cmdrunner: a password is required, or the call is not allowed";
  } else {
    return std::nullopt;
  }
  return outcome;
}

}  // namespace

std::string_view KindName(OutcomeKind kind) {
  switch (kind) {
    case OutcomeKind::kAllHandled: return "all handled";
    case OutcomeKind::kRefused: return "refused";
    case OutcomeKind::kCommandFailed: return "command failed";
    case OutcomeKind::kToolNotStarted: return "tool not started";
    case OutcomeKind::kUnhandledException: return "unhandled exception";
    case OutcomeKind::kEndedBySignal: return "ended by a signal";
    case OutcomeKind::kElevationRefused: return "elevation refused";
    case OutcomeKind::kElevationDismissed: return "elevation dismissed";
    case OutcomeKind::kCancelled: return "cancelled";
  }
  return "unknown";
}

Result<Outcome> ReadOutcome(int exit_status, std::string_view standard_output, Elevation elevation) {
  if (exit_status > 255 || exit_status < -127) {
    return Result<Outcome>::Failure("not an exit status: " + std::to_string(exit_status) +
                                    " (give 0-255, or minus the signal; from a waitpid status, "
                                    "WIFEXITED(s) ? WEXITSTATUS(s) : -WTERMSIG(s))");
  }
  if (exit_status < 0) {
    // Whatever cmdrunner wrote before the signal is kept, unread.
    Outcome outcome;
    outcome.kind = OutcomeKind::kEndedBySignal;
    outcome.status = exit_status;
    outcome.message = "cmdrunner was ended by signal " + std::to_string(-exit_status);
    outcome.result = standard_output;
    return outcome;
  }
  if (standard_output.empty()) {
    if (exit_status == 0) {
      Outcome all_handled;
      all_handled.code = 0;
      return all_handled;
    }
    if (auto answer = ElevationAnswer(exit_status, elevation)) return *std::move(answer);
    return Unreadable(exit_status, standard_output, "cmdrunner writes a message with every status but 0");
  }
  const std::string report_start = std::string(messages::kCommandErrorLine) + std::string(kEndOfLine);
  if (StartsWith(standard_output, report_start)) return ReadReport(exit_status, standard_output);
  if (auto own = OwnMessage(exit_status, standard_output)) return *std::move(own);
  return Unreadable(exit_status, standard_output, "not the message cmdrunner writes with this status");
}

}  // namespace cmdrunner
