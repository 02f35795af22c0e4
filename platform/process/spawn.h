#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/types.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/process/unique_fd.h"

namespace platform {

// One start of a program: the descriptors it gets, its signals and its
// group, set up step by step and started once. The first step that fails is
// remembered and Start returns its error number, so a caller checks once,
// whichever way it reports failures (an exception, a Result). Every step is
// done in the child in the order given.
//
// The program is started with posix_spawn, unless it must start in a control
// group: posix_spawn cannot place a child in one, so the steps are kept in a
// form of our own too, and replayed in a child made with clone3.
class Spawn {
 public:
  Spawn();
  ~Spawn();
  Spawn(const Spawn&) = delete;
  Spawn& operator=(const Spawn&) = delete;

  // Descriptor `fd` of ours becomes `target` in the child.
  Spawn& Dup(int fd, int target);
  // The file opened onto `target` in the child.
  Spawn& Open(int target, const std::string& path, int flags, mode_t mode = 0);
  Spawn& ChangeDirectory(const std::string& path);
  // None of our other descriptors reach the child, even one left without
  // close-on-exec: the standard streams only, and whatever steps after this
  // one open.
  Spawn& KeepStandardStreamsOnly() { return CloseFrom(STDERR_FILENO + 1); }
  // The same, keeping the child's descriptors below `first` too (one more
  // handed to it at 3, say).
  Spawn& CloseFrom(int first);
  // The terminal's foreground goes to the child's group in the child,
  // before the program runs (glibc blocks every signal there, SIGTTOU
  // included), so that not even its first read finds it in the background.
  Spawn& TakeForeground(int terminal);

  // Signals start unblocked and with their default actions, whatever we set
  // for ourselves (an ignored SIGPIPE, say) or glibc keeps for itself.
  Spawn& DefaultSignals();
  // The child starts with these signals blocked and no others.
  Spawn& BlockedSignals(const std::vector<int>& signals);
  // The child joins the group, or leads a new one with group 0.
  Spawn& Group(pid_t group);
  Spawn& NewSession();

  // The child's scheduling priority (nice), whatever ours is: a process
  // that runs above ordinary work starts its children at the usual one.
  // posix_spawn cannot set it, so the child is made with clone3.
  Spawn& Priority(int nice);

  // The child is made inside the cgroup v2 directory open at `directory`,
  // so that nothing it starts, however early, runs outside the group (a move
  // after the start would race with it); -1 leaves it in ours. Either way
  // the child is made with clone3, and a failed start names its step.
  Spawn& ControlGroup(int directory);

  // The error number of the first step that failed, 0 while none has.
  int SetUpError() const { return error_; }

  // Starts the program at the path; argv[0] included, each a string the
  // child sees as it stands. 0 and the child's process ID in *pid, or the
  // error number of the first step that failed or of posix_spawn (or of
  // the cloned child's steps, in which case the child is gone, reaped here).
  // An environment of nullptr passes ours on.
  int Start(const std::string& path, const std::vector<std::string>& argv, pid_t* pid,
            const std::vector<std::string>* environment = nullptr);

  // The call that failed, once an error is said: the step a set-up failure
  // stands for, the child's step ("chdir", "open /dev/null", "execve"...)
  // for a start made with clone3, "posix_spawn" for one made with it; empty
  // while none has failed.
  const std::string& FailedStep() const { return failed_step_; }

  // A step as a child of our own making replays it (posix_spawn keeps its
  // own copy, which cannot be read back).
  struct Step {
    enum Kind { kDup, kOpen, kChangeDirectory, kCloseFrom, kTakeForeground, kPriority } kind;
    int fd;      // the source of a dup, the terminal, the first descriptor closed, the nice value
    int target;  // the child's descriptor a dup or open makes
    int flags;
    mode_t mode;
    std::string path;
  };

 private:
  void Note(int error, const char* step) {
    if (error_ != 0 || error == 0) return;
    error_ = error;
    failed_step_ = step;
  }
  void AddFlags(short flags) { flags_ = static_cast<short>(flags_ | flags); }
  int StartInControlGroup(const char* path, char* const* argv, char* const* environment, pid_t* pid);

  posix_spawn_file_actions_t actions_;
  posix_spawnattr_t attributes_;
  short flags_ = 0;
  int error_ = 0;
  bool actions_made_ = false, attributes_made_ = false;
  std::string failed_step_;

  // The same steps, as a child of our own making replays them.
  std::vector<Step> steps_;
  sigset_t mask_{}, defaults_{};
  pid_t group_ = 0;
  bool cloned_ = false;
  int control_group_ = -1;
};

// A system call that failed: its name and error number; empty when none did.
struct CallFailure {
  const char* call = nullptr;
  int error = 0;
  explicit operator bool() const { return call != nullptr; }
};

// The descriptor moved above the standard streams when it is one of them
// (possible when we were started with one of those closed): it would clash
// with the child's dup2 onto its standard streams, and a dup2 onto itself
// would keep close-on-exec. On failure the descriptor is closed.
CallFailure RaiseAboveStandardStreams(UniqueFd& fd);

// A pipe (pipe2 with these flags, close-on-exec always) whose ends lie
// above the standard streams.
CallFailure MakePipe(UniqueFd& read_end, UniqueFd& write_end, int flags = 0);

}  // namespace platform
