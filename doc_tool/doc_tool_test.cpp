// cmdrunner-doc as a caller runs it: exit statuses, standard output and
// standard error, for encode, decode and the Unix conventions.
#include "doc_tool/doc_tool.h"

#include <gtest/gtest.h>

#include <cmdrunner/client.h>
#include <filesystem>
#include <sstream>

#include "test_support/program_run.h"
#include "test_support/temp_dir.h"

namespace {

using test_support::ProcessResult;
using test_support::RunProgram;
using test_support::TempDir;
using test_support::WriteFile;

// Runs the program at CMDRUNNER_DOC_PATH through RunProgram with these arguments and standard
// input; each test checks the status, out and err fields of the result.
ProcessResult Doc(const std::vector<std::string>& args, const std::string& input = "") {
  return RunProgram(CMDRUNNER_DOC_PATH, args, input);
}

// A readable document with an XML declaration, a comment, indentation, an &amp; and a bare %,
// which encode must accept as it is; the "yes" in fail_on_error matches the true in the batch
// built from code below.
constexpr char kReadable[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<!-- pretty-printed, with a comment -->
<batch>
  <commands>
    <command>
      <tool_path>/bin/echo</tool_path>
      <arguments>
        <argument><value>a &amp; b</value></argument>
        <argument><value>100% + more</value></argument>
      </arguments>
      <fail_on_error>yes</fail_on_error>
    </command>
  </commands>
</batch>
)";

TEST(DocToolTest, HelpAndVersionGoToStandardOutput) {
  // Both spellings must print the same usage text to standard output with status 0 and nothing on
  // standard error.
  for (const char* option : {"--help", "-h"}) {
    const auto help = Doc({option});
    EXPECT_EQ(help.status, 0);
    EXPECT_TRUE(help.out.starts_with("Usage: cmdrunner-doc encode [FILE|-]\n")) << help.out;
    // Only the presence of the explain line is checked, not where it sits in the usage text.
    EXPECT_NE(help.out.find("explain [WORD...]"), std::string::npos);  // as the man page has it
    EXPECT_EQ(help.err, "");
  }
  const auto version = Doc({"--version"});
  EXPECT_EQ(version.status, 0);
  // The expected line is joined at compile time from the program name and the CMDRUNNER_VERSION
  // macro.
  EXPECT_EQ(version.out, "cmdrunner-doc " CMDRUNNER_VERSION "\n");
  EXPECT_EQ(version.err, "");
}

TEST(DocToolTest, UsageErrorsExitWithTwoOnStandardError) {
  struct Case {
    std::vector<std::string> args;
    std::string first_line;
  } cases[] = {
      {{}, "cmdrunner-doc: missing command"},
      {{"frobnicate"}, "cmdrunner-doc: unknown command 'frobnicate'"},
      {{"encode", "a.xml", "b.xml"}, "cmdrunner-doc: encode takes at most one FILE"},
      {{"decode"}, "cmdrunner-doc: decode takes one WORD"},
      {{"decode", "a", "b"}, "cmdrunner-doc: decode takes one WORD"},
  };
  for (const auto& c : cases) {
    const auto result = Doc(c.args);
    // Every usage error must give status 2, an empty standard output, and the problem line first
    // on standard error, then the usage and the hint.
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.out, "");
    // The problem line must be followed directly by "Usage: ", so the usage text comes right after
    // it.
    EXPECT_TRUE(result.err.starts_with(c.first_line + "\nUsage: ")) << result.err;
    EXPECT_TRUE(result.err.ends_with("Try 'cmdrunner-doc --help' for more information.\n")) << result.err;
  }
}

TEST(DocToolTest, EncodeReadsAFileOrStandardInput) {
  TempDir dir;
  WriteFile(dir / "batch.xml", kReadable);
  const auto from_file = Doc({"encode", dir / "batch.xml"});
  EXPECT_EQ(from_file.status, 0);
  EXPECT_EQ(from_file.err, "");
  // The expected word is computed with the library's EncodeWord from the same batch, so the tool
  // is held to the library and not to a fixed string.
  const auto expected = cmdrunner::EncodeWord({{"/bin/echo", {"a & b", "100% + more"}, true}});
  EXPECT_EQ(from_file.out, *expected + "\n");
  // With no FILE and with "-", encode reads standard input and must print the same line as it does
  // for the file.
  EXPECT_EQ(Doc({"encode"}, kReadable).out, from_file.out);
  EXPECT_EQ(Doc({"encode", "-"}, kReadable).out, from_file.out);
}

TEST(DocToolTest, DecodePrintsTheReadableDocument) {
  // The values include a lone space and a line break, which the readable form must carry so that
  // encoding it again gives the same word.
  const std::string word = *cmdrunner::EncodeWord({{"/bin/echo", {"a & b", " ", "line\nbreak"}, false}});
  const std::string readable = *cmdrunner::WriteReadable({{"/bin/echo", {"a & b", " ", "line\nbreak"}, false}});
  const auto result = Doc({"decode", word});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, readable);
  EXPECT_EQ(result.err, "");
  // "-" makes decode read the word from standard input; the line break after it must not change
  // what is decoded.
  EXPECT_EQ(Doc({"decode", "-"}, word + "\n").out, readable);
  // And back: the readable document gives the same word.
  EXPECT_EQ(Doc({"encode"}, readable).out, word + "\n");
}

// A stored word with empty values shows them, and says that encode would
// refuse them.
TEST(DocToolTest, DecodeShowsEmptyValuesAndWarns) {
  // The word is made by percent-encoding raw XML, since encode refuses an empty value and could
  // not produce it; the second <a> holds an empty <value>.
  const std::string word = cmdrunner::PercentEncode(
      "<j><commands><command><tool_path>/usr/bin/passwd</tool_path><arguments><a><value>-S</value></a>"
      "<a><value></value></a></arguments></command></commands></j>");
  const auto result = Doc({"decode", word});
  EXPECT_EQ(result.status, 0);
  EXPECT_NE(result.out.find("<argument><value>-S</value></argument>\n        <argument><value></value></argument>\n"),
            std::string::npos)
      << result.out;
  // The warning counts commands and values from 1: command 1, value 2 is the empty <value> after
  // "-S".
  EXPECT_EQ(result.err,
            "cmdrunner-doc: warning: command 1, value 2 is empty: cmdrunner leaves it out and the values after it "
            "move up one place; encode refuses it\n");
  // decode's output fed back to encode fails with status 1, as the warning says it will.
  EXPECT_EQ(Doc({"encode"}, result.out).status, 1);
}

TEST(DocToolTest, ProblemsExitWithOneAndSayWhereOnStandardError) {
  TempDir dir;
  WriteFile(dir / "bad.xml", "<job>\n  <commands>\n    <comand/>\n  </commands>\n</job>\n");
  WriteFile(dir / "broken.xml", "<job>\n<commands>\n</job>\n");
  WriteFile(dir / "padded.xml",
            "<job><commands>\n<command>\n  <tool_path>\n    /bin/ls\n  </tool_path>\n</command>\n</commands></job>\n");
  struct Case {
    std::vector<std::string> args;
    std::string input, err;
  } cases[] = {
      {{"encode", dir / "none.xml"}, "", "cmdrunner-doc: " + dir / "none.xml" + ": No such file or directory\n"},
      {{"encode", dir.path()}, "", "cmdrunner-doc: " + dir.path() + ": Is a directory\n"},
      {{"encode", dir / "bad.xml"}, "",
       "cmdrunner-doc: " + dir / "bad.xml" +
           ": line 3: unexpected element <comand> in <commands>; cmdrunner would skip it\n"},
      {{"encode", dir / "broken.xml"}, "",
       "cmdrunner-doc: " + dir / "broken.xml" + ": line 3: Opening and ending tag mismatch: commands line 2 and job\n"},
      {{"encode", dir / "padded.xml"}, "",
       "cmdrunner-doc: " + dir / "padded.xml" +
           ": line 3: command 1: tool_path \"\\n    /bin/ls\\n  \" has white space around it, which cmdrunner "
           "would look for as part of the path\n"},
      // The usual slip: an & as written in prose, told where it is and how to write it.
      {{"encode"}, "<job><commands><command>\n  <tool_path>/bin/echo</tool_path>\n  <arguments><a><value>salt & "
                   "pepper</value></a></arguments>\n</command></commands></job>\n",
       "cmdrunner-doc: standard input: line 3, column 29: an & that begins no entity or character reference; write "
       "a & in a text as &amp;\n"},
      // A < as text, and a file saved in ISO-8859-1: where, and what to do.
      {{"encode"}, "<job><commands><command><tool_path>/bin/test</tool_path>\n<arguments><a><value>a<b</value></a>",
       "cmdrunner-doc: standard input: line 2, column 23: a < that begins no tag; write a < in a text as &lt;\n"},
      {{"encode"}, "<job><commands><command><tool_path>/bin/test</tool_path>\n<arguments><a><value>x<3</value></a>",
       "cmdrunner-doc: standard input: line 2, column 23: a < that begins no tag; write a < in a text as &lt;\n"},
      {{"encode"}, "<job><commands><command><tool_path>/bin/test</tool_path>\n<arguments><a><value>1 < 2</value></a>",
       "cmdrunner-doc: standard input: line 2, column 24: a < that begins no tag; write a < in a text as &lt;\n"},
      {{"encode"}, "<job><commands><command>\n<tool_path>/bin/echo</tool_path><arguments><a><value>caf\xE9 "
                   "cr\xE8me</value></a></arguments></command></commands></job>",
       "cmdrunner-doc: standard input: line 2, column 57: the byte 0xE9 is not UTF-8 (ISO-8859-1 or Windows-1252, "
       "say); save the file as UTF-8\n"},
      {{"encode"}, "<job/>", "cmdrunner-doc: standard input: no <commands> element inside <job>\n"},
      {{"encode"},
       "<job><commands><command><tool_path>/usr/bin/passwd</tool_path>\n<arguments><a><value>-S</value></a>\n"
       "<a><value/></a></arguments></command></commands></job>",
       "cmdrunner-doc: standard input: command 1, value 2 is empty, and cmdrunner passes no empty value to a tool: "
       "the values after it would move up one place. Leave the value out instead\n"},

      {{"decode", "%3Cjob"}, "", "cmdrunner-doc: the word cannot be decoded: line 1: "},
      {{"decode", *cmdrunner::EncodeWord({{"/bin/echo", {"\x1B[0m"}, false}})}, "",
       "cmdrunner-doc: the word has no readable form: command 1, value 1 holds a control character"},
  };
  for (const auto& c : cases) {
    const auto result = Doc(c.args, c.input);
    // Every problem must give status 1 and nothing on standard output.
    EXPECT_EQ(result.status, 1) << c.err;
    EXPECT_EQ(result.out, "");
    EXPECT_TRUE(result.err.starts_with(c.err)) << result.err;
    // Exactly one line break: a problem, however long, takes a single line on standard error.
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
  }
}

// The word is still written, but a relative tool path seldom finds the tool
// meant: cmdrunner looks for it from its working folder.
TEST(DocToolTest, EncodeWarnsOfARelativeToolPath) {
  // Two commands, the absolute /bin/ls and a bare "ls"; only command 2 draws the warning.
  const auto result = Doc({"encode"},
                          "<job><commands><command><tool_path>/bin/ls</tool_path></command>\n"
                          "<command><tool_path>ls</tool_path></command></commands></job>\n");
  EXPECT_EQ(result.status, 0);
  // The word without its trailing line break is decoded with the library, showing that the
  // relative path stays in the word as written.
  const auto batch = cmdrunner::DecodeWord(result.out.substr(0, result.out.size() - 1));
  ASSERT_TRUE(batch) << result.out;
  EXPECT_EQ((*batch)[1].tool_path, "ls");
  EXPECT_EQ(result.err,
            "cmdrunner-doc: warning: standard input: command 2: tool_path \"ls\" is relative: cmdrunner looks for it "
            "from the folder it runs in (root's home folder under pkexec), never on PATH; write the absolute path\n");
}

// Calls RunDocTool in the same process, so that standard output can be a stream that is already
// failing.
TEST(DocToolTest, WriteErrorIsAFailure) {
  TempDir dir;
  WriteFile(dir / "batch.xml", kReadable);
  std::ostringstream full;
  // With badbit set, every write to full fails, and the encode that would otherwise succeed must
  // end with status 1 and the write-error line.
  full.setstate(std::ios::badbit);
  std::ostringstream err;
  EXPECT_EQ(RunDocTool({"cmdrunner-doc", "encode", dir / "batch.xml"}, -1, full, err), 1);
  EXPECT_EQ(err.str(), "cmdrunner-doc: write error on standard output\n");
}

// Every example document reads, and explain finds each of its tools.
TEST(DocToolTest, ExamplesEncodeAndTheirToolsCanStart) {
  // Counted so that the last check can demand at least two examples; an empty or wrong
  // EXAMPLES_DIR would otherwise pass with nothing checked.
  size_t examples = 0;
  for (const auto& entry : std::filesystem::directory_iterator(EXAMPLES_DIR)) {
    if (entry.path().extension() != ".xml") continue;
    ++examples;
    const auto word = Doc({"encode", entry.path()});
    ASSERT_EQ(word.status, 0) << entry.path() << ": " << word.err;
    // The word without its line break is given to explain, whose output must name no missing tool
    // and no tool that cannot be started, and must show a first command.
    const auto explained = Doc({"explain", word.out.substr(0, word.out.size() - 1)});
    EXPECT_EQ(explained.status, 0);
    EXPECT_EQ(explained.out.find("missing"), std::string::npos) << explained.out;
    EXPECT_EQ(explained.out.find("cannot be started"), std::string::npos) << explained.out;
    EXPECT_NE(explained.out.find("command 1\n"), std::string::npos) << explained.out;
  }
  EXPECT_GE(examples, 2u);
}

}  // namespace
