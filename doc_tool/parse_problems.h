#pragma once

#include <string>
#include <string_view>

// What to fix in a readable document that does not parse, for the two slips
// that libxml2's words leave a writer guessing about: a "<" written as text
// ("a<b", "x < 3"), which begins a tag, and a file saved in another encoding
// than UTF-8 without saying so. "line L, column C: " and the fix; empty for
// a document that parses, or fails for another reason.
std::string ReadableParseProblem(std::string_view xml);
