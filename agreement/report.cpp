/*
 * Builds the command-error report from the agreed line starts: CommandErrorReportHead stacks the
 * first three lines and "Result: ", using CommandLine for the third, and a caller appends
 * LeftOutNote after the tool's text when bytes were left out.
 */
#include "agreement/report.h"

namespace agreement {

std::string CommandLine(std::string_view started_path, const std::vector<std::string>& values) {
  // The space always follows the path, even with no values. For example, path "/bin/ls" with
  // values {"-l", ""} gives "/bin/ls -l ", and with no values it gives "/bin/ls ".
  std::string line(started_path);
  line += ' ';
  for (size_t i = 0; i < values.size(); ++i) {
    if (i != 0) line += ' ';
    line += values[i];
  }
  return line;
}

std::string CommandErrorReportHead(int32_t status, std::string_view started_path,
                                   const std::vector<std::string>& values) {
  std::string report(kCommandErrorLine);
  report += kLineEnd;
  report += kErrorCodeStart;
  report += std::to_string(status);
  report += kLineEnd;
  report += kCommandStart;
  report += CommandLine(started_path, values);
  report += kLineEnd;
  report += kResultStart;
  return report;
}

std::string LeftOutNote(uint64_t bytes, bool new_line) {
  std::string note = new_line ? std::string(kLineEnd) : std::string();
  note += "[" + std::to_string(bytes) + " more bytes of output left out: cmdrunner had no memory to hold them]";
  return note;
}

}  // namespace agreement
