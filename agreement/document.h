#pragma once

#include <string_view>

// The command document's element names. The top element's name is free;
// kCommands is its child, kCommand (any letter case) each child of that which
// is run, and the rest are children of a command, kValue a child of each item
// of kArguments.
namespace agreement {

inline constexpr std::string_view kCommands = "commands";
inline constexpr std::string_view kCommand = "command";
inline constexpr std::string_view kToolPath = "tool_path";
inline constexpr std::string_view kArguments = "arguments";
inline constexpr std::string_view kValue = "value";
inline constexpr std::string_view kFailOnError = "fail_on_error";

// What our own writers call the top element and each item of kArguments.
inline constexpr std::string_view kJob = "job";
inline constexpr std::string_view kArgument = "argument";

}  // namespace agreement
