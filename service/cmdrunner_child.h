#pragma once

#include <sys/types.h>

#include <string>

#include "platform/process/unique_fd.h"

namespace service {

// cmdrunner started for a caller: its process and the reading end of its
// standard output.
struct CmdrunnerChild {
  pid_t pid = -1;
  platform::UniqueFd output;
};

// Starts PROGRAM WORD as this process's user, in root's home folder, with a
// fixed environment (the one the README lists for pkexec) and the caller's
// uid in the variable only a root parent's is believed. Standard input and
// error are /dev/null. CONTROL_GROUP, unless -1, is the cgroup v2 directory
// it starts in. Throws std::system_error when it cannot.
CmdrunnerChild StartCmdrunner(const std::string& program, const std::string& word, uid_t caller,
                              int control_group = -1);

}  // namespace service
