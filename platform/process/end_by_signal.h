#pragma once

namespace platform {

// Ends this process by the signal as if it had never been caught: its
// default disposition back, unblocked, raised. A caller that was stopped
// by a signal ends by it, so that whoever started it sees the same end.
[[noreturn]] void EndBySignal(int signal);

}  // namespace platform
