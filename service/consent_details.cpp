#include "service/consent_details.h"

#include <string_view>

#include "platform/text/json_text.h"
#include "platform/text/shell_words.h"
#include "platform/text/utf8.h"

namespace {

// The command lines of the message fill at most this many bytes.
constexpr size_t kMessageBudget = 1024;

// polkit replaces "$(key)" in polkit.message with the detail of that name.
// A word may hold "$(", so every "$(" is written as "$\x28" inside $'...',
// which reads back to the same bytes.
std::string MessageWord(std::string_view word) {
  std::string quoted = platform::QuoteWord(word);
  if (quoted.find("$(") == std::string::npos) return quoted;
  // QuoteWord leaves a word plain (no quote, no backslash) or writes $'...'.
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

// The cut never splits a UTF-8 character.
std::string CutTo(std::string text, size_t limit) {
  if (text.size() <= limit) return text;
  size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  text.resize(end);
  return text + "…";
}

std::string CommandLine(const service::PlannedCommand& command, size_t limit) {
  std::string line = MessageWord(command.tool);
  for (const auto& value : command.values) {
    // cmdrunner never passes an empty value: the line shows what the tool gets.
    if (value.empty()) continue;
    const std::string word = MessageWord(value);
    if (line.size() + 1 + word.size() > limit) return CutTo(line + " " + word, limit);
    line += " " + word;
  }
  return CutTo(std::move(line), limit);
}

bool IsPrintableUtf8Line(std::string_view text) {
  if (!platform::IsValidUtf8(text)) return false;
  for (const char c : text) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return false;
  }
  return true;
}

}  // namespace

std::string ConsentMessage(const std::vector<service::PlannedCommand>& commands) {
  const size_t count = commands.size();
  std::string message = "Authentication is required to run " + std::to_string(count) +
                        (count == 1 ? " command" : " commands") + " as the administrator:";
  size_t used = 0, shown = 0;
  for (; shown < count; ++shown) {
    const size_t later = count - shown - 1;
    // Room for the note, in case the next line does not fit.
    const size_t note = later > 0 ? 32 : 0;
    const size_t room = kMessageBudget > used + note ? kMessageBudget - used - note : 0;
    std::string line = CommandLine(commands[shown], shown == 0 ? kMessageBudget - note : SIZE_MAX);
    if (shown > 0 && line.size() + 1 > room) break;
    message += "\n" + line;
    used += line.size() + 1;
  }
  if (shown < count) message += "\n… and " + std::to_string(count - shown) + " more";
  return message;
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

std::vector<std::pair<std::string, std::string>> ConsentDetails(const std::vector<service::PlannedCommand>& commands) {
  return {
      {"command_count", std::to_string(commands.size())},
      {"tools", ToolsDetail(commands)},
      {"commands", CommandsJson(commands)},
      {"polkit.message", ConsentMessage(commands)},
      {"polkit.gettext_domain", "cmdrunner"},
  };
}
