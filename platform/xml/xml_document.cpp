#include "platform/xml/xml_document.h"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <climits>
#include <new>
#include <string>

#include "platform/xml/xml_library.h"

namespace platform {

namespace {

// Called when the parser meets <!DOCTYPE: stop before any declaration is read.
void RefuseDocumentType(void* context, const xmlChar*, const xmlChar*, const xmlChar*) {
  xmlStopParser(static_cast<xmlParserCtxtPtr>(context));
}

// The parser may report more errors after the first one it meets; the first
// is the one that tells a writer what to mend, so it alone is kept.
struct FirstError {
  std::string text;
};

void KeepFirstError(void* user_data, xmlErrorPtr error) {
  auto* first = static_cast<FirstError*>(static_cast<xmlParserCtxtPtr>(user_data)->_private);
  if (!first || !first->text.empty() || !error || error->level < XML_ERR_ERROR || !error->message) return;
  first->text = "line " + std::to_string(error->line) + ", column " + std::to_string(error->int2) + ": " +
                error->message;
  while (!first->text.empty() && first->text.back() == '\n') first->text.pop_back();
}

// Never NOENT, DTDLOAD, DTDVALID, XINCLUDE or HUGE: nothing but the text is read.
constexpr int kParseOptions = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;

}  // namespace

XmlDocument XmlDocument::Parse(std::string_view text) {
  EnsureXmlLibraryReady();
  // libxml2 would stop reading at a NUL and accept what came before it.
  if (text.find('\0') != std::string_view::npos) throw XmlException("the text holds a NUL byte");
  if (text.size() > static_cast<size_t>(INT_MAX)) throw XmlException("the text is too large");

  std::unique_ptr<xmlParserCtxt, decltype(&xmlFreeParserCtxt)> context(xmlNewParserCtxt(), &xmlFreeParserCtxt);
  if (!context) throw std::bad_alloc();
  context->sax->internalSubset = RefuseDocumentType;
  FirstError first_error;
  context->_private = &first_error;
  context->userData = context.get();
  context->sax->serror = KeepFirstError;

  // The text is UTF-8 whatever its declaration says, so the encoding is given.
  std::shared_ptr<xmlDoc> document(
      xmlCtxtReadMemory(context.get(), text.data(), static_cast<int>(text.size()), nullptr, "UTF-8", kParseOptions),
      [](xmlDoc* d) {
        if (d) xmlFreeDoc(d);
      });
  constexpr char kDocumentType[] = "a document type declaration (<!DOCTYPE>) is not accepted";
  if (context->errNo == XML_ERR_USER_STOP) throw XmlException(kDocumentType);
  if (!document || !context->wellFormed) {
    throw XmlException("not well-formed XML" + (first_error.text.empty() ? "" : ": " + first_error.text));
  }
  if (document->intSubset || document->extSubset) throw XmlException(kDocumentType);
  return XmlDocument(std::move(document));
}

std::optional<XmlNode> XmlDocument::RootElement() const {
  xmlNode* root = xmlDocGetRootElement(document_.get());
  if (!root) return std::nullopt;
  return XmlNode(document_, root);
}

std::optional<XmlNode> XmlDocument::FirstChild() const {
  xmlNode* first = document_->children;
  if (!first) return std::nullopt;
  return XmlNode(document_, first);
}

}  // namespace platform
