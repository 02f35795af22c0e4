/*
 * Checks how XmlDocument::Parse refuses and reports bad input, and how XmlNode exposes kinds,
 * names, values and query results. It also checks that the plain-name shortcut in Xql and XqlFirst
 * picks exactly the nodes that XPath's child axis picks, and that nodes keep their document alive.
 */
#include "platform/xml/xml_document.h"

#include <gtest/gtest.h>

namespace {

using platform::XmlDocument;
using platform::XmlException;
using platform::XmlNode;

TEST(XmlDocument, RefusesWhatIsNotOnePlainWellFormedDocument) {
  // The cases are: empty text, a non-XML string, mismatched tags, two roots, and an embedded NUL,
  // which Parse refuses before the parser runs. Then come document type declarations, which are
  // stopped before any declaration is read. The last case is an entity that is never declared.
  const std::string refused[] = {
      "",
      "no xml",
      "<a><b></a>",
      "<a/><b/>",
      std::string("<a/>\0<b/>", 9),
      "<!DOCTYPE a><a/>",
      "<!DOCTYPE a [<!ENTITY x \"y\">]><a>&x;</a>",
      "<!DOCTYPE a SYSTEM \"file:///etc/passwd\"><a/>",
      "<!DOCTYPE a [<!ENTITY x SYSTEM \"file:///etc/passwd\">]><a>&x;</a>",
      "<!DOCTYPE a [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">]><a>&b;</a>",
      "<a>&undefined;</a>",
  };
  for (const auto& text : refused) {
    SCOPED_TRACE(text);
    EXPECT_THROW(XmlDocument::Parse(text), XmlException);
  }
}

TEST(XmlDocument, ExceptionSaysWhyWithTheFirstErrorAndWhere) {
  const struct {
    std::string text;
    std::string what;
  } cases[] = {
      {"no xml", "not well-formed XML: line 1, column 1: Start tag expected, '<' not found"},
      {"<a>\n  <b></a>", "not well-formed XML: line 2, column 10: Opening and ending tag mismatch: b line 2 and a"},
      {"<!DOCTYPE a><a/>", "a document type declaration (<!DOCTYPE>) is not accepted"},
  };
  for (const auto& c : cases) {
    try {
      XmlDocument::Parse(c.text);
      // Reaching this line means Parse accepted text it should have refused.
      ADD_FAILURE() << c.text;
    } catch (const XmlException& e) {
      EXPECT_EQ(e.what(), c.what);
    }
  }
}

TEST(XmlDocument, RootElementStandsAfterCommentsAndProcessingInstructions) {
  const auto document = XmlDocument::Parse("<?xml version=\"1.0\"?><!--c--><?pi x?>\n<root/><!--after-->");
  // The XML declaration is no node, so the first child is the comment, while RootElement skips
  // past the comment and the processing instruction.
  EXPECT_EQ(document.FirstChild()->GetKind(), XmlNode::Kind::kComment);
  ASSERT_TRUE(document.RootElement());
  EXPECT_EQ(document.RootElement()->Name(), "root");
}

TEST(XmlDocument, FirstChildIsTheRootAfterTheDeclaration) {
  // The text is UTF-8 whatever the declaration claims.
  const auto document =
      XmlDocument::Parse("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><root a=\"caf\xC3\xA9\"/>");
  const auto root = document.FirstChild();
  ASSERT_TRUE(root);
  EXPECT_EQ(root->Name(), "root");
  EXPECT_EQ(root->GetAttribute("a"), "caf\xC3\xA9");
}

TEST(XmlNode, KindsNamesAndValues) {
  // Entity references are resolved in both the text and the attribute value. The CDATA section,
  // the comment and the processing instruction each become their own child, which makes five
  // children in all.
  const auto document = XmlDocument::Parse("<r x=\"a&amp;b\">t&lt;1<![CDATA[c<d]]><!--note--><?pi data?><e/></r>");
  const auto root = *document.FirstChild();
  const auto children = root.Children();
  ASSERT_EQ(children.size(), 5u);
  const struct {
    XmlNode::Kind kind;
    const char* name;
    const char* value;
  } expected[] = {
      {XmlNode::Kind::kText, "#text", "t<1"},
      {XmlNode::Kind::kCData, "#cdata-section", "c<d"},
      {XmlNode::Kind::kComment, "#comment", "note"},
      {XmlNode::Kind::kProcessingInstruction, "pi", "data"},
      {XmlNode::Kind::kElement, "e", ""},
  };
  for (size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(children[i].GetKind(), expected[i].kind) << i;
    EXPECT_EQ(children[i].Name(), expected[i].name) << i;
    EXPECT_EQ(children[i].Value(), expected[i].value) << i;
  }
  // "@x" is not a plain name, so it goes through XPath, which can hand out attribute nodes.
  const auto attribute = root.XqlFirst("@x");
  ASSERT_TRUE(attribute);
  EXPECT_TRUE(attribute->IsAttribute());
  EXPECT_EQ(attribute->Value(), "a&b");
}

TEST(XmlNode, QueriesAreRelativeAndInDocumentOrder) {
  const auto document = XmlDocument::Parse("<r><a>1</a><b><a>2</a></b><a>3</a></r>");
  const auto root = *document.FirstChild();
  // A plain name selects only direct children, so the "a" nested inside "b" is left out.
  const auto direct = root.Xql("a");
  ASSERT_EQ(direct.size(), 2u);
  EXPECT_EQ(direct[0].FirstChild()->Value(), "1");
  EXPECT_EQ(direct[1].FirstChild()->Value(), "3");
  // "//a" finds all three "a" elements and "| b" adds the one "b", giving four.
  EXPECT_EQ(root.Xql("//a | b").size(), 4u);
  // count() yields a number, not a node set, so Xql returns an empty list instead of throwing.
  EXPECT_EQ(root.Xql("count(a)").size(), 0u);        // no node set
  EXPECT_EQ(root.Xql("namespace::*").size(), 0u);    // namespace nodes are never handed out
  EXPECT_FALSE(root.XqlFirst("nothing"));
  // The empty string is not a plain name, so it reaches XPath, whose failure to evaluate it
  // becomes XmlQueryError.
  EXPECT_THROW(root.Xql(""), platform::XmlQueryError);
  EXPECT_THROW(root.Xql("a[["), platform::XmlQueryError);
}

TEST(XmlNode, PlainNamesSelectWhatTheXPathChildAxisSelects) {
  // Plain names are answered without XPath; "child::name" always goes
  // through it. Both must pick the same nodes from every kind of context.
  const auto document = XmlDocument::Parse(
      "<r xmlns:p='urn:p' a='1'><a>1</a><!--a--><p:a>ns</p:a><b xmlns='urn:d'><a>default ns</a></b>"
      "<b><a>deep</a><A>case</A></b>text<?a pi?><a><![CDATA[c]]></a><a_1/><_a/></r>");
  const auto root = *document.FirstChild();
  // The contexts include attributes and non-element nodes. For those ChildAxisIsChildrenList is
  // false, so both query forms go through XPath for them, while elements take the child walk.
  std::vector<XmlNode> contexts = root.Xql("descendant-or-self::node() | //@*");
  ASSERT_GT(contexts.size(), 15u);
  for (const auto& context : contexts) {
    // "text", "node" and "comment" are plain names here, so they select elements with those names,
    // not the text(), node() or comment() tests.
    for (const char* name : {"a", "A", "b", "p", "a_1", "_a", "text", "node", "comment"}) {
      SCOPED_TRACE(context.Name() + " / " + name);
      const auto plain = context.Xql(name);
      const auto xpath = context.Xql(std::string("child::") + name);
      ASSERT_EQ(plain.size(), xpath.size());
      for (size_t i = 0; i < plain.size(); ++i) EXPECT_TRUE(plain[i].IsSameNode(xpath[i]));
      const auto first = context.XqlFirst(name);
      ASSERT_EQ(first.has_value(), !xpath.empty());
      if (first) {
        EXPECT_TRUE(first->IsSameNode(xpath[0]));
      }
    }
  }
  // The two matches are <a>1</a> and the "a" that holds CDATA.
  EXPECT_EQ(root.Xql("a").size(), 2u);  // not p:a, not the one in a default namespace, not deeper ones
  // "1a" starts with a digit, so IsPlainName rejects it and XPath's refusal surfaces as
  // XmlQueryError.
  EXPECT_THROW(root.Xql("1a"), platform::XmlQueryError);  // not a name: still XPath's to refuse
}

TEST(XmlNode, NodesKeepTheirDocumentAlive) {
  std::optional<XmlNode> kept;
  {
    const auto document = XmlDocument::Parse("<r><a>kept</a></r>");
    // The XmlNode holds a shared_ptr to the document, so it stays valid after the XmlDocument goes
    // out of scope.
    kept = document.FirstChild()->XqlFirst("a/text()");
  }
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->Value(), "kept");
}

TEST(XmlDocument, WhiteSpaceBetweenElementsStaysAsTextNodes) {
  const auto document = XmlDocument::Parse("<r>\n  <a/>\n</r>");
  // The three children are the newline-and-indent text, the "a" element, and the trailing newline
  // text.
  EXPECT_EQ(document.FirstChild()->Children().size(), 3u);
}

}  // namespace
