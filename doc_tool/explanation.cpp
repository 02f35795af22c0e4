/*
 * Works out what cmdrunner would do with a list of words without starting anything, and what its
 * service would do with the same words. ExplainWords puts a program name before the words and
 * passes them to ExplainRun. ExplainRun walks the commands through CommandReading and records each
 * command's tool, argv and any start problem. It stops where cmdrunner would stop: at a refusal,
 * at a missing tool, or at an unstartable tool whose failure ends the run. ExplainConsent reads
 * the single word the service takes, separately, and both results fill one Explanation.
 */
#include "doc_tool/explanation.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "agreement/document.h"
#include "agreement/report.h"
#include "agreement/statuses.h"
#include "doc_tool/explain.h"
#include "doc_tool/surprises.h"
#include "platform/process/unique_fd.h"
#include "platform/text/percent_decoding.h"
#include "platform/text/utf8.h"
#include "runner/command_reading.h"
#include "service/consent_details.h"

namespace {

// True only for an existing regular file that the effective ids may execute; AT_EACCESS makes
// faccessat check the effective ids rather than the real ones.
bool IsExecutableFile(const std::string& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
         ::faccessat(AT_FDCWD, path.c_str(), X_OK, AT_EACCESS) == 0;
}

// Why the kernel would refuse to start the file; empty when it would start
// it, as far as can be told without trying.
std::string StartProblem(const std::string& path) {
  struct stat info;
  // The checks run in order and the first failing one is reported, so an executable directory
  // gives "it is not a regular file".
  if (::stat(path.c_str(), &info) != 0) return "it cannot be examined";
  if (!S_ISREG(info.st_mode)) return "it is not a regular file";
  if (::faccessat(AT_FDCWD, path.c_str(), X_OK, AT_EACCESS) != 0) return "it may not be executed";

  // cmdrunner starts the file itself, never through a shell: a text file
  // needs its own #! line. A file we may not read is given the benefit of
  // the doubt.
  const platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return std::string();
  char head[256];
  ssize_t n;
  // One read, retried only on EINTR, looks at no more than the first 256 bytes and may return
  // fewer.
  do {
    n = ::read(fd.Get(), head, sizeof head);
  } while (n < 0 && errno == EINTR);
  // A read error is also given the benefit of the doubt.
  if (n < 0) return std::string();
  const std::string_view start(head, static_cast<size_t>(n));
  // The ELF magic marks a binary program, which is accepted without further checks.
  if (start.starts_with("\x7f" "ELF")) return std::string();
  // An empty file (n == 0) also ends here.
  if (!start.starts_with("#!")) return "it is neither a program nor a script with a #! line";
  // The interpreter is the first word after "#!" and any spaces or tabs, ending at a space, tab or
  // newline; "#! /bin/sh -e\n" gives "/bin/sh", and a longer first line is cut at the buffer's
  // end.
  size_t begin = 2;
  while (begin < start.size() && (start[begin] == ' ' || start[begin] == '\t')) ++begin;
  size_t end = begin;
  while (end < start.size() && start[end] != ' ' && start[end] != '\t' && start[end] != '\n') ++end;
  const std::string interpreter(start.substr(begin, end - begin));
  // "#!\n" gives an empty name. The interpreter's own file is checked with IsExecutableFile but
  // not read for a #! line of its own.
  if (interpreter.empty() || !IsExecutableFile(interpreter)) {
    return "its #! line names no interpreter that can be started: " + Quote(interpreter);
  }
  return std::string();
}

// The words stand where cmdrunner's own arguments would, after its path.
std::vector<std::string> Arguments(const std::vector<std::string>& words) {
  // The fixed first entry puts the words at index 1 onward, as in cmdrunner's argv.
  std::vector<std::string> args{"cmdrunner"};
  args.insert(args.end(), words.begin(), words.end());
  return args;
}

// Fills explanation step by step and returns early where cmdrunner would stop, which leaves
// reaches_end false.
void ExplainRun(const std::vector<std::string>& args, Explanation& explanation) {
  // What cmdrunner would write to its debug log while reading is shown, not logged.
  CommandReading reading(args, [&explanation](std::string_view line) { explanation.debug_log.emplace_back(line); });
  const auto& refusal = reading.Refused();
  // This warning is added whether or not the reading is refused, and it tests the percent-decoded
  // word.
  if (reading.Word() && !platform::IsValidUtf8(platform::DecodePercent(*reading.Word()))) {
    explanation.warnings.emplace_back("the decoded word is not UTF-8, so cmdrunner reads all of it as ISO-8859-1");
  }
  if (refusal) {
    // A reason is given only for the no-commands refusal; other refusals carry just a status and
    // message.
    if (refusal->status == agreement::kNoCommandsStatus) explanation.reason = NoCommandsReason(reading.Decoded());
    explanation.status = refusal->status;
    explanation.message = std::string(refusal->message);
    return;
  }

  // Collects the element names that reading.Next passes over between commands; the callback also
  // sees non-element children but ignores them.
  std::vector<std::string> skipped;
  const auto skip = [&skipped](const platform::XmlNode& child) {
    if (child.IsElement()) skipped.push_back(child.Name());
  };
  while (const auto entry = reading.Next(skip)) {
    ExplainedCommand& explained = explanation.commands.emplace_back();
    explained.number = entry->number;
    explained.tool_path = entry->tool_path;
    // std::exchange gives the gathered names to this command and empties the list for the next
    // one.
    explained.skipped_before = std::exchange(skipped, {});
    explained.warnings = CommandSurprises(*entry);
    explained.values = entry->values;
    explained.fail_on_error = entry->fail_on_error;
    // Tells whether the document set fail_on_error itself rather than leaving it to the default.
    explained.fail_on_error_given = entry->command.HasValue(agreement::kFailOnError);

    const auto tool = entry->FindTool();
    // A missing tool stops the run whatever fail_on_error says; tool stays kMissing, and path and
    // argv stay empty.
    if (!tool) {
      explanation.not_reached = reading.CommandsAfter();
      explanation.status = agreement::kToolNotFoundStatus;
      explanation.message = agreement::ToolNotFound(entry->tool_path);
      return;
    }
    explained.path = tool->UnixPath();
    // argv starts with the resolved path and drops empty values, so values {"a", "", "b"} give
    // argv {path, "a", "b"}.
    explained.argv.push_back(explained.path);
    for (const auto& value : entry->values) {
      if (!value.empty()) explained.argv.push_back(value);
    }
    explained.start_problem = StartProblem(explained.path);
    // NUL bytes are looked for only when the file itself passed, and only the first offending
    // value is named, counted from 1.
    for (size_t v = 0; v < entry->values.size() && explained.start_problem.empty(); ++v) {
      if (entry->values[v].find('\0') != std::string::npos) {
        explained.start_problem = "value " + std::to_string(v + 1) + " holds a NUL byte, which no argument can carry";
      }
    }
    if (!explained.start_problem.empty()) {
      explained.tool = ExplainedCommand::Tool::kNotStartable;
      // An unstartable tool ends the run only when fail_on_error is set; otherwise the walk moves
      // on to the next command.
      if (explained.fail_on_error) {
        explanation.not_reached = reading.CommandsAfter();
        explanation.status = agreement::kUnhandledExceptionStatus;
        explanation.message =
            agreement::CommandErrorReportHead(agreement::kUnhandledExceptionStatus, explained.path, entry->values) +
            std::string(agreement::kLaunchFailed);
        return;
      }
      continue;
    }
    explained.tool = ExplainedCommand::Tool::kStartable;
    // Only startable tools with fail_on_error are listed, since their exit decides whether the run
    // goes on.
    if (explained.fail_on_error) explanation.stop_if_failing.push_back(explained.number);
  }
  // Whatever was skipped after the last command belongs to no command.
  explanation.skipped_after = std::move(skipped);
  explanation.reaches_end = true;
  // Nothing is written unless a tool fails where it stops the run.
  if (explanation.stop_if_failing.empty()) explanation.message = std::string();
}

}  // namespace

// Builds the same arguments as the run; CommandWord gives something other than a string_view
// unless there is exactly one word to take, and then nothing is asked.
ExplainedConsent ExplainConsent(const std::vector<std::string>& words) {
  const auto args = Arguments(words);
  const auto word = CommandWord(args);
  // The service takes one word; cmdrunner-ask refuses more itself.
  if (!std::holds_alternative<std::string_view>(word)) return {};
  const service::BatchReading reading = service::ReadBatch(std::get<std::string_view>(word));
  switch (reading.kind) {
    case service::BatchReading::Kind::kRun:
    {
      // The batch is asked about only if ComposeConsent says it can be; otherwise its text is
      // given as the reason for refusing.
      Consent consent = ComposeConsent(reading.commands);
      return {consent.can_ask ? ExplainedConsent::Kind::kAsk : ExplainedConsent::Kind::kRefused,
              std::move(consent.text)};
    }
    // These three readings are refused with the problem text the reading gives.
    case service::BatchReading::Kind::kRelativeTool:
    case service::BatchReading::Kind::kUnclearTool:
    case service::BatchReading::Kind::kInvalidWord:
      return {ExplainedConsent::Kind::kRefused, reading.problem};
    // An answered reading is left to cmdrunner, so it falls through to a kNone result.
    case service::BatchReading::Kind::kAnswered:
      break;
  }
  return {};
}

// The run and the consent are both derived from the same words, and neither depends on the other's
// outcome.
Explanation ExplainWords(const std::vector<std::string>& words) {
  Explanation explanation;
  ExplainRun(Arguments(words), explanation);
  explanation.consent = ExplainConsent(words);
  return explanation;
}
