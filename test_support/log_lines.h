#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace test_support {

// An end line taken apart: "<head> after <seconds> s; <rest>", where the
// seconds have three decimals.
struct EndLineParts {
  std::string head;  // "ended /bin/sh: status 3"
  double seconds = 0;
  std::string rest;  // "stdout 3 bytes, stderr 2 bytes..."
};
std::optional<EndLineParts> SplitEndLine(std::string_view line);

// A line cut short: "<kept>  # [<N> more bytes of this line left out]",
// maybe with a note of our own before the count ("  # NOTE; [<N> ...").
struct CutLineParts {
  std::string kept;
  uint64_t left_out = 0;
};
std::optional<CutLineParts> SplitCutLine(std::string_view line);

}  // namespace test_support
