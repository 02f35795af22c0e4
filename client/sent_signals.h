// How many signals this test program has sent. kill and pidfd_send_signal
// are defined in sent_signals.cpp, ahead of the C library's, so that a test
// can tell that Run signalled nothing.
#pragma once

namespace client_test {

int SignalsSent();

}  // namespace client_test
