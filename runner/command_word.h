#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

// How cmdrunner takes its one word from its arguments. cmdrunner-ask counts
// the words a caller gives it by this rule too, so this part of the reading
// stands on the text code alone (no XML).

// Why cmdrunner ends before it starts any tool: its status and the one
// message it writes.
struct Refusal {
  int32_t status = 0;
  std::string_view message;
};

// args[0] is the program's own path. The one word after it that is not blank,
// untrimmed (a view into args); or cmdrunner's refusal when no word (-101) or
// more than one (-102) is not blank.
std::variant<std::string_view, Refusal> CommandWord(const std::vector<std::string>& args);
// The view would outlive the arguments.
std::variant<std::string_view, Refusal> CommandWord(std::vector<std::string>&& args) = delete;
