#pragma once

namespace platform {

// True for a character a reader cannot see, or cannot tell from a space
// or from the text beside it: controls, format characters, spaces other
// than U+0020, separators, nonspacing and enclosing marks, private use,
// unassigned code points, and the few others every font draws blank.
// tools/gen_invisible_characters.py writes the table from Unicode's
// general categories and says which.
bool IsInvisibleCharacter(char32_t code_point);

}  // namespace platform
