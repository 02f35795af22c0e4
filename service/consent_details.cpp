#include "service/consent_details.h"

#include <algorithm>
#include <string_view>

#include "platform/text/json_text.h"
#include "platform/text/shell_words.h"
#include "platform/text/utf8.h"

namespace {

// Values are shown while the command lines fill at most this many bytes: a
// dialog an administrator reads through, not scrolls.
constexpr size_t kMessageBudget = 1024;
// Every tool path, whole, and every value, shown or counted, must fit in
// this many bytes, or nobody is asked: past it, a dialog is a list nobody
// reads.
constexpr size_t kLongestMessage = 4096;
// One value shows at most this many bytes of its quoted form: a long one
// cannot push the values after it out of sight.
constexpr size_t kValueShown = 128;

// polkit replaces "$(key)" in polkit.message with the detail of that name.
// A word may hold "$(", so every "$(" is written as "$\x28" inside $'...',
// which reads back to the same bytes. `quoted` is a word, or its start, as
// QuoteWord writes it: plain (no quote, no backslash) or $'...'.
std::string PolkitSafe(std::string quoted) {
  if (quoted.find("$(") == std::string::npos) return quoted;
  const bool plain = !quoted.starts_with("$'");
  std::string safe = plain ? "$'" : "";
  for (size_t at = 0; at < quoted.size(); ++at) {
    if (quoted.compare(at, 2, "$(") == 0) {
      safe += "$\\x28";
      ++at;
    } else {
      safe += quoted[at];
    }
  }
  if (plain) safe += "'";
  return safe;
}

// 1043 as "1,043".
std::string Grouped(size_t number) {
  const std::string digits = std::to_string(number);
  std::string grouped;
  for (size_t at = 0; at < digits.size(); ++at) {
    if (at > 0 && (digits.size() - at) % 3 == 0) grouped += ',';
    grouped += digits[at];
  }
  return grouped;
}

std::string Counted(size_t count, const char* one, const char* many) {
  return Grouped(count) + " " + (count == 1 ? one : many);
}

// A value as the dialog shows it: whole, or its start and how much of it
// is not shown. A value's own "[" stands only inside $'...', so no value
// can write a note.
std::string ValueText(std::string_view value) {
  const platform::QuotedStart start = platform::QuoteWordStart(value, kValueShown);
  std::string text = PolkitSafe(start.text);
  if (start.shown < value.size()) {
    text += "…[" + Counted(value.size() - start.shown, "more byte", "more bytes") + " not shown]";
  }
  return text;
}

// One command's line: its tool whole, its first k values as ValueText
// shows them, and a note that counts the rest.
class CommandLine {
 public:
  explicit CommandLine(const service::PlannedCommand& command) : tool_(PolkitSafe(platform::QuoteWord(command.tool))) {
    for (const auto& value : command.values) {
      // cmdrunner never passes an empty value: the line shows what the tool gets.
      if (value.empty()) continue;
      shown_.push_back(ValueText(value));
      bytes_.push_back(value.size());
    }
    left_bytes_.assign(bytes_.size() + 1, 0);
    for (size_t k = bytes_.size(); k-- > 0;) left_bytes_[k] = left_bytes_[k + 1] + bytes_[k];
    shown_length_.assign(1, tool_.size());
    for (const auto& text : shown_) shown_length_.push_back(shown_length_.back() + 1 + text.size());
  }

  size_t Values() const { return shown_.size(); }

  // The line's length with the first k values shown.
  size_t Length(size_t k) const { return shown_length_[k] + Note(k).size(); }

  // The shortest the line can be: a count may take more room than the
  // short values it stands for.
  size_t Least() const {
    size_t least = Length(0);
    for (size_t k = 1; k <= Values(); ++k) least = std::min(least, Length(k));
    return least;
  }

  std::string Text(size_t k) const {
    std::string line = tool_;
    for (size_t j = 0; j < k; ++j) line += " " + shown_[j];
    return line + Note(k);
  }

 private:
  std::string Note(size_t k) const {
    if (k == Values()) return {};
    const size_t count = Values() - k;
    return " [" + (k == 0 ? Counted(count, "value", "values") : Counted(count, "more value", "more values")) + ", " +
           Counted(left_bytes_[k], "byte", "bytes") + ", not shown]";
  }

  std::string tool_;
  std::vector<std::string> shown_;
  std::vector<size_t> bytes_, left_bytes_, shown_length_;
};

bool IsPrintableUtf8Line(std::string_view text) {
  if (!platform::IsValidUtf8(text)) return false;
  for (const char c : text) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return false;
  }
  return true;
}

}  // namespace

Consent ComposeConsent(const std::vector<service::PlannedCommand>& commands) {
  const size_t count = commands.size();
  std::vector<CommandLine> lines;
  std::vector<size_t> least;
  size_t least_total = 0;
  for (const auto& command : commands) {
    lines.emplace_back(command);
    least.push_back(1 + lines.back().Least());
    least_total += least.back();
  }
  if (least_total > kLongestMessage) {
    return {false, "the dialog cannot show this batch: its " + Counted(count, "command", "commands") +
                       ", each with its tool path whole and its values shown or counted, take at least " +
                       Grouped(least_total) + " bytes of the " + Grouped(kLongestMessage) +
                       " the dialog shows; run it as smaller batches"};
  }
  // A batch of many commands shows its lines at their shortest, and no more.
  const size_t budget = std::max(kMessageBudget, least_total);
  std::string message = "Authentication is required to run " + Counted(count, "command", "commands") + " as root:";
  // What the commands after this one need at their least: each command
  // shows as many of its values, in order, as leave them that room.
  size_t later = least_total, used = 0;
  for (size_t c = 0; c < count; ++c) {
    later -= least[c];
    size_t shown = lines[c].Values();
    while (shown > 0 && used + 1 + lines[c].Length(shown) + later > budget) --shown;
    message += "\n" + lines[c].Text(shown);
    used += 1 + lines[c].Length(shown);
  }
  return {true, std::move(message)};
}

std::string ToolsDetail(const std::vector<service::PlannedCommand>& commands) {
  std::string tools;
  for (const auto& command : commands) {
    if (!tools.empty()) tools += '\n';
    tools += IsPrintableUtf8Line(command.tool) ? command.tool : platform::QuoteWord(command.tool);
  }
  return tools;
}

std::string CommandsJson(const std::vector<service::PlannedCommand>& commands) {
  std::string json = "[";
  for (size_t i = 0; i < commands.size(); ++i) {
    if (i > 0) json += ',';
    json += '[';
    platform::AppendJsonString(json, commands[i].tool);
    for (const auto& value : commands[i].values) {
      if (value.empty()) continue;
      json += ',';
      platform::AppendJsonString(json, value);
    }
    json += ']';
  }
  return json + "]";
}

std::vector<std::pair<std::string, std::string>> ConsentDetails(const std::vector<service::PlannedCommand>& commands,
                                                                 const std::string& message) {
  return {
      {"command_count", std::to_string(commands.size())},
      {"tools", ToolsDetail(commands)},
      {"commands", CommandsJson(commands)},
      {"polkit.message", message},
      {"polkit.gettext_domain", "cmdrunner"},
  };
}
