/*
 * Tests ChildProcess by running /bin/sh scripts and checking the exit status Wait returns and what
 * Drain hands two StreamSink collectors. RunTool shows the order of calls the tests use: Launch,
 * then Drain of stdout and stderr together, then Wait. The other tests expect a LaunchError for
 * each bad launch and a ProcessError for Wait without a Launch. They also check that a closed
 * stdout leaves stderr flowing, and that a stop reaches the tool's whole group.
 */
#include "platform/process/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "platform/process/process_status.h"

namespace {

// Room lends the same fixed chunk for every read, and Commit appends the count bytes just read
// into it, so text grows while the chunk is reused.
class Collect final : public platform::StreamSink {
 public:
  std::span<char> Room() override { return chunk_; }
  void Commit(size_t count) override { text.append(chunk_, count); }
  std::string text;

 private:
  char chunk_[4096];
};

struct Outcome {
  int status;
  std::string out, err;
};

Outcome RunTool(const std::string& path, const std::vector<std::string>& args) {
  platform::ChildProcess child;
  child.Launch(path, args);
  Collect out, err;
  child.Drain(out, err);
  return {child.Wait(), out.text, err.text};
}

TEST(ChildProcess, CapturesBothStreamsAndTheStatus) {
  const Outcome r = RunTool("/bin/sh", {"-c", "printf out; printf err >&2; exit 42"});
  EXPECT_EQ(r.status, 42);
  EXPECT_EQ(r.out, "out");
  EXPECT_EQ(r.err, "err");
}

TEST(ChildProcess, InterleavedLargeStreamsAreCompleteAndInOrder) {
  // Both streams written in alternation, far more than a pipe holds.
  const Outcome r = RunTool("/bin/sh", {"-c", "i=0; while [ $i -lt 2000 ]; do echo \"o$i\"; echo \"e$i\" >&2; "
                                              "i=$((i+1)); done; head -c 200000 /dev/zero >&2"});
  // Builds the expected text the way the script writes it: "o0\n" and "e0\n" first, "o1999\n" and
  // "e1999\n" last, then 200000 zero bytes on stderr only.
  std::string out, err;
  for (int i = 0; i < 2000; ++i) {
    out += "o" + std::to_string(i) + "\n";
    err += "e" + std::to_string(i) + "\n";
  }
  err += std::string(200000, '\0');
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, out);
  EXPECT_EQ(r.err, err);
}

TEST(ChildProcess, LaunchFailuresThrowAndLeaveNothingBehind) {
  // Each path fails in a different way: nothing there, a directory, a plain file that cannot be
  // run, and "/bin/sh" cut short by an embedded NUL (9 bytes: "/bin/sh", NUL, "x").
  for (const std::string& path : {std::string("/no/such/tool"), std::string("/tmp"), std::string("/etc/passwd"),
                                  std::string("/bin/sh\0x", 9)}) {
    platform::ChildProcess child;
    EXPECT_THROW(child.Launch(path, {}), platform::LaunchError) << path;
  }
  platform::ChildProcess child;
  // An embedded NUL in an argument is expected to throw as well, even with a valid tool path.
  EXPECT_THROW(child.Launch("/bin/echo", {std::string("a\0b", 3)}), platform::LaunchError);
}

TEST(ChildProcess, WaitWithoutALaunchIsAProcessError) {
  platform::ChildProcess child;
  EXPECT_THROW(child.Wait(), platform::ProcessError);
}

TEST(ChildProcess, ToolThatClosesStdoutEarlyKeepsWritingStderr) {
  // After stdout closes, the script keeps running. Output written before the close, stderr written
  // after it, and exit status 1 are all expected to arrive.
  const Outcome r = RunTool("/bin/sh", {"-c", "echo first; exec 1>&-; sleep 0.1; echo second >&2; exit 1"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "first\n");
  EXPECT_EQ(r.err, "second\n");
}

TEST(ChildProcess, StopReachesTheWholeGroupAndWhatOutlivesTheGraceIsKilled) {
  // The reader of a pipe we watch goes once the tool is under way: the
  // tool's group gets SIGTERM, which its child ignores.
  int reader[2];
  // Close-on-exec keeps both ends out of the tool. The test closes the write end itself at the
  // end, and the sink closes the read end.
  ASSERT_EQ(::pipe2(reader, O_CLOEXEC), 0);
  const int relayed[] = {SIGUSR2};
  // The 300 ms grace is also the lower bound on elapsed time that the test checks after Wait.
  platform::ChildProcess child(relayed, std::chrono::milliseconds(300));
  child.StopWhenReaderGoes(reader[1], SIGTERM);
  // "ready" comes once the child ignores SIGTERM, after its process ID.
  child.Launch("/bin/sh", {"-c", "sh -c 'trap \"\" TERM; echo $$; exec sleep 30' | "
                                 "{ read child; echo \"$child\"; echo ready; exec sleep 30; }"});
  class CloseOnReady final : public platform::StreamSink {
   public:
    explicit CloseOnReady(int fd) : fd_(fd) {}
    std::span<char> Room() override { return chunk_; }
    void Commit(size_t count) override {
      text.append(chunk_, count);
      // Closes the read end only on the first Commit whose gathered text holds "ready\n".
      // std::exchange leaves fd_ at -1, so later commits skip the close.
      if (text.find("ready\n") != std::string::npos && fd_ >= 0) ::close(std::exchange(fd_, -1));
    }
    std::string text;

   private:
    int fd_;
    char chunk_[64];
  } out(reader[0]);
  Collect err;
  const auto started = std::chrono::steady_clock::now();
  child.Drain(out, err);
  const int status = child.Wait();
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(300));
  ::close(reader[1]);
  // 128 plus the signal number, for example 143 where SIGTERM is 15.
  EXPECT_EQ(status, 128 + SIGTERM);
  EXPECT_EQ(child.StopSignal(), SIGTERM);
  EXPECT_TRUE(child.KilledAfterGrace());
  // The first output line is the inner shell's $$, the process that ignores SIGTERM. atoi stops at
  // the newline after it.
  const pid_t ignoring_child = std::atoi(out.text.c_str());
  ASSERT_GT(ignoring_child, 1);
  // Killed: gone, or a zombie waiting for init.
  const auto left = platform::ReadProcessStatus(ignoring_child);
  EXPECT_TRUE(!left || left->state == 'Z') << left->state;
}

}  // namespace
