#pragma once

#include <string>
#include <string_view>

namespace platform {

// Appends the text as a JSON string. A byte that is not part of well-formed
// UTF-8 is written as the lone surrogate \udcXX (Python's surrogateescape
// reads it back as that byte), so that different bytes never read alike;
// control bytes and DEL are written as \u00XX.
void AppendJsonString(std::string& out, std::string_view text);

}  // namespace platform
