#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

namespace platform {

// The login name of the user with this id, from the user database; nothing
// when no user has it or the database cannot be read.
std::optional<std::string> UserName(uid_t uid);

}  // namespace platform
