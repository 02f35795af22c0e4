#include "platform/process/end_by_signal.h"

#include <signal.h>
#include <unistd.h>

namespace platform {

void EndBySignal(int signal) {
  struct sigaction action {};
  sigemptyset(&action.sa_mask);
  action.sa_handler = SIG_DFL;
  ::sigaction(signal, &action, nullptr);
  sigset_t just_this;
  sigemptyset(&just_this);
  sigaddset(&just_this, signal);
  ::raise(signal);
  // Pending until now if it was blocked; delivered here.
  ::sigprocmask(SIG_UNBLOCK, &just_this, nullptr);
  // Only a signal whose default is to do nothing gets this far.
  ::_exit(128 + signal);
}

}  // namespace platform
