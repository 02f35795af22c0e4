#include "service/caller_file_view.h"

#include <grp.h>
#include <sys/fsuid.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/process/user_name.h"

namespace service {

namespace {

constexpr gid_t kNobodyGroup = 65534;

bool SetThreadGroups(const std::vector<gid_t>& groups) {
  return ::syscall(SYS_setgroups, groups.size(), groups.data()) == 0;
}

// setfsuid and setfsgid answer with the value before; asked to set an id
// no one has, they change nothing and answer with the current one.
uid_t FsUid() { return static_cast<uid_t>(::setfsuid(static_cast<uid_t>(-1))); }
gid_t FsGid() { return static_cast<gid_t>(::setfsgid(static_cast<gid_t>(-1))); }

}  // namespace

CallerEyes CallerEyes::Of(uid_t caller) {
  CallerEyes eyes{caller, kNobodyGroup, {}};
  // Nothing changes for root, or in a service that is not root: no lookup.
  if (::geteuid() != 0 || caller == 0) return eyes;
  if (const auto user = platform::LookUpUser(caller)) {
    eyes.group = user->group;
    int count = 64;
    eyes.groups.resize(static_cast<size_t>(count));
    if (getgrouplist(user->name.c_str(), eyes.group, eyes.groups.data(), &count) < 0) {
      eyes.groups.resize(static_cast<size_t>(count));
      if (getgrouplist(user->name.c_str(), eyes.group, eyes.groups.data(), &count) < 0) count = 0;
    }
    eyes.groups.resize(static_cast<size_t>(count));
  }
  return eyes;
}

CallerFileView::CallerFileView(const CallerEyes& caller_eyes) {
  const uid_t caller = caller_eyes.uid;
  if (::geteuid() != 0 || caller == 0) return;
  const gid_t group = caller_eyes.group;
  const std::vector<gid_t>& groups = caller_eyes.groups;
  own_uid_ = FsUid();
  own_gid_ = FsGid();
  const int count = ::getgroups(0, nullptr);
  own_groups_.resize(static_cast<size_t>(count > 0 ? count : 0));
  if (count > 0 && ::getgroups(count, own_groups_.data()) != count) std::abort();
  changed_ = true;
  // Groups first, then the group, then the user: each step only narrows.
  // A step that fails leaves the service's own rights, and the check then
  // abort()s rather than answer for the caller with root's eyes.
  if (!SetThreadGroups(groups)) std::abort();
  ::setfsgid(group);
  ::setfsuid(caller);
  if (FsUid() != caller || FsGid() != group) std::abort();
}

CallerFileView::~CallerFileView() {
  if (!changed_) return;
  ::setfsuid(own_uid_);
  ::setfsgid(own_gid_);
  if (!SetThreadGroups(own_groups_) || FsUid() != own_uid_ || FsGid() != own_gid_) std::abort();
}

}  // namespace service
