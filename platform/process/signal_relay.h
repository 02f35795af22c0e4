#pragma once

#include <sys/types.h>

#include <signal.h>

#include <span>

#include "platform/process/unique_fd.h"

namespace platform {

// Passes signals that reach this process on to one child's process group
// while it runs, so that whoever stops us stops the child and what it
// started too, instead of orphaning them. The relay is made once and serves
// one child after another: while engaged, the signals (and SIGCHLD) are
// blocked and read from a descriptor that a poll loop watches; released,
// the previous mask comes back and anything still pending is delivered as
// usual, so between children the signals do what they did before. The
// mask is the calling thread's: in a program with other threads, they must
// keep these signals blocked for the relay to see them.
class SignalRelay {
 public:
  // Relays those of the signals that are not ignored now: a caller that
  // ignores one (nohup and SIGHUP) keeps us and our child out of its reach.
  // Blocks nothing yet. Throws ProcessError when the descriptor cannot be
  // made.
  explicit SignalRelay(std::span<const int> signals);
  // Releases the relay if it is still engaged.
  ~SignalRelay();
  SignalRelay(const SignalRelay&) = delete;
  SignalRelay& operator=(const SignalRelay&) = delete;

  // From now until Release, the signals are blocked and relayed; Received
  // starts again from 0.
  void Engage();
  // The mask from before Engage back; what is pending is delivered now.
  void Release();

  // Readable when a signal is pending, SIGCHLD included.
  int Fd() const { return fd_.Get(); }

  // Takes every pending signal and sends each relayed one to the process
  // group the child is in, unless the child sent it: a signal that the
  // child (or a process it started) sent has reached its own group already.
  // SIGCHLD is taken and dropped; waiting is the caller's business. Returns
  // how many relayed signals were taken.
  int Forward(pid_t child, pid_t group);

  // The first relayed signal that reached us since Engage, 0 while none has.
  int Received() const { return received_; }

 private:
  UniqueFd fd_;
  sigset_t relayed_;
  sigset_t previous_mask_;
  bool engaged_ = false;
  int received_ = 0;
};

}  // namespace platform
