/*
 * Writes text as a quoted JSON string, one byte at a time. Quotes, backslashes, controls and DEL
 * are escaped, and well-formed multibyte characters are copied whole. Every other high byte
 * becomes a lone surrogate.
 */
#include "platform/text/json_text.h"

#include "platform/text/utf8.h"

namespace platform {

void AppendJsonString(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  for (size_t at = 0; at < text.size();) {
    const auto c = static_cast<unsigned char>(text[at]);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
      ++at;
    } else if (c < 0x20 || c == 0x7F) {
      out += "\\u00";
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
      ++at;
    } else if (c < 0x80) {
      out += static_cast<char>(c);
      ++at;
    } else {
      const size_t length = c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
      if (at + length <= text.size() && IsValidUtf8(text.substr(at, length))) {
        out.append(text.substr(at, length));
        at += length;
      } else {
        out += "\\udc";
        out += kHex[c >> 4];
        out += kHex[c & 0xF];
        ++at;
      }
    }
  }
  out += '"';
}

}  // namespace platform
