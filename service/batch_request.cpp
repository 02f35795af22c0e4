#include "service/batch_request.h"

#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "agreement/bus_names.h"
#include "platform/text/shell_words.h"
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
// The system bus carries messages of up to 32 MiB by default: a report is
// kept to a little less, the rest read and dropped.
constexpr size_t kLongestReport = 32 * 1024 * 1024 - 64 * 1024;

std::string UserName(uid_t uid) {
  std::vector<char> buffer(16384);
  passwd entry{}, *found = nullptr;
  if (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || !found) return "uid " + std::to_string(uid);
  return platform::QuoteWord(found->pw_name) + " (uid " + std::to_string(uid) + ")";
}

}  // namespace

BatchRequest::BatchRequest(Service& service, uint64_t id, sd_bus_message* call, std::string word,
                           std::vector<PlannedCommand> commands)
    : service_(service),
      id_(id),
      call_(Keep(call)),
      sender_(sd_bus_message_get_sender(call) ? sd_bus_message_get_sender(call) : ""),
      word_(std::move(word)),
      commands_(std::move(commands)),
      cancel_id_("cmdrunnerd-" + std::to_string(getpid()) + "-" + std::to_string(id)) {}

BatchRequest::~BatchRequest() {
  // A child still running has lost its reader with output_ closed: the
  // hang-up rule stops it. It is reaped by whoever outlives it (init, once
  // the service has gone; the event loop otherwise).
}

void BatchRequest::Start() {
  sd_bus* bus = service_.Bus();
  // Watch first: the bus handles our calls in order, so a caller that
  // leaves after the match is in place is seen leaving, and one that left
  // before has no uid to give.
  const std::string match =
      "type='signal',sender='org.freedesktop.DBus',path='/org/freedesktop/DBus',"
      "interface='org.freedesktop.DBus',member='NameOwnerChanged',arg0='" +
      sender_ + "'";
  sd_bus_slot* slot = nullptr;
  int r = sd_bus_add_match_async(bus, &slot, match.c_str(), &BatchRequest::OnNameOwnerChanged, nullptr, this);
  if (r < 0) return ReplyError(agreement::kErrorFailed, "cannot watch the caller: " + std::string(strerror(-r)));
  caller_watch_.reset(slot);
  // Who the caller is comes from the bus: the uid of its connection.
  r = sd_bus_call_method_async(bus, &slot, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                               "GetConnectionUnixUser", &BatchRequest::OnCallerUid, this, "s", sender_.c_str());
  if (r < 0) return ReplyError(agreement::kErrorFailed, "cannot ask the bus who called: " + std::string(strerror(-r)));
  pending_call_.reset(slot);
}

int BatchRequest::OnNameOwnerChanged(sd_bus_message* signal, void* userdata, sd_bus_error*) {
  auto& self = *static_cast<BatchRequest*>(userdata);
  const char *name = nullptr, *old_owner = nullptr, *new_owner = nullptr;
  if (sd_bus_message_read(signal, "sss", &name, &old_owner, &new_owner) < 0) return 0;
  if (self.sender_ == name && new_owner[0] == '\0') self.CallerGone();
  return 0;
}

int BatchRequest::OnCallerUid(sd_bus_message* reply, void* userdata, sd_bus_error*) {
  auto& self = *static_cast<BatchRequest*>(userdata);
  self.pending_call_.reset();
  uint32_t uid = 0;
  if (sd_bus_message_is_method_error(reply, nullptr) || sd_bus_message_read(reply, "u", &uid) < 0) {
    // The caller left before it could be named.
    self.Finish();
    return 0;
  }
  self.caller_ = uid;
  self.Ask();
  return 0;
}

void BatchRequest::Ask() {
  sd_bus* bus = service_.Bus();
  sd_bus_message* raw = nullptr;
  int r = sd_bus_message_new_method_call(bus, &raw, kPolkit, kPolkitPath, kPolkitAuthority, "CheckAuthorization");
  if (r < 0) return ReplyError(agreement::kErrorFailed, "cannot ask polkit: " + std::string(strerror(-r)));
  const MessagePtr check(raw);
  r = sd_bus_message_append(raw, "(sa{sv})s", "system-bus-name", 1, "name", "s", sender_.c_str(),
                            agreement::kRunBatchAction);
  if (r >= 0) r = sd_bus_message_open_container(raw, 'a', "{ss}");
  for (const auto& [key, value] : ConsentDetails(commands_)) {
    if (r >= 0) r = sd_bus_message_append(raw, "{ss}", key.c_str(), value.c_str());
  }
  if (r >= 0) r = sd_bus_message_close_container(raw);
  const bool interactive = sd_bus_message_get_allow_interactive_authorization(call_.get()) > 0;
  if (r >= 0) r = sd_bus_message_append(raw, "us", interactive ? kAllowUserInteraction : 0u, cancel_id_.c_str());
  if (r < 0) return ReplyError(agreement::kErrorFailed, "cannot ask polkit: " + std::string(strerror(-r)));
  // An administrator may take their time over the dialog.
  sd_bus_slot* slot = nullptr;
  r = sd_bus_call_async(bus, &slot, raw, &BatchRequest::OnAuthorization, this, UINT64_MAX);
  if (r < 0) return ReplyError(agreement::kErrorFailed, "cannot ask polkit: " + std::string(strerror(-r)));
  pending_call_.reset(slot);
  Log("asks to run " + std::to_string(commands_.size()) + " command" + (commands_.size() == 1 ? "" : "s") +
      (interactive ? "" : " (no dialog allowed)"));
}

int BatchRequest::OnAuthorization(sd_bus_message* reply, void* userdata, sd_bus_error*) {
  auto& self = *static_cast<BatchRequest*>(userdata);
  self.pending_call_.reset();
  if (const sd_bus_error* error = sd_bus_message_get_error(reply)) {
    self.Log(std::string("refused: polkit did not answer: ") + error->name);
    self.ReplyError(agreement::kErrorNotAuthorized,
                    std::string("polkit could not decide: ") + (error->message ? error->message : error->name));
    return 0;
  }
  int authorized = 0, challenge = 0;
  bool dismissed = false;
  int r = sd_bus_message_enter_container(reply, 'r', "bba{ss}");
  if (r >= 0) r = sd_bus_message_read(reply, "bb", &authorized, &challenge);
  if (r >= 0) r = sd_bus_message_enter_container(reply, 'a', "{ss}");
  while (r > 0) {
    const char *key = nullptr, *value = nullptr;
    r = sd_bus_message_read(reply, "{ss}", &key, &value);
    if (r > 0 && std::string_view(key) == "polkit.dismissed" && std::string_view(value) == "true") dismissed = true;
  }
  if (r < 0) {
    self.ReplyError(agreement::kErrorNotAuthorized, "polkit's answer could not be read");
    return 0;
  }
  if (!authorized) {
    self.Log(dismissed ? "refused: the dialog was dismissed" : "refused: not authorised");
    if (dismissed) {
      self.ReplyError(agreement::kErrorDismissed, "The authentication dialog was dismissed.");
    } else {
      self.ReplyError(agreement::kErrorNotAuthorized, "Not authorized to run this batch as the administrator.");
    }
    return 0;
  }
  self.Run();
  return 0;
}

void BatchRequest::Run() {
  CmdrunnerChild child;
  try {
    child = StartCmdrunner(service_.Options().cmdrunner, word_, caller_);
  } catch (const std::system_error& error) {
    Log(std::string("allowed, but cmdrunner could not be started: ") + error.what());
    return ReplyError(agreement::kErrorFailed, std::string("cmdrunner could not be started: ") + error.what());
  }
  Log("allowed: cmdrunner runs as process " + std::to_string(child.pid));
  child_ = child.pid;
  output_ = std::move(child.output);
  fcntl(output_.Get(), F_SETFL, fcntl(output_.Get(), F_GETFL) | O_NONBLOCK);
  sd_event_source* source = nullptr;
  int r = sd_event_add_child(service_.Event(), &source, child_, WEXITED, &BatchRequest::OnExit, this);
  if (r < 0) {
    // Without a watch the child cannot be reaped here; losing its reader stops it.
    output_.Reset();
    return ReplyError(agreement::kErrorFailed, "cannot watch cmdrunner: " + std::string(strerror(-r)));
  }
  exit_source_.reset(source);
  r = sd_event_add_io(service_.Event(), &source, output_.Get(), EPOLLIN, &BatchRequest::OnOutput, this);
  if (r < 0) {
    output_.Reset();
    output_done_ = true;
    return;
  }
  output_source_.reset(source);
}

int BatchRequest::OnOutput(sd_event_source*, int fd, uint32_t, void* userdata) {
  auto& self = *static_cast<BatchRequest*>(userdata);
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      const size_t room = kLongestReport - std::min(kLongestReport, self.report_.size());
      self.report_.append(buffer, std::min(room, static_cast<size_t>(n)));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) return 0;
    break;  // the end, or an error that ends it the same
  }
  self.output_source_.reset();
  self.output_.Reset();
  self.output_done_ = true;
  self.MaybeReply();
  return 0;
}

int BatchRequest::OnExit(sd_event_source*, const siginfo_t* info, void* userdata) {
  auto& self = *static_cast<BatchRequest*>(userdata);
  self.exit_info_ = *info;
  self.exited_ = true;
  // The source reaps the child (WEXITED without WNOWAIT).
  self.MaybeReply();
  return 0;
}

void BatchRequest::MaybeReply() {
  if (!exited_ || !output_done_ || finished_) return;
  const bool signalled = exit_info_.si_code == CLD_KILLED || exit_info_.si_code == CLD_DUMPED;
  const int32_t status = signalled ? 0 : exit_info_.si_status & 0xFF;
  const int32_t signal = signalled ? exit_info_.si_status : 0;
  Log(signalled ? "cmdrunner ended by signal " + std::to_string(signal)
                : "cmdrunner ended with status " + std::to_string(status));
  if (caller_gone_) return Finish();
  sd_bus_message* raw = nullptr;
  int r = sd_bus_message_new_method_return(call_.get(), &raw);
  const MessagePtr reply(raw);
  if (r >= 0) r = sd_bus_message_append(raw, "ii", status, signal);
  if (r >= 0) r = sd_bus_message_append_array(raw, 'y', report_.data(), report_.size());
  if (r >= 0) r = sd_bus_send(service_.Bus(), raw, nullptr);
  if (r < 0) Log("the reply could not be sent: " + std::string(strerror(-r)));
  Finish();
}

void BatchRequest::CallerGone() {
  if (caller_gone_ || finished_) return;
  caller_gone_ = true;
  caller_watch_.reset();
  if (child_ > 0) {
    // cmdrunner sees its reader gone and stops the tool, as it does for any
    // caller that hangs up; its end is awaited here.
    Log("the caller left: cmdrunner's output is closed");
    output_source_.reset();
    output_.Reset();
    output_done_ = true;
    MaybeReply();
    return;
  }
  if (pending_call_) {
    Log("the caller left: the question is withdrawn");
    sd_bus_call_method_async(service_.Bus(), nullptr, kPolkit, kPolkitPath, kPolkitAuthority,
                             "CancelCheckAuthorization", nullptr, nullptr, "s", cancel_id_.c_str());
  }
  Finish();
}

void BatchRequest::ReplyError(const char* name, const std::string& message) {
  if (!caller_gone_) {
    // Spelled out: the library's macro is a C compound literal, which C++ lacks.
    const sd_bus_error error = {name, message.c_str(), 0};
    sd_bus_reply_method_error(call_.get(), &error);
  }
  Finish();
}

void BatchRequest::Finish() {
  if (finished_) return;
  finished_ = true;
  pending_call_.reset();
  caller_watch_.reset();
  service_.Retire(id_);
}

void BatchRequest::Log(const std::string& line) const {
  const std::string who = caller_ == static_cast<uid_t>(-1) ? "caller " + sender_ : UserName(caller_);
  syslog(LOG_AUTHPRIV | LOG_NOTICE, "%s: %s", who.c_str(), line.c_str());
}

}  // namespace service
