#pragma once

#include <sys/types.h>

#include <optional>

namespace platform {

// What /proc/PID/stat says of a process: any process, ours or not.
struct ProcessStatus {
  char state = 0;  // 'R', 'S', 'T', 'Z'...
  pid_t parent = 0;
  pid_t group = 0;
};

// Nothing when the process is gone (or /proc cannot be read).
std::optional<ProcessStatus> ReadProcessStatus(pid_t pid);

}  // namespace platform
