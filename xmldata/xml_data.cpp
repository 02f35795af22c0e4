/*
 * Implements the XMLData lookups over an optional wrapped node. Each scalar getter goes through
 * GetVariable, which runs the query, keeps only the first selected node and applies ValueOf. Found
 * text is then converted even when empty, and the caller's default comes back only when nothing is
 * found. GetArray walks one container's direct children, while GetRawStrings takes every node a
 * query selects. GetNode and GetXMLData hand out sub-nodes, so a wrapper can be narrowed before
 * further lookups. With no wrapped node, every lookup gives its default, an empty result or false.
 */
#include "xmldata/xml_data.h"

#include <utility>

#include "platform/text/html_decoding.h"
#include "platform/values/integer_conversion.h"
#include "platform/text/number_text.h"
#include "platform/text/percent_decoding.h"
#include "platform/text/text.h"
#include "xmldata/core_engine.h"

namespace {

// The value rule that single and list lookups share: an attribute gives its
// value, even empty; an element gives the value of its first child node of
// whatever kind; an element without children and every other node give none.
std::optional<std::string> ValueOf(const XMLData::Node& node) {
  if (node.IsAttribute()) return node.Value();
  if (node.IsElement()) {
    const auto first_child = node.FirstChild();
    if (first_child) return first_child->Value();
  }
  return std::nullopt;
}

// With useMBS the decoded bytes stay as they are; otherwise a byte that is not part of valid UTF-8
// becomes a two-byte UTF-8 sequence.
std::string UrlDecode(std::string_view text, bool useMBS) {
  return useMBS ? platform::DecodePercent(text) : CoreEngine::DecodingFromURLVRD(text);
}

}  // namespace

XMLData::XMLData(std::optional<Node> node) : private_node(std::move(node)) {}

std::string XMLData::GetRawString(std::string_view name, std::string_view defaultValue) const {
  bool found;
  std::string text = GetVariable(name, found);
  if (!found) return std::string(defaultValue);
  return text;
}

int32_t XMLData::GetInteger(std::string_view name, int32_t defaultValue) const {
  bool found;
  const std::string text = GetVariable(name, found);
  // Val reads the leading number ("  12.5 apples  " gives 12.5), and DoubleToInt32 cuts the
  // fraction and saturates, so -3.9 gives -3 and 1e10 gives the int32 maximum.
  return found ? platform::DoubleToInt32(platform::Val(text)) : defaultValue;
}

double XMLData::GetDouble(std::string_view name, double defaultValue) const {
  bool found;
  const std::string text = GetVariable(name, found);
  return found ? platform::Val(text) : defaultValue;
}

bool XMLData::GetBoolean(std::string_view name, bool defaultValue) const {
  bool found;
  const std::string text = GetVariable(name, found);
  return found ? CoreEngine::CBool(text) : defaultValue;
}

std::string XMLData::GetVariable(std::string_view name, bool& found) const {
  // Reset first, so every early return below reports nothing found.
  found = false;
  if (!private_node) return std::string();
  const auto selected = private_node->XqlFirst(name);
  if (!selected) return std::string();
  auto value = ValueOf(*selected);
  // A childless element such as <empty/> has no value; an element whose first child is another
  // element yields that child's Value(), which the tests show as empty.
  if (!value) return std::string();
  found = true;
  return std::move(*value);
}

std::string XMLData::GetURLDecodedString(std::string_view name, std::string_view defaultValue, bool useMBS) const {
  bool found;
  const std::string text = GetVariable(name, found);
  if (!found) return std::string(defaultValue);
  return UrlDecode(text, useMBS);
}

std::optional<XMLData::Node> XMLData::GetNode(std::string_view name) const {
  if (!private_node) return std::nullopt;
  // An empty name means the wrapped node itself and is never run as a query; GetRawStrings passes
  // an empty query on, and there it throws.
  if (name.empty()) return private_node;
  return private_node->XqlFirst(name);
}

platform::Color XMLData::GetColor(std::string_view name, platform::Color defaultValue) const {
  bool found;
  const std::string text = GetVariable(name, found);
  // DoubleToUInt32 cuts and clamps into 0 .. 2^32-1, so negative text gives 0 and 1e10 gives
  // 0xFFFFFFFF, which Color then takes bit for bit.
  return found ? platform::Color(platform::DoubleToUInt32(platform::Val(text))) : defaultValue;
}

bool XMLData::Exists() const { return private_node.has_value(); }

std::vector<std::string> XMLData::GetArray(std::string_view name, std::string_view itemName, bool urlDecode,
                                           bool useMBS) const {
  std::vector<std::string> entries;
  const auto container = GetNode(name);
  if (!container) return entries;
  for (const Node& child : container->Children()) {
    // Only direct children are compared, by whole name with letter case ignored, so an item nested
    // one level deeper is never reached.
    if (!platform::EqualsIgnoringCase(child.Name(), itemName)) continue;
    const auto first_child = child.FirstChild();
    // A matching child without any child node is skipped outright, so the result has no empty gap
    // for it.
    if (!first_child) continue;
    std::string value = first_child->Value();
    entries.push_back(urlDecode ? UrlDecode(value, useMBS) : std::move(value));
  }
  return entries;
}

std::shared_ptr<platform::Date> XMLData::GetDate(std::string_view name,
                                                 std::shared_ptr<platform::Date> defaultValue) const {
  bool found;
  const std::string text = GetVariable(name, found);
  if (!found) return defaultValue;
  // A fresh Date is made for each found value, so the result is never the default object or one
  // returned earlier.
  auto date = std::make_shared<platform::Date>();
  date->SetTotalSeconds(platform::Val(text));
  return date;
}

std::string XMLData::ToString() const { return private_node ? private_node->ToString() : std::string(); }

bool XMLData::HasValue(std::string_view name) const {
  if (!private_node) return false;
  // Unlike GetVariable, a selected node without content still counts as present.
  return private_node->XqlFirst(name).has_value();
}

std::vector<std::string> XMLData::GetRawStrings(std::string_view name) const {
  std::vector<std::string> entries;
  if (!private_node) return entries;
  for (const Node& node : private_node->Xql(name)) {
    auto value = ValueOf(node);
    if (value) entries.push_back(std::move(*value));
  }
  return entries;
}

std::string XMLData::GetAttribute(std::string_view name, std::string_view defaultValue) const {
  if (!private_node) return std::string(defaultValue);
  std::string value = private_node->GetAttribute(name);
  // An attribute that is present but empty is treated as missing, unlike GetRawString("@name"),
  // which returns the empty text.
  return value.empty() ? std::string(defaultValue) : value;
}

std::string XMLData::GetElementName() const { return private_node ? private_node->Name() : std::string(); }

std::string XMLData::GetHTMLDecodedString(std::string_view name, std::string_view defaultValue) const {
  bool found;
  const std::string text = GetVariable(name, found);
  return found ? platform::DecodeHtml(text) : std::string(defaultValue);
}

XMLData XMLData::GetXMLData(std::string_view name) const { return XMLData(GetNode(name)); }
