#include "service/cmdrunner_child.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <system_error>
#include <vector>

#include "agreement/bus_names.h"

namespace service {

namespace {

// Owns spawn attributes and file actions for one start.
struct SpawnSetup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
};

void Check(int error, const char* what) {
  if (error != 0) throw std::system_error(error, std::generic_category(), what);
}

}  // namespace

pid_t StartCmdrunner(const std::string& program, const std::string& word, uid_t caller, int output) {
  SpawnSetup setup;
  Check(posix_spawn_file_actions_addopen(&setup.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0), "addopen");
  Check(posix_spawn_file_actions_adddup2(&setup.actions, output, STDOUT_FILENO), "adddup2");
  Check(posix_spawn_file_actions_addopen(&setup.actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0), "addopen");
  Check(posix_spawn_file_actions_addclosefrom_np(&setup.actions, STDERR_FILENO + 1), "addclosefrom");
  Check(posix_spawn_file_actions_addchdir_np(&setup.actions, "/root"), "addchdir");
  // The service blocks SIGCHLD and the signals it handles; cmdrunner gets
  // every signal back as the system leaves it.
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  Check(posix_spawnattr_setsigmask(&setup.attributes, &none), "setsigmask");
  Check(posix_spawnattr_setsigdefault(&setup.attributes, &all), "setsigdefault");
  Check(posix_spawnattr_setflags(&setup.attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF), "setflags");

  std::vector<std::string> environment = {
      "PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin",
      "HOME=/root",
      "USER=root",
      "LOGNAME=root",
      "SHELL=/bin/sh",
      "LANG=C.UTF-8",
      std::string(agreement::kServiceUidVariable) + "=" + std::to_string(caller),
  };
  std::vector<char*> envp;
  for (auto& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);
  std::string program_copy = program, word_copy = word;
  char* argv[] = {program_copy.data(), word_copy.data(), nullptr};

  pid_t pid = -1;
  Check(posix_spawn(&pid, program.c_str(), &setup.actions, &setup.attributes, argv, envp.data()), "posix_spawn");
  return pid;
}

void StopCmdrunner(pid_t pid) {
  if (pid > 0) ::kill(pid, SIGTERM);
}

}  // namespace service
