// What a child of the service starts with, whatever the service itself has
// blocked, ignored or left open; and a start that fails says where.
#include "service/child_start.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <system_error>

#include "platform/process/unique_fd.h"
#include "test_support/temp_dir.h"

namespace service {
namespace {

using test_support::ReadFile;
using test_support::TempDir;

// Runs the shell command as a child, its standard output into a file; what it wrote.
std::string RunShell(const TempDir& folder, const std::string& command) {
  const platform::UniqueFd out(::open((folder / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  ChildPlan plan;
  plan.program = "/bin/sh";
  plan.arguments = {"sh", "-c", command};
  plan.environment = {"PATH=/usr/bin:/bin", "ONLY=this"};
  plan.standard_output = out.Get();
  plan.working_directory = folder.path();
  const pid_t pid = StartChild(plan);
  int status = 0;
  EXPECT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << command << ": " << status;
  return ReadFile(folder / "out");
}

TEST(StartChild, GetsItsOwnPlaceNothingOfTheService) {
  const TempDir folder;
  // As the service: signals blocked for its loop, one ignored, a descriptor open without close-on-exec.
  sigset_t blocked, before;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGTERM);
  sigaddset(&blocked, SIGCHLD);
  sigprocmask(SIG_BLOCK, &blocked, &before);
  struct sigaction ignore {
  }, old{};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGUSR1, &ignore, &old);
  const platform::UniqueFd stray(::open("/dev/null", O_RDONLY));

  const struct {
    std::string command;
    std::string expected;
  } cases[] = {
      // grep reads its own status: what sh passed on of what it was given.
      {"grep -E '^Sig(Blk|Ign)' /proc/self/status", "SigBlk:\t0000000000000000\nSigIgn:\t0000000000000000\n"},
      {"ls /proc/self/fd", "0\n1\n2\n3\n"},  // 3 is ls's listing of the folder itself
      {"pwd", folder.path() + "\n"},
      {"env", "PATH=/usr/bin:/bin\nONLY=this\nPWD=" + folder.path() + "\n"},
      {"cat; echo end", "end\n"},  // standard input is /dev/null
      {"echo lost >&2; echo kept", "kept\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(RunShell(folder, c.command), c.expected) << c.command;

  sigaction(SIGUSR1, &old, nullptr);
  sigprocmask(SIG_SETMASK, &before, nullptr);
}

TEST(StartChild, AFailedStartNamesTheStepAndLeavesNoChild) {
  const TempDir folder;
  const struct {
    std::string program;
    std::string working_directory;
    std::string expected;
  } cases[] = {
      {"/no/such/program", "/", "execve: No such file or directory"},
      {folder / "not-executable", "/", "execve: Permission denied"},
      {"/bin/true", folder / "missing", "chdir: No such file or directory"},
  };
  test_support::WriteFile(folder / "not-executable", "#!/bin/sh\n");
  for (const auto& c : cases) {
    ChildPlan plan;
    plan.program = c.program;
    plan.arguments = {c.program};
    plan.standard_output = STDERR_FILENO;
    plan.working_directory = c.working_directory;
    try {
      StartChild(plan);
      ADD_FAILURE() << c.program << " started";
    } catch (const std::system_error& error) {
      EXPECT_EQ(std::string(error.what()), c.expected);
    }
    // The child was reaped: none is left to wait for.
    EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
  }
}

}  // namespace
}  // namespace service
