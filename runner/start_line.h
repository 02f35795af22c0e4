#pragma once

#include <string>
#include <vector>

// The line that says a tool starts: the tool and the values it gets, each
// word quoted where bash could read it as anything else, and the empty
// values, which it does not get, named apart. cmdrunner logs it as it
// starts each tool; the service logs the same line for what it was asked.
std::string StartLine(const std::string& tool_path, const std::vector<std::string>& values);
