/*
 * Checks UnclearToolPath against a table of paths, then checks its reason text. Each case expects
 * either no reason or a reason containing a named finding. A second test checks that a very long
 * path is quoted short and that a newline is shown escaped.
 */
#include "service/tool_path_check.h"

#include <gtest/gtest.h>

namespace service {
namespace {

// FOUND is matched as a substring of the reason, so it names only the finding, not the whole
// sentence.
struct PathCase {
  const char* path;
  const char* found;  // nullptr: the path is clear
};

TEST(UnclearToolPath, NamesWhatMakesAPathReadAsAnother) {
  // Dotted names other than exactly "." or ".." stay clear. "//usr" stops at the empty segment
  // before its second slash, and "/" ends on an empty segment with no slash after it.
  const PathCase cases[] = {
      {"/usr/bin/true", nullptr},
      {"/true", nullptr},
      {"/usr/bin/..x", nullptr},
      {"/usr/bin/x..", nullptr},
      {"/usr/bin/.hidden", nullptr},
      {"/usr/bin/...", nullptr},
      {"", nullptr},
      {"/usr/bin/../../tmp/x", "a '..' segment"},
      {"/usr/bin/..", "a '..' segment"},
      {"/..", "a '..' segment"},
      {"/usr/./bin/true", "a '.' segment"},
      {"/usr/bin/.", "a '.' segment"},
      {"/usr/bin//x", "two slashes in a row"},
      {"//usr/bin/x", "two slashes in a row"},
      {"/", "a trailing slash"},
      {"/usr/bin/", "a trailing slash"},
  };
  for (const auto& c : cases) {
    const auto reason = UnclearToolPath(c.path);
    if (c.found == nullptr) {
      EXPECT_FALSE(reason) << c.path << ": " << reason.value_or("");
    } else {
      ASSERT_TRUE(reason) << c.path;
      EXPECT_NE(reason->find(c.found), std::string::npos) << c.path << ": " << *reason;
    }
  }
}

TEST(UnclearToolPath, QuotesALongPathShortAndOddBytesEscaped) {
  // The reason quotes the 200000-byte path cut to a short line, so it stays under 600 bytes and
  // says bytes were left out.
  const std::string long_path = "/usr/bin/../" + std::string(200000, 'a');
  const auto reason = UnclearToolPath(long_path);
  ASSERT_TRUE(reason);
  EXPECT_LT(reason->size(), 600u);
  EXPECT_NE(reason->find("more bytes of this line left out"), std::string::npos) << *reason;

  // A newline in the path makes the quote take the $'...' form, with the newline shown as \n.
  const auto odd = UnclearToolPath("/usr/bin/../x\ny");
  ASSERT_TRUE(odd);
  EXPECT_NE(odd->find("$'/usr/bin/../x\\ny'"), std::string::npos) << *odd;
}

}  // namespace
}  // namespace service
