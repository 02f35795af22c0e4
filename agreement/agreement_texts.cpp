// Prints every agreed status and text as one JSON object, so that the Python
// client's test can hold its own copies against these.
#include <cstdio>
#include <string>
#include <string_view>

#include "agreement/document.h"
#include "agreement/statuses.h"
#include "agreement/report.h"

namespace {

std::string Json(std::string_view text) {
  std::string json = "\"";
  for (const char c : text) {
    const auto b = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      json += '\\';
      json += c;
    } else if (b < 0x20) {
      char escape[8];
      // Six characters plus the ending NUL fit in the 8-byte buffer.
      std::snprintf(escape, sizeof escape, "\\u%04x", b);
      json += escape;
    } else {
      json += c;
    }
  }
  return json + "\"";
}

}  // namespace

int main() {
  using namespace agreement;
  // Each status becomes a bare JSON number through to_string, and each text becomes a quoted JSON
  // string through Json.
  const std::pair<std::string_view, std::string> entries[] = {
      {"NO_ARGUMENTS_STATUS", std::to_string(kNoArgumentsStatus)},
      {"INVALID_ARGUMENT_COUNT_STATUS", std::to_string(kInvalidArgumentCountStatus)},
      {"NO_COMMANDS_STATUS", std::to_string(kNoCommandsStatus)},
      {"TOOL_NOT_FOUND_STATUS", std::to_string(kToolNotFoundStatus)},
      {"UNHANDLED_EXCEPTION_STATUS", std::to_string(kUnhandledExceptionStatus)},
      {"ELEVATION_DISMISSED_STATUS", std::to_string(kElevationDismissedStatus)},
      {"ELEVATION_REFUSED_STATUS", std::to_string(kElevationRefusedStatus)},
      {"NO_ARGUMENTS", Json(kNoArguments)},
      {"INVALID_ARGUMENT_COUNT", Json(kInvalidArgumentCount)},
      {"NO_COMMANDS", Json(kNoCommands)},
      {"UNHANDLED_EXCEPTION", Json(kUnhandledException)},
      {"TOOL_NOT_FOUND_START", Json(kToolNotFoundStart)},
      {"TOOL_NOT_FOUND_END", Json(kToolNotFoundEnd)},
      {"LINE_END", Json(kLineEnd)},
      {"COMMAND_ERROR", Json(kCommandErrorLine)},
      {"ERROR_CODE_START", Json(kErrorCodeStart)},
      {"COMMAND_START", Json(kCommandStart)},
      {"RESULT_START", Json(kResultStart)},
      {"LAUNCH_FAILED", Json(kLaunchFailed)},
      {"COMMANDS", Json(kCommands)},
      {"COMMAND", Json(kCommand)},
      {"TOOL_PATH", Json(kToolPath)},
      {"ARGUMENTS", Json(kArguments)},
      {"VALUE", Json(kValue)},
      {"FAIL_ON_ERROR", Json(kFailOnError)},
      {"JOB", Json(kJob)},
      {"ARGUMENT", Json(kArgument)},
  };
  std::string json = "{";
  for (const auto& [name, value] : entries) {
    // The separator goes before every entry but the first. Until then json holds only "{", whose
    // size is 1.
    if (json.size() > 1) json += ",\n ";
    json += Json(name) + ": " + value;
  }
  json += "}\n";
  std::fputs(json.c_str(), stdout);
  // Returns 1 when any write to standard output failed or the flush fails, so the test sees
  // cut-short output as a failure rather than reading a partial object.
  return std::ferror(stdout) || std::fflush(stdout) != 0 ? 1 : 0;
}
