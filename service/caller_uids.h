#pragma once

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/bus/bus_handles.h"
#include "service/caller_file_view.h"
#include "service/request_limits.h"

namespace service {

// Who each caller's connection belongs to, as the bus says, and that user's
// eyes for files. The bus is asked once per connection, without waiting,
// and the user database read once then: a unique name is never given twice
// and a connection's uid never changes. A call from a connection not
// known yet is held until the bus answers, so that the loop never waits on
// the bus, where a flood from someone else would make everybody wait.
class CallerUids {
 public:
  // What the bus said about one connection, with the calls held for it, in
  // the order they came.
  struct Answer {
    std::string sender;
    std::optional<uid_t> uid;
    // The connection had left before the bus could say: nobody to answer.
    bool left = false;
    // Why the bus did not say, when it did not.
    std::string problem;
    std::vector<MessagePtr> calls;
  };
  using OnAnswer = std::function<void(Answer)>;

  CallerUids(const Limits& limits, OnAnswer on_answer);
  CallerUids(const CallerUids&) = delete;
  CallerUids& operator=(const CallerUids&) = delete;
  ~CallerUids();

  std::optional<uid_t> Known(const std::string& sender) const;
  // The eyes of a known sender's user; null for one not known.
  const CallerEyes* Eyes(const std::string& sender) const;
  // Holds CALL until the bus says who SENDER is, asking it if nobody has
  // yet; or says why the call cannot be held (too many held already).
  std::optional<std::string> Hold(sd_bus* bus, sd_bus_message* call, const std::string& sender);
  // SENDER has left the bus: its uid is forgotten, its held calls dropped,
  // the question about it withdrawn.
  void Left(const std::string& sender);
  // Drops every held call and question (the bus is lost).
  void DropAll();
  size_t Held() const { return held_; }

 private:
  struct Lookup {
    CallerUids* owner = nullptr;
    sd_bus* bus = nullptr;
    std::string sender;
    SlotPtr question;
    int asked = 0;
    std::vector<MessagePtr> calls;
  };
  static int OnUid(sd_bus_message* reply, void* lookup, sd_bus_error*);
  // Asks the bus about LOOKUP's sender (again); a negative errno if it cannot.
  static int Ask(Lookup& lookup);

  Limits limits_;
  OnAnswer on_answer_;
  std::map<std::string, CallerEyes> known_;
  // By sender; each Lookup's address is the question's userdata.
  std::map<std::string, std::unique_ptr<Lookup>> lookups_;
  size_t held_ = 0;
};

}  // namespace service
