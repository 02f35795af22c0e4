#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// What `cmdrunner WORD...` would do with these words, starting nothing: the
// facts that explain prints, as lines or as JSON. Read with cmdrunner's own
// reading of its arguments.

// One command, as cmdrunner would come to it.
struct ExplainedCommand {
  size_t number = 0;      // from 1
  std::string tool_path;  // decoded, as the document gives it
  // Element names of the children of commands that cmdrunner skips just
  // before this command.
  std::vector<std::string> skipped_before;
  std::vector<std::string> warnings;  // surprises in how cmdrunner reads it
  enum class Tool { kMissing, kStartable, kNotStartable } tool = Tool::kMissing;
  std::string path;           // the resolved path, unless missing
  std::string start_problem;  // why it cannot be started (kNotStartable)
  // The values as read, empty ones included; argv is path and the non-empty
  // ones (unless missing).
  std::vector<std::string> values;
  std::vector<std::string> argv;
  bool fail_on_error = false, fail_on_error_given = false;
};

// What the cmdrunner service would do with the one word: put it to polkit
// with this text, refuse it with this reason, or leave it to cmdrunner's own
// answer (nothing to ask).
struct ExplainedConsent {
  enum class Kind { kNone, kAsk, kRefused } kind = Kind::kNone;
  std::string text;
};

struct Explanation {
  // What cmdrunner would write to its debug log while reading the word.
  std::vector<std::string> debug_log;
  std::vector<std::string> warnings;  // about the whole word
  std::string reason;                 // why there are no commands, when there are none
  std::vector<ExplainedCommand> commands;
  std::vector<std::string> skipped_after;  // skipped after the last command read
  size_t not_reached = 0;                  // commands after the one where the run stops
  // The outcome. A run refused or stopped before its end: the status and
  // cmdrunner's message or report. A run that reaches every command
  // (reaches_end): status 0 and no message, unless a tool of stop_if_failing
  // fails (message then stays unset, the tool decides).
  bool reaches_end = false;
  int32_t status = 0;
  std::optional<std::string> message;
  std::vector<size_t> stop_if_failing;  // the commands whose failure would stop the run
  ExplainedConsent consent;
};

Explanation ExplainWords(const std::vector<std::string>& words);

// The consent alone (see ExplainedConsent).
ExplainedConsent ExplainConsent(const std::vector<std::string>& words);
