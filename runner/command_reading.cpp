/*
 * Turns cmdrunner's arguments into either a refusal or a lazy walk over the children of the
 * commands element. The constructor takes the one word through CommandWord, URL-decodes it and
 * parses it as XML, sending the parser's log lines to the caller's sink when one is given. It then
 * keeps the children of commands. Next turns each command child into a CommandEntry when asked,
 * and CommandsAfter counts the commands still ahead.
 */
#include "runner/command_reading.h"

#include "agreement/document.h"
#include "agreement/statuses.h"
#include "platform/process/debug_log.h"
#include "platform/text/text.h"
#include "xmldata/core_engine.h"
#include "xmldata/xml_extension_modified.h"

namespace {

// The name is compared ignoring case, so COMMAND and Command count too, while text and comment
// nodes ("#text", "#comment") never match.
bool IsCommand(const platform::XmlNode& child) {
  return platform::EqualsIgnoringCase(child.Name(), agreement::kCommand);
}

}  // namespace

std::optional<platform::FileItem> CommandEntry::FindTool() const {
  // FromPosixPath finds only a path that exists: one look is enough.
  return platform::FileItem::FromPosixPath(tool_path);
}

CommandReading::CommandReading(const std::vector<std::string>& args, const LogLines& log) {
  const auto word = CommandWord(args);
  if (const auto* refusal = std::get_if<Refusal>(&word)) {
    refusal_ = *refusal;
    return;
  }
  word_ = std::get<std::string_view>(word);
  decoded_ = CoreEngine::DecodingFromURLVRD(*word_);
  std::optional<XMLData> document;
  if (log) {
    const platform::ScopedLogSink sink(log);
    document = XMLExtensionModified::LoadXMLStr(decoded_);
  } else {
    document = XMLExtensionModified::LoadXMLStr(decoded_);
  }
  const auto commands = document->GetNode(agreement::kCommands);
  if (!commands) {
    refusal_ = Refusal{agreement::kNoCommandsStatus, agreement::kNoCommands};
    return;
  }
  // The nodes keep the document alive.
  children_ = commands->Children();
}

std::optional<CommandEntry> CommandReading::Next(const std::function<void(const platform::XmlNode&)>& skipped) {
  while (next_child_ < children_.size()) {
    const platform::XmlNode& child = children_[next_child_++];
    if (!IsCommand(child)) {
      if (skipped) skipped(child);
      continue;
    }
    // number comes from ++commands_read_, so only command children are counted: the first command
    // is 1 and skipped nodes in between do not raise it.
    CommandEntry entry{XMLData(child), {}, {}, false, ++commands_read_};
    entry.tool_path = entry.command.GetURLDecodedString(agreement::kToolPath, "", false);
    if (const auto arguments = entry.command.GetNode(agreement::kArguments)) {
      // Every child of arguments gives one value, text nodes included, and a child without a value
      // gives the empty string.
      for (const auto& item : arguments->Children()) {
        entry.values.push_back(XMLData(item).GetURLDecodedString(agreement::kValue, "", false));
      }
    }
    entry.fail_on_error = entry.command.GetBoolean(agreement::kFailOnError, false);
    return entry;
  }
  return std::nullopt;
}

// Counts from next_child_ without moving it, so the walk is unchanged; after the last command it
// gives 0 even when other nodes remain.
size_t CommandReading::CommandsAfter() const {
  size_t later = 0;
  for (size_t i = next_child_; i < children_.size(); ++i) {
    if (IsCommand(children_[i])) ++later;
  }
  return later;
}
