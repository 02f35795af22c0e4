// Running a batch: cmdrunner started with posix_spawn, its output read whole,
// its end waited for, and the batch stopped when the caller gives up on it.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmdrunner/client.h>
#include <optional>
#include <stop_token>
#include <system_error>

#include "platform/process/spawn_setup.h"

// glibc 2.36 declares these without C linkage for C++.
extern "C" {
#include <sys/pidfd.h>
}

extern char** environ;

namespace cmdrunner {

namespace {

std::string ErrorText(int error) { return std::generic_category().message(error); }

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() { Reset(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  void Reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_;
};

// A pipe whose ends lie above the standard streams, so that the child's
// dup2 onto standard output always makes a new descriptor (a dup2 onto
// itself would keep close-on-exec) even when the caller left its own
// standard streams closed.
struct Pipe {
  Fd read_end, write_end;
};

std::optional<int> RaiseAboveStandardStreams(int fd) {
  if (fd > STDERR_FILENO) return fd;
  const int raised = ::fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  const int error = errno;
  ::close(fd);
  if (raised < 0) {
    errno = error;
    return std::nullopt;
  }
  return raised;
}

Result<std::string> MakePipe(Pipe& pipe) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return Result<std::string>::Failure("cannot make a pipe: " + ErrorText(errno));
  const auto read_end = RaiseAboveStandardStreams(fds[0]);
  const auto write_end = RaiseAboveStandardStreams(fds[1]);
  if (read_end) pipe.read_end.Reset(*read_end);
  if (write_end) pipe.write_end.Reset(*write_end);
  if (!read_end || !write_end) return Result<std::string>::Failure("cannot make a pipe: " + ErrorText(errno));
  return std::string();
}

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
  Child(pid_t pid, Fd& output) : pid_(pid), output_(output) {}
  ~Child() {
    if (!Owned()) return;
    Stop();
    (void)Wait();
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  // Takes the pidfd. Fails when the child is gone already or the process
  // behind its ID is not our child: someone else reaped it, so how it ends
  // can never be known; it is then never signalled or waited for.
  Result<std::string> Hold() {
    pidfd_.Reset(::pidfd_open(pid_, 0));
    if (pidfd_.get() < 0) {
      if (errno != ESRCH) return std::string();  // no pidfds here: by ID
      return Lost(ECHILD);
    }
    siginfo_t info{};
    if (::waitid(P_PIDFD, static_cast<id_t>(pidfd_.get()), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
      return Lost(errno);
    }
    return std::string();
  }

  // Readable once cmdrunner has ended; -1 without a pidfd.
  int pidfd() const { return pidfd_.get(); }

  // Asks cmdrunner to stop the batch in both ways it hears: our end of its
  // standard output closed (the caller hung up), and SIGTERM. The signal
  // fails with EPERM when pkexec runs cmdrunner as root; the hang-up still
  // reaches it.
  void Stop() {
    output_.Reset();
    if (pidfd_.get() >= 0) {
      ::pidfd_send_signal(pidfd_.get(), SIGTERM, nullptr, 0);
    } else if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
    }
  }

  // The exit status as the parent sees it, or minus the ending signal. A
  // failed wait (someone else reaped cmdrunner: SIGCHLD ignored, SA_NOCLDWAIT,
  // or a handler or thread that reaps children) leaves how it ended unknown,
  // and the child is given up: never signalled or waited for again.
  Result<int> Wait() {
    const bool by_pidfd = pidfd_.get() >= 0;
    for (;;) {
      siginfo_t info{};
      int status = 0;
      const int waited = by_pidfd
                             ? ::waitid(P_PIDFD, static_cast<id_t>(pidfd_.get()), &info, WEXITED)
                             : ::waitpid(pid_, &status, 0);
      if (waited < 0 && errno == EINTR) continue;
      if (waited < 0) {
        const auto lost = Lost(errno);
        return Result<int>::Failure(lost.error());
      }
      GiveUp();
      if (by_pidfd) return info.si_code == CLD_EXITED ? info.si_status : -info.si_status;
      return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
    }
  }

 private:
  bool Owned() const { return pid_ > 0; }

  void GiveUp() {
    pidfd_.Reset();
    pid_ = 0;
  }

  Result<std::string> Lost(int error) {
    GiveUp();
    std::string text = "cannot wait for cmdrunner: " + ErrorText(error);
    if (error == ECHILD) {
      text += " (it was reaped elsewhere: SIGCHLD ignored or SA_NOCLDWAIT set, or another wait took it; how it "
              "ended is lost)";
    }
    return Result<std::string>::Failure(text);
  }

  pid_t pid_;
  Fd& output_;
  Fd pidfd_;
};

// Whether the system reaps our children for us, so that no wait can tell
// how cmdrunner ended.
bool ChildrenAreReapedForUs() {
  struct sigaction action {};
  if (::sigaction(SIGCHLD, nullptr, &action) != 0) return false;
  return action.sa_handler == SIG_IGN || (action.sa_flags & SA_NOCLDWAIT) != 0;
}

// Wakes the read loop when a stop is requested, from whatever thread asks.
class StopWaker {
 public:
  // 0, or the error number when the pipe cannot be made.
  int Watch(const std::stop_token& stop) {
    if (!stop.stop_possible()) return 0;
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return errno;
    read_end_.Reset(fds[0]);
    write_end_.Reset(fds[1]);
    callback_.emplace(stop, Wake{write_end_.get()});
    return 0;
  }
  // -1 when no stop can come.
  int fd() const { return read_end_.get(); }

 private:
  struct Wake {
    int fd;
    void operator()() const noexcept {
      const ssize_t ignored = ::write(fd, "", 1);
      (void)ignored;
    }
  };
  Fd read_end_, write_end_;
  // Gone first, so the callback never writes to a closed descriptor.
  std::optional<std::stop_callback<Wake>> callback_;
};

// Standard input and output from these, standard error ours (or
// error_fd's, when that is not -1), and none of the caller's other
// descriptors, even one it left inheritable: nothing of the caller's
// reaches a tool run as root. Signals start unblocked and with their
// default actions, whatever the caller set for itself.
int Prepare(platform::SpawnSetup& setup, int input_fd, int output_fd, int error_fd) {
  if (int error = posix_spawn_file_actions_adddup2(setup.actions(), input_fd, STDIN_FILENO)) return error;
  if (int error = posix_spawn_file_actions_adddup2(setup.actions(), output_fd, STDOUT_FILENO)) return error;
  if (error_fd >= 0) {
    if (int error = posix_spawn_file_actions_adddup2(setup.actions(), error_fd, STDERR_FILENO)) return error;
  }
  if (int error = posix_spawn_file_actions_addclosefrom_np(setup.actions(), STDERR_FILENO + 1)) return error;
  return setup.StartSignalsAtDefaults();
}

// The service's front starts the package's cmdrunner itself: it is given
// the word alone.
constexpr char kServiceFront[] = "/usr/bin/cmdrunner-ask";

Result<std::vector<std::string>> CommandLine(const RunOptions& options, const std::string& word) {
  std::vector<std::string> argv;
  switch (options.elevation) {
    case Elevation::kNone:
      break;
    case Elevation::kPkexec:
      argv.push_back(options.elevation_program.empty() ? "/usr/bin/pkexec" : options.elevation_program);
      break;
    case Elevation::kSudo:
      argv.push_back(options.elevation_program.empty() ? "/usr/bin/sudo" : options.elevation_program);
      argv.push_back("-n");
      argv.push_back("--");
      break;
    case Elevation::kService:
      argv.push_back(options.elevation_program.empty() ? kServiceFront : options.elevation_program);
      argv.push_back(word);
      return argv;
  }
  if (options.program.empty()) {
    auto found = FindProgram();
    if (!found) return Result<std::vector<std::string>>::Failure(found.error());
    argv.push_back(*found);
  } else {
    argv.push_back(options.program);
  }
  argv.push_back(word);
  return argv;
}

// What the service's front writes to standard error, kept in a memory
// file (which, unlike an unread pipe, cannot fill up and stall it): the one
// line that says why nothing ran belongs in the outcome's message rather
// than in our caller's standard error.
class FrontErrors {
 public:
  // Fails only when the memory file cannot be made.
  Result<std::string> Open(Elevation elevation) {
    if (elevation != Elevation::kService) return std::string();
    const int fd = ::memfd_create("cmdrunner-ask standard error", MFD_CLOEXEC);
    const auto raised = fd < 0 ? std::nullopt : RaiseAboveStandardStreams(fd);
    if (!raised) return Result<std::string>::Failure("cannot make a memory file: " + ErrorText(errno));
    fd_.Reset(*raised);
    return std::string();
  }
  // -1 when the caller's standard error is the front's.
  int fd() const { return fd_.get(); }

  // The outcome with the front's reason as its message; anything else it
  // wrote goes on to our standard error.
  Outcome Into(Outcome outcome) const {
    if (fd_.get() < 0) return outcome;
    std::string text;
    char buffer[4096];
    for (off_t at = 0;;) {
      const ssize_t n = ::pread(fd_.get(), buffer, sizeof buffer, at);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0 || text.size() >= 64 * 1024) break;
      text.append(buffer, static_cast<size_t>(n));
      at += n;
    }
    if (outcome.kind == OutcomeKind::kElevationRefused || outcome.kind == OutcomeKind::kElevationDismissed) {
      if (std::string reason = Reason(text); !reason.empty()) {
        outcome.message = "the cmdrunner service did not run cmdrunner: " + reason;
      }
    } else if (!text.empty()) {
      const ssize_t ignored = ::write(STDERR_FILENO, text.data(), text.size());
      (void)ignored;
    }
    return outcome;
  }

 private:
  // Its lines without the program's name, joined.
  static std::string Reason(std::string_view text) {
    constexpr std::string_view kName = "cmdrunner-ask: ";
    std::string reason;
    while (!text.empty()) {
      const size_t end = std::min(text.find('\n'), text.size());
      std::string_view line = text.substr(0, end);
      text.remove_prefix(std::min(end + 1, text.size()));
      if (line.starts_with(kName)) line.remove_prefix(kName.size());
      while (!line.empty() && (line.back() == ' ' || line.back() == '\r')) line.remove_suffix(1);
      if (line.empty()) continue;
      if (!reason.empty()) reason += "; ";
      reason += line;
    }
    return reason;
  }

  Fd fd_;
};

// Mistakes that only show once the batch runs, refused before anything
// starts. Empty when there are none.
std::string CallMistake(const Batch& batch, const RunOptions& options) {
  for (size_t c = 0; c < batch.size(); ++c) {
    if (!batch[c].tool_path.starts_with('/')) {
      return "command " + std::to_string(c + 1) + ", tool_path '" + batch[c].tool_path +
             "' is relative: cmdrunner starts a tool by its path, never searching PATH, and would look for it in "
             "the working folder (root's home under pkexec and the service, which refuses it); give the absolute "
             "path";
    }
  }
  if (options.timeout < std::chrono::milliseconds::zero()) {
    return "the timeout is " + std::to_string(options.timeout.count()) +
           " ms: give the time the batch may run, or zero for no limit";
  }
  return std::string();
}

std::string StartError(const RunOptions& options, const std::string& path, int error) {
  std::string text = "cannot start " + path + ": " + ErrorText(error);
  if (options.elevation == Elevation::kService && options.elevation_program.empty() && error == ENOENT) {
    text += " (the cmdrunner service comes with the cmdrunner package; without it, use pkexec or sudo)";
  }
  return text;
}

}  // namespace

Result<Outcome> Run(const Batch& batch, const RunOptions& options, std::stop_token stop) {
  const auto word = EncodeWord(batch);
  if (!word) return Result<Outcome>::Failure(word.error());
  if (std::string mistake = CallMistake(batch, options); !mistake.empty()) {
    return Result<Outcome>::Failure(mistake);
  }
  if (ChildrenAreReapedForUs()) {
    return Result<Outcome>::Failure(
        "cannot run cmdrunner: SIGCHLD is ignored or SA_NOCLDWAIT is set, so how it ends could not be known");
  }
  const auto command_line = CommandLine(options, *word);
  if (!command_line) return Result<Outcome>::Failure(command_line.error());
  const std::vector<std::string>& argv = *command_line;
  std::vector<char*> argv_pointers;
  for (const auto& argument : argv) argv_pointers.push_back(const_cast<char*>(argument.c_str()));
  argv_pointers.push_back(nullptr);

  const int input_fd = ::open(options.standard_input.c_str(), O_RDONLY | O_CLOEXEC);
  if (input_fd < 0) {
    return Result<Outcome>::Failure("cannot open " + options.standard_input + ": " + ErrorText(errno));
  }
  const auto raised_input_fd = RaiseAboveStandardStreams(input_fd);
  if (!raised_input_fd) {
    return Result<Outcome>::Failure("cannot open " + options.standard_input + ": " + ErrorText(errno));
  }
  const Fd input(*raised_input_fd);
  Pipe pipe;
  if (auto made = MakePipe(pipe); !made) return Result<Outcome>::Failure(made.error());
  // Made before cmdrunner starts: once it runs, nothing may fail before
  // the child is ours to stop.
  StopWaker waker;
  if (int error = waker.Watch(stop)) return Result<Outcome>::Failure("cannot make a pipe: " + ErrorText(error));
  FrontErrors front_errors;
  if (auto opened = front_errors.Open(options.elevation); !opened) return Result<Outcome>::Failure(opened.error());
  platform::SpawnSetup setup;
  if (int error = Prepare(setup, input.get(), pipe.write_end.get(), front_errors.fd())) {
    return Result<Outcome>::Failure("cannot prepare to start " + argv[0] + ": " + ErrorText(error));
  }
  pid_t pid;
  if (int error = posix_spawn(&pid, argv[0].c_str(), setup.actions(), setup.attributes(), argv_pointers.data(),
                              environ)) {
    return Result<Outcome>::Failure(StartError(options, argv[0], error));
  }
  Child child(pid, pipe.read_end);
  // At once: until it is held, a reaper elsewhere could take it and its
  // process ID name another process.
  if (auto held = child.Hold(); !held) return Result<Outcome>::Failure(held.error());
  // Ours closed, the pipe ends when cmdrunner (and whatever holds its
  // standard output) has ended.
  pipe.write_end.Reset();

  // Once the output has ended, cmdrunner's end is watched through its
  // pidfd, so that a timeout or stop still reaches a cmdrunner that closed
  // its standard output (an elevation program may) and runs on. Without one
  // (a kernel before 5.3) the wait after the end of the output blocks.
  using Clock = std::chrono::steady_clock;
  const std::optional<Clock::time_point> deadline =
      options.timeout > std::chrono::milliseconds::zero() ? std::optional(Clock::now() + options.timeout)
                                                          : std::nullopt;
  std::optional<std::string> cancelled;
  std::string output;
  char buffer[16 * 1024];
  bool reading = true;
  for (;;) {
    if (!reading && child.pidfd() < 0) break;
    int wait_ms = -1;
    if (deadline) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now());
      if (left <= std::chrono::milliseconds::zero()) {
        cancelled = "cancelled: the timeout of " + std::to_string(options.timeout.count()) + " ms passed";
        break;
      }
      wait_ms = static_cast<int>(std::min<std::chrono::milliseconds::rep>(left.count(), 60 * 60 * 1000));
    }
    pollfd fds[2] = {{reading ? pipe.read_end.get() : child.pidfd(), POLLIN, 0}, {waker.fd(), POLLIN, 0}};
    const int ready = ::poll(fds, waker.fd() >= 0 ? 2 : 1, wait_ms);
    if (ready < 0) {
      if (errno == EINTR) continue;
      // Leaving stops the batch and waits for it.
      return Result<Outcome>::Failure("cannot read cmdrunner's output: " + ErrorText(errno));
    }
    if (stop.stop_requested()) {
      cancelled = "cancelled: a stop was requested";
      break;
    }
    if (fds[0].revents == 0) continue;
    if (!reading) break;  // cmdrunner has ended
    const ssize_t n = ::read(pipe.read_end.get(), buffer, sizeof buffer);
    if (n > 0) {
      output.append(buffer, static_cast<size_t>(n));
    } else if (n == 0) {
      reading = false;
    } else if (errno != EINTR) {
      return Result<Outcome>::Failure("cannot read cmdrunner's output: " + ErrorText(errno));
    }
  }
  if (cancelled) child.Stop();
  const auto status = child.Wait();
  if (!status) return Result<Outcome>::Failure(status.error());
  if (cancelled) {
    Outcome outcome;
    outcome.kind = OutcomeKind::kCancelled;
    outcome.status = *status;
    outcome.message = *cancelled;
    return outcome;
  }
  auto outcome = ReadOutcome(*status, output, batch, options.elevation);
  if (!outcome) return outcome;
  return front_errors.Into(*std::move(outcome));
}

}  // namespace cmdrunner
