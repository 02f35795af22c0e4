#include "service/batch_request.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "agreement/bus_names.h"
#include "service/call_log.h"
#include "service/cmdrunner_child.h"
#include "service/consent_details.h"
#include "service/service.h"

namespace service {

namespace {

constexpr const char* kPolkit = "org.freedesktop.PolicyKit1";
constexpr const char* kPolkitPath = "/org/freedesktop/PolicyKit1/Authority";
constexpr const char* kPolkitAuthority = "org.freedesktop.PolicyKit1.Authority";
// CheckAuthorization's flag that lets polkit ask someone.
constexpr uint32_t kAllowUserInteraction = 1;
// How long polkit's own answer is awaited once the caller has left, before
// its question is withdrawn. A caller that takes its authentication agent
// with it (Ctrl-C at the text agent's prompt) has polkit answer at once;
// withdrawing the question in that same instant races that answer inside
// polkitd, and Debian 12's (GLib 2.74) can deadlock on it for every user.
// A question still open after this is one a dialog would show for nobody.
constexpr uint64_t kGoneCallerGraceUsec = 3'000'000;

std::string GraceText() { return std::to_string(kGoneCallerGraceUsec / 1'000'000) + " s"; }

std::string ErrorText(int negative_errno) { return strerror(-negative_errno); }

// polkit's answer may be lost on its way: while the service's queue in the
// bus is full (a flood of calls, each with a descriptor), the bus drops
// what it would add, polkit's answers included, and only polkit is told.
// So a question not answered after a while is asked again, without a
// dialog: polkit then decides at once what its rules decide, and says when
// only a person could (the first question may then be at a dialog, and is
// awaited on). Again after 2 s, then each time twice as long, up to every
// 32 s, until the question's own timeout.
constexpr uint64_t kFirstRecheckUsec = 2'000'000;
constexpr uint64_t kLastRecheckUsec = 32'000'000;
constexpr uint64_t kRecheckTimeoutUsec = 25'000'000;

}  // namespace

// polkit's answer to a question: readable (read_error 0) or not.
struct BatchRequest::Decision {
  int read_error = 0;  // a negative errno; an error answered counts as unreadable
  bool authorized = false, challenge = false, dismissed = false;
};

BatchRequest::Decision BatchRequest::ReadDecision(sd_bus_message* reply) {
  Decision decision;
  if (sd_bus_message_is_method_error(reply, nullptr)) {
    decision.read_error = -EBADMSG;
    return decision;
  }
  int authorized = 0, challenge = 0;
  int r = sd_bus_message_enter_container(reply, 'r', "bba{ss}");
  if (r >= 0) r = sd_bus_message_read(reply, "bb", &authorized, &challenge);
  if (r >= 0) r = sd_bus_message_enter_container(reply, 'a', "{ss}");
  while (r > 0) {
    const char *key = nullptr, *value = nullptr;
    r = sd_bus_message_read(reply, "{ss}", &key, &value);
    if (r > 0 && std::string_view(key) == "polkit.dismissed" && std::string_view(value) == "true") {
      decision.dismissed = true;
    }
  }
  decision.read_error = std::min(r, 0);
  decision.authorized = authorized;
  decision.challenge = challenge;
  return decision;
}

BatchRequest::BatchRequest(Service& service, uint64_t id, sd_bus_message* call, uid_t caller,
                           platform::UniqueFd output, std::string word, std::vector<PlannedCommand> commands)
    : service_(service),
      id_(id),
      call_(Keep(call)),
      sender_(sd_bus_message_get_sender(call) ? sd_bus_message_get_sender(call) : ""),
      caller_(caller),
      output_(std::move(output)),
      word_(std::move(word)),
      commands_(std::move(commands)),
      cancel_id_("cmdrunnerd-" + std::to_string(getpid()) + "-" + std::to_string(id)) {}

BatchRequest::BatchRequest(Service& service, uint64_t id, sd_bus_message* call, uid_t caller,
                           platform::UniqueFd output, int32_t status, std::string report)
    : BatchRequest(service, id, call, caller, std::move(output), std::string(), {}) {
  answered_at_once_ = true;
  status_ = status;
  report_ = std::move(report);
}

BatchRequest::~BatchRequest() {
  // A request ends only once its cmdrunner has ended, but for one whose end
  // could not be watched: that one has been told to stop, and whoever
  // outlives it reaps it.
}

void BatchRequest::Start() {
  if (answered_at_once_) return WriteAnswer();
  Ask();
}

void BatchRequest::Ask() {
  const bool interactive = sd_bus_message_get_allow_interactive_authorization(call_.get()) > 0;
  LogAsked(caller_, commands_, interactive);
  // Nobody is asked to consent to what the dialog cannot show.
  const Consent consent = ComposeConsent(commands_);
  if (!consent.can_ask) {
    Log("refused before asking: " + consent.text);
    return ReplyError(agreement::kErrorCannotShow, consent.text);
  }
  consent_text_ = consent.text;
  std::string problem;
  const MessagePtr check = Question(interactive ? kAllowUserInteraction : 0u, cancel_id_, &problem);
  if (!check) return ReplyError(agreement::kErrorFailed, "cannot ask polkit: " + problem);
  sd_bus_slot* slot = nullptr;
  const int r = sd_bus_call_async(service_.Bus(), &slot, check.get(), &BatchRequest::OnAuthorization, this,
                                  service_.Options().polkit_timeout_usec);
  if (r < 0) return ReplyError(agreement::kErrorFailed, "cannot ask polkit: " + ErrorText(r));
  pending_call_.reset(slot);
  recheck_delay_usec_ = kFirstRecheckUsec;
  ArmRecheck();
}

MessagePtr BatchRequest::Question(uint32_t flags, const std::string& cancel_id, std::string* problem) const {
  sd_bus_message* raw = nullptr;
  int r = sd_bus_message_new_method_call(service_.Bus(), &raw, kPolkit, kPolkitPath, kPolkitAuthority,
                                         "CheckAuthorization");
  MessagePtr check(raw);
  if (r >= 0) r = sd_bus_message_append(raw, "(sa{sv})s", "system-bus-name", 1, "name", "s", sender_.c_str(),
                                        agreement::kRunBatchAction);
  if (r >= 0) r = sd_bus_message_open_container(raw, 'a', "{ss}");
  for (const auto& [key, value] : ConsentDetails(commands_, consent_text_)) {
    if (r >= 0) r = sd_bus_message_append(raw, "{ss}", key.c_str(), value.c_str());
  }
  if (r >= 0) r = sd_bus_message_close_container(raw);
  if (r >= 0) r = sd_bus_message_append(raw, "us", flags, cancel_id.c_str());
  if (r < 0) {
    *problem = ErrorText(r);
    return nullptr;
  }
  return check;
}

void BatchRequest::ArmRecheck() {
  sd_event_source* source = nullptr;
  const int r = sd_event_add_time_relative(service_.Event(), &source, CLOCK_MONOTONIC, recheck_delay_usec_, 100'000,
                                           &BatchRequest::OnRecheckDue, this);
  // Without it, a lost answer is waited for until the question times out.
  if (r < 0) return Log("polkit's answer cannot be checked again if it is lost: " + ErrorText(r));
  recheck_timer_.reset(source);
}

int BatchRequest::OnRecheckDue(sd_event_source*, uint64_t, void* userdata) {
  auto& self = *static_cast<BatchRequest*>(userdata);
  self.recheck_timer_.reset();
  if (!self.pending_call_ || self.caller_gone_) return 0;
  // Without a dialog and without a cancellation id: this question shows
  // nobody anything and needs no withdrawing.
  std::string problem;
  const MessagePtr check = self.Question(0, "", &problem);
  sd_bus_slot* slot = nullptr;
  const int r = check ? sd_bus_call_async(self.service_.Bus(), &slot, check.get(), &BatchRequest::OnRecheck, &self,
                                          kRecheckTimeoutUsec)
                      : -EINVAL;
  if (r < 0) return 0;
  self.recheck_call_.reset(slot);
  return 0;
}

int BatchRequest::OnRecheck(sd_bus_message* reply, void* userdata, sd_bus_error*) {
  auto& self = *static_cast<BatchRequest*>(userdata);
  self.recheck_call_.reset();
  if (!self.pending_call_ || self.caller_gone_) return 0;
  const Decision decision = ReadDecision(reply);
  if (decision.read_error == 0 && !decision.challenge) {
    // Decided without anyone: the first question's answer was lost on its
    // way (or will say the same). It is not withdrawn: polkit has answered
    // it, or, should a rule have changed meanwhile, its dialog's answer is
    // simply not heard.
    self.pending_call_.reset();
    self.Log(std::string("polkit's answer did not come; asked again without a dialog: ") +
             (decision.authorized ? "allowed" : "refused"));
    self.Act(decision);
    return 0;
  }
  // A dialog's answer is awaited (or polkit could not say): asked again
  // later, less often.
  self.recheck_delay_usec_ = std::min(self.recheck_delay_usec_ * 2, kLastRecheckUsec);
  self.ArmRecheck();
  return 0;
}

int BatchRequest::OnAuthorization(sd_bus_message* reply, void* userdata, sd_bus_error*) {
  auto& self = *static_cast<BatchRequest*>(userdata);
  self.pending_call_.reset();
  self.recheck_timer_.reset();
  self.recheck_call_.reset();
  if (const sd_bus_error* error = sd_bus_message_get_error(reply)) {
    // A question left unanswered for the whole timeout (an administrator
    // away from the dialog) is withdrawn, so that polkit drops its dialog.
    const bool timed_out =
        sd_bus_error_has_name(error, SD_BUS_ERROR_NO_REPLY) || sd_bus_error_has_name(error, SD_BUS_ERROR_TIMEOUT);
    if (timed_out) self.Withdraw();
    if (self.caller_gone_) {
      self.AnsweredAfterCallerLeft(timed_out ? "the question timed out and is withdrawn"
                                             : std::string("polkit answered with an error, ") + error->name);
      return 0;
    }
    self.Log(std::string("refused: polkit did not answer: ") + error->name);
    self.ReplyError(agreement::kErrorNotAuthorized,
                    std::string("polkit could not decide: ") + (error->message ? error->message : error->name));
    return 0;
  }
  const Decision decision = ReadDecision(reply);
  if (self.caller_gone_) {
    // Allowed or not, nobody is there any more to run the batch for.
    self.AnsweredAfterCallerLeft(std::string("polkit answered within the grace: ") +
                                 (decision.read_error < 0 ? "unreadably" : decision.authorized ? "allowed" : "refused"));
    return 0;
  }
  self.Act(decision);
  return 0;
}

void BatchRequest::Act(const Decision& decision) {
  if (decision.read_error < 0) {
    Log("refused: polkit's answer could not be read: " + ErrorText(decision.read_error));
    ReplyError(agreement::kErrorNotAuthorized, "polkit's answer could not be read");
  } else if (decision.authorized) {
    Run();
  } else if (decision.dismissed) {
    Log("refused: the dialog was dismissed");
    ReplyError(agreement::kErrorDismissed, "The authentication dialog was dismissed.");
  } else if (decision.challenge) {
    // polkit would take a password, but had nobody to ask it of.
    Log("refused: consent needs a dialog, and there was none (no authentication agent, or none allowed)");
    ReplyError(agreement::kErrorNoAgent,
               "Running this batch as the administrator needs authentication, and no authentication agent "
               "could ask for it.");
  } else {
    Log("refused: not authorised");
    ReplyError(agreement::kErrorNotAuthorized, "Not authorized to run this batch as the administrator.");
  }
}

void BatchRequest::Withdraw() {
  // No answer is wanted: the call goes out with no reply expected.
  const int r = sd_bus_call_method_async(service_.Bus(), nullptr, kPolkit, kPolkitPath, kPolkitAuthority,
                                         "CancelCheckAuthorization", nullptr, nullptr, "s", cancel_id_.c_str());
  if (r < 0) Log("the question could not be withdrawn: " + ErrorText(r));
}

void BatchRequest::AwaitAnswerOfGoneCaller() {
  sd_event_source* source = nullptr;
  const int r = sd_event_add_time_relative(service_.Event(), &source, CLOCK_MONOTONIC, kGoneCallerGraceUsec,
                                           100'000, &BatchRequest::OnGraceOver, this);
  if (r < 0) {
    // Without the timer the question could stay open for nobody.
    Log("the caller left: the question is withdrawn at once, as its grace cannot be timed: " + ErrorText(r));
    pending_call_.reset();
    Withdraw();
    return Finish();
  }
  grace_.reset(source);
  Log("the caller left: polkit's answer is awaited for " + GraceText() + ", then the question is withdrawn");
}

int BatchRequest::OnGraceOver(sd_event_source*, uint64_t, void* userdata) {
  auto& self = *static_cast<BatchRequest*>(userdata);
  self.grace_.reset();
  self.pending_call_.reset();
  self.Log("the caller left, and polkit has not answered in " + GraceText() + ": the question is withdrawn");
  self.Withdraw();
  self.Finish();
  return 0;
}

void BatchRequest::AnsweredAfterCallerLeft(const std::string& what) {
  Log("the caller left: " + what + "; nothing runs");
  Finish();
}

void BatchRequest::Run() {
  // cmdrunner writes to the pipe as any program does, waiting when it is
  // full; the caller may have left it not to wait.
  const int flags = fcntl(output_.Get(), F_GETFL);
  if (flags < 0 || fcntl(output_.Get(), F_SETFL, flags & ~O_NONBLOCK) < 0) {
    Log("allowed, but the caller's pipe cannot be set up: " + std::string(strerror(errno)));
    return ReplyError(agreement::kErrorFailed, "the output pipe cannot be set up: " + std::string(strerror(errno)));
  }
  // The batch's control group: whatever cmdrunner starts stays in it.
  std::string no_group;
  group_ = service_.Groups().MakeBatchGroup(&no_group);
  if (!no_group.empty()) Log("the batch runs without a control group of its own: " + no_group);
  try {
    child_ = StartCmdrunner(service_.Options().cmdrunner, word_, caller_, output_.Get(),
                            group_ ? group_->Directory() : -1, service_.StartedNice());
  } catch (const std::system_error& error) {
    Log(std::string("allowed, but cmdrunner could not be started: ") + error.what());
    return ReplyError(agreement::kErrorFailed, std::string("cmdrunner could not be started: ") + error.what());
  }
  // Only cmdrunner and the caller hold the pipe now (and the call, until
  // its reply).
  output_.Reset();
  Log("allowed: cmdrunner runs as process " + std::to_string(child_));
  sd_event_source* source = nullptr;
  const int r = sd_event_add_child(service_.Event(), &source, child_, WEXITED, &BatchRequest::OnExit, this);
  if (r < 0) {
    // Its end cannot be told to the caller: it must not run unwatched.
    Log("cmdrunner's end cannot be watched (" + ErrorText(r) + "): it is stopped");
    Stop();
    return ReplyError(agreement::kErrorFailed, "cannot watch cmdrunner: " + ErrorText(r));
  }
  exit_source_.reset(source);
}

int BatchRequest::OnExit(sd_event_source*, const siginfo_t* info, void* userdata) {
  auto& self = *static_cast<BatchRequest*>(userdata);
  // The source reaps the child (WEXITED without WNOWAIT).
  self.exit_source_.reset();
  self.child_ = -1;
  const bool signalled = info->si_code == CLD_KILLED || info->si_code == CLD_DUMPED;
  const int32_t status = signalled ? 0 : info->si_status & 0xFF;
  const int32_t signal = signalled ? info->si_status : 0;
  self.Log(signalled ? "cmdrunner ended by signal " + std::to_string(signal)
                     : "cmdrunner ended with status " + std::to_string(status));
  // cmdrunner's stop is over: a stopped batch's group is killed whole; one
  // that ended by itself keeps what it started, named in the log.
  self.service_.Left().Adopt(std::move(self.group_), self.stopped_, [&self](const std::string& line) { self.Log(line); });
  self.Reply(status, signal);
  return 0;
}

void BatchRequest::WriteAnswer() {
  // The service must never wait on a caller's pipe.
  const int flags = fcntl(output_.Get(), F_GETFL);
  if (flags < 0 || fcntl(output_.Get(), F_SETFL, flags | O_NONBLOCK) < 0) {
    return ReplyError(agreement::kErrorFailed, "the output pipe cannot be set up: " + std::string(strerror(errno)));
  }
  OnWritable(nullptr, output_.Get(), 0, this);
}

int BatchRequest::OnWritable(sd_event_source*, int fd, uint32_t, void* userdata) {
  auto& self = *static_cast<BatchRequest*>(userdata);
  while (!self.report_.empty()) {
    const ssize_t n = ::write(fd, self.report_.data(), self.report_.size());
    if (n > 0) {
      self.report_.erase(0, static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) {
      if (!self.writable_source_) {
        sd_event_source* source = nullptr;
        const int r = sd_event_add_io(self.service_.Event(), &source, fd, EPOLLOUT, &BatchRequest::OnWritable, &self);
        if (r < 0) {
          self.Log("the answer cannot be written: " + ErrorText(r));
          self.ReplyError(agreement::kErrorFailed, "the answer cannot be written: " + ErrorText(r));
          return 0;
        }
        self.writable_source_.reset(source);
      }
      return 0;
    }
    // Nobody reads the pipe any more: the caller is told the status all the
    // same, as cmdrunner's own end would be.
    self.Log("the caller's pipe lost its reader: " + std::string(n < 0 ? strerror(errno) : "nothing written"));
    break;
  }
  self.writable_source_.reset();
  self.output_.Reset();
  self.Reply(self.status_, 0);
  return 0;
}

void BatchRequest::Reply(int32_t status, int32_t signal) {
  if (finished_) return;
  if (caller_gone_ || !service_.Connected()) return Finish();
  sd_bus_message* raw = nullptr;
  int r = sd_bus_message_new_method_return(call_.get(), &raw);
  const MessagePtr reply(raw);
  if (r >= 0) r = sd_bus_message_append(raw, "ii", status, signal);
  if (r >= 0) r = sd_bus_send(service_.Bus(), raw, nullptr);
  if (r < 0) Log("the reply could not be sent: " + ErrorText(r));
  Finish();
}

void BatchRequest::CallerGone() {
  if (caller_gone_ || finished_) return;
  caller_gone_ = true;
  if (child_ > 0) {
    // Nobody waits for the report any more: cmdrunner stops its tool as it
    // does for any caller's SIGTERM, and its end is awaited here.
    Log("the caller left: cmdrunner is stopped");
    Stop();
    return;
  }
  if (pending_call_) return AwaitAnswerOfGoneCaller();
  if (writable_source_) {
    Log("the caller left: its answer is dropped");
  }
  Finish();
}

void BatchRequest::Stop() {
  stopped_ = true;
  StopCmdrunner(child_);
}

void BatchRequest::BusLost() {
  if (finished_) return;
  caller_gone_ = true;
  if (child_ > 0) {
    Log("the service lost the bus: cmdrunner is stopped");
    Stop();
    return;
  }
  if (pending_call_) Log("the service lost the bus: the question is dropped");
  Finish();
}

void BatchRequest::ReplyError(const char* name, const std::string& message) {
  if (!caller_gone_ && service_.Connected()) {
    // Spelled out: the library's macro is a C compound literal, which C++ lacks.
    const sd_bus_error error = {name, message.c_str(), 0};
    const int r = sd_bus_reply_method_error(call_.get(), &error);
    if (r < 0) Log("the refusal could not be sent: " + ErrorText(r));
  }
  Finish();
}

void BatchRequest::Finish() {
  if (finished_) return;
  finished_ = true;
  pending_call_.reset();
  grace_.reset();
  recheck_timer_.reset();
  recheck_call_.reset();
  writable_source_.reset();
  output_.Reset();
  service_.Retire(id_);
}

void BatchRequest::Log(const std::string& line) const { LogCall(caller_, line); }

}  // namespace service
