// A stand-in tool for the signal tests. Appends "ready" to the file named by
// its first argument once it listens, then the name of each stop signal it
// receives, one per line; after the first one it listens half a second more
// (so a second copy shows), then appends "done" and exits with 0. With "kill-group SIGNAL"
// after the file it first sends that signal to its whole process group.
// With "grandchild-kills-group SIGNAL GO_FILE" a grandchild of its own sends
// it instead, once GO_FILE exists, and stays alive a second longer, with
// the child between them, so that its ancestry can still be read.
// Gives up after 20 seconds without a signal, writing "timeout".
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

int record_fd = -1;
volatile sig_atomic_t received = 0;

void Append(const char* text) {
  const ssize_t ignored = ::write(record_fd, text, std::strlen(text));
  (void)ignored;
}

const struct {
  int number;
  const char* line;
} kSignals[] = {{SIGTERM, "TERM\n"}, {SIGINT, "INT\n"},   {SIGHUP, "HUP\n"},
                {SIGQUIT, "QUIT\n"}, {SIGUSR1, "USR1\n"}, {SIGUSR2, "USR2\n"}};

void Record(int signal) {
  for (const auto& s : kSignals) {
    if (s.number == signal) Append(s.line);
  }
  received = 1;
}

double Now() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Sleeps in short steps, so that signals are taken as they come.
void SleepUntil(double deadline, bool until_first_signal) {
  while (Now() < deadline && !(until_first_signal && received)) {
    timespec step = {0, 10 * 1000 * 1000};
    nanosleep(&step, nullptr);
  }
}

// In a child of a child: waits for the go file, then sends the signal to
// the group, which holds the two of them, ignoring it.
void GrandchildKillsGroup(int signal, const char* go_file) {
  if (::fork() != 0) return;
  ::signal(signal, SIG_IGN);
  const pid_t grandchild = ::fork();
  if (grandchild < 0) ::_exit(1);
  if (grandchild > 0) {
    while (::waitpid(grandchild, nullptr, 0) < 0 && errno == EINTR) {
    }
    ::_exit(0);
  }
  while (::access(go_file, F_OK) != 0) SleepUntil(Now() + 0.01, false);
  ::kill(0, signal);
  SleepUntil(Now() + 1, false);
  ::_exit(0);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  record_fd = ::open(argv[1], O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (record_fd < 0) return 2;
  struct sigaction action {};
  sigemptyset(&action.sa_mask);
  action.sa_handler = Record;
  for (const auto& s : kSignals) sigaction(s.number, &action, nullptr);
  Append("ready\n");
  if (argc >= 4 && std::strcmp(argv[2], "kill-group") == 0) ::kill(0, std::atoi(argv[3]));
  if (argc >= 5 && std::strcmp(argv[2], "grandchild-kills-group") == 0) GrandchildKillsGroup(std::atoi(argv[3]), argv[4]);

  SleepUntil(Now() + 20, true);
  if (!received) {
    Append("timeout\n");
    return 1;
  }
  SleepUntil(Now() + 0.5, false);
  Append("done\n");
  return 0;
}
