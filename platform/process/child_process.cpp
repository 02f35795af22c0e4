#include "platform/process/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <utility>

#include "platform/process/process_group.h"
#include "platform/process/reader_watch.h"
#include "platform/process/spawn.h"

namespace platform {

namespace {

std::string ErrorText(int error) { return std::strerror(error); }

void MakeStreamPipe(UniqueFd& read_end, UniqueFd& write_end) {
  if (const auto failed = MakePipe(read_end, write_end)) {
    throw ProcessError("PipeError", std::string(failed.call) + " failed: " + ErrorText(failed.error));
  }
}

// Room for a tool's whole write (coreutils write 128 KiB at a time) lets
// the tool and our reads run side by side instead of taking turns: with
// the default 64 KiB a large output costs a sleep and a wake-up on both
// sides for every read. A pipe is made larger once a tool has written as
// much as the default holds, so that the many tools that write little do
// not pay for it. Only a hint: without it the pipe works the same.
constexpr int kLargePipeSize = 256 * 1024;
constexpr uint64_t kDefaultPipeSize = 64 * 1024;

bool IsJobControlStop(int signal) { return signal == SIGTSTP || signal == SIGTTIN || signal == SIGTTOU; }

// Stops us as the tool was stopped, so that the shell that runs us sees its
// job stop; returns once we are continued. False when we could not stop:
// SIGTSTP ignored or blocked, or our group orphaned (the kernel then drops
// it, as no shell is left to continue us).
bool StopLikeTheTool() {
  struct sigaction current {};
  sigset_t mask;
  if (::sigaction(SIGTSTP, nullptr, &current) != 0 || current.sa_handler != SIG_DFL) return false;
  if (::sigprocmask(SIG_SETMASK, nullptr, &mask) != 0 || sigismember(&mask, SIGTSTP)) return false;
  // SIGCONT continues us whether blocked or not; blocked, it stays pending
  // and shows that we were stopped.
  sigset_t cont, previous;
  sigemptyset(&cont);
  sigaddset(&cont, SIGCONT);
  ::sigprocmask(SIG_BLOCK, &cont, &previous);
  const timespec now = {0, 0};
  while (::sigtimedwait(&cont, nullptr, &now) == SIGCONT) {
  }
  ::raise(SIGTSTP);
  sigset_t pending;
  sigemptyset(&pending);
  ::sigpending(&pending);
  const bool continued = sigismember(&pending, SIGCONT) == 1;
  while (::sigtimedwait(&cont, nullptr, &now) == SIGCONT) {
  }
  ::sigprocmask(SIG_SETMASK, &previous, nullptr);
  return continued;
}

}  // namespace

ChildProcess::ChildProcess(std::span<const int> relayed_signals, std::chrono::steady_clock::duration grace)
    : grace_(grace) {
  MakeStreamPipe(output_read_, output_write_);
  MakeStreamPipe(error_read_, error_write_);
  if (relayed_signals.empty()) return;
  supervision_ = &own_supervision_.emplace(relayed_signals);
  relay_ = &supervision_->Relay();
  relay_->Engage();
}

ChildProcess::ChildProcess(ToolSupervision& supervision, std::chrono::steady_clock::duration grace)
    : supervision_(&supervision), grace_(grace) {
  MakeStreamPipe(output_read_, output_write_);
  MakeStreamPipe(error_read_, error_write_);
  relay_ = &supervision_->Relay();
  relay_->Engage();
}

ChildProcess::~ChildProcess() {
  output_read_.Reset();
  error_read_.Reset();
  output_write_.Reset();
  error_write_.Reset();
  if (pid_ > 0) {
    int status;
    WaitRelaying(&status);
  }
  // Reaped: the signals do again what they did before the tool.
  if (relay_) relay_->Release();
}

void ChildProcess::Launch(const std::string& path, const std::vector<std::string>& arguments) {
  if (path.find('\0') != std::string::npos) throw LaunchError("the tool path holds a NUL byte");
  std::vector<std::string> argv;
  argv.reserve(arguments.size() + 1);
  argv.push_back(path);
  for (const auto& argument : arguments) {
    if (argument.empty()) continue;
    if (argument.find('\0') != std::string::npos) throw LaunchError("an argument holds a NUL byte");
    argv.push_back(argument);
  }

  Spawn spawn;
  spawn.Dup(output_write_.Get(), STDOUT_FILENO).Dup(error_write_.Get(), STDERR_FILENO);
  const int terminal = relay_ ? supervision_->TerminalWhoseForegroundWeAre() : -1;
  if (terminal >= 0) spawn.TakeForeground(terminal);
  // Whatever the caller left open, even without close-on-exec, stays with us.
  spawn.KeepStandardStreamsOnly().DefaultSignals();
  // A group of its own: a stop sent to the group reaches every process the
  // tool started that stayed in it. With a terminal, our watcher of its
  // signals leads the group before the tool takes the foreground, so that
  // not even a Ctrl-C at the tool's first instruction goes unheard; without
  // one, the tool leads it.
  if (terminal >= 0) terminal_watch_.emplace(0);
  const pid_t group = terminal_watch_ && terminal_watch_->Watching() ? terminal_watch_->Pid() : 0;
  spawn.Group(group);
  if (const int error = spawn.SetUpError()) {
    terminal_watch_.reset();
    throw LaunchError("posix_spawn set-up: " + ErrorText(error));
  }

  pid_t pid = -1;
  const int spawned = spawn.Start(path, argv, &pid);
  // An exec that failed came after the child took the foreground.
  if (spawned != 0 && terminal >= 0) SetForeground(terminal, ::getpgrp());
  if (spawned != 0) terminal_watch_.reset();
  if (spawned != 0) throw LaunchError("posix_spawn: " + ErrorText(spawned));
  pid_ = pid;
  group_ = group != 0 ? group : pid;
  leader_ended_ = false;
  output_write_.Reset();
  error_write_.Reset();
  if (terminal >= 0) terminal_ = terminal;
}

void ChildProcess::Drain(StreamSink& output, StreamSink& error) {
  struct Stream {
    UniqueFd* fd;
    StreamSink* sink;
    uint64_t received = 0;
    bool enlarged = false;
  } streams[2] = {{&output_read_, &output}, {&error_read_, &error}};

  for (;;) {
    pollfd fds[6];
    Stream* polled[2];
    nfds_t count = 0;
    for (auto& stream : streams) {
      if (!*stream.fd) continue;
      fds[count] = {stream.fd->Get(), POLLIN, 0};
      polled[count++] = &stream;
    }
    if (count == 0) return;
    const nfds_t watched = count + AddControl(fds + count);
    if (::poll(fds, watched, PollTimeout(false)) < 0) {
      if (errno == EINTR) continue;
      throw ProcessError("PollError", "poll failed: " + ErrorText(errno));
    }
    HandleControl(fds + count);
    KillWhenGraceIsOver();
    // After SIGKILL to the group, whatever still holds a stream left the
    // group (a daemon, say): a stopped tool's output is not waited for.
    if (killed_after_grace_ && LeaderEnded()) {
      output_read_.Reset();
      error_read_.Reset();
      return;
    }
    for (nfds_t i = 0; i < count; ++i) {
      if (fds[i].revents == 0) continue;
      if ((fds[i].revents & POLLIN) == 0 && (fds[i].revents & POLLHUP) != 0) {
        // Every writer is gone and nothing is left to read: end of file,
        // without asking the sink for room it will not need.
        polled[i]->fd->Reset();
        continue;
      }
      // Straight into the sink's own memory, where the bytes stay.
      const std::span<char> room = polled[i]->sink->Room();
      const ssize_t n = ::read(fds[i].fd, room.data(), room.size());
      if (n > 0) {
        polled[i]->sink->Commit(static_cast<size_t>(n));
        polled[i]->received += static_cast<uint64_t>(n);
        if (!polled[i]->enlarged && polled[i]->received >= kDefaultPipeSize) {
          ::fcntl(fds[i].fd, F_SETPIPE_SZ, kLargePipeSize);
          polled[i]->enlarged = true;
        }
      } else if (n == 0 || errno != EINTR) {
        polled[i]->fd->Reset();  // end of file, or a read that cannot go on
      }
    }
  }
}

int ChildProcess::Wait() {
  if (pid_ <= 0) throw ProcessError("WaitError", "no tool was started");
  int status = 0;
  if (const int error = WaitRelaying(&status)) {
    throw ProcessError("WaitError", "waitpid failed: " + ErrorText(error));
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) {
    ending_signal_ = WTERMSIG(status);
    return 128 + ending_signal_;
  }
  return status;
}

// Reaps the tool, relaying signals until it ends: SIGCHLD is among the
// relay's signals, so its descriptor wakes us when the tool is done or
// stopped, and a tool that ends between the look and the poll leaves
// SIGCHLD pending. The tool is looked at without being reaped (WNOWAIT)
// until its group is settled: unreaped, its process ID, which is the
// group's, cannot be given to another process, so a signal to the group
// reaches no stranger. Returns 0, or the error number of a wait that
// failed; either way the tool is ours no more.
int ChildProcess::WaitRelaying(int* status) {
  bool relaying = relay_ != nullptr;
  while (relaying) {
    if (LeaderEnded() && GroupSettled()) break;
    pollfd fds[4];
    const nfds_t count = AddControl(fds);
    if (::poll(fds, count, PollTimeout(LeaderEnded())) < 0) {
      if (errno == EINTR) continue;
      // Without poll nothing more is relayed and no grace can be timed:
      // what a stop left of the group ends now, and the tool is still
      // waited for.
      if (kill_at_ && !killed_after_grace_) {
        ::kill(-group_, SIGKILL);
        killed_after_grace_ = true;
      }
      relaying = false;
      break;
    }
    HandleControl(fds);
    KillWhenGraceIsOver();
  }
  TakeBackTerminal();
  terminal_watch_.reset();
  for (;;) {
    const pid_t reaped = ::waitpid(pid_, status, 0);
    if (reaped == pid_) break;
    if (reaped < 0 && errno != EINTR) {
      const int error = errno;
      pid_ = -1;
      leader_ended_ = false;
      return error;
    }
  }
  pid_ = -1;
  leader_ended_ = false;
  return 0;
}

nfds_t ChildProcess::AddControl(pollfd* fds) {
  nfds_t count = 0;
  if (relay_) fds[count++] = {relay_->Fd(), POLLIN, 0};
  // No events asked for: only the reader's going wakes us.
  if (Watching()) fds[count++] = {watched_fd_, 0, 0};
  if (terminal_watch_ && terminal_watch_->Watching()) fds[count++] = {terminal_watch_->Fd(), POLLIN, 0};
  return count;
}

void ChildProcess::HandleControl(const pollfd* fds) {
  nfds_t i = 0;
  // Signals first: a stop the caller sent before hanging up comes first.
  if (relay_ && fds[i++].revents != 0) Forward();
  if (Watching() && fds[i++].revents & kReaderGoneEvents) ReaderGone();
  if (terminal_watch_ && terminal_watch_->Watching() && fds[i].revents != 0) {
    // The group has it already: noted, not sent again.
    while (const int signal = terminal_watch_->Take()) {
      if (terminal_signal_ == 0) terminal_signal_ = signal;
      if (stop_signal_ == 0) stop_signal_ = signal;
      Stopped();
    }
  }
}

void ChildProcess::Stopped() {
  if (!kill_at_) kill_at_ = std::chrono::steady_clock::now() + grace_;
  // Not reaped yet, so the group is still the tool's.
  if (pid_ > 0) ::kill(-group_, SIGCONT);
}

void ChildProcess::KillWhenGraceIsOver() {
  if (!kill_at_ || killed_after_grace_ || std::chrono::steady_clock::now() < *kill_at_) return;
  const pid_t watcher = terminal_watch_ ? terminal_watch_->Pid() : -1;
  if (!GroupHasLiveMembers(group_, watcher)) return;
  ::kill(-group_, SIGKILL);
  killed_after_grace_ = true;
}

int ChildProcess::PollTimeout(bool settling) const {
  using std::chrono::milliseconds;
  // Once the leader has ended after a stop, the rest of the group is looked
  // for now and then: its members are not ours to be told of.
  constexpr int kLookAgainMs = 20;
  if (killed_after_grace_) return settling ? kLookAgainMs : 100;
  if (!kill_at_) return -1;
  const auto left = std::chrono::ceil<milliseconds>(*kill_at_ - std::chrono::steady_clock::now()).count();
  const int until_kill = static_cast<int>(std::max<decltype(left)>(left, 0));
  return settling ? std::min(until_kill, kLookAgainMs) : until_kill;
}

bool ChildProcess::LeaderEnded() {
  if (leader_ended_) return true;
  siginfo_t info{};
  leader_ended_ =
      ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid == pid_;
  return leader_ended_;
}

bool ChildProcess::GroupSettled() {
  // A tool that ended by itself leaves what it started to itself.
  if (!kill_at_) return true;
  const pid_t watcher = terminal_watch_ ? terminal_watch_->Pid() : -1;
  if (!GroupHasLiveMembers(group_, watcher)) return true;
  // SIGKILL takes a moment to land; a process in an uninterruptible wait
  // (a hung network file system) dies only once that wait ends, and is
  // not waited for beyond a second.
  constexpr auto kDyingTime = std::chrono::seconds(1);
  if (killed_after_grace_) return std::chrono::steady_clock::now() >= *kill_at_ + kDyingTime;
  KillWhenGraceIsOver();
  return false;
}

void ChildProcess::FollowJobControlStop() {
  if (!follow_job_control_ || leader_ended_) return;
  // One look tells an end (remembered, so that the wait need not look
  // again) from a stop; only a stop is then taken, so that it is not
  // reported twice.
  siginfo_t info{};
  if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WSTOPPED | WNOHANG | WNOWAIT) != 0 ||
      info.si_pid != pid_) {
    return;
  }
  if (info.si_code != CLD_STOPPED) {
    leader_ended_ = true;
    return;
  }
  info = {};
  if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WSTOPPED | WNOHANG) != 0 || info.si_pid != pid_ ||
      !IsJobControlStop(info.si_status)) {
    return;
  }
  TakeBackTerminal();
  const bool continued = StopLikeTheTool();
  // Continued in the foreground (fg): the tool gets it back. In the
  // background (bg) it goes on without, as it would in our group.
  if (terminal_ < 0) terminal_ = supervision_->TerminalWhoseForegroundWeAre();
  if (terminal_ >= 0 && ForegroundIs(terminal_, ::getpgrp())) {
    SetForeground(terminal_, group_);
    if (!terminal_watch_) terminal_watch_.emplace(group_);
  }
  ::kill(-group_, SIGCONT);
  // Nobody can continue us: a tool that keeps stopping is left stopped
  // until a stop (which continues it) or its end, rather than woken in a loop.
  if (!continued) follow_job_control_ = false;
}

void ChildProcess::TakeBackTerminal() {
  if (terminal_ >= 0 && ForegroundIs(terminal_, group_)) SetForeground(terminal_, ::getpgrp());
}

void ChildProcess::StopWhenReaderGoes(int fd, int signal) {
  if (!(supervision_ ? supervision_->CanLoseReader(fd) : CanLoseReader(fd))) return;
  watched_fd_ = fd;
  reader_gone_signal_ = signal;
}

void ChildProcess::Forward() {
  if (pid_ <= 0) return;
  if (relay_->Forward(pid_, group_) != 0) {
    if (stop_signal_ == 0) stop_signal_ = relay_->Received();
    Stopped();
  }
  FollowJobControlStop();
}

void ChildProcess::ReaderGone() {
  reader_gone_ = true;
  if (stop_signal_ != 0) return;
  stop_signal_ = reader_gone_signal_;
  // Not reaped yet (the wait looks without reaping until the group is
  // settled), so the process ID still names the tool's group.
  if (pid_ > 0) ::kill(-group_, reader_gone_signal_);
  Stopped();
}

void PrepareProcessSignals() {
  struct sigaction action {};
  sigemptyset(&action.sa_mask);
  action.sa_handler = SIG_DFL;
  ::sigaction(SIGCHLD, &action, nullptr);
  action.sa_handler = SIG_IGN;
  ::sigaction(SIGPIPE, &action, nullptr);
}

}  // namespace platform
