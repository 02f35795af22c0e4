#pragma once

#include <string_view>

namespace cmdrunner {

// True when every character may stand in XML 1.0 text: no control
// characters other than tab, line feed and carriage return, and neither
// U+FFFE nor U+FFFF. The bytes must be UTF-8 already.
bool IsXmlText(std::string_view utf8);

}  // namespace cmdrunner
