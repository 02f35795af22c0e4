#include "platform/text/shell_words.h"

#include <cstdint>
#include <optional>

#include "platform/text/invisible_characters.h"
#include "platform/text/utf8.h"

namespace platform {

namespace {

struct Character {
  char32_t code_point;
  size_t length;
};

// The well-formed UTF-8 character that starts the bytes, if one does.
std::optional<Character> CharacterAt(std::string_view bytes) {
  const auto lead = static_cast<unsigned char>(bytes[0]);
  const size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
  if (length > bytes.size() || !IsValidUtf8(bytes.substr(0, length))) return std::nullopt;
  if (length == 1) return Character{lead, 1};
  char32_t code_point = lead & (0x7F >> length);
  for (size_t k = 1; k < length; ++k) code_point = (code_point << 6) | (static_cast<unsigned char>(bytes[k]) & 0x3F);
  return Character{code_point, length};
}

// Bytes that no shell reads as anything but themselves, wherever they
// stand in a word that is not the command's: no globbing, expansion,
// comment, brace list, redirection, separator, quote or escape.
bool IsSafeByte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '@' ||
         c == '%' || c == '+' || c == '=' || c == ':' || c == ',' || c == '.' || c == '/' || c == '-';
}

constexpr char kHex[] = "0123456789abcdef";

// Calls add(unit, quote_open_after, bytes) for each piece of the word as
// QuoteWord writes it, with how many of the word's bytes the piece stands
// for: a piece is never split when a line is cut.
template <typename Add>
void QuoteInUnits(std::string_view word, bool command, Add&& add) {
  if (command ? IsPlainCommandWord(word) : IsPlainWord(word)) {
    for (const char c : word) add(std::string_view(&c, 1), false, 1);
    return;
  }
  add("$'", true, 0);
  for (size_t at = 0; at < word.size();) {
    const char c = word[at];
    const char* named = nullptr;
    switch (c) {
      case '\a': named = "\\a"; break;
      case '\b': named = "\\b"; break;
      case '\x1b': named = "\\e"; break;
      case '\f': named = "\\f"; break;
      case '\n': named = "\\n"; break;
      case '\r': named = "\\r"; break;
      case '\t': named = "\\t"; break;
      case '\v': named = "\\v"; break;
      case '\'': named = "\\'"; break;
      case '\\': named = "\\\\"; break;
      default: break;
    }
    if (named) {
      add(named, true, 1);
      ++at;
      continue;
    }
    if (const auto character = CharacterAt(word.substr(at)); character && !IsInvisibleCharacter(character->code_point)) {
      add(word.substr(at, character->length), true, character->length);
      at += character->length;
      continue;
    }
    // Every byte of an unprintable character, or a byte that is no
    // character at all, on its own: it reads back as that byte in any locale.
    const size_t length = CharacterAt(word.substr(at)) ? CharacterAt(word.substr(at))->length : 1;
    for (size_t k = 0; k < length; ++k) {
      const auto b = static_cast<unsigned char>(word[at + k]);
      const char escape[] = {'\\', 'x', kHex[b >> 4], kHex[b & 0xF]};
      add(std::string_view(escape, 4), true, 1);
    }
    at += length;
  }
  add("'", false, 0);
}

}  // namespace

bool IsPlainWord(std::string_view word) {
  if (word.empty()) return false;
  for (const char c : word) {
    if (!IsSafeByte(c)) return false;
  }
  return true;
}

bool IsPlainCommandWord(std::string_view word) { return IsPlainWord(word) && word.front() == '/'; }

std::string QuoteWord(std::string_view word) {
  if (IsPlainWord(word)) return std::string(word);
  std::string quoted;
  quoted.reserve(word.size() + 3);
  QuoteInUnits(word, false, [&quoted](std::string_view unit, bool, size_t) { quoted += unit; });
  return quoted;
}

QuotedStart QuoteWordStart(std::string_view word, size_t limit) {
  QuotedStart start;
  bool open = false, full = false;
  QuoteInUnits(word, false, [&](std::string_view unit, bool open_after, size_t bytes) {
    if (full) return;
    // Room stays for the quote that closes what the unit leaves open.
    if (start.text.size() + unit.size() + (open_after ? 1 : 0) > limit) {
      full = true;
      return;
    }
    start.text += unit;
    start.shown += bytes;
    open = open_after;
  });
  if (open) start.text += '\'';
  return start;
}

BoundedLine::BoundedLine(size_t limit, std::string_view note) : limit_(limit), note_(note) {
  // Room for a closing quote and the notes: "'  # NOTE; [N more bytes of
  // this line left out]", N having at most 20 digits.
  const size_t room = kCutNoteRoom + (note_.empty() ? 0 : note_.size() + 2);
  budget_ = limit_ > room ? limit_ - room : 0;
}

void BoundedLine::Add(std::string_view unit, bool quote_open_after) {
  if (!cut_ && kept_.size() + unit.size() <= budget_) {
    kept_ += unit;
    quote_open_ = quote_open_after;
  } else {
    cut_ = true;
  }
  if (whole_.size() == length_ && whole_.size() + unit.size() <= limit_) whole_ += unit;
  length_ += unit.size();
}

void BoundedLine::Text(std::string_view text) { Add(text, false); }

void BoundedLine::Word(std::string_view word) {
  QuoteInUnits(word, false, [this](std::string_view unit, bool open, size_t) { Add(unit, open); });
}

void BoundedLine::CommandWord(std::string_view word) {
  QuoteInUnits(word, true, [this](std::string_view unit, bool open, size_t) { Add(unit, open); });
}

std::string BoundedLine::Finish() && {
  const std::string note = note_.empty() ? std::string() : "  # " + std::string(note_);
  if (whole_.size() == length_ && length_ + note.size() <= limit_) return std::move(whole_) + note;
  std::string line = std::move(kept_);
  // A separator before a word left out altogether goes too.
  if (!quote_open_ && !line.empty() && line.back() == ' ') line.pop_back();
  const uint64_t left_out = length_ - line.size();
  if (quote_open_) line += '\'';
  line += "  # ";
  if (!note_.empty()) line += std::string(note_) + "; ";
  line += "[" + std::to_string(left_out) + " more bytes of this line left out]";
  return line;
}

std::string QuotedLine(std::span<const std::string_view> words, size_t limit, std::string_view note) {
  BoundedLine line(limit, note);
  for (size_t i = 0; i < words.size(); ++i) {
    if (i == 0) {
      line.CommandWord(words[i]);
    } else {
      line.Text(" ");
      line.Word(words[i]);
    }
  }
  return std::move(line).Finish();
}

std::string QuotedPath(std::string_view path) {
  constexpr size_t kLongestQuotedPath = 1024;
  const std::string_view word[] = {path};
  return QuotedLine(word, kLongestQuotedPath);
}

}  // namespace platform
