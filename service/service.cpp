#include "service/service.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <syslog.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string_view>

#include "agreement/bus_names.h"
#include "platform/text/shell_words.h"
#include "service/call_log.h"
#include "service/caller_file_view.h"

namespace service {

namespace {

constexpr const char* kBusDriver = "org.freedesktop.DBus";
constexpr const char* kBusPath = "/org/freedesktop/DBus";
// Room for the first line of an answer at once in the log.
constexpr size_t kLongestAnswerInLog = 1024;

int Fail(const char* what, int error) {
  syslog(LOG_ERR, "%s: %s", what, strerror(-error));
  return 1;
}

int Refuse(sd_bus_error* error, const char* name, const std::string& message) {
  return sd_bus_error_set(error, name, message.c_str());
}

// The writing end of a pipe, or why the descriptor is not one. Only a
// pipe: cmdrunner writes as root, and a write to some other files (a
// terminal's, a socket's peer, a file of /proc) may be judged by who
// writes, not by who opened.
std::optional<std::string> NotAPipeForWriting(int fd) {
  struct stat info;
  if (::fstat(fd, &info) != 0) return std::string("the output cannot be looked at: ") + strerror(errno);
  if (!S_ISFIFO(info.st_mode)) return "the output is not a pipe: give the writing end of a pipe of your own";
  const int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || (flags & O_ACCMODE) == O_RDONLY) return "the output is the reading end of a pipe: give its writing end";
  return std::nullopt;
}

// How far the loop runs above the priority the service was started with,
// and the reader of long words below it.
constexpr int kLoopAbove = 5;
constexpr int kReaderBelow = 10;

// A word this short is read on the loop, in less time than handing it to
// the reader and back would take (about 0.1 ms); everyday batches are.
constexpr size_t kReadOnTheLoop = 8 * 1024;

// A call's output descriptor and word, read from its start (a call may be
// looked at more than once); a negative errno if they cannot be.
int ReadArguments(sd_bus_message* call, int* fd, const void** bytes, size_t* size) {
  int r = sd_bus_message_rewind(call, 1);
  if (r >= 0) r = sd_bus_message_read(call, "h", fd);
  if (r >= 0) r = sd_bus_message_read_array(call, 'y', bytes, size);
  return r;
}

size_t WordSize(sd_bus_message* call) {
  int fd = -1;
  const void* bytes = nullptr;
  size_t size = 0;
  return ReadArguments(call, &fd, &bytes, &size) < 0 ? 0 : size;
}

// The first line of an answer, short, for the log.
std::string FirstLine(const std::string& report) {
  const std::string_view line[] = {std::string_view(report).substr(0, report.find('\n'))};
  return platform::QuotedLine(line, kLongestAnswerInLog);
}

}  // namespace

Service::Service(ServiceOptions options)
    : options_(std::move(options)),
      limits_(options_.limits),
      callers_(options_.limits, [this](CallerUids::Answer answer) { OnCallerKnown(std::move(answer)); }) {}

int Service::Run() {
  // SIGCHLD is taken through the event loop (sd_event_add_child), SIGTERM
  // and SIGINT end the service. A caller's pipe that loses its reader is
  // seen as EPIPE, not felt as SIGPIPE.
  sigset_t handled;
  sigemptyset(&handled);
  for (const int signal : {SIGCHLD, SIGTERM, SIGINT}) sigaddset(&handled, signal);
  sigprocmask(SIG_BLOCK, &handled, nullptr);
  ::signal(SIGPIPE, SIG_IGN);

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
    if (Idle() && !leaving_) ArmIdleTimer();
  });
  for (const int signal : {SIGTERM, SIGINT}) {
    r = sd_event_add_signal(event, nullptr, signal, nullptr, nullptr);
    if (r < 0) return Fail("sd_event_add_signal", r);
  }

  // The loop only takes calls off the bus, answers and starts cmdrunner:
  // little work, which a flood of other programs on a busy machine must
  // not keep waiting (the bus refuses callers once 64 calls wait for us).
  // This thread only, and only where the service may (root): cmdrunner
  // starts at the service's first priority, the reader below it.
  errno = 0;
  const int started = ::getpriority(PRIO_PROCESS, 0);
  if (errno == 0) {
    started_nice_ = started;
    ::setpriority(PRIO_PROCESS, 0, std::max(started - kLoopAbove, -20));
  }

  // Its thread starts with the signals above blocked, as every thread must
  // for the loop to take them.
  if (const auto problem = reader_.Start(event, std::min(started_nice_ + kReaderBelow, 19))) {
    syslog(LOG_ERR, "%s", problem->c_str());
    return 1;
  }

  sd_bus* bus = nullptr;
  if (options_.bus_address.empty()) {
    r = sd_bus_open_system(&bus);
  } else {
    r = sd_bus_new(&bus);
    if (r >= 0) r = sd_bus_set_address(bus, options_.bus_address.c_str());
    if (r >= 0) r = sd_bus_set_bus_client(bus, 1);
    if (r >= 0) r = sd_bus_negotiate_fds(bus, 1);
    if (r >= 0) r = sd_bus_start(bus);
  }
  if (r < 0) return Fail("connecting to the system bus", r);
  bus_.reset(bus);
  r = sd_bus_attach_event(bus, event, SD_EVENT_PRIORITY_NORMAL);
  if (r < 0) return Fail("sd_bus_attach_event", r);

  // One watch for every caller, in place before the first call: a caller
  // that leaves is seen leaving whenever it leaves, and the bus holds one
  // rule for us however many call.
  sd_bus_slot* slot = nullptr;
  r = sd_bus_match_signal(bus, &slot, kBusDriver, kBusPath, kBusDriver, "NameOwnerChanged",
                          &Service::OnNameOwnerChanged, this);
  if (r < 0) return Fail("watching callers", r);
  owner_watch_.reset(slot);
  r = sd_bus_match_signal(bus, &slot, nullptr, "/org/freedesktop/DBus/Local", "org.freedesktop.DBus.Local",
                          "Disconnected", &Service::OnDisconnected, this);
  if (r < 0) return Fail("watching the connection", r);
  disconnect_watch_.reset(slot);

  // Anyone may call: polkit decides. sd-bus checks the argument types.
  static const sd_bus_vtable vtable[] = {
      SD_BUS_VTABLE_START(0),
      SD_BUS_METHOD_WITH_NAMES("RunBatchToPipe", "hay", SD_BUS_PARAM(output) SD_BUS_PARAM(word), "ii",
                               SD_BUS_PARAM(exit_status) SD_BUS_PARAM(signal), &Service::OnRunBatch,
                               SD_BUS_VTABLE_UNPRIVILEGED),
      SD_BUS_VTABLE_END,
  };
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
  // Below the bus and every request's own events: the bus is read as fast
  // as it brings calls, so that its queue for us never fills (the bus then
  // refuses every caller, and drops the answers we wait for), and a word is
  // read only when nothing more urgent is due.
  r = sd_event_add_defer(event, &source, &Service::OnTurn, this);
  if (r >= 0) r = sd_event_source_set_priority(source, SD_EVENT_PRIORITY_NORMAL + 1);
  if (r >= 0) r = sd_event_source_set_enabled(source, SD_EVENT_OFF);
  if (r < 0) return Fail("sd_event_add_defer", r);
  turn_.reset(source);

  r = sd_bus_request_name(bus, agreement::kServiceBusName, 0);
  if (r < 0) return Fail("taking the bus name", r);

  r = sd_event_loop(event);
  if (r < 0) return Fail("sd_event_loop", r);
  return bus_lost_ ? 1 : 0;
}

int Service::OnRunBatch(sd_bus_message* call, void* userdata, sd_bus_error* error) {
  auto& self = *static_cast<Service*>(userdata);
  const char* sender = sd_bus_message_get_sender(call);
  if (!sender) return Refuse(error, agreement::kErrorFailed, "the call names no sender");
  // Who the caller is comes from the bus: the uid of its connection, known
  // before anything else is done with the call, so that every limit and
  // every look at a file is the caller's. A connection seen before is
  // known; a new one's call waits for the bus's answer without the loop
  // waiting, and only a bounded number wait.
  if (const auto uid = self.callers_.Known(sender)) {
    const int r = self.TakeIn(call, *uid, error);
    // A call refused at once is a call all the same: the idle time starts again.
    if (self.Idle() && !self.leaving_) self.ArmIdleTimer();
    return r;
  }
  if (const auto refusal = self.callers_.Hold(self.bus_.get(), call, sender)) {
    self.LogBusyUnknown(sender, *refusal);
    return Refuse(error, agreement::kErrorBusy, *refusal + "; ask again later");
  }
  sd_event_source_set_enabled(self.idle_.get(), SD_EVENT_OFF);
  return 1;
}

void Service::OnCallerKnown(CallerUids::Answer answer) {
  // A caller that has left has nobody to answer.
  if (!answer.left) {
    if (!answer.uid) {
      syslog(LOG_AUTHPRIV | LOG_ERR, "caller %s: %zu call(s) refused: the bus did not say who called: %s",
             answer.sender.c_str(), answer.calls.size(), answer.problem.c_str());
    }
    for (const MessagePtr& call : answer.calls) {
      // Spelled out: the library's macro is a C compound literal, which C++ lacks.
      sd_bus_error error = {nullptr, nullptr, 0};
      int r = answer.uid ? TakeIn(call.get(), *answer.uid, &error)
                         : Refuse(&error, agreement::kErrorFailed, "the bus did not say who called: " + answer.problem);
      if (r < 0 || sd_bus_error_is_set(&error)) {
        r = sd_bus_reply_method_errno(call.get(), r, &error);
        if (r < 0) syslog(LOG_AUTHPRIV | LOG_ERR, "caller %s: a refusal could not be sent: %s", answer.sender.c_str(),
                          strerror(-r));
      }
      sd_bus_error_free(&error);
    }
  }
  Settle();
}

int Service::TakeIn(sd_bus_message* call, uid_t uid, sd_bus_error* error) {
  if (const auto refusal = limits_.Admit(uid)) {
    LogBusy(uid, *refusal);
    return Refuse(error, agreement::kErrorBusy, *refusal + "; ask again later");
  }
  waiting_.Push(uid, Keep(call));
  sd_event_source_set_enabled(turn_.get(), SD_EVENT_ON);
  sd_event_source_set_enabled(idle_.get(), SD_EVENT_OFF);
  return 1;
}

int Service::OnTurn(sd_event_source*, void* userdata) {
  auto& self = *static_cast<Service*>(userdata);
  // While the reader has a long word in hand, only short ones, read here,
  // go on: the next long one waits for the reader.
  std::optional<CallsInTurn::Call> next =
      self.reader_.Busy() ? self.waiting_.Next([](sd_bus_message* call) { return WordSize(call) <= kReadOnTheLoop; })
                          : self.waiting_.Next();
  if (!next) {
    sd_event_source_set_enabled(self.turn_.get(), SD_EVENT_OFF);
    return 0;
  }
  if (self.waiting_.Empty()) sd_event_source_set_enabled(self.turn_.get(), SD_EVENT_OFF);
  // Spelled out: the library's macro is a C compound literal, which C++ lacks.
  sd_bus_error error = {nullptr, nullptr, 0};
  const int r = self.BeginReading(next->message.get(), next->user, &error);
  if (r != 1) self.Refused(next->message.get(), next->user, r, &error);
  sd_bus_error_free(&error);
  self.Settle();
  return 0;
}

void Service::Refused(sd_bus_message* call, uid_t uid, int r, sd_bus_error* error) {
  limits_.Release(uid);
  r = sd_bus_reply_method_errno(call, r, error);
  if (r < 0) LogCall(uid, "a refusal could not be sent: " + std::string(strerror(-r)));
}

void Service::Drop(std::vector<CallsInTurn::Call> calls) {
  for (const CallsInTurn::Call& call : calls) limits_.Release(call.user);
}

int Service::BeginReading(sd_bus_message* call, uid_t uid, sd_bus_error* error) {
  int fd = -1;
  const void* bytes = nullptr;
  size_t size = 0;
  if (const int r = ReadArguments(call, &fd, &bytes, &size); r < 0) return r;

  if (const auto refusal = NotAPipeForWriting(fd)) {
    LogCall(uid, "refused at once: " + *refusal);
    return Refuse(error, agreement::kErrorInvalidOutput, *refusal);
  }
  platform::UniqueFd output(fcntl(fd, F_DUPFD_CLOEXEC, 3));
  if (!output) {
    const std::string why = strerror(errno);
    LogCall(uid, "refused at once: the output cannot be kept: " + why);
    return Refuse(error, agreement::kErrorFailed, "the output cannot be kept: " + why);
  }
  const char* sender = sd_bus_message_get_sender(call);
  const CallerEyes* found = sender ? callers_.Eyes(sender) : nullptr;
  CallerEyes eyes = found ? *found : CallerEyes::Of(uid);
  CallBeingRead read{Keep(call), uid, std::move(output), std::string(static_cast<const char*>(bytes), size),
                     sender ? sender : ""};
  if (size <= kReadOnTheLoop) {
    BatchReading reading;
    {
      const CallerFileView as_caller(eyes);
      reading = ReadBatch(read.word);
    }
    OnRead(std::move(read), std::move(reading));
    return 1;
  }
  // The word stays in being_read_ until the reader is done with it.
  being_read_.emplace(std::move(read));
  reader_.Read(being_read_->word, std::move(eyes), [this](BatchReading reading) {
    CallBeingRead done = std::move(*being_read_);
    being_read_.reset();
    OnRead(std::move(done), std::move(reading));
  });
  return 1;
}

void Service::OnRead(CallBeingRead read, BatchReading reading) {
  if (!waiting_.Empty()) sd_event_source_set_enabled(turn_.get(), SD_EVENT_ON);
  if (read.gone) {
    // The caller left, or the bus went, while its word was read.
    limits_.Release(read.uid);
    return Settle();
  }
  sd_bus_error error = {nullptr, nullptr, 0};
  const int r = Serve(read, std::move(reading), &error);
  if (r != 1) Refused(read.call.get(), read.uid, r, &error);
  sd_bus_error_free(&error);
  Settle();
}

int Service::Serve(CallBeingRead& read, BatchReading reading, sd_bus_error* error) {
  sd_bus_message* call = read.call.get();
  const uid_t uid = read.uid;
  const char* refused = nullptr;
  std::string problem;
  switch (reading.kind) {
    case BatchReading::Kind::kInvalidWord:
      refused = agreement::kErrorInvalidWord;
      problem = reading.problem;
      break;
    case BatchReading::Kind::kRelativeTool:
      refused = agreement::kErrorRelativeToolPath;
      problem = reading.problem;
      break;
    case BatchReading::Kind::kAnswered:
      LogCall(uid, "answered at once with status " + std::to_string(reading.status & 0xFF) +
                       (reading.report.empty() ? "" : ": " + FirstLine(reading.report)));
      Admit(std::make_unique<BatchRequest>(*this, next_id_++, call, uid, std::move(read.output),
                                           reading.status & 0xFF, std::move(reading.report)));
      return 1;
    case BatchReading::Kind::kUnclearTool:
      refused = agreement::kErrorUnclearToolPath;
      problem = reading.problem;
      LogAsked(uid, reading.commands, sd_bus_message_get_allow_interactive_authorization(call) > 0);
      break;
    case BatchReading::Kind::kRun:
      break;
  }
  if (refused) {
    LogCall(uid, "refused at once: " + problem);
    return Refuse(error, refused, problem);
  }
  Admit(std::make_unique<BatchRequest>(*this, next_id_++, call, uid, std::move(read.output), std::move(read.word),
                                       std::move(reading.commands)));
  return 1;
}

bool Service::BusyLineDue(BusyLog& log) {
  uint64_t now = 0;
  sd_event_now(event_.get(), CLOCK_MONOTONIC, &now);
  if (log.last_usec != 0 && now - log.last_usec < 1'000'000) {
    ++log.unlogged;
    return false;
  }
  return true;
}

namespace {

std::string SinceTheLastLine(uint64_t unlogged) {
  return unlogged ? " (and " + std::to_string(unlogged) + " more refused so since the last line)" : "";
}

}  // namespace

void Service::LogBusy(uid_t uid, const std::string& refusal) {
  if (busy_log_.size() > 4096) busy_log_.clear();
  BusyLog& log = busy_log_[uid];
  if (!BusyLineDue(log)) return;
  LogCall(uid, "refused at once, busy: " + refusal + SinceTheLastLine(log.unlogged));
  sd_event_now(event_.get(), CLOCK_MONOTONIC, &log.last_usec);
  log.unlogged = 0;
}

void Service::LogBusyUnknown(const std::string& sender, const std::string& refusal) {
  if (!BusyLineDue(unknown_busy_log_)) return;
  syslog(LOG_AUTHPRIV | LOG_NOTICE, "caller %s: refused at once, busy: %s%s", sender.c_str(), refusal.c_str(),
         SinceTheLastLine(unknown_busy_log_.unlogged).c_str());
  sd_event_now(event_.get(), CLOCK_MONOTONIC, &unknown_busy_log_.last_usec);
  unknown_busy_log_.unlogged = 0;
}

void Service::Admit(std::unique_ptr<BatchRequest> request) {
  const uint64_t id = request->Id();
  BatchRequest& started = *request;
  by_sender_.emplace(started.Sender(), id);
  requests_.emplace(id, std::move(request));
  sd_event_source_set_enabled(idle_.get(), SD_EVENT_OFF);
  started.Start();
}

int Service::OnNameOwnerChanged(sd_bus_message* signal, void* userdata, sd_bus_error*) {
  auto& self = *static_cast<Service*>(userdata);
  // Anyone may send us a signal that looks like the bus's; only the bus's
  // own says who left.
  const char* from = sd_bus_message_get_sender(signal);
  if (!from || std::string_view(from) != kBusDriver) return 0;
  const char *name = nullptr, *old_owner = nullptr, *new_owner = nullptr;
  if (sd_bus_message_read(signal, "sss", &name, &old_owner, &new_owner) < 0 || new_owner[0] != '\0') return 0;
  self.callers_.Left(name);
  self.Drop(self.waiting_.DropSender(name));
  if (self.being_read_ && self.being_read_->sender == name) self.being_read_->gone = true;
  const auto [first, last] = self.by_sender_.equal_range(name);
  std::vector<uint64_t> ids;
  for (auto it = first; it != last; ++it) ids.push_back(it->second);
  for (const uint64_t id : ids) {
    const auto found = self.requests_.find(id);
    if (found != self.requests_.end()) found->second->CallerGone();
  }
  self.Settle();
  return 0;
}

int Service::OnDisconnected(sd_bus_message*, void* userdata, sd_bus_error*) {
  auto& self = *static_cast<Service*>(userdata);
  self.bus_lost_ = true;
  self.leaving_ = true;
  syslog(LOG_AUTHPRIV | LOG_ERR, "lost the bus: the %zu call(s) in hand are stopped, and the service leaves",
         self.limits_.Held() + self.callers_.Held());
  self.callers_.DropAll();
  self.Drop(self.waiting_.DropAll());
  if (self.being_read_) self.being_read_->gone = true;
  std::vector<uint64_t> ids;
  for (const auto& [id, request] : self.requests_) ids.push_back(id);
  for (const uint64_t id : ids) {
    const auto found = self.requests_.find(id);
    if (found != self.requests_.end()) found->second->BusLost();
  }
  if (self.requests_.empty()) return sd_event_exit(self.event_.get(), 1);
  return 0;
}

void Service::Retire(uint64_t id) {
  const auto found = requests_.find(id);
  if (found == requests_.end()) return;
  const auto [first, last] = by_sender_.equal_range(found->second->Sender());
  for (auto it = first; it != last; ++it) {
    if (it->second == id) {
      by_sender_.erase(it);
      break;
    }
  }
  limits_.Release(found->second->Caller());
  retired_.push_back(std::move(found->second));
  requests_.erase(found);
}

int Service::OnPost(sd_event_source*, void* userdata) {
  auto& self = *static_cast<Service*>(userdata);
  if (self.retired_.empty()) return 0;
  self.retired_.clear();
  self.Settle();
  return 0;
}

void Service::Settle() {
  if (!Idle() || !retired_.empty()) return;
  if (leaving_) {
    // Calls the bus routed to us before the name went are served first.
    if (bus_lost_ || released_) sd_event_exit(event_.get(), bus_lost_ ? 1 : 0);
    return;
  }
  ArmIdleTimer();
}

void Service::ArmIdleTimer() {
  sd_event_source_set_time_relative(idle_.get(), options_.idle_usec);
  sd_event_source_set_enabled(idle_.get(), SD_EVENT_ONESHOT);
}

int Service::OnIdle(sd_event_source*, uint64_t, void* userdata) {
  auto& self = *static_cast<Service*>(userdata);
  if (!self.Idle() || !self.left_->Empty()) return 0;
  // The name is given up without waiting: calls that the bus routed to us
  // before it went come before its answer and are served; the next call
  // starts a new service.
  self.leaving_ = true;
  sd_bus_slot* slot = nullptr;
  const int r = sd_bus_release_name_async(self.bus_.get(), &slot, agreement::kServiceBusName,
                                          &Service::OnNameReleased, &self);
  if (r < 0) {
    syslog(LOG_ERR, "giving up the bus name: %s", strerror(-r));
    self.released_ = true;
    self.Settle();
    return 0;
  }
  self.release_.reset(slot);
  return 0;
}

int Service::OnNameReleased(sd_bus_message* reply, void* userdata, sd_bus_error*) {
  auto& self = *static_cast<Service*>(userdata);
  if (const sd_bus_error* error = sd_bus_message_get_error(reply)) {
    syslog(LOG_ERR, "giving up the bus name: %s", error->message ? error->message : error->name);
  }
  self.released_ = true;
  self.Settle();
  return 0;
}

}  // namespace service
