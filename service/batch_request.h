#pragma once

#include <signal.h>
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/process/unique_fd.h"
#include "service/batch_cgroup.h"
#include "service/batch_reading.h"
#include "platform/bus/bus_handles.h"

namespace service {

class Service;

// One admitted RunBatchToPipe call, from the first step to the reply. A
// batch that needs consent asks polkit, then runs cmdrunner with the
// caller's pipe as its standard output; a word cmdrunner would answer by
// itself has that report written to the pipe, as the pipe takes it. The
// reply carries the status once all is done. The caller leaving ends it at
// any step: the question is left to polkit for a short grace and withdrawn
// only if still open after it, the writing dropped, or cmdrunner stopped;
// nothing runs for a caller that has left. Every step waits on the event
// loop, so calls proceed side by side.
class BatchRequest {
 public:
  // A batch to ask about and run.
  BatchRequest(Service& service, uint64_t id, sd_bus_message* call, uid_t caller, platform::UniqueFd output,
               std::string word, std::vector<PlannedCommand> commands);
  // A word cmdrunner answers by itself: STATUS and REPORT with no question.
  BatchRequest(Service& service, uint64_t id, sd_bus_message* call, uid_t caller, platform::UniqueFd output,
               int32_t status, std::string report);
  BatchRequest(const BatchRequest&) = delete;
  BatchRequest& operator=(const BatchRequest&) = delete;
  ~BatchRequest();

  // Takes the first step. Any step may end the request (Service::Retire).
  void Start();
  // The caller's connection has left the bus.
  void CallerGone();
  // The service has lost the bus: nobody can answer or withdraw any more,
  // so nothing may go on running.
  void BusLost();
  // Tells cmdrunner to stop (its usual stop: SIGTERM, the grace period);
  // the batch's control group is killed whole once cmdrunner has ended.
  void Stop();

  uint64_t Id() const { return id_; }
  uid_t Caller() const { return caller_; }
  const std::string& Sender() const { return sender_; }

 private:
  struct Decision;
  static Decision ReadDecision(sd_bus_message* reply);
  static int OnAuthorization(sd_bus_message* reply, void* self, sd_bus_error*);
  // Runs the batch, or refuses it, as polkit decided.
  void Act(const Decision& decision);
  static int OnWritable(sd_event_source*, int fd, uint32_t events, void* self);
  static int OnExit(sd_event_source*, const siginfo_t* info, void* self);
  static int OnGraceOver(sd_event_source*, uint64_t, void* self);

  void Ask();
  // The question to polkit with FLAGS and CANCEL_ID, or null and why.
  MessagePtr Question(uint32_t flags, const std::string& cancel_id, std::string* problem) const;
  void ArmRecheck();
  static int OnRecheckDue(sd_event_source*, uint64_t, void* self);
  static int OnRecheck(sd_bus_message* reply, void* self, sd_bus_error*);
  void Withdraw();
  // The caller left while its question is with polkit.
  void AwaitAnswerOfGoneCaller();
  void AnsweredAfterCallerLeft(const std::string& what);
  void Run();
  void WriteAnswer();
  void Reply(int32_t status, int32_t signal);
  void ReplyError(const char* name, const std::string& message);
  void Finish();
  void Log(const std::string& line) const;

  Service& service_;
  const uint64_t id_;
  MessagePtr call_;
  const std::string sender_;
  const uid_t caller_;
  platform::UniqueFd output_;
  const std::string word_;
  const std::vector<PlannedCommand> commands_;
  const std::string cancel_id_;
  bool answered_at_once_ = false;
  int32_t status_ = 0;
  std::string report_;  // what is left to write of an answer at once
  bool caller_gone_ = false;
  bool finished_ = false;

  SlotPtr pending_call_;
  std::string consent_text_;
  // The question asked again, without a dialog, when the answer is overdue.
  SourcePtr recheck_timer_;
  SlotPtr recheck_call_;
  uint64_t recheck_delay_usec_ = 0;
  // Runs out the grace left to polkit once the caller has gone.
  SourcePtr grace_;
  SourcePtr writable_source_;
  pid_t child_ = -1;
  SourcePtr exit_source_;
  std::unique_ptr<BatchGroup> group_;
  // cmdrunner was told to stop: its group is killed whole once it ends.
  bool stopped_ = false;
};

}  // namespace service
