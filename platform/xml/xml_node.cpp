/*
 * Wraps libxml2 nodes as XmlNode values that each share ownership of their document, and answers
 * queries on them. Xql and XqlFirst answer a plain-name query on a node with an ordinary children
 * list by walking the children directly. Every other query is evaluated as XPath relative to the
 * node, sorted into document order, and filtered so that namespace records are never wrapped.
 */
#include "platform/xml/xml_node.h"

#include <libxml/tree.h>
#include <libxml/xpath.h>
#include <libxml/xpathInternals.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "platform/xml/xml_library.h"

namespace platform {

namespace {

// A null pointer from libxml2 gives an empty string.
std::string ToStdString(const xmlChar* text) { return text ? std::string(reinterpret_cast<const char*>(text)) : std::string(); }

// Example: an element "a" bound to prefix "p" gives "p:a", while an element in a default namespace
// has no prefix and gives "a".
std::string QualifiedName(const xmlNode* node) {
  std::string name;
  if (node->ns && node->ns->prefix) {
    name = ToStdString(node->ns->prefix);
    name += ':';
  }
  name += ToStdString(node->name);
  return name;
}

// Nodes that can be handed out as XmlNode: namespace declarations that XPath
// returns are xmlNs records, not xmlNode, and must never be wrapped.
bool IsWrappable(const xmlNode* node) { return node && node->type != XML_NAMESPACE_DECL; }

struct XPathContextDeleter {
  void operator()(xmlXPathContext* c) const { xmlXPathFreeContext(c); }
};
struct XPathObjectDeleter {
  void operator()(xmlXPathObject* o) const { xmlXPathFreeObject(o); }
};
using XPathResult = std::unique_ptr<xmlXPathObject, XPathObjectDeleter>;

// The query is copied into a NUL-terminated string because libxml2 takes a C string. Any NUL
// inside it would end the expression early, so such a query is refused.
XPathResult Evaluate(xmlDoc* document, xmlNode* context_node, std::string_view query) {
  EnsureXmlLibraryReady();
  const std::string expression(query);
  if (expression.size() != query.size() || expression.find('\0') != std::string::npos) {
    throw XmlQueryError("the query holds a NUL byte");
  }
  std::unique_ptr<xmlXPathContext, XPathContextDeleter> context(xmlXPathNewContext(document));
  if (!context) throw std::bad_alloc();
  // Setting the context node makes relative paths such as "a" start from this node rather than
  // from the document.
  context->node = context_node;
  XPathResult result(xmlXPathEvalExpression(reinterpret_cast<const xmlChar*>(expression.c_str()), context.get()));
  // libxml2 returns no result object for an expression it cannot parse or evaluate, for example
  // "a[[".
  if (!result) throw XmlQueryError("the query could not be evaluated: " + expression);
  // Sorting puts the node set in document order, so Xql lists nodes in that order and XqlFirst
  // returns the earliest match.
  if (result->type == XPATH_NODESET && result->nodesetval) xmlXPathNodeSetSort(result->nodesetval);
  return result;
}

// A query that is one plain name (ASCII letters, digits and "_", not
// starting with a digit) selects the child elements of that name that are
// in no namespace, exactly as XPath does. It is by far the most common
// query, and walking the children answers it without compiling and running
// an expression on every lookup.
bool IsPlainName(std::string_view query) {
  // Example: "a_1" and "_a" pass, "1a" fails on its first character, and "child::a" fails on the
  // ':'.
  if (query.empty() || (query[0] >= '0' && query[0] <= '9')) return false;
  for (const char c : query) {
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_')) return false;
  }
  return true;
}

// The kinds whose child axis XPath takes from the children list; an
// attribute's children (its text) are no children to XPath.
bool ChildAxisIsChildrenList(const xmlNode* node) {
  // Attributes and the document node return false, so queries on them always go through XPath.
  switch (node->type) {
    case XML_ELEMENT_NODE:
    case XML_TEXT_NODE:
    case XML_CDATA_SECTION_NODE:
    case XML_COMMENT_NODE:
    case XML_PI_NODE: return true;
    default: return false;
  }
}

// name holds no NUL (it is a plain name), so strncmp stops at the end of
// the shorter of the two and never reads past the element's name.
bool IsChildNamed(const xmlNode* child, std::string_view name) {
  // Example: for the query "a" and an element named "ab", the first character matches, but
  // element_name[1] is 'b' and not NUL, so the element is rejected.
  const auto* element_name = reinterpret_cast<const char*>(child->name);
  return child->type == XML_ELEMENT_NODE && child->ns == nullptr &&
         std::strncmp(element_name, name.data(), name.size()) == 0 && element_name[name.size()] == '\0';
}

bool CanWalkChildren(const xmlNode* node, std::string_view query) {
  return ChildAxisIsChildrenList(node) && IsPlainName(query);
}

}  // namespace

XmlNode::XmlNode(std::shared_ptr<_xmlDoc> document, _xmlNode* node) : document_(std::move(document)), node_(node) {}

// Yields nullopt for a null pointer or a namespace record, so FirstChild on a node with no
// children returns nullopt.
std::optional<XmlNode> XmlNode::Wrap(_xmlNode* node) const {
  if (!IsWrappable(node)) return std::nullopt;
  return XmlNode(document_, node);
}

// Node types that are not listed, such as entity references, map to kOther, and Name then falls
// back to the raw libxml2 name.
XmlNode::Kind XmlNode::GetKind() const {
  switch (node_->type) {
    case XML_ELEMENT_NODE: return Kind::kElement;
    case XML_ATTRIBUTE_NODE: return Kind::kAttribute;
    case XML_TEXT_NODE: return Kind::kText;
    case XML_CDATA_SECTION_NODE: return Kind::kCData;
    case XML_COMMENT_NODE: return Kind::kComment;
    case XML_PI_NODE: return Kind::kProcessingInstruction;
    case XML_DOCUMENT_NODE: return Kind::kDocument;
    default: return Kind::kOther;
  }
}

// Text, CDATA, comment and document nodes get fixed "#..." names instead of their stored names.
std::string XmlNode::Name() const {
  switch (GetKind()) {
    case Kind::kElement:
    case Kind::kAttribute: return QualifiedName(node_);
    case Kind::kProcessingInstruction: return ToStdString(node_->name);
    case Kind::kText: return "#text";
    case Kind::kCData: return "#cdata-section";
    case Kind::kComment: return "#comment";
    case Kind::kDocument: return "#document";
    case Kind::kOther: break;
  }
  return ToStdString(node_->name);
}

std::string XmlNode::Value() const {
  switch (GetKind()) {
    case Kind::kAttribute: {
      // xmlNodeGetContent returns a new string built from the attribute's children, which must be
      // released with xmlFree.
      std::unique_ptr<xmlChar, decltype(xmlFree)> content(xmlNodeGetContent(node_), xmlFree);
      return ToStdString(content.get());
    }
    case Kind::kText:
    case Kind::kCData:
    case Kind::kComment:
    case Kind::kProcessingInstruction: return ToStdString(node_->content);
    // Elements and every remaining kind have no value of their own and give an empty string.
    default: return std::string();
  }
}

std::optional<XmlNode> XmlNode::FirstChild() const { return Wrap(node_->children); }

XmlNodeList XmlNode::Children() const {
  XmlNodeList children;
  // This walks the whole children list, including whitespace text, comments and processing
  // instructions. Attributes are not in this list.
  for (xmlNode* child = node_->children; child; child = child->next) children.emplace_back(document_, child);
  return children;
}

XmlNodeList XmlNode::Xql(std::string_view query) const {
  XmlNodeList nodes;
  if (CanWalkChildren(node_, query)) {
    for (xmlNode* child = node_->children; child; child = child->next) {
      if (IsChildNamed(child, query)) nodes.emplace_back(document_, child);
    }
    return nodes;
  }
  XPathResult result = Evaluate(document_.get(), node_, query);
  // A query that yields a number, string or boolean gives an empty list, not an error.
  if (result->type != XPATH_NODESET || !result->nodesetval) return nodes;
  const xmlNodeSet* set = result->nodesetval;
  // The reservation can exceed the final count when namespace records are dropped by the filter
  // below.
  nodes.reserve(static_cast<size_t>(set->nodeNr));
  for (int i = 0; i < set->nodeNr; ++i) {
    if (IsWrappable(set->nodeTab[i])) nodes.emplace_back(document_, set->nodeTab[i]);
  }
  return nodes;
}

// Uses the same selection as Xql, but stops at the first match. On the XPath path it still
// evaluates the whole expression first.
std::optional<XmlNode> XmlNode::XqlFirst(std::string_view query) const {
  if (CanWalkChildren(node_, query)) {
    for (xmlNode* child = node_->children; child; child = child->next) {
      if (IsChildNamed(child, query)) return XmlNode(document_, child);
    }
    return std::nullopt;
  }
  XPathResult result = Evaluate(document_.get(), node_, query);
  if (result->type != XPATH_NODESET || !result->nodesetval) return std::nullopt;
  const xmlNodeSet* set = result->nodesetval;
  for (int i = 0; i < set->nodeNr; ++i) {
    if (IsWrappable(set->nodeTab[i])) return XmlNode(document_, set->nodeTab[i]);
  }
  return std::nullopt;
}

std::string XmlNode::GetAttribute(std::string_view name) const {
  // A non-element node, a name containing a NUL, and a missing attribute all give an empty string,
  // the same as an attribute whose value is empty.
  if (GetKind() != Kind::kElement) return std::string();
  const std::string key(name);
  if (key.find('\0') != std::string::npos) return std::string();
  std::unique_ptr<xmlChar, decltype(xmlFree)> value(xmlGetProp(node_, reinterpret_cast<const xmlChar*>(key.c_str())),
                                                    xmlFree);
  return ToStdString(value.get());
}

std::string XmlNode::ToString() const {
  std::unique_ptr<xmlBuffer, decltype(&xmlBufferFree)> buffer(xmlBufferCreate(), &xmlBufferFree);
  if (!buffer) throw std::bad_alloc();
  // The node is written without indentation, starting at level 0. A failed dump gives an empty
  // string, while a failure to create the buffer throws std::bad_alloc.
  if (xmlNodeDump(buffer.get(), document_.get(), node_, 0, 0) < 0) return std::string();
  return std::string(reinterpret_cast<const char*>(xmlBufferContent(buffer.get())),
                     static_cast<size_t>(xmlBufferLength(buffer.get())));
}

}  // namespace platform
