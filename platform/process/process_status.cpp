#include "platform/process/process_status.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace platform {

std::optional<ProcessStatus> ReadProcessStatus(pid_t pid) {
  // Read with one call: the kernel makes the line whole at each read, and
  // a process that ends between two reads would leave half a line.
  char path[32];
  std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  char line[512];
  const ssize_t n = ::read(fd, line, sizeof line - 1);
  ::close(fd);
  if (n <= 0) return std::nullopt;
  line[n] = '\0';
  // "pid (name) state ppid pgrp ...": the name may hold spaces and parentheses.
  const char* after_name = std::strrchr(line, ')');
  ProcessStatus status;
  int parent = 0, group = 0;
  if (!after_name || std::sscanf(after_name + 1, " %c %d %d", &status.state, &parent, &group) != 3) return std::nullopt;
  status.parent = parent;
  status.group = group;
  return status;
}

}  // namespace platform
