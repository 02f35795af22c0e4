#pragma once

#include <sys/types.h>

#include "platform/process/unique_fd.h"

namespace platform {

// Hears the terminal's signals (Ctrl-C, Ctrl-\, a hang-up) sent to a process
// group we are not in: the terminal sends them to its foreground group
// only, and a tool that holds the foreground has the terminal's keys to
// itself. A small process of ours joins the group, waits for those signals
// and reports each one the kernel sent. While it lives, the group is never
// empty, so its number cannot be taken by another group.
class TerminalSignalWatch {
 public:
  // Starts the watcher in the group, or, with group 0, as the leader of a
  // new group whose ID is its Pid(); Watching() is false when it could not
  // be started (the group's signals then go unheard, nothing else changes).
  explicit TerminalSignalWatch(pid_t group);
  // Ends the watcher with SIGKILL and reaps it.
  ~TerminalSignalWatch();
  TerminalSignalWatch(const TerminalSignalWatch&) = delete;
  TerminalSignalWatch& operator=(const TerminalSignalWatch&) = delete;

  bool Watching() const { return static_cast<bool>(reports_); }
  // Readable when a signal was reported, or when the watcher is gone.
  int Fd() const { return reports_.Get(); }
  // The watcher's process ID, -1 when there is none.
  pid_t Pid() const { return pid_; }
  // The next reported signal; 0 when none is waiting. A watcher that is
  // gone is watched no more.
  int Take();

 private:
  UniqueFd reports_;
  pid_t pid_ = -1;
};

}  // namespace platform
