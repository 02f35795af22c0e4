#include "service/child_start.h"

#include <fcntl.h>
#include <linux/sched.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <system_error>

#include "platform/process/unique_fd.h"

namespace service {

namespace {

// What the child reports on its error pipe when a step fails: which step, and errno.
struct ChildFailure {
  int step;
  int error;
};
constexpr const char* kSteps[] = {"open /dev/null", "dup2", "chdir", "execve"};

[[noreturn]] void FailInChild(int pipe, int step) {
  const ChildFailure failure{step, errno};
  [[maybe_unused]] const ssize_t ignored = ::write(pipe, &failure, sizeof failure);
  _exit(127);
}

// Moves a descriptor above the standard three, so that placing those cannot
// close it first.
int AboveStandard(int fd) { return fd > STDERR_FILENO ? fd : fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1); }

// Runs in the child, which is a copy of the service (no shared memory): only
// calls that are safe after a fork.
[[noreturn]] void BecomeProgram(const ChildPlan& plan, char* const* argv, char* const* envp, int pipe) {
  const int null = AboveStandard(::open("/dev/null", O_RDWR | O_CLOEXEC));
  if (null < 0) FailInChild(pipe, 0);
  const int out = AboveStandard(plan.standard_output);
  if (out < 0 || dup2(null, STDIN_FILENO) < 0 || dup2(out, STDOUT_FILENO) < 0 || dup2(null, STDERR_FILENO) < 0) {
    FailInChild(pipe, 1);
  }
  // Everything else goes, but the error pipe, which the exec closes.
  if (pipe > STDERR_FILENO + 1) syscall(SYS_close_range, STDERR_FILENO + 1, pipe - 1, 0);
  syscall(SYS_close_range, pipe + 1, UINT_MAX, 0);
  if (chdir(plan.working_directory.c_str()) != 0) FailInChild(pipe, 2);
  // The service blocks the signals it reads from its loop: the program gets
  // them all back as the system leaves them.
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  for (int signal = 1; signal < NSIG; ++signal) sigaction(signal, &default_action, nullptr);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  execve(plan.program.c_str(), argv, envp);
  FailInChild(pipe, 3);
}

}  // namespace

pid_t StartChild(const ChildPlan& plan) {
  // Built before the clone: the child allocates nothing.
  std::vector<std::string> arguments = plan.arguments, environment = plan.environment;
  std::vector<char*> argv, envp;
  for (auto& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  for (auto& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);

  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category(), "pipe2");
  platform::UniqueFd read_end(ends[0]), write_end(ends[1]);

  // clone3 places the child in the group as it is made: nothing it starts,
  // however early, runs outside it (a move after the start would race with them).
  clone_args args{};
  args.exit_signal = SIGCHLD;
  if (plan.control_group >= 0) {
    args.flags = CLONE_INTO_CGROUP;
    args.cgroup = static_cast<uint64_t>(plan.control_group);
  }
  const long pid = syscall(SYS_clone3, &args, sizeof args);
  if (pid < 0) throw std::system_error(errno, std::generic_category(), "clone3");
  if (pid == 0) BecomeProgram(plan, argv.data(), envp.data(), write_end.Get());

  write_end.Reset();
  ChildFailure failure{};
  ssize_t n;
  do {
    n = ::read(read_end.Get(), &failure, sizeof failure);
  } while (n < 0 && errno == EINTR);
  if (n != static_cast<ssize_t>(sizeof failure)) return static_cast<pid_t>(pid);  // the exec closed the pipe
  // The child has exited: it is reaped here, before anyone watches for it.
  while (waitpid(static_cast<pid_t>(pid), nullptr, 0) < 0 && errno == EINTR) {
  }
  throw std::system_error(failure.error, std::generic_category(), kSteps[failure.step]);
}

}  // namespace service
