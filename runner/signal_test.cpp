// Signals that reach cmdrunner while a tool runs, sent the ways a caller or a
// terminal sends them, to the built program: the tool gets each one exactly
// once, cmdrunner waits for it and then ends by the same signal, starting
// nothing more and writing nothing.
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "test_support/command_document.h"
#include "test_support/program_run.h"
#include "test_support/temp_dir.h"

namespace {

using test_support::CommandDocument;
using test_support::ExpectOutcome;
using test_support::PercentEncode;
using test_support::ProcessResult;
using test_support::ReadFile;
using test_support::SignalRecorderPath;
using test_support::StartedProgram;
using test_support::StartOptions;
using test_support::TempDir;
using test_support::WaitForFileStart;

// A document that runs the signal recorder (with these arguments after its
// record file), then a recording tool that must never run.
std::string RecorderThenMore(const TempDir& dir, std::vector<std::string> recorder_args) {
  recorder_args.insert(recorder_args.begin(), dir / "signals");
  return PercentEncode(CommandDocument({{SignalRecorderPath(), recorder_args, "true"}, {dir.RecordingTool("next"), {}, ""}}));
}

// What the tool recorded (its "done" shows that it ended before cmdrunner
// did), and that no later command ran.
void ExpectToolSawOnce(const TempDir& dir, const std::string& signal_name) {
  EXPECT_EQ(ReadFile(dir / "signals"), "ready\n" + signal_name + "\ndone\n");
  EXPECT_EQ(ReadFile(dir / "record.txt"), "");
}

TEST(Signals, SigtermFromTheCallerIsRelayedAndEndsCmdrunnerAfterTheTool) {
  TempDir dir;
  // Started in our own process group: a caller in the same group is a
  // stranger all the same, and its signal is relayed.
  StartedProgram cmdrunner(CMDRUNNER_PATH, {RecorderThenMore(dir, {})});
  ASSERT_TRUE(WaitForFileStart(dir / "signals", "ready\n"));
  ASSERT_EQ(::kill(cmdrunner.pid(), SIGTERM), 0);
  ExpectOutcome(cmdrunner.Wait(), 128 + SIGTERM, "");
  ExpectToolSawOnce(dir, "TERM");
}

TEST(Signals, CtrlCAtTheTerminalReachesTheToolOnceAndEndsCmdrunnerBySigint) {
  TempDir dir;
  const int terminal = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(terminal, 0);
  ASSERT_EQ(::grantpt(terminal), 0);
  ASSERT_EQ(::unlockpt(terminal), 0);
  StartOptions options;
  options.new_session = true;
  options.terminal = ::ptsname(terminal);
  StartedProgram cmdrunner(CMDRUNNER_PATH, {RecorderThenMore(dir, {})}, options);
  ASSERT_TRUE(WaitForFileStart(dir / "signals", "ready\n"));
  // Stopped meanwhile, cmdrunner takes the signal only once the tool has
  // had it for a while, so that a copy it sent would come apart from the
  // first instead of merging with it while pending.
  int status;
  ASSERT_EQ(::kill(cmdrunner.pid(), SIGSTOP), 0);
  ASSERT_EQ(::waitpid(cmdrunner.pid(), &status, WUNTRACED), cmdrunner.pid());
  ASSERT_TRUE(WIFSTOPPED(status));
  // The terminal sends SIGINT to its whole foreground group: cmdrunner and the tool.
  ASSERT_EQ(::write(terminal, "\x03", 1), 1);
  ASSERT_TRUE(WaitForFileStart(dir / "signals", "ready\nINT\n"));
  ASSERT_EQ(::kill(cmdrunner.pid(), SIGCONT), 0);
  const ProcessResult r = cmdrunner.Wait();
  ::close(terminal);
  ExpectOutcome(r, 128 + SIGINT, "");
  ExpectToolSawOnce(dir, "INT");
}

TEST(Signals, SignalTheToolSentToItsGroupIsNotSentBackToIt) {
  TempDir dir;
  // A group of their own, so the tool's kill 0 reaches only cmdrunner and itself.
  StartOptions options;
  options.new_session = true;
  StartedProgram cmdrunner(CMDRUNNER_PATH, {RecorderThenMore(dir, {"kill-group", std::to_string(SIGUSR1)})}, options);
  ExpectOutcome(cmdrunner.Wait(), 128 + SIGUSR1, "");
  ExpectToolSawOnce(dir, "USR1");
}

TEST(Signals, SigintInheritedIgnoredStaysIgnoredAndSigtermStillEndsTheRun) {
  TempDir dir;
  // As a script's shell starts `cmdrunner WORD &`: SIGINT and SIGQUIT ignored.
  StartedProgram cmdrunner("/bin/sh", {"-c", "trap '' INT QUIT; exec \"$0\" \"$1\"", CMDRUNNER_PATH,
                                       RecorderThenMore(dir, {})});
  ASSERT_TRUE(WaitForFileStart(dir / "signals", "ready\n"));
  ASSERT_EQ(::kill(cmdrunner.pid(), SIGINT), 0);
  ASSERT_EQ(::kill(cmdrunner.pid(), SIGQUIT), 0);
  ASSERT_EQ(::kill(cmdrunner.pid(), SIGTERM), 0);
  ExpectOutcome(cmdrunner.Wait(), 128 + SIGTERM, "");
  ExpectToolSawOnce(dir, "TERM");
}

}  // namespace
