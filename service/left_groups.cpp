#include "service/left_groups.h"

#include <sys/inotify.h>

#include <cstring>

#include "platform/text/shell_words.h"

namespace service {

LeftGroups::LeftGroups(sd_event* event, std::function<void()> all_gone)
    : event_(event), all_gone_(std::move(all_gone)) {}

void LeftGroups::Adopt(std::unique_ptr<BatchGroup> group, bool stopped, const Log& log) {
  if (!group) return;
  const char* what = stopped ? "killed with the stopped batch: pid " : "left running after the batch: pid ";
  // A program's path is the batch's to choose: quoted as the log quotes any word.
  for (const pid_t pid : group->Processes())
    log(what + std::to_string(pid) + " " + platform::QuoteWord(ProgramOf(pid)));
  if (stopped && !group->Kill()) log("the batch's control group could not be killed: " + std::string(strerror(errno)));
  if (group->Remove()) return;

  kept_.push_back(Kept{this, std::move(group), nullptr});
  const auto kept = std::prev(kept_.end());
  sd_event_source* source = nullptr;
  // Watched before it is looked at again: an emptying in between is seen either way.
  const int r = sd_event_add_inotify(event_, &source, kept->group->EventsPath().c_str(), IN_MODIFY,
                                     &LeftGroups::OnEvents, &*kept);
  if (r < 0) {
    log("the batch's control group " + kept->group->Path() + " cannot be watched (" + strerror(-r) +
        "): it stays when empty");
    kept_.erase(kept);  // its object tries once more as it goes
    return;
  }
  kept->watch.reset(source);
  Settle(kept);
}

int LeftGroups::OnEvents(sd_event_source*, const struct inotify_event*, void* userdata) {
  auto& kept = *static_cast<Kept*>(userdata);
  LeftGroups& self = *kept.owner;
  for (auto it = self.kept_.begin(); it != self.kept_.end(); ++it) {
    if (&*it == &kept) {
      if (self.Settle(it) && self.kept_.empty() && self.all_gone_) self.all_gone_();
      break;
    }
  }
  return 0;
}

bool LeftGroups::Settle(std::list<Kept>::iterator kept) {
  if (kept->group->Populated() || !kept->group->Remove()) return false;
  kept_.erase(kept);
  return true;
}

}  // namespace service
