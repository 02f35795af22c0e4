#pragma once

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>

namespace platform {

// What tells who asked for a run.
struct RequesterFacts {
  uid_t real_uid = 0;
  uid_t effective_uid = 0;
  // The environment variable's value, or nullopt when it is not set.
  std::function<std::optional<std::string>(const char*)> variable;
  // The user's login name, or nullopt when no user has that id or the
  // user database cannot be read.
  std::function<std::optional<std::string>(uid_t)> user_name;
};

// This process's facts: its ids, its environment, the user database.
RequesterFacts ProcessRequesterFacts();

// The line that names who asked, by name and uid: under pkexec the user in
// PKEXEC_UID, under sudo the one in SUDO_UID and SUDO_USER, under the
// cmdrunner service the one in CMDRUNNER_SERVICE_UID, else the real user.
// Those variables are believed only when the process runs as root and
// was started as root (real uid 0, which only an elevation gives), since
// anyone can set them; the line says when it ignored them, and why. With
// both, sudo's are believed: pkexec keeps no environment, so a PKEXEC_UID
// beside them came through sudo from its caller. Names and values are
// quoted as words, and a line longer than kLongestLogLine is cut with a
// note, as every log line is.
std::string RequesterLine(const RequesterFacts& facts);

}  // namespace platform
