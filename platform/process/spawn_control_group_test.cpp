// A start made with clone3 (the way into a control group) gives the program
// what posix_spawn gives it from the same steps, whatever we have blocked,
// ignored or left open; and a start that fails says where, and leaves no child.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "platform/process/spawn.h"
#include "platform/process/unique_fd.h"
#include "test_support/temp_dir.h"

namespace platform {
namespace {

using test_support::ReadFile;
using test_support::TempDir;

// The steps the service takes for cmdrunner, with the standard output into
// `out`; cloned (outside any control group) or posix_spawn's.
void AsTheService(Spawn& spawn, int out, const std::string& directory, bool cloned) {
  spawn.Dup(out, STDOUT_FILENO)
      .Open(STDIN_FILENO, "/dev/null", O_RDWR)
      .Open(STDERR_FILENO, "/dev/null", O_RDWR)
      .KeepStandardStreamsOnly()
      .ChangeDirectory(directory)
      .DefaultSignals();
  if (cloned) spawn.ControlGroup(-1);
}

// Runs the program with the steps `steps` adds, its standard output into a
// file; what it wrote.
template <typename Steps>
std::string Output(const TempDir& folder, const std::vector<std::string>& argv, Steps steps) {
  const UniqueFd out(::open((folder / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  Spawn spawn;
  steps(spawn, out.Get());
  const std::vector<std::string> environment = {"PATH=/usr/bin:/bin", "ONLY=this"};
  pid_t pid = -1;
  if (const int error = spawn.Start(argv[0], argv, &pid, &environment)) {
    ADD_FAILURE() << argv.back() << ": " << spawn.FailedStep() << " " << error;
    return "";
  }
  int status = 0;
  EXPECT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << argv.back() << ": " << status;
  return ReadFile(folder / "out");
}

TEST(SpawnInControlGroup, GetsWhatPosixSpawnGivesNothingOfOurs) {
  const TempDir folder;
  // As the service: signals blocked for its loop, one ignored, a descriptor
  // open without close-on-exec.
  sigset_t blocked, before;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGTERM);
  sigaddset(&blocked, SIGCHLD);
  sigprocmask(SIG_BLOCK, &blocked, &before);
  struct sigaction ignore {
  }, old_usr1{};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGUSR1, &ignore, &old_usr1);
  const UniqueFd stray(::open("/dev/null", O_RDONLY));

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
  for (const bool cloned : {false, true}) {
    SCOPED_TRACE(cloned ? "cloned" : "posix_spawn");
    for (const auto& c : cases) {
      EXPECT_EQ(Output(folder, {"/bin/sh", "-c", c.command},
                    [&](Spawn& spawn, int out) { AsTheService(spawn, out, folder.path(), cloned); }),
                c.expected)
          << c.command;
    }
  }

  sigaction(SIGUSR1, &old_usr1, nullptr);
  sigprocmask(SIG_SETMASK, &before, nullptr);
}

// The steps the service does not take, each as posix_spawn does it: a
// descriptor kept below the closing limit, one given at its own number (no
// longer close-on-exec), a file opened onto a number, the mask we have
// when none is set, a group and a session of the child's own.
TEST(SpawnInControlGroup, EachStepAsPosixSpawnDoesIt) {
  const TempDir folder;
  const UniqueFd kept(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  ASSERT_GT(kept.Get(), STDERR_FILENO);
  const std::string fd = std::to_string(kept.Get());
  sigset_t usr1, before;
  sigemptyset(&usr1);
  sigaddset(&usr1, SIGUSR1);
  ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &usr1, &before), 0);
  const std::string our_group = std::to_string(::getpgrp()), our_session = std::to_string(::getsid(0));

  const struct {
    const char* name;
    std::vector<std::string> argv;
    void (*steps)(Spawn&, int fd_kept);
    std::string expected;
  } cases[] = {
      {"a descriptor dup'ed onto itself stays open", {"/bin/sh", "-c", "test -e /proc/self/fd/" + fd + " && echo open"},
       [](Spawn& spawn, int fd_kept) { spawn.Dup(fd_kept, fd_kept).CloseFrom(fd_kept + 1); }, "open\n"},
      {"a file opened onto a number", {"/bin/sh", "-c", "cat <&" + fd},
       [](Spawn& spawn, int fd_kept) { spawn.CloseFrom(STDERR_FILENO + 1).Open(fd_kept, "/proc/version", O_RDONLY); },
       ReadFile("/proc/version")},
      // SIGUSR1 is 10 (bit 9). Without a shell between, which sets its own.
      {"our mask when none is set", {"/bin/grep", "SigBlk", "/proc/self/status"}, [](Spawn&, int) {}, "SigBlk:\t0000000000000200\n"},
      {"the mask set", {"/bin/grep", "SigBlk", "/proc/self/status"},
       [](Spawn& spawn, int) { spawn.BlockedSignals({SIGHUP}); }, "SigBlk:\t0000000000000001\n"},
      {"a group of its own",
       {"/bin/sh", "-c",
        "test $(cut -d' ' -f5 /proc/$$/stat) -eq $$ && test $(cut -d' ' -f6 /proc/$$/stat) -eq " + our_session +
            " && echo own"},
       [](Spawn& spawn, int) { spawn.Group(0); }, "own\n"},
      {"our group by default", {"/bin/sh", "-c", "test $(cut -d' ' -f5 /proc/$$/stat) -eq " + our_group + " && echo ours"},
       [](Spawn&, int) {}, "ours\n"},
      {"a session of its own", {"/bin/sh", "-c", "test $(cut -d' ' -f6 /proc/$$/stat) -eq $$ && echo leads"}, [](Spawn& spawn, int) {
         spawn.NewSession();
       },
       "leads\n"},
  };
  for (const bool cloned : {false, true}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(cloned ? "cloned: " : "posix_spawn: ") + c.name);
      EXPECT_EQ(Output(folder, c.argv,
                    [&](Spawn& spawn, int out) {
                           spawn.Dup(out, STDOUT_FILENO);
                           c.steps(spawn, kept.Get());
                           if (cloned) spawn.ControlGroup(-1);
                         }),
                c.expected);
    }
  }
  ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

TEST(SpawnInControlGroup, AFailedStartNamesTheStepAndLeavesNoChild) {
  const TempDir folder;
  test_support::WriteFile(folder / "not-executable", "#!/bin/sh\n");
  const struct {
    std::string program;
    std::string working_directory;
    std::string opened;
    std::string step;
    int error;
  } cases[] = {
      {"/no/such/program", "/", "/dev/null", "execve", ENOENT},
      {folder / "not-executable", "/", "/dev/null", "execve", EACCES},
      {"/bin/true", folder / "missing", "/dev/null", "chdir", ENOENT},
      {"/bin/true", "/", folder / "missing", "open " + (folder / "missing"), ENOENT},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.program + " in " + c.working_directory + " with " + c.opened);
    Spawn spawn;
    spawn.Open(STDIN_FILENO, c.opened, O_RDONLY).ChangeDirectory(c.working_directory).ControlGroup(-1);
    pid_t pid = -1;
    EXPECT_EQ(spawn.Start(c.program, {c.program}, &pid), c.error);
    EXPECT_EQ(spawn.FailedStep(), c.step);
    EXPECT_EQ(pid, -1);
    // The child was reaped: none is left to wait for.
    EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
  }
}

// A directory that is no control group is the kernel's to refuse, before
// any child exists.
TEST(SpawnInControlGroup, NoControlGroupNoChild) {
  const TempDir folder;
  const UniqueFd not_a_group(::open(folder.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  Spawn spawn;
  spawn.ControlGroup(not_a_group.Get());
  pid_t pid = -1;
  EXPECT_NE(spawn.Start("/bin/true", {"/bin/true"}, &pid), 0);
  EXPECT_EQ(spawn.FailedStep(), "clone3");
  EXPECT_EQ(pid, -1);
  EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
}

}  // namespace
}  // namespace platform
