#include "ask/text_agent.h"

#include "platform/process/spawn.h"
#include "platform/process/unique_fd.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>


namespace {

// polkit's own agent, from the polkitd package that the service needs.
constexpr const char* kTextAgent = "/usr/bin/pkttyagent";
// Where the agent finds the end of the pipe it closes once registered.
constexpr int kNotifyFd = 3;
// Registering is one round trip to polkitd; past this, polkitd is stuck.
constexpr int kRegisterMs = 25'000;

std::string ErrorText(int error) { return std::strerror(error); }

// How a waited-for child ended, in words.
std::string Ending(int status) {
  if (WIFEXITED(status)) return "it exited with status " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return "it was ended by signal " + std::to_string(WTERMSIG(status));
  return "it ended";
}

void Reap(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace

bool TextAgent::CanAsk() { return ::isatty(STDIN_FILENO) == 1; }

std::optional<TextAgent> TextAgent::Start(std::string& why_not) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    why_not = "cannot make a pipe: " + ErrorText(errno);
    return std::nullopt;
  }
  platform::UniqueFd read_end(fds[0]);
  platform::UniqueFd write_end(fds[1]);
  // Its output goes where ours does not: standard output is the report's.
  platform::Spawn spawn;
  spawn.Dup(STDERR_FILENO, STDOUT_FILENO).Dup(write_end.Get(), kNotifyFd).CloseFrom(kNotifyFd + 1).DefaultSignals();
  if (int error = spawn.SetUpError()) {
    why_not = "cannot prepare to start " + std::string(kTextAgent) + ": " + ErrorText(error);
    return std::nullopt;
  }
  const std::vector<std::string> argv = {kTextAgent, "--process", std::to_string(::getpid()), "--notify-fd",
                                         std::to_string(kNotifyFd)};
  // Read before the agent can change them at its prompt.
  std::optional<termios> terminal;
  if (termios settings{}; ::tcgetattr(STDIN_FILENO, &settings) == 0) terminal = settings;
  pid_t pid = 0;
  if (int error = spawn.Start(kTextAgent, argv, &pid)) {
    why_not = "cannot start " + std::string(kTextAgent) + ": " + ErrorText(error);
    return std::nullopt;
  }
  TextAgent agent(pid, terminal);
  write_end.Reset();

  // The pipe ends when the agent is registered, or when it has given up.
  pollfd ready{read_end.Get(), POLLIN, 0};
  int polled;
  while ((polled = ::poll(&ready, 1, kRegisterMs)) < 0 && errno == EINTR) {
  }
  if (polled == 0) {
    why_not = std::string(kTextAgent) + " did not register with polkit in time";
    return std::nullopt;
  }
  // Registered, it runs on; a registration that failed ends it.
  int status = 0;
  if (::waitpid(pid, &status, WNOHANG) == pid) {
    agent.pid_ = 0;
    why_not = std::string(kTextAgent) + " could not register with polkit: " + Ending(status);
    return std::nullopt;
  }
  return agent;
}

TextAgent::TextAgent(TextAgent&& other) noexcept : pid_(other.pid_), terminal_(other.terminal_) {
  other.pid_ = 0;
  other.terminal_.reset();
}

TextAgent::~TextAgent() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    Reap(pid_);
  }
  if (terminal_) ::tcsetattr(STDIN_FILENO, TCSANOW, &*terminal_);
}
