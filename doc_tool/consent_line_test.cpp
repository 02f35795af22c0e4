// explain's consent line: the dialog's text where the service would ask,
// the refusal where it would not, nothing where cmdrunner answers itself.
#include "doc_tool/consent_line.h"

#include <gtest/gtest.h>

#include <sstream>

#include "test_support/command_document.h"

namespace {

using test_support::CommandDocument;
using test_support::PercentEncode;

std::string Consent(const std::vector<std::string>& words) {
  std::ostringstream out;
  ConsentLine(words, out);
  return out.str();
}

TEST(ConsentLine, ShowsWhatTheServiceWouldAsk) {
  EXPECT_EQ(Consent({"", PercentEncode(CommandDocument({{"/bin/echo", {"a b", "x"}, ""}}))}),
            "consent: \"Authentication is required to run 1 command as root:\\n"
            "/bin/echo $'a b' x\"\n");
  EXPECT_EQ(Consent({PercentEncode(CommandDocument({{"/bin/true", {}, ""}, {"rel/tool", {}, ""}}))}),
            "consent: none, the service refuses it: command 2 names the relative tool path $'rel/tool', which would be "
            "looked for in root's home folder: give an absolute path\n");
  // A batch the dialog cannot show with every tool and a count of every value.
  const std::string long_tool = "/" + std::string(5000, 't');
  EXPECT_EQ(Consent({PercentEncode(CommandDocument({{"/bin/true", {}, ""}, {long_tool, {}, ""}}))}),
            "consent: none, the service refuses it: the dialog cannot show this batch: its 2 commands, each with "
            "its tool path whole and its values shown or counted, take at least 5,012 bytes of the 4,096 the dialog "
            "shows; run it as smaller batches\n");
  for (const auto& words : std::vector<std::vector<std::string>>{
           {}, {"a", "b"}, {PercentEncode("nothing")}, {PercentEncode(CommandDocument({}))}}) {
    EXPECT_EQ(Consent(words), "");
  }
}

}  // namespace
