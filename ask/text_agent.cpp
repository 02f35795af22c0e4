#include "ask/text_agent.h"

#include "platform/process/spawn_setup.h"
#include "platform/process/unique_fd.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

extern char** environ;

namespace {

// polkit's own agent, from the polkitd package that the service needs.
constexpr const char* kTextAgent = "/usr/bin/pkttyagent";
// Where the agent finds the end of the pipe it closes once registered.
constexpr int kNotifyFd = 3;
// Registering is one round trip to polkitd; past this, polkitd is stuck.
constexpr int kRegisterMs = 25'000;

std::string ErrorText(int error) { return std::strerror(error); }

// The agent's standard output goes to our standard error: ours carries
// cmdrunner's report. The notify pipe is its only other descriptor.
int Prepare(platform::SpawnSetup& setup, int notify_fd) {
  if (int error = posix_spawn_file_actions_adddup2(setup.actions(), STDERR_FILENO, STDOUT_FILENO)) return error;
  if (int error = posix_spawn_file_actions_adddup2(setup.actions(), notify_fd, kNotifyFd)) return error;
  if (int error = posix_spawn_file_actions_addclosefrom_np(setup.actions(), kNotifyFd + 1)) return error;
  return setup.StartSignalsAtDefaults();
}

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
  platform::SpawnSetup setup;
  if (int error = Prepare(setup, write_end.Get())) {
    why_not = "cannot prepare to start " + std::string(kTextAgent) + ": " + ErrorText(error);
    return std::nullopt;
  }
  const std::string process = std::to_string(::getpid());
  const std::string notify = std::to_string(kNotifyFd);
  std::vector<char*> argv = {const_cast<char*>(kTextAgent), const_cast<char*>("--process"),
                             const_cast<char*>(process.c_str()), const_cast<char*>("--notify-fd"),
                             const_cast<char*>(notify.c_str()), nullptr};
  // Read before the agent can change them at its prompt.
  std::optional<termios> terminal;
  if (termios settings{}; ::tcgetattr(STDIN_FILENO, &settings) == 0) terminal = settings;
  pid_t pid = 0;
  if (int error = posix_spawn(&pid, kTextAgent, setup.actions(), setup.attributes(), argv.data(), environ)) {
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
