/*
 * Builds the percent-encoded XML command documents the tests feed to cmdrunner and runs the built
 * cmdrunner through RunProgram. Values are encoded twice: tool paths and arguments inside the
 * document, then the whole document as one argument. It also formats the expected error report and
 * checks an outcome against it.
 */
#include "test_support/command_document.h"

#include <gtest/gtest.h>

namespace test_support {

std::string PercentEncode(std::string_view text) {
  // Each escaped byte is written as its high nibble then its low nibble in hex; a space, 0x20,
  // becomes "%20".
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

// Quotes pass through unchanged, since the text only ever lands in element content, never in an
// attribute.
std::string XmlEscape(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

std::string CommandDocument(const std::vector<Command>& commands) {
  std::string doc = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><job><commands>";
  for (const auto& command : commands) {
    doc += "<command><tool_path>" + PercentEncode(command.tool_path) + "</tool_path>";
    // A command with no values gets no arguments element at all.
    if (!command.values.empty()) {
      doc += "<arguments>";
      for (const auto& value : command.values) doc += "<argument><value>" + PercentEncode(value) + "</value></argument>";
      doc += "</arguments>";
    }
    // fail_on_error is XML-escaped rather than percent-encoded, so it reaches cmdrunner as literal
    // element text.
    if (!command.fail_on_error.empty()) doc += "<fail_on_error>" + XmlEscape(command.fail_on_error) + "</fail_on_error>";
    doc += "</command>";
  }
  return doc + "</commands></job>";
}

ProcessResult RunCmdrunner(const std::vector<std::string>& arguments) { return RunProgram(CMDRUNNER_PATH, arguments); }

// This is the outer layer of encoding; CommandDocument applied the inner one.
ProcessResult RunDocument(const std::string& document) { return RunCmdrunner({PercentEncode(document)}); }

ProcessResult RunCommands(const std::vector<Command>& commands) { return RunDocument(CommandDocument(commands)); }

// Report(3, "/bin/false", "") gives "Fatal Error: Command Error\nError Code: 3\nCommand:
// /bin/false\nResult: ".
std::string Report(int status, const std::string& command_line, const std::string& result) {
  return "Fatal Error: Command Error\nError Code: " + std::to_string(status) + "\nCommand: " + command_line +
         "\nResult: " + result;
}

void ExpectOutcome(const ProcessResult& r, int status, const std::string& out) {
  EXPECT_EQ(r.status, status);
  EXPECT_EQ(r.out, out);
  EXPECT_EQ(r.err, "");
}

}  // namespace test_support
