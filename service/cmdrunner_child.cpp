#include "service/cmdrunner_child.h"

#include <fcntl.h>
#include <unistd.h>

#include <system_error>

#include "agreement/bus_names.h"
#include "service/child_start.h"

namespace service {

CmdrunnerChild StartCmdrunner(const std::string& program, const std::string& word, uid_t caller, int control_group) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category(), "pipe2");
  platform::UniqueFd read_end(ends[0]), write_end(ends[1]);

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
  plan.standard_output = write_end.Get();
  plan.working_directory = "/root";
  plan.control_group = control_group;
  const pid_t pid = StartChild(plan);
  return CmdrunnerChild{pid, std::move(read_end)};
}

}  // namespace service
