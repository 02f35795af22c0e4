#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/process/file_item.h"
#include "platform/xml/xml_node.h"
#include "runner/command_word.h"
#include "xmldata/xml_data.h"

// How cmdrunner reads its command line and its command document. Run reads
// the commands it runs with this, and so does everything that must predict
// what Run will do (the service, cmdrunner-doc explain).

// One command as Run reads it before starting its tool.
struct CommandEntry {
  XMLData command;                  // for further lookups (explain's questions)
  std::string tool_path;            // decoded
  std::vector<std::string> values;  // decoded, one per child of arguments, empty ones included
  bool fail_on_error = false;
  size_t number = 0;  // its place among the commands, from 1

  // The tool, looked for now: nothing when no item exists at the path. Run
  // asks just before it would start the tool, so a tool that an earlier
  // command of the batch made is found.
  std::optional<platform::FileItem> FindTool() const;
};

// cmdrunner's reading of its arguments: a refusal before any command, or the
// commands one at a time, in document order, each read only when asked for.
class CommandReading {
 public:
  // Where the lines that reading logs go (the document's parse failure).
  // Without one they are cmdrunner's debug log lines; whoever only predicts
  // a run hands in its own, so that it never writes cmdrunner's lines.
  using LogLines = std::function<void(std::string_view)>;

  // args[0] is the program's own path; args must outlive the reading.
  // Throws what the document's parsing throws (cmdrunner ends with -1).
  explicit CommandReading(const std::vector<std::string>& args, const LogLines& log = {});
  CommandReading(std::vector<std::string>&& args, const LogLines& log = {}) = delete;

  // Set when cmdrunner ends before reading any command: no word, more than
  // one, or no commands element. Next() then gives nothing.
  const std::optional<Refusal>& Refused() const { return refusal_; }

  // The one word, when there is one; and the document text it decodes to
  // (empty until the word is decoded).
  std::optional<std::string_view> Word() const { return word_; }
  const std::string& Decoded() const { return decoded_; }

  // The next command, or nothing after the last. Children of commands that
  // are not commands are passed over, and handed to skipped when given.
  std::optional<CommandEntry> Next(const std::function<void(const platform::XmlNode&)>& skipped = {});

  // How many commands come after the one read last.
  size_t CommandsAfter() const;

 private:
  std::optional<Refusal> refusal_;
  std::optional<std::string_view> word_;
  std::string decoded_;
  // The children of commands, counted once, and where the walk stands.
  platform::XmlNodeList children_;
  size_t next_child_ = 0, commands_read_ = 0;
};
