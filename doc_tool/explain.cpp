#include "doc_tool/explain.h"

#include "agreement/report.h"
#include "agreement/statuses.h"
#include "client/shown_text.h"
#include "doc_tool/consent_line.h"
#include "doc_tool/explanation.h"
#include "platform/text/text.h"

namespace {

void Skipped(std::ostream& out, const std::vector<std::string>& names) {
  for (const auto& name : names) out << "skipped: <" << name << "> is not a command\n";
}

void Block(std::ostream& out, const ExplainedCommand& command) {
  out << "command " << command.number << "\n";
  out << "  tool_path: " << Quote(command.tool_path) << "\n";
  for (const auto& warning : command.warnings) out << "  warning: " << warning << "\n";
  if (command.tool == ExplainedCommand::Tool::kMissing) {
    out << "  tool: missing\n";
    return;
  }
  const bool startable = command.tool == ExplainedCommand::Tool::kStartable;
  out << "  tool: " << Quote(command.path) << " exists";
  out << (startable ? " and can be started" : " but cannot be started: " + command.start_problem) << "\n";
  out << "  argv[0]: " << Quote(command.path) << "\n";
  size_t argc = 1;
  for (size_t v = 0; v < command.values.size(); ++v) {
    if (command.values[v].empty()) {
      out << "  left out: value " << v + 1 << " (empty)\n";
      continue;
    }
    out << "  argv[" << argc++ << "]: " << Quote(command.values[v]) << "\n";
  }
  out << "  fail_on_error: " << (command.fail_on_error ? "true" : "false")
      << (command.fail_on_error_given ? "" : " (not given)") << "\n";
  if (!startable) {
    out << "  start fails: status -1, result " << Quote(agreement::kLaunchFailed) << "\n";
    return;
  }
  out << (command.fail_on_error ? "  if the tool fails: the run stops with the report and its status\n"
                                : "  if the tool fails: cmdrunner goes on\n");
}

void Outcome(std::ostream& out, const Explanation& explanation) {
  if (!explanation.reaches_end) {
    out << "outcome: status " << explanation.status << " (a parent sees " << (explanation.status & 0xFF) << ")\n";
    out << "message: " << Quote(explanation.message.value_or("")) << "\n";
    return;
  }
  if (explanation.stop_if_failing.empty()) {
    out << "outcome: status 0 (a parent sees 0), whatever the tools' statuses\n";
    return;
  }
  std::vector<std::string> numbers;
  for (const size_t n : explanation.stop_if_failing) numbers.push_back(std::to_string(n));
  std::string commands_text = numbers.back();
  if (numbers.size() > 1) {
    numbers.pop_back();
    commands_text = platform::Join(numbers, ", ") + " or " + commands_text;
  }
  out << "outcome: status 0 (a parent sees 0) unless the tool of command " << commands_text << " fails\n";
}

}  // namespace

std::string Quote(std::string_view text) { return cmdrunner::ShownText(text); }

void Explain(const std::vector<std::string>& words, std::ostream& out) { PrintExplanation(ExplainWords(words), out); }

void PrintExplanation(const Explanation& explanation, std::ostream& out) {
  for (const auto& line : explanation.debug_log) out << "debug log: " << Quote(line) << "\n";
  for (const auto& warning : explanation.warnings) out << "warning: " << warning << "\n";
  if (!explanation.reason.empty()) out << "reason: " << explanation.reason << "\n";
  for (const auto& command : explanation.commands) {
    Skipped(out, command.skipped_before);
    Block(out, command);
  }
  Skipped(out, explanation.skipped_after);
  if (explanation.not_reached > 0) {
    out << "not reached: " << explanation.not_reached << " more command" << (explanation.not_reached == 1 ? "" : "s")
        << "\n";
  }
  Outcome(out, explanation);
  PrintConsent(explanation.consent, out);
}
