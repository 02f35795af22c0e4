// A stop reaches every process a tool started, and ends them all at last;
// a tool keeps its terminal. The built program is run as a caller would,
// on a pipe or on a pseudo-terminal of the test's own.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/process/process_group.h"
#include "platform/process/process_status.h"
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
using Clock = std::chrono::steady_clock;

// Waits until the file holds a whole line; its text without the line end.
std::string WaitForLine(const std::string& path) {
  EXPECT_TRUE(WaitForFileStart(path, ""));
  for (int i = 0; i < 1000; ++i) {
    const std::string text = ReadFile(path);
    if (!text.empty() && text.back() == '\n') return text.substr(0, text.size() - 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return "";
}

TEST(Stop, ReachesEveryProcessTheToolStartedAndWaitsForTheirCleanUp) {
  for (const bool hang_up : {false, true}) {
    SCOPED_TRACE(hang_up ? "the caller hangs up" : "SIGTERM to cmdrunner");
    TempDir dir;
    const std::string log = dir / "tool.log", late = dir / "late", clean = dir / "clean";
    // A shell wrapper and its child, which has let go of the streams and
    // takes a while to clean up on SIGTERM; either writes "late" unless
    // the stop reaches it. The child says "started" once its trap is set.
    const std::string tool = dir.WriteScript(
        "tool", "( trap 'sleep 0.3; echo cleaned > \"" + clean + "\"; exit 0' TERM\n  echo started > '" + log +
                    "'\n  sleep 1 & wait\n  echo late > '" + late + "' ) >/dev/null 2>&1 &\nsleep 1\necho late > '" +
                    late + "'\n");
    const std::string word = PercentEncode(CommandDocument({{tool, {}, "true"}, {dir.RecordingTool("next"), {}, ""}}));
    int channel[2];
    ASSERT_EQ(::pipe2(channel, O_CLOEXEC), 0);
    StartOptions options;
    options.standard_output = channel[1];
    StartedProgram cmdrunner(CMDRUNNER_PATH, {word}, options);
    ::close(channel[1]);
    ASSERT_TRUE(WaitForFileStart(log, "started\n"));
    const auto stopped = Clock::now();
    if (hang_up) {
      ::close(channel[0]);
    } else {
      ASSERT_EQ(::kill(cmdrunner.pid(), SIGTERM), 0);
    }
    const ProcessResult r = cmdrunner.Wait();
    if (!hang_up) ::close(channel[0]);
    EXPECT_EQ(r.signal, SIGTERM);
    EXPECT_EQ(r.err, "");
    // cmdrunner ended after the child had cleaned up, and nothing runs on.
    EXPECT_EQ(ReadFile(clean), "cleaned\n");
    std::this_thread::sleep_until(stopped + std::chrono::milliseconds(1500));
    EXPECT_EQ(ReadFile(late), "");
    EXPECT_EQ(ReadFile(dir / "record.txt"), "");
  }
}

// A process of the tool's that was stopped (by a debugger, say, or by a
// SIGSTOP of its own) is continued by the stop, so that it can take the
// SIGTERM and clean up rather than wait, stopped, for the SIGKILL after the
// grace period. The tool waits for it, so that the group is never orphaned
// (the kernel would then continue the stopped process itself, and hang it up).
TEST(Stop, StoppedProcessOfTheToolIsContinuedToCleanUp) {
  TempDir dir;
  const std::string child_pid = dir / "child.pid", clean = dir / "clean";
  const std::string tool = dir.WriteScript(
      "tool", "sh -c 'trap \"echo cleaned > \\\"" + clean + "\\\"; exit 0\" TERM\necho $$ > \"" + child_pid +
                  "\"\nwhile :; do sleep 0.05; done' &\ntrap 'wait; exit 0' TERM\nwait\n");
  const std::string word = PercentEncode(CommandDocument({{tool, {}, "true"}, {dir.RecordingTool("next"), {}, ""}}));
  StartedProgram cmdrunner(CMDRUNNER_PATH, {word});
  const pid_t child = std::atoi(WaitForLine(child_pid).c_str());
  ASSERT_GT(child, 1);
  ASSERT_EQ(::kill(child, SIGSTOP), 0);
  for (int i = 0; i < 1000; ++i) {
    const auto status = platform::ReadProcessStatus(child);
    if (status && status->state == 'T') break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_EQ(platform::ReadProcessStatus(child).value_or(platform::ProcessStatus{}).state, 'T');
  const auto stopped = Clock::now();
  ASSERT_EQ(::kill(cmdrunner.pid(), SIGTERM), 0);
  const ProcessResult r = cmdrunner.Wait();
  ExpectOutcome(r, 128 + SIGTERM, "");
  EXPECT_EQ(r.signal, SIGTERM);
  EXPECT_EQ(ReadFile(clean), "cleaned\n");
  // Well within the grace period: nothing waited, stopped, for the SIGKILL.
  EXPECT_LT(Clock::now() - stopped, std::chrono::seconds(3));
  EXPECT_EQ(ReadFile(dir / "record.txt"), "");
}

TEST(Stop, ToolThatIgnoresSigtermIsKilledWithItsGroupAfterTheGracePeriod) {
  TempDir dir;
  const std::string log = dir / "tool.log";
  // The child inherits SIGTERM ignored, as any child of such a tool would.
  const std::string tool =
      dir.WriteScript("tool", "trap '' TERM\nsleep 30 &\necho $$ > '" + log + "'\nsleep 30\n");
  const std::string word = PercentEncode(CommandDocument({{tool, {}, "true"}, {dir.RecordingTool("next"), {}, ""}}));
  StartedProgram cmdrunner(CMDRUNNER_PATH, {word});
  const pid_t group = std::atoi(WaitForLine(log).c_str());
  ASSERT_GT(group, 1);
  ASSERT_TRUE(platform::GroupHasLiveMembers(group, -1));
  const auto stopped = Clock::now();
  ASSERT_EQ(::kill(cmdrunner.pid(), SIGTERM), 0);
  const ProcessResult r = cmdrunner.Wait();
  const auto waited = Clock::now() - stopped;
  ExpectOutcome(r, 128 + SIGTERM, "");
  EXPECT_EQ(r.signal, SIGTERM);
  // The whole grace period, five seconds, and not the tool's thirty.
  EXPECT_GE(waited, std::chrono::milliseconds(4900));
  EXPECT_LT(waited, std::chrono::seconds(20));
  EXPECT_FALSE(platform::GroupHasLiveMembers(group, -1));
  EXPECT_EQ(ReadFile(dir / "record.txt"), "");
}

// ---- A tool keeps its terminal ----

// A pseudo-terminal whose peer becomes cmdrunner's standard input and
// controlling terminal, cmdrunner leading a session of its own.
class Terminal {
 public:
  Terminal() {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    EXPECT_GE(master_, 0);
    EXPECT_EQ(::grantpt(master_), 0);
    EXPECT_EQ(::unlockpt(master_), 0);
    peer_ = ::ptsname(master_);
  }
  ~Terminal() { ::close(master_); }
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  const std::string& Peer() const { return peer_; }
  StartOptions Options() const {
    StartOptions options;
    options.new_session = true;
    options.terminal = peer_;
    return options;
  }
  // Background writes to the terminal stop their writer (as `stty tostop`).
  void StopBackgroundWriters() const {
    const int peer = ::open(peer_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(peer, 0);
    termios modes;
    ASSERT_EQ(::tcgetattr(peer, &modes), 0);
    modes.c_lflag |= TOSTOP;
    ASSERT_EQ(::tcsetattr(peer, TCSANOW, &modes), 0);
    ::close(peer);
  }
  void Type(const std::string& keys) const {
    ASSERT_EQ(::write(master_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
  }
  // Reads what the terminal shows until it has shown the text, for at most
  // ten seconds.
  bool WaitToShow(const std::string& text) {
    const auto give_up = Clock::now() + std::chrono::seconds(10);
    while (shown_.find(text) == std::string::npos) {
      if (Clock::now() > give_up) return false;
      pollfd readable = {master_, POLLIN, 0};
      if (::poll(&readable, 1, 100) != 1) continue;
      char bytes[256];
      const ssize_t n = ::read(master_, bytes, sizeof bytes);
      if (n > 0) shown_.append(bytes, static_cast<size_t>(n));
    }
    shown_.erase(0, shown_.find(text) + text.size());
    return true;
  }

 private:
  int master_ = -1;
  std::string peer_;
  std::string shown_;
};

TEST(Terminal, ToolsAskAndReadTheTerminalOneAfterTheOther) {
  TempDir dir;
  Terminal terminal;
  terminal.StopBackgroundWriters();
  // Each tool sets the terminal's modes, writes its question to it and
  // reads the answer from standard input: all of it stops a tool whose
  // group is not the terminal's foreground.
  const std::string ask = dir.WriteScript(
      "ask", "stty -echo\nprintf '%s? ' \"$1\" > /dev/tty\nread answer\nstty echo\necho \"$1=$answer\" >> '" +
                 (dir / "answers") + "'\n");
  // A tool that cannot start (no execute permission) before them: the
  // terminal's foreground, given to it before its exec failed, comes back.
  const std::string cannot_start = dir / "cannot-start";
  test_support::WriteFile(cannot_start, "#!/bin/sh\n");
  const std::string word = PercentEncode(
      CommandDocument({{cannot_start, {}, "false"}, {ask, {"name"}, "true"}, {ask, {"colour"}, "true"}}));
  StartedProgram cmdrunner(CMDRUNNER_PATH, {word}, terminal.Options());
  ASSERT_TRUE(terminal.WaitToShow("name? "));
  terminal.Type("alice\n");
  ASSERT_TRUE(terminal.WaitToShow("colour? "));
  terminal.Type("blue\n");
  ExpectOutcome(cmdrunner.Wait(), 0, "");
  EXPECT_EQ(ReadFile(dir / "answers"), "name=alice\ncolour=blue\n");
}

// With the terminal, the group the tool joins is led by cmdrunner's watcher
// of the terminal's signals, made before the tool takes the foreground, so
// that a Ctrl-C at the tool's first instruction is heard; without one, the
// tool leads its own group. Either way the group is not cmdrunner's.
TEST(Terminal, TheWatcherLeadsTheToolsGroupOnlyWithATerminal) {
  for (const bool with_terminal : {true, false}) {
    SCOPED_TRACE(with_terminal ? "on a terminal" : "without one");
    TempDir dir;
    Terminal terminal;
    const std::string ids = dir / "ids";
    // Field 1 of /proc/PID/stat is the process ID, field 5 its group.
    const std::string tool = dir.WriteScript("ids", "set -- $(cat /proc/$$/stat)\necho \"$1 $5\" > '" + ids + "'\n");
    const std::string word = PercentEncode(CommandDocument({{tool, {}, "true"}}));
    StartedProgram cmdrunner(CMDRUNNER_PATH, {word}, with_terminal ? terminal.Options() : StartOptions{});
    ExpectOutcome(cmdrunner.Wait(), 0, "");
    pid_t pid = 0, group = 0;
    ASSERT_EQ(std::sscanf(ReadFile(ids).c_str(), "%d %d", &pid, &group), 2) << ReadFile(ids);
    EXPECT_NE(group, cmdrunner.pid());
    if (with_terminal) {
      EXPECT_NE(group, pid);
    } else {
      EXPECT_EQ(group, pid);
    }
  }
}

TEST(Terminal, CtrlCReachesTheToolAndItsChildOnceAndEndsCmdrunnerBySigint) {
  for (const bool wrapped : {false, true}) {
    SCOPED_TRACE(wrapped ? "the recorder is the tool's child" : "the recorder is the tool");
    TempDir dir;
    Terminal terminal;
    const std::string signals = dir / "signals";
    const std::string tool =
        wrapped ? dir.WriteScript("wrapper", "'" + SignalRecorderPath() + "' '" + signals + "'\n") : SignalRecorderPath();
    const std::vector<std::string> values = wrapped ? std::vector<std::string>{} : std::vector<std::string>{signals};
    const std::string word =
        PercentEncode(CommandDocument({{tool, values, "true"}, {dir.RecordingTool("next"), {}, ""}}));
    StartedProgram cmdrunner(CMDRUNNER_PATH, {word}, terminal.Options());
    ASSERT_TRUE(WaitForFileStart(signals, "ready\n"));
    // Stopped meanwhile, cmdrunner hears of the signal only once the tool
    // has had it for a while, so that a copy it sent would come apart from
    // the first instead of merging with it while pending.
    int status;
    ASSERT_EQ(::kill(cmdrunner.pid(), SIGSTOP), 0);
    ASSERT_EQ(::waitpid(cmdrunner.pid(), &status, WUNTRACED), cmdrunner.pid());
    // The terminal sends SIGINT to its foreground group: the tool's, which
    // holds its child too.
    terminal.Type("\x03");
    ASSERT_TRUE(WaitForFileStart(signals, "ready\nINT\n"));
    ASSERT_EQ(::kill(cmdrunner.pid(), SIGCONT), 0);
    const ProcessResult r = cmdrunner.Wait();
    ExpectOutcome(r, 128 + SIGINT, "");
    EXPECT_EQ(r.signal, SIGINT);
    // Once, and cmdrunner ended after the child did.
    EXPECT_EQ(ReadFile(signals), "ready\nINT\ndone\n");
    EXPECT_EQ(ReadFile(dir / "record.txt"), "");
  }
}

// A shell with job control, in a few lines: leads a session on the
// terminal, runs cmdrunner as a job of its own, in the foreground ("fg") or
// in the background ("bg", as `cmdrunner WORD &` does), writes
// "stopped" when the job stops and continues it in the foreground (as `fg`
// does), then writes its exit status.
constexpr char kJobControlShell[] = R"(
import os, signal, sys
peer, program, word, report, start = sys.argv[1:6]
os.setsid()
terminal = os.open(peer, os.O_RDWR)
signal.signal(signal.SIGTTOU, signal.SIG_IGN)
job = os.fork()
if job == 0:
    os.setpgid(0, 0)
    if start == "fg":
        os.tcsetpgrp(terminal, os.getpid())
    signal.signal(signal.SIGTTOU, signal.SIG_DFL)
    os.dup2(terminal, 0)
    os.execv(program, [program, word])
try:
    os.setpgid(job, job)
except OSError:
    pass
_, status = os.waitpid(job, os.WUNTRACED)
if os.WIFSTOPPED(status):
    with open(report, "a") as f:
        f.write("stopped\n")
    os.tcsetpgrp(terminal, job)
    os.killpg(job, signal.SIGCONT)
    _, status = os.waitpid(job, 0)
with open(report, "a") as f:
    f.write("status %d\n" % os.waitstatus_to_exitcode(status))
)";

TEST(Terminal, CtrlZStopsTheToolAndCmdrunnerAndFgContinuesBoth) {
  TempDir dir;
  Terminal terminal;
  const std::string asking = dir / "asking", answer = dir / "answer", report = dir / "report";
  const std::string ask = dir.WriteScript(
      "ask", "echo > '" + asking + "'\nread answer\necho \"got $answer\" > '" + answer + "'\n");
  const std::string word = PercentEncode(CommandDocument({{ask, {}, "true"}}));
  StartedProgram shell("/usr/bin/python3",
                       {"-c", kJobControlShell, terminal.Peer(), CMDRUNNER_PATH, word, report, "fg"});
  ASSERT_TRUE(WaitForFileStart(asking, "\n"));
  terminal.Type("\x1a");
  // cmdrunner stopped with the tool, so its shell saw the job stop.
  ASSERT_TRUE(WaitForFileStart(report, "stopped\n"));
  terminal.Type("hello\n");
  ExpectOutcome(shell.Wait(), 0, "");
  EXPECT_EQ(ReadFile(report), "stopped\nstatus 0\n");
  EXPECT_EQ(ReadFile(answer), "got hello\n");
}

// Started in the background, cmdrunner stops with the tool when it reads
// the terminal (SIGTTIN); continued in the foreground (`fg`), it hands the
// tool's group the terminal and starts hearing its signals then: the tool
// reads what is typed, and a Ctrl-C reaches it and ends cmdrunner by SIGINT.
TEST(Terminal, StartedInTheBackgroundTheToolGetsTheTerminalAndItsCtrlCAtFg) {
  TempDir dir;
  Terminal terminal;
  const std::string answer = dir / "answer", report = dir / "report", signals = dir / "signals";
  const std::string ask = dir.WriteScript("ask", "read answer\necho \"got $answer\" > '" + answer + "'\nexec '" +
                                                     SignalRecorderPath() + "' '" + signals + "'\n");
  const std::string word = PercentEncode(CommandDocument({{ask, {}, "true"}, {dir.RecordingTool("next"), {}, ""}}));
  StartedProgram shell("/usr/bin/python3",
                       {"-c", kJobControlShell, terminal.Peer(), CMDRUNNER_PATH, word, report, "bg"});
  // The tool's read from the background stopped it, and cmdrunner with it.
  ASSERT_TRUE(WaitForFileStart(report, "stopped\n"));
  terminal.Type("hello\n");
  ASSERT_TRUE(WaitForFileStart(signals, "ready\n"));
  EXPECT_EQ(ReadFile(answer), "got hello\n");
  terminal.Type("\x03");
  ExpectOutcome(shell.Wait(), 0, "");
  EXPECT_EQ(ReadFile(report), "stopped\nstatus -2\n");
  EXPECT_EQ(ReadFile(signals), "ready\nINT\ndone\n");
  EXPECT_EQ(ReadFile(dir / "record.txt"), "");
}

}  // namespace
