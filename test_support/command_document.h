#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "test_support/program_run.h"

namespace test_support {

// Percent-encodes every byte that is not an unreserved character. The tests'
// own encoder, so a fault in the client library's cannot hide one in
// cmdrunner's decoding.
std::string PercentEncode(std::string_view text);

// Escapes the XML specials of a text that goes into element content.
std::string XmlEscape(std::string_view text);

struct Command {
  std::string tool_path;
  std::vector<std::string> values;
  std::string fail_on_error;  // element text; empty leaves the element out
};

// A command document of these commands, with tool_path and value
// percent-encoded once (the inner layer), not yet encoded as a whole.
std::string CommandDocument(const std::vector<Command>& commands);

// Runs the built cmdrunner with the given arguments after its path.
ProcessResult RunCmdrunner(const std::vector<std::string>& arguments);

// Runs the built cmdrunner on the document, percent-encoded as a whole.
ProcessResult RunDocument(const std::string& document);
ProcessResult RunCommands(const std::vector<Command>& commands);

// The command-error report as a caller reads it.
std::string Report(int status, const std::string& command_line, const std::string& result);

// The exit status and standard output expected, with nothing on standard error.
void ExpectOutcome(const ProcessResult& r, int status, const std::string& out);

}  // namespace test_support
