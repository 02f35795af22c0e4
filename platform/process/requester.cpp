#include "platform/process/requester.h"

#include <pwd.h>
#include <unistd.h>

#include <charconv>
#include <cstdlib>
#include <vector>

#include "platform/text/shell_words.h"

namespace platform {

namespace {

// Set by the cmdrunner service (agreement/bus_names.h has the same name).
constexpr const char* kServiceUid = "CMDRUNNER_SERVICE_UID";

constexpr const char* kClaims[] = {"PKEXEC_UID", "SUDO_UID", "SUDO_USER", kServiceUid};

std::optional<uid_t> ParseUid(const std::string& text) {
  uint32_t value = 0;
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value);
  // (uid_t)-1 means "no user" to the system calls.
  if (text.empty() || error != std::errc() || stop != end || value == static_cast<uint32_t>(-1)) return std::nullopt;
  return static_cast<uid_t>(value);
}

std::string Person(const RequesterFacts& facts, uid_t uid, std::optional<std::string> name) {
  if (!name) name = facts.user_name(uid);
  const std::string id = "uid " + std::to_string(uid);
  return name ? QuoteWord(*name) + " (" + id + ")" : id + " (no name found)";
}

// "NAME=value" for each claim that is set, values quoted.
std::string ClaimsSet(const RequesterFacts& facts, const std::vector<const char*>& names) {
  std::string text;
  for (const char* name : names) {
    if (const auto value = facts.variable(name)) {
      if (!text.empty()) text += ' ';
      text += std::string(name) + "=" + QuoteWord(*value);
    }
  }
  return text;
}

}  // namespace

RequesterFacts ProcessRequesterFacts() {
  RequesterFacts facts;
  facts.real_uid = getuid();
  facts.effective_uid = geteuid();
  facts.variable = [](const char* name) -> std::optional<std::string> {
    const char* value = std::getenv(name);
    if (!value) return std::nullopt;
    return std::string(value);
  };
  facts.user_name = [](uid_t uid) -> std::optional<std::string> {
    std::vector<char> buffer(16384);
    passwd entry{}, *found = nullptr;
    if (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || !found) return std::nullopt;
    return std::string(found->pw_name);
  };
  return facts;
}

std::string RequesterLine(const RequesterFacts& facts) {
  if (facts.real_uid != 0 || facts.effective_uid != 0) {
    std::string line = "requested by " + Person(facts, facts.real_uid, std::nullopt);
    if (facts.effective_uid != facts.real_uid) line += ", running as uid " + std::to_string(facts.effective_uid);
    const std::string claims = ClaimsSet(facts, {std::begin(kClaims), std::end(kClaims)});
    if (!claims.empty()) line += "; ignored as not root: " + claims;
    return line;
  }
  // sudo sets SUDO_UID whatever the environment held, and pkexec keeps none
  // of its caller's environment: with both set, sudo came last, and the
  // PKEXEC_UID is whatever its caller had in the environment sudo kept.
  if (const auto sudo = facts.variable("SUDO_UID")) {
    if (const auto uid = ParseUid(*sudo)) {
      std::string line = "requested by " + Person(facts, *uid, facts.variable("SUDO_USER")) + " through sudo";
      const std::string earlier = ClaimsSet(facts, {"PKEXEC_UID"});
      if (!earlier.empty()) line += "; ignored as set before sudo: " + earlier;
      return line;
    }
    return "requested by " + Person(facts, 0, std::nullopt) +
           "; ignored as no user id: " + ClaimsSet(facts, {"SUDO_UID", "SUDO_USER", "PKEXEC_UID"});
  }
  if (const auto pkexec = facts.variable("PKEXEC_UID")) {
    if (const auto uid = ParseUid(*pkexec)) return "requested by " + Person(facts, *uid, std::nullopt) + " through pkexec";
    return "requested by " + Person(facts, 0, std::nullopt) + "; ignored as no user id: " + ClaimsSet(facts, {"PKEXEC_UID"});
  }
  // The service starts cmdrunner with a fixed environment of its own, the
  // caller's uid in it from the bus.
  if (const auto service = facts.variable(kServiceUid)) {
    if (const auto uid = ParseUid(*service)) {
      return "requested by " + Person(facts, *uid, std::nullopt) + " through the cmdrunner service";
    }
    return "requested by " + Person(facts, 0, std::nullopt) + "; ignored as no user id: " + ClaimsSet(facts, {kServiceUid});
  }
  return "requested by " + Person(facts, 0, std::nullopt);
}

}  // namespace platform
