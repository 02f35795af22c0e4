/*
 * Spawns test programs without a shell, sending standard output and error to files in a temporary
 * folder and reading them back after the child is reaped. RunProgram runs a program to completion.
 * StartedProgram leaves the child running for the test to act on. Its Wait reaps the child and
 * marks it gone, so that the destructor kills and reaps only a child never waited for.
 */
#include "test_support/program_run.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <signal.h>

#include <cerrno>
#include <chrono>
#include <stdexcept>
#include <thread>

#include "platform/process/spawn.h"
#include "test_support/temp_dir.h"

extern char** environ;

namespace test_support {

namespace {

void Check(int rc, const char* what) {
  if (rc != 0) throw std::runtime_error(std::string(what) + " failed: " + std::to_string(rc));
}

void WaitFor(pid_t pid, ProcessResult& result) {
  int status = 0;
  // Retried on EINTR so a signal to the test process does not lose the child's status.
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) throw std::runtime_error("waitpid failed");
  }
  result.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  // A child killed by SIGTERM (15) gives signal 15 and status 143; one that exits with 143 gives
  // signal 0 and status 143.
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace

struct StartedProgram::Files {
  TempDir io;
};

StartedProgram::StartedProgram(const std::string& path, const std::vector<std::string>& args,
                               const StartOptions& options)
    : files_(std::make_unique<Files>()) {
  // Files holds the TempDir behind a pointer, so the header need not include temp_dir.h; the
  // folder lives as long as the object.
  const std::string out = files_->io / "out", err = files_->io / "err";
  std::vector<std::string> argv{path};
  argv.insert(argv.end(), args.begin(), args.end());

  platform::Spawn spawn;
  // Opened after setsid, without O_NOCTTY: a terminal becomes the new
  // session's controlling terminal.
  spawn.Open(0, options.terminal.empty() ? "/dev/null" : options.terminal, O_RDWR);
  // With a descriptor given, the out file is never created.
  if (options.standard_output >= 0) {
    spawn.Dup(options.standard_output, 1);
  } else {
    spawn.Open(1, out, O_WRONLY | O_CREAT | O_TRUNC, 0600);
  }
  spawn.Open(2, err, O_WRONLY | O_CREAT | O_TRUNC, 0600).BlockedSignals(options.blocked_signals);
  if (options.new_session) spawn.NewSession();
  // On failure this throws; the destructor does not run, and files_ is destroyed, which removes
  // the folder.
  Check(spawn.Start(path, argv, &pid_), "posix_spawn");
}

StartedProgram::~StartedProgram() {
  // A pid of -1 means not started or already reaped, so nothing is signalled.
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
}

ProcessResult StartedProgram::Wait() {
  ProcessResult result;
  WaitFor(pid_, result);
  // Cleared at once, so the destructor never kills a process ID the system may already have
  // reused.
  pid_ = -1;
  result.out = ReadFile(files_->io / "out");
  result.err = ReadFile(files_->io / "err");
  return result;
}

bool WaitForFileStart(const std::string& path, const std::string& text) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // rfind at position 0 is a starts-with test; a missing file reads as empty, so the loop keeps
  // polling every 10 ms.
  while (ReadFile(path).rfind(text, 0) != 0) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

std::string SignalRecorderPath() { return SIGNAL_RECORDER_PATH; }

ProcessResult RunProgram(const std::string& path, const std::vector<std::string>& args, const std::string& input,
                         const std::vector<std::string>& extra_env, const std::string& working_directory) {
  TempDir io;
  const std::string in = io / "in", out = io / "out", err = io / "err";
  WriteFile(in, input);

  std::vector<std::string> environment;
  // The child gets a copy of this process's whole environment with extra_env appended after it.
  for (char** e = environ; *e; ++e) environment.emplace_back(*e);
  environment.insert(environment.end(), extra_env.begin(), extra_env.end());
  std::vector<std::string> argv{path};
  argv.insert(argv.end(), args.begin(), args.end());

  platform::Spawn spawn;
  spawn.Open(0, in, O_RDONLY);
  spawn.Open(1, out, O_WRONLY | O_CREAT | O_TRUNC, 0600).Open(2, err, O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (!working_directory.empty()) spawn.ChangeDirectory(working_directory);
  pid_t pid;
  Check(spawn.Start(path, argv, &pid, &environment), "posix_spawn");

  ProcessResult result;
  // Output files are read only after the child is reaped, so they hold everything it wrote.
  WaitFor(pid, result);
  result.out = ReadFile(out);
  result.err = ReadFile(err);
  return result;
}

}  // namespace test_support
