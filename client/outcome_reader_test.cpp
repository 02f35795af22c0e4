// ReadOutcome on outputs the real cmdrunner is hard to bring to, and on
// outputs that do not fit their status. The ordinary outcomes are in the
// shared table (outcome_table_test.cpp).
#include <gtest/gtest.h>

#include <cmdrunner/client.h>

namespace {

using cmdrunner::Elevation;
using cmdrunner::OutcomeKind;
using cmdrunner::ReadOutcome;

TEST(ReadOutcomeTest, ReadsWhatTheTableCannotBringAbout) {
  const auto unhandled = ReadOutcome(255, "Fatal Error: Unhandled exception.");
  ASSERT_TRUE(unhandled) << unhandled.error();
  EXPECT_EQ(unhandled->kind, OutcomeKind::kUnhandledException);
  EXPECT_EQ(unhandled->code, -1);

  // A failure of the process layer: its own status and text, not a launch.
  const auto layer = ReadOutcome(255, "Fatal Error: Command Error\nError Code: -1\nCommand: /bin/x \nResult: E\n\nM");
  ASSERT_TRUE(layer) << layer.error();
  EXPECT_EQ(layer->kind, OutcomeKind::kCommandFailed);
  EXPECT_EQ(layer->result, "E\n\nM");

  // A status beyond one byte reaches the parent as its low eight bits.
  const auto wide = ReadOutcome(0, "Fatal Error: Command Error\nError Code: 256\nCommand: /t \nResult: ");
  ASSERT_TRUE(wide) << wide.error();
  EXPECT_EQ(wide->code, 256);

  // Values and results span lines; the command ends at the first "Result: " line.
  const auto lines = ReadOutcome(2, "Fatal Error: Command Error\nError Code: 2\nCommand: /t a\nb \nResult: x\nResult: y");
  ASSERT_TRUE(lines) << lines.error();
  EXPECT_EQ(lines->command, "/t a\nb ");
  EXPECT_EQ(lines->result, "x\nResult: y");

  // What a cmdrunner wrote before a signal ended it is kept.
  const auto signalled = ReadOutcome(-9, "Fatal Error: Command Error\n");
  ASSERT_TRUE(signalled) << signalled.error();
  EXPECT_EQ(signalled->kind, OutcomeKind::kEndedBySignal);
  EXPECT_EQ(signalled->result, "Fatal Error: Command Error\n");
  EXPECT_FALSE(signalled->code);
}

// Reading against the batch, where the real cmdrunner is hard to bring: a
// relative tool path after a folder the caller does not know, the same
// command twice, a missing tool path.
TEST(ReadOutcomeTest, ReadsAgainstTheBatch) {
  const std::string report = "Fatal Error: Command Error\nError Code: 2\nCommand: ";
  struct Case {
    std::string name;
    cmdrunner::Batch batch;
    int status;
    std::string output;
    std::string command, result, error;  // error: how the message ends
  } cases[] = {
      {"a relative tool path after any folder",
       {{"bin/tool", {"a\nResult: b"}, true}},
       2, report + "/some dir/bin/tool a\nResult: b\nResult: real", "/some dir/bin/tool a\nResult: b", "real", ""},
      {"a relative tool path after the root folder", {{"tool", {}, true}}, 2, report + "/tool \nResult: r", "/tool ",
       "r", ""},
      {"a relative tool path needs an absolute folder", {{"tool", {}, true}}, 2, report + "tool \nResult: r", "", "",
       "is not that of any command of the batch with a true fail_on_error"},
      {"a folder may hold line breaks", {{"tool", {}, true}}, 2, report + "/a\n/b\nResult: x/tool \nResult: r",
       "/a\n/b\nResult: x/tool ", "r", ""},
      // Read up to the folder's first line break, only the command named
      // after the folder's end would match; it is one reading of two.
      {"a folder with a line break read two ways",
       {{"tool", {}, true}, {"sub\nResult: x/tool", {"\nResult: a"}, true}}, 2,
       report + "/T/sub\nResult: x/tool \nResult: a\nResult: b", "", "",
       "the report's command line can be read as more than one command of the batch"},
      {"a command run twice reads once", {{"/t", {"a"}, true}, {"/t", {"a"}, true}}, 2, report + "/t a\nResult: c",
       "/t a", "c", ""},
      {"a command with a false fail_on_error writes no report", {{"/t", {}, false}}, 2, report + "/t \nResult: r", "",
       "", "is not that of any command of the batch with a true fail_on_error"},
      {"an empty value keeps its place", {{"/t", {"", "b"}, true}}, 2, report + "/t  b\nResult: r", "/t  b", "r", ""},
      {"a missing tool path of the batch", {{"/a", {}, true}}, 152,
       "Fatal Error: Helper tool '/a' could not be found on this system.", "", "", ""},
      {"a missing tool path of another batch", {{"/a", {}, true}}, 152,
       "Fatal Error: Helper tool '/b' could not be found on this system.", "", "",
       "the tool path it names is none of the batch's"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto outcome = ReadOutcome(c.status, c.output, c.batch);
    if (!c.error.empty()) {
      ASSERT_FALSE(outcome);
      EXPECT_TRUE(outcome.error().ends_with(c.error)) << outcome.error();
      continue;
    }
    ASSERT_TRUE(outcome) << outcome.error();
    EXPECT_EQ(outcome->command, c.command);
    EXPECT_EQ(outcome->result, c.result);
  }
  // The service's answers are pkexec's.
  const auto dismissed = ReadOutcome(126, "", Elevation::kService);
  ASSERT_TRUE(dismissed) << dismissed.error();
  EXPECT_EQ(dismissed->kind, OutcomeKind::kElevationDismissed);
  // The elevation and the batch go in either order.
  const auto refused = ReadOutcome(127, "", Elevation::kPkexec, cmdrunner::Batch{});
  ASSERT_TRUE(refused) << refused.error();
  EXPECT_EQ(refused->kind, OutcomeKind::kElevationRefused);
}

TEST(ReadOutcomeTest, RefusesWhatDoesNotFitItsStatus) {
  struct Unreadable {
    int status;
    std::string output;
    Elevation elevation;
  };
  const Unreadable cases[] = {
      {3, "", Elevation::kNone},     // every status but 0 comes with a message
      {127, "", Elevation::kNone},   // pkexec's answer, but pkexec was not used
      {127, "", Elevation::kSudo},   // not sudo's answer
      {1, "", Elevation::kPkexec},   // not pkexec's answer
      {1, "", Elevation::kService},  // nor the service's
      {0, "Fatal Error: No commands specified", Elevation::kNone},
      {154, "Fatal Error: No commands specified", Elevation::kNone},
      {155, "Fatal Error: No arguments were specified.\n", Elevation::kNone},
      {152, "Fatal Error: Helper tool '/x' could not be found.", Elevation::kNone},
      {3, "some text", Elevation::kNone},
      {4, "Fatal Error: Command Error\nError Code: 3\nCommand: /t \nResult: ", Elevation::kNone},
      {3, "Fatal Error: Command Error\nError Code: 3x\nCommand: /t \nResult: ", Elevation::kNone},
      {3, "Fatal Error: Command Error\nError Code: \nCommand: /t \nResult: ", Elevation::kNone},
      {3, "Fatal Error: Command Error\nError Code: 3\nResult: ", Elevation::kNone},
      {3, "Fatal Error: Command Error\nError Code: 3\nCommand: /t ", Elevation::kNone},
      {3, "Fatal Error: Command Error\nError Code: 3", Elevation::kNone},
      {3, "Fatal Error: Command Error\n", Elevation::kNone},
      {256, "", Elevation::kNone},  // a waitpid status, not an exit status
      {-200, "", Elevation::kNone},
  };
  for (const auto& c : cases) {
    const auto outcome = ReadOutcome(c.status, c.output, c.elevation);
    EXPECT_FALSE(outcome) << c.status << " " << c.output << " read as " << cmdrunner::KindName(outcome->kind);
    if (!outcome) {
      EXPECT_NE(outcome.error(), "");
    }
  }
}

}  // namespace
