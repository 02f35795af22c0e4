/*
 * Compares IsInvisibleCharacter with reference ranges from Python's unicodedata at every code
 * point. It then spot-checks one sample per general category, the characters every font draws
 * blank, and visible characters that must stay visible.
 */
#include "platform/text/invisible_characters.h"

#include <cstdio>

#include <gtest/gtest.h>

namespace {

using platform::IsInvisibleCharacter;

// The ranges Python's unicodedata gives at build time.
struct ReferenceRange {
  // Both bounds are inclusive; the lookup loop below needs the ranges sorted in ascending order
  // and not overlapping.
  char32_t first, last;
};
constexpr ReferenceRange kReference[] = {
#include "invisible_characters_reference.inc"
};

// Formats a code point as "U+" and at least four upper-case hex digits: 0x41 gives U+0041 and
// 0x1F600 gives U+1F600.
std::string Hex(char32_t c) {
  char text[16];
  std::snprintf(text, sizeof text, "U+%04X", static_cast<unsigned>(c));
  return text;
}

TEST(InvisibleCharacters, TableMatchesPythonsUnicodeCategoriesAtEveryCodePoint) {
  // Every code point, so a stale table or a lookup that misses a range's
  // edge shows here; the first few differences are named.
  size_t next = 0, wrong = 0;
  // The walk only moves forward, because next never goes back, so the scan is one pass over the
  // code points plus one over the ranges.
  for (char32_t c = 0; c <= 0x10FFFF; ++c) {
    while (next < std::size(kReference) && kReference[next].last < c) ++next;
    // c is expected invisible only when that range also starts at or before it. With ranges
    // {0x00,0x1F} and {0x7F,0x9F}, at 0x20 next is 1 and 0x7F > 0x20, so 0x20 is expected visible.
    const bool expected = next < std::size(kReference) && kReference[next].first <= c;
    // wrong counts every mismatch, but only the first ten get a message, which keeps a stale table
    // from flooding the log.
    if (IsInvisibleCharacter(c) != expected && ++wrong <= 10) {
      ADD_FAILURE() << Hex(c) << (expected ? " is invisible" : " is visible")
                    << " by unicodedata; rerun tools/gen_invisible_characters.py";
    }
  }
  // Fails with the full count even after the messages have stopped at ten.
  EXPECT_EQ(wrong, 0u);
}

// Each case carries its general category, so a failure names the kind of character that broke.
TEST(InvisibleCharacters, EachCategoryIsEscapedOrShown) {
  const struct {
    char32_t code_point;
    bool invisible;
    const char* what;
  } cases[] = {
      {0x0000, true, "Cc NUL"},
      {0x001B, true, "Cc escape"},
      {0x0085, true, "Cc next line (C1)"},
      {0x00AD, true, "Cf soft hyphen"},
      {0x0600, true, "Cf Arabic number sign"},
      {0x061C, true, "Cf Arabic letter mark"},
      {0x200B, true, "Cf zero-width space"},
      {0x200D, true, "Cf zero-width joiner"},
      {0x202E, true, "Cf right-to-left override"},
      {0x2066, true, "Cf left-to-right isolate"},
      {0xFEFF, true, "Cf byte order mark"},
      {0x1BCA0, true, "Cf shorthand format letter overlap"},
      {0xE0041, true, "Cf tag letter A"},
      {0x00A0, true, "Zs no-break space"},
      {0x1680, true, "Zs Ogham space mark"},
      {0x2002, true, "Zs en space"},
      {0x202F, true, "Zs narrow no-break space"},
      {0x3000, true, "Zs ideographic space"},
      {0x2028, true, "Zl line separator"},
      {0x2029, true, "Zp paragraph separator"},
      {0x0301, true, "Mn combining acute accent"},
      {0x034F, true, "Mn combining grapheme joiner"},
      {0x0E31, true, "Mn Thai vowel sign"},
      {0xFE0F, true, "Mn variation selector 16"},
      {0xE0100, true, "Mn variation selector 17"},
      {0x20DD, true, "Me combining enclosing circle"},
      {0x0488, true, "Me Cyrillic hundred thousands sign"},
      {0xE000, true, "Co private use"},
      {0xF0000, true, "Co plane 15 private use"},
      {0x10FFFD, true, "Co plane 16 private use"},
      {0x0378, true, "Cn unassigned"},
      {0xFDD0, true, "Cn noncharacter"},
      {0xFFFF, true, "Cn noncharacter"},
      {0x10FFFF, true, "Cn last code point"},
      {0xD800, true, "Cs surrogate"},
      // Other categories that every font draws blank.
      {0x2800, true, "So braille pattern blank"},
      {0x115F, true, "Lo Hangul choseong filler"},
      {0x3164, true, "Lo Hangul filler"},
      {0xFFA0, true, "Lo halfwidth Hangul filler"},
      // What a reader sees stays as it is.
      {0x0020, false, "Zs space, the one a reader sees"},
      {0x0041, false, "Lu A"},
      {0x00E9, false, "Ll e with acute, precomposed"},
      {0x0903, false, "Mc Devanagari visarga, a spacing mark"},
      {0x0661, false, "Nd Arabic-Indic one"},
      {0x2801, false, "So braille dots-1"},
      {0x20AC, false, "Sc euro sign"},
      {0xFFFC, false, "So object replacement character"},
      {0xFFFD, false, "So replacement character"},
      {0x4E2D, false, "Lo CJK ideograph"},
      {0x1F600, false, "So emoji"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsInvisibleCharacter(c.code_point), c.invisible) << Hex(c.code_point) << " " << c.what;
  }
}

}  // namespace
