#include "service/batch_reading.h"

#include "agreement/bus_names.h"
#include "agreement/document.h"
#include "agreement/statuses.h"
#include "platform/process/debug_log.h"
#include "platform/process/file_item.h"
#include "platform/text/shell_words.h"
#include "runner/command_reading.h"
#include "xmldata/core_engine.h"
#include "xmldata/xml_extension_modified.h"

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
  // What cmdrunner logs while reading the word is for cmdrunner to log when it
  // runs; the service and cmdrunner-doc read it quietly.
  const platform::ScopedLogSink quiet([](std::string_view) {});
  try {
    const std::vector<std::string> args{"cmdrunner", std::string(word)};
    if (NonBlankArguments(args).empty()) return Answered(agreement::kNoArgumentsStatus, agreement::kNoArguments);
    const XMLData document = XMLExtensionModified::LoadXMLStr(CoreEngine::DecodingFromURLVRD(word));
    const auto commands = document.GetNode(agreement::kCommands);
    if (!commands) return Answered(agreement::kNoCommandsStatus, agreement::kNoCommands);

    BatchReading reading;
    for (const auto& child : commands->Children()) {
      auto entry = ReadCommand(child);
      if (!entry) continue;
      // Under the service cmdrunner works in root's home folder: a relative
      // path would name something there, never what the caller had beside it.
      if (!entry->tool_path.empty() && entry->tool_path.front() != '/') {
        const std::string_view path[] = {entry->tool_path};
        return Problem(BatchReading::Kind::kRelativeTool,
                       "command " + std::to_string(reading.commands.size() + 1) + " names the relative tool path " +
                           platform::QuotedLine(path, 1024) +
                           ", which would be looked for in root's home folder: give an absolute path");
      }
      const auto tool = platform::FileItem::FromPosixPath(entry->tool_path);
      const bool exists = tool && tool->Exists();
      // cmdrunner refuses a missing first tool before it starts anything.
      if (!exists && reading.commands.empty()) {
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
