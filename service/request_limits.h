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
  // Calls held until the bus says who a new connection's user is: counted
  // apart, since their user is not known yet. Each new connection holds one
  // question to the bus (beside the questions to polkit, under the same 128
  // answers) and its calls' words in memory, so both are bounded, and a
  // flood of new connections is refused Busy rather than held. As many per
  // connection as per user, so a burst on a new connection fares as on a
  // known one; in all, enough that a few flooding connections leave room
  // for others, and with the calls in hand under the bus's 128 answers.
  size_t unknown_per_connection = 8;
  size_t unknown_overall = 48;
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
