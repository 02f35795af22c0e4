#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace platform {

// True when the word is written as it is: not empty, and only the bytes
// [A-Za-z0-9_@%+=:,./-], which bash reads as themselves in any word but
// the command's.
bool IsPlainWord(std::string_view word);

// The same for the word that names the command, which bash could also take
// for an assignment, a keyword, an alias or a job: a plain word that starts
// with a slash.
bool IsPlainCommandWord(std::string_view word);

// The word as bash reads it back to exactly these bytes: plain words as
// they are, any other as $'...', where a quote, a backslash and every byte
// that is not printable UTF-8 (controls, invalid UTF-8, and each character
// IsInvisibleCharacter names: format characters, spaces other than U+0020,
// marks, private use, unassigned) are escaped (\', \\, \n, \e, \x00, ...),
// while printable characters, `#`, `$`, `*` and the like included, stand as
// they are. The result holds printable ASCII and printable UTF-8 only.
std::string QuoteWord(std::string_view word);

// The start of a word as QuoteWord writes it, at most `limit` bytes long:
// never cut inside an escape or a character, a quote it opens closed again,
// and how many of the word's bytes it shows (all of them when the word's
// quoted form fits).
struct QuotedStart {
  std::string text;
  size_t shown = 0;
};
QuotedStart QuoteWordStart(std::string_view word, size_t limit);

// Room a cut line needs for its closing quote and the note of what was left
// out.
inline constexpr size_t kCutNoteRoom = 64;

// A log line made of our own text and of words quoted as QuoteWord does,
// at most `limit` bytes long. A longer line is cut, never inside an escape,
// a character or a piece of our text (a quoted word cut short is closed),
// and ends with "  # [N more bytes of this line left out]", N counting the
// bytes of the full line before its note. A note given here follows the
// line as "  # NOTE" (before that count when the line is cut), so that bash
// reads a line of words back to those words and takes what follows for a
// comment. Words never hold an unquoted `#` and stand one space apart, so
// no word can write either note. The note is our own printable ASCII, much
// shorter than the limit.
class BoundedLine {
 public:
  BoundedLine(size_t limit, std::string_view note = {});

  // Our own text, printable ASCII, kept whole or not at all.
  void Text(std::string_view text);
  void Word(std::string_view word);
  // The command's word: plain only as IsPlainCommandWord says.
  void CommandWord(std::string_view word);

  std::string Finish() &&;

 private:
  void Add(std::string_view unit, bool quote_open_after);

  size_t limit_, budget_;
  std::string_view note_;
  std::string whole_;  // the line uncut, while it fits in the limit
  std::string kept_;   // what a cut line keeps
  size_t length_ = 0;  // of the line uncut
  bool cut_ = false, quote_open_ = false;
};

// The words joined by single spaces as a command line (the first as the
// command's word), cut and noted as BoundedLine does.
std::string QuotedLine(std::span<const std::string_view> words, size_t limit, std::string_view note = {});

// A tool's path alone, as a line that names it after its start line (or a
// message about it) quotes it: a line of its own, cut near 1 KiB.
std::string QuotedPath(std::string_view path);

}  // namespace platform
