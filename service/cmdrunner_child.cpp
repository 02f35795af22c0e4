#include "service/cmdrunner_child.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <system_error>

#include "agreement/bus_names.h"
#include "service/child_start.h"

namespace service {

pid_t StartCmdrunner(const std::string& program, const std::string& word, uid_t caller, int output,
                     int control_group) {
  ChildPlan plan;
  plan.program = program;
  plan.arguments = {program, word};
  plan.environment = {
      "PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin",
      "HOME=/root",
      "USER=root",
      "LOGNAME=root",
      "SHELL=/bin/sh",
      "LANG=C.UTF-8",
      std::string(agreement::kServiceUidVariable) + "=" + std::to_string(caller),
  };
  plan.standard_output = output;
  plan.working_directory = "/root";
  plan.control_group = control_group;
  return StartChild(plan);
}

void StopCmdrunner(pid_t pid) {
  if (pid > 0) ::kill(pid, SIGTERM);
}

}  // namespace service
