#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace service {

// Why a tool path may read as one path and run as another, or nothing when
// it reads as what runs. A `.` or `..` segment, or two slashes in a row
// (an empty segment, a trailing slash included), let a rule that compares a
// prefix, or a person reading the dialog, take the path for a place it does
// not name: `/usr/bin/../../tmp/x` starts with `/usr/bin/`. The reason
// quotes the path cut to a short line.
std::optional<std::string> UnclearToolPath(std::string_view path);

}  // namespace service
