#include "service/consent_details.h"

#include <algorithm>
#include <string_view>

#include "platform/text/shell_words.h"
#include "platform/text/utf8.h"

namespace {

// Values are shown while the command lines fill at most this many bytes: a
// dialog an administrator reads through, not scrolls.
constexpr size_t kMessageBudget = 1024;
// Every tool path and a count of every value must fit in this many bytes,
// or nobody is asked: past it, a dialog is a list nobody reads.
constexpr size_t kLongestMessage = 4096;
// One value shows at most this many bytes of its quoted form: a long one
// cannot push the values after it out of sight.
constexpr size_t kValueShown = 128;

constexpr char kHex[] = "0123456789abcdef";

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
// is not shown. Quoted words hold no "[", so no value can write the note.
std::string ValueText(std::string_view value) {
  const platform::QuotedStart start = platform::QuoteWordStart(value, kValueShown);
  std::string text = PolkitSafe(start.text);
  if (start.shown < value.size()) {
    text += "…[" + Counted(value.size() - start.shown, "more byte", "more bytes") + " not shown]";
  }
  return text;
}

// The note for the values from `first` on that the line leaves out.
std::string LeftOutNote(const std::vector<std::string_view>& values, size_t first) {
  if (first == values.size()) return {};
  size_t bytes = 0;
  for (size_t i = first; i < values.size(); ++i) bytes += values[i].size();
  const size_t count = values.size() - first;
  return " [" + (first == 0 ? Counted(count, "value", "values") : Counted(count, "more value", "more values")) +
         ", " + Counted(bytes, "byte", "bytes") + ", not shown]";
}

// The values cmdrunner passes: it never passes an empty one, and the line
// shows what the tool gets.
std::vector<std::string_view> PassedValues(const PlannedCommand& command) {
  std::vector<std::string_view> values;
  for (const auto& value : command.values) {
    if (!value.empty()) values.push_back(value);
  }
  return values;
}

void AppendJsonString(std::string& out, std::string_view text) {
  out += '"';
  for (size_t at = 0; at < text.size();) {
    const auto c = static_cast<unsigned char>(text[at]);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
      ++at;
    } else if (c < 0x20 || c == 0x7F) {
      out += "\\u00";
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
      ++at;
    } else if (c < 0x80) {
      out += static_cast<char>(c);
      ++at;
    } else {
      const size_t length = c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
      if (at + length <= text.size() && platform::IsValidUtf8(text.substr(at, length))) {
        out.append(text.substr(at, length));
        at += length;
      } else {
        out += "\\udc";
        out += kHex[c >> 4];
        out += kHex[c & 0xF];
        ++at;
      }
    }
  }
  out += '"';
}

bool IsPrintableUtf8Line(std::string_view text) {
  if (!platform::IsValidUtf8(text)) return false;
  for (const char c : text) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return false;
  }
  return true;
}

}  // namespace

Consent ComposeConsent(const std::vector<PlannedCommand>& commands) {
  const size_t count = commands.size();
  // Each command at its least: its tool, whole, and a count of its values.
  std::vector<std::string> tools;
  std::vector<std::vector<std::string_view>> values;
  std::vector<size_t> least;
  size_t least_total = 0;
  for (const auto& command : commands) {
    tools.push_back(PolkitSafe(platform::QuoteWord(command.tool)));
    values.push_back(PassedValues(command));
    least.push_back(1 + tools.back().size() + LeftOutNote(values.back(), 0).size());
    least_total += least.back();
  }
  if (least_total > kLongestMessage) {
    return {false, "the dialog cannot show this batch: its " + Counted(count, "tool path", "tool paths") +
                       ", each with a count of its values, take " + Grouped(least_total) + " bytes of the " +
                       Grouped(kLongestMessage) + " the dialog shows; run it as smaller batches"};
  }
  // A batch of many commands shows its tools and counts, and no more.
  const size_t budget = std::max(kMessageBudget, least_total);
  std::string message = "Authentication is required to run " + Counted(count, "command", "commands") + " as root:";
  // What the commands after this one need at their least.
  size_t later = least_total, used = 0;
  for (size_t c = 0; c < count; ++c) {
    later -= least[c];
    std::string line = tools[c];
    size_t shown = 0;
    for (; shown < values[c].size(); ++shown) {
      // Values are shown in order: the first that does not fit, with its
      // note of the rest, ends the line.
      std::string longer = line + " " + ValueText(values[c][shown]);
      if (used + 1 + longer.size() + LeftOutNote(values[c], shown + 1).size() + later > budget) break;
      line = std::move(longer);
    }
    line += LeftOutNote(values[c], shown);
    used += 1 + line.size();
    message += "\n" + line;
  }
  return {true, std::move(message)};
}

std::string ToolsDetail(const std::vector<PlannedCommand>& commands) {
  std::string tools;
  for (const auto& command : commands) {
    if (!tools.empty()) tools += '\n';
    tools += IsPrintableUtf8Line(command.tool) ? command.tool : platform::QuoteWord(command.tool);
  }
  return tools;
}

std::string CommandsJson(const std::vector<PlannedCommand>& commands) {
  std::string json = "[";
  for (size_t i = 0; i < commands.size(); ++i) {
    if (i > 0) json += ',';
    json += '[';
    AppendJsonString(json, commands[i].tool);
    for (const auto& value : commands[i].values) {
      if (value.empty()) continue;
      json += ',';
      AppendJsonString(json, value);
    }
    json += ']';
  }
  return json + "]";
}

std::vector<std::pair<std::string, std::string>> ConsentDetails(const std::vector<PlannedCommand>& commands,
                                                                 const std::string& message) {
  return {
      {"command_count", std::to_string(commands.size())},
      {"tools", ToolsDetail(commands)},
      {"commands", CommandsJson(commands)},
      {"polkit.message", message},
      {"polkit.gettext_domain", "cmdrunner"},
  };
}
