#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace platform {

// True when the word is written as it is: not empty, and only printable
// UTF-8 without spaces, quotes or backslashes.
bool IsPlainWord(std::string_view word);

// The word as a shell reads it back to exactly these bytes: plain words as
// they are, any other as $'...', where a quote, a backslash and every byte
// that is not printable UTF-8 (controls, invalid UTF-8, invisible and
// space-like characters) are escaped (\', \\, \n, \e, \x00, ...). The result
// holds printable ASCII and printable UTF-8 only.
std::string QuoteWord(std::string_view word);

// The words quoted by QuoteWord and joined by single spaces, in at most
// `limit` bytes: a longer line is cut, never inside an escape or a
// character (a quoted word cut short is closed), and ends with two spaces
// and a note of how many bytes of the full line were left out. Two spaces
// never stand between words, so the note cannot be forged by words.
std::string QuotedLine(std::span<const std::string_view> words, size_t limit);

}  // namespace platform
