#pragma once

#include <sys/types.h>

#include <string>

namespace service {

// Starts PROGRAM WORD as this process's user, in root's home folder, with a
// fixed environment (the one the README lists for pkexec) and the caller's
// uid in the variable only a root parent's is believed. Standard output is
// OUTPUT (the caller's own pipe), standard input and error /dev/null.
// CONTROL_GROUP, unless -1, is the cgroup v2 directory it starts in; NICE
// its priority, the one the service was started with.
// Returns its process id; throws std::system_error when it cannot.
pid_t StartCmdrunner(const std::string& program, const std::string& word, uid_t caller, int output,
                     int control_group = -1, int nice = 0);

// Asks cmdrunner to stop as any caller's SIGTERM does: it stops its tool's
// group, gives it its grace period, and ends. Its end is awaited as any end.
void StopCmdrunner(pid_t pid);

}  // namespace service
