/*
 * Counts held calls per user and overall, refusing with a reason once either cap is reached; each
 * Admit needs a matching Release.
 */
#include "service/request_limits.h"

namespace service {

std::optional<std::string> RequestLimits::Admit(uid_t user) {
  size_t& mine = by_user_[user];
  if (mine >= limits_.per_user) {
    // The lookup above inserted a zero count, dropped here so that a refused user leaves no entry.
    if (mine == 0) by_user_.erase(user);
    return "this user has " + std::to_string(mine) + " calls in hand already, the most the service holds for one user";
  }
  if (held_ >= limits_.overall) {
    if (mine == 0) by_user_.erase(user);
    return "the service holds " + std::to_string(held_) + " calls already, the most it holds at once";
  }
  ++mine;
  ++held_;
  return std::nullopt;
}

void RequestLimits::Release(uid_t user) {
  const auto found = by_user_.find(user);
  if (found == by_user_.end() || found->second == 0) return;
  if (--found->second == 0) by_user_.erase(found);
  --held_;
}

}  // namespace service
