#include "client/child.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "platform/process/spawn.h"

// glibc 2.36 declares these without C linkage for C++.
extern "C" {
#include <sys/pidfd.h>
}

namespace cmdrunner {

std::string ErrorText(int error) { return std::generic_category().message(error); }

Child::~Child() {
  if (!Owned()) return;
  Stop();
  (void)Wait();
}

Result<std::string> Child::Hold() {
  pidfd_.Reset(::pidfd_open(pid_, 0));
  if (!pidfd_) {
    if (errno != ESRCH) return std::string();  // no pidfds here: by ID
    return Lost(ECHILD);
  }
  siginfo_t info{};
  if (::waitid(P_PIDFD, static_cast<id_t>(pidfd_.Get()), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
    return Lost(errno);
  }
  return std::string();
}

void Child::Stop() {
  output_.Reset();
  if (pidfd_) {
    ::pidfd_send_signal(pidfd_.Get(), SIGTERM, nullptr, 0);
  } else if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
  }
}

Result<int> Child::Wait() {
  const bool by_pidfd = static_cast<bool>(pidfd_);
  for (;;) {
    siginfo_t info{};
    int status = 0;
    const int waited = by_pidfd ? ::waitid(P_PIDFD, static_cast<id_t>(pidfd_.Get()), &info, WEXITED)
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

void Child::GiveUp() {
  pidfd_.Reset();
  pid_ = 0;
}

Result<std::string> Child::Lost(int error) {
  GiveUp();
  std::string text = "cannot wait for cmdrunner: " + ErrorText(error);
  if (error == ECHILD) {
    text += " (it was reaped elsewhere: SIGCHLD ignored or SA_NOCLDWAIT set, or another wait took it; how it "
            "ended is lost)";
  }
  return Result<std::string>::Failure(text);
}

bool ChildrenAreReapedForUs() {
  struct sigaction action {};
  if (::sigaction(SIGCHLD, nullptr, &action) != 0) return false;
  return action.sa_handler == SIG_IGN || (action.sa_flags & SA_NOCLDWAIT) != 0;
}

int StopWaker::Watch(const std::stop_token& stop) {
  if (!stop.stop_possible()) return 0;
  if (const auto failed = platform::MakePipe(read_end_, write_end_, O_NONBLOCK)) return failed.error;
  callback_.emplace(stop, Wake{write_end_.Get()});
  return 0;
}

void StopWaker::Wake::operator()() const noexcept {
  const ssize_t ignored = ::write(fd, "", 1);
  (void)ignored;
}

Started StartCmdrunner(const std::vector<std::string>& argv, int input_fd, int output_fd, int error_fd) {
  platform::Spawn spawn;
  spawn.Dup(input_fd, STDIN_FILENO).Dup(output_fd, STDOUT_FILENO);
  if (error_fd >= 0) spawn.Dup(error_fd, STDERR_FILENO);
  spawn.KeepStandardStreamsOnly().DefaultSignals();
  Started started;
  if ((started.error = spawn.SetUpError()) != 0) {
    started.in_set_up = true;
    return started;
  }
  started.error = spawn.Start(argv[0], argv, &started.pid);
  return started;
}

}  // namespace cmdrunner
