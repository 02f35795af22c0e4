/*
 * Tests LoadXMLStr against its header's contract: empty input, unparsable input, lookups relative
 * to the root, comments and processing instructions before the root, and a root that is itself
 * named commands. The fixture captures debug-log lines so each test can check that nothing, or
 * exactly one line, was logged.
 */
#include "xmldata/xml_extension_modified.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/process/debug_log.h"

namespace {

class LoadXMLStrTest : public testing::Test {
 protected:
  // Each line sent to the sink is appended to logged_, which the tests inspect.
  platform::ScopedLogSink sink_{[this](std::string_view line) { logged_.emplace_back(line); }};
  std::vector<std::string> logged_;
};

TEST_F(LoadXMLStrTest, EmptyTextGivesAnEmptyWrapperSilently) {
  const XMLData data = XMLExtensionModified::LoadXMLStr("");
  EXPECT_FALSE(data.Exists());
  EXPECT_FALSE(data.GetNode("commands"));
  EXPECT_TRUE(logged_.empty());
}

TEST_F(LoadXMLStrTest, UnparsableTextLogsOnceAndGivesAnEmptyWrapper) {
  for (const char* text : {"not xml", "<a>", "<!DOCTYPE a><a/>"}) {
    // Cleared per text so each input must log exactly one line on its own.
    logged_.clear();
    const XMLData data = XMLExtensionModified::LoadXMLStr(text);
    EXPECT_FALSE(data.Exists()) << text;
    EXPECT_EQ(logged_, std::vector<std::string>{"The string could not be parsed as XML."}) << text;
  }
}

TEST_F(LoadXMLStrTest, WrapsTheRootElementSoLookupsAreRelativeToIt) {
  const XMLData data = XMLExtensionModified::LoadXMLStr(
      "<?xml version=\"1.0\"?><job><commands id=\"top\"/><deeper><commands id=\"deep\"/></deeper></job>");
  ASSERT_TRUE(data.Exists());
  // The path resolves from job, so it reaches the direct child with id top, not the nested deep
  // one.
  EXPECT_EQ(data.GetURLDecodedString("commands/@id", "none", true), "top");
  EXPECT_FALSE(data.GetNode("deeper/x"));
  EXPECT_TRUE(logged_.empty());
}

TEST_F(LoadXMLStrTest, CommentsAndProcessingInstructionsBeforeTheRootArePassedOver) {
  for (const char* text : {"<!-- a batch --><job><commands/></job>",
                           "<?xml version=\"1.0\"?>\n<?style x?>\n<!--a--><!--b--><job><commands/></job><!--end-->"}) {
    const XMLData data = XMLExtensionModified::LoadXMLStr(text);
    EXPECT_EQ(data.GetElementName(), "job") << text;
    EXPECT_TRUE(data.GetNode("commands")) << text;
  }
  EXPECT_TRUE(logged_.empty());
}

TEST_F(LoadXMLStrTest, DocumentWhoseRootIsCommandsHasNoCommandsChild) {
  const XMLData data = XMLExtensionModified::LoadXMLStr("<commands><command/></commands>");
  EXPECT_TRUE(data.Exists());
  // Lookups start below the root, so the root's own name never matches a path.
  EXPECT_FALSE(data.GetNode("commands"));
}

}  // namespace
