// The program's own kill, pidfd_send_signal and pidfd_open: an executable's
// definitions come before the C library's, the client library's calls
// included. Each does what the C library would, after counting or
// redirecting.
#include "client/process_call_double.h"

#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <mutex>

namespace {
std::atomic<int> sent{0};
std::atomic<pid_t> redirect{0};
std::mutex asked_mutex;
std::vector<pid_t> asked;
}  // namespace

namespace client_test {

int SignalsSent() { return sent.load(); }

void RedirectPidfdOpen(pid_t other) {
  const std::lock_guard lock(asked_mutex);
  if (other != 0) asked.clear();
  redirect = other;
}

std::vector<pid_t> PidfdOpensAsked() {
  const std::lock_guard lock(asked_mutex);
  return asked;
}

}  // namespace client_test

extern "C" int kill(pid_t pid, int signal_number) {
  ++sent;
  return static_cast<int>(::syscall(SYS_kill, pid, signal_number));
}

extern "C" int pidfd_send_signal(int pidfd, int signal_number, siginfo_t* info, unsigned int flags) {
  ++sent;
  return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, signal_number, info, flags));
}

extern "C" int pidfd_open(pid_t pid, unsigned int flags) {
  if (const pid_t other = redirect.load()) {
    const std::lock_guard lock(asked_mutex);
    asked.push_back(pid);
    pid = other;
  }
  return static_cast<int>(::syscall(SYS_pidfd_open, pid, flags));
}
