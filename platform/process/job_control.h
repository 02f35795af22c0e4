#pragma once

#include <sys/types.h>

#include <optional>

#include "platform/process/terminal_signal_watch.h"
#include "platform/process/tool_supervision.h"

namespace platform {

// One tool's share of our controlling terminal and of the job control of
// the shell that runs us. When our group holds the terminal's foreground,
// the tool's group gets it for the tool's run, and a watcher of ours in
// that group hears the terminal's signals (Ctrl-C) that the terminal then
// sends to the tool's group only. When the tool is stopped by Ctrl-Z or by
// reading the terminal from the background, we stop the same way, so that
// the shell sees its job stop, and go on as the shell continues us.
class JobControl {
 public:
  // Without a supervision there is no terminal to share and no job control
  // to follow: nothing here does anything.
  explicit JobControl(ToolSupervision* supervision) : supervision_(supervision) {}
  JobControl(const JobControl&) = delete;
  JobControl& operator=(const JobControl&) = delete;

  // Before the start: the terminal the tool is to get the foreground of
  // (-1: none), and the group it is to join. With a terminal, our watcher
  // leads a new group, which the tool joins, before the tool takes the
  // foreground, so that not even a Ctrl-C at its first instruction goes
  // unheard; otherwise 0 (the tool leads a group of its own).
  int TerminalForTheTool();
  pid_t GroupForTheTool(int terminal);
  // After the start: whether the tool runs. An exec that failed came after
  // the child took the foreground; it comes back to us.
  void Started(int terminal, bool started);

  // Readable when the watcher heard a signal; -1 when none listens.
  int WatchFd() const { return watch_ && watch_->Watching() ? watch_->Fd() : -1; }
  pid_t WatcherPid() const { return watch_ ? watch_->Pid() : -1; }
  // The next signal the watcher heard, 0 when none is waiting. The tool's
  // group has it already.
  int TakeSignal();
  // The first signal the terminal sent the tool's group while it held the
  // foreground, 0 when none did.
  int FirstSignal() const { return first_signal_; }

  // Looks at the tool (not reaped); when job control stopped it, stops us
  // likewise and, once we are continued, continues the tool's group: with
  // the terminal's foreground when the shell gave it back to us (fg). Sets
  // leader_ended when the look finds the tool ended instead.
  void FollowStop(pid_t pid, pid_t group, bool& leader_ended);

  // Gives the terminal's foreground back to our group when the tool's group
  // holds it.
  void TakeBackTerminal(pid_t group);
  // The tool has ended: the terminal is ours again and the watcher ends.
  void End(pid_t group);

 private:
  ToolSupervision* supervision_;
  // Our controlling terminal while the tool's group holds its foreground,
  // -1 otherwise.
  int terminal_ = -1;
  std::optional<TerminalSignalWatch> watch_;
  int first_signal_ = 0;
  bool follow_ = true;
};

}  // namespace platform
