// The program's own kill and pidfd_send_signal: an executable's definitions
// come before the C library's, the client library's calls included. Each
// counts, then does what the C library would.
#include "client/sent_signals.h"

#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>

namespace {
std::atomic<int> sent{0};
}

namespace client_test {
int SignalsSent() { return sent.load(); }
}  // namespace client_test

extern "C" int kill(pid_t pid, int signal_number) {
  ++sent;
  return static_cast<int>(::syscall(SYS_kill, pid, signal_number));
}

extern "C" int pidfd_send_signal(int pidfd, int signal_number, siginfo_t* info, unsigned int flags) {
  ++sent;
  return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, signal_number, info, flags));
}
