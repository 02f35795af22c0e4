// Running a batch: cmdrunner started with posix_spawn, its output read whole,
// its end waited for, and the batch stopped when the caller gives up on it.
#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmdrunner/client.h>
#include <optional>
#include <stop_token>

#include "client/child.h"
#include "platform/process/spawn.h"
#include "platform/process/unique_fd.h"

namespace cmdrunner {

namespace {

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
    fd_ = platform::UniqueFd(::memfd_create("cmdrunner-ask standard error", MFD_CLOEXEC));
    int error = fd_ ? 0 : errno;
    if (const auto failed = fd_ ? platform::RaiseAboveStandardStreams(fd_) : platform::CallFailure{}) error = failed.error;
    if (error != 0) return Result<std::string>::Failure("cannot make a memory file: " + ErrorText(error));
    return std::string();
  }
  // -1 when the caller's standard error is the front's.
  int fd() const { return fd_.Get(); }

  // The outcome with the front's reason as its message; anything else it
  // wrote goes on to our standard error.
  Outcome Into(Outcome outcome) const {
    if (!fd_) return outcome;
    std::string text;
    char buffer[4096];
    for (off_t at = 0;;) {
      const ssize_t n = ::pread(fd_.Get(), buffer, sizeof buffer, at);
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

  platform::UniqueFd fd_;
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

  platform::UniqueFd input(::open(options.standard_input.c_str(), O_RDONLY | O_CLOEXEC));
  int open_error = input ? 0 : errno;
  if (const auto failed = input ? platform::RaiseAboveStandardStreams(input) : platform::CallFailure{}) {
    open_error = failed.error;
  }
  if (open_error != 0) {
    return Result<Outcome>::Failure("cannot open " + options.standard_input + ": " + ErrorText(open_error));
  }
  platform::UniqueFd output_read, output_write;
  if (const auto failed = platform::MakePipe(output_read, output_write)) {
    return Result<Outcome>::Failure("cannot make a pipe: " + ErrorText(failed.error));
  }
  // Made before cmdrunner starts: once it runs, nothing may fail before
  // the child is ours to stop.
  StopWaker waker;
  if (int error = waker.Watch(stop)) return Result<Outcome>::Failure("cannot make a pipe: " + ErrorText(error));
  FrontErrors front_errors;
  if (auto opened = front_errors.Open(options.elevation); !opened) return Result<Outcome>::Failure(opened.error());
  const Started started = StartCmdrunner(argv, input.Get(), output_write.Get(), front_errors.fd());
  if (started.in_set_up) {
    return Result<Outcome>::Failure("cannot prepare to start " + argv[0] + ": " + ErrorText(started.error));
  }
  if (started.error != 0) return Result<Outcome>::Failure(StartError(options, argv[0], started.error));
  Child child(started.pid, output_read);
  // At once: until it is held, a reaper elsewhere could take it and its
  // process ID name another process.
  if (auto held = child.Hold(); !held) return Result<Outcome>::Failure(held.error());
  // Ours closed, the pipe ends when cmdrunner (and whatever holds its
  // standard output) has ended.
  output_write.Reset();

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
    pollfd fds[2] = {{reading ? output_read.Get() : child.pidfd(), POLLIN, 0}, {waker.fd(), POLLIN, 0}};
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
    const ssize_t n = ::read(output_read.Get(), buffer, sizeof buffer);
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
