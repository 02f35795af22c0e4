#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/bus/bus_handles.h"
#include "platform/process/unique_fd.h"
#include "service/batch_reading.h"

namespace service {

class Service;

// One RunBatch call that needs consent, from the question to the reply:
// who the caller is (from the bus), polkit's answer, cmdrunner's run. The
// caller leaving the bus ends it at any step: the question is withdrawn,
// or cmdrunner loses its reader and stops. Every step waits on the event
// loop, so any number of calls proceed side by side.
class BatchRequest {
 public:
  BatchRequest(Service& service, uint64_t id, sd_bus_message* call, std::string word,
               std::vector<PlannedCommand> commands);
  BatchRequest(const BatchRequest&) = delete;
  BatchRequest& operator=(const BatchRequest&) = delete;
  ~BatchRequest();

  // Watches the caller and asks the bus who it is. False when the bus
  // refused (the request is finished).
  void Start();

 private:
  static int OnNameOwnerChanged(sd_bus_message* signal, void* self, sd_bus_error*);
  static int OnCallerUid(sd_bus_message* reply, void* self, sd_bus_error*);
  static int OnAuthorization(sd_bus_message* reply, void* self, sd_bus_error*);
  static int OnOutput(sd_event_source*, int fd, uint32_t events, void* self);
  static int OnExit(sd_event_source*, const siginfo_t* info, void* self);

  void Ask();
  void Run();
  void CallerGone();
  void MaybeReply();
  void ReplyError(const char* name, const std::string& message);
  void Finish();
  void Log(const std::string& line) const;

  Service& service_;
  const uint64_t id_;
  MessagePtr call_;
  const std::string sender_;
  const std::string word_;
  const std::vector<PlannedCommand> commands_;
  const std::string cancel_id_;
  uid_t caller_ = static_cast<uid_t>(-1);
  bool caller_gone_ = false;
  bool finished_ = false;

  SlotPtr caller_watch_;
  SlotPtr pending_call_;

  pid_t child_ = -1;
  platform::UniqueFd output_;
  SourcePtr output_source_;
  SourcePtr exit_source_;
  bool output_done_ = false;
  bool exited_ = false;
  siginfo_t exit_info_{};
  std::string report_;
};

}  // namespace service
