#include "platform/process/requester.h"

#include <unistd.h>

#include <charconv>
#include <cstdlib>
#include <initializer_list>
#include <string_view>

#include "platform/process/debug_log.h"
#include "platform/process/user_name.h"
#include "platform/text/shell_words.h"

namespace platform {

namespace {

// Set by the cmdrunner service (agreement/bus_names.h has the same name).
constexpr const char* kServiceUid = "CMDRUNNER_SERVICE_UID";

std::optional<uid_t> ParseUid(const std::string& text) {
  uint32_t value = 0;
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value);
  // (uid_t)-1 means "no user" to the system calls.
  if (text.empty() || error != std::errc() || stop != end || value == static_cast<uint32_t>(-1)) return std::nullopt;
  return static_cast<uid_t>(value);
}

// The requester line as it is written: our own text and quoted words, cut
// as every log line is.
class Line {
 public:
  explicit Line(const RequesterFacts& facts) : facts_(facts) {}

  Line& Text(std::string_view text) {
    line_.Text(text);
    return *this;
  }

  // "NAME (uid N)", the name from the environment when given, else from
  // the user database.
  Line& Person(uid_t uid, std::optional<std::string> name = std::nullopt) {
    if (!name) name = facts_.user_name(uid);
    const std::string id = "uid " + std::to_string(uid);
    if (!name) return Text(id + " (no name found)");
    line_.Word(*name);
    return Text(" (" + id + ")");
  }

  // "; WHY: NAME=value ..." for each of the variables that is set, values
  // quoted; nothing when none is.
  Line& Ignored(std::string_view why, std::initializer_list<const char*> names) {
    bool first = true;
    for (const char* name : names) {
      const auto value = facts_.variable(name);
      if (!value) continue;
      Text(first ? "; ignored as " + std::string(why) + ": " : " ").Text(std::string(name) + "=");
      line_.Word(*value);
      first = false;
    }
    return *this;
  }

  std::string Finish() && { return std::move(line_).Finish(); }

 private:
  const RequesterFacts& facts_;
  BoundedLine line_{kLongestLogLine};
};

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
  facts.user_name = UserName;
  return facts;
}

std::string RequesterLine(const RequesterFacts& facts) {
  Line line(facts);
  line.Text("requested by ");
  if (facts.real_uid != 0 || facts.effective_uid != 0) {
    line.Person(facts.real_uid);
    if (facts.effective_uid != facts.real_uid) line.Text(", running as uid " + std::to_string(facts.effective_uid));
    line.Ignored("not root", {"PKEXEC_UID", "SUDO_UID", "SUDO_USER", kServiceUid});
    return std::move(line).Finish();
  }
  // sudo sets SUDO_UID whatever the environment held, and pkexec keeps none
  // of its caller's environment: with both set, sudo came last, and the
  // PKEXEC_UID is whatever its caller had in the environment sudo kept.
  if (const auto sudo = facts.variable("SUDO_UID")) {
    if (const auto uid = ParseUid(*sudo)) {
      line.Person(*uid, facts.variable("SUDO_USER")).Text(" through sudo").Ignored("set before sudo", {"PKEXEC_UID", kServiceUid});
    } else {
      line.Person(0).Ignored("no user id", {"SUDO_UID", "SUDO_USER", "PKEXEC_UID"});
    }
    return std::move(line).Finish();
  }
  if (const auto pkexec = facts.variable("PKEXEC_UID")) {
    if (const auto uid = ParseUid(*pkexec)) {
      line.Person(*uid).Text(" through pkexec");
    } else {
      line.Person(0).Ignored("no user id", {"PKEXEC_UID"});
    }
    return std::move(line).Finish();
  }
  // The service starts cmdrunner with a fixed environment of its own, the
  // caller's uid in it from the bus.
  if (const auto service = facts.variable(kServiceUid)) {
    if (const auto uid = ParseUid(*service)) {
      line.Person(*uid).Text(" through the cmdrunner service");
    } else {
      line.Person(0).Ignored("no user id", {kServiceUid});
    }
    return std::move(line).Finish();
  }
  return std::move(line.Person(0)).Finish();
}

}  // namespace platform
