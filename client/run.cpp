// Running a batch: cmdrunner started with posix_spawn, its output read whole,
// its end waited for.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cmdrunner/client.h>
#include <system_error>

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

// The started cmdrunner. Until it has been waited for, leaving the scope
// stops it and waits, so no caller is left with a child running on or a
// zombie.
class Child {
 public:
  explicit Child(pid_t pid) : pid_(pid) {}
  ~Child() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int status;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  // The exit status as the parent sees it, or minus the ending signal.
  Result<int> Wait() {
    int status;
    while (::waitpid(pid_, &status, 0) < 0) {
      if (errno != EINTR) return Result<int>::Failure("cannot wait for cmdrunner: " + ErrorText(errno));
    }
    pid_ = 0;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
  }

 private:
  pid_t pid_;
};

class SpawnSetup {
 public:
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions_);
    posix_spawnattr_init(&attributes_);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions_);
    posix_spawnattr_destroy(&attributes_);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  // Standard input and output from these, standard error ours. Signals
  // start unblocked and with their default actions, whatever the caller set
  // for itself (an ignored SIGPIPE, say).
  int Prepare(int input_fd, int output_fd) {
    if (int error = posix_spawn_file_actions_adddup2(&actions_, input_fd, STDIN_FILENO)) return error;
    if (int error = posix_spawn_file_actions_adddup2(&actions_, output_fd, STDOUT_FILENO)) return error;
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    sigdelset(&all, SIGKILL);
    sigdelset(&all, SIGSTOP);
    if (int error = posix_spawnattr_setsigmask(&attributes_, &none)) return error;
    if (int error = posix_spawnattr_setsigdefault(&attributes_, &all)) return error;
    return posix_spawnattr_setflags(&attributes_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  }

  const posix_spawn_file_actions_t* actions() const { return &actions_; }
  const posix_spawnattr_t* attributes() const { return &attributes_; }

 private:
  posix_spawn_file_actions_t actions_;
  posix_spawnattr_t attributes_;
};

std::vector<std::string> CommandLine(const RunOptions& options, const std::string& word) {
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
  }
  argv.push_back(options.program);
  argv.push_back(word);
  return argv;
}

}  // namespace

Result<Outcome> Run(const Batch& batch, const RunOptions& options) {
  const auto word = EncodeWord(batch);
  if (!word) return Result<Outcome>::Failure(word.error());
  const std::vector<std::string> argv = CommandLine(options, *word);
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
  SpawnSetup setup;
  if (int error = setup.Prepare(input.get(), pipe.write_end.get())) {
    return Result<Outcome>::Failure("cannot prepare to start " + argv[0] + ": " + ErrorText(error));
  }
  pid_t pid;
  if (int error = posix_spawn(&pid, argv[0].c_str(), setup.actions(), setup.attributes(), argv_pointers.data(),
                              environ)) {
    return Result<Outcome>::Failure("cannot start " + argv[0] + ": " + ErrorText(error));
  }
  Child child(pid);
  // Ours closed, the pipe ends when cmdrunner (and whatever holds its
  // standard output) has ended.
  pipe.write_end.Reset();

  std::string output;
  char buffer[16 * 1024];
  for (;;) {
    const ssize_t n = ::read(pipe.read_end.get(), buffer, sizeof buffer);
    if (n > 0) {
      output.append(buffer, static_cast<size_t>(n));
    } else if (n == 0) {
      break;
    } else if (errno != EINTR) {
      return Result<Outcome>::Failure("cannot read cmdrunner's output: " + ErrorText(errno));
    }
  }
  const auto status = child.Wait();
  if (!status) return Result<Outcome>::Failure(status.error());
  return ReadOutcome(*status, output, batch, options.elevation);
}

}  // namespace cmdrunner
