#include "platform/process/spawn.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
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
  Note(actions);
  Note(attributes);
}

Spawn::~Spawn() {
  if (actions_made_) posix_spawn_file_actions_destroy(&actions_);
  if (attributes_made_) posix_spawnattr_destroy(&attributes_);
}

Spawn& Spawn::Dup(int fd, int target) {
  if (error_ == 0) Note(posix_spawn_file_actions_adddup2(&actions_, fd, target));
  return *this;
}

Spawn& Spawn::Open(int target, const std::string& path, int flags, mode_t mode) {
  if (error_ == 0) Note(posix_spawn_file_actions_addopen(&actions_, target, path.c_str(), flags, mode));
  return *this;
}

Spawn& Spawn::ChangeDirectory(const std::string& path) {
  if (error_ == 0) Note(posix_spawn_file_actions_addchdir_np(&actions_, path.c_str()));
  return *this;
}

Spawn& Spawn::CloseFrom(int first) {
  if (error_ == 0) Note(posix_spawn_file_actions_addclosefrom_np(&actions_, first));
  return *this;
}

Spawn& Spawn::TakeForeground(int terminal) {
  if (error_ == 0) Note(posix_spawn_file_actions_addtcsetpgrp_np(&actions_, terminal));
  return *this;
}

Spawn& Spawn::DefaultSignals() {
  sigset_t none, all;
  sigemptyset(&none);
  FillWithEverySignal(&all);
  if (error_ == 0) Note(posix_spawnattr_setsigmask(&attributes_, &none));
  if (error_ == 0) Note(posix_spawnattr_setsigdefault(&attributes_, &all));
  AddFlags(POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  return *this;
}

Spawn& Spawn::BlockedSignals(const std::vector<int>& signals) {
  sigset_t mask;
  sigemptyset(&mask);
  for (const int signal : signals) sigaddset(&mask, signal);
  if (error_ == 0) Note(posix_spawnattr_setsigmask(&attributes_, &mask));
  AddFlags(POSIX_SPAWN_SETSIGMASK);
  return *this;
}

Spawn& Spawn::Group(pid_t group) {
  if (error_ == 0) Note(posix_spawnattr_setpgroup(&attributes_, group));
  AddFlags(POSIX_SPAWN_SETPGROUP);
  return *this;
}

Spawn& Spawn::NewSession() {
  AddFlags(POSIX_SPAWN_SETSID);
  return *this;
}

int Spawn::Start(const std::string& path, const std::vector<std::string>& argv, pid_t* pid,
                 const std::vector<std::string>* environment) {
  if (error_ == 0) Note(posix_spawnattr_setflags(&attributes_, flags_));
  if (error_ != 0) return error_;
  const std::vector<char*> arguments = Pointers(argv);
  if (environment == nullptr) return posix_spawn(pid, path.c_str(), &actions_, &attributes_, arguments.data(), environ);
  const std::vector<char*> variables = Pointers(*environment);
  return posix_spawn(pid, path.c_str(), &actions_, &attributes_, arguments.data(), variables.data());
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
