#include "service/batch_reading.h"

#include "agreement/bus_names.h"
#include "agreement/statuses.h"
#include "platform/text/shell_words.h"
#include "runner/command_reading.h"
#include "service/tool_path_check.h"

namespace service {

namespace {

BatchReading Answered(int32_t status, std::string_view report) {
  BatchReading reading;
  reading.kind = BatchReading::Kind::kAnswered;
  reading.status = status;
  reading.report = report;
  return reading;
}

BatchReading Problem(BatchReading::Kind kind, std::string problem) {
  BatchReading reading;
  reading.kind = kind;
  reading.problem = std::move(problem);
  return reading;
}

}  // namespace

BatchReading ReadBatch(std::string_view word) {
  if (word.size() > agreement::kLongestWord) {
    return Problem(BatchReading::Kind::kInvalidWord, "the word is " + std::to_string(word.size()) +
                                                         " bytes long; one argument holds at most " +
                                                         std::to_string(agreement::kLongestWord));
  }
  if (word.find('\0') != std::string_view::npos) {
    return Problem(BatchReading::Kind::kInvalidWord, "the word holds a NUL byte, which no argument can carry");
  }
  try {
    const std::vector<std::string> args{"cmdrunner", std::string(word)};
    // What cmdrunner logs while reading the word is for cmdrunner to log when
    // it runs; the service reads it quietly.
    CommandReading commands(args, [](std::string_view) {});
    if (const auto& refusal = commands.Refused()) return Answered(refusal->status, refusal->message);

    BatchReading reading;
    while (auto entry = commands.Next()) {
      // Under the service cmdrunner works in root's home folder: a relative
      // path would name something there, never what the caller had beside it.
      if (!entry->tool_path.empty() && entry->tool_path.front() != '/') {
        return Problem(BatchReading::Kind::kRelativeTool,
                       "command " + std::to_string(entry->number) + " names the relative tool path " +
                           platform::QuotedPath(entry->tool_path) +
                           ", which would be looked for in root's home folder: give an absolute path");
      }
      if (auto unclear = UnclearToolPath(entry->tool_path)) {
        BatchReading refused = Problem(BatchReading::Kind::kUnclearTool,
                                       "command " + std::to_string(entry->number) + ": " + std::move(*unclear));
        refused.commands = std::move(reading.commands);
        refused.commands.push_back({entry->tool_path, std::move(entry->values)});
        return refused;
      }
      const auto tool = entry->FindTool();
      // cmdrunner refuses a missing first tool before it starts anything; a
      // later one may be made by the commands before it.
      if (!tool && entry->number == 1) {
        return Answered(agreement::kToolNotFoundStatus, agreement::ToolNotFound(entry->tool_path));
      }
      reading.commands.push_back({tool ? tool->UnixPath() : entry->tool_path, std::move(entry->values)});
    }
    // An empty batch runs nothing, so there is nothing to consent to.
    if (reading.commands.empty()) return Answered(0, "");
    return reading;
  } catch (...) {
    return Answered(agreement::kUnhandledExceptionStatus, agreement::kUnhandledException);
  }
}

}  // namespace service
