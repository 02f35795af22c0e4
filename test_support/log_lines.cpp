/*
 * Splits log lines into parts the tests can compare. End lines yield their head, their elapsed
 * seconds and their rest. Cut lines yield the text kept and the count of bytes left out. Anything
 * not in the expected shape yields nullopt rather than a partial result.
 */
#include "test_support/log_lines.h"

#include <cctype>
#include <charconv>

namespace test_support {

namespace {

bool AllDigits(std::string_view text) {
  if (text.empty()) return false;
  for (const char c : text) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

}  // namespace

std::optional<EndLineParts> SplitEndLine(std::string_view line) {
  // rfind, so a head that itself holds " after " still splits at the last one.
  const size_t after = line.rfind(" after ");
  if (after == std::string_view::npos) return std::nullopt;
  const size_t unit = line.find(" s; ", after);
  if (unit == std::string_view::npos) return std::nullopt;
  // 7 is the length of " after ".
  const std::string_view seconds = line.substr(after + 7, unit - after - 7);
  const size_t point = seconds.find('.');
  // "12.345" passes; "12.3", ".345" (empty integer part) and "12" (no point) all fail.
  if (point == std::string_view::npos || !AllDigits(seconds.substr(0, point)) ||
      seconds.size() - point - 1 != 3 || !AllDigits(seconds.substr(point + 1))) {
    return std::nullopt;
  }
  // unit + 4 skips the " s; " separator.
  return EndLineParts{std::string(line.substr(0, after)), std::stod(std::string(seconds)),
                      std::string(line.substr(unit + 4))};
}

std::optional<CutLineParts> SplitCutLine(std::string_view line) {
  constexpr std::string_view kEnd = " more bytes of this line left out]";
  if (!line.ends_with(kEnd)) return std::nullopt;
  // Our notes hold no "  # ", which a quoted word may.
  const size_t note = line.rfind("  # ");
  const size_t open = line.rfind('[');
  // A '[' before the note belongs to the kept text, not to the count, so the line is rejected.
  if (note == std::string_view::npos || open == std::string_view::npos || open < note) return std::nullopt;
  // The count runs from just after '[' up to kEnd: "[42 more bytes…" gives "42".
  const std::string_view count = line.substr(open + 1, line.size() - kEnd.size() - open - 1);
  if (!AllDigits(count)) return std::nullopt;
  CutLineParts parts{std::string(line.substr(0, note)), 0};
  // A count too large for uint64_t makes from_chars report out of range and leave left_out at 0.
  std::from_chars(count.data(), count.data() + count.size(), parts.left_out);
  return parts;
}

}  // namespace test_support
