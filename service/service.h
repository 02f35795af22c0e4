#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/bus/bus_handles.h"
#include "service/batch_request.h"

namespace service {

struct ServiceOptions {
  std::string cmdrunner = "/usr/bin/cmdrunner";
  // How long the service waits with no call in hand before it leaves.
  uint64_t idle_usec = 10'000'000;
  // Connect to this bus address instead of the system bus (tests).
  std::string bus_address;
};

// cmdrunnerd: owns io.github.cmdrunner1 on the system bus and serves
// RunBatch calls, each in a BatchRequest of its own, until it has been idle
// for a while or is told to stop.
class Service {
 public:
  explicit Service(ServiceOptions options);
  // Connects, takes the name, and serves until idle. Returns the exit status.
  int Run();

  sd_bus* Bus() const { return bus_.get(); }
  sd_event* Event() const { return event_.get(); }
  const ServiceOptions& Options() const { return options_; }
  // The request is done: it is destroyed once the callback that ended it
  // has returned.
  void Retire(uint64_t id);

 private:
  static int OnRunBatch(sd_bus_message* call, void* self, sd_bus_error* error);
  static int OnIdle(sd_event_source*, uint64_t, void* self);
  static int OnPost(sd_event_source*, void* self);
  void ArmIdleTimer();

  ServiceOptions options_;
  EventPtr event_;
  BusPtr bus_;
  SlotPtr object_;
  SourcePtr idle_;
  SourcePtr post_;
  uint64_t next_id_ = 1;
  std::map<uint64_t, std::unique_ptr<BatchRequest>> requests_;
  std::vector<std::unique_ptr<BatchRequest>> retired_;
  bool leaving_ = false;
};

}  // namespace service
