#include "runner/messages.h"

#include "platform/text/text.h"

namespace messages {

std::string ToolNotFound(std::string_view tool_path) {
  std::string message = "Fatal Error: Helper tool '";
  message += tool_path;
  message += "' could not be found on this system.";
  return message;
}

std::string LeftOutNote(uint64_t bytes, bool new_line) {
  std::string note = new_line ? std::string(platform::kEndOfLine) : std::string();
  note += "[" + std::to_string(bytes) + " more bytes of output left out: cmdrunner had no memory to hold them]";
  return note;
}

std::string CommandErrorReportHead(int32_t status, std::string_view tool_path,
                                   const std::vector<std::string>& values) {
  std::string report = "Fatal Error: Command Error";
  report += platform::kEndOfLine;
  report += "Error Code: " + std::to_string(status);
  report += platform::kEndOfLine;
  report += "Command: ";
  report += tool_path;
  report += " ";
  report += platform::Join(values, " ");
  report += platform::kEndOfLine;
  report += "Result: ";
  return report;
}

}  // namespace messages
