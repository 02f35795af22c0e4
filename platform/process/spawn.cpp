#include "platform/process/spawn.h"

#include <fcntl.h>
#include <linux/sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <utility>

extern char** environ;

namespace platform {

namespace {

// Every signal, glibc's two internal ones included: its sigfillset and
// sigaddset leave those out, and its posix_spawn then leaves them ignored in
// the child, where an ignored disposition survives execve.
void FillWithEverySignal(sigset_t* set) {
  sigfillset(set);
#ifdef __GLIBC__
  constexpr size_t kBitsPerWord = 8 * sizeof(set->__val[0]);
  for (int signal = 1; signal < SIGRTMIN; ++signal) {
    const auto bit = static_cast<size_t>(signal - 1);
    set->__val[bit / kBitsPerWord] |= 1UL << (bit % kBitsPerWord);
  }
#endif
}

std::vector<char*> Pointers(const std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  pointers.reserve(strings.size() + 1);
  for (const auto& text : strings) pointers.push_back(const_cast<char*>(text.c_str()));
  pointers.push_back(nullptr);
  return pointers;
}

}  // namespace

Spawn::Spawn() {
  const int actions = posix_spawn_file_actions_init(&actions_);
  actions_made_ = actions == 0;
  const int attributes = posix_spawnattr_init(&attributes_);
  attributes_made_ = attributes == 0;
  Note(actions, "posix_spawn_file_actions_init");
  Note(attributes, "posix_spawnattr_init");
}

Spawn::~Spawn() {
  if (actions_made_) posix_spawn_file_actions_destroy(&actions_);
  if (attributes_made_) posix_spawnattr_destroy(&attributes_);
}

Spawn& Spawn::Dup(int fd, int target) {
  if (error_ == 0) Note(posix_spawn_file_actions_adddup2(&actions_, fd, target), "dup2");
  steps_.push_back({Step::kDup, fd, target, 0, 0, {}});
  return *this;
}

Spawn& Spawn::Open(int target, const std::string& path, int flags, mode_t mode) {
  if (error_ == 0) Note(posix_spawn_file_actions_addopen(&actions_, target, path.c_str(), flags, mode), "open");
  steps_.push_back({Step::kOpen, -1, target, flags, mode, path});
  return *this;
}

Spawn& Spawn::ChangeDirectory(const std::string& path) {
  if (error_ == 0) Note(posix_spawn_file_actions_addchdir_np(&actions_, path.c_str()), "chdir");
  steps_.push_back({Step::kChangeDirectory, -1, -1, 0, 0, path});
  return *this;
}

Spawn& Spawn::CloseFrom(int first) {
  if (error_ == 0) Note(posix_spawn_file_actions_addclosefrom_np(&actions_, first), "close_range");
  steps_.push_back({Step::kCloseFrom, first, -1, 0, 0, {}});
  return *this;
}

Spawn& Spawn::TakeForeground(int terminal) {
  if (error_ == 0) Note(posix_spawn_file_actions_addtcsetpgrp_np(&actions_, terminal), "tcsetpgrp");
  steps_.push_back({Step::kTakeForeground, terminal, -1, 0, 0, {}});
  return *this;
}

Spawn& Spawn::DefaultSignals() {
  sigset_t none, all;
  sigemptyset(&none);
  FillWithEverySignal(&all);
  if (error_ == 0) Note(posix_spawnattr_setsigmask(&attributes_, &none), "sigprocmask");
  if (error_ == 0) Note(posix_spawnattr_setsigdefault(&attributes_, &all), "sigaction");
  mask_ = none;
  defaults_ = all;
  AddFlags(POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  return *this;
}

Spawn& Spawn::BlockedSignals(const std::vector<int>& signals) {
  sigset_t mask;
  sigemptyset(&mask);
  for (const int signal : signals) sigaddset(&mask, signal);
  if (error_ == 0) Note(posix_spawnattr_setsigmask(&attributes_, &mask), "sigprocmask");
  mask_ = mask;
  AddFlags(POSIX_SPAWN_SETSIGMASK);
  return *this;
}

Spawn& Spawn::Group(pid_t group) {
  if (error_ == 0) Note(posix_spawnattr_setpgroup(&attributes_, group), "setpgid");
  group_ = group;
  AddFlags(POSIX_SPAWN_SETPGROUP);
  return *this;
}

Spawn& Spawn::NewSession() {
  AddFlags(POSIX_SPAWN_SETSID);
  return *this;
}

Spawn& Spawn::Priority(int nice) {
  cloned_ = true;
  steps_.push_back({Step::kPriority, nice, -1, 0, 0, {}});
  return *this;
}

Spawn& Spawn::ControlGroup(int directory) {
  cloned_ = true;
  control_group_ = directory;
  return *this;
}

int Spawn::Start(const std::string& path, const std::vector<std::string>& argv, pid_t* pid,
                 const std::vector<std::string>* environment) {
  if (error_ == 0) Note(posix_spawnattr_setflags(&attributes_, flags_), "posix_spawnattr_setflags");
  if (error_ != 0) return error_;
  const std::vector<char*> arguments = Pointers(argv);
  std::vector<char*> variables;
  if (environment != nullptr) variables = Pointers(*environment);
  char* const* envp = environment != nullptr ? variables.data() : environ;
  if (cloned_) return StartInControlGroup(path.c_str(), arguments.data(), envp, pid);
  const int error = posix_spawn(pid, path.c_str(), &actions_, &attributes_, arguments.data(), envp);
  if (error != 0) failed_step_ = "posix_spawn";
  return error;
}

namespace {

// What the cloned child says on its error pipe when a step fails: which one
// (the index of a recorded step, or one of the kinds below), and errno.
struct ChildFailure {
  int step;
  int error;
};
enum ChildStep { kSetSignalDefaults = -1, kNewSession = -2, kSetGroup = -3, kSetMask = -4, kExec = -5 };

[[noreturn]] void FailInChild(int pipe, int step, int error) {
  const ChildFailure failure{step, error};
  [[maybe_unused]] const ssize_t ignored = ::write(pipe, &failure, sizeof failure);
  _exit(127);
}

// Closes [first, last], sparing the error pipe, which the exec closes.
int CloseRangeSparing(int first, int pipe) {
  if (first < pipe && ::syscall(SYS_close_range, first, pipe - 1, 0) != 0) return -1;
  return static_cast<int>(::syscall(SYS_close_range, std::max(first, pipe + 1), UINT_MAX, 0));
}

// One recorded step as posix_spawn would do it; -1 with errno on failure.
int DoStep(const Spawn::Step& step, int pipe) {
  switch (step.kind) {
    case Spawn::Step::kDup:
      // A dup onto itself leaves close-on-exec set; posix_spawn clears it.
      if (step.fd == step.target) {
        const int flags = ::fcntl(step.fd, F_GETFD);
        return flags < 0 ? -1 : ::fcntl(step.fd, F_SETFD, flags & ~FD_CLOEXEC);
      }
      return ::dup2(step.fd, step.target) < 0 ? -1 : 0;
    case Spawn::Step::kOpen: {
      ::close(step.target);
      const int opened = ::open(step.path.c_str(), step.flags, step.mode);
      if (opened < 0 || opened == step.target) return opened < 0 ? -1 : 0;
      const int placed = ::dup2(opened, step.target);
      const int error = errno;
      ::close(opened);
      errno = error;
      return placed < 0 ? -1 : 0;
    }
    case Spawn::Step::kChangeDirectory:
      return ::chdir(step.path.c_str());
    case Spawn::Step::kCloseFrom:
      return CloseRangeSparing(step.fd, pipe);
    case Spawn::Step::kTakeForeground:
      return ::tcsetpgrp(step.fd, ::getpgrp());
    case Spawn::Step::kPriority:
      return ::setpriority(PRIO_PROCESS, 0, step.fd);
  }
  errno = EINVAL;
  return -1;
}

// Runs in the child, a copy of us made by clone3 with nothing shared: only
// calls that are safe after a fork, and no allocation. Every signal is
// blocked on entry, so no handler of ours runs here. The order is
// posix_spawn's: dispositions, session, group, descriptors, mask, exec.
[[noreturn]] void BecomeProgram(const std::vector<Spawn::Step>& steps, short flags, const sigset_t& defaults,
                                pid_t group, const sigset_t& mask, const sigset_t& our_mask, int pipe,
                                const char* path, char* const* argv, char* const* envp) {
  // A handler of ours would run here once the mask lets its signal in, in
  // a copy of us that is no longer us: it goes, as posix_spawn's does. The
  // kernel's call, not glibc's, which refuses its own two signals, so that
  // they too can be set back. A zeroed action is SIG_DFL with nothing else.
  const unsigned long default_action[4] = {};
  for (int signal = 1; signal < NSIG; ++signal) {
    if (signal == SIGKILL || signal == SIGSTOP) continue;
    unsigned long current[4] = {};
    if (::syscall(SYS_rt_sigaction, signal, nullptr, current, 8) != 0) FailInChild(pipe, kSetSignalDefaults, errno);
    const bool handled = current[0] != reinterpret_cast<unsigned long>(SIG_DFL) &&
                         current[0] != reinterpret_cast<unsigned long>(SIG_IGN);
    const bool to_default = (flags & POSIX_SPAWN_SETSIGDEF) && sigismember(&defaults, signal) == 1;
    if ((handled || to_default) && ::syscall(SYS_rt_sigaction, signal, default_action, nullptr, 8) != 0) {
      FailInChild(pipe, kSetSignalDefaults, errno);
    }
  }
  if ((flags & POSIX_SPAWN_SETSID) && ::setsid() < 0) FailInChild(pipe, kNewSession, errno);
  if ((flags & POSIX_SPAWN_SETPGROUP) && ::setpgid(0, group) != 0) FailInChild(pipe, kSetGroup, errno);
  for (size_t i = 0; i < steps.size(); ++i) {
    if (DoStep(steps[i], pipe) != 0) FailInChild(pipe, static_cast<int>(i), errno);
  }
  const sigset_t& final_mask = (flags & POSIX_SPAWN_SETSIGMASK) ? mask : our_mask;
  if (::sigprocmask(SIG_SETMASK, &final_mask, nullptr) != 0) FailInChild(pipe, kSetMask, errno);
  ::execve(path, argv, envp);
  FailInChild(pipe, kExec, errno);
}

}  // namespace

int Spawn::StartInControlGroup(const char* path, char* const* argv, char* const* environment, pid_t* pid) {
  // The error pipe lies above every descriptor a step makes in the child.
  int highest = STDERR_FILENO;
  for (const Step& step : steps_) highest = std::max(highest, step.target);
  UniqueFd read_end, write_end;
  if (const CallFailure failed = MakePipe(read_end, write_end)) {
    failed_step_ = failed.call;
    return failed.error;
  }
  if (write_end.Get() <= highest) {
    const int raised = ::fcntl(write_end.Get(), F_DUPFD_CLOEXEC, highest + 1);
    const int error = errno;
    write_end.Reset(raised);
    if (raised < 0) {
      failed_step_ = "fcntl(F_DUPFD_CLOEXEC)";
      return error;
    }
  }

  sigset_t all, ours;
  FillWithEverySignal(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &ours);
  clone_args args{};
  args.exit_signal = SIGCHLD;
  if (control_group_ >= 0) {
    args.flags = CLONE_INTO_CGROUP;
    args.cgroup = static_cast<uint64_t>(control_group_);
  }
  const long child = ::syscall(SYS_clone3, &args, sizeof args);
  if (child == 0) {
    BecomeProgram(steps_, flags_, defaults_, group_, mask_, ours, write_end.Get(), path, argv, environment);
  }
  const int clone_error = errno;
  ::pthread_sigmask(SIG_SETMASK, &ours, nullptr);
  if (child < 0) {
    failed_step_ = "clone3";
    return clone_error;
  }

  write_end.Reset();
  ChildFailure failure{};
  ssize_t n;
  do {
    n = ::read(read_end.Get(), &failure, sizeof failure);
  } while (n < 0 && errno == EINTR);
  if (n != static_cast<ssize_t>(sizeof failure)) {  // the exec closed the pipe
    *pid = static_cast<pid_t>(child);
    return 0;
  }
  // The child has exited: it is reaped here, before anyone watches for it.
  while (::waitpid(static_cast<pid_t>(child), nullptr, 0) < 0 && errno == EINTR) {
  }
  switch (failure.step) {
    case kSetSignalDefaults: failed_step_ = "sigaction"; break;
    case kNewSession: failed_step_ = "setsid"; break;
    case kSetGroup: failed_step_ = "setpgid"; break;
    case kSetMask: failed_step_ = "sigprocmask"; break;
    case kExec: failed_step_ = "execve"; break;
    default: {
      const Step& step = steps_.at(static_cast<size_t>(failure.step));
      static constexpr const char* kNames[] = {"dup2", "open", "chdir", "close_range", "tcsetpgrp", "setpriority"};
      failed_step_ = kNames[step.kind];
      if (step.kind == Step::kOpen) failed_step_ += " " + step.path;
    }
  }
  return failure.error;
}

CallFailure RaiseAboveStandardStreams(UniqueFd& fd) {
  if (fd.Get() > STDERR_FILENO) return {};
  const int raised = ::fcntl(fd.Get(), F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  const int error = errno;
  fd.Reset(raised);
  if (raised < 0) return {"fcntl(F_DUPFD_CLOEXEC)", error};
  return {};
}

CallFailure MakePipe(UniqueFd& read_end, UniqueFd& write_end, int flags) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC | flags) != 0) return {"pipe2", errno};
  UniqueFd read_fd(fds[0]), write_fd(fds[1]);
  if (const auto failed = RaiseAboveStandardStreams(read_fd)) return failed;
  if (const auto failed = RaiseAboveStandardStreams(write_fd)) return failed;
  read_end = std::move(read_fd);
  write_end = std::move(write_fd);
  return {};
}

}  // namespace platform
