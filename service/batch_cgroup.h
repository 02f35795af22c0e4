#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/process/unique_fd.h"

// Control groups (cgroup v2) for the service's batches: each batch's
// cmdrunner starts in a group of its own, which holds whatever it starts,
// whichever session or process group that moves to, so that the batch can be
// killed whole and what it leaves can be named.
namespace service {

// The mount point of the cgroup v2 hierarchy in a /proc/PID/mountinfo text;
// empty when none is mounted.
std::string UnifiedMountPoint(std::string_view mountinfo);

// A process's group in the v2 hierarchy, from its /proc/PID/cgroup text (the
// "0::" line); empty when it has none.
std::string UnifiedGroupPath(std::string_view proc_cgroup);

// The program a process runs (its executable's path), for the log.
std::string ProgramOf(pid_t pid);

// One batch's group.
class BatchGroup {
 public:
  BatchGroup(std::string path, platform::UniqueFd directory);
  // Removes the group when it is empty; a group still holding processes stays.
  ~BatchGroup();
  BatchGroup(const BatchGroup&) = delete;
  BatchGroup& operator=(const BatchGroup&) = delete;

  const std::string& Path() const { return path_; }
  // The group's directory, for clone3's CLONE_INTO_CGROUP.
  int Directory() const { return directory_.Get(); }
  // The file whose change tells that the group has emptied ("populated 0").
  std::string EventsPath() const { return path_ + "/cgroup.events"; }

  // SIGKILL to every process in it and in any group made below it
  // (cgroup.kill). False when the kernel refused.
  bool Kill() const;
  // Whether any process is in it or below it.
  bool Populated() const;
  // The processes in it and below it, lowest pid first.
  std::vector<pid_t> Processes() const;
  // Removes it and the groups made below it; true when it is gone.
  bool Remove();

 private:
  std::string path_;
  platform::UniqueFd directory_;
  bool removed_ = false;
};

// The service's groups: a leaf that holds the service itself, beside which
// each batch gets a group. Under systemd the service's own group is the
// unit's, which Delegate=yes hands to it; elsewhere the service makes a group
// of its own (cmdrunnerd-PID) below the one it was started in, and removes it
// when it leaves, if no batch has left something running there.
class ServiceGroups {
 public:
  // Looks at this process's group and the system (/proc/self, systemd's
  // /run/systemd/system) and sets up there.
  static std::unique_ptr<ServiceGroups> ForThisProcess();

  // OWN_DIRECTORY is the group this process is in. DELEGATED: it is ours to
  // divide (systemd's Delegate=yes), rather than one to make ours inside.
  ServiceGroups(std::string own_directory, bool delegated);
  ~ServiceGroups();
  ServiceGroups(const ServiceGroups&) = delete;
  ServiceGroups& operator=(const ServiceGroups&) = delete;

  // Whether batches get groups; when not, Problem() says why.
  bool Enabled() const { return problem_.empty(); }
  const std::string& Problem() const { return problem_; }
  // Where the service's leaf and the batches' groups are.
  const std::string& Base() const { return base_; }

  // A new, empty group for a batch. Null when groups are off, or when this
  // one could not be made (WHY says so then).
  std::unique_ptr<BatchGroup> MakeBatchGroup(std::string* why);

 private:
  void SetUp(bool delegated);

  std::string own_;
  std::string base_;
  std::string problem_;
  bool made_base_ = false;
  bool moved_ = false;
  uint64_t next_batch_ = 1;
};

}  // namespace service
