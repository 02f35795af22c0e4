// What polkit is told: the details a rule matches and the message an
// administrator reads.
#include "service/consent_details.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

namespace {

using service::PlannedCommand;

TEST(ConsentDetails, NameEachCommandForRulesAndForTheDialog) {
  const std::vector<service::PlannedCommand> commands = {
      {"/usr/bin/rsync", {"-a", "", "/src dir/", "/dst"}},
      {"/bin/echo", {"say \"hi\"\n", "\xff", "é"}},
  };
  const Consent consent = ComposeConsent(commands);
  ASSERT_TRUE(consent.can_ask);
  const std::map<std::string, std::string> details = [&] {
    const auto list = ConsentDetails(commands, consent.text);
    return std::map<std::string, std::string>(list.begin(), list.end());
  }();
  EXPECT_EQ(details.at("command_count"), "2");
  EXPECT_EQ(details.at("tools"), "/usr/bin/rsync\n/bin/echo");
  EXPECT_EQ(details.at("commands"),
            R"([["/usr/bin/rsync","-a","/src dir/","/dst"],["/bin/echo","say \"hi\"\u000a","\udcff","é"]])");
  EXPECT_EQ(details.at("polkit.message"),
            "Authentication is required to run 2 commands as root:\n"
            "/usr/bin/rsync -a $'/src dir/' /dst\n"
            "/bin/echo $'say \"hi\"\\n' $'\\xff' $'é'");
  EXPECT_EQ(details.at("polkit.gettext_domain"), "cmdrunner");
}

TEST(ConsentDetails, ToolPathsThatCouldForgeALineAreQuoted) {
  EXPECT_EQ(ToolsDetail({{"/bin/x\n/usr/bin/rsync", {}}, {"/opt/my tool", {}}}),
            "$'/bin/x\\n/usr/bin/rsync'\n/opt/my tool");
}

std::string Message(const std::vector<PlannedCommand>& commands) {
  const Consent consent = ComposeConsent(commands);
  EXPECT_TRUE(consent.can_ask) << consent.text;
  return consent.text;
}

TEST(ConsentMessage, OneCommandIsSingular) {
  EXPECT_EQ(Message({{"/bin/true", {}}}), "Authentication is required to run 1 command as root:\n/bin/true");
}

TEST(ConsentMessage, InvisibleCharactersAreEscaped) {
  EXPECT_EQ(Message({{"/bin/echo", {"a\xE2\xA0\x80" "b", "e\xCC\x81", "\xEE\x80\x80"}}}),
            "Authentication is required to run 1 command as root:\n"
            "/bin/echo $'a\\xe2\\xa0\\x80b' $'e\\xcc\\x81' $'\\xee\\x80\\x80'");
}

TEST(ConsentMessage, PolkitCannotExpandAWordIntoSomethingElse) {
  // polkit replaces $(key) with a detail's value; the word must read as it is.
  const std::string message = Message({{"/bin/echo", {"$(tools)", "it's $(x)"}}});
  EXPECT_EQ(message.find("$("), std::string::npos) << message;
  EXPECT_EQ(message, "Authentication is required to run 1 command as root:\n"
                     "/bin/echo $'$\\x28tools)' $'it\\'s $\\x28x)'");
  // Nor the start of a value too long to show whole.
  const std::string cut = Message({{"/bin/echo", {"$(tools)" + std::string(5000, 'x')}}});
  EXPECT_EQ(cut.find("$("), std::string::npos) << cut;
  EXPECT_NE(cut.find("$'$\\x28tools)xxx"), std::string::npos) << cut;
}

TEST(ConsentMessage, ALongValueShowsItsStartAndCountsTheRestWhileLaterValuesStayInSight) {
  // A long value once pushed /etc/shadow and /etc/sudoers out of the dialog
  // without a word.
  const std::string padded = "/home/user1/notes" + std::string(1000, ' ');
  const std::string message = Message({{"/usr/bin/chown", {"user1", padded, "/etc/shadow", "/etc/sudoers"}}});
  // 128 bytes quoted: $' and the closing quote around 125 of the value's bytes.
  EXPECT_EQ(message, "Authentication is required to run 1 command as root:\n"
                     "/usr/bin/chown user1 $'/home/user1/notes" + std::string(125 - 17, ' ') +
                         "'…[892 more bytes not shown] /etc/shadow /etc/sudoers");
}

TEST(ConsentMessage, ValuesWithoutRoomAreCountedOnTheirCommandsLine) {
  std::vector<std::string> values(60, "/srv/data/file-with-a-long-name");
  values.push_back("/etc/shadow");
  const std::string message = Message({{"/usr/bin/chown", values}, {"/bin/true", {}}});
  const size_t line = message.find('\n') + 1;
  const std::string shown_part = message.substr(line, message.find(" [") - line);
  const size_t shown = static_cast<size_t>(std::count(shown_part.begin(), shown_part.end(), ' '));
  ASSERT_LT(shown, 60u);
  const size_t left = 61 - shown;
  EXPECT_TRUE(message.ends_with(" [" + std::to_string(left) + " more values, " +
                                std::to_string((left - 1) * 31 + 11) + " bytes, not shown]\n/bin/true"))
      << message;
}

// The number that starts the text, written with thousands separated by commas.
size_t Number(std::string_view text) {
  size_t number = 0;
  for (const char c : text) {
    if (c == ',') continue;
    if (c < '0' || c > '9') break;
    number = number * 10 + static_cast<size_t>(c - '0');
  }
  return number;
}

// Every command of the batch has its line, its tool whole; each value is
// shown whole, or its start with the count of its bytes not shown, or
// counted in the line's note: nothing is out of sight uncounted.
TEST(ConsentMessage, EveryToolStandsAndEveryValueIsShownOrCounted) {
  const std::string x5000(5000, 'x');
  const struct Case {
    const char* what;
    std::vector<PlannedCommand> commands;
    size_t most;  // bytes the command lines may fill: 1 KiB, unless the tools and counts alone need more
  } cases[] = {
      {"many values", {{"/usr/bin/touch", std::vector<std::string>(200, "/tmp/some-file-name")}}, 1024},
      {"long values", {{"/bin/echo", {x5000, "a", x5000, "b", x5000}}, {"/bin/true", {}}}, 1024},
      {"a last command behind many", [] {
         std::vector<PlannedCommand> commands(40, PlannedCommand{"/usr/bin/rsync", {"-a", "/from", "/to"}});
         commands.push_back({"/usr/bin/chmod", {"4755", "/bin/sh"}});
         return commands;
       }(), 4096},
      {"many short commands", std::vector<PlannedCommand>(70, PlannedCommand{"/bin/true", {}}), 1024},
      {"many commands with values", std::vector<PlannedCommand>(80, PlannedCommand{"/bin/echo", {"a", "b"}}), 4096},
      {"many commands, some long", [] {
         std::vector<PlannedCommand> commands;
         for (int i = 0; i < 60; ++i) commands.push_back({"/bin/echo", {std::string(i % 7 == 0 ? 300 : 3, 'v'), "w"}});
         return commands;
       }(), 4096},
      {"a long tool path", {{"/opt/" + std::string(700, 't'), {"-x", x5000}}, {"/bin/rm", {"-rf", "/"}}}, 1024},
      {"empty values left out", {{"/bin/echo", {"", "a", "", "b"}}}, 1024},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string message = Message(c.commands);
    std::vector<std::string> lines;
    for (size_t start = 0, end = 0; end != std::string::npos; start = end + 1) {
      end = message.find('\n', start);
      lines.push_back(message.substr(start, end == std::string::npos ? end : end - start));
    }
    ASSERT_EQ(lines.size(), c.commands.size() + 1) << message;
    size_t budget_used = 0;
    for (size_t i = 0; i < c.commands.size(); ++i) {
      SCOPED_TRACE(lines[i + 1]);
      std::string line = lines[i + 1];
      budget_used += line.size() + 1;
      std::vector<std::string> values;
      for (const auto& value : c.commands[i].values) {
        if (!value.empty()) values.push_back(value);
      }
      // The note of values left out, if any, ends the line:
      // " [K values, B bytes, not shown]" or " [K more values, ...]".
      size_t noted = 0, noted_bytes = 0;
      if (line.ends_with(", not shown]")) {
        const size_t note = line.rfind(" [");
        ASSERT_NE(note, std::string::npos);
        const std::string text = line.substr(note + 2);
        noted = Number(text);
        const std::string_view kind = std::string_view(text).substr(text.find(' ') + 1);
        EXPECT_TRUE(kind.starts_with(noted == 1 ? "value," : "values,") ||
                    kind.starts_with(noted == 1 ? "more value," : "more values,"))
            << text;
        noted_bytes = Number(text.substr(text.find(", ") + 2));
        line.resize(note);
      }
      // Test values hold no space: the rest, with the notes of cut values
      // ("…[N more bytes not shown]") written short ("…[N]"), splits into
      // the tool and the shown values.
      for (size_t cut = 0; (cut = line.find("…[", cut)) != std::string::npos; ++cut) {
        const size_t open = cut + std::string_view("…[").size(), close = line.find(']', open);
        ASSERT_NE(close, std::string::npos);
        const std::string text = line.substr(open, close - open);
        EXPECT_TRUE(text.ends_with(" more bytes not shown") || text.ends_with(" more byte not shown")) << text;
        line.replace(open, close - open, std::to_string(Number(text)));
      }
      std::vector<std::string> words;
      for (size_t start = 0, end = 0; end != std::string::npos; start = end + 1) {
        end = line.find(' ', start);
        words.push_back(line.substr(start, end == std::string::npos ? end : end - start));
      }
      EXPECT_EQ(words[0], c.commands[i].tool);
      const size_t shown = words.size() - 1;
      ASSERT_EQ(shown + noted, values.size());
      for (size_t v = 0; v < shown; ++v) {
        const std::string& word = words[v + 1];
        if (const size_t cut = word.find("…["); cut != std::string::npos && word.ends_with("]")) {
          EXPECT_TRUE(values[v].starts_with(word.substr(0, cut)));
          EXPECT_EQ(cut + Number(word.substr(cut + std::string_view("…[").size())), values[v].size());
        } else {
          EXPECT_EQ(word, values[v]);
        }
      }
      size_t left_bytes = 0;
      for (size_t v = shown; v < values.size(); ++v) left_bytes += values[v].size();
      EXPECT_EQ(noted_bytes, left_bytes);
    }
    EXPECT_LE(budget_used, c.most);
  }
}

TEST(ConsentMessage, ManyCommandsShowTheirShortValuesWhereACountWouldTakeMoreRoom) {
  // 41 lines of "/bin/echo -a /from/N /to" fill a little more than 1 KiB;
  // as counts ("/bin/echo [3 values, 12 bytes, not shown]") they would fill
  // more still, and show nothing.
  std::vector<PlannedCommand> commands;
  for (int i = 0; i < 41; ++i) commands.push_back({"/bin/echo", {"-a", "/from/" + std::to_string(i), "/to"}});
  const std::string message = Message(commands);
  EXPECT_EQ(message.find("not shown"), std::string::npos) << message;
  EXPECT_TRUE(message.ends_with("\n/bin/echo -a /from/40 /to")) << message;
}

TEST(ConsentMessage, ABatchThatCannotBeShownSoIsNotPutToAnyone) {
  // At the least, a command takes its line: its tool, whole, and its values
  // shown or counted. The tool lines fill 4 KiB exactly, or one byte more.
  const std::string fits(4095, '/');
  EXPECT_TRUE(ComposeConsent({{fits, {}}}).can_ask);
  const Consent one_over = ComposeConsent({{fits + "/", {}}});
  EXPECT_FALSE(one_over.can_ask);
  EXPECT_EQ(one_over.text,
            "the dialog cannot show this batch: its 1 command, each with its tool path whole and its values shown or "
            "counted, take at least 4,097 bytes of the 4,096 the dialog shows; run it as smaller batches");
  EXPECT_FALSE(ComposeConsent({{"/bin/echo", {}}, {fits, {"x"}}}).can_ask);
  const Consent many =
      ComposeConsent(std::vector<PlannedCommand>(200, PlannedCommand{"/usr/bin/rsync", {"-a", "/from", "/to"}}));
  EXPECT_FALSE(many.can_ask);
  EXPECT_NE(many.text.find("its 200 commands"), std::string::npos) << many.text;
}

}  // namespace
