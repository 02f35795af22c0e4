// Writing command documents: the compact, doubly encoded word for cmdrunner
// and the indented, readable form for people.
#include <cmdrunner/client.h>

#include "agreement/document.h"
#include "client/readable_writer.h"
#include "client/xml_text.h"
#include "platform/text/utf8.h"

namespace cmdrunner {

namespace {

constexpr std::string_view kDeclaration = R"(<?xml version="1.0" encoding="UTF-8"?>)";

std::string Place(size_t command, std::string_view what) {
  return "command " + std::to_string(command + 1) + ", " + std::string(what);
}

std::string ValuePlace(size_t command, size_t value) {
  return Place(command, "value " + std::to_string(value + 1));
}

// Why the text cannot travel in a word unchanged; empty when it can.
std::string WordProblem(std::string_view text) {
  if (text.find('\0') != std::string_view::npos) return "holds a NUL byte, which no path or argument can carry";
  if (!platform::IsValidUtf8(text)) return "is not UTF-8 text (cmdrunner would read it as ISO-8859-1)";
  return std::string();
}

// Why the text cannot stand in a readable document; empty when it can.
std::string ReadableProblem(std::string_view text) {
  if (!platform::IsValidUtf8(text)) return "is not UTF-8 text";
  if (!IsXmlText(text)) return "holds a control character that XML 1.0 cannot carry";
  return std::string();
}

// cmdrunner leaves an empty value out of the tool's argv, so every value
// after it would reach the tool one place earlier than written: the tool
// would take a value meant for one option as another's, or miss that one
// was meant to be given at all.
constexpr std::string_view kEmptyValue =
    " is empty, and cmdrunner passes no empty value to a tool: the values after it would move up one place. "
    "Leave the value out instead";

std::string OpenTag(std::string_view name) { return "<" + std::string(name) + ">"; }
std::string CloseTag(std::string_view name) { return "</" + std::string(name) + ">"; }

enum class EmptyValues { kRefused, kWritten };

template <typename Check>
std::string FindProblem(const Batch& batch, Check check, EmptyValues empty_values = EmptyValues::kRefused) {
  for (size_t c = 0; c < batch.size(); ++c) {
    if (auto problem = check(batch[c].tool_path); !problem.empty()) return Place(c, "tool_path ") + problem;
    for (size_t v = 0; v < batch[c].values.size(); ++v) {
      if (batch[c].values[v].empty() && empty_values == EmptyValues::kRefused) {
        return ValuePlace(c, v) + std::string(kEmptyValue);
      }
      if (auto problem = check(batch[c].values[v]); !problem.empty()) return ValuePlace(c, v) + " " + problem;
    }
  }
  return std::string();
}

std::string EscapeText(std::string_view text) {
  std::string escaped;
  escaped.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '&': escaped += "&amp;"; break;
      case '<': escaped += "&lt;"; break;
      case '>': escaped += "&gt;"; break;
      // A literal carriage return would come back as a line feed.
      case '\r': escaped += "&#13;"; break;
      default: escaped.push_back(c);
    }
  }
  return escaped;
}

const char* BooleanText(bool value) { return value ? "true" : "false"; }

// No white space between elements: cmdrunner makes one value of every node
// inside <arguments>, white space included. The inner encoding leaves only
// unreserved characters and "%", so no text needs XML escaping.
std::string CompactDocument(const Batch& batch) {
  std::string xml(kDeclaration);
  using namespace agreement;
  xml += OpenTag(kJob) + OpenTag(kCommands);
  for (const auto& command : batch) {
    xml += OpenTag(kCommand) + OpenTag(kToolPath) + PercentEncode(command.tool_path) + CloseTag(kToolPath);
    if (!command.values.empty()) {
      xml += OpenTag(kArguments);
      for (const auto& value : command.values) {
        xml += OpenTag(kArgument) + OpenTag(kValue) + PercentEncode(value) + CloseTag(kValue) + CloseTag(kArgument);
      }
      xml += CloseTag(kArguments);
    }
    xml += OpenTag(kFailOnError);
    xml += BooleanText(command.fail_on_error);
    xml += CloseTag(kFailOnError) + CloseTag(kCommand);
  }
  xml += CloseTag(kCommands) + CloseTag(kJob);
  return xml;
}

}  // namespace

Result<std::string> EncodeWord(const Batch& batch) {
  if (auto problem = FindProblem(batch, WordProblem); !problem.empty()) {
    return Result<std::string>::Failure(problem);
  }
  std::string word = PercentEncode(CompactDocument(batch));
  if (word.size() > kMaxWordBytes) {
    return Result<std::string>::Failure("the word is " + std::to_string(word.size()) +
                                        " bytes long; one argument may hold at most " +
                                        std::to_string(kMaxWordBytes) + " bytes, so split the batch");
  }
  return word;
}

namespace {

Result<std::string> WriteReadableDocument(const Batch& batch, EmptyValues empty_values) {
  if (auto problem = FindProblem(batch, ReadableProblem, empty_values); !problem.empty()) {
    return Result<std::string>::Failure(problem);
  }
  using namespace agreement;
  std::string xml(kDeclaration);
  xml += "\n" + OpenTag(kJob) + "\n";
  if (batch.empty()) {
    xml += "  <" + std::string(kCommands) + "/>\n";
  } else {
    xml += "  " + OpenTag(kCommands) + "\n";
    for (const auto& command : batch) {
      xml += "    " + OpenTag(kCommand) + "\n";
      xml += "      " + OpenTag(kToolPath) + EscapeText(command.tool_path) + CloseTag(kToolPath) + "\n";
      if (!command.values.empty()) {
        xml += "      " + OpenTag(kArguments) + "\n";
        for (const auto& value : command.values) {
          xml += "        " + OpenTag(kArgument) + OpenTag(kValue) + EscapeText(value) + CloseTag(kValue) +
                 CloseTag(kArgument) + "\n";
        }
        xml += "      " + CloseTag(kArguments) + "\n";
      }
      xml += "      " + OpenTag(kFailOnError);
      xml += BooleanText(command.fail_on_error);
      xml += CloseTag(kFailOnError) + "\n";
      xml += "    " + CloseTag(kCommand) + "\n";
    }
    xml += "  " + CloseTag(kCommands) + "\n";
  }
  xml += CloseTag(kJob) + "\n";
  return xml;
}

}  // namespace

Result<std::string> WriteReadable(const Batch& batch) { return WriteReadableDocument(batch, EmptyValues::kRefused); }

Result<std::string> WriteReadableKeepingEmptyValues(const Batch& batch) {
  return WriteReadableDocument(batch, EmptyValues::kWritten);
}

std::vector<std::string> EmptyValuePlaces(const Batch& batch) {
  std::vector<std::string> places;
  for (size_t c = 0; c < batch.size(); ++c) {
    for (size_t v = 0; v < batch[c].values.size(); ++v) {
      if (batch[c].values[v].empty()) places.push_back(ValuePlace(c, v));
    }
  }
  return places;
}

}  // namespace cmdrunner
