#include "platform/process/process_group.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace platform {

namespace {

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

// The state and process group of a process from /proc/PID/stat; false when
// it is gone.
bool ReadStateAndGroup(const char* pid, char* state, pid_t* group) {
  const std::string path = std::string("/proc/") + pid + "/stat";
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char line[512];
  const ssize_t n = ::read(fd, line, sizeof line - 1);
  ::close(fd);
  if (n <= 0) return false;
  line[n] = '\0';
  // "pid (name) state ppid pgrp ...": the name may hold spaces and parentheses.
  const char* after_name = std::strrchr(line, ')');
  int parent = 0, pgrp = 0;
  if (!after_name || std::sscanf(after_name + 1, " %c %d %d", state, &parent, &pgrp) != 3) return false;
  *group = pgrp;
  return true;
}

}  // namespace

bool GroupHasLiveMembers(pid_t group, pid_t except) {
  const std::unique_ptr<DIR, DirCloser> proc(::opendir("/proc"));
  // Unknown counts as running: it is waited for and killed, never left.
  if (!proc) return true;
  while (const dirent* entry = ::readdir(proc.get())) {
    char* end = nullptr;
    const long pid = std::strtol(entry->d_name, &end, 10);
    if (end == entry->d_name || *end != '\0' || pid == except) continue;
    char state = 0;
    pid_t pgrp = 0;
    if (ReadStateAndGroup(entry->d_name, &state, &pgrp) && pgrp == group && state != 'Z' && state != 'X') return true;
  }
  return false;
}

UniqueFd ControllingTerminal() { return UniqueFd(::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK)); }

bool ForegroundIs(int terminal, pid_t group) { return ::tcgetpgrp(terminal) == group; }

void SetForeground(int terminal, pid_t group) {
  sigset_t ttou, previous;
  sigemptyset(&ttou);
  sigaddset(&ttou, SIGTTOU);
  ::sigprocmask(SIG_BLOCK, &ttou, &previous);
  ::tcsetpgrp(terminal, group);
  ::sigprocmask(SIG_SETMASK, &previous, nullptr);
}

}  // namespace platform
