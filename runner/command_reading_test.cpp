// cmdrunner's one reading of its arguments, which Run, the service and
// explain share: what it refuses, how it walks the commands, when it looks
// for a tool, and where the lines it logs while reading go.
#include "runner/command_reading.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "platform/process/debug_log.h"
#include "test_support/command_document.h"
#include "test_support/temp_dir.h"

namespace {

using test_support::PercentEncode;

std::vector<std::string> Args(std::vector<std::string> words) {
  words.insert(words.begin(), "cmdrunner");
  return words;
}

TEST(CommandWord, TakesTheOneNonBlankWordUntrimmed) {
  const struct {
    std::vector<std::string> words;
    int32_t status;        // of the refusal, 0 for none
    std::string_view word;  // taken when there is no refusal
  } cases[] = {
      {{}, -101, ""},
      {{"", " ", "\t\n"}, -101, ""},
      {{" a "}, 0, " a "},
      {{"", "a", " "}, 0, "a"},
      {{"a", "b"}, -102, ""},
      {{"a", "", "b"}, -102, ""},
  };
  for (const auto& c : cases) {
    const auto args = Args(c.words);
    const auto taken = CommandWord(args);
    if (c.status != 0) {
      ASSERT_TRUE(std::holds_alternative<Refusal>(taken)) << testing::PrintToString(c.words);
      EXPECT_EQ(std::get<Refusal>(taken).status, c.status);
    } else {
      ASSERT_TRUE(std::holds_alternative<std::string_view>(taken)) << testing::PrintToString(c.words);
      EXPECT_EQ(std::get<std::string_view>(taken), c.word);
    }
  }
}

TEST(CommandReading, RefusesWhatHoldsNoCommandsAndKeepsTheDecodedText) {
  for (const std::string document : {"<x/>", "not xml", "<commands/>", "<job><x><commands/></x></job>"}) {
    const auto args = Args({PercentEncode(document)});
    CommandReading reading(args, [](std::string_view) {});
    ASSERT_TRUE(reading.Refused()) << document;
    EXPECT_EQ(reading.Refused()->status, -103);
    EXPECT_EQ(reading.Refused()->message, "Fatal Error: No commands specified");
    EXPECT_EQ(reading.Decoded(), document);
    EXPECT_FALSE(reading.Next());
  }
}

TEST(CommandReading, WalksTheCommandsInOrderPassingOverTheRest) {
  const auto args = Args({PercentEncode(
      "<job><commands>x<other/><command><tool_path>%2Fbin%2Fa</tool_path>"
      "<arguments><i><value>1%20</value></i><j/>text</arguments><fail_on_error>yes</fail_on_error></command>"
      "<!-- c --><COMMAND><tool_path>/bin/b</tool_path><fail_on_error>0</fail_on_error></COMMAND>"
      "<Command/><late/></commands></job>")});
  CommandReading reading(args);
  ASSERT_FALSE(reading.Refused());
  std::vector<std::string> skipped;
  const auto skip = [&skipped](const platform::XmlNode& node) { skipped.push_back(node.Name()); };

  EXPECT_EQ(reading.CommandsAfter(), 3u);
  auto entry = reading.Next(skip);
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->number, 1u);
  EXPECT_EQ(entry->tool_path, "/bin/a");
  // Every item gives one value, the empty string when it holds none.
  EXPECT_EQ(entry->values, (std::vector<std::string>{"1 ", "", ""}));
  EXPECT_TRUE(entry->fail_on_error);
  EXPECT_EQ(skipped, (std::vector<std::string>{"#text", "other"}));
  EXPECT_EQ(reading.CommandsAfter(), 2u);

  entry = reading.Next(skip);
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->number, 2u);
  EXPECT_EQ(entry->tool_path, "/bin/b");
  EXPECT_TRUE(entry->values.empty());
  EXPECT_FALSE(entry->fail_on_error);

  entry = reading.Next(skip);
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->number, 3u);
  EXPECT_EQ(entry->tool_path, "");
  EXPECT_FALSE(entry->FindTool());
  EXPECT_EQ(reading.CommandsAfter(), 0u);

  EXPECT_FALSE(reading.Next(skip));
  EXPECT_EQ(skipped.back(), "late");
}

// The tool is looked for when asked, not when the command is read: a tool
// that an earlier command made in the meantime is found.
TEST(CommandReading, LooksForTheToolWhenAsked) {
  test_support::TempDir dir;
  const std::string later = dir / "later";
  const auto args = Args({PercentEncode(test_support::CommandDocument({{later, {}, ""}}))});
  CommandReading reading(args);
  const auto entry = reading.Next();
  ASSERT_TRUE(entry);
  EXPECT_FALSE(entry->FindTool());
  std::ofstream(later) << "made";
  const auto tool = entry->FindTool();
  ASSERT_TRUE(tool);
  EXPECT_EQ(tool->UnixPath(), later);
}

// The line about a document that does not parse is cmdrunner's debug log
// line; whoever hands in its own destination gets it instead, and the log
// sees nothing.
TEST(CommandReading, ReadingsLogLinesGoWhereTheCallerSays) {
  const auto args = Args({PercentEncode("<job><commands>")});
  std::vector<std::string> logged, handed;
  const platform::ScopedLogSink sink([&logged](std::string_view line) { logged.emplace_back(line); });
  { CommandReading reading(args, [&handed](std::string_view line) { handed.emplace_back(line); }); }
  EXPECT_TRUE(logged.empty());
  EXPECT_EQ(handed, (std::vector<std::string>{"The string could not be parsed as XML."}));
  { CommandReading reading(args); }
  EXPECT_EQ(logged, (std::vector<std::string>{"The string could not be parsed as XML."}));
}

}  // namespace
