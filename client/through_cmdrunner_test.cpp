// Plain values, through the client's word and the real cmdrunner, to what
// the tool really receives.
#include <gtest/gtest.h>

#include <cmdrunner/client.h>
#include <spawn.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>

#include "test_support/argv_records.h"
#include "test_support/program_run.h"
#include "test_support/temp_dir.h"

namespace {

using test_support::LinkRecorder;
using test_support::ReadRecords;
using test_support::RunProgram;
using test_support::TempDir;
using cmdrunner::Batch;
using cmdrunner::Command;

// Both tool paths and every value hold characters that shells, percent-encoding or XML treat
// specially, bytes above 0x7F, and option-like text; each must arrive in the recorded argv byte
// for byte.
TEST(ThroughCmdrunnerTest, AwkwardTextsReachTheToolUnchanged) {
  TempDir dir;
  // The tool paths themselves are awkward too.
  const std::string first = dir / "a tool+100%&<\"\xC3\xA9\">", second = dir / "line\nbreak 'tool'";
  LinkRecorder(first);
  LinkRecorder(second);
  const std::vector<std::string> values = {
      "with space", "a+b", "100%", "%41", "a&b", "<tag>", "\"double\" 'single'", "line1\nline2", "cr\r\nlf",
      "tab\t",      " ",   "\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x99\x82", "]]>", "  padded  ", "--help", "$(echo x)", "*"};
  // There are two commands, so the second record shows that the batch went on past the first and
  // that a line break in a tool path survives.
  const Batch batch = {Command{first, values, true}, Command{second, {"x"}, true}};
  const auto word = cmdrunner::EncodeWord(batch);
  ASSERT_TRUE(word) << word.error();

  // The encoded word is cmdrunner's only argument, standard input is empty, and the records are
  // read back from the file that ARGV_RECORD names.
  const auto result = RunProgram(CMDRUNNER_PATH, {*word}, "", {"ARGV_RECORD=" + dir / "record"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "");
  const auto records = ReadRecords(dir / "record");
  ASSERT_EQ(records.size(), 2u);
  // The tool path comes first as argv[0], followed by the values in order.
  std::vector<std::string> first_argv{first};
  first_argv.insert(first_argv.end(), values.begin(), values.end());
  EXPECT_EQ(records[0], first_argv);
  EXPECT_EQ(records[1], (std::vector<std::string>{second, "x"}));
}

TEST(ThroughCmdrunnerTest, FailingToolStopsTheBatchWithItsReport) {
  TempDir dir;
  const std::string failing = dir / "exit3", never = dir / "never";
  LinkRecorder(failing);
  LinkRecorder(never);
  const Batch batch = {Command{failing, {"a b", "c&d"}, true}, Command{never, {}, true}};
  const auto result = RunProgram(CMDRUNNER_PATH, {*cmdrunner::EncodeWord(batch)}, "", {"ARGV_RECORD=" + dir / "rec"});
  EXPECT_EQ(result.status, 3);
  // The report joins the tool path and values with single spaces and no quoting, so "a b" and
  // "c&d" read as three words; Result: ends empty.
  EXPECT_EQ(result.out, "Fatal Error: Command Error\nError Code: 3\nCommand: " + failing + " a b c&d\nResult: ");
  // There is only one record: the command named never was not started after the failure.
  EXPECT_EQ(ReadRecords(dir / "rec").size(), 1u);
}

// kMaxWordBytes is the longest word Linux passes: one byte more and no
// program can be started with it.
TEST(ThroughCmdrunnerTest, LongestWordStillRuns) {
  TempDir dir;
  const std::string tool = dir / "tool";
  LinkRecorder(tool);
  // Gives the length of the word for one command holding a single value of n letters.
  const auto length_with = [&](size_t n) {
    return cmdrunner::EncodeWord({Command{tool, {std::string(n, 'a')}, true}})->size();
  };
  // If each extra letter adds one byte, this n makes the word exactly kMaxWordBytes long: were the
  // limit 100 and one letter gave 40, n would be 61 and the word 40 + 60 = 100.
  const size_t n = cmdrunner::kMaxWordBytes - length_with(1) + 1;
  ASSERT_EQ(length_with(n), cmdrunner::kMaxWordBytes);
  // With one letter more, EncodeWord refuses and returns no word.
  EXPECT_FALSE(cmdrunner::EncodeWord({Command{tool, {std::string(n + 1, 'a')}, true}}));

  const auto result =
      RunProgram(CMDRUNNER_PATH, {*cmdrunner::EncodeWord({Command{tool, {std::string(n, 'a')}, true}})}, "",
                 {"ARGV_RECORD=" + dir / "rec"});
  EXPECT_EQ(result.status, 0) << result.out;
  ASSERT_EQ(ReadRecords(dir / "rec").size(), 1u);
  EXPECT_EQ(ReadRecords(dir / "rec")[0][1], std::string(n, 'a'));

  // Apart from cmdrunner, an argument of kMaxWordBytes + 1 bytes makes posix_spawn fail with
  // E2BIG, which ties the constant to the system's limit.
  std::string too_long(cmdrunner::kMaxWordBytes + 1, 'a');
  char* argv[] = {const_cast<char*>("true"), too_long.data(), nullptr};
  char* envp[] = {nullptr};
  pid_t pid;
  EXPECT_EQ(posix_spawn(&pid, "/bin/true", nullptr, nullptr, argv, envp), E2BIG);
}

}  // namespace

namespace {

TEST(ClientExampleTest, MakesTheFolderThroughCmdrunner) {
  test_support::TempDir dir;
  const std::string folder = dir / "my folder & more";
  const auto result = test_support::RunProgram(CLIENT_EXAMPLE_PATH, {CMDRUNNER_PATH, folder});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, "all handled (status 0, code 0)\n");
  EXPECT_EQ(result.err, "");
  struct stat info;
  ASSERT_EQ(::stat(folder.c_str(), &info), 0);
  EXPECT_TRUE(S_ISDIR(info.st_mode));
  // The mask keeps the permission bits together with setuid, setgid and sticky, so the folder must
  // have been made with exactly 0750.
  EXPECT_EQ(info.st_mode & 07777, 0750u);
}

// Without a folder named, the example makes one of its own under $TMPDIR,
// names it first, and keeps it only where the batch made the folder.
TEST(ClientExampleTest, KeepsItsOwnFolderOnlyWhenTheBatchMadeIt) {
  struct Case {
    std::string program;
    int status;
    bool kept;
  };
  // A real cmdrunner makes the folder, so the example keeps it; a program path that does not exist
  // gives status 2, and the example removes what it made.
  for (const Case& c : {Case{CMDRUNNER_PATH, 0, true}, Case{"/nonexistent/cmdrunner", 2, false}}) {
    test_support::TempDir dir;
    const auto result = test_support::RunProgram(CLIENT_EXAMPLE_PATH, {c.program}, "", {"TMPDIR=" + dir.path()});
    EXPECT_EQ(result.status, c.status) << c.program;
    // "folder: TMPDIR/cmdrunner-example.XXXXXX/my folder", first.
    const std::string start = "folder: " + dir.path() + "/cmdrunner-example.", end = "/my folder\n";
    // With no line end, find gives npos and line_end wraps to 0, which the check below rejects.
    const size_t line_end = result.out.find('\n') + 1;
    ASSERT_EQ(result.out.substr(0, start.size()), start) << result.out;
    // The six characters after the prefix are what the template's XXXXXX became.
    ASSERT_EQ(line_end, start.size() + 6 + end.size()) << result.out;
    ASSERT_EQ(result.out.substr(start.size() + 6, end.size()), end) << result.out;
    // Skips the 8 bytes of "folder: " and drops the line end, leaving the full path ending in /my
    // folder.
    const std::string made = result.out.substr(8, line_end - 1 - 8);
    EXPECT_EQ(std::filesystem::is_directory(made), c.kept) << c.program;
    // TMPDIR is empty only when the example also removed its own cmdrunner-example folder.
    EXPECT_EQ(std::filesystem::is_empty(dir.path()), !c.kept) << c.program;
  }
}

}  // namespace
