/*
 * Answers two kinds of questions: whether a process group still has a running member, found by
 * scanning every numeric /proc entry and reading each one's status, and which group holds a
 * terminal's foreground, with a way to hand that foreground to another group.
 */
#include "platform/process/process_group.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>

#include "platform/process/process_status.h"

namespace platform {

namespace {

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

}  // namespace

bool GroupHasLiveMembers(pid_t group, pid_t except) {
  const std::unique_ptr<DIR, DirCloser> proc(::opendir("/proc"));
  // Unknown counts as running: it is waited for and killed, never left.
  if (!proc) return true;
  while (const dirent* entry = ::readdir(proc.get())) {
    char* end = nullptr;
    const long pid = std::strtol(entry->d_name, &end, 10);
    // Only names made wholly of digits are processes, and the excepted pid is skipped.
    if (end == entry->d_name || *end != '\0' || pid == except) continue;
    const auto status = ReadProcessStatus(static_cast<pid_t>(pid));
    // 'Z' and 'X' are a zombie and a dead process, neither running; a process gone before its
    // status is read gives nothing and is passed over.
    if (status && status->group == group && status->state != 'Z' && status->state != 'X') return true;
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
