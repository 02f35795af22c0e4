#pragma once

#include <sys/types.h>

#include "platform/process/unique_fd.h"

namespace platform {

// Whether any process of the group, other than `except`, is still running
// (a zombie is not). Read from /proc, so it sees processes that are not
// our children; true when /proc cannot be read.
bool GroupHasLiveMembers(pid_t group, pid_t except);

// Our controlling terminal, opened whatever its foreground; an empty
// descriptor when we have none.
UniqueFd ControllingTerminal();

// Whether the terminal's foreground is the group.
bool ForegroundIs(int terminal, pid_t group);

// Makes the group the terminal's foreground. SIGTTOU is blocked meanwhile:
// a process of a background group that sets the foreground would be
// stopped by it otherwise.
void SetForeground(int terminal, pid_t group);

}  // namespace platform
