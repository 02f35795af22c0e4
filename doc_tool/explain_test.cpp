// explain's claims against what the real cmdrunner then does with the same
// words: statuses, messages, the argv each tool receives, the empty values
// left out, and fail_on_error as cmdrunner reads it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmdrunner/client.h>
#include <optional>
#include <sstream>

#include "test_support/argv_records.h"
#include "test_support/program_run.h"
#include "test_support/temp_dir.h"
#include "doc_tool/explain.h"
#include "doc_tool/explain_json.h"
#include "platform/process/debug_log.h"

namespace {

using test_support::LinkRecorder;
using test_support::ReadRecords;
using test_support::RunProgram;
using test_support::TempDir;
using test_support::WriteFile;
using cmdrunner::PercentEncode;

// Reverses Quote for the escapes it uses: \n, \t and \r, \x followed by exactly two hex digits,
// and any other backslashed character kept as it is, so "\"a\\\"b\"" gives a"b.
std::string Unquote(std::string_view quoted) {
  // A failed expectation still lets the loop run, so a badly quoted line is reported and not
  // fatal.
  EXPECT_TRUE(quoted.size() >= 2 && quoted.front() == '"' && quoted.back() == '"') << quoted;
  std::string text;
  for (size_t i = 1; i + 1 < quoted.size(); ++i) {
    if (quoted[i] != '\\') {
      text.push_back(quoted[i]);
      continue;
    }
    const char c = quoted[++i];
    if (c == 'n') text.push_back('\n');
    else if (c == 't') text.push_back('\t');
    else if (c == 'r') text.push_back('\r');
    else if (c == 'x') {
      text.push_back(static_cast<char>(std::stoi(std::string(quoted.substr(i + 1, 2)), nullptr, 16)));
      i += 2;
    } else {
      text.push_back(c);
    }
  }
  return text;
}

// What this test reads back from one "command N" block of explain's plain text output.
struct ExplainedCommand {
  bool missing = false;
  bool can_start = false;
  std::vector<std::string> argv;
  std::vector<size_t> left_out;  // positions in the value list, from 1
  // Empty when no fail_on_error line was printed, as for a missing tool, whose block ends at the
  // tool line.
  std::optional<bool> fail_on_error;
  std::vector<std::string> warnings;
};

struct Explained {
  std::vector<ExplainedCommand> commands;
  // parent_sees stays -1 until an outcome line is parsed.
  int status = 0, parent_sees = -1;
  std::optional<std::string> message;  // only for an outcome known for sure
  std::vector<std::string> debug_log;
  std::vector<std::string> warnings;  // about the whole word
  std::string reason;  // why there are no commands
};

// The rest of the line after the prefix, when the line starts with it.
bool Take(const std::string& line, std::string_view prefix, std::string& rest) {
  if (!line.starts_with(prefix)) return false;
  rest = line.substr(prefix.size());
  return true;
}

// Reads explain's text line by line by its prefix. The per-command lines are added to the last
// "command " block, so each one assumes that such a block came first. "  tool: missing" must be
// tested before the general "  tool: " prefix.
Explained Parse(const std::string& text) {
  Explained explained;
  std::istringstream lines(text);
  std::string line, rest;
  while (std::getline(lines, line)) {
    if (line.starts_with("command ")) {
      explained.commands.emplace_back();
    } else if (line == "  tool: missing") {
      explained.commands.back().missing = true;
    } else if (line.starts_with("  tool: ")) {
      explained.commands.back().can_start = line.ends_with(" exists and can be started");
    } else if (line.starts_with("  argv[")) {
      // Only the text after "]: " is kept; the argv index is not read, so the order of the lines
      // gives the position.
      explained.commands.back().argv.push_back(Unquote(line.substr(line.find("]: ") + 3)));
    } else if (Take(line, "  left out: value ", rest)) {
      explained.commands.back().left_out.push_back(std::stoul(rest));
    } else if (Take(line, "  warning: ", rest)) {
      explained.commands.back().warnings.push_back(rest);
    } else if (Take(line, "reason: ", rest)) {
      explained.reason = rest;
    } else if (Take(line, "  fail_on_error: ", rest)) {
      explained.commands.back().fail_on_error = rest.starts_with("true");
    } else if (Take(line, "outcome: status ", rest)) {
      // stoi stops at the space: "-104 (a parent sees 152)" gives -104, and the number after "sees
      // " gives 152.
      explained.status = std::stoi(rest);
      explained.parent_sees = std::stoi(rest.substr(rest.find("sees ") + 5));
    } else if (Take(line, "message: ", rest)) {
      explained.message = Unquote(rest);
    } else if (Take(line, "warning: ", rest)) {
      explained.warnings.push_back(rest);
    } else if (Take(line, "debug log: ", rest)) {
      explained.debug_log.push_back(Unquote(rest));
    }
  }
  return explained;
}

// The status a stand-in tool exits with: the number after "exit" in its name.
int ToolStatus(const std::string& path) {
  // Only an "exit" in the last path part counts: "/d/exit3" gives 3, while "/d/exit9/ok" gives 0
  // because that "exit" comes before the last slash.
  const size_t slash = path.rfind('/');
  const size_t at = path.rfind("exit");
  if (at == std::string::npos || (slash != std::string::npos && at < slash)) return 0;
  return std::atoi(path.c_str() + at + 4);
}

class ExplainTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // ok, exit3 and relative are made by LinkRecorder. A directory, a #! script left without
    // chmod, and an executable text file with no #! line cover the cases of a tool that cannot
    // start.
    for (const char* name : {"ok", "exit3", "relative"}) LinkRecorder(dir_ / name);
    ::mkdir((dir_ / "adir").c_str(), 0755);
    WriteFile(dir_ / "noexec", "#!/bin/sh\n");
    WriteFile(dir_ / "noshebang", "exit 0\n");
    ::chmod((dir_ / "noshebang").c_str(), 0755);
  }

  std::string Tool(const std::string& name) const { return dir_ / name; }

  // A word whose commands are given in the document's own XML.
  static std::string Word(const std::string& commands) {
    // The whole document is percent-encoded once more, so text inside it that is already
    // percent-encoded reaches cmdrunner's XML still encoded, as value text that cmdrunner decodes
    // itself.
    return PercentEncode("<?xml version=\"1.0\"?><job><commands>" + commands + "</commands></job>");
  }
  std::string Command(const std::string& tool, const std::string& inner = "") const {
    // A name not starting with "/" and not empty is placed in the test folder. An empty name gives
    // an empty tool_path, and the path is percent-encoded like every value.
    return "<command><tool_path>" + PercentEncode(tool.starts_with("/") || tool.empty() ? tool : Tool(tool)) +
           "</tool_path>" + inner + "</command>";
  }

  // Runs explain, then cmdrunner, on the same words and holds explain to
  // every claim it made. Returns the explanation for further checks.
  Explained ExplainThenRun(const std::vector<std::string>& words) {
    std::vector<std::string> explain_args{"explain"};
    explain_args.insert(explain_args.end(), words.begin(), words.end());
    // explain and cmdrunner get the same test folder as their last RunProgram argument, so a
    // relative tool path resolves alike for both.
    const auto explain = RunProgram(CMDRUNNER_DOC_PATH, explain_args, "", {}, dir_.path());
    EXPECT_EQ(explain.status, 0);
    EXPECT_EQ(explain.err, "");
    const Explained explained = Parse(explain.out);

    // A fresh record file for each run, numbered by runs_, so that the argv records of earlier
    // calls in the same test do not mix.
    const std::string record = dir_ / ("record" + std::to_string(++runs_));
    // ARGV_RECORD is passed in cmdrunner's environment, and ReadRecords below compares what was
    // recorded there with explain's argv lines.
    const auto real = RunProgram(CMDRUNNER_PATH, words, "", {"ARGV_RECORD=" + record}, dir_.path());
    EXPECT_EQ(real.err, "");

    // Each tool that explain says can be started runs, with the argv it
    // said, until a failure under a true fail_on_error stops the run.
    std::vector<std::vector<std::string>> expected_records;
    int status = 0;
    std::string out;
    // Replays explain's claims: every command it calls startable must have run with its argv, in
    // order. A nonzero status taken from a tool's name under a true fail_on_error ends the replay.
    for (const auto& command : explained.commands) {
      if (command.missing || !command.can_start) continue;
      expected_records.push_back(command.argv);
      const int tool_status = ToolStatus(command.argv[0]);
      if (tool_status != 0 && command.fail_on_error.value_or(false)) {
        // The report's command line shows the left-out values as well.
        std::vector<std::string> values(command.argv.begin() + 1, command.argv.end());
        // Puts the left-out empty values back at their positions from 1, in ascending order: argv
        // {ok, x} with left_out {1} gives the values {"", "x"} and the line "…/ok  x" with two
        // spaces.
        for (const size_t position : command.left_out) values.insert(values.begin() + (position - 1), "");
        std::string line = command.argv[0] + " ";
        for (size_t i = 0; i < values.size(); ++i) line += (i ? " " : "") + values[i];
        status = tool_status;
        out = "Fatal Error: Command Error\nError Code: " + std::to_string(tool_status) + "\nCommand: " + line +
              "\nResult: ";
        break;
      }
    }
    // A printed message means explain is sure of the outcome, and it replaces the replayed one;
    // the status is compared through parent_sees, the low eight bits that survive as the exit
    // status.
    if (explained.message) {
      status = explained.parent_sees;
      out = *explained.message;
    }
    EXPECT_EQ(real.status, status) << explain.out;
    EXPECT_EQ(real.out, out) << explain.out;
    EXPECT_EQ(ReadRecords(record), expected_records) << explain.out;
    return explained;
  }

  TempDir dir_;
  int runs_ = 0;
};

TEST_F(ExplainTest, RefusedCallsGiveCmdrunnersStatusAndMessage) {
  // Each case is one cmdrunner refuses before any tool runs: -101 when no word is left after
  // blanks, -102 for two words, and -103 when the word yields no <commands> where cmdrunner looks.
  const std::string word = Word(Command("ok"));
  struct Case {
    std::vector<std::string> words;
    int status;
  } cases[] = {
      {{}, -101},
      {{"", " \t"}, -101},
      {{word, word}, -102},
      {{word, "x"}, -102},
      {{"not xml"}, -103},
      {{"%3Cjob%3E%3Ccommands%3E"}, -103},
      {{PercentEncode("<commands>" + Command("ok") + "</commands>")}, -103},
      {{PercentEncode("<job><x><commands>" + Command("ok") + "</commands></x></job>")}, -103},
  };
  for (const auto& c : cases) {
    const Explained explained = ExplainThenRun(c.words);
    EXPECT_EQ(explained.status, c.status);
    EXPECT_TRUE(explained.message);
    EXPECT_TRUE(explained.commands.empty());
  }
  // Text that is not XML gives exactly one debug log line, the reader's own message.
  EXPECT_EQ(ExplainThenRun({"not xml"}).debug_log, std::vector<std::string>{"The string could not be parsed as XML."});
}

// The line cmdrunner would log while reading is shown, and explain logs
// none of cmdrunner's lines itself.
TEST(ExplainLogTest, ShowsCmdrunnersLogLinesWithoutWritingThem) {
  std::vector<std::string> logged;
  // This sink would catch any line logged during both calls; it must stay empty because explain
  // captures the reader's lines for itself.
  const platform::ScopedLogSink sink([&logged](std::string_view line) { logged.emplace_back(line); });
  for (const bool json : {false, true}) {
    std::ostringstream out;
    const std::vector<std::string> words{"%3Cjob%3E%3Ccommands%3E"};
    // Both the text and the JSON form must show the captured line in their output.
    json ? ExplainJson(words, out) : Explain(words, out);
    EXPECT_NE(out.str().find("The string could not be parsed as XML."), std::string::npos) << out.str();
  }
  EXPECT_EQ(logged, std::vector<std::string>{});
}

TEST_F(ExplainTest, SaysWhyThereAreNoCommands) {
  const struct {
    std::string word, reason;
  } cases[] = {
      {"%20", "the decoded word is not well-formed XML: line 1, column 2: Start tag expected, '<' not found"},
      {PercentEncode("<job>\n  <commands>\n</job>"),
       "the decoded word is not well-formed XML: line 3, column 7: Opening and ending tag mismatch: commands line 2 "
       "and job"},
      {PercentEncode("<!DOCTYPE job><job><commands>" + Command("ok") + "</commands></job>"),
       "the decoded word is refused: a document type declaration (<!DOCTYPE>) is not accepted"},
      {PercentEncode("<commands>" + Command("ok") + "</commands>"),
       "<commands> is the top element; cmdrunner looks for it inside the top element, as in "
       "<job><commands>...</commands></job>"},
      {PercentEncode("<job>\n <x><commands/></x> <Commands/><!--c--><?pi?>\n</job>"),
       "no <commands> in the top element <job>, which holds white space, <x>, <Commands>, a comment and a "
       "processing instruction"},
      {PercentEncode("<job/>"), "no <commands> in the top element <job>, which holds nothing"},
      // A readable document's name where its word belongs.
      {"examples/folder.xml",
       "this looks like a file: encode it first, as in word=$(cmdrunner-doc encode examples/folder.xml) && "
       "cmdrunner-doc explain \"$word\""},
  };
  for (const auto& c : cases) {
    // Each case is refused with -103, and the reason names the cause: a parser error with line and
    // column, a refused DOCTYPE, <commands> as the top element, what the top element holds
    // instead, or a file name given where the word belongs.
    const Explained explained = ExplainThenRun({c.word});
    EXPECT_EQ(explained.status, -103);
    EXPECT_EQ(explained.reason, c.reason);
  }
}

// A comment or processing instruction ahead of the top element is passed
// over, by cmdrunner and by explain alike.
TEST_F(ExplainTest, CommentBeforeTheTopElementStillFindsTheCommands) {
  const Explained explained =
      ExplainThenRun({PercentEncode("<?xml version=\"1.0\"?>\n<!-- by hand -->\n<job><commands>" +
                                    Command("exit3", "<fail_on_error>1</fail_on_error>") + "</commands></job>")});
  // The XML declaration and the comment before <job> do not stop the one command from being found,
  // and no reason is given.
  ASSERT_EQ(explained.commands.size(), 1u);
  EXPECT_EQ(explained.reason, "");
}

TEST_F(ExplainTest, WarnsWhereCmdrunnerReadsOtherwiseThanItLooks) {
  const struct {
    std::string inner;  // the command after its tool_path
    std::vector<std::string> warnings;
  } cases[] = {
      {"<arguments><a><value>50%off</value></a><a><value>%ZZ%41%4</value></a></arguments>",
       {"value 1: \"%of\" is read as the byte 0x0f (\"o\" is no hex digit)",
        "value 2: \"%ZZ\" is read as the byte 0x00 (\"Z\" and \"Z\" are no hex digits)",
        "value 2: \"%4\" at the end is kept as written"}},
      {"<arguments><a><value>%%41</value></a></arguments>",
       {"value 1: \"%%4\" is read as the byte 0x04 (\"%\" is no hex digit)"}},
      {"<arguments><a><value>one%0Atwo</value></a><b/><c><value>x%0D</value></c></arguments>",
       {"value 1 holds a line break, as will the report's Command: line",
        "value 2 is empty: left out, the values after it move up",
        "value 3 holds a line break, as will the report's Command: line"}},
      // Only an empty value before one that is given moves anything.
      {"<arguments><a><value/></a><a/><a><value>-S</value></a><a><value></value></a>\n</arguments>",
       {"value 1 is empty: left out, the values after it move up",
        "value 2 is empty: left out, the values after it move up"}},
      // An indented <arguments>: the white space between its elements is read as empty values.
      {"<arguments>\n  <a><value>-l</value></a>\n  <a><value>x</value></a>\n</arguments>",
       {"value 1 is empty: it is the white space between elements inside <arguments>, which cmdrunner counts as an "
        "argument; left out, the values after it move up (write <arguments> with no white space inside)",
        "value 3 is empty: it is the white space between elements inside <arguments>, which cmdrunner counts as an "
        "argument; left out, the values after it move up (write <arguments> with no white space inside)"}},
      {"<fail_on_error> false</fail_on_error>", {"fail_on_error \" false\" reads as true: the white space counts"}},
      {"<fail_on_error>no\n</fail_on_error>", {"fail_on_error \"no\\n\" reads as true: the white space counts"}},
      {"<fail_on_error>nein</fail_on_error>", {"fail_on_error \"nein\" reads as true (false words: false, no, off, 0)"}},
      {"<arguments><a><value>100%25%20sure</value></a></arguments><fail_on_error>TRUE</fail_on_error>", {}},
      {"<fail_on_error>-1</fail_on_error>", {}},
      {"<fail_on_error>off</fail_on_error>", {}},
      // One byte that is not UTF-8, and the whole value is read as ISO-8859-1.
      {"<arguments><a><value>%e9t%C3%A9</value></a><a><value>%C3%A9</value></a></arguments>",
       {"value 1 is not UTF-8 once decoded, so cmdrunner reads all of it as ISO-8859-1: \"\xC3\xA9t\xC3\x83\xC2\xA9\""}},
      // The element's first node is all cmdrunner reads.
      {"<arguments><a><value><!--c-->x</value></a><a><value>x<?pi y?>z</value></a></arguments>",
       {"value 1 holds a comment; cmdrunner reads the element's first node only: the comment's own text",
        "value 2 holds a processing instruction; cmdrunner reads the element's first node only: the text before it"}},
  };
  for (const auto& c : cases) {
    // Each case places its elements after the tool_path of an exit3 command, and the command's
    // warnings must match exactly and in order; an empty list means no warning.
    const Explained explained = ExplainThenRun({Word(Command("exit3", c.inner))});
    ASSERT_EQ(explained.commands.size(), 1u) << c.inner;
    EXPECT_EQ(explained.commands[0].warnings, c.warnings) << c.inner;
  }
  // The tool is named in the explanation as cmdrunner would name it.
  const auto padded = ExplainThenRun({Word("<command><tool_path>%20" + PercentEncode(Tool("ok")) +
                                           "%0A</tool_path></command><command><tool_path>" + PercentEncode(Tool("ok")) +
                                           "%4x</tool_path></command>")});
  ASSERT_EQ(padded.commands.size(), 1u);
  EXPECT_EQ(padded.commands[0].warnings,
            std::vector<std::string>{"white space around tool_path is part of the path"});
  EXPECT_EQ(padded.status, -104);
  // The tool_path starts with a comment holding the real tool's path. cmdrunner reads that comment
  // text, so the tool can start even though /nowhere follows it.
  const auto comment = ExplainThenRun({Word("<command><tool_path><!--" + Tool("ok") + "-->/nowhere</tool_path></command>")});
  ASSERT_EQ(comment.commands.size(), 1u);
  EXPECT_EQ(comment.commands[0].warnings,
            std::vector<std::string>{
                "tool_path holds a comment; cmdrunner reads the element's first node only: the comment's own text"});
  EXPECT_TRUE(comment.commands[0].can_start);
  // "%4x" after the path is read as a byte, which changes the path that cmdrunner looks for.
  const auto escape = ExplainThenRun({Word("<command><tool_path>" + PercentEncode(Tool("ok")) + "%4x</tool_path></command>")});
  EXPECT_EQ(escape.commands[0].warnings,
            std::vector<std::string>{"tool_path: \"%4x\" is read as the byte 0x40 (\"x\" is no hex digit)"});
}

TEST_F(ExplainTest, WarnsOfAWordThatIsNotUtf8) {
  // A byte of the word itself that is not UTF-8: cmdrunner reads the whole
  // document as ISO-8859-1, the value's UTF-8 "é" included.
  const std::string word = PercentEncode("<job><commands><command><tool_path>" + PercentEncode(Tool("exit3")) +
                                         "</tool_path><arguments><a><value>\xE9t\xC3\xA9</value></a></arguments>"
                                         "</command></commands></job>");
  const Explained explained = ExplainThenRun({word});
  EXPECT_EQ(explained.warnings,
            std::vector<std::string>{"the decoded word is not UTF-8, so cmdrunner reads all of it as ISO-8859-1"});
  ASSERT_EQ(explained.commands.size(), 1u);
  EXPECT_EQ(explained.commands[0].argv.back(), "\xC3\xA9t\xC3\x83\xC2\xA9");
  // An all-ASCII word gives no warning about the whole word.
  EXPECT_TRUE(ExplainThenRun({Word(Command("exit3", ""))}).warnings.empty());
}

TEST_F(ExplainTest, BlankWordsAroundTheDocumentAreIgnored) {
  // The blank words on either side are dropped, so the one word is read and the run ends with no
  // message.
  const Explained explained = ExplainThenRun({"", Word(Command("ok")), " "});
  ASSERT_EQ(explained.commands.size(), 1u);
  EXPECT_FALSE(explained.message);
}

TEST_F(ExplainTest, MissingToolStopsTheRunWhereCmdrunnerStops) {
  // Four commands: ok, a missing path, ok and an empty path. The run stops at the second with
  // -104, which a parent sees as 152 (-104 & 0xFF), so only two blocks are printed and the rest
  // are counted as not reached.
  const Explained explained =
      ExplainThenRun({Word(Command("ok") + Command("/no/such/tool+x") + Command("ok") + Command(""))});
  EXPECT_EQ(explained.status, -104);
  EXPECT_EQ(explained.parent_sees, 152);
  EXPECT_EQ(explained.commands.size(), 2u);

  // A command with no tool_path at all is reported with an empty name in cmdrunner's message.
  const Explained empty_path = ExplainThenRun({Word("<command><arguments/></command>")});
  EXPECT_EQ(empty_path.message, "Fatal Error: Helper tool '' could not be found on this system.");
}

TEST_F(ExplainTest, ArgvAndLeftOutValuesMatchWhatTheToolReceives) {
  // Counting the children of <arguments> from 1: white space at 1, 3, 6 and 8, the empty <b> at 4,
  // the comment at 5 and <c>, which has no <value>, at 7 are all empty and left out, and only a,
  // d, e and f reach argv.
  const std::string arguments =
      "<arguments>\n"
      "  <a><value>with%20space</value></a>\n"
      "  <b><value/></b><!-- a comment is an item too -->\n"
      "  <c><other>x</other></c>\n"
      "  <d><value>" + PercentEncode("a+b %41 & <\"\xC3\xA9\">\nline") + "</value></d>"
      "<e><value>plus+stays</value></e>"
      "<f><value>caf%E9</value></f>"
      "</arguments>";
  // <COMMAND> in capitals is still read as a command, and its relative path is found in the test
  // folder; <other/> is skipped.
  const Explained explained = ExplainThenRun({Word(Command("ok", arguments) + "\n<COMMAND><tool_path>relative" +
                                                  "</tool_path></COMMAND><other/>")});
  ASSERT_EQ(explained.commands.size(), 2u);
  EXPECT_EQ(explained.commands[0].argv,
            (std::vector<std::string>{Tool("ok"), "with space", "a+b %41 & <\"\xC3\xA9\">\nline", "plus+stays",
                                      "caf\xC3\xA9"}));
  EXPECT_EQ(explained.commands[0].left_out, (std::vector<size_t>{1, 3, 4, 5, 6, 7, 8}));
  EXPECT_EQ(explained.commands[1].argv, std::vector<std::string>{Tool("relative")});
}

TEST_F(ExplainTest, FailOnErrorIsReadAsCmdrunnerReadsIt) {
  // Each text, none and "" included, must produce a fail_on_error line. ExplainThenRun then checks
  // the reading against the real run, since exit3 fails and the ok after it runs only when the
  // value reads as false.
  const std::vector<std::optional<std::string>> texts = {
      std::nullopt, "", "true", "yes", "On", "1", "2", "-1", "0.5", "sometimes", " false",
      "false", "FALSE", "no", "Off", "0", "0.0", "-0", "000"};
  for (const auto& text : texts) {
    const std::string fail_on_error = text ? "<fail_on_error>" + *text + "</fail_on_error>" : "";
    const Explained explained = ExplainThenRun({Word(Command("exit3", fail_on_error) + Command("ok"))});
    ASSERT_FALSE(explained.commands.empty());
    EXPECT_TRUE(explained.commands[0].fail_on_error.has_value());
  }
  // A comment ahead of the text is what cmdrunner reads.
  const Explained commented =
      ExplainThenRun({Word(Command("exit3", "<fail_on_error><!--yes-->false</fail_on_error>") + Command("ok"))});
  // The comment's "yes" is what cmdrunner reads, not the "false" that follows it.
  EXPECT_EQ(commented.commands[0].fail_on_error, true);
}

TEST_F(ExplainTest, ToolsThatCannotStartFailAsCmdrunnerReportsThem) {
  // Three files that exist but cannot start. With fail_on_error true the run stops with -1 at the
  // first command; without it the run goes on to ok and ends with 0 and no message.
  for (const char* tool : {"adir", "noexec", "noshebang"}) {
    const Explained stops = ExplainThenRun({Word(Command(tool, "<fail_on_error>true</fail_on_error>") + Command("ok"))});
    EXPECT_EQ(stops.status, -1) << tool;
    EXPECT_FALSE(stops.commands[0].can_start) << tool;

    const Explained goes_on = ExplainThenRun({Word(Command(tool) + Command("ok"))});
    EXPECT_EQ(goes_on.status, 0) << tool;
    EXPECT_FALSE(goes_on.message) << tool;
  }
  // A NUL byte in a value stops the start too.
  const Explained nul = ExplainThenRun(
      {Word(Command("ok", "<arguments><a><value>a%00b</value></a></arguments><fail_on_error>1</fail_on_error>"))});
  EXPECT_EQ(nul.status, -1);
}

// A relative tool path is found from cmdrunner's working folder, which under
// pkexec is root's home folder: said whether or not the tool is there now.
TEST(ExplainRelativeToolTest, WarnsAndSaysWhy) {
  for (const char* path : {"ls", "bin/true"}) {
    std::ostringstream out;
    // Both a bare name and a path with a slash but no leading one count as relative, whether or
    // not such a tool exists.
    Explain({PercentEncode("<job><commands><command><tool_path>" + PercentEncode(path) +
                           "</tool_path></command></commands></job>")},
            out);
    EXPECT_NE(out.str().find(std::string("  warning: tool_path \"") + path +
                             "\" is relative: cmdrunner looks for it from the folder it runs in (root's home folder "
                             "under pkexec), never on PATH; write the absolute path\n"),
              std::string::npos)
        << out.str();
  }
}

TEST_F(ExplainTest, SaysWhichFailuresWouldStopTheRun) {
  std::ostringstream out;
  // Commands 1 and 3 set fail_on_error and command 2 does not, so the outcome names 1 and 3 joined
  // by "or".
  Explain({Word(Command("ok", "<fail_on_error>yes</fail_on_error>") + Command("ok") +
                Command("ok", "<fail_on_error>1</fail_on_error>"))},
          out);
  EXPECT_NE(out.str().find("outcome: status 0 (a parent sees 0) unless the tool of command 1 or 3 fails\n"),
            std::string::npos)
      << out.str();
}

TEST(ExplainFormatTest, ShowsEachCommandOnLinesOfItsOwn) {
  std::ostringstream out;
  // /bin/sh with an empty second value and a third value ending in a line break, then an <other/>
  // element, a missing tool, and a third command that is never reached. The output is compared in
  // full, down to the consent line for all three commands.
  Explain({PercentEncode("<j><commands><command><tool_path>%2Fbin%2Fsh</tool_path><arguments>"
                         "<a><value>-c</value></a><a><value/></a><a><value>echo%20%22hi%22%0A</value></a>"
                         "</arguments></command>\n<other/><command><tool_path>%2Fno%2Fsuch</tool_path></command>"
                         "<command><tool_path>%2Fbin%2Fsh</tool_path></command></commands></j>")},
          out);
  EXPECT_EQ(out.str(),
            "command 1\n"
            "  tool_path: \"/bin/sh\"\n"
            "  warning: value 2 is empty: left out, the values after it move up\n"
            "  warning: value 3 holds a line break, as will the report's Command: line\n"
            "  tool: \"/bin/sh\" exists and can be started\n"
            "  argv[0]: \"/bin/sh\"\n"
            "  argv[1]: \"-c\"\n"
            "  left out: value 2 (empty)\n"
            "  argv[2]: \"echo \\\"hi\\\"\\n\"\n"
            "  fail_on_error: false (not given)\n"
            "  if the tool fails: cmdrunner goes on\n"
            "skipped: <other> is not a command\n"
            "command 2\n"
            "  tool_path: \"/no/such\"\n"
            "  tool: missing\n"
            "not reached: 1 more command\n"
            "outcome: status -104 (a parent sees 152)\n"
            "message: \"Fatal Error: Helper tool '/no/such' could not be found on this system.\"\n"
            // The administrator is asked about the whole batch.
            "consent: \"Authentication is required to run 3 commands as root:"
            "\\n/bin/sh -c $'echo \\\"hi\\\"\\\\n'\\n/no/such\\n/bin/sh\"\n");
}

}  // namespace
