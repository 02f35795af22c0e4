// The started cmdrunner, the waker of a stop, and how cmdrunner is started:
// what Run holds while a batch runs.
#pragma once

#include <sys/types.h>

#include <cmdrunner/client.h>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "platform/process/unique_fd.h"

namespace cmdrunner {

std::string ErrorText(int error);

// The started cmdrunner and our end of its standard output. Until it has
// been waited for, leaving the scope stops it and waits, so no caller is
// left with a batch running on or a zombie.
//
// It is held by a pidfd, taken as soon as it has started and checked to be
// our child, so that a signal or a wait can only ever reach this process:
// a process ID names another process once the child has been reaped by
// someone else. Only where the kernel has no pidfds (before 5.3) is it
// waited for and signalled by its ID, and then never after a failed wait.
class Child {
 public:
  Child(pid_t pid, platform::UniqueFd& output) : pid_(pid), output_(output) {}
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  // Takes the pidfd. Fails when the child is gone already or the process
  // behind its ID is not our child: someone else reaped it, so how it ends
  // can never be known; it is then never signalled or waited for.
  Result<std::string> Hold();

  // Readable once cmdrunner has ended; -1 without a pidfd.
  int pidfd() const { return pidfd_.Get(); }

  // Asks cmdrunner to stop the batch in both ways it hears: our end of its
  // standard output closed (the caller hung up), and SIGTERM. The signal
  // fails with EPERM when pkexec runs cmdrunner as root; the hang-up still
  // reaches it.
  void Stop();

  // The exit status as the parent sees it, or minus the ending signal. A
  // failed wait (someone else reaped cmdrunner: SIGCHLD ignored, SA_NOCLDWAIT,
  // or a handler or thread that reaps children) leaves how it ended unknown,
  // and the child is given up: never signalled or waited for again.
  Result<int> Wait();

 private:
  bool Owned() const { return pid_ > 0; }
  void GiveUp();
  Result<std::string> Lost(int error);

  pid_t pid_;
  platform::UniqueFd& output_;
  platform::UniqueFd pidfd_;
};

// Whether the system reaps our children for us, so that no wait can tell
// how cmdrunner ended.
bool ChildrenAreReapedForUs();

// Wakes the read loop when a stop is requested, from whatever thread asks.
class StopWaker {
 public:
  // 0, or the error number when the pipe cannot be made.
  int Watch(const std::stop_token& stop);
  // -1 when no stop can come.
  int fd() const { return read_end_.Get(); }

 private:
  struct Wake {
    int fd;
    void operator()() const noexcept;
  };
  platform::UniqueFd read_end_, write_end_;
  // Gone first, so the callback never writes to a closed descriptor.
  std::optional<std::stop_callback<Wake>> callback_;
};

// Starts the program of argv[0] with standard input and output from these,
// standard error ours, and none of the caller's other descriptors, even one
// it left inheritable: nothing of the caller's reaches a tool run as root.
// Signals start unblocked and with their default actions, whatever the
// caller set for itself (an ignored SIGPIPE, say). 0 and the process ID, or
// the error number, with whether the set-up (rather than the start) failed.
struct Started {
  pid_t pid = -1;
  int error = 0;
  bool in_set_up = false;
};
// Its standard error is ours, or ERROR_FD unless that is -1.
Started StartCmdrunner(const std::vector<std::string>& argv, int input_fd, int output_fd, int error_fd);

}  // namespace cmdrunner
