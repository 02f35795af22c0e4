#include "platform/process/signal_relay.h"

#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/process/process_error.h"
#include "platform/process/process_status.h"

namespace platform {

namespace {

// The parent of a process; 0 when it is gone.
pid_t ParentOf(pid_t pid) {
  const auto status = ReadProcessStatus(pid);
  return status ? status->parent : 0;
}

// Whether the sender is the child or a process the child started. A sender
// that is gone already cannot be told apart and counts as a stranger: the
// child may then get the signal twice, never not at all.
bool IsChildOrItsOffspring(pid_t sender, pid_t child) {
  constexpr int kDeepestAncestry = 64;
  for (int depth = 0; depth < kDeepestAncestry && sender > 1; ++depth) {
    if (sender == child) return true;
    if (sender == ::getpid()) return false;
    sender = ParentOf(sender);
  }
  return false;
}

// A signal that the child, or a process it started, sent to us (say to
// our group, with kill 0, while it shared it) is not sent back. The
// terminal's own signals reach us only when our group, not the child's,
// holds its foreground, and are passed on.
bool ChildHasItAlready(const signalfd_siginfo& info, pid_t child) {
  if (info.ssi_code <= 0) return IsChildOrItsOffspring(static_cast<pid_t>(info.ssi_pid), child);
  return false;
}

}  // namespace

SignalRelay::SignalRelay(std::span<const int> signals) {
  sigemptyset(&relayed_);
  sigemptyset(&previous_mask_);
  sigaddset(&relayed_, SIGCHLD);
  // Only we change our dispositions, and not while the relay lives, so the
  // look taken now holds for every child.
  for (const int signal : signals) {
    struct sigaction current {};
    if (::sigaction(signal, nullptr, &current) == 0 && current.sa_handler != SIG_IGN) sigaddset(&relayed_, signal);
  }
  // Unblocked signals are delivered as usual and never wait on the
  // descriptor: it sees only what arrives while the relay is engaged.
  const int fd = ::signalfd(-1, &relayed_, SFD_NONBLOCK | SFD_CLOEXEC);
  if (fd < 0) throw ProcessError("SignalError", std::string("signalfd failed: ") + std::strerror(errno));
  fd_.Reset(fd);
}

SignalRelay::~SignalRelay() { Release(); }

void SignalRelay::Engage() {
  if (engaged_) return;
  ::sigprocmask(SIG_BLOCK, &relayed_, &previous_mask_);
  engaged_ = true;
  received_ = 0;
}

void SignalRelay::Release() {
  if (!engaged_) return;
  engaged_ = false;
  ::sigprocmask(SIG_SETMASK, &previous_mask_, nullptr);
}

int SignalRelay::Forward(pid_t child, pid_t group) {
  int taken = 0;
  // Several at a time: a read that comes back short has taken all there was.
  constexpr size_t kBatch = 8;
  signalfd_siginfo infos[kBatch];
  for (;;) {
    const ssize_t n = ::read(fd_.Get(), infos, sizeof infos);
    if (n <= 0) break;
    const size_t count = static_cast<size_t>(n) / sizeof infos[0];
    for (size_t i = 0; i < count; ++i) {
      const int signal = static_cast<int>(infos[i].ssi_signo);
      if (signal == SIGCHLD) continue;
      ++taken;
      if (received_ == 0) received_ = signal;
      // The group's leader (the child, or our watcher beside it) is not
      // reaped before the relay is done with it, so the group's ID cannot
      // name another group yet.
      if (!ChildHasItAlready(infos[i], child)) ::kill(-group, signal);
    }
    if (count < kBatch) break;
  }
  return taken;
}

}  // namespace platform
