// Reading what a run of cmdrunner came to from its exit status and output.
//
// Each exit status cmdrunner gives goes with one kind of output: nothing for
// 0, its own message for its own statuses, the command-error report for a
// tool's status. Output that does not fit its status is refused rather than
// read as the likeliest thing, since a caller acts on the answer (a folder
// was or was not made).
//
// The report's command line and the tool's text are written as they stand,
// so a value holding "\nResult: " moves where the command line seems to end.
// Knowing the batch, the reader looks for the command lines cmdrunner would
// write for it instead of for the first "Result: ".
#include <algorithm>
#include <charconv>
#include <climits>
#include <cmdrunner/client.h>
#include <cstdint>

#include "agreement/statuses.h"
#include "agreement/report.h"

namespace cmdrunner {

namespace {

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

// The report's command line and result, split at the first "\nResult: ".
std::optional<std::pair<std::string_view, std::string_view>> SplitAtFirstResult(std::string_view rest) {
  const std::string result_start = std::string(agreement::kLineEnd) + std::string(agreement::kResultStart);
  const size_t command_end = rest.find(result_start);
  if (command_end == std::string_view::npos) return std::nullopt;
  return std::pair(rest.substr(0, command_end), rest.substr(command_end + result_start.size()));
}

// The lengths of the report's command line, in `rest` (which begins with the
// command line), that cmdrunner would write for this command, each followed
// by "\nResult: ". cmdrunner writes a relative tool path after the working
// directory it was started in, which the caller may not know (pkexec changes
// it): any absolute folder may stand before it, no longer than a working
// directory can be. A folder's name may hold line breaks, even "\nResult: ",
// so the scan goes on past them.
std::vector<size_t> CommandLineLengths(std::string_view rest, const Command& command) {
  std::vector<size_t> lengths;
  if (command.tool_path.empty()) return lengths;  // cmdrunner finds no such tool
  const std::string line = agreement::CommandLine(command.tool_path, command.values) +
                           std::string(agreement::kLineEnd) + std::string(agreement::kResultStart);
  const size_t result_start_size = agreement::kLineEnd.size() + agreement::kResultStart.size();
  if (command.tool_path.front() == '/') {
    if (StartsWith(rest, line)) lengths.push_back(line.size() - result_start_size);
    return lengths;
  }
  if (!StartsWith(rest, "/")) return lengths;
  const size_t folder_end_limit = std::min(rest.size(), size_t{PATH_MAX});
  for (size_t folder_end = 1; folder_end <= folder_end_limit; ++folder_end) {
    if (rest[folder_end - 1] == '/' && StartsWith(rest.substr(folder_end), line)) {
      lengths.push_back(folder_end + line.size() - result_start_size);
    }
  }
  return lengths;
}

// "Error Code: N\nCommand: LINE\nResult: TEXT", after the report's first line.
Result<Outcome> ReadReport(int exit_status, std::string_view output, const Batch* batch) {
  std::string_view rest = output.substr(agreement::kCommandErrorLine.size() + agreement::kLineEnd.size());
  if (!StartsWith(rest, agreement::kErrorCodeStart)) {
    return Unreadable(exit_status, output, "no \"Error Code: \" line");
  }
  rest.remove_prefix(agreement::kErrorCodeStart.size());
  const size_t code_end = rest.find(agreement::kLineEnd);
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
  rest.remove_prefix(code_end + agreement::kLineEnd.size());
  if (!StartsWith(rest, agreement::kCommandStart)) return Unreadable(exit_status, output, "no \"Command: \" line");
  rest.remove_prefix(agreement::kCommandStart.size());
  const auto first_split = SplitAtFirstResult(rest);
  if (!first_split) return Unreadable(exit_status, output, "no \"Result: \" line");

  std::string_view command_line = first_split->first, result = first_split->second;
  if (batch) {
    // Only a command with a true fail_on_error stops the run with a report.
    // Commands that read alike give one reading; readings that differ
    // cannot be told apart.
    std::optional<size_t> length;
    for (const Command& command : *batch) {
      if (!command.fail_on_error) continue;
      for (const size_t found : CommandLineLengths(rest, command)) {
        if (length && *length != found) {
          return Unreadable(exit_status, output,
                            "the report's command line can be read as more than one command of the batch");
        }
        length = found;
      }
    }
    if (!length) {
      return Unreadable(exit_status, output,
                        "the report's command line is not that of any command of the batch with a true "
                        "fail_on_error");
    }
    command_line = rest.substr(0, *length);
    result = rest.substr(*length + agreement::kLineEnd.size() + agreement::kResultStart.size());
  }

  Outcome outcome;
  outcome.status = exit_status;
  outcome.code = code;
  outcome.message = agreement::kCommandErrorLine;
  outcome.command = command_line;
  outcome.result = result;
  outcome.kind = code == agreement::kUnhandledExceptionStatus && outcome.result == agreement::kLaunchFailed
                     ? OutcomeKind::kToolNotStarted
                     : OutcomeKind::kCommandFailed;
  return outcome;
}

// A tool path that names nothing is written as the batch gives it.
bool NamesBatchTool(std::string_view output, const Batch& batch) {
  const std::string_view named = output.substr(
      agreement::kToolNotFoundStart.size(),
      output.size() - agreement::kToolNotFoundStart.size() - agreement::kToolNotFoundEnd.size());
  for (const Command& command : batch) {
    if (command.tool_path == named) return true;
  }
  return false;
}

// One of cmdrunner's own messages, when the output is the one its status
// goes with.
std::optional<Outcome> OwnMessage(int exit_status, std::string_view output) {
  struct Own {
    int code;
    OutcomeKind kind;
  };
  std::optional<Own> own;
  using namespace agreement;
  // The parent sees the low eight bits of cmdrunner's status.
  switch (exit_status) {
    case kNoArgumentsStatus & 0xFF:
      if (output == kNoArguments) own = Own{kNoArgumentsStatus, OutcomeKind::kRefused};
      break;
    case kInvalidArgumentCountStatus & 0xFF:
      if (output == kInvalidArgumentCount) own = Own{kInvalidArgumentCountStatus, OutcomeKind::kRefused};
      break;
    case kNoCommandsStatus & 0xFF:
      if (output == kNoCommands) own = Own{kNoCommandsStatus, OutcomeKind::kRefused};
      break;
    case kToolNotFoundStatus & 0xFF:
      if (StartsWith(output, kToolNotFoundStart) &&
          EndsWith(output.substr(kToolNotFoundStart.size()), kToolNotFoundEnd)) {
        own = Own{kToolNotFoundStatus, OutcomeKind::kRefused};
      }
      break;
    case kUnhandledExceptionStatus & 0xFF:
      if (output == kUnhandledException) own = Own{kUnhandledExceptionStatus, OutcomeKind::kUnhandledException};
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

// The elevations' own answers, which come without output. The service's
// front answers as pkexec does.
std::optional<Outcome> ElevationAnswer(int exit_status, Elevation elevation) {
  Outcome outcome;
  outcome.status = exit_status;
  const bool asks_polkit = elevation == Elevation::kPkexec || elevation == Elevation::kService;
  const std::string who = elevation == Elevation::kService ? "the cmdrunner service" : "pkexec";
  if (asks_polkit && exit_status == agreement::kElevationRefusedStatus) {
    outcome.kind = OutcomeKind::kElevationRefused;
    outcome.message = who + " did not run cmdrunner: not authorised, or authorisation could not be obtained";
    if (elevation == Elevation::kService) outcome.message += " (or no system bus or service)";
  } else if (asks_polkit && exit_status == agreement::kElevationDismissedStatus) {
    outcome.kind = OutcomeKind::kElevationDismissed;
    outcome.message = who + " did not run cmdrunner: the authentication dialog was dismissed";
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

namespace {

Result<Outcome> ReadOutcomeWith(int exit_status, std::string_view standard_output, Elevation elevation,
                                const Batch* batch) {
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
  const std::string report_start = std::string(agreement::kCommandErrorLine) + std::string(agreement::kLineEnd);
  if (StartsWith(standard_output, report_start)) return ReadReport(exit_status, standard_output, batch);
  auto own = OwnMessage(exit_status, standard_output);
  if (!own) return Unreadable(exit_status, standard_output, "not the message cmdrunner writes with this status");
  if (batch && own->code == agreement::kToolNotFoundStatus && !NamesBatchTool(standard_output, *batch)) {
    return Unreadable(exit_status, standard_output, "the tool path it names is none of the batch's");
  }
  return *std::move(own);
}

}  // namespace

Result<Outcome> ReadOutcome(int exit_status, std::string_view standard_output, Elevation elevation) {
  return ReadOutcomeWith(exit_status, standard_output, elevation, nullptr);
}

Result<Outcome> ReadOutcome(int exit_status, std::string_view standard_output, const Batch& batch,
                            Elevation elevation) {
  return ReadOutcomeWith(exit_status, standard_output, elevation, &batch);
}

Result<Outcome> ReadOutcome(int exit_status, std::string_view standard_output, Elevation elevation,
                            const Batch& batch) {
  return ReadOutcomeWith(exit_status, standard_output, elevation, &batch);
}

}  // namespace cmdrunner
