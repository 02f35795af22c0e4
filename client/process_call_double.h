// A test double for the C library's process calls: the test program's own
// kill, pidfd_send_signal and pidfd_open, which come before the C library's
// (the client library's calls included). They count the signals sent, and
// can hand out the pidfd of another process, as if the child had been
// reaped elsewhere and its process ID taken.
#pragma once

#include <sys/types.h>

#include <vector>

namespace client_test {

int SignalsSent();

// From now on pidfd_open opens `other`'s pidfd whatever it is asked for
// (0: as asked again). The IDs asked for since it was last given another
// process are kept.
void RedirectPidfdOpen(pid_t other);
std::vector<pid_t> PidfdOpensAsked();

}  // namespace client_test
