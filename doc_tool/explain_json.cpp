/*
 * Writes the explanation of a list of words as a single line of JSON. ExplainJson builds the
 * Explanation once, prints it with PrintExplanation into a string to keep the text lines, and then
 * writes a top object with its members in a fixed order: schema, debug log, warnings, reason,
 * commands, skipped elements, not-reached count, outcome, consent and those lines. Object appends
 * to one shared string and depends on scope: its constructor writes the opening brace and its
 * destructor the closing one, so a nested object must go out of scope before its parent's next
 * member is written.
 */
#include "doc_tool/explain_json.h"

#include <sstream>

#include "doc_tool/explain.h"
#include "doc_tool/explanation.h"
#include "platform/text/json_text.h"

namespace {

// Written as the "schema" member of every object that ExplainJson prints.
constexpr int kSchema = 1;

// A JSON object written member by member.
class Object {
 public:
  // Keeps a reference to the output string, so the string must outlive the object. Copying is
  // deleted because a copy would write a second closing brace.
  explicit Object(std::string& out) : out_(out) { out_ += '{'; }
  ~Object() { out_ += '}'; }
  Object(const Object&) = delete;
  Object& operator=(const Object&) = delete;

  // Writes a comma before every member but the first, then the quoted name and a colon. It returns
  // the string so that the caller appends the value straight after.
  std::string& Member(std::string_view name) {
    if (!first_) out_ += ',';
    first_ = false;
    platform::AppendJsonString(out_, name);
    out_ += ':';
    return out_;
  }
  void Text(std::string_view name, std::string_view text) { platform::AppendJsonString(Member(name), text); }
  void OptionalText(std::string_view name, const std::optional<std::string>& text) {
    if (text) return Text(name, *text);
    // An absent text is written as JSON null, not as "", so an empty text and a missing one stay
    // distinct.
    Member(name) += "null";
  }
  void Number(std::string_view name, long long number) { Member(name) += std::to_string(number); }
  void Boolean(std::string_view name, bool value) { Member(name) += value ? "true" : "false"; }
  void Texts(std::string_view name, const std::vector<std::string>& texts) {
    std::string& out = Member(name);
    out += '[';
    for (size_t i = 0; i < texts.size(); ++i) {
      if (i > 0) out += ',';
      platform::AppendJsonString(out, texts[i]);
    }
    out += ']';
  }
  void Numbers(std::string_view name, const std::vector<size_t>& numbers) {
    std::string& out = Member(name);
    out += '[';
    for (size_t i = 0; i < numbers.size(); ++i) out += (i > 0 ? "," : "") + std::to_string(numbers[i]);
    out += ']';
  }

 private:
  std::string& out_;
  bool first_ = true;
};

// kNotStartable breaks to the final return, which also covers any value outside the listed
// enumerators.
std::string_view ToolState(ExplainedCommand::Tool tool) {
  switch (tool) {
    case ExplainedCommand::Tool::kMissing:
      return "missing";
    case ExplainedCommand::Tool::kStartable:
      return "can be started";
    case ExplainedCommand::Tool::kNotStartable:
      break;
  }
  return "cannot be started";
}

std::string_view ConsentKind(ExplainedConsent::Kind kind) {
  switch (kind) {
    case ExplainedConsent::Kind::kAsk:
      return "ask";
    case ExplainedConsent::Kind::kRefused:
      return "refused";
    case ExplainedConsent::Kind::kNone:
      break;
  }
  return "none";
}

void AppendCommand(std::string& out, const ExplainedCommand& command) {
  Object object(out);
  object.Number("number", static_cast<long long>(command.number));
  object.Text("tool_path", command.tool_path);
  object.Texts("skipped_before", command.skipped_before);
  object.Texts("warnings", command.warnings);
  object.Text("tool", ToolState(command.tool));
  const bool found = command.tool != ExplainedCommand::Tool::kMissing;
  // "path" is null only for a missing tool, and "start_problem" is null unless the tool exists but
  // cannot be started.
  object.OptionalText("path", found ? std::optional(command.path) : std::nullopt);
  object.OptionalText("start_problem", command.tool == ExplainedCommand::Tool::kNotStartable
                                           ? std::optional(command.start_problem)
                                           : std::nullopt);
  object.Texts("values", command.values);
  object.Texts("argv", command.argv);
  // The left-out positions are worked out again from the values, counted from 1: values {"-l", "",
  // "x"} give [2].
  std::vector<size_t> left_out;
  for (size_t v = 0; v < command.values.size(); ++v) {
    if (command.values[v].empty()) left_out.push_back(v + 1);
  }
  object.Numbers("left_out", left_out);
  object.Boolean("fail_on_error", command.fail_on_error);
  object.Boolean("fail_on_error_given", command.fail_on_error_given);
}

}  // namespace

void ExplainJson(const std::vector<std::string>& words, std::ostream& out) {
  const Explanation explanation = ExplainWords(words);
  std::ostringstream text;
  PrintExplanation(explanation, text);
  std::vector<std::string> lines;
  std::istringstream read_back(text.str());
  // Each printed line is kept without its line break, for the "lines" member written last.
  for (std::string line; std::getline(read_back, line);) lines.push_back(line);

  std::string json;
  {
    // The block scope makes top's destructor append the final brace before json is written out
    // below.
    Object top(json);
    top.Number("schema", kSchema);
    top.Texts("debug_log", explanation.debug_log);
    top.Texts("warnings", explanation.warnings);
    // An empty reason is written as null.
    top.OptionalText("reason", explanation.reason.empty() ? std::nullopt : std::optional(explanation.reason));
    // The commands array is written by hand into the member's string, and each element is an
    // Object that closes before the next comma.
    std::string& commands = top.Member("commands");
    commands += '[';
    for (size_t i = 0; i < explanation.commands.size(); ++i) {
      if (i > 0) commands += ',';
      AppendCommand(commands, explanation.commands[i]);
    }
    commands += ']';
    top.Texts("skipped_after", explanation.skipped_after);
    top.Number("not_reached", static_cast<long long>(explanation.not_reached));
    {
      // Member returns the shared string, so the nested object writes straight into it; its own
      // scope closes it before "consent" begins.
      Object outcome(top.Member("outcome"));
      outcome.Boolean("reaches_end", explanation.reaches_end);
      outcome.Number("status", explanation.status);
      // The low eight bits of the status, as a parent sees it: -104 gives 152.
      outcome.Number("parent_sees", explanation.status & 0xFF);
      outcome.OptionalText("message", explanation.message);
      outcome.Numbers("stop_if_failing", explanation.stop_if_failing);
    }
    {
      Object consent(top.Member("consent"));
      consent.Text("kind", ConsentKind(explanation.consent.kind));
      consent.OptionalText("text", explanation.consent.kind == ExplainedConsent::Kind::kNone
                                       ? std::nullopt
                                       : std::optional(explanation.consent.text));
    }
    top.Texts("lines", lines);
  }
  out << json << "\n";
}
