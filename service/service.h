#pragma once

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "service/batch_cgroup.h"
#include "service/batch_request.h"
#include "service/caller_uids.h"
#include "service/calls_in_turn.h"
#include "platform/bus/bus_handles.h"
#include "service/request_limits.h"
#include "service/word_reader.h"
#include "platform/process/unique_fd.h"
#include "service/left_groups.h"

namespace service {

struct ServiceOptions {
  std::string cmdrunner = "/usr/bin/cmdrunner";
  // How long the service waits with no call in hand before it leaves.
  uint64_t idle_usec = 10'000'000;
  // How long a question to polkit may stay open: long enough for a person
  // to read the dialog and type a password, the usual five minutes.
  uint64_t polkit_timeout_usec = 300'000'000;
  Limits limits;
  // Connect to this bus address instead of the system bus (tests).
  std::string bus_address;
};

// cmdrunnerd: owns io.github.cmdrunner1 on the system bus and serves
// RunBatchToPipe calls, each in a BatchRequest of its own, until it has
// been idle for a while, is told to stop, or loses the bus.
class Service {
 public:
  explicit Service(ServiceOptions options);
  // Connects, takes the name, and serves until idle. Returns the exit status.
  int Run();

  sd_bus* Bus() const { return bus_.get(); }
  sd_event* Event() const { return event_.get(); }
  const ServiceOptions& Options() const { return options_; }
  bool Connected() const { return !bus_lost_; }
  // Where batches' control groups are made, and those kept after their batch.
  ServiceGroups& Groups() { return *groups_; }
  LeftGroups& Left() { return *left_; }
  // The priority the service was started with, which cmdrunner gets.
  int StartedNice() const { return started_nice_; }
  // The request is done: it is destroyed once the callback that ended it
  // has returned.
  void Retire(uint64_t id);

 private:
  static int OnRunBatch(sd_bus_message* call, void* self, sd_bus_error* error);
  static int OnNameOwnerChanged(sd_bus_message* signal, void* self, sd_bus_error*);
  static int OnDisconnected(sd_bus_message* signal, void* self, sd_bus_error*);
  static int OnIdle(sd_event_source*, uint64_t, void* self);
  static int OnPost(sd_event_source*, void* self);
  static int OnNameReleased(sd_bus_message* reply, void* self, sd_bus_error*);
  static int OnTurn(sd_event_source*, void* self);
  // Takes a call whose caller is known to be UID off the bus: a place
  // under the limits, and a turn to have its word read; a refusal in ERROR.
  int TakeIn(sd_bus_message* call, uid_t uid, sd_bus_error* error);
  // The call whose word the reader has in hand.
  struct CallBeingRead {
    MessagePtr call;
    uid_t uid;
    platform::UniqueFd output;
    std::string word;
    std::string sender;
    // Its caller left meanwhile, or the bus went: nobody to answer.
    bool gone = false;
  };
  // Reads a taken call's word, here if short, else on the reader (1), or
  // says why not in ERROR.
  int BeginReading(sd_bus_message* call, uid_t uid, sd_bus_error* error);
  void OnRead(CallBeingRead read, BatchReading reading);
  // Starts the request for a call whose word is read (1), or says why not
  // in ERROR.
  int Serve(CallBeingRead& read, BatchReading reading, sd_bus_error* error);
  // Answers CALL with the refusal R/ERROR and frees its place.
  void Refused(sd_bus_message* call, uid_t uid, int r, sd_bus_error* error);
  // Gives back the places of calls that will not be served.
  void Drop(std::vector<CallsInTurn::Call> calls);
  // The bus said who made the calls held for a connection, or why not.
  void OnCallerKnown(CallerUids::Answer answer);
  void Admit(std::unique_ptr<BatchRequest> request);
  // No call in hand, none held or waiting for its turn.
  bool Idle() const { return requests_.empty() && callers_.Held() == 0 && waiting_.Empty() && !being_read_; }
  // Once idle: leaves when leaving, or starts the idle time again.
  void Settle();
  void ArmIdleTimer();

  ServiceOptions options_;
  std::unique_ptr<ServiceGroups> groups_;
  EventPtr event_;
  BusPtr bus_;
  SlotPtr object_;
  SlotPtr owner_watch_;
  SlotPtr disconnect_watch_;
  SourcePtr idle_;
  SourcePtr post_;
  // Serves the calls waiting for their turn, when nothing else is due.
  SourcePtr turn_;
  SlotPtr release_;
  RequestLimits limits_;
  std::unique_ptr<LeftGroups> left_;
  uint64_t next_id_ = 1;
  std::map<uint64_t, std::unique_ptr<BatchRequest>> requests_;
  // The requests of each caller's connection, by its unique name.
  std::multimap<std::string, uint64_t> by_sender_;
  CallerUids callers_;
  CallsInTurn waiting_;
  std::optional<CallBeingRead> being_read_;
  // Last: its thread is stopped before anything it reports to goes.
  WordReader reader_;
  // Busy refusals are logged once a second per user, with a count: a flood
  // must not turn into a flood of log lines, each a write the loop waits on.
  struct BusyLog {
    uint64_t last_usec = 0;
    uint64_t unlogged = 0;
  };
  std::map<uid_t, BusyLog> busy_log_;
  // The same for calls refused before the bus said who made them.
  BusyLog unknown_busy_log_;
  void LogBusy(uid_t uid, const std::string& refusal);
  void LogBusyUnknown(const std::string& sender, const std::string& refusal);
  // Whether a line is due now for LOG; counts the refusal if not.
  bool BusyLineDue(BusyLog& log);
  std::vector<std::unique_ptr<BatchRequest>> retired_;
  bool leaving_ = false;
  // The bus has said the name is given up: no call comes any more.
  bool released_ = false;
  bool bus_lost_ = false;
  int started_nice_ = 0;
};

}  // namespace service
