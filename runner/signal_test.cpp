// Signals that reach cmdrunner while a tool runs, sent the ways a caller or a
// terminal sends them, to the built program: the tool gets each one exactly
// once, cmdrunner waits for it and then ends by the same signal, starting
// nothing more and writing nothing.
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <utility>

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
using test_support::WriteFile;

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

// The tool leads a group of its own: what it, or a process it started,
// sends to its group (kill 0) stays there. It reaches the tool once, and
// neither cmdrunner nor the batch.
TEST(Signals, SignalTheToolOrItsGrandchildSendsToItsGroupStaysInIt) {
  for (const bool grandchild : {false, true}) {
    SCOPED_TRACE(grandchild ? "a grandchild sends it" : "the tool sends it");
    TempDir dir;
    const std::vector<std::string> how =
        grandchild ? std::vector<std::string>{"grandchild-kills-group", std::to_string(SIGUSR1), dir / "go"}
                   : std::vector<std::string>{"kill-group", std::to_string(SIGUSR1)};
    StartOptions options;
    options.new_session = true;
    StartedProgram cmdrunner(CMDRUNNER_PATH, {RecorderThenMore(dir, how)}, options);
    ASSERT_TRUE(WaitForFileStart(dir / "signals", "ready\n"));
    WriteFile(dir / "go", "");
    ExpectOutcome(cmdrunner.Wait(), 0, "");
    EXPECT_EQ(ReadFile(dir / "signals"), "ready\nUSR1\ndone\n");
    EXPECT_EQ(ReadFile(dir / "record.txt"), "next\n");
  }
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

TEST(Signals, SignalTheCallerIgnoresIsNotRelayedAndTheBatchRunsOn) {
  TempDir dir;
  const std::string log = dir / "tool.log";
  const std::string tool = dir.WriteScript("tool", "echo started > '" + log + "'\nsleep 1\necho done >> '" + log + "'\n");
  const std::string word = PercentEncode(CommandDocument({{tool, {}, "true"}, {dir.RecordingTool("next"), {}, ""}}));
  StartOptions options;
  options.new_session = true;
  // nohup's way: ignored before cmdrunner starts.
  StartedProgram cmdrunner("/bin/sh", {"-c", "trap '' HUP; exec \"$0\" \"$1\"", CMDRUNNER_PATH, word}, options);
  ASSERT_TRUE(WaitForFileStart(log, "started\n"));
  ASSERT_EQ(::kill(cmdrunner.pid(), SIGHUP), 0);
  ExpectOutcome(cmdrunner.Wait(), 0, "");
  EXPECT_EQ(ReadFile(log), "started\ndone\n");
  EXPECT_EQ(ReadFile(dir / "record.txt"), "next\n");
}

TEST(Signals, CmdrunnerStartedWithTheSignalBlockedStillEndsByIt) {
  TempDir dir;
  StartOptions options;
  options.blocked_signals = {SIGTERM};
  StartedProgram cmdrunner(CMDRUNNER_PATH, {RecorderThenMore(dir, {})}, options);
  ASSERT_TRUE(WaitForFileStart(dir / "signals", "ready\n"));
  ASSERT_EQ(::kill(cmdrunner.pid(), SIGTERM), 0);
  const ProcessResult r = cmdrunner.Wait();
  ExpectOutcome(r, 128 + SIGTERM, "");
  // Ended by the signal itself, not by an exit with 143.
  EXPECT_EQ(r.signal, SIGTERM);
  ExpectToolSawOnce(dir, "TERM");
}

// ---- The caller hanging up: its end of cmdrunner's standard output closed ----

// The two ends of a channel: cmdrunner writes to the first, the caller
// reads the second.
struct Channel {
  int cmdrunner_end = -1, caller_end = -1;
};

enum class Kind { kPipe, kUnixStream, kUnixSeqpacket, kUnixDatagram, kTcp };

Channel MakeChannel(Kind kind) {
  int fds[2] = {-1, -1};
  switch (kind) {
    case Kind::kPipe:
      EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
      return {fds[1], fds[0]};
    case Kind::kUnixStream:
    case Kind::kUnixSeqpacket:
    case Kind::kUnixDatagram: {
      const int type = kind == Kind::kUnixStream      ? SOCK_STREAM
                       : kind == Kind::kUnixSeqpacket ? SOCK_SEQPACKET
                                                      : SOCK_DGRAM;
      EXPECT_EQ(::socketpair(AF_UNIX, type | SOCK_CLOEXEC, 0, fds), 0);
      return {fds[0], fds[1]};
    }
    case Kind::kTcp: {
      // A connection over the loopback, on a port the kernel picks.
      const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      socklen_t length = sizeof address;
      EXPECT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), length), 0);
      EXPECT_EQ(::listen(listener, 1), 0);
      EXPECT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
      const int caller = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      EXPECT_EQ(::connect(caller, reinterpret_cast<sockaddr*>(&address), length), 0);
      const int ours = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
      ::close(listener);
      return {ours, caller};
    }
  }
  return {};
}

// Where the kernel tells that the reader has gone: a pipe, a unix stream
// or seqpacket socket.
TEST(HangUp, CallerClosingItsEndStopsTheToolOnceAndTheBatch) {
  for (const Kind kind : {Kind::kPipe, Kind::kUnixStream, Kind::kUnixSeqpacket}) {
    SCOPED_TRACE(static_cast<int>(kind));
    TempDir dir;
    const Channel channel = MakeChannel(kind);
    StartOptions options;
    options.standard_output = channel.cmdrunner_end;
    StartedProgram cmdrunner(CMDRUNNER_PATH, {RecorderThenMore(dir, {})}, options);
    ::close(channel.cmdrunner_end);
    ASSERT_TRUE(WaitForFileStart(dir / "signals", "ready\n"));
    ::close(channel.caller_end);
    const ProcessResult r = cmdrunner.Wait();
    EXPECT_EQ(r.signal, SIGTERM);
    EXPECT_EQ(r.err, "");
    ExpectToolSawOnce(dir, "TERM");
  }
}

TEST(HangUp, CallerGoneBeforeTheFirstToolMeansNoToolStarts) {
  TempDir dir;
  // Any start of the first tool opens its file, even one stopped before it
  // could do anything at all.
  const std::string first = dir.RecordingTool("first");
  const int starts = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  ASSERT_GE(starts, 0);
  ASSERT_GE(::inotify_add_watch(starts, first.c_str(), IN_OPEN), 0);
  const Channel channel = MakeChannel(Kind::kPipe);
  ::close(channel.caller_end);
  StartOptions options;
  options.standard_output = channel.cmdrunner_end;
  StartedProgram cmdrunner(CMDRUNNER_PATH, {PercentEncode(CommandDocument({{first, {}, "true"}}))}, options);
  ::close(channel.cmdrunner_end);
  const ProcessResult r = cmdrunner.Wait();
  EXPECT_EQ(r.signal, SIGTERM);
  EXPECT_EQ(r.err, "");
  char events[4096];
  EXPECT_LT(::read(starts, events, sizeof events), 0) << "the first tool was started";
  ::close(starts);
  EXPECT_EQ(ReadFile(dir / "record.txt"), "");
}

TEST(HangUp, AfterARelayedStopTheToolGetsNothingMore) {
  TempDir dir;
  const Channel channel = MakeChannel(Kind::kPipe);
  StartOptions options;
  options.standard_output = channel.cmdrunner_end;
  StartedProgram cmdrunner(CMDRUNNER_PATH, {RecorderThenMore(dir, {})}, options);
  ::close(channel.cmdrunner_end);
  ASSERT_TRUE(WaitForFileStart(dir / "signals", "ready\n"));
  ASSERT_EQ(::kill(cmdrunner.pid(), SIGUSR1), 0);
  ASSERT_TRUE(WaitForFileStart(dir / "signals", "ready\nUSR1\n"));
  ::close(channel.caller_end);
  const ProcessResult r = cmdrunner.Wait();
  EXPECT_EQ(r.signal, SIGUSR1);
  ExpectToolSawOnce(dir, "USR1");
}

// Standard output that cannot hang up, a caller that holds the pipe and
// reads only at the end, or a caller whose going the kernel does not tell
// (a TCP connection, where a close looks like the end of what the caller
// sends; a datagram socket, which has no connection to lose; a caller that
// only shuts down its reading): the batch runs to its end.
// Opens a channel whose caller end is closed, or only shut down for
// reading (and kept open until the batch is over), while the first tool runs.
std::function<int(const TempDir&, std::function<void()>&)> ClosedLater(Kind kind, bool shut_down_reading,
                                                                        int& kept_open) {
  return [kind, shut_down_reading, &kept_open](const TempDir&, std::function<void()>& meanwhile) {
    const Channel channel = MakeChannel(kind);
    meanwhile = [caller = channel.caller_end, shut_down_reading, &kept_open] {
      if (!shut_down_reading) {
        ::close(caller);
        return;
      }
      ::shutdown(caller, SHUT_RD);
      kept_open = caller;
    };
    return channel.cmdrunner_end;
  };
}

TEST(HangUp, NoFalseStop) {
  struct Case {
    const char* name;
    // Makes standard output; returns the descriptor and a step taken while
    // the first tool runs.
    std::function<int(const TempDir&, std::function<void()>&)> open;
  };
  int held_reader = -1, kept_open = -1;
  const Case cases[] = {
      {"/dev/null", [](const TempDir&, std::function<void()>&) { return ::open("/dev/null", O_WRONLY | O_CLOEXEC); }},
      {"a file",
       [](const TempDir& dir, std::function<void()>&) {
         return ::open((dir / "out").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
       }},
      {"a terminal that hangs up",
       [](const TempDir&, std::function<void()>& meanwhile) {
         const int terminal = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
         EXPECT_GE(terminal, 0);
         EXPECT_EQ(::grantpt(terminal), 0);
         EXPECT_EQ(::unlockpt(terminal), 0);
         const int peer = ::open(::ptsname(terminal), O_WRONLY | O_NOCTTY | O_CLOEXEC);
         meanwhile = [terminal] { ::close(terminal); };
         return peer;
       }},
      {"a TCP connection the caller closes", ClosedLater(Kind::kTcp, false, kept_open)},
      {"a unix datagram socket the caller closes", ClosedLater(Kind::kUnixDatagram, false, kept_open)},
      {"a unix stream socket whose caller shuts down its reading", ClosedLater(Kind::kUnixStream, true, kept_open)},
      {"a pipe read at the end",
       [&held_reader](const TempDir&, std::function<void()>&) {
         const Channel channel = MakeChannel(Kind::kPipe);
         held_reader = channel.caller_end;
         return channel.cmdrunner_end;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string log = dir / "tool.log";
    const std::string tool =
        dir.WriteScript("tool", "echo started > '" + log + "'\nsleep 0.5\necho done >> '" + log + "'\n");
    const std::string last = dir.RecordingTool("last", 3);
    const std::string word = PercentEncode(CommandDocument({{tool, {}, "true"}, {last, {}, "true"}}));
    std::function<void()> meanwhile = [] {};
    StartOptions options;
    options.standard_output = c.open(dir, meanwhile);
    ASSERT_GE(options.standard_output, 0);
    StartedProgram cmdrunner(CMDRUNNER_PATH, {word}, options);
    ::close(options.standard_output);
    ASSERT_TRUE(WaitForFileStart(log, "started\n"));
    meanwhile();
    const ProcessResult r = cmdrunner.Wait();
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(ReadFile(log), "started\ndone\n");
    EXPECT_EQ(ReadFile(dir / "record.txt"), "last\n");
    if (kept_open >= 0) ::close(std::exchange(kept_open, -1));
    if (held_reader >= 0) {
      std::string report(4096, '\0');
      const ssize_t n = ::read(held_reader, report.data(), report.size());
      ::close(std::exchange(held_reader, -1));
      report.resize(n > 0 ? static_cast<size_t>(n) : 0);
      EXPECT_EQ(report, test_support::Report(3, last + " ", ""));
    }
  }
}

}  // namespace
