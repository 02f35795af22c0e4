// The service's reading of a word against what the built cmdrunner does with
// the same word: where the service answers without asking, cmdrunner gives
// the same status and report; where it asks, the commands are the ones
// cmdrunner starts.
#include "service/batch_reading.h"

#include <gtest/gtest.h>

#include "agreement/bus_names.h"
#include "platform/process/debug_log.h"
#include "test_support/command_document.h"

namespace {

using service::BatchReading;
using service::ReadBatch;
using test_support::Command;
using test_support::CommandDocument;
using test_support::PercentEncode;
using test_support::RunCmdrunner;

TEST(ReadBatch, AnswersAsCmdrunnerDoesWhereNothingWouldRun) {
  const std::string words[] = {
      "",
      " \t",
      PercentEncode("not a document"),
      PercentEncode("<job><other/></job>"),
      PercentEncode(CommandDocument({})),
      PercentEncode(CommandDocument({{"/no/such/tool", {"-a"}, "true"}, {"/bin/true", {}, ""}})),
  };
  for (const auto& word : words) {
    SCOPED_TRACE(word);
    const BatchReading reading = ReadBatch(word);
    ASSERT_EQ(reading.kind, BatchReading::Kind::kAnswered);
    const auto ran = RunCmdrunner({word});
    EXPECT_EQ(reading.status & 0xFF, ran.status);
    EXPECT_EQ(reading.report, ran.out);
  }
}

TEST(ReadBatch, PlansTheCommandsCmdrunnerStarts) {
  const BatchReading reading = ReadBatch(PercentEncode(CommandDocument({
      {"/bin/echo", {"a b", "", "\xc3\xa9"}, "true"},
      {"/no/such/later/tool", {}, ""},
      {"/bin/true", {}, ""},
  })));
  ASSERT_EQ(reading.kind, BatchReading::Kind::kRun);
  ASSERT_EQ(reading.commands.size(), 3u);
  EXPECT_EQ(reading.commands[0].tool, "/bin/echo");
  EXPECT_EQ(reading.commands[0].values, (std::vector<std::string>{"a b", "", "\xc3\xa9"}));
  EXPECT_EQ(reading.commands[1].tool, "/no/such/later/tool");
  EXPECT_TRUE(reading.commands[1].values.empty());
}

TEST(ReadBatch, RefusesBeforeAskingWhatCannotBeMeant) {
  const struct {
    std::string word;
    BatchReading::Kind kind;
    std::string in_problem;
  } cases[] = {
      {PercentEncode(CommandDocument({{"/bin/true", {}, ""}, {"bin/ls", {}, ""}})),
       BatchReading::Kind::kRelativeTool, "command 2 names the relative tool path $'bin/ls'"},
      {PercentEncode(CommandDocument({{"./x", {}, ""}})), BatchReading::Kind::kRelativeTool, "root's home folder"},
      // Before the first tool is looked for: the answer tells nothing of
      // what exists where the caller cannot look.
      {PercentEncode(CommandDocument({{"/root/../root/.nope", {}, ""}})), BatchReading::Kind::kUnclearTool,
       "command 1: the tool path /root/../root/.nope has a '..' segment"},
      {PercentEncode(CommandDocument({{"/bin/true", {}, ""}, {"/usr/bin//x", {}, ""}})),
       BatchReading::Kind::kUnclearTool, "command 2: the tool path /usr/bin//x has two slashes in a row"},
      {std::string(agreement::kLongestWord + 1, 'a'), BatchReading::Kind::kInvalidWord, "131072 bytes long"},
      {std::string("%3Cjob\0", 7), BatchReading::Kind::kInvalidWord, "NUL byte"},
  };
  for (const auto& c : cases) {
    const BatchReading reading = ReadBatch(c.word);
    EXPECT_EQ(reading.kind, c.kind) << c.in_problem;
    EXPECT_NE(reading.problem.find(c.in_problem), std::string::npos) << reading.problem;
  }
  // The longest word is still read.
  EXPECT_EQ(ReadBatch(std::string(agreement::kLongestWord, 'a')).kind, BatchReading::Kind::kAnswered);
}

// What cmdrunner logs while reading a word is for cmdrunner to log when it
// runs it: the service reads it quietly.
TEST(ReadBatch, WritesNoneOfCmdrunnersLogLines) {
  std::vector<std::string> logged;
  const platform::ScopedLogSink sink([&logged](std::string_view line) { logged.emplace_back(line); });
  for (const std::string& document : {std::string("<job><commands>"), std::string("not xml"),
                                      CommandDocument({{"/no/such/tool", {}, ""}}),
                                      CommandDocument({{"/bin/true", {"a"}, "true"}})}) {
    ReadBatch(PercentEncode(document));
  }
  EXPECT_EQ(logged, std::vector<std::string>{});
}

}  // namespace

#include "platform/process/requester.h"

namespace {

// The variable the service sets is the one cmdrunner's requester line believes.
TEST(ServiceUid, NamesTheCallerInCmdrunnersRequesterLine) {
  platform::RequesterFacts facts;
  facts.variable = [](const char* name) -> std::optional<std::string> {
    if (std::string_view(name) == agreement::kServiceUidVariable) return "1000";
    return std::nullopt;
  };
  facts.user_name = [](uid_t) -> std::optional<std::string> { return "alice"; };
  EXPECT_EQ(platform::RequesterLine(facts), "requested by alice (uid 1000) through the cmdrunner service");
}

}  // namespace
