/*
 * Checks each single-value getter of XMLData, and the ones that read the wrapped node itself,
 * against one parsed document. The document holds one element or attribute per edge case: empty
 * and childless elements, a comment or CDATA as first child, duplicates, numbers past the int32
 * range, packed colours, HTML references inside CDATA, and a namespaced element. Case tables give
 * each getter a default distinct from any found value, so a default can be told apart from a found
 * empty or zero value. A final test repeats the getters on an empty wrapper.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <memory>
#include <string>

#include "platform/values/color.h"
#include "platform/values/date.h"
#include "xmldata/xml_data.h"
#include "xmldata/xml_extension_modified.h"

namespace {

using platform::Color;
using platform::Date;

// Blank-free where a first child matters: white space between elements
// would be a text node of its own.
constexpr const char* kDocument =
    R"(<?xml version="1.0" encoding="UTF-8"?>)"
    R"(<root id="r7" empty_attr="" n="16711680">)"
    "<count>42</count>"
    "<spaced>  12.5 apples  </spaced>"
    "<empty/>"
    "<empty_pair></empty_pair>"
    "<nested><inner>x</inner></nested>"
    "<cdata><![CDATA[<raw>]]></cdata>"
    "<comment_first><!--note-->text</comment_first>"
    "<split>before<!--c-->after</split>"
    "<escaped>a&amp;b</escaped>"
    "<dup/><dup>later</dup>"
    "<neg>-3.9</neg>"
    "<word>abc</word>"
    "<big>1e10</big>"
    "<small>-1e10</small>"
    "<huge>1e999</huge>"
    "<int_max>2147483647</int_max>"
    "<red>16711680</red><green>65280</green><blue>255</blue>"
    "<packed>305419896</packed>"  // 0x12345678
    "<all_bits>4294967295</all_bits>"
    "<fraction>255.9</fraction>"
    "<seconds>1000000000</seconds>"
    "<html><![CDATA[&lt;b&gt; &#65;&#x42;]]></html>"
    "<epsilon><![CDATA[&epsilon;]]></epsilon>"
    "<upper_x><![CDATA[&#X41;]]></upper_x>"
    "<twice><![CDATA[&amp;amp;]]></twice>"
    R"(<q a="1 &amp; 2" b='say "hi"'>x&lt;y</q>)"
    R"(<p:item xmlns:p="urn:example" p:flag="on" plain="yes"/>)"
    "</root>";

class ScalarGettersTest : public testing::Test {
 protected:
  XMLData data_ = XMLExtensionModified::LoadXMLStr(kDocument);
};

TEST_F(ScalarGettersTest, RawStringKeepsFoundTextAsItStands) {
  struct Case {
    const char* name;
    const char* expected;
  };
  // comment_first and split give only their first child's value: note from the comment, and before
  // from the text ahead of the comment.
  const Case cases[] = {
      {"missing", "dflt"},
      {"empty", "dflt"},
      {"empty_pair", "dflt"},
      {"dup", "dflt"},  // the first selected node counts even when a later one has text
      {"count", "42"},
      {"spaced", "  12.5 apples  "},
      {"@empty_attr", ""},
      {"@id", "r7"},
      {"nested", ""},
      {"cdata", "<raw>"},
      {"comment_first", "note"},
      {"split", "before"},
      {"escaped", "a&b"},
      {"dup[2]", "later"},
      {"nested/inner", "x"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(data_.GetRawString(c.name, "dflt"), c.expected) << c.name;
  }
}

TEST_F(ScalarGettersTest, IntegerReadsTheLeadingNumberTruncatedAndSaturated) {
  struct Case {
    const char* name;
    int32_t expected;
  };
  // -3.9 truncates toward zero to -3 and 255.9 to 255; 1e10, 1e999 and 4294967295 saturate at the
  // int32 maximum, and -1e10 at the minimum.
  const Case cases[] = {
      {"missing", -7},
      {"empty", -7},
      {"dup", -7},
      {"@empty_attr", 0},  // found empty text is converted, not defaulted
      {"nested", 0},
      {"word", 0},
      {"count", 42},
      {"spaced", 12},
      {"neg", -3},
      {"fraction", 255},
      {"int_max", 2147483647},
      {"big", std::numeric_limits<int32_t>::max()},
      {"small", std::numeric_limits<int32_t>::min()},
      {"huge", std::numeric_limits<int32_t>::max()},
      {"all_bits", std::numeric_limits<int32_t>::max()},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(data_.GetInteger(c.name, -7), c.expected) << c.name;
  }
}

TEST_F(ScalarGettersTest, DoubleReadsTheLeadingNumber) {
  struct Case {
    const char* name;
    double expected;
  };
  // 1e999 overflows a double and reads as infinity rather than being clamped.
  const Case cases[] = {
      {"missing", 2.5},
      {"empty", 2.5},
      {"@empty_attr", 0.0},
      {"word", 0.0},
      {"spaced", 12.5},
      {"neg", -3.9},
      {"big", 1e10},
      {"huge", std::numeric_limits<double>::infinity()},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(data_.GetDouble(c.name, 2.5), c.expected) << c.name;
  }
}

TEST_F(ScalarGettersTest, ColorKeepsThePackedValueBitForBit) {
  const Color fallback(0x010203);
  struct Case {
    const char* name;
    uint32_t expected;
  };
  // The default is 0x010203, so each 0 below is a found value; -3.9 clamps to 0, 255.9 truncates
  // to 255, 1e10 clamps to 0xFFFFFFFF, and @n reads the root's attribute 16711680, which is
  // 0xFF0000.
  const Case cases[] = {
      {"missing", 0x010203},
      {"empty", 0x010203},
      {"@empty_attr", 0},
      {"word", 0},
      {"neg", 0},
      {"red", 0xFF0000},
      {"green", 0x00FF00},
      {"blue", 0x0000FF},
      {"@n", 0xFF0000},
      {"packed", 0x12345678},
      {"all_bits", 0xFFFFFFFF},
      {"big", 0xFFFFFFFF},
      {"fraction", 255},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(data_.GetColor(c.name, fallback).Value(), c.expected) << c.name;
  }
  const Color red = data_.GetColor("red", fallback);
  EXPECT_EQ(red.Red(), 255);
  EXPECT_EQ(red.Green(), 0);
  EXPECT_EQ(red.Blue(), 0);
  // Red, Green and Blue read the low three bytes, giving 0x34, 0x56 and 0x78; the top byte 0x12
  // shows only in Value().
  const Color packed = data_.GetColor("packed", fallback);
  EXPECT_EQ(packed.Red(), 0x34);
  EXPECT_EQ(packed.Green(), 0x56);
  EXPECT_EQ(packed.Blue(), 0x78);
}

TEST_F(ScalarGettersTest, DateGivesBackTheVeryDefaultWhenNothingIsFound) {
  const auto fallback = std::make_shared<Date>();
  fallback->SetTotalSeconds(123.0);
  // The very same shared_ptr comes back, not merely an equal Date, and a null default stays null.
  for (const char* name : {"missing", "empty", "dup"}) {
    EXPECT_EQ(data_.GetDate(name, fallback), fallback) << name;
    EXPECT_EQ(data_.GetDate(name, nullptr), nullptr) << name;
  }
  // Giving the default back never writes to it.
  EXPECT_EQ(fallback->TotalSeconds(), 123.0);
}

TEST_F(ScalarGettersTest, DateFoundIsANewObjectEveryCall) {
  using namespace std::chrono;
  using namespace std::chrono_literals;
  const auto fallback = std::make_shared<Date>();
  const auto first = data_.GetDate("seconds", fallback);
  const auto second = data_.GetDate("seconds", fallback);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_NE(first, fallback);
  EXPECT_NE(first, second);
  EXPECT_EQ(first->TotalSeconds(), 1e9);
  // ToTimePoint reads TotalSeconds as seconds from the system clock's epoch.
  EXPECT_EQ(first->ToTimePoint(), sys_days{2001y / September / 9} + 1h + 46min + 40s);
  EXPECT_EQ(fallback->TotalSeconds(), 0.0);

  // Found text that is empty or not a number still gives a new Date at 0 seconds, not the null
  // default.
  for (const char* name : {"@empty_attr", "word"}) {
    const auto date = data_.GetDate(name, nullptr);
    ASSERT_NE(date, nullptr) << name;
    EXPECT_EQ(date->TotalSeconds(), 0.0) << name;
  }
  EXPECT_EQ(data_.GetDate("neg", nullptr)->TotalSeconds(), -3.9);
}

TEST_F(ScalarGettersTest, HtmlDecodedStringResolvesReferencesOfFoundTextOnly) {
  struct Case {
    const char* name;
    const char* expected;
  };
  // References are resolved once only, so &amp;amp; gives &amp;; the upper-case &#X41; form is
  // left as it stands, while a named reference beyond XML's own, such as &epsilon;, is resolved.
  // CDATA keeps the parser from resolving them first.
  const Case cases[] = {
      {"missing", "&amp;"},  // the default is never decoded
      {"empty", "&amp;"},
      {"@empty_attr", ""},
      {"html", "<b> AB"},
      {"epsilon", "\xCE\xB5"},
      {"upper_x", "&#X41;"},
      {"twice", "&amp;"},
      {"escaped", "a&b"},  // the parser already resolved the XML entity
  };
  for (const Case& c : cases) {
    EXPECT_EQ(data_.GetHTMLDecodedString(c.name, "&amp;"), c.expected) << c.name;
  }
}

TEST_F(ScalarGettersTest, AttributeReadsTheWrappedNodeOnlyAndTreatsEmptyAsMissing) {
  struct Case {
    const char* name;
    const char* expected;
  };
  // The empty empty_attr counts as missing here, unlike GetRawString("@empty_attr"), which returns
  // the empty text.
  const Case cases[] = {
      {"id", "r7"},
      {"empty_attr", "dflt"},
      {"missing", "dflt"},
      {"@id", "dflt"},  // an attribute name, not a query
      {"", "dflt"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(data_.GetAttribute(c.name, "dflt"), c.expected) << c.name;
  }
  // The parser has already resolved &amp; inside the attribute value.
  EXPECT_EQ(data_.GetXMLData("q").GetAttribute("a", "dflt"), "1 & 2");
  EXPECT_EQ(data_.GetXMLData("q").GetAttribute("id", "dflt"), "dflt");
  // The namespaced element is reached through local-name(), and its unprefixed attribute is read
  // by its plain name.
  EXPECT_EQ(data_.GetXMLData("*[local-name()='item']").GetAttribute("plain", "dflt"), "yes");
}

TEST_F(ScalarGettersTest, ElementNameIsTheWrappedNodesName) {
  EXPECT_EQ(data_.GetElementName(), "root");
  EXPECT_EQ(data_.GetXMLData("count").GetElementName(), "count");
  // A wrapper may hold an attribute node, whose name is the attribute's own name.
  EXPECT_EQ(data_.GetXMLData("@id").GetElementName(), "id");
  // The element's name keeps its namespace prefix.
  EXPECT_EQ(data_.GetXMLData("*[local-name()='item']").GetElementName(), "p:item");
}

TEST_F(ScalarGettersTest, ToStringSerialisesTheNodeWithItsSubtree) {
  EXPECT_EQ(data_.GetXMLData("nested").ToString(), "<nested><inner>x</inner></nested>");
  EXPECT_EQ(data_.GetXMLData("empty").ToString(), "<empty/>");
  EXPECT_EQ(data_.GetXMLData("cdata").ToString(), "<cdata><![CDATA[<raw>]]></cdata>");
  // Serialisation escapes & and < again and writes attributes in double quotes, escaping the
  // quotes inside them.
  EXPECT_EQ(data_.GetXMLData("q").ToString(), R"(<q a="1 &amp; 2" b="say &quot;hi&quot;">x&lt;y</q>)");
  const std::string whole = data_.ToString();
  EXPECT_EQ(whole.rfind("<root id=\"r7\" empty_attr=\"\" n=\"16711680\"><count>42</count>", 0), 0u) << whole;
  // The XML declaration is not part of the root node's serialisation.
  EXPECT_EQ(whole.find("<?xml"), std::string::npos);
  EXPECT_TRUE(whole.ends_with("</root>")) << whole;
}

TEST(ScalarGettersEmptyWrapperTest, EveryGetterFindsNothing) {
  const XMLData empty;
  const auto fallback = std::make_shared<Date>();
  EXPECT_EQ(empty.GetRawString("count", "dflt"), "dflt");
  EXPECT_EQ(empty.GetInteger("count", -7), -7);
  EXPECT_EQ(empty.GetDouble("count", 2.5), 2.5);
  // The whole colour comes back unchanged, compared as one value.
  EXPECT_EQ(empty.GetColor("count", Color(0x010203)), Color(0x010203));
  EXPECT_EQ(empty.GetDate("count", fallback), fallback);
  EXPECT_EQ(empty.GetHTMLDecodedString("count", "&amp;"), "&amp;");
  EXPECT_EQ(empty.GetAttribute("id", "dflt"), "dflt");
  EXPECT_EQ(empty.GetElementName(), "");
  EXPECT_EQ(empty.ToString(), "");
}

}  // namespace
