#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

namespace platform {

// What the user database says of a user: the login name, and the primary
// group (which getgrouplist needs beside the name).
struct UserEntry {
  std::string name;
  gid_t group = 0;
};

// The user with this id, from the user database; nothing when no user has
// it or the database cannot be read.
std::optional<UserEntry> LookUpUser(uid_t uid);

// The login name of the user with this id; nothing as for LookUpUser.
std::optional<std::string> UserName(uid_t uid);

}  // namespace platform
