#include "ask/service_call.h"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "agreement/bus_names.h"
#include "platform/bus/bus_handles.h"
#include "platform/process/reader_watch.h"
#include "platform/process/unique_fd.h"

namespace {

CallOutcome Unavailable(std::string message) {
  CallOutcome outcome;
  outcome.kind = CallOutcome::Kind::kUnavailable;
  outcome.message = std::move(message);
  return outcome;
}

// Errors that say the service could not be reached at all, rather than
// that it refused.
bool MeansUnavailable(std::string_view name) {
  return name == SD_BUS_ERROR_SERVICE_UNKNOWN || name == SD_BUS_ERROR_NAME_HAS_NO_OWNER ||
         name == SD_BUS_ERROR_NO_REPLY || name == SD_BUS_ERROR_DISCONNECTED ||
         name.starts_with("org.freedesktop.DBus.Error.Spawn.") || name == SD_BUS_ERROR_UNKNOWN_OBJECT ||
         name == SD_BUS_ERROR_UNKNOWN_METHOD || name == SD_BUS_ERROR_UNKNOWN_INTERFACE || name == SD_BUS_ERROR_TIMEOUT;
}

int OnReply(sd_bus_message* reply, void* userdata, sd_bus_error*) {
  auto& outcome = *static_cast<CallOutcome*>(userdata);
  if (const sd_bus_error* error = sd_bus_message_get_error(reply)) {
    const std::string name = error->name ? error->name : "";
    outcome.kind = MeansUnavailable(name) ? CallOutcome::Kind::kUnavailable : CallOutcome::Kind::kRefused;
    outcome.error_name = name;
    outcome.message = error->message ? error->message : name;
    return 0;
  }
  if (sd_bus_message_read(reply, "ii", &outcome.exit_status, &outcome.signal) < 0) {
    outcome = Unavailable("the service's answer could not be read");
    return 0;
  }
  outcome.kind = CallOutcome::Kind::kRan;
  return 0;
}

// The report on its way from the pipe to standard output. It holds at
// most one read's worth: the pipe is read again only once that has gone
// out, so a slow reader of ours slows cmdrunner, never fills our memory.
class ReportCopy {
 public:
  explicit ReportCopy(platform::UniqueFd pipe) : pipe_(std::move(pipe)) {}
  int Pipe() const { return pipe_.Get(); }
  bool Holding() const { return !held_.empty(); }

  // Reads what the pipe has, without waiting. False on an error.
  bool Fill() {
    char buffer[65536];
    const ssize_t n = ::read(pipe_.Get(), buffer, sizeof buffer);
    if (n > 0) held_.append(buffer, static_cast<size_t>(n));
    return n >= 0 || errno == EAGAIN || errno == EINTR;
  }
  // Writes what is held. A write no larger than a pipe's atomic size never
  // waits on a pipe that poll said writable; when waiting is fine, all of
  // it. False once our reader has gone.
  bool Flush(bool wait) {
    while (!held_.empty()) {
      const size_t size = wait ? held_.size() : std::min(held_.size(), size_t{PIPE_BUF});
      const ssize_t n = ::write(STDOUT_FILENO, held_.data(), size);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      held_.erase(0, static_cast<size_t>(n));
      if (!wait) break;
    }
    return true;
  }
  // After the reply: cmdrunner has ended, so all it wrote is in the pipe.
  // Copies it out; false once our reader has gone.
  bool Drain() {
    for (;;) {
      if (!Flush(true)) return false;
      char buffer[65536];
      const ssize_t n = ::read(pipe_.Get(), buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return true;
      held_.assign(buffer, static_cast<size_t>(n));
    }
  }

 private:
  platform::UniqueFd pipe_;
  std::string held_;
};

}  // namespace

CallOutcome CallRunBatch(const std::string& word) {
  // Checked before the call: without it, the stop signals would stay
  // blocked and only SIGKILL could end us.
  sigset_t stops;
  sigemptyset(&stops);
  for (const int signal : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&stops, signal);
  const platform::UniqueFd signals(signalfd(-1, &stops, SFD_CLOEXEC | SFD_NONBLOCK));
  if (!signals) return Unavailable("cannot watch for stop signals: " + std::string(strerror(errno)));

  // The report comes through a pipe of ours: the service hands its writing
  // end to cmdrunner and holds none of the report itself.
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) return Unavailable("pipe: " + std::string(strerror(errno)));
  ReportCopy report{platform::UniqueFd(ends[0])};
  platform::UniqueFd write_end(ends[1]);
  // cmdrunner must wait on a full pipe, not fail.
  fcntl(write_end.Get(), F_SETFL, fcntl(write_end.Get(), F_GETFL) & ~O_NONBLOCK);

  sd_bus* raw_bus = nullptr;
  int r = sd_bus_open_system(&raw_bus);
  if (r < 0) return Unavailable("no system bus: " + std::string(strerror(-r)));
  const BusPtr bus(raw_bus);
  sd_bus_set_allow_interactive_authorization(raw_bus, 1);

  sd_bus_message* raw_call = nullptr;
  r = sd_bus_message_new_method_call(raw_bus, &raw_call, agreement::kServiceBusName, agreement::kServiceObjectPath,
                                     agreement::kServiceInterface, agreement::kRunBatchMethod);
  if (r < 0) return Unavailable("cannot call the service: " + std::string(strerror(-r)));
  MessagePtr call(raw_call);
  r = sd_bus_message_append(raw_call, "h", write_end.Get());
  if (r >= 0) r = sd_bus_message_append_array(raw_call, 'y', word.data(), word.size());
  if (r < 0) return Unavailable("cannot call the service: " + std::string(strerror(-r)));

  CallOutcome outcome;
  outcome.kind = CallOutcome::Kind::kStopped;  // until an answer comes
  bool answered = false;
  struct Waiting {
    CallOutcome* outcome;
    bool* answered;
  } waiting{&outcome, &answered};
  sd_bus_slot* raw_slot = nullptr;
  // The dialog may stay open as long as the administrator likes.
  r = sd_bus_call_async(
      raw_bus, &raw_slot, raw_call,
      [](sd_bus_message* reply, void* userdata, sd_bus_error* error) {
        auto& w = *static_cast<Waiting*>(userdata);
        *w.answered = true;
        return OnReply(reply, w.outcome, error);
      },
      &waiting, UINT64_MAX);
  if (r < 0) return Unavailable("cannot call the service: " + std::string(strerror(-r)));
  const SlotPtr slot(raw_slot);
  // Once sent, the call's copy and ours of the writing end are of no use
  // here: only cmdrunner writes.
  if (sd_bus_flush(raw_bus) >= 0) call.reset();
  write_end.Reset();
  const bool watch_reader = platform::CanLoseReader(STDOUT_FILENO);

  while (!answered) {
    r = sd_bus_process(raw_bus, nullptr);
    if (r < 0) return Unavailable("lost the system bus: " + std::string(strerror(-r)));
    if (r > 0) continue;
    const bool holding = report.Holding();
    pollfd fds[4] = {
        {sd_bus_get_fd(raw_bus), static_cast<short>(sd_bus_get_events(raw_bus)), 0},
        {signals.Get(), POLLIN, 0},
        {holding || watch_reader ? STDOUT_FILENO : -1, static_cast<short>(holding ? POLLOUT : 0), 0},
        {holding ? -1 : report.Pipe(), POLLIN, 0},
    };
    if (::poll(fds, 4, -1) < 0 && errno != EINTR) return Unavailable("poll: " + std::string(strerror(errno)));
    if (fds[1].revents & POLLIN) {
      signalfd_siginfo info{};
      if (::read(signals.Get(), &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
        outcome.stop_signal = static_cast<int>(info.ssi_signo);
        return outcome;  // the connection closes on the way out
      }
    }
    if (fds[2].revents & platform::kReaderGoneEvents) return outcome;
    if ((fds[2].revents & POLLOUT) && !report.Flush(false)) return outcome;
    if ((fds[3].revents & (POLLIN | POLLHUP)) && !report.Fill()) {
      return Unavailable("the report could not be read: " + std::string(strerror(errno)));
    }
  }
  if (outcome.kind == CallOutcome::Kind::kRan && !report.Drain()) {
    outcome.kind = CallOutcome::Kind::kStopped;
    outcome.stop_signal = 0;
  }
  return outcome;
}
