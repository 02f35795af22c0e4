#include "ask/service_call.h"

#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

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
  const void* bytes = nullptr;
  size_t size = 0;
  int r = sd_bus_message_read(reply, "ii", &outcome.exit_status, &outcome.signal);
  if (r >= 0) r = sd_bus_message_read_array(reply, 'y', &bytes, &size);
  if (r < 0) {
    outcome = Unavailable("the service's answer could not be read");
    return 0;
  }
  outcome.kind = CallOutcome::Kind::kRan;
  outcome.report.assign(static_cast<const char*>(bytes), size);
  return 0;
}

}  // namespace

CallOutcome CallRunBatch(const std::string& word) {
  sd_bus* raw_bus = nullptr;
  int r = sd_bus_open_system(&raw_bus);
  if (r < 0) return Unavailable("no system bus: " + std::string(strerror(-r)));
  const BusPtr bus(raw_bus);
  sd_bus_set_allow_interactive_authorization(raw_bus, 1);

  sd_bus_message* raw_call = nullptr;
  r = sd_bus_message_new_method_call(raw_bus, &raw_call, agreement::kServiceBusName, agreement::kServiceObjectPath,
                                     agreement::kServiceInterface, agreement::kRunBatchMethod);
  if (r < 0) return Unavailable("cannot call the service: " + std::string(strerror(-r)));
  const MessagePtr call(raw_call);
  r = sd_bus_message_append_array(raw_call, 'y', word.data(), word.size());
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

  sigset_t stops;
  sigemptyset(&stops);
  for (const int signal : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&stops, signal);
  const platform::UniqueFd signals(signalfd(-1, &stops, SFD_CLOEXEC | SFD_NONBLOCK));
  const bool watch_reader = platform::CanLoseReader(STDOUT_FILENO);

  while (!answered) {
    r = sd_bus_process(raw_bus, nullptr);
    if (r < 0) return Unavailable("lost the system bus: " + std::string(strerror(-r)));
    if (r > 0) continue;
    pollfd fds[3] = {
        {sd_bus_get_fd(raw_bus), static_cast<short>(sd_bus_get_events(raw_bus)), 0},
        {signals.Get(), POLLIN, 0},
        {watch_reader ? STDOUT_FILENO : -1, 0, 0},
    };
    if (::poll(fds, 3, -1) < 0 && errno != EINTR) return Unavailable("poll: " + std::string(strerror(errno)));
    if (fds[1].revents & POLLIN) {
      signalfd_siginfo info{};
      if (::read(signals.Get(), &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
        outcome.stop_signal = static_cast<int>(info.ssi_signo);
        return outcome;  // the connection closes on the way out
      }
    }
    if (fds[2].revents & platform::kReaderGoneEvents) return outcome;
  }
  return outcome;
}
