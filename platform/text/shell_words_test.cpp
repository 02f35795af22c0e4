#include "platform/text/shell_words.h"

#include <unistd.h>

#include <cstdio>
#include <filesystem>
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
      {"user=alice,mode=0750:x@y%z+1", "user=alice,mode=0750:x@y%z+1"},
      {"caf\xC3\xA9", "$'caf\xC3\xA9'"},                // quoted, but printable UTF-8 stays
      // Everything bash could read as more than the word itself.
      {"$HOME;*|&", "$'$HOME;*|&'"},
      {"#", "$'#'"},
      {"{a,b}", "$'{a,b}'"},
      {"$(id)", "$'$(id)'"},
      {"`id`", "$'`id`'"},
      {"~", "$'~'"},
      {"~root/x", "$'~root/x'"},
      {"!!", "$'!!'"},
      {"a&b|c<d>e;f", "$'a&b|c<d>e;f'"},
      {"[ab]?", "$'[ab]?'"},
      {"^x^y", "$'^x^y'"},
      {"(x)", "$'(x)'"},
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
      // Invisible by category, each escaped byte by byte; the letter beside stays.
      {"a\xE2\xA0\x80" "b", "$'a\\xe2\\xa0\\x80b'"},     // U+2800 braille blank (So, drawn blank)
      {"\xD8\x80" "1", "$'\\xd8\\x801'"},                 // U+0600 Arabic number sign (Cf)
      {"x\xF0\x9B\xB2\xA0", "$'x\\xf0\\x9b\\xb2\\xa0'"},  // U+1BCA0 (Cf)
      {"e\xCC\x81", "$'e\\xcc\\x81'"},                   // U+0301 combining acute (Mn)
      {"o\xE2\x83\x9D", "$'o\\xe2\\x83\\x9d'"},          // U+20DD enclosing circle (Me)
      {"\xEE\x80\x80" "x", "$'\\xee\\x80\\x80x'"},       // U+E000 private use (Co)
      {"\xCD\xB8", "$'\\xcd\\xb8'"},                      // U+0378 unassigned (Cn)
      {"\xE1\x85\x9F", "$'\\xe1\\x85\\x9f'"},            // U+115F Hangul filler (Lo, drawn blank)
      {"\xE0\xA4\x95\xE0\xA4\x83", "$'\xE0\xA4\x95\xE0\xA4\x83'"},  // Devanagari ka, visarga (Mc): seen
      {"\xE2\xA0\x81", "$'\xE2\xA0\x81'"},                 // U+2801 braille dots-1: seen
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

std::string Line(const std::vector<std::string>& words, size_t limit = 4096, std::string_view note = {}) {
  const std::vector<std::string_view> views(words.begin(), words.end());
  return QuotedLine(views, limit, note);
}

// What bash makes of each line given to `eval "set -- $line"`, one list of
// words per line, in the locale given; empty when bash failed.
std::vector<std::vector<std::string>> BashReadsBack(const std::vector<std::string>& lines, const char* locale,
                                                    const std::string& dir) {
  const std::string lines_file = dir + "/lines", script_file = dir + "/read-back.sh";
  {
    std::ofstream out(lines_file, std::ios::binary);
    for (const auto& line : lines) out << line << '\n';
  }
  std::ofstream(script_file) << "while IFS= read -r line; do\n"
                                "  eval \"set -- $line\" || exit 1\n"
                                "  printf '%s\\0' \"$#\" \"$@\"\n"
                                "done < \"$1\"\n";
  FILE* bash = popen(("cd '" + dir + "' && LC_ALL=" + locale + " /bin/bash '" + script_file + "' '" + lines_file + "'").c_str(), "r");
  if (!bash) return {};
  std::string read_back;
  char buffer[4096];
  for (size_t n; (n = fread(buffer, 1, sizeof buffer, bash)) > 0;) read_back.append(buffer, n);
  if (pclose(bash) != 0) return {};
  // Each line's count of words, then its words, each ended by a NUL.
  std::vector<std::string> fields;
  for (size_t start = 0, end; (end = read_back.find('\0', start)) != std::string::npos; start = end + 1) {
    fields.push_back(read_back.substr(start, end - start));
  }
  std::vector<std::vector<std::string>> result;
  for (size_t at = 0; at < fields.size();) {
    const size_t count = std::stoul(fields[at++]);
    if (at + count > fields.size()) return {};
    result.emplace_back(fields.begin() + static_cast<long>(at), fields.begin() + static_cast<long>(at + count));
    at += count;
  }
  return result;
}

TEST(ShellWords, BashEvalsEveryLineBackToExactlyItsWords) {
  if (access("/bin/bash", X_OK) != 0) GTEST_SKIP() << "no /bin/bash to read the lines back";
  char dir_template[] = "/tmp/shell-words-XXXXXX";
  ASSERT_NE(mkdtemp(dir_template), nullptr);
  const std::string dir = dir_template;
  // A word that bash ran instead of reading would leave this file.
  const std::string ran = dir + "/ran";

  struct Case {
    std::vector<std::string> words;
    std::string note;
  };
  std::vector<Case> cases = {
      {{"/bin/rm", "-rf", "#", "/tmp/victim"}, ""},
      {{"/bin/echo", "{a,b}", "$(touch " + ran + ")", "`touch " + ran + "`"}, ""},
      {{"/bin/echo", "*", "~", "~root", "!", "!!", "&", "|", "<", ">", ";", "&&", "$HOME;*|&", "a;touch " + ran}, ""},
      {{"/bin/echo", "-rf", "--", "=x", "a=b", "-", "%1", "@(x)", "+(y)", "a,b", "x:y", "[ab]", "?"}, ""},
      {{"/usr/sbin/usermod", "-c", "changed by the batch", "USER"}, "value 2 was empty and left out"},
      {{"/opt/my tool", "it's", "\"q\"", "a\\b", "tab\there", "line\nbreak"}, ""},
      {{"a=b", "x"}, ""},
      {{"time", "x"}, ""},
      {{"!", "x"}, ""},
      {{"{", "}"}, ""},
  };
  for (const auto& c : QuoteCases()) {
    if (c.word.find('\0') == std::string::npos) cases.push_back({{"/bin/echo", c.word}, ""});
  }
  std::vector<std::string> lines;
  for (const auto& c : cases) lines.push_back(Line(c.words, 4096, c.note));
  // Cut lines read back to the words they kept, the last one cut short.
  const std::vector<std::string> long_words = {"/bin/echo", "a b", std::string(5000, '\n') + "x"};
  const std::vector<std::string> long_plain = {"/bin/echo", "#", std::string(5000, 'v')};
  lines.push_back(Line(long_words, 4096, "value 1 was empty and left out"));
  lines.push_back(Line(long_plain));

  for (const char* locale : {"C", "C.UTF-8"}) {
    SCOPED_TRACE(locale);
    const auto read_back = BashReadsBack(lines, locale, dir);
    ASSERT_EQ(read_back.size(), lines.size());
    for (size_t i = 0; i < cases.size(); ++i) {
      EXPECT_EQ(read_back[i], cases[i].words) << lines[i];
    }
    for (const auto& [words, got] : {std::pair{long_words, read_back[cases.size()]},
                                     std::pair{long_plain, read_back[cases.size() + 1]}}) {
      ASSERT_EQ(got.size(), 3u);
      EXPECT_EQ(got[0], words[0]);
      EXPECT_EQ(got[1], words[1]);
      EXPECT_TRUE(words[2].starts_with(got[2]));
      EXPECT_GT(got[2].size(), 1000u);
    }
    EXPECT_NE(access(ran.c_str(), F_OK), 0) << "bash ran a word";
  }
  std::filesystem::remove_all(dir);
}

TEST(ShellWords, LinesTellApartWhatPlainJoiningConfuses) {
  EXPECT_EQ(Line({"/bin/false"}), "/bin/false");
  EXPECT_EQ(Line({"/bin/rm", "-rf", "/tmp/a /etc"}), "/bin/rm -rf $'/tmp/a /etc'");
  EXPECT_EQ(Line({"/bin/rm", "-rf", "/tmp/a", "/etc"}), "/bin/rm -rf /tmp/a /etc");
  EXPECT_EQ(Line({"/bin/echo", "a b", "c"}), "/bin/echo $'a b' c");
  EXPECT_EQ(Line({"/bin/echo", "a", "b c"}), "/bin/echo a $'b c'");
  EXPECT_EQ(Line({"/bin/echo", "", "x"}), "/bin/echo $'' x");
  EXPECT_EQ(Line({"/opt/my tool", "x"}), "$'/opt/my tool' x");
  // The command's word is plain only where bash could take it for nothing
  // but a path: not an assignment, a keyword or a job.
  EXPECT_EQ(Line({"a=b", "c=d"}), "$'a=b' c=d");
  EXPECT_EQ(Line({"time", "x"}), "$'time' x");
  EXPECT_EQ(Line({"%1"}), "$'%1'");
  EXPECT_EQ(Line({"relative/tool"}), "$'relative/tool'");
  // A note of our own follows as a comment.
  EXPECT_EQ(QuotedLine(std::vector<std::string_view>{"/bin/x", "a"}, 4096, "value 2 was empty and left out"),
            "/bin/x a  # value 2 was empty and left out");
}

TEST(ShellWords, LongLinesAreCutBetweenPiecesWithTheCountOfWhatWasLeftOut) {
  // Exactly at the limit the line stays whole; one byte more and it is cut.
  const std::string fits(4096 - 10, 'x');
  EXPECT_EQ(Line({"/bin/echo", fits}), "/bin/echo " + fits);
  const std::string line = Line({"/bin/echo", fits + "y"});
  EXPECT_LE(line.size(), 4096u);
  EXPECT_EQ(line, "/bin/echo " + std::string(4032 - 10, 'x') + "  # [65 more bytes of this line left out]");
  // A note of our own takes its room from the words, and stays.
  const std::string note = "values 2 and 3 were empty and left out";
  EXPECT_EQ(Line({"/bin/echo", std::string(4096 - 10 - note.size() - 4, 'x')}, 4096, note),
            "/bin/echo " + std::string(4096 - 10 - note.size() - 4, 'x') + "  # " + note);
  EXPECT_EQ(Line({"/bin/echo", std::string(5000, 'x')}, 4096, note),
            "/bin/echo " + std::string(4032 - 10 - note.size() - 2, 'x') + "  # " + note + "; [" +
                std::to_string(5000 - (4032 - 10 - note.size() - 2)) + " more bytes of this line left out]");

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
       }()}, "/bin/echo $'" + [] {
         std::string s;
         for (int i = 0; i < 2010; ++i) s += "\xC3\xA9";
         return s;
       }() + "'", 10 + 2 + 6000 + 1},
      // A word left out whole takes its separator with it.
      {{"/x", std::string(4028, 'x'), "a b" + std::string(100, 'c')}, "/x " + std::string(4028, 'x'), 4032 + 106},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kept.substr(0, 20));
    const std::string cut = Line(c.words);
    EXPECT_LE(cut.size(), 4096u);
    ASSERT_EQ(cut.substr(0, c.kept.size()), c.kept);
    EXPECT_EQ(cut.substr(c.kept.size()), "  # [" + std::to_string(c.whole - (c.kept.size() - (c.kept.back() == '\'' ? 1 : 0))) +
                                              " more bytes of this line left out]");
    EXPECT_TRUE(platform::IsValidUtf8(cut));
  }
}

}  // namespace

namespace {

TEST(ShellWords, AWordsStartStopsBetweenPiecesAndSaysHowMuchItShows) {
  const std::string spaces = "/home/user1/notes" + std::string(1000, ' ');
  const struct Case {
    std::string word;
    size_t limit;
    std::string text;
    size_t shown;
  } cases[] = {
      {"/etc/shadow", 64, "/etc/shadow", 11},        // fits: all of it
      {"/etc/shadow", 11, "/etc/shadow", 11},        // exactly
      {"/etc/shadow", 5, "/etc/", 5},                // a plain word needs no quote
      {"a b", 64, "$'a b'", 3},
      {"a b", 5, "$'a '", 2},                        // the closing quote keeps its room
      {"a b", 3, "$''", 0},
      {"a b", 2, "", 0},
      {spaces, 32, "$'/home/user1/notes" + std::string(12, ' ') + "'", 29},
      {"\n\n\n", 9, "$'\\n\\n\\n'", 3},
      {"\n\n\n", 8, "$'\\n\\n'", 2},               // an escape is never split
      {"\n\n\n", 6, "$'\\n'", 1},
      {"\xC3\xA9\xC3\xA9 ", 7, "$'\xC3\xA9\xC3\xA9'", 4},  // nor a character
      {"\xC3\xA9\xC3\xA9 ", 6, "$'\xC3\xA9'", 2},
      {"a\xE2\x80\x8B", 12, "$'a\\xe2\\x80'", 3},    // an invisible one shows byte by byte
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.word.substr(0, 20)) + " in " + std::to_string(c.limit));
    const auto start = platform::QuoteWordStart(c.word, c.limit);
    EXPECT_EQ(start.text, c.text);
    EXPECT_EQ(start.shown, c.shown);
    EXPECT_LE(start.text.size(), c.limit);
  }
}

TEST(ShellWords, BashReadsAWordsStartBackToTheBytesItSaysItShows) {
  if (access("/bin/bash", X_OK) != 0) GTEST_SKIP() << "no /bin/bash to read the lines back";
  char dir_template[] = "/tmp/shell-words-XXXXXX";
  ASSERT_NE(mkdtemp(dir_template), nullptr);
  const std::string dir = dir_template;
  std::vector<std::string> words, lines;
  for (const auto& c : QuoteCases()) {
    if (c.word.find('\0') != std::string::npos || c.word.empty()) continue;
    for (const size_t limit : {size_t{4}, size_t{6}, size_t{9}, size_t{14}}) {
      const auto start = platform::QuoteWordStart(c.word, limit);
      // A start with nothing in it ("" or $'') is not a word to read back.
      if (start.shown == 0) continue;
      words.push_back(c.word.substr(0, start.shown));
      lines.push_back("/bin/echo " + start.text);
    }
  }
  const auto read_back = BashReadsBack(lines, "C.UTF-8", dir);
  ASSERT_EQ(read_back.size(), lines.size());
  for (size_t i = 0; i < lines.size(); ++i) {
    EXPECT_EQ(read_back[i], (std::vector<std::string>{"/bin/echo", words[i]})) << lines[i];
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
