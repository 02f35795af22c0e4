#include "platform/process/terminal_signal_watch.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

namespace platform {

namespace {

// Runs in the forked watcher: async-signal-safe calls only.
[[noreturn]] void Watch(pid_t parent, pid_t group, int report) {
  // Gone with us, even when we are killed: it must not outlive the batch.
  if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent) ::_exit(1);
  // Every signal blocked, so that what reaches the group (a relayed SIGTERM,
  // Ctrl-Z) neither ends nor stops the watcher; only SIGKILL ends it.
  sigset_t all;
  sigfillset(&all);
  ::sigprocmask(SIG_SETMASK, &all, nullptr);
  if (::setpgid(0, group) != 0) ::_exit(1);
  if (::dup2(report, STDIN_FILENO) < 0) ::_exit(1);
  ::close_range(STDIN_FILENO + 1, ~0U, 0);
  ::close(STDOUT_FILENO);
  ::close(STDERR_FILENO);
  sigset_t terminal;
  sigemptyset(&terminal);
  sigaddset(&terminal, SIGINT);
  sigaddset(&terminal, SIGQUIT);
  sigaddset(&terminal, SIGHUP);
  for (;;) {
    siginfo_t info;
    const int signal = ::sigwaitinfo(&terminal, &info);
    if (signal <= 0 || info.si_code != SI_KERNEL) continue;
    const unsigned char byte = static_cast<unsigned char>(signal);
    if (::write(STDIN_FILENO, &byte, 1) < 0 && errno == EPIPE) ::_exit(0);
  }
}

}  // namespace

TerminalSignalWatch::TerminalSignalWatch(pid_t group) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return;
  UniqueFd read_end(fds[0]), write_end(fds[1]);
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid < 0) return;
  if (pid == 0) Watch(parent, group, write_end.Get());
  pid_ = pid;
  // The group must hold the watcher before a signal for it can come; the
  // child's own setpgid may not have run yet. (One of the two fails
  // harmlessly when the other came first.)
  ::setpgid(pid, group != 0 ? group : pid);
  ::fcntl(read_end.Get(), F_SETFL, O_NONBLOCK);
  reports_ = std::move(read_end);
}

TerminalSignalWatch::~TerminalSignalWatch() {
  reports_.Reset();
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
  }
}

int TerminalSignalWatch::Take() {
  if (!reports_) return 0;
  unsigned char byte;
  const ssize_t n = ::read(reports_.Get(), &byte, 1);
  if (n == 1) return byte;
  if (n == 0 || (errno != EAGAIN && errno != EINTR)) reports_.Reset();
  return 0;
}

}  // namespace platform
