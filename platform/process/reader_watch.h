#pragma once

#include <poll.h>

namespace platform {

// Whether a descriptor we write to can lose its reader: a pipe or a socket.
// A terminal, a file or /dev/null never can, whatever poll says of them.
bool CanLoseReader(int fd);

// Whether the descriptor is a pipe or socket whose reading end has been
// closed: poll reports POLLERR (a pipe) or POLLHUP (a socket) on it. Never
// blocks; false for a descriptor that cannot lose its reader.
bool ReaderGone(int fd);

// ReaderGone for a descriptor known to be a pipe or socket.
bool ReaderGoneFromPipeOrSocket(int fd);

// The poll events that say a watched descriptor's reader has gone.
inline constexpr short kReaderGoneEvents = POLLERR | POLLHUP;

}  // namespace platform
