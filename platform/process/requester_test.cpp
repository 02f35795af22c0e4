/*
 * Tests RequesterLine on made-up facts. Facts builds a RequesterFacts whose environment is a given
 * map and whose user database knows three fixed uids, so each expected line can be exact. The
 * tables check which elevation variables are believed and which are only reported, and how a line
 * grown past the log limit is cut. A last test, against the real process, checks that
 * ProcessRequesterFacts reads its ids, environment and user database.
 */
#include "platform/process/requester.h"

#include <unistd.h>

#include <map>
#include <string>

#include <gtest/gtest.h>

namespace {

using platform::RequesterFacts;
using platform::RequesterLine;

RequesterFacts Facts(uid_t real, uid_t effective, std::map<std::string, std::string> environment) {
  RequesterFacts facts;
  facts.real_uid = real;
  facts.effective_uid = effective;
  // The map is captured by value, so the lambda still works after Facts returns.
  facts.variable = [environment](const char* name) -> std::optional<std::string> {
    const auto found = environment.find(name);
    if (found == environment.end()) return std::nullopt;
    return found->second;
  };
  // Any uid missing here, such as 4242, yields the "(no name found)" form.
  facts.user_name = [](uid_t uid) -> std::optional<std::string> {
    static const std::map<uid_t, std::string> users = {{0, "root"}, {1000, "alice"}, {1001, "bob"}};
    const auto found = users.find(uid);
    if (found == users.end()) return std::nullopt;
    return found->second;
  };
  return facts;
}

// Variables are believed only when both uids are 0. When SUDO_UID is set it wins over PKEXEC_UID,
// which is then listed as ignored.
TEST(Requester, ElevationVariablesAreBelievedOnlyFromRoot) {
  // "4294967295" parses but equals (uint32_t)-1, which ParseUid refuses. "-1" and "10 00" fail
  // from_chars on an unsigned value. In all of these the line falls back to root (uid 0) and
  // quotes the raw value.
  const struct {
    uid_t real, effective;
    std::map<std::string, std::string> environment;
    const char* line;
  } cases[] = {
      {0, 0, {}, "requested by root (uid 0)"},
      {0, 0, {{"PKEXEC_UID", "1000"}}, "requested by alice (uid 1000) through pkexec"},
      {0, 0, {{"SUDO_UID", "1001"}, {"SUDO_USER", "bob"}}, "requested by bob (uid 1001) through sudo"},
      {0, 0, {{"SUDO_UID", "1001"}}, "requested by bob (uid 1001) through sudo"},
      // pkexec keeps no environment, so a PKEXEC_UID beside sudo's variables
      // came through sudo from whoever ran it.
      {0, 0, {{"PKEXEC_UID", "0"}, {"SUDO_UID", "1001"}, {"SUDO_USER", "bob"}},
       "requested by bob (uid 1001) through sudo; ignored as set before sudo: PKEXEC_UID=0"},
      {0, 0, {{"PKEXEC_UID", "4242"}}, "requested by uid 4242 (no name found) through pkexec"},
      // What cannot be a user id is said, not believed.
      {0, 0, {{"PKEXEC_UID", "-1"}}, "requested by root (uid 0); ignored as no user id: PKEXEC_UID=-1"},
      {0, 0, {{"PKEXEC_UID", "4294967295"}},
       "requested by root (uid 0); ignored as no user id: PKEXEC_UID=4294967295"},
      {0, 0, {{"SUDO_UID", "10 00"}, {"SUDO_USER", "x\ny"}},
       "requested by root (uid 0); ignored as no user id: SUDO_UID=$'10 00' SUDO_USER=$'x\\ny'"},
      // A name from the environment is quoted like any other word.
      {0, 0, {{"SUDO_UID", "1001"}, {"SUDO_USER", "bob\nDec 12 root"}},
       "requested by $'bob\\nDec 12 root' (uid 1001) through sudo"},
      // An ordinary user's environment claims nothing.
      {1000, 1000, {}, "requested by alice (uid 1000)"},
      {1000, 1000, {{"PKEXEC_UID", "0"}, {"SUDO_UID", "0"}, {"SUDO_USER", "root"}},
       "requested by alice (uid 1000); ignored as not root: PKEXEC_UID=0 SUDO_UID=0 SUDO_USER=root"},
      // Set-user-id root is not started as root.
      {1001, 0, {{"PKEXEC_UID", "1000"}},
       "requested by bob (uid 1001), running as uid 0; ignored as not root: PKEXEC_UID=1000"},
      {0, 1000, {{"SUDO_UID", "1001"}},
       "requested by root (uid 0), running as uid 1000; ignored as not root: SUDO_UID=1001"},
      // The cmdrunner service's variable, under the same rule.
      {0, 0, {{"CMDRUNNER_SERVICE_UID", "1000"}}, "requested by alice (uid 1000) through the cmdrunner service"},
      {0, 0, {{"CMDRUNNER_SERVICE_UID", "x"}},
       "requested by root (uid 0); ignored as no user id: CMDRUNNER_SERVICE_UID=x"},
      {1001, 1001, {{"CMDRUNNER_SERVICE_UID", "0"}},
       "requested by bob (uid 1001); ignored as not root: CMDRUNNER_SERVICE_UID=0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(RequesterLine(Facts(c.real, c.effective, c.environment)), c.line);
  }
}

TEST(Requester, TheLineIsCutAsEveryLogLineIs) {
  // Any user may set these variables, to any length.
  const std::string huge(120000, '7'), escaped(12000, '\x01');
  const struct {
    uid_t real;
    std::map<std::string, std::string> environment;
    std::string start;  // of what the line keeps
    char filler;        // what follows it
  } cases[] = {
      {1000, {{"PKEXEC_UID", huge}}, "requested by alice (uid 1000); ignored as not root: PKEXEC_UID=", '7'},
      {1000, {{"PKEXEC_UID", escaped}}, "requested by alice (uid 1000); ignored as not root: PKEXEC_UID=$'", '\\'},
      {0, {{"SUDO_UID", "1001"}, {"SUDO_USER", huge}}, "requested by ", '7'},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.start);
    const std::string line = RequesterLine(Facts(c.real, c.real, c.environment));
    EXPECT_LE(line.size(), 4096u);
    // More than 3000 bytes shows the line was cut near the limit, not emptied.
    EXPECT_GT(line.size(), 3000u);
    ASSERT_TRUE(line.starts_with(c.start)) << line.substr(0, 100);
    // The byte just past the fixed start shows the value itself began: a digit, or the backslash
    // of an escaped byte.
    EXPECT_EQ(line[c.start.size()], c.filler);
    const size_t note = line.rfind("  # [");
    ASSERT_NE(note, std::string::npos);
    EXPECT_TRUE(line.ends_with(" more bytes of this line left out]")) << line.substr(line.size() - 60);
    // No control byte or DEL survives the quoting or the cut.
    for (const char b : line) EXPECT_TRUE(static_cast<unsigned char>(b) >= 0x20 && b != 0x7f);
  }
}

TEST(Requester, ThisProcessIsNamedFromTheUserDatabase) {
  const RequesterFacts facts = platform::ProcessRequesterFacts();
  EXPECT_EQ(facts.real_uid, getuid());
  EXPECT_EQ(facts.effective_uid, geteuid());
  // This relies on a user database that names uid 0 root.
  EXPECT_EQ(facts.user_name(0), "root");
  // No system gives out ids this high.
  EXPECT_EQ(facts.user_name(3999999999u), std::nullopt);
  EXPECT_EQ(facts.variable("CMDRUNNER_SURELY_NOT_SET"), std::nullopt);
}

}  // namespace
