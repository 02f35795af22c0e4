#include "platform/text/shell_words.h"

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/text/utf8.h"

namespace {

using platform::QuotedLine;
using platform::QuoteWord;

struct QuoteCase {
  std::string word;
  std::string quoted;
};

// Words a reader could mistake for others, or that would write control
// bytes into a log, beside the plain words that must read as before.
const std::vector<QuoteCase>& QuoteCases() {
  static const std::vector<QuoteCase> cases = {
      {"hello", "hello"},
      {"-rf", "-rf"},
      {"/tmp/a/b.txt", "/tmp/a/b.txt"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},                  // printable UTF-8 stays
      {"$HOME;*|&", "$HOME;*|&"},                       // a log line, not a command to paste
      {"", "$''"},
      {"a b", "$'a b'"},
      {"/tmp/a /etc", "$'/tmp/a /etc'"},
      {"it's", "$'it\\'s'"},
      {"\"q\"", "$'\"q\"'"},
      {"a\\b", "$'a\\\\b'"},
      {"hello\nDec 12 18:00:00 host sudo[1]: root : COMMAND=/bin/true \x1b[2J",
       "$'hello\\nDec 12 18:00:00 host sudo[1]: root : COMMAND=/bin/true \\e[2J'"},
      {"\a\b\f\r\t\v", "$'\\a\\b\\f\\r\\t\\v'"},
      {std::string("ok\0rm -rf /", 11), "$'ok\\x00rm -rf /'"},
      {"\x01\x1f\x7f", "$'\\x01\\x1f\\x7f'"},
      {"caf\xE9", "$'caf\\xe9'"},                      // not UTF-8
      {"\xC0\xAF", "$'\\xc0\\xaf'"},                    // overlong
      {"\xC2\x9B" "2J", "$'\\xc2\\x9b2J'"},             // C1 control (CSI)
      {"a\xC2\xA0" "b", "$'a\\xc2\\xa0b'"},              // no-break space
      {"a\xE3\x80\x80" "b", "$'a\\xe3\\x80\\x80b'"},     // ideographic space
      {"\xE2\x80\xAE" "txt.exe", "$'\\xe2\\x80\\xaetxt.exe'"},  // right-to-left override
      {"a\xE2\x80\x8B" "b", "$'a\\xe2\\x80\\x8bb'"},     // zero-width space
      {"\xEF\xBB\xBF" "x", "$'\\xef\\xbb\\xbfx'"},       // byte order mark
      {"a\xE2\x80\xA8" "b", "$'a\\xe2\\x80\\xa8b'"},     // line separator
      {"caf\xC3\xA9 \n", "$'caf\xC3\xA9 \\n'"},          // printable UTF-8 stays inside quotes too
  };
  return cases;
}

TEST(ShellWords, QuotesWhatIsNotAPlainPrintableWord) {
  for (const auto& c : QuoteCases()) {
    SCOPED_TRACE(testing::PrintToString(c.word));
    EXPECT_EQ(QuoteWord(c.word), c.quoted);
    EXPECT_EQ(platform::IsPlainWord(c.word), c.word == c.quoted);
    for (const char b : c.quoted) EXPECT_TRUE(static_cast<unsigned char>(b) >= 0x20 && b != 0x7f) << c.quoted;
    EXPECT_TRUE(platform::IsValidUtf8(c.quoted));
  }
}

TEST(ShellWords, BashReadsEveryQuotedWordBackToItsBytes) {
  if (access("/bin/bash", X_OK) != 0) GTEST_SKIP() << "no /bin/bash to read the words back";
  // bash holds no NUL in a word, so those words are compared up to it.
  std::string script, expected;
  for (const auto& c : QuoteCases()) {
    if (c.word == c.quoted) continue;
    script += "printf '%s\\0' " + c.quoted + "\n";
    expected += c.word.substr(0, c.word.find('\0')) + '\0';
  }
  char path[] = "/tmp/shell-words-XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  close(fd);
  std::ofstream(path) << script;
  FILE* bash = popen(("LC_ALL=C /bin/bash " + std::string(path)).c_str(), "r");
  ASSERT_NE(bash, nullptr);
  std::string read_back;
  char buffer[4096];
  for (size_t n; (n = fread(buffer, 1, sizeof buffer, bash)) > 0;) read_back.append(buffer, n);
  EXPECT_EQ(pclose(bash), 0);
  unlink(path);
  EXPECT_EQ(read_back, expected);
}

std::string Line(const std::vector<std::string>& words, size_t limit = 4096) {
  const std::vector<std::string_view> views(words.begin(), words.end());
  return QuotedLine(views, limit);
}

TEST(ShellWords, LinesTellApartWhatPlainJoiningConfuses) {
  EXPECT_EQ(Line({"/bin/false"}), "/bin/false");
  EXPECT_EQ(Line({"/bin/rm", "-rf", "/tmp/a /etc"}), "/bin/rm -rf $'/tmp/a /etc'");
  EXPECT_EQ(Line({"/bin/rm", "-rf", "/tmp/a", "/etc"}), "/bin/rm -rf /tmp/a /etc");
  EXPECT_EQ(Line({"/bin/echo", "a b", "c"}), "/bin/echo $'a b' c");
  EXPECT_EQ(Line({"/bin/echo", "a", "b c"}), "/bin/echo a $'b c'");
  EXPECT_EQ(Line({"/bin/echo", "", "x"}), "/bin/echo $'' x");
  EXPECT_EQ(Line({"/opt/my tool", "x"}), "$'/opt/my tool' x");
}

TEST(ShellWords, LongLinesAreCutBetweenPiecesWithTheCountOfWhatWasLeftOut) {
  // Exactly at the limit the line stays whole; one byte more and it is cut.
  const std::string fits(4096 - 10, 'x');
  EXPECT_EQ(Line({"/bin/echo", fits}), "/bin/echo " + fits);
  const std::string line = Line({"/bin/echo", fits + "y"});
  EXPECT_LE(line.size(), 4096u);
  EXPECT_EQ(line, "/bin/echo " + std::string(4032 - 10, 'x') + "  [65 more bytes of this line left out]");

  struct Case {
    std::vector<std::string> words;
    std::string kept;  // the line before the note
    size_t whole;      // the length of the line uncut
  } cases[] = {
      {{"/bin/echo", std::string(100000, 'x')}, "/bin/echo " + std::string(4022, 'x'), 100010},
      // Escapes and characters stay whole, and the quote is closed.
      {{"/bin/echo", std::string(5000, '\n')}, "/bin/echo $'" + [] {
         std::string s;
         for (int i = 0; i < 2010; ++i) s += "\\n";
         return s;
       }() + "'", 10 + 2 + 10000 + 1},
      {{"/bin/echo", "z" + std::string(3000, '\x01')}, "/bin/echo $'z" + [] {
         std::string s;
         for (int i = 0; i < 1004; ++i) s += "\\x01";
         return s;
       }() + "'", 10 + 3 + 12000 + 1},
      {{"/bin/echo", [] {
         std::string s;
         for (int i = 0; i < 3000; ++i) s += "\xC3\xA9";
         return s;
       }()}, "/bin/echo " + [] {
         std::string s;
         for (int i = 0; i < 2011; ++i) s += "\xC3\xA9";
         return s;
       }(), 10 + 6000},
      // A word left out whole takes its separator with it.
      {{"/x", std::string(4028, 'x'), "a b" + std::string(100, 'c')}, "/x " + std::string(4028, 'x'), 4032 + 106},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kept.substr(0, 20));
    const std::string cut = Line(c.words);
    EXPECT_LE(cut.size(), 4096u);
    ASSERT_EQ(cut.substr(0, c.kept.size()), c.kept);
    EXPECT_EQ(cut.substr(c.kept.size()), "  [" + std::to_string(c.whole - (c.kept.size() - (c.kept.back() == '\'' ? 1 : 0))) +
                                              " more bytes of this line left out]");
    EXPECT_TRUE(platform::IsValidUtf8(cut));
  }
}

}  // namespace
