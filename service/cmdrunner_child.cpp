#include "service/cmdrunner_child.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <string>
#include <system_error>
#include <vector>

#include "agreement/bus_names.h"
#include "platform/process/spawn.h"

namespace service {

pid_t StartCmdrunner(const std::string& program, const std::string& word, uid_t caller, int output,
                     int control_group, int nice) {
  const std::vector<std::string> environment = {
      "PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin",
      "HOME=/root",
      "USER=root",
      "LOGNAME=root",
      "SHELL=/bin/sh",
      "LANG=C.UTF-8",
      std::string(agreement::kServiceUidVariable) + "=" + std::to_string(caller),
  };
  platform::Spawn spawn;
  // The output first: the service's own standard streams may be closed, and
  // the caller's pipe then one of them.
  spawn.Dup(output, STDOUT_FILENO)
      .Open(STDIN_FILENO, "/dev/null", O_RDWR)
      .Open(STDERR_FILENO, "/dev/null", O_RDWR)
      .KeepStandardStreamsOnly()
      .ChangeDirectory("/root")
      // The service blocks the signals it reads from its loop: cmdrunner
      // gets them all back as the system leaves them.
      .DefaultSignals()
      // The service's loop runs above ordinary work; cmdrunner and its
      // tools at the priority the service was started with.
      .Priority(nice)
      // Started in the batch's group from its first instruction; always
      // cloned, so that a start that fails names its step.
      .ControlGroup(control_group);
  pid_t pid = -1;
  if (const int error = spawn.Start(program, {program, word}, &pid, &environment)) {
    throw std::system_error(error, std::generic_category(), spawn.FailedStep());
  }
  return pid;
}

void StopCmdrunner(pid_t pid) {
  if (pid > 0) ::kill(pid, SIGTERM);
}

}  // namespace service
