#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The command-error report: four lines joined by kLineEnd, no line end after
// the last,
//   Fatal Error: Command Error
//   Error Code: STATUS
//   Command: COMMAND LINE
//   Result: TEXT
// where TEXT is the tool's text as it stands, its own line ends included.
// Neither the command line nor the text is escaped, so a reader that does
// not know the command line cannot tell where it ends for certain.
namespace agreement {

inline constexpr std::string_view kLineEnd = "\n";

// The starts of the report's four lines.
inline constexpr std::string_view kCommandErrorLine = "Fatal Error: Command Error";
inline constexpr std::string_view kErrorCodeStart = "Error Code: ";
inline constexpr std::string_view kCommandStart = "Command: ";
inline constexpr std::string_view kResultStart = "Result: ";

// The launcher's text for a tool that could not be started (status -1).
inline constexpr std::string_view kLaunchFailed = "NSTaskMBS failed on 'launch' command.";

// The report's command line: the path cmdrunner started, a space, and every
// value, empty ones included, joined by spaces.
std::string CommandLine(std::string_view started_path, const std::vector<std::string>& values);

// The report up to and including "Result: "; the tool's text follows as it
// stands.
std::string CommandErrorReportHead(int32_t status, std::string_view started_path,
                                   const std::vector<std::string>& values);

// Ends a tool's text when the bytes after it did not fit in memory; starts
// on a line of its own when new_line is true.
std::string LeftOutNote(uint64_t bytes, bool new_line);

}  // namespace agreement
