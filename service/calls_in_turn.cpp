/*
 * Keeps waiting calls in one queue per uid and serves them round-robin by uid: Next starts at the
 * uid just above the one served last, wraps to the lowest, and takes that user's oldest call. An
 * emptied queue leaves the map, so only users with calls waiting are in it.
 */
#include "service/calls_in_turn.h"

#include <string_view>
#include <utility>

namespace service {

void CallsInTurn::Push(uid_t user, MessagePtr message) { by_user_[user].push_back(std::move(message)); }

std::optional<CallsInTurn::Call> CallsInTurn::Next() {
  return Next([](sd_bus_message*) { return true; });
}

std::optional<CallsInTurn::Call> CallsInTurn::Next(const std::function<bool(sd_bus_message*)>& eligible) {
  if (by_user_.empty()) return std::nullopt;
  // upper_bound works even if the user served last has left the map: with 1000 served last and
  // queues for 500 and 1200, 1200 comes next, then 500.
  const auto first = served_last_ ? by_user_.upper_bound(*served_last_) : by_user_.begin();
  auto turn = first == by_user_.end() ? by_user_.begin() : first;
  // Each queue is tried at most once; if no user's oldest call is eligible, nothing is taken and
  // served_last_ stays as it was.
  for (size_t looked = 0; !eligible(turn->second.front().get()); ++looked) {
    if (looked + 1 == by_user_.size()) return std::nullopt;
    if (++turn == by_user_.end()) turn = by_user_.begin();
  }
  Call call{turn->first, std::move(turn->second.front())};
  turn->second.pop_front();
  if (turn->second.empty()) by_user_.erase(turn);
  served_last_ = call.user;
  return call;
}

std::vector<CallsInTurn::Call> CallsInTurn::DropSender(const std::string& sender) {
  std::vector<Call> dropped;
  for (auto user = by_user_.begin(); user != by_user_.end();) {
    auto& calls = user->second;
    for (auto call = calls.begin(); call != calls.end();) {
      const char* from = sd_bus_message_get_sender(call->get());
      if (from && std::string_view(from) == sender) {
        dropped.push_back({user->first, std::move(*call)});
        call = calls.erase(call);
      } else {
        ++call;
      }
    }
    user = calls.empty() ? by_user_.erase(user) : std::next(user);
  }
  return dropped;
}

std::vector<CallsInTurn::Call> CallsInTurn::DropAll() {
  std::vector<Call> dropped;
  for (auto& [user, calls] : by_user_) {
    for (auto& call : calls) dropped.push_back({user, std::move(call)});
  }
  by_user_.clear();
  return dropped;
}

}  // namespace service
