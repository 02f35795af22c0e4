#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// What cmdrunner tells its caller besides the command-error report, word for
// word: its own statuses and the message that goes with each. Callers match
// these texts, so every place that writes or reads them takes them from here.
namespace agreement {

inline constexpr int32_t kNoArgumentsStatus = -101;
inline constexpr int32_t kInvalidArgumentCountStatus = -102;
inline constexpr int32_t kNoCommandsStatus = -103;
inline constexpr int32_t kToolNotFoundStatus = -104;
// Also the status of a tool that could not be started.
inline constexpr int32_t kUnhandledExceptionStatus = -1;

inline constexpr std::string_view kNoArguments = "Fatal Error: No arguments were specified.";
inline constexpr std::string_view kInvalidArgumentCount = "Fatal Error: Invalid argument count.";
inline constexpr std::string_view kNoCommands = "Fatal Error: No commands specified";
inline constexpr std::string_view kUnhandledException = "Fatal Error: Unhandled exception.";

// The parts of the not-found message around the tool path.
inline constexpr std::string_view kToolNotFoundStart = "Fatal Error: Helper tool '";
inline constexpr std::string_view kToolNotFoundEnd = "' could not be found on this system.";

std::string ToolNotFound(std::string_view tool_path);

// pkexec's own statuses for a run polkit did not consent to, which
// cmdrunner-ask answers too: the authentication dialog was dismissed, or the
// caller is not authorised (or, for cmdrunner-ask, there was no service to
// ask).
inline constexpr int kElevationDismissedStatus = 126;
inline constexpr int kElevationRefusedStatus = 127;

}  // namespace agreement
