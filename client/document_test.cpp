/*
 * Checks the client's two ways of writing a batch of commands and reading it back: EncodeWord and
 * DecodeWord for the compact percent-encoded word, and WriteReadable and ReadReadable for the
 * indented XML. Round-trip tests require a batch to come back equal after each form, even for
 * texts picked to trip escaping. Refusal tests require each writer and reader to fail with a
 * message that names the command and value at fault. Other cases fix where reading must match
 * cmdrunner: empty values, white-space and comment nodes inside arguments, and documents cmdrunner
 * would misread without complaint.
 */
#include <gtest/gtest.h>

#include <cmdrunner/client.h>

#include "platform/text/percent_decoding.h"

namespace {

using cmdrunner::Batch;
using cmdrunner::Command;

// Texts that break a naive encoder one way or another.
const std::vector<std::string> kAwkwardTexts = {
    "with space",  "a+b",       "100%",          "%41 stays %41", "a&b;&amp;",          "<tag attr=\"x\">",
    "\"double\" 'single'",      "line1\nline2",  "crlf\r\nend\r", "tab\there",          "\xC3\xA9t\xC3\xA9 \xE4\xB8\xAD \xF0\x9F\x99\x82",
    "]]>",         "  padded  ", "-",            "--help",        "$(echo hi) `x` ;|&", "back\\slash",
    "~user",       "*glob?",    " ",             "\x7F"};

// Three commands: echo with every awkward text as a value and fail_on_error set, a tool path that
// itself holds a space, plus, percent, ampersand and angle brackets, and a command with no values
// at all.
Batch AwkwardBatch() {
  Batch batch;
  batch.push_back(Command{"/bin/echo", kAwkwardTexts, true});
  batch.push_back(Command{"/tmp/a tool+%&<\xC3\xA9>", {"x"}, false});
  batch.push_back(Command{"/bin/true", {}, false});
  return batch;
}

// "Twice" means the text inside tool_path and value is percent-encoded, and then the whole
// document is encoded again. So "/" becomes %2F inside the document and %252F in the word.
TEST(EncodeWordTest, WordIsTheCompactDocumentPercentEncodedTwice) {
  const auto word = cmdrunner::EncodeWord({Command{"/bin/echo", {"a b", "c"}, true}});
  ASSERT_TRUE(word) << word.error();
  // The word may hold only unreserved characters and '%', so it can pass as one argument without
  // quoting.
  EXPECT_EQ(word->find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~%"),
            std::string::npos);
  // DecodePercent removes only the outer layer, so the inner escapes such as %2F and %20 are still
  // visible in the expected document.
  EXPECT_EQ(platform::DecodePercent(*word),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?><job><commands><command>"
            "<tool_path>%2Fbin%2Fecho</tool_path>"
            "<arguments><argument><value>a%20b</value></argument><argument><value>c</value></argument></arguments>"
            "<fail_on_error>true</fail_on_error></command></commands></job>");
}

TEST(EncodeWordTest, AwkwardTextsRoundTrip) {
  const Batch batch = AwkwardBatch();
  const auto word = cmdrunner::EncodeWord(batch);
  ASSERT_TRUE(word) << word.error();
  const auto decoded = cmdrunner::DecodeWord(*word);
  ASSERT_TRUE(decoded) << decoded.error();
  EXPECT_EQ(*decoded, batch);
}

// An empty batch still gives a word, and reading that word gives an empty batch rather than an
// error.
TEST(EncodeWordTest, EmptyBatchRoundTrips) {
  const auto word = cmdrunner::EncodeWord({});
  ASSERT_TRUE(word);
  const auto decoded = cmdrunner::DecodeWord(*word);
  ASSERT_TRUE(decoded) << decoded.error();
  EXPECT_TRUE(decoded->empty());
}

// Each case has a single command, so every message names command 1, and values count from 1. The
// NUL cases use the length constructor, because a plain literal would end at the NUL. The last
// case writes 30000 slashes, each becoming %252F, five bytes. That makes a 150000-byte word, over
// the 131071 limit.
TEST(EncodeWordTest, RefusesTextsThatCannotReachTheTool) {
  struct Case {
    Command command;
    std::string error;
  } cases[] = {
      {{"/bin/echo", {"ok", std::string("a\0b", 3)}, false}, "command 1, value 2 holds a NUL byte"},
      {{std::string("/bin/\0echo", 10), {}, false}, "command 1, tool_path holds a NUL byte"},
      {{"/bin/echo", {"caf\xE9"}, false}, "command 1, value 1 is not UTF-8"},
      {{"/bin/\xC3", {}, false}, "command 1, tool_path is not UTF-8"},
      {{"/bin/echo", {std::string(30000, '/')}, false}, "one argument may hold at most 131071 bytes"},
  };
  // Only a substring is matched, so a message may carry further text after the expected part.
  for (const auto& c : cases) {
    const auto word = cmdrunner::EncodeWord({c.command});
    EXPECT_FALSE(word);
    EXPECT_NE(word.error().find(c.error), std::string::npos) << word.error();
  }
}

// cmdrunner leaves an empty value out, and the values after it move up: an
// empty user name in "passwd -S USER" would report on root. Both writers
// refuse it, naming the first one.
TEST(EncodeWordTest, RefusesAnEmptyValueInBothForms) {
  // Command 2 holds two empty values, at places 2 and 4. Only the first is named, and both writers
  // must give the very same text.
  const Batch batch = {{"/bin/true", {"a"}, false}, {"/usr/bin/passwd", {"-S", "", "x", ""}, true}};
  const std::string error =
      "command 2, value 2 is empty, and cmdrunner passes no empty value to a tool: the values after it would move "
      "up one place. Leave the value out instead";
  const auto word = cmdrunner::EncodeWord(batch);
  ASSERT_FALSE(word);
  EXPECT_EQ(word.error(), error);
  const auto readable = cmdrunner::WriteReadable(batch);
  ASSERT_FALSE(readable);
  EXPECT_EQ(readable.error(), error);
  // An empty tool path is no shifted value: cmdrunner reports it as missing.
  EXPECT_TRUE(cmdrunner::EncodeWord({{"", {"a"}, true}}));
}

// Same awkward batch as the word round trip. On failure the written XML is printed, to show where
// reading went wrong.
TEST(ReadableTest, AwkwardTextsRoundTrip) {
  const Batch batch = AwkwardBatch();
  const auto xml = cmdrunner::WriteReadable(batch);
  ASSERT_TRUE(xml) << xml.error();
  const auto read = cmdrunner::ReadReadable(*xml);
  ASSERT_TRUE(read) << read.error() << "\n" << *xml;
  EXPECT_EQ(*read, batch);
}

// Fixes the exact layout: two spaces per level, one line per argument, & escaped as &amp;. The
// second command has no values, so it gets no <arguments> element.
TEST(ReadableTest, WritesIndentedDocument) {
  const auto xml = cmdrunner::WriteReadable({Command{"/bin/mkdir", {"-p", "/tmp/a & b"}, true}, {"/bin/ls", {}, false}});
  ASSERT_TRUE(xml);
  EXPECT_EQ(*xml,
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<job>\n"
            "  <commands>\n"
            "    <command>\n"
            "      <tool_path>/bin/mkdir</tool_path>\n"
            "      <arguments>\n"
            "        <argument><value>-p</value></argument>\n"
            "        <argument><value>/tmp/a &amp; b</value></argument>\n"
            "      </arguments>\n"
            "      <fail_on_error>true</fail_on_error>\n"
            "    </command>\n"
            "    <command>\n"
            "      <tool_path>/bin/ls</tool_path>\n"
            "      <fail_on_error>false</fail_on_error>\n"
            "    </command>\n"
            "  </commands>\n"
            "</job>\n");
}

TEST(ReadableTest, RefusesTextsXmlCannotCarry) {
  // Each value fails the readable checks: it is either not UTF-8 or holds a character XML 1.0
  // cannot carry.
  for (const std::string& value : {std::string("bell\a"), std::string("esc\x1B[0m"), std::string("\xFF")}) {
    const auto xml = cmdrunner::WriteReadable({Command{"/bin/echo", {value}, false}});
    EXPECT_FALSE(xml);
    EXPECT_NE(xml.error().find("command 1, value 1"), std::string::npos) << xml.error();
  }
}

// Pretty-printed input, with comments and a declaration, reads as the plain
// commands; the word made from it carries no empty values for the layout.
TEST(ReadableTest, LayoutAndCommentsAddNothing) {
  // Shows what the reader tolerates: comments, attributes, command names in any case, any name for
  // the element around a <value>, and CDATA. It also tolerates white space around elements and
  // several spellings of fail_on_error, including an empty element.
  const char* xml = R"(<?xml version="1.0" encoding="UTF-8"?>
<!-- make and show a folder -->
<job>
  <commands>
    <!-- first -->
    <command id="ignored">
      <tool_path>/bin/mkdir</tool_path>
      <arguments>
        <!-- the folder -->
        <argument>
          <value>/tmp/x y</value>
        </argument>
        <arg><value/></arg>
        <item><value><![CDATA[a<b & c]]></value></item>
      </arguments>
      <fail_on_error>YES</fail_on_error>
    </command>
    <COMMAND><tool_path>/bin/ls</tool_path><fail_on_error/></COMMAND>
    <Command><tool_path>/bin/ls</tool_path><fail_on_error>Off</fail_on_error></Command>
    <command><tool_path>/bin/ls</tool_path><fail_on_error>1</fail_on_error></command>
  </commands>
</job>
)";
  const auto batch = cmdrunner::ReadReadable(xml);
  ASSERT_TRUE(batch) << batch.error();
  // The empty <value/> reads as "", CDATA reads as its literal text, YES and 1 read as true, and
  // an empty element or Off reads as false.
  const Batch expected = {{"/bin/mkdir", {"/tmp/x y", "", "a<b & c"}, true},
                          {"/bin/ls", {}, false},
                          {"/bin/ls", {}, false},
                          {"/bin/ls", {}, true}};
  EXPECT_EQ(*batch, expected);
  // The empty <value/> is the writer's to leave out.
  Batch without_empty = *batch;
  // Removes the empty value at index 1, which EncodeWord would refuse.
  without_empty[0].values.erase(without_empty[0].values.begin() + 1);
  const auto word = cmdrunner::EncodeWord(without_empty);
  ASSERT_TRUE(word) << word.error();
  const std::string document = platform::DecodePercent(*word);
  // Search starts at "?>" because the declaration itself holds spaces. After it, the decoded
  // document must hold no space, newline or tab.
  EXPECT_EQ(document.substr(document.find("?>")).find_first_of(" \n\t"), std::string::npos) << document;
}

// The declared ISO-8859-1 makes the reader turn the single byte after "caf" into its two-byte
// UTF-8 form.
TEST(ReadableTest, HonoursTheDeclaredEncoding) {
  const auto batch = cmdrunner::ReadReadable(
      "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>"
      "<job><commands><command><tool_path>/bin/echo</tool_path>"
      "<arguments><a><value>caf\xE9</value></a></arguments></command></commands></job>");
  ASSERT_TRUE(batch) << batch.error();
  EXPECT_EQ((*batch)[0].values[0], "caf\xC3\xA9");
}

// Joins times copies of text; zero or fewer gives an empty string.
std::string Repeated(const std::string& text, int times) {
  std::string repeated;
  for (int i = 0; i < times; ++i) repeated += text;
  return repeated;
}

// Mistakes that cmdrunner would read in silence, and broken documents.
TEST(ReadableTest, RefusesWhatCmdrunnerWouldMisread) {
  // Puts a fragment inside job, commands and command, so one case can test just the content of
  // command 1.
  const auto wrap = [](const std::string& command) {
    return "<job><commands><command>" + command + "</command></commands></job>";
  };
  // The cut case has 41 bytes of text: "a" plus twenty two-byte characters. A cut at 40 bytes
  // would split the twentieth character, so the shown text is "a" plus nineteen. Columns count
  // characters from 1. In the line-2 case, "<tool_path>" is 11 characters, "/bin/caf" brings it to
  // 19, the accented letter is 20 and the space 21, so & stands at 22. In the column-76 case, the
  // wrapped prefix up to "<value>" is 75 characters long.
  struct Case {
    std::string xml;
    std::string error;
  } cases[] = {
      {"<job/>", "no <commands> element inside <job>"},
      {"<commands><command><tool_path>/bin/ls</tool_path></command></commands>", "<commands> is the top element"},
      {"<job><commands/><commands/></job>", "a second <commands>"},
      {"<job><setup/><commands/></job>", "unexpected element <setup> in <job>"},
      {"<job><commands><comand><tool_path>/bin/ls</tool_path></comand></commands></job>",
       "line 1: unexpected element <comand> in <commands>"},
      {"<job><commands>ls</commands></job>", "text directly inside <commands>"},
      {wrap("<arguments/>"), "command 1 has no <tool_path>"},
      {wrap("<tool_path>/bin/ls</tool_path><tool_path>/bin/rm</tool_path>"), "command 1 has a second <tool_path>"},
      {wrap("<tool_path>/bin/ls</tool_path><failonerror>true</failonerror>"), "unexpected element <failonerror>"},
      {wrap("<tool_path>/bin/ls</tool_path><arguments><value>-l</value></arguments>"),
       "command 1, value 1: <value> stands directly inside <arguments>"},
      {wrap("<tool_path>/bin/ls</tool_path><arguments><argument/></arguments>"),
       "command 1, value 1: <argument> holds no <value>"},
      {wrap("<tool_path>/bin/ls</tool_path><arguments>-l</arguments>"), "text directly inside <arguments>: \"-l\""},
      {wrap("<tool_path>/bin/ls</tool_path>\n  one line\n  and another, far too long to show whole\n"),
       "line 1: text directly inside <command>: \"\\n  one line\\n  and another, far too long \"..."},
      // Cut after 40 bytes, back to a whole character, as the Python client cuts it.
      {"<job><commands>a" + Repeated("\u00e9", 20) + "</commands></job>",
       "line 1: text directly inside <commands>: \"a" + Repeated("\u00e9", 19) + "\"..."},
      // Control characters are shown escaped, as explain shows them.
      {wrap("<tool_path>&#9;/bin/true\n</tool_path>"),
       "line 1: command 1: tool_path \"\\t/bin/true\\n\" has white space around it"},
      {wrap("<tool_path>/bin/ls</tool_path><arguments><a><value>1</value><value>2</value></a></arguments>"),
       "a second <value>"},
      {wrap("<tool_path>/bin/ls</tool_path><arguments><a><value>a<!-- c -->b</value></a></arguments>"),
       "<value> must hold plain text only"},
      {wrap("<tool_path>/bin/<b>ls</b></tool_path>"), "<tool_path> must hold plain text only"},
      {wrap("<tool_path>/bin/ls</tool_path><fail_on_error>sometimes</fail_on_error>"),
       "fail_on_error \"sometimes\" is not true or false"},
      {wrap("<tool_path>/bin/ls</tool_path><fail_on_error> false</fail_on_error>"), "is not true or false"},
      {wrap("<tool_path>\n  /bin/ls\n</tool_path>"),
       "line 1: command 1: tool_path \"\\n  /bin/ls\\n\" has white space around it"},
      {wrap("<tool_path>/bin/ls\t</tool_path>"), "has white space around it"},
      {"<job xmlns=\"urn:x\"><commands/></job>", "element <commands> is in a namespace"},
      {"<!DOCTYPE job [<!ENTITY e \"x\">]><job><commands/></job>", "document type declaration"},
      {"<job><commands>\n<command>\n</commands></job>", "line 3:"},
      // An & that XML does not take, and where it stands: in characters, from 1.
      {wrap("\n<tool_path>/bin/caf\u00e9 & co</tool_path>"),
       "line 2, column 22: an & that begins no entity or character reference; write a & in a text as &amp;"},
      {wrap("<tool_path>/bin/ls</tool_path><arguments><a><value>&b c</value></a></arguments>"),
       "line 1, column 76: an & that begins no entity or character reference"},
      {wrap("<tool_path>/bin/a&nbsp;b</tool_path>"),
       "line 1, column 42: unknown entity &nbsp; (a document knows &amp; &lt; &gt; &quot; &apos; and character "
       "references such as &#233;); write a & in a text as &amp;"},
      {"", "line"},
  };
  // A substring match again. Most messages carry a line and sometimes a column before the expected
  // part.
  for (const auto& c : cases) {
    const auto batch = cmdrunner::ReadReadable(c.xml);
    EXPECT_FALSE(batch) << c.xml;
    EXPECT_NE(batch.error().find(c.error), std::string::npos) << c.xml << "\n  gave: " << batch.error();
  }
}

// DecodeWord gives one value per node inside <arguments>. Here that is the leading white space,
// the <a> element, the comment and the trailing newline, which yields "", "-l", "", "".
TEST(DecodeWordTest, KeepsAnEmptyValueForEveryNodeBetweenItems) {
  // A hand-made word with layout inside <arguments>: cmdrunner makes an
  // empty value of each white-space node and comment there, and so do we.
  const std::string inner =
      "<j><commands><command><tool_path>%2Fbin%2Fls</tool_path><arguments>\n"
      "  <a><value>-l</value></a><!-- c -->\n"
      "</arguments></command></commands></j>";
  // The inner escapes such as %2F are written by hand, so PercentEncode here adds only the outer
  // layer.
  const auto batch = cmdrunner::DecodeWord(cmdrunner::PercentEncode(inner));
  ASSERT_TRUE(batch) << batch.error();
  EXPECT_EQ(*batch, (Batch{{"/bin/ls", {"", "-l", "", ""}, false}}));
}

TEST(DecodeWordTest, RefusesWordsItCannotReadAsCmdrunnerDoes) {
  // Puts a value, already in its inner encoding, into a one-value document and applies the outer
  // layer.
  const auto word = [](const std::string& value) {
    return cmdrunner::PercentEncode("<j><commands><command><tool_path>%2Fbin%2Fecho</tool_path><arguments><a><value>" +
                                    value + "</value></a></arguments></command></commands></j>");
  };
  struct Case {
    std::string word;
    std::string error;
  } cases[] = {
      {"%3Cj%3", "malformed percent escape"},
      {word("%zz"), "command 1, value 1: malformed percent escape"},
      {word("caf%E9"), "command 1, value 1 is not UTF-8 text once decoded"},
      {word("a%00b"), "holds a NUL byte once decoded"},
      {"%3Cj%3E%E9%3C%2Fj%3E", "the decoded word is not UTF-8 text"},
      {"plain", "line 1"},
      {"", "line 1"},
  };
  for (const auto& c : cases) {
    const auto batch = cmdrunner::DecodeWord(c.word);
    EXPECT_FALSE(batch) << c.word;
    EXPECT_NE(batch.error().find(c.error), std::string::npos) << c.word << "\n  gave: " << batch.error();
  }
}

// Readable text, then batch, then word, then batch, then readable again must give the first text
// byte for byte. So the word neither adds nor loses anything a readable document can hold.
TEST(DecodeWordTest, ReadableDocumentSurvivesTheWordUnchanged) {
  const auto readable = cmdrunner::WriteReadable(AwkwardBatch());
  ASSERT_TRUE(readable);
  const auto word = cmdrunner::EncodeWord(*cmdrunner::ReadReadable(*readable));
  ASSERT_TRUE(word);
  const auto back = cmdrunner::WriteReadable(*cmdrunner::DecodeWord(*word));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, *readable);
}

}  // namespace
