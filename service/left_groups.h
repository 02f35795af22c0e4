#pragma once

#include <systemd/sd-event.h>

#include <functional>
#include <list>
#include <memory>
#include <string>

#include "service/batch_cgroup.h"
#include "platform/bus/bus_handles.h"

namespace service {

// The groups of batches whose cmdrunner has ended, each kept until the last
// process in it has gone, then removed. The event loop hears of that from the
// group's cgroup.events.
class LeftGroups {
 public:
  using Log = std::function<void(const std::string&)>;

  // ALL_GONE runs each time the last group kept has been removed.
  LeftGroups(sd_event* event, std::function<void()> all_gone);
  LeftGroups(const LeftGroups&) = delete;
  LeftGroups& operator=(const LeftGroups&) = delete;

  // Takes the group of a batch whose cmdrunner has ended. A STOPPED batch's
  // group is killed whole; a batch that ended by itself keeps what it
  // started, and LOG names each process ("left running after the batch:
  // pid 4242 /usr/sbin/foo").
  void Adopt(std::unique_ptr<BatchGroup> group, bool stopped, const Log& log);

  // Whether no group is kept.
  bool Empty() const { return kept_.empty(); }

 private:
  struct Kept {
    LeftGroups* owner;
    std::unique_ptr<BatchGroup> group;
    SourcePtr watch;
  };
  static int OnEvents(sd_event_source*, const struct inotify_event*, void* kept);
  // Removes the group if it has emptied; true when it is no longer kept.
  bool Settle(std::list<Kept>::iterator kept);

  sd_event* event_;
  std::function<void()> all_gone_;
  std::list<Kept> kept_;
};

}  // namespace service
