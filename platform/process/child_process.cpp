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

}  // namespace

ChildProcess::ChildProcess(std::span<const int> relayed_signals, std::chrono::steady_clock::duration grace)
    : supervision_(relayed_signals.empty() ? nullptr : &own_supervision_.emplace(relayed_signals)),
      grace_(grace),
      job_control_(supervision_) {
  MakeStreamPipe(output_read_, output_write_);
  MakeStreamPipe(error_read_, error_write_);
  if (!supervision_) return;
  relay_ = &supervision_->Relay();
  relay_->Engage();
}

ChildProcess::ChildProcess(ToolSupervision& supervision, std::chrono::steady_clock::duration grace)
    : supervision_(&supervision), grace_(grace), job_control_(supervision_) {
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
  const int terminal = job_control_.TerminalForTheTool();
  if (terminal >= 0) spawn.TakeForeground(terminal);
  // Whatever the caller left open, even without close-on-exec, stays with us.
  spawn.KeepStandardStreamsOnly().DefaultSignals();
  // A group of its own: a stop sent to the group reaches every process the
  // tool started that stayed in it.
  const pid_t group = job_control_.GroupForTheTool(terminal);
  spawn.Group(group);
  pid_t pid = -1;
  const int set_up_error = spawn.SetUpError();
  const int spawned = set_up_error != 0 ? set_up_error : spawn.Start(path, argv, &pid);
  job_control_.Started(terminal, spawned == 0);
  if (set_up_error != 0) throw LaunchError("posix_spawn set-up: " + ErrorText(set_up_error));
  if (spawned != 0) throw LaunchError("posix_spawn: " + ErrorText(spawned));
  pid_ = pid;
  group_ = group != 0 ? group : pid;
  leader_ended_ = false;
  output_write_.Reset();
  error_write_.Reset();
}

void ChildProcess::Drain(StreamSink& output, StreamSink& error) {
  struct Stream {
    UniqueFd* fd;
    StreamSink* sink;
    uint64_t received = 0;
    bool enlarged = false;
  } streams[2] = {{&output_read_, &output}, {&error_read_, &error}};

  for (;;) {
    pollfd fds[2 + kMostControls];
    Stream* polled[2];
    nfds_t count = 0;
    for (auto& stream : streams) {
      if (!*stream.fd) continue;
      fds[count] = {stream.fd->Get(), POLLIN, 0};
      polled[count++] = &stream;
    }
    if (count == 0) return;
    const nfds_t streams_polled = count;
    const ControlSlots slots = AddControl(fds, count);
    if (::poll(fds, count, PollTimeout(false)) < 0) {
      if (errno == EINTR) continue;
      throw ProcessError("PollError", "poll failed: " + ErrorText(errno));
    }
    HandleControl(fds, slots);
    KillWhenGraceIsOver();
    // After SIGKILL to the group, whatever still holds a stream left the
    // group (a daemon, say): a stopped tool's output is not waited for.
    if (killed_after_grace_ && LeaderEnded()) {
      output_read_.Reset();
      error_read_.Reset();
      return;
    }
    for (nfds_t i = 0; i < streams_polled; ++i) {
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
    pollfd fds[kMostControls];
    nfds_t count = 0;
    const ControlSlots slots = AddControl(fds, count);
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
    HandleControl(fds, slots);
    KillWhenGraceIsOver();
  }
  job_control_.End(group_);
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

ChildProcess::ControlSlots ChildProcess::AddControl(pollfd* fds, nfds_t& count) {
  ControlSlots slots;
  auto add = [&](int& slot, int fd, short events) {
    slot = static_cast<int>(count);
    fds[count++] = {fd, events, 0};
  };
  if (relay_) add(slots.relay, relay_->Fd(), POLLIN);
  // No events asked for: only the reader's going wakes us.
  if (Watching()) add(slots.reader, watched_fd_, 0);
  if (const int watch = job_control_.WatchFd(); watch >= 0) add(slots.terminal, watch, POLLIN);
  return slots;
}

void ChildProcess::HandleControl(const pollfd* fds, const ControlSlots& slots) {
  // Signals first: a stop the caller sent before hanging up comes first.
  if (slots.relay >= 0 && fds[slots.relay].revents != 0) Forward();
  if (slots.reader >= 0 && Watching() && (fds[slots.reader].revents & kReaderGoneEvents) != 0) ReaderGone();
  if (slots.terminal >= 0 && fds[slots.terminal].revents != 0) {
    // The group has it already: noted, not sent again.
    while (const int signal = job_control_.TakeSignal()) {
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
  if (!GroupHasLiveMembers(group_, job_control_.WatcherPid())) return;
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
  if (!GroupHasLiveMembers(group_, job_control_.WatcherPid())) return true;
  // SIGKILL takes a moment to land; a process in an uninterruptible wait
  // (a hung network file system) dies only once that wait ends, and is
  // not waited for beyond a second.
  constexpr auto kDyingTime = std::chrono::seconds(1);
  if (killed_after_grace_) return std::chrono::steady_clock::now() >= *kill_at_ + kDyingTime;
  KillWhenGraceIsOver();
  return false;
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
  job_control_.FollowStop(pid_, group_, leader_ended_);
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
