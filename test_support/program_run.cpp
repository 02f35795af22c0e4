#include "test_support/program_run.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <signal.h>

#include <cerrno>
#include <chrono>
#include <stdexcept>
#include <thread>

#include "test_support/temp_dir.h"

extern char** environ;

namespace test_support {

namespace {

void Check(int rc, const char* what) {
  if (rc != 0) throw std::runtime_error(std::string(what) + " failed: " + std::to_string(rc));
}

// Owns a posix_spawn_file_actions_t, so a failing step cannot leak it.
class FileActions {
 public:
  FileActions() { Check(posix_spawn_file_actions_init(&actions_), "posix_spawn_file_actions_init"); }
  ~FileActions() { posix_spawn_file_actions_destroy(&actions_); }
  FileActions(const FileActions&) = delete;
  FileActions& operator=(const FileActions&) = delete;
  posix_spawn_file_actions_t* get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_;
};

// Owns a posix_spawnattr_t.
class SpawnAttributes {
 public:
  SpawnAttributes() { Check(posix_spawnattr_init(&attributes_), "posix_spawnattr_init"); }
  ~SpawnAttributes() { posix_spawnattr_destroy(&attributes_); }
  SpawnAttributes(const SpawnAttributes&) = delete;
  SpawnAttributes& operator=(const SpawnAttributes&) = delete;
  posix_spawnattr_t* get() { return &attributes_; }

 private:
  posix_spawnattr_t attributes_;
};

void WaitFor(pid_t pid, ProcessResult& result) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) throw std::runtime_error("waitpid failed");
  }
  result.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace

struct StartedProgram::Files {
  TempDir io;
};

StartedProgram::StartedProgram(const std::string& path, const std::vector<std::string>& args,
                               const StartOptions& options)
    : files_(std::make_unique<Files>()) {
  const std::string out = files_->io / "out", err = files_->io / "err";
  std::vector<std::string> argv_strings{path};
  argv_strings.insert(argv_strings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argv_strings) argv.push_back(a.data());
  argv.push_back(nullptr);

  FileActions actions;
  // Opened after setsid, without O_NOCTTY: a terminal becomes the new
  // session's controlling terminal.
  const std::string input = options.terminal.empty() ? "/dev/null" : options.terminal;
  Check(posix_spawn_file_actions_addopen(actions.get(), 0, input.c_str(), O_RDWR, 0), "addopen");
  if (options.standard_output >= 0) {
    Check(posix_spawn_file_actions_adddup2(actions.get(), options.standard_output, 1), "adddup2");
  } else {
    Check(posix_spawn_file_actions_addopen(actions.get(), 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600),
          "addopen");
  }
  Check(posix_spawn_file_actions_addopen(actions.get(), 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), "addopen");
  SpawnAttributes attributes;
  short flags = POSIX_SPAWN_SETSIGMASK;
  if (options.new_session) flags |= POSIX_SPAWN_SETSID;
  sigset_t mask;
  sigemptyset(&mask);
  for (const int signal : options.blocked_signals) sigaddset(&mask, signal);
  Check(posix_spawnattr_setsigmask(attributes.get(), &mask), "setsigmask");
  Check(posix_spawnattr_setflags(attributes.get(), flags), "setflags");
  Check(posix_spawn(&pid_, path.c_str(), actions.get(), attributes.get(), argv.data(), environ), "posix_spawn");
}

StartedProgram::~StartedProgram() {
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
}

ProcessResult StartedProgram::Wait() {
  ProcessResult result;
  WaitFor(pid_, result);
  pid_ = -1;
  result.out = ReadFile(files_->io / "out");
  result.err = ReadFile(files_->io / "err");
  return result;
}

bool WaitForFileStart(const std::string& path, const std::string& text) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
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

  std::vector<std::string> env_strings;
  for (char** e = environ; *e; ++e) env_strings.emplace_back(*e);
  env_strings.insert(env_strings.end(), extra_env.begin(), extra_env.end());
  std::vector<char*> env;
  for (auto& e : env_strings) env.push_back(e.data());
  env.push_back(nullptr);

  std::vector<std::string> argv_strings{path};
  argv_strings.insert(argv_strings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argv_strings) argv.push_back(a.data());
  argv.push_back(nullptr);

  FileActions actions;
  Check(posix_spawn_file_actions_addopen(actions.get(), 0, in.c_str(), O_RDONLY, 0), "addopen");
  Check(posix_spawn_file_actions_addopen(actions.get(), 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), "addopen");
  Check(posix_spawn_file_actions_addopen(actions.get(), 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), "addopen");
  if (!working_directory.empty()) {
    Check(posix_spawn_file_actions_addchdir_np(actions.get(), working_directory.c_str()), "addchdir");
  }
  pid_t pid;
  Check(posix_spawn(&pid, path.c_str(), actions.get(), nullptr, argv.data(), env.data()), "posix_spawn");

  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) throw std::runtime_error("waitpid failed");
  }
  ProcessResult result;
  result.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  result.out = ReadFile(out);
  result.err = ReadFile(err);
  return result;
}

}  // namespace test_support
