#include "service/caller_uids.h"

#include <cstring>
#include <utility>

namespace service {

namespace {

constexpr const char* kBusDriver = "org.freedesktop.DBus";
constexpr const char* kBusPath = "/org/freedesktop/DBus";
// While the service's queue in the bus is full (the system bus lets 64
// descriptors wait for one connection, and each call brings one), the bus
// drops its own answers to the service rather than wait. So the question is
// asked again after a short wait, a few times, within the 25 s a caller
// waits for its call by default.
constexpr uint64_t kAnswerWaitUsec = 4'000'000;
constexpr int kTimesAsked = 5;

}  // namespace

CallerUids::CallerUids(const Limits& limits, OnAnswer on_answer)
    : limits_(limits), on_answer_(std::move(on_answer)) {}

CallerUids::~CallerUids() = default;

std::optional<uid_t> CallerUids::Known(const std::string& sender) const {
  const auto found = known_.find(sender);
  if (found == known_.end()) return std::nullopt;
  return found->second.uid;
}

const CallerEyes* CallerUids::Eyes(const std::string& sender) const {
  const auto found = known_.find(sender);
  return found == known_.end() ? nullptr : &found->second;
}

std::optional<std::string> CallerUids::Hold(sd_bus* bus, sd_bus_message* call, const std::string& sender) {
  auto found = lookups_.find(sender);
  if (found != lookups_.end() && found->second->calls.size() >= limits_.unknown_per_connection) {
    return "this connection has " + std::to_string(found->second->calls.size()) +
           " calls waiting for the bus to say who made them, the most the service holds for one connection";
  }
  if (held_ >= limits_.unknown_overall) {
    return "the service holds " + std::to_string(held_) +
           " calls waiting for the bus to say who made them, the most it holds at once";
  }
  if (found == lookups_.end()) {
    auto lookup = std::make_unique<Lookup>();
    lookup->owner = this;
    lookup->bus = bus;
    lookup->sender = sender;
    if (const int r = Ask(*lookup); r < 0) return std::string("the bus cannot be asked who called: ") + strerror(-r);
    found = lookups_.emplace(sender, std::move(lookup)).first;
  }
  found->second->calls.push_back(Keep(call));
  ++held_;
  return std::nullopt;
}

int CallerUids::Ask(Lookup& lookup) {
  sd_bus_message* raw = nullptr;
  int r = sd_bus_message_new_method_call(lookup.bus, &raw, kBusDriver, kBusPath, kBusDriver, "GetConnectionUnixUser");
  const MessagePtr question(raw);
  if (r >= 0) r = sd_bus_message_append(raw, "s", lookup.sender.c_str());
  sd_bus_slot* slot = nullptr;
  if (r >= 0) r = sd_bus_call_async(lookup.bus, &slot, raw, &CallerUids::OnUid, &lookup, kAnswerWaitUsec);
  if (r < 0) return r;
  lookup.question.reset(slot);
  ++lookup.asked;
  return 0;
}

int CallerUids::OnUid(sd_bus_message* reply, void* userdata, sd_bus_error*) {
  auto& lookup = *static_cast<Lookup*>(userdata);
  CallerUids& self = *lookup.owner;
  const sd_bus_error* unanswered = sd_bus_message_get_error(reply);
  if (unanswered && sd_bus_error_has_name(unanswered, SD_BUS_ERROR_NO_REPLY) && lookup.asked < kTimesAsked) {
    // The old question's slot goes once this callback has returned: sd-bus
    // holds its own reference while it runs.
    if (Ask(lookup) >= 0) return 0;
  }
  const auto found = self.lookups_.find(lookup.sender);
  if (found == self.lookups_.end()) return 0;
  // Out of the table before anyone hears of it: answering a call may lead
  // to a new Hold for the same sender.
  std::unique_ptr<Lookup> done = std::move(found->second);
  self.lookups_.erase(found);
  self.held_ -= done->calls.size();
  Answer answer;
  answer.sender = done->sender;
  answer.calls = std::move(done->calls);
  uint32_t uid = 0;
  if (const sd_bus_error* error = sd_bus_message_get_error(reply)) {
    answer.left = sd_bus_error_has_name(error, SD_BUS_ERROR_NAME_HAS_NO_OWNER);
    answer.problem = error->message ? error->message : error->name;
  } else if (const int r = sd_bus_message_read(reply, "u", &uid); r < 0) {
    answer.problem = std::string("the bus's answer could not be read: ") + strerror(-r);
  } else {
    self.known_[answer.sender] = CallerEyes::Of(uid);
    answer.uid = uid;
  }
  // The question's slot goes once its callback has returned: sd-bus holds
  // its own reference while it runs.
  done->question.reset();
  self.on_answer_(std::move(answer));
  return 0;
}

void CallerUids::Left(const std::string& sender) {
  known_.erase(sender);
  const auto found = lookups_.find(sender);
  if (found == lookups_.end()) return;
  held_ -= found->second->calls.size();
  lookups_.erase(found);
}

void CallerUids::DropAll() {
  lookups_.clear();
  held_ = 0;
}

}  // namespace service
