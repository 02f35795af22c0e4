#pragma once

#include <sys/types.h>

#include <cstddef>
#include <map>
#include <optional>
#include <string>

namespace service {

// How many calls the service holds at once, for each user and for all: a
// call held is one being read out to its caller, waiting for polkit, or
// running. Each holds a question to polkit (the bus lets one connection
// wait for 128 answers in all), a child, or bytes for a pipe, so one user
// may hold a few, and all users together a bounded number, whatever they
// send.
struct Limits {
  // A person runs a batch or two at a time; a program a few in parallel.
  size_t per_user = 8;
  // Well under the bus's 128 answers one connection may wait for, so that a
  // question to polkit is never refused for want of room.
  size_t overall = 64;
};

class RequestLimits {
 public:
  explicit RequestLimits(Limits limits) : limits_(limits) {}

  // Takes a place for one of the user's calls, or says why there is none.
  std::optional<std::string> Admit(uid_t user);
  // Gives back a place that Admit took.
  void Release(uid_t user);

  size_t Held() const { return held_; }

 private:
  Limits limits_;
  size_t held_ = 0;
  std::map<uid_t, size_t> by_user_;
};

}  // namespace service
