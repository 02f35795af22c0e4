// The service's consent details and explain's lines against what the built
// cmdrunner really starts, over words that are read in surprising ways: all
// three read a word with cmdrunner's one reading, so they cannot drift apart.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <sstream>

#include "doc_tool/explain.h"
#include "service/consent_details.h"
#include "test_support/argv_records.h"
#include "test_support/command_document.h"
#include "test_support/program_run.h"
#include "test_support/temp_dir.h"

namespace {

using test_support::LinkRecorder;
using test_support::PercentEncode;
using test_support::ReadRecords;
using test_support::RunProgram;
using test_support::TempDir;

using Argv = std::vector<std::string>;

// explain's argv lines, command by command, as it printed them.
std::vector<std::vector<std::string>> ExplainedArgvLines(const std::string& text) {
  std::vector<std::vector<std::string>> commands;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("command ")) commands.emplace_back();
    if (line.starts_with("  argv[")) commands.back().push_back(line);
  }
  return commands;
}

std::vector<std::string> ArgvLines(const Argv& argv) {
  std::vector<std::string> lines;
  for (size_t i = 0; i < argv.size(); ++i) lines.push_back("  argv[" + std::to_string(i) + "]: " + Quote(argv[i]));
  return lines;
}

std::string Detail(const std::vector<std::pair<std::string, std::string>>& details, const std::string& key) {
  for (const auto& [name, value] : details) {
    if (name == key) return value;
  }
  ADD_FAILURE() << "no detail " << key;
  return {};
}

class ReadingAgreementTest : public ::testing::Test {
 protected:
  void SetUp() override {
    LinkRecorder(dir_ / "tool");
    LinkRecorder(dir_ / "t\xc3\xa9 tool");
  }

  // The word of this text put where <commands> holds its children.
  static std::string Word(const std::string& commands) {
    return PercentEncode("<?xml version=\"1.0\"?><job><commands>" + commands + "</commands></job>");
  }
  // A command of the recorder link `name`, its tool_path written as given
  // (inner layer included) after the folder.
  std::string Command(const std::string& encoded_path, const std::string& inner = "",
                      const std::string& element = "command") const {
    return "<" + element + "><tool_path>" + PercentEncode(dir_.path()) + encoded_path + "</tool_path>" + inner +
           "</" + element + ">";
  }

  TempDir dir_;
  int runs_ = 0;

  // What cmdrunner started, by the recorder's records.
  std::vector<Argv> Started(const std::string& word) {
    const std::string record = dir_ / ("record" + std::to_string(++runs_));
    const auto ran = RunProgram(CMDRUNNER_PATH, {word}, "", {"ARGV_RECORD=" + record}, dir_.path());
    EXPECT_EQ(ran.status, 0) << ran.out;
    return ReadRecords(record);
  }
};

TEST_F(ReadingAgreementTest, ConsentAndExplainShowWhatCmdrunnerStarts) {
  const std::string kTool = "%2Ftool";
  const std::string words[] = {
      // Empty values, by an item without <value>, an empty <value> and the
      // white space of an indented <arguments>.
      Word(Command(kTool, "<arguments>\n  <a><value>x</value></a>\n  <b/>\n  <c><value></value></c>\n"
                          "  <d><value>y</value></d>\n</arguments>")),
      // Spaces, line breaks, quotes, $( and backslashes stay one value each.
      Word(Command(kTool, "<arguments><a><value>" + PercentEncode("a b\tc\nd 'e' \"f\" $(g) \\h") +
                              "</value></a></arguments>")),
      // A % that starts no escape, an escape of an escape, a lone byte that is
      // not UTF-8, and UTF-8.
      Word(Command(kTool, "<arguments><a><value>100%</value></a><a><value>%2541</value></a>"
                          "<a><value>%E9</value></a><a><value>%C3%A9</value></a><a><value>a%2</value></a>"
                          "</arguments>")),
      // The tool path's own oddities: a space, UTF-8. (A doubled slash is
      // refused before anyone is asked.)
      Word(Command("%2Ftool") + Command("%2Ft%C3%A9%20tool")),
      // Letter case, comments and elements of other names among the
      // commands; markup inside a value.
      Word(Command(kTool, "<arguments><v><value>1</value></v></arguments>", "COMMAND") + "<!-- c --><other/>" +
           Command(kTool, "<arguments><v><value>2<!-- x --></value></v></arguments>", "Command") + "text"),
      // fail_on_error texts of every reading, tools that all succeed.
      Word(Command(kTool, "<fail_on_error> true</fail_on_error>") + Command(kTool, "<fail_on_error>0</fail_on_error>") +
           Command(kTool, "<fail_on_error>yes</fail_on_error>")),
  };
  for (const auto& word : words) {
    SCOPED_TRACE(word);
    const std::vector<Argv> started = Started(word);
    ASSERT_FALSE(started.empty());

    // The service asks about exactly the commands cmdrunner starts.
    const service::BatchReading reading = service::ReadBatch(word);
    ASSERT_EQ(reading.kind, service::BatchReading::Kind::kRun) << reading.problem;
    std::vector<service::PlannedCommand> started_commands;
    for (const auto& argv : started) started_commands.push_back({argv[0], Argv(argv.begin() + 1, argv.end())});
    const auto details = ConsentDetails(reading.commands, ComposeConsent(reading.commands).text);
    EXPECT_EQ(Detail(details, "commands"), CommandsJson(started_commands));
    EXPECT_EQ(Detail(details, "command_count"), std::to_string(started.size()));
    EXPECT_EQ(Detail(details, "tools"), ToolsDetail(started_commands));
    EXPECT_EQ(Detail(details, "polkit.message"), ComposeConsent(started_commands).text);

    // explain's argv lines are those of the tools started, and its consent
    // line the service's.
    const auto explained = RunProgram(CMDRUNNER_DOC_PATH, {"explain", word}, "", {}, dir_.path());
    ASSERT_EQ(explained.status, 0) << explained.err;
    std::vector<std::vector<std::string>> expected;
    for (const auto& argv : started) expected.push_back(ArgvLines(argv));
    EXPECT_EQ(ExplainedArgvLines(explained.out), expected) << explained.out;
    EXPECT_NE(explained.out.find("\nconsent: " + Quote(Detail(details, "polkit.message")) + "\n"), std::string::npos)
        << explained.out;
  }
}

// A tool that an earlier command of the batch makes is there when cmdrunner
// comes to it: the service asks about it rather than answering -104.
TEST_F(ReadingAgreementTest, ToolMadeByAnEarlierCommandIsStartedAndAskedAbout) {
  const std::string made = dir_ / "made";
  const std::string word = Word("<command><tool_path>%2Fbin%2Fln</tool_path><arguments><a><value>-s</value></a>"
                                "<a><value>" + PercentEncode(test_support::ArgvRecorderPath()) +
                                "</value></a><a><value>" + PercentEncode(made) + "</value></a></arguments></command>" +
                                Command("%2Fmade", "<arguments><a><value>z</value></a></arguments>"));
  const service::BatchReading reading = service::ReadBatch(word);
  ASSERT_EQ(reading.kind, service::BatchReading::Kind::kRun);
  ASSERT_EQ(reading.commands.size(), 2u);
  EXPECT_EQ(reading.commands[1].tool, made);

  const std::vector<Argv> started = Started(word);
  EXPECT_EQ(started, (std::vector<Argv>{{made, "z"}}));
  EXPECT_EQ(Argv(started[0].begin() + 1, started[0].end()), reading.commands[1].values);
}

}  // namespace
