#pragma once

#include <string>
#include <string_view>

namespace cmdrunner {

// A text as messages show it, between double quotes: \" \\ \t \n \r, and
// \xHH for the other control bytes, so that what is invisible or would
// break the line can be seen. cmdrunner-doc's encode and explain show texts
// alike with it.
std::string ShownText(std::string_view text);

}  // namespace cmdrunner
