#include "service/caller_uids.h"

#include <cstring>
#include <utility>

namespace service {

namespace {

constexpr const char* kBusDriver = "org.freedesktop.DBus";
constexpr const char* kBusPath = "/org/freedesktop/DBus";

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
    lookup->sender = sender;
    sd_bus_slot* slot = nullptr;
    const int r = sd_bus_call_method_async(bus, &slot, kBusDriver, kBusPath, kBusDriver, "GetConnectionUnixUser",
                                           &CallerUids::OnUid, lookup.get(), "s", sender.c_str());
    if (r < 0) return std::string("the bus cannot be asked who called: ") + strerror(-r);
    // The question has sd-bus's default timeout (25 s): a caller would
    // have given up on its own call by then.
    lookup->question.reset(slot);
    found = lookups_.emplace(sender, std::move(lookup)).first;
  }
  found->second->calls.push_back(Keep(call));
  ++held_;
  return std::nullopt;
}

int CallerUids::OnUid(sd_bus_message* reply, void* userdata, sd_bus_error*) {
  auto& lookup = *static_cast<Lookup*>(userdata);
  CallerUids& self = *lookup.owner;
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
