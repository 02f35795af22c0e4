#pragma once

#include <sys/types.h>

#include <vector>

namespace service {

// While it lives, this thread looks at files as the caller would: its
// filesystem user and group and its groups are the caller's (the user's
// entry and its groups; a uid with no entry gets nobody's group and none
// else). The service reads a word this way, so that whether a tool exists
// is answered as the caller's own stat would answer it, and no caller
// learns from the service what lies where only root may look.
//
// Root only; in a service that is not root (tests), or for a caller that is
// root, nothing changes. The service is single-threaded, and only this
// thread's credentials change (raw setgroups, not glibc's, which would set
// every thread's). Should they fail to come back, the service aborts rather
// than go on with the caller's rights.
// The caller's eyes for files: its uid, its group and groups, from the user
// database. Looking them up reads the user and group databases, so the
// service does it once per caller's connection, as it learns the uid once.
struct CallerEyes {
  uid_t uid = 0;
  gid_t group = 0;
  std::vector<gid_t> groups;
  // The user's entry and its groups; a uid with no entry gets nobody's
  // group and none else.
  static CallerEyes Of(uid_t caller);
};

class CallerFileView {
 public:
  explicit CallerFileView(uid_t caller) : CallerFileView(CallerEyes::Of(caller)) {}
  explicit CallerFileView(const CallerEyes& caller);
  CallerFileView(const CallerFileView&) = delete;
  CallerFileView& operator=(const CallerFileView&) = delete;
  ~CallerFileView();

 private:
  bool changed_ = false;
  uid_t own_uid_ = 0;
  gid_t own_gid_ = 0;
  std::vector<gid_t> own_groups_;
};

}  // namespace service
