#include "platform/process/user_name.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>

namespace {

// Every user /etc/passwd lists (the first line for an id) is found by its
// id, with the name and primary group that line gives; ids and groups
// differ for several system users (sync: 4 and 65534 on Debian), so a
// mix-up shows.
TEST(LookUpUser, FindsWhatThePasswordFileSays) {
  std::ifstream passwd("/etc/passwd");
  ASSERT_TRUE(passwd.is_open());
  std::set<uid_t> seen;
  std::string line;
  while (std::getline(passwd, line)) {
    std::istringstream fields(line);
    std::string name, password, uid, gid;
    if (!std::getline(fields, name, ':') || !std::getline(fields, password, ':') || !std::getline(fields, uid, ':') ||
        !std::getline(fields, gid, ':')) {
      continue;
    }
    const auto id = static_cast<uid_t>(std::stoul(uid));
    if (!seen.insert(id).second) continue;
    SCOPED_TRACE(line);
    const auto user = platform::LookUpUser(id);
    ASSERT_TRUE(user.has_value());
    EXPECT_EQ(user->name, name);
    EXPECT_EQ(user->group, static_cast<gid_t>(std::stoul(gid)));
    EXPECT_EQ(platform::UserName(id), name);
  }
  EXPECT_TRUE(seen.count(0));
}

TEST(LookUpUser, NoOneHasAnUnknownId) {
  // No system gives out ids this high.
  EXPECT_EQ(platform::LookUpUser(3999999999u), std::nullopt);
  EXPECT_EQ(platform::UserName(3999999999u), std::nullopt);
}

}  // namespace
