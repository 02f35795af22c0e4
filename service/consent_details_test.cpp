// What polkit is told: the details a rule matches and the message an
// administrator reads.
#include "service/consent_details.h"

#include <gtest/gtest.h>

#include <map>

namespace {

TEST(ConsentDetails, NameEachCommandForRulesAndForTheDialog) {
  const std::vector<service::PlannedCommand> commands = {
      {"/usr/bin/rsync", {"-a", "", "/src dir/", "/dst"}},
      {"/bin/echo", {"say \"hi\"\n", "\xff", "é"}},
  };
  const std::map<std::string, std::string> details = [&] {
    const auto list = ConsentDetails(commands);
    return std::map<std::string, std::string>(list.begin(), list.end());
  }();
  EXPECT_EQ(details.at("command_count"), "2");
  EXPECT_EQ(details.at("tools"), "/usr/bin/rsync\n/bin/echo");
  EXPECT_EQ(details.at("commands"),
            R"([["/usr/bin/rsync","-a","/src dir/","/dst"],["/bin/echo","say \"hi\"\u000a","\udcff","é"]])");
  EXPECT_EQ(details.at("polkit.message"),
            "Authentication is required to run 2 commands as the administrator:\n"
            "/usr/bin/rsync -a $'/src dir/' /dst\n"
            "/bin/echo $'say \"hi\"\\n' $'\\xff' $'é'");
  EXPECT_EQ(details.at("polkit.gettext_domain"), "cmdrunner");
}

TEST(ConsentDetails, ToolPathsThatCouldForgeALineAreQuoted) {
  EXPECT_EQ(ToolsDetail({{"/bin/x\n/usr/bin/rsync", {}}, {"/opt/my tool", {}}}),
            "$'/bin/x\\n/usr/bin/rsync'\n/opt/my tool");
}

TEST(ConsentMessage, OneCommandIsSingular) {
  EXPECT_EQ(ConsentMessage({{"/bin/true", {}}}),
            "Authentication is required to run 1 command as the administrator:\n/bin/true");
}

TEST(ConsentMessage, PolkitCannotExpandAWordIntoSomethingElse) {
  // polkit replaces $(key) with a detail's value; the word must read as it is.
  const std::string message = ConsentMessage({{"/bin/echo", {"$(tools)", "it's $(x)"}}});
  EXPECT_EQ(message.find("$("), std::string::npos) << message;
  EXPECT_EQ(message, "Authentication is required to run 1 command as the administrator:\n"
                     "/bin/echo $'$\\x28tools)' $'it\\'s $\\x28x)'");
}

TEST(ConsentMessage, ManyCommandsAreCutNearOneKibibyteWithACount) {
  std::vector<service::PlannedCommand> commands(200, service::PlannedCommand{"/usr/bin/rsync", {"-a", "/from", "/to"}});
  const std::string message = ConsentMessage(commands);
  EXPECT_LE(message.size(), 1200u);
  EXPECT_GE(message.size(), 900u);
  const size_t shown = static_cast<size_t>(std::count(message.begin(), message.end(), '\n')) - 1;
  EXPECT_TRUE(message.ends_with("\n… and " + std::to_string(200 - shown) + " more")) << message;

  // One huge command is cut within its line.
  const std::string one = ConsentMessage({{"/bin/echo", {std::string(5000, 'x'), "y"}}, {"/bin/true", {}}});
  EXPECT_LE(one.size(), 1200u);
  EXPECT_NE(one.find("xxx…"), std::string::npos);
}

}  // namespace
