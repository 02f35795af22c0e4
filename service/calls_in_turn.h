#pragma once

#include <sys/types.h>

#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/bus/bus_handles.h"

namespace service {

// Calls taken off the bus, waiting for their word to be read, served one
// user at a time in turn. The service takes calls off the bus as fast as
// they come and reads words here, between its other work: a user who
// floods it waits behind their own calls, and everyone else's call, and
// every answer the service waits for (the bus's, polkit's), is one word
// away rather than a bus queue of someone else's words away.
class CallsInTurn {
 public:
  struct Call {
    uid_t user;
    MessagePtr message;
  };

  void Push(uid_t user, MessagePtr message);
  // The next user's oldest call, after the user served last; none when no
  // call waits.
  std::optional<Call> Next();
  // The same among the users whose oldest call ELIGIBLE takes: the others
  // keep their turn.
  std::optional<Call> Next(const std::function<bool(sd_bus_message*)>& eligible);
  // Takes out the calls of a connection that has left; each still holds
  // its user's place.
  std::vector<Call> DropSender(const std::string& sender);
  std::vector<Call> DropAll();
  bool Empty() const { return by_user_.empty(); }

 private:
  std::map<uid_t, std::deque<MessagePtr>> by_user_;
  std::optional<uid_t> served_last_;
};

}  // namespace service
