#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace service {

// How a child of the service is started.
struct ChildPlan {
  std::string program;                   // an absolute path, run as is
  std::vector<std::string> arguments;    // its argv, its name first
  std::vector<std::string> environment;  // the whole of it
  int standard_output = -1;              // standard input and error are /dev/null
  std::string working_directory;
  // A cgroup v2 directory the child starts in, from its first instruction;
  // -1 leaves it in the service's own group.
  int control_group = -1;
};

// Starts the child with every signal unblocked and at its default action and
// no descriptor but its three standard ones. Returns its pid once the program
// runs; throws std::system_error naming the step that failed, the exec
// included.
pid_t StartChild(const ChildPlan& plan);

}  // namespace service
