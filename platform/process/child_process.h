#pragma once

#include <sys/types.h>

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/process/process_error.h"
#include "platform/process/signal_relay.h"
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

// One tool run as a child process with its standard output and standard
// error on two pipes of our own. Standard input, environment and working
// directory are inherited; no shell and no search path are involved.
class ChildProcess {
 public:
  // Makes the two pipes, and relays the given signals to the tool from now
  // until it is reaped (see SignalRelay). Throws ProcessError when the pipes
  // or the relay cannot be made.
  explicit ChildProcess(std::span<const int> relayed_signals = {});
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
  void Launch(const std::string& path, const std::vector<std::string>& arguments);

  // Reads both streams together until both reach end of file, so that a
  // tool that fills one pipe is never held up by the other, and relays
  // signals meanwhile. A stream whose read fails keeps what arrived before
  // the failure. Throws ProcessError when poll fails: reading the streams
  // one after the other instead could hang on a tool blocked on the other.
  void Drain(StreamSink& output, StreamSink& error);

  // Waits for the tool to end: its exit status, or 128 + the signal number
  // when a signal ended it. Relays signals meanwhile. Throws ProcessError
  // when the wait fails.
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

 private:
  int WaitRelaying(int* status);
  // Relays what is pending, noting the first stop.
  void Forward();
  // The watched descriptor's reader is gone: stops the tool unless
  // something stopped it already, and stops watching.
  void ReaderGone();
  bool Watching() const { return watched_fd_ >= 0 && !reader_gone_ && relay_.has_value(); }

  UniqueFd output_read_, output_write_, error_read_, error_write_;
  pid_t pid_ = -1;
  int ending_signal_ = 0;
  std::optional<SignalRelay> relay_;
  int watched_fd_ = -1;
  int reader_gone_signal_ = 0;
  bool reader_gone_ = false;
  int stop_signal_ = 0;
};

// Called once when the program starts: SIGCHLD back to its default so a
// caller that ignores it cannot make our waits fail, and SIGPIPE ignored so
// a reader that went away cannot kill us while we write our report. Tools
// get default dispositions whatever this sets.
void PrepareProcessSignals();

}  // namespace platform
