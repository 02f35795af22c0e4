#include "platform/process/user_name.h"

#include <pwd.h>

#include <utility>
#include <vector>

namespace platform {

std::optional<UserEntry> LookUpUser(uid_t uid) {
  // Enough for any entry a system holds; getpwuid_r says ERANGE otherwise.
  std::vector<char> buffer(16384);
  passwd entry{}, *found = nullptr;
  if (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || !found) return std::nullopt;
  return UserEntry{found->pw_name, found->pw_gid};
}

std::optional<std::string> UserName(uid_t uid) {
  auto user = LookUpUser(uid);
  if (!user) return std::nullopt;
  return std::move(user->name);
}

}  // namespace platform
