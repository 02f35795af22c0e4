#include "runner/start_line.h"

#include <algorithm>
#include <string_view>

#include "platform/process/debug_log.h"
#include "platform/text/shell_words.h"

namespace {

// Empty values named one by one in the start line; the rest are counted.
constexpr size_t kEmptyValuesNamed = 8;

// "value 2 was empty and left out", "values 2, 5 and 7 were ...", or
// nothing when no value is empty. Numbered from 1, as the document holds
// them.
std::string EmptyValuesNote(const std::vector<std::string>& values) {
  std::vector<size_t> empty;
  for (size_t i = 0; i < values.size(); ++i) {
    if (values[i].empty()) empty.push_back(i + 1);
  }
  if (empty.empty()) return {};
  if (empty.size() == 1) return "value " + std::to_string(empty[0]) + " was empty and left out";
  const size_t named = std::min(empty.size(), kEmptyValuesNamed);
  std::string note = "values ";
  for (size_t i = 0; i < named; ++i) {
    if (i != 0) note += (i + 1 == named && named == empty.size()) ? " and " : ", ";
    note += std::to_string(empty[i]);
  }
  if (named < empty.size()) note += " and " + std::to_string(empty.size() - named) + " more";
  return note + " were empty and left out";
}

}  // namespace

std::string StartLine(const std::string& tool_path, const std::vector<std::string>& values) {
  std::vector<std::string_view> words;
  words.reserve(values.size() + 1);
  words.emplace_back(tool_path);
  for (const std::string& value : values) {
    if (!value.empty()) words.emplace_back(value);
  }
  return platform::QuotedLine(words, platform::kLongestLogLine, EmptyValuesNote(values));
}
