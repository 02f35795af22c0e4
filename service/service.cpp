#include "service/service.h"

#include <signal.h>
#include <syslog.h>

#include <stdexcept>
#include <string_view>

#include "agreement/bus_names.h"
#include "agreement/statuses.h"

namespace service {

namespace {

int Fail(const char* what, int error) {
  syslog(LOG_ERR, "%s: %s", what, strerror(-error));
  return 1;
}

// Answers a call that needs nobody's consent at once: cmdrunner's own
// status and report, or why the word is refused.
int AnswerAtOnce(sd_bus_message* call, const BatchReading& reading, sd_bus_error* error) {
  switch (reading.kind) {
    case BatchReading::Kind::kInvalidWord:
      return sd_bus_error_set(error, agreement::kErrorInvalidWord, reading.problem.c_str());
    case BatchReading::Kind::kRelativeTool:
      return sd_bus_error_set(error, agreement::kErrorRelativeToolPath, reading.problem.c_str());
    case BatchReading::Kind::kAnswered:
    case BatchReading::Kind::kRun:
      break;
  }
  sd_bus_message* raw = nullptr;
  int r = sd_bus_message_new_method_return(call, &raw);
  if (r < 0) return r;
  const MessagePtr reply(raw);
  r = sd_bus_message_append(raw, "ii", static_cast<int32_t>(reading.status & 0xFF), int32_t{0});
  if (r >= 0) r = sd_bus_message_append_array(raw, 'y', reading.report.data(), reading.report.size());
  if (r >= 0) r = sd_bus_send(nullptr, raw, nullptr);
  return r < 0 ? r : 1;
}

}  // namespace

Service::Service(ServiceOptions options) : options_(std::move(options)) {}

int Service::Run() {
  // SIGCHLD is taken through the event loop (sd_event_add_child), SIGTERM
  // and SIGINT end the service.
  sigset_t handled;
  sigemptyset(&handled);
  for (const int signal : {SIGCHLD, SIGTERM, SIGINT}) sigaddset(&handled, signal);
  sigprocmask(SIG_BLOCK, &handled, nullptr);

  sd_event* event = nullptr;
  int r = sd_event_new(&event);
  if (r < 0) return Fail("sd_event_new", r);
  event_.reset(event);
  groups_ = ServiceGroups::ForThisProcess();
  if (!groups_->Enabled()) {
    syslog(LOG_NOTICE, "batches run without a control group of their own: %s", groups_->Problem().c_str());
  }
  // The service stays while a batch's group holds what it left running: under
  // systemd, leaving would stop those with the unit.
  left_ = std::make_unique<LeftGroups>(event, [this] {
    if (requests_.empty() && !leaving_) ArmIdleTimer();
  });
  for (const int signal : {SIGTERM, SIGINT}) {
    r = sd_event_add_signal(event, nullptr, signal, nullptr, nullptr);
    if (r < 0) return Fail("sd_event_add_signal", r);
  }

  sd_bus* bus = nullptr;
  if (options_.bus_address.empty()) {
    r = sd_bus_open_system(&bus);
  } else {
    r = sd_bus_new(&bus);
    if (r >= 0) r = sd_bus_set_address(bus, options_.bus_address.c_str());
    if (r >= 0) r = sd_bus_set_bus_client(bus, 1);
    if (r >= 0) r = sd_bus_start(bus);
  }
  if (r < 0) return Fail("connecting to the system bus", r);
  bus_.reset(bus);
  r = sd_bus_attach_event(bus, event, SD_EVENT_PRIORITY_NORMAL);
  if (r < 0) return Fail("sd_bus_attach_event", r);

  // Anyone may call: polkit decides. sd-bus checks the argument types.
  static const sd_bus_vtable vtable[] = {
      SD_BUS_VTABLE_START(0),
      SD_BUS_METHOD_WITH_NAMES("RunBatch", "ay", SD_BUS_PARAM(word), "iiay",
                               SD_BUS_PARAM(exit_status) SD_BUS_PARAM(signal) SD_BUS_PARAM(report),
                               &Service::OnRunBatch, SD_BUS_VTABLE_UNPRIVILEGED),
      SD_BUS_VTABLE_END,
  };
  sd_bus_slot* slot = nullptr;
  r = sd_bus_add_object_vtable(bus, &slot, agreement::kServiceObjectPath, agreement::kServiceInterface, vtable, this);
  if (r < 0) return Fail("sd_bus_add_object_vtable", r);
  object_.reset(slot);

  sd_event_source* source = nullptr;
  r = sd_event_add_time_relative(event, &source, CLOCK_MONOTONIC, options_.idle_usec, 100'000, &Service::OnIdle, this);
  if (r < 0) return Fail("sd_event_add_time_relative", r);
  idle_.reset(source);
  r = sd_event_add_post(event, &source, &Service::OnPost, this);
  if (r < 0) return Fail("sd_event_add_post", r);
  post_.reset(source);

  r = sd_bus_request_name(bus, agreement::kServiceBusName, 0);
  if (r < 0) return Fail("taking the bus name", r);

  r = sd_event_loop(event);
  if (r < 0) return Fail("sd_event_loop", r);
  return 0;
}

int Service::OnRunBatch(sd_bus_message* call, void* userdata, sd_bus_error* error) {
  auto& self = *static_cast<Service*>(userdata);
  const void* bytes = nullptr;
  size_t size = 0;
  int r = sd_bus_message_read_array(call, 'y', &bytes, &size);
  if (r < 0) return r;
  std::string word(static_cast<const char*>(bytes), size);
  BatchReading reading = ReadBatch(word);
  if (reading.kind != BatchReading::Kind::kRun) {
    // A call answered at once is a call all the same: the idle time starts again.
    if (self.requests_.empty() && !self.leaving_) self.ArmIdleTimer();
    return AnswerAtOnce(call, reading, error);
  }

  const uint64_t id = self.next_id_++;
  auto request = std::make_unique<BatchRequest>(self, id, call, std::move(word), std::move(reading.commands));
  BatchRequest& started = *request;
  self.requests_.emplace(id, std::move(request));
  sd_event_source_set_enabled(self.idle_.get(), SD_EVENT_OFF);
  started.Start();
  return 1;
}

void Service::Retire(uint64_t id) {
  const auto found = requests_.find(id);
  if (found == requests_.end()) return;
  retired_.push_back(std::move(found->second));
  requests_.erase(found);
}

int Service::OnPost(sd_event_source*, void* userdata) {
  auto& self = *static_cast<Service*>(userdata);
  if (self.retired_.empty()) return 0;
  self.retired_.clear();
  if (self.requests_.empty()) {
    if (self.leaving_) return sd_event_exit(self.event_.get(), 0);
    self.ArmIdleTimer();
  }
  return 0;
}

void Service::ArmIdleTimer() {
  sd_event_source_set_time_relative(idle_.get(), options_.idle_usec);
  sd_event_source_set_enabled(idle_.get(), SD_EVENT_ONESHOT);
}

int Service::OnIdle(sd_event_source*, uint64_t, void* userdata) {
  auto& self = *static_cast<Service*>(userdata);
  if (!self.requests_.empty() || !self.left_->Empty()) return 0;
  // Calls that the bus routed to us before the name went are in our queue:
  // they are served, and the next call starts a new service.
  self.leaving_ = true;
  sd_bus_release_name(self.bus_.get(), agreement::kServiceBusName);
  while (sd_bus_process(self.bus_.get(), nullptr) > 0) {
  }
  if (self.requests_.empty() && self.retired_.empty()) return sd_event_exit(self.event_.get(), 0);
  return 0;
}

}  // namespace service
