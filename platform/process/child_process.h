#pragma once

#include <poll.h>
#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/process/job_control.h"
#include "platform/process/process_error.h"
#include "platform/process/signal_relay.h"
#include "platform/process/tool_supervision.h"
#include "platform/process/unique_fd.h"

namespace platform {

// Receives a captured stream's bytes as they arrive. The sink offers the
// memory each read lands in, so a sink that keeps the bytes has them read
// straight to where they stay, with no copy.
class StreamSink {
 public:
  virtual ~StreamSink() = default;
  // Where the next read puts its bytes: at least one byte of room.
  virtual std::span<char> Room() = 0;
  // The first count bytes of the last Room were read.
  virtual void Commit(size_t count) = 0;
};

// How long the processes of a stopped tool have to end after the stop
// before SIGKILL ends what is left of them. Long enough for a system tool to
// remove its lock and temporary files on a busy machine; short enough that
// a caller that gave up, waiting for the stop, is not kept waiting long.
inline constexpr std::chrono::seconds kStopGracePeriod{5};

// One tool run as a child process with its standard output and standard
// error on two pipes of our own. Standard input, environment and working
// directory are inherited; no shell and no search path are involved. The
// tool leads a process group of its own, so that a stop reaches every
// process it started and none of ours.
class ChildProcess {
 public:
  // Makes the two pipes, and relays the given signals to the tool's group
  // from now until it is reaped (see SignalRelay). After the first stop
  // (a relayed signal, the terminal's, or the reader gone), the group has
  // the grace period to end; then SIGKILL ends what is left of it. Throws
  // ProcessError when the pipes or the relay cannot be made.
  explicit ChildProcess(std::span<const int> relayed_signals = {},
                        std::chrono::steady_clock::duration grace = kStopGracePeriod);
  // The same, watched with what a run keeps for all its tools: its relay
  // is engaged from now until the tool is reaped, and released then.
  explicit ChildProcess(ToolSupervision& supervision, std::chrono::steady_clock::duration grace = kStopGracePeriod);
  // A started tool that was never waited for is reaped here, after its
  // pipes are closed.
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Starts the executable at the absolute path with these arguments; empty
  // entries are left out. The tool gets descriptors 0, 1 and 2 only, an
  // empty signal mask and default signal dispositions. Throws LaunchError
  // when it cannot be started, also for a NUL byte in the path or in an
  // argument (it would cut the word short). Our write ends are closed once
  // it runs, so end of file comes when the tool and its heirs close theirs.
  // With a relay, when our process group is the foreground of our
  // controlling terminal, the tool's group gets the foreground before the
  // tool runs (it may read the terminal and have its Ctrl-C) and we take it
  // back once it has ended.
  void Launch(const std::string& path, const std::vector<std::string>& arguments);

  // Reads both streams together until both reach end of file, so that a
  // tool that fills one pipe is never held up by the other, and relays
  // signals meanwhile. A stream whose read fails keeps what arrived before
  // the failure. Throws ProcessError when poll fails: reading the streams
  // one after the other instead could hang on a tool blocked on the other.
  void Drain(StreamSink& output, StreamSink& error);

  // Waits for the tool to end: its exit status, or 128 + the signal number
  // when a signal ended it. Relays signals meanwhile. After a stop it also
  // waits, within the grace period, for the rest of the tool's group, which
  // the tool's process ID names until it is reaped here. A tool stopped by
  // Ctrl-Z or by reading the terminal from the background stops us the same
  // way, so that the shell that runs us sees its job stop and can continue
  // it. Throws ProcessError when the wait fails.
  int Wait();

  // The signal that ended the tool, 0 when it exited (or was not waited
  // for): Wait's 137 may be an exit status or SIGKILL.
  int EndingSignal() const { return ending_signal_; }

  // Watches a descriptor we write to (our standard output, say) while
  // Drain and Wait run: when it is a pipe or socket whose reader has gone,
  // the tool is sent the signal once, as if it had reached us, unless a
  // relayed signal reached it first. A descriptor that cannot lose its
  // reader (a terminal, a file) is not watched. Needs the relay: without
  // one nothing is watched.
  void StopWhenReaderGoes(int fd, int signal);

  // Whether the watched descriptor's reader went while the tool ran.
  bool ReaderWentAway() const { return reader_gone_; }

  // The first stop that reached the tool since the pipes were made: a
  // relayed signal, or the signal sent when the watched reader went; 0
  // when none did.
  int StopSignal() const { return stop_signal_; }

  // The first relayed signal that reached us, 0 when none did.
  int RelayedSignal() const { return relay_ ? relay_->Received() : 0; }

  // The first signal the terminal sent the tool's group while it held the
  // terminal's foreground (Ctrl-C, say), 0 when none did.
  int TerminalSignal() const { return job_control_.FirstSignal(); }

  // Whether SIGKILL ended what was left of the tool's group once the grace
  // period after a stop was over.
  bool KilledAfterGrace() const { return killed_after_grace_; }

 private:
  int WaitRelaying(int* status);
  // Relays what is pending, noting the first stop; follows a stop of the
  // tool by job control.
  void Forward();
  // The watched descriptor's reader is gone: stops the tool unless
  // something stopped it already, and stops watching.
  void ReaderGone();
  bool Watching() const { return watched_fd_ >= 0 && !reader_gone_ && relay_ != nullptr; }
  // Where a poll's array holds each descriptor watched beside the streams:
  // set as they are added, so that what a poll said is read from the slots
  // it really filled, even when handling one of them (a tool continued in
  // the foreground) starts watching another.
  struct ControlSlots {
    int relay = -1;
    int reader = -1;
    int terminal = -1;
  };
  // The most a poll watches beside the streams.
  static constexpr int kMostControls = 3;
  // Adds the descriptors at fds[count], counting them in.
  ControlSlots AddControl(pollfd* fds, nfds_t& count);
  void HandleControl(const pollfd* fds, const ControlSlots& slots);
  // A stop was sent: the grace period starts, and stopped members go on so
  // that they can take it.
  void Stopped();
  // Once the grace period is over: SIGKILL to what is left of the group.
  void KillWhenGraceIsOver();
  // Milliseconds a poll may sleep: until the grace period ends, or -1.
  int PollTimeout(bool settling) const;
  // Whether the tool has ended (not yet reaped); once seen, remembered.
  bool LeaderEnded();
  // Whether the group, its leader ended, needs no more waiting for.
  bool GroupSettled();

  UniqueFd output_read_, output_write_, error_read_, error_write_;
  pid_t pid_ = -1;
  // The tool's process group: led by the tool, or by the terminal's watcher.
  pid_t group_ = -1;
  int ending_signal_ = 0;
  // Our own supervision, unless the run's was handed in.
  std::optional<ToolSupervision> own_supervision_;
  ToolSupervision* supervision_ = nullptr;
  SignalRelay* relay_ = nullptr;
  bool leader_ended_ = false;
  int watched_fd_ = -1;
  int reader_gone_signal_ = 0;
  bool reader_gone_ = false;
  int stop_signal_ = 0;
  std::chrono::steady_clock::duration grace_;
  std::optional<std::chrono::steady_clock::time_point> kill_at_;
  bool killed_after_grace_ = false;
  // The terminal and job control, with a relay only.
  JobControl job_control_{nullptr};
};

// Called once when the program starts: SIGCHLD back to its default so a
// caller that ignores it cannot make our waits fail, and SIGPIPE ignored so
// a reader that went away cannot kill us while we write our report. Tools
// get default dispositions whatever this sets.
void PrepareProcessSignals();

}  // namespace platform
