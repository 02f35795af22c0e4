#include "platform/process/spawn.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using platform::Spawn;
using platform::UniqueFd;

// Runs the program with its standard output on a pipe, after the steps
// that `steps` adds; what it wrote and its exit status.
struct Ran {
  std::string output;
  int status = -1;
};
template <typename Steps>
Ran RunWithOutput(const std::vector<std::string>& argv, Steps steps) {
  UniqueFd read_end, write_end;
  EXPECT_FALSE(platform::MakePipe(read_end, write_end));
  Spawn spawn;
  spawn.Dup(write_end.Get(), STDOUT_FILENO);
  steps(spawn);
  pid_t pid = -1;
  Ran ran;
  if (const int error = spawn.Start(argv[0], argv, &pid)) {
    ADD_FAILURE() << "cannot start " << argv[0] << ": " << error;
    return ran;
  }
  write_end.Reset();
  char buffer[4096];
  ssize_t n;
  while ((n = ::read(read_end.Get(), buffer, sizeof buffer)) > 0) ran.output.append(buffer, static_cast<size_t>(n));
  int status = 0;
  EXPECT_EQ(::waitpid(pid, &status, 0), pid);
  ran.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return ran;
}

// The line of /proc/self/status that starts with the key, as the child saw it.
std::string StatusLine(const std::string& status, const std::string& key) {
  const size_t start = status.find("\n" + key + ":\t");
  if (start == std::string::npos) return "";
  return status.substr(start + 1, status.find('\n', start + 1) - start - 1);
}

// What we ignore and block for ourselves does not reach a program started
// with default signals; without them, an ignored signal stays ignored, as
// execve keeps it, and the mask is ours.
TEST(Spawn, DefaultSignalsUndoWhatWeIgnoreAndBlock) {
  struct sigaction ignore {}, old_pipe {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  ASSERT_EQ(::sigaction(SIGPIPE, &ignore, &old_pipe), 0);
  sigset_t usr1, old_mask;
  sigemptyset(&usr1);
  sigaddset(&usr1, SIGUSR1);
  ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &usr1, &old_mask), 0);
  const struct {
    bool defaults;
    const char* ignored;
    const char* blocked;
  } cases[] = {
      {true, "SigIgn:\t0000000000000000", "SigBlk:\t0000000000000000"},
      // SIGPIPE is 13 (bit 12), SIGUSR1 10 (bit 9); glibc's posix_spawn
      // leaves its own two signals, 32 and 33, ignored unless told.
      {false, "SigIgn:\t0000000180001000", "SigBlk:\t0000000000000200"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.defaults ? "default signals" : "as we have them");
    const Ran ran = RunWithOutput({"/bin/cat", "/proc/self/status"}, [&](Spawn& spawn) {
      if (c.defaults) spawn.DefaultSignals();
    });
    EXPECT_EQ(ran.status, 0);
    EXPECT_EQ(StatusLine(ran.output, "SigIgn"), c.ignored);
    EXPECT_EQ(StatusLine(ran.output, "SigBlk"), c.blocked);
  }
  ::pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  ::sigaction(SIGPIPE, &old_pipe, nullptr);
}

TEST(Spawn, BlockedSignalsAreTheChildsWholeMask) {
  const Ran ran =
      RunWithOutput({"/bin/cat", "/proc/self/status"}, [](Spawn& spawn) { spawn.BlockedSignals({SIGTERM, SIGHUP}); });
  // SIGHUP is 1 (bit 0), SIGTERM 15 (bit 14).
  EXPECT_EQ(StatusLine(ran.output, "SigBlk"), "SigBlk:\t0000000000004001");
}

// A descriptor of ours left inheritable reaches the child only without
// KeepStandardStreamsOnly; one below CloseFrom's limit stays.
TEST(Spawn, OurDescriptorsReachTheChildOnlyWhereKept) {
  const int inheritable = ::open("/dev/null", O_RDONLY);
  ASSERT_GT(inheritable, STDERR_FILENO);
  const std::string path = "/proc/self/fd/" + std::to_string(inheritable);
  const struct {
    const char* name;
    int close_from;  // 0: nothing closed
    bool reaches;
  } cases[] = {
      {"nothing closed", 0, true},
      {"standard streams only", STDERR_FILENO + 1, false},
      {"kept below the limit", inheritable + 1, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Ran ran = RunWithOutput({"/bin/sh", "-c", "test -e " + path + " && echo open || echo closed"},
                                  [&](Spawn& spawn) {
                                    if (c.close_from != 0) spawn.CloseFrom(c.close_from);
                                  });
    EXPECT_EQ(ran.output, c.reaches ? "open\n" : "closed\n");
  }
  ::close(inheritable);
}

// The first step that fails is what Start says, and nothing starts; a
// program that cannot be run is posix_spawn's own error.
TEST(Spawn, StartSaysTheFirstFailure) {
  {
    Spawn spawn;
    spawn.Dup(-1, STDOUT_FILENO).ChangeDirectory("/");
    EXPECT_EQ(spawn.SetUpError(), EBADF);
    pid_t pid = -1;
    EXPECT_EQ(spawn.Start("/bin/true", {"/bin/true"}, &pid), EBADF);
    EXPECT_EQ(pid, -1);
  }
  {
    Spawn spawn;
    pid_t pid = -1;
    EXPECT_EQ(spawn.SetUpError(), 0);
    EXPECT_EQ(spawn.Start("/nonexistent/tool", {"/nonexistent/tool"}, &pid), ENOENT);
  }
}

// The environment given is the child's whole environment, and the working
// directory is the one asked for.
TEST(Spawn, EnvironmentAndDirectoryAreTheChilds) {
  Spawn spawn;
  spawn.ChangeDirectory("/proc");
  UniqueFd read_end, write_end;
  ASSERT_FALSE(platform::MakePipe(read_end, write_end));
  spawn.Dup(write_end.Get(), STDOUT_FILENO);
  const std::vector<std::string> argv = {"/bin/sh", "-c", "echo \"$ONLY $PWD $HOME\""};
  const std::vector<std::string> environment = {"ONLY=this"};
  pid_t pid = -1;
  ASSERT_EQ(spawn.Start(argv[0], argv, &pid, &environment), 0);
  write_end.Reset();
  std::string output;
  char buffer[256];
  ssize_t n;
  while ((n = ::read(read_end.Get(), buffer, sizeof buffer)) > 0) output.append(buffer, static_cast<size_t>(n));
  ASSERT_EQ(::waitpid(pid, nullptr, 0), pid);
  // HOME, which we have, is not passed on.
  EXPECT_EQ(output, "this /proc \n");
}

// A child given a priority has it whatever ours is; one not given keeps
// ours. (Only a higher nice than ours: lowering it needs root.)
TEST(Spawn, PriorityIsTheChilds) {
  errno = 0;
  const int ours = ::getpriority(PRIO_PROCESS, 0);
  ASSERT_EQ(errno, 0);
  const int asked = std::min(ours + 3, 19);
  const std::vector<std::string> argv = {"/bin/sh", "-c", "cut -d' ' -f19 /proc/$$/stat"};
  EXPECT_EQ(RunWithOutput(argv, [&](Spawn& spawn) { spawn.Priority(asked); }).output, std::to_string(asked) + "\n");
  EXPECT_EQ(RunWithOutput(argv, [](Spawn&) {}).output, std::to_string(ours) + "\n");
}

}  // namespace
