/*
 * Decodes percent-encoded text into UTF-8 and reads a text as a Boolean, both for the XML lookups.
 */
#include "xmldata/core_engine.h"

#include "platform/text/number_text.h"
#include "platform/text/percent_decoding.h"
#include "platform/text/text.h"
#include "platform/text/utf8.h"

namespace CoreEngine {

std::string DecodingFromURLVRD(std::string_view encoded) {
  std::string decoded = platform::DecodePercent(encoded);
  if (platform::IsValidUtf8(decoded)) return decoded;
  // Bytes that do not form valid UTF-8 are read as ISO-8859-1 and widened to UTF-8.
  return platform::Latin1ToUtf8(decoded);
}

bool CBool(std::string_view value) {
  if (value.empty()) return false;
  for (std::string_view word : {"false", "no", "off"}) {
    if (platform::EqualsIgnoringCase(value, word)) return false;
  }
  // A numeric text reads false only when its value is zero.
  if (platform::IsNumeric(value) && platform::Val(value) == 0.0) return false;
  return true;
}

}  // namespace CoreEngine
