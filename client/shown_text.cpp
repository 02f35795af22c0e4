/*
 * Builds the display form of a text between double quotes, one byte at a time: five characters get
 * backslash escapes, other control bytes and 0x7F become \xHH, and everything else is copied.
 */
#include "client/shown_text.h"

namespace cmdrunner {

std::string ShownText(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string shown = "\"";
  for (const char c : text) {
    const auto b = static_cast<unsigned char>(c);
    switch (c) {
      case '"': shown += "\\\""; break;
      case '\\': shown += "\\\\"; break;
      case '\t': shown += "\\t"; break;
      case '\n': shown += "\\n"; break;
      case '\r': shown += "\\r"; break;
      default:
        // Bytes from 0x80 up are copied as they are; 0x1B, for example, gives \x1b.
        if (b < 0x20 || b == 0x7F) {
          shown += "\\x";
          shown += kHex[b >> 4];
          shown += kHex[b & 0x0F];
        } else {
          shown += c;
        }
    }
  }
  shown += '"';
  return shown;
}

}  // namespace cmdrunner
