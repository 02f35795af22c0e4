/*
 * Fills in the caller-facing texts that carry a value, building each from the fixed pieces
 * declared in messages.h so the wording stays exactly what callers match.
 */
#include "runner/messages.h"

#include "platform/text/text.h"

namespace messages {

std::string ToolNotFound(std::string_view tool_path) {
  std::string message(kToolNotFoundStart);
  message += tool_path;
  message += kToolNotFoundEnd;
  return message;
}

std::string LeftOutNote(uint64_t bytes, bool new_line) {
  std::string note = new_line ? std::string(platform::kEndOfLine) : std::string();
  note += "[" + std::to_string(bytes) + " more bytes of output left out: cmdrunner had no memory to hold them]";
  return note;
}

std::string CommandErrorReportHead(int32_t status, std::string_view tool_path,
                                   const std::vector<std::string>& values) {
  std::string report(kCommandErrorLine);
  report += platform::kEndOfLine;
  report += kErrorCodeStart;
  report += std::to_string(status);
  report += platform::kEndOfLine;
  report += kCommandStart;
  report += tool_path;
  report += " ";
  // Values are joined after a single space, so a command with no values leaves the Command line
  // ending in "tool_path ".
  report += platform::Join(values, " ");
  report += platform::kEndOfLine;
  report += kResultStart;
  return report;
}

}  // namespace messages
