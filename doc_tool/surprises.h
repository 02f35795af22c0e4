#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "runner/command_reading.h"

// What cmdrunner reads in a way its writer can hardly have meant, told in
// words for explain (and, for a relative tool path, for encode).

// Said of a tool_path that does not begin with "/", after the path.
inline constexpr char kRelativeToolPath[] =
    "is relative: cmdrunner looks for it from the folder it runs in (root's home folder under pkexec), never on "
    "PATH; write the absolute path";

// Why cmdrunner finds no commands in the decoded word: the text is empty,
// names a file (a readable document given where its word belongs), is not
// XML (with the parser's first error and where), carries a document type
// declaration, or its top element holds no <commands> child (naming what it
// holds instead).
std::string NoCommandsReason(std::string_view decoded);

// One line per surprise in a command that cmdrunner reads as `entry`: a "%"
// not followed by two hex digits in tool_path or a value (the escape as
// written and the byte cmdrunner makes of it), a tool_path or value that is
// not UTF-8 once decoded (read whole as ISO-8859-1) or that holds a comment
// or processing instruction, white space around the tool path, a
// fail_on_error text that reads otherwise than it looks, a value holding a
// line break, an empty value that moves later ones up a place (named as the
// white space between elements that it is, in an indented <arguments>), a
// relative tool path.
std::vector<std::string> CommandSurprises(const CommandEntry& entry);
