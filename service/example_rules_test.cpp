// The polkit rules the package ships as examples, evaluated by node the way
// polkitd evaluates them, on the details the service sends: each rule
// allows the batches it is written for, and refuses every way its tools
// have of running a program or touching a file the caller names.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "service/consent_details.h"

namespace {

using service::PlannedCommand;

constexpr const char* kAction = "io.github.cmdrunner.run-batch";

struct Question {
  std::string what;
  std::vector<PlannedCommand> batch;
  std::string answer;  // polkit's: "yes", "not_handled", ...
  std::string user = "alice";
  std::string groups = "alice,backup";
  std::string action = kAction;
};

std::string Hex(const std::string& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (const char c : bytes) {
    hex += kDigits[static_cast<unsigned char>(c) >> 4];
    hex += kDigits[static_cast<unsigned char>(c) & 0xF];
  }
  return hex;
}

// polkit's answer to each question, from the rules file as polkitd reads it.
std::vector<std::string> Answers(const std::string& rules, const std::vector<Question>& questions) {
  char dir_template[] = "/tmp/example-rules-XXXXXX";
  if (!mkdtemp(dir_template)) return {};
  const std::string dir = dir_template, cases = dir + "/cases";
  {
    std::ofstream out(cases, std::ios::binary);
    for (const auto& q : questions) {
      const Consent consent = ComposeConsent(q.batch);
      EXPECT_TRUE(consent.can_ask) << q.what;
      out << q.action << '\t' << q.user << '\t' << q.groups << '\t';
      for (const auto& [key, value] : ConsentDetails(q.batch, consent.text)) out << key << '=' << Hex(value) << ',';
      out << '\n';
    }
  }
  const std::string command = "node " CMDRUNNER_SOURCE_DIR "/service/polkit_rules_harness.js '" + rules + "' < '" +
                              cases + "'";
  std::vector<std::string> answers;
  if (FILE* node = popen(command.c_str(), "r")) {
    std::string text;
    char buffer[4096];
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, node)) > 0;) text.append(buffer, n);
    EXPECT_EQ(pclose(node), 0) << "node failed on " << rules;
    for (size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
      answers.push_back(text.substr(start, end - start));
    }
  }
  std::filesystem::remove_all(dir);
  return answers;
}

const std::vector<std::string> kBackup = {"-a", "--delete", "/srv/data/", "/var/backups/data/"};

PlannedCommand Rsync(std::vector<std::string> values = kBackup) { return {"/usr/bin/rsync", std::move(values)}; }

PlannedCommand Prune(const std::string& days) {
  return {"/usr/bin/find", {"/var/backups/data", "-mindepth", "1", "-mtime", days, "-delete"}};
}

// The backup, and, where `prune` says so, the prune of old copies.
std::vector<Question> BackupQuestions(bool prune) {
  const std::string pruned = prune ? "yes" : "not_handled";
  std::vector<Question> questions = {
      // What the rule is for.
      {"the backup", {Rsync()}, "yes"},
      {"a prune", {Prune("+30")}, pruned},
      {"both, in any order and more than once", {Prune("+7"), Rsync(), Rsync(), Prune("+0")}, pruned},
      {"the longest day count", {Prune("+9999")}, pruned},
      // cmdrunner leaves empty values out: the tool gets the pinned argv.
      {"the backup with an empty value", {Rsync({"-a", "", "--delete", "/srv/data/", "/var/backups/data/"})}, "yes"},
      // Not for this rule.
      {"a user outside the group", {Rsync()}, "not_handled", "mallory", "mallory,users"},
      {"another action", {Rsync()}, "not_handled", "alice", "alice,backup", "org.freedesktop.udisks2.filesystem-mount"},
      // rsync runs a program through -e, --rsh and --rsync-path, reads a
      // list of files from anywhere, writes logs and batches anywhere, and
      // copies from and to wherever it is told.
      {"-e, as the old example allowed", {Rsync({"-a", "-e", "/bin/sh -c \"id > /tmp/x\"", "x:y", "/tmp/z"})},
       "not_handled"},
      {"-e in place of --delete", {Rsync({"-a", "-e", "/srv/data/", "/var/backups/data/"})}, "not_handled"},
      {"-e after the pinned words", {Rsync({"-a", "--delete", "/srv/data/", "/var/backups/data/", "-e", "sh"})},
       "not_handled"},
      {"--rsh=", {Rsync({"-a", "--rsh=/bin/sh", "/srv/data/", "/var/backups/data/"})}, "not_handled"},
      {"--rsync-path", {Rsync({"-a", "--rsync-path=sh -c id", "/srv/data/", "/var/backups/data/"})}, "not_handled"},
      {"--files-from", {Rsync({"-a", "--files-from=/etc/shadow", "/", "/var/backups/data/"})}, "not_handled"},
      {"--log-file", {Rsync({"-a", "--log-file=/etc/cron.d/x", "/srv/data/", "/var/backups/data/"})}, "not_handled"},
      {"--write-batch", {Rsync({"-a", "--write-batch=/etc/x", "/srv/data/", "/var/backups/data/"})}, "not_handled"},
      {"another source", {Rsync({"-a", "--delete", "/etc/", "/var/backups/data/"})}, "not_handled"},
      {"another destination", {Rsync({"-a", "--delete", "/srv/data/", "/etc/"})}, "not_handled"},
      {"a source through ..", {Rsync({"-a", "--delete", "/srv/data/../../etc/", "/var/backups/data/"})}, "not_handled"},
      {"a doubled slash", {Rsync({"-a", "--delete", "/srv/data//", "/var/backups/data/"})}, "not_handled"},
      {"a trailing space", {Rsync({"-a", "--delete", "/srv/data/ ", "/var/backups/data/"})}, "not_handled"},
      {"a word missing", {Rsync({"-a", "/srv/data/", "/var/backups/data/"})}, "not_handled"},
      {"the words reordered", {Rsync({"--delete", "-a", "/srv/data/", "/var/backups/data/"})}, "not_handled"},
      {"rsync -a alone", {Rsync({"-a"})}, "not_handled"},
      // A tool path that names rsync but is not the pinned one.
      {"a tool path through ..", {{"/usr/bin/../bin/rsync", kBackup}}, "not_handled"},
      {"a tool path with //", {{"/usr/bin//rsync", kBackup}}, "not_handled"},
      {"another rsync", {{"/tmp/rsync", kBackup}}, "not_handled"},
      {"a relative rsync", {{"rsync", kBackup}}, "not_handled"},
      // find runs programs through -exec and -ok, writes files through
      // -fprint and -fls, and deletes wherever it starts.
      {"-exec after the pinned words",
       {{"/usr/bin/find", {"/var/backups/data", "-mindepth", "1", "-mtime", "+30", "-delete", "-exec", "sh", ";"}}},
       "not_handled"},
      {"-exec in place of -delete",
       {{"/usr/bin/find", {"/var/backups/data", "-mindepth", "1", "-mtime", "+30", "-exec", "sh", ";"}}},
       "not_handled"},
      {"-fprint", {{"/usr/bin/find", {"/var/backups/data", "-mindepth", "1", "-mtime", "+30", "-fprint"}}},
       "not_handled"},
      {"deleting from /", {{"/usr/bin/find", {"/", "-mindepth", "1", "-mtime", "+30", "-delete"}}}, "not_handled"},
      {"deleting through ..",
       {{"/usr/bin/find", {"/var/backups/data/../..", "-mindepth", "1", "-mtime", "+30", "-delete"}}},
       "not_handled"},
      {"find in place of rsync", {{"/usr/bin/find", kBackup}}, "not_handled"},
      // An allowed command beside one that is not.
      {"the backup and a shell", {Rsync(), {"/bin/sh", {"-c", "id"}}}, "not_handled"},
      {"the backup and an escape", {Rsync(), Rsync({"-a", "-e", "sh", "x:y", "/tmp"})}, "not_handled"},
  };
  // The day count, the one open value: a number, never an option, a path or
  // more words.
  for (const std::string days : {"30", "-30", "+", "+12345", "+3e1", "+30\n", " +30", "+30 ", "+30 -o -exec sh",
                                 "+\u0663\u0660", "+0x1", "+/etc", "+-1", "++1", "+1;", "+30/../.."}) {
    questions.push_back({"day count " + testing::PrintToString(days), {Prune(days)}, "not_handled"});
  }
  return questions;
}

// Every rule the package ships, with its questions.
const std::map<std::string, std::vector<Question>>& ShippedRules() {
  static const std::map<std::string, std::vector<Question>> rules = {
      {"cmdrunner-backup.rules", BackupQuestions(true)},
  };
  return rules;
}

// The README's recipe: the first js block after the rules file it names.
std::string ReadmeRecipe() {
  std::ifstream in(CMDRUNNER_SOURCE_DIR "/README.md");
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const size_t named = text.find("/etc/polkit-1/rules.d/50-cmdrunner-backup.rules");
  if (named == std::string::npos) return {};
  const size_t start = text.find("```js\n", named);
  if (start == std::string::npos) return {};
  const size_t end = text.find("```", start + 6);
  return end == std::string::npos ? std::string() : text.substr(start + 6, end - start - 6);
}

TEST(ExampleRules, EveryShippedRuleAllowsItsBatchesAndRefusesItsToolsEscapes) {
  if (system("command -v node >/dev/null") != 0) GTEST_SKIP() << "no node to evaluate the rules (install nodejs)";
  for (const auto& entry : std::filesystem::directory_iterator(CMDRUNNER_SOURCE_DIR "/examples")) {
    const std::string name = entry.path().filename();
    if (!name.ends_with(".rules")) continue;
    SCOPED_TRACE(name);
    const auto found = ShippedRules().find(name);
    ASSERT_NE(found, ShippedRules().end()) << "a shipped rule with no table of escapes for its tools";
    const auto& questions = found->second;
    const auto answers = Answers(entry.path(), questions);
    ASSERT_EQ(answers.size(), questions.size());
    for (size_t i = 0; i < questions.size(); ++i) {
      EXPECT_EQ(answers[i], questions[i].answer) << questions[i].what;
    }
  }
}

}  // namespace

namespace {

TEST(ExampleRules, TheReadmesRecipeAllowsItsBackupAndRefusesRsyncsEscapes) {
  if (system("command -v node >/dev/null") != 0) GTEST_SKIP() << "no node to evaluate the rules (install nodejs)";
  const std::string recipe = ReadmeRecipe();
  ASSERT_NE(recipe.find("polkit.addRule"), std::string::npos) << "no recipe found in README.md";
  char path[] = "/tmp/readme-recipe-XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  close(fd);
  std::ofstream(path) << recipe;
  const auto questions = BackupQuestions(false);
  const auto answers = Answers(path, questions);
  unlink(path);
  ASSERT_EQ(answers.size(), questions.size());
  for (size_t i = 0; i < questions.size(); ++i) EXPECT_EQ(answers[i], questions[i].answer) << questions[i].what;
}

}  // namespace
