// Reading command documents, as words and in readable form.
//
// A document is read by the rules cmdrunner reads it with, and refused where
// those rules would quietly give something its writer can hardly have meant
// (a misspelt element that cmdrunner skips, a comment that cuts a value
// short, a second tool_path that cmdrunner never looks at). So whatever this
// reader accepts, cmdrunner reads the same commands out of it (out of the
// word made from it, for a readable document).
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <algorithm>
#include <climits>
#include <cmdrunner/client.h>
#include <memory>

#include "agreement/document.h"
#include "client/shown_text.h"
#include "client/xml_text.h"
#include "platform/text/text.h"
#include "platform/text/utf8.h"

namespace cmdrunner {

namespace {

enum class Texts { kPlain, kPercentEncoded };

// Each step returns what went wrong, empty when nothing did.
using Problem = std::string;

std::string Name(const xmlNode* node) { return reinterpret_cast<const char*>(node->name); }

std::string Content(const xmlNode* node) {
  return node->content ? reinterpret_cast<const char*>(node->content) : std::string();
}

std::string Line(const xmlNode* node) {
  long line = xmlGetLineNo(node);
  // The parser numbers a text by the line it ends on; say where it starts.
  if (node->type == XML_TEXT_NODE && node->content) {
    const xmlChar* text = node->content;
    line -= static_cast<long>(std::count(text, text + xmlStrlen(text), '\n'));
  }
  return "line " + std::to_string(line) + ": ";
}

bool IsText(const xmlNode* node) { return node->type == XML_TEXT_NODE || node->type == XML_CDATA_SECTION_NODE; }

bool IsBlank(const xmlNode* node) {
  if (!IsText(node)) return false;
  for (const char c : Content(node)) {
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return false;
  }
  return true;
}

// cmdrunner finds its elements by plain name; one in a namespace is never found.
Problem CheckPlainName(const xmlNode* element) {
  if (!element->ns) return Problem();
  return Line(element) + "element <" + Name(element) + "> is in a namespace; cmdrunner only finds elements without one";
}

// The start of a text, short enough for a message, shown as explain shows
// texts: quoted, with control characters escaped.
std::string Excerpt(std::string_view text) {
  constexpr size_t kLength = 40;
  if (text.size() <= kLength) return ShownText(text);
  size_t cut = kLength;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;  // whole characters only
  return ShownText(text.substr(0, cut)) + "...";
}

Problem CheckNoStrayText(const xmlNode* node, std::string_view parent) {
  if (!IsText(node) || IsBlank(node)) return Problem();
  return Line(node) + "text directly inside <" + std::string(parent) + ">: " + Excerpt(Content(node));
}

// Walks the parent's child elements as cmdrunner sees them, handing each to
// visit (which returns a Problem) until one has a problem: text that is not
// layout is refused, since cmdrunner would pass over it in silence, and
// whatever else is not an element (a comment, say) is passed over.
template <typename Visit>
Problem ForEachChildElement(const xmlNode* parent, std::string_view parent_name, Visit visit) {
  for (const xmlNode* child = parent->children; child; child = child->next) {
    if (auto problem = CheckNoStrayText(child, parent_name); !problem.empty()) return problem;
    if (child->type != XML_ELEMENT_NODE) continue;
    if (auto problem = visit(child); !problem.empty()) return problem;
  }
  return Problem();
}

// The child element of that name, left nullptr when there is none. A second
// one is refused, since cmdrunner would read the first alone.
Problem FindOnlyChild(const xmlNode* parent, std::string_view name, std::string_view where, const xmlNode*& found) {
  found = nullptr;
  for (const xmlNode* child = parent->children; child; child = child->next) {
    if (child->type != XML_ELEMENT_NODE || Name(child) != name) continue;
    if (found) return Line(child) + std::string(where) + " has a second <" + std::string(name) + ">";
    found = child;
  }
  return Problem();
}

// The text of an element as cmdrunner takes it (the value of its first child
// node), when that is all of its content.
Problem ReadElementText(const xmlNode* element, std::string_view where, std::string& text) {
  text.clear();
  const xmlNode* first = element->children;
  if (!first) return Problem();
  if (first->next || !IsText(first)) {
    return Line(element) + std::string(where) + ": <" + Name(element) +
           "> must hold plain text only (cmdrunner reads no further than its first node)";
  }
  text = Content(first);
  return Problem();
}

class DocumentReader {
 public:
  explicit DocumentReader(Texts texts) : texts_(texts) {}

  Problem ReadRoot(const xmlNode* root, Batch& batch) const {
    if (!root || root->type != XML_ELEMENT_NODE) {
      return "the document does not begin with its top element; cmdrunner would find no <commands>";
    }
    if (Name(root) == agreement::kCommands) {
      return "<commands> is the top element, but cmdrunner looks for it inside the top element: "
             "wrap it, as in <job><commands>...</commands></job>";
    }
    const xmlNode* commands = nullptr;
    auto problem = ForEachChildElement(root, Name(root), [&](const xmlNode* child) {
      if (auto plain = CheckPlainName(child); !plain.empty()) return plain;
      if (Name(child) != agreement::kCommands) {
        return Line(child) + "unexpected element <" + Name(child) + "> in <" + Name(root) +
               ">; only <commands> belongs there";
      }
      if (commands) return Line(child) + "a second <commands>; cmdrunner would read the first only";
      commands = child;
      return Problem();
    });
    if (!problem.empty()) return problem;
    if (!commands) return "no <commands> element inside <" + Name(root) + ">";

    return ForEachChildElement(commands, agreement::kCommands, [&](const xmlNode* child) {
      if (!platform::EqualsIgnoringCase(Name(child), agreement::kCommand)) {
        return Line(child) + "unexpected element <" + Name(child) + "> in <commands>; cmdrunner would skip it";
      }
      if (auto plain = CheckPlainName(child); !plain.empty()) return plain;
      Command command;
      if (auto read = ReadCommand(child, batch.size(), command); !read.empty()) return read;
      batch.push_back(std::move(command));
      return Problem();
    });
  }

 private:
  Problem ReadCommand(const xmlNode* element, size_t index, Command& command) const {
    const std::string where = "command " + std::to_string(index + 1);
    auto unexpected = ForEachChildElement(element, Name(element), [&](const xmlNode* child) {
      const std::string name = Name(child);
      if (name != agreement::kToolPath && name != agreement::kArguments && name != agreement::kFailOnError) {
        return Line(child) + where + ": unexpected element <" + name +
               ">; a command holds <tool_path>, <arguments> and <fail_on_error>";
      }
      return CheckPlainName(child);
    });
    if (!unexpected.empty()) return unexpected;

    const xmlNode *tool_path, *arguments, *fail_on_error;
    if (auto problem = FindOnlyChild(element, agreement::kToolPath, where, tool_path); !problem.empty()) return problem;
    if (auto problem = FindOnlyChild(element, agreement::kArguments, where, arguments); !problem.empty()) {
      return problem;
    }
    if (auto problem = FindOnlyChild(element, agreement::kFailOnError, where, fail_on_error); !problem.empty()) {
      return problem;
    }
    if (!tool_path) return Line(element) + where + " has no <tool_path>";
    if (auto problem = ReadDecodedText(tool_path, where + ", tool_path", command.tool_path); !problem.empty()) {
      return problem;
    }
    // cmdrunner keeps such white space, and no tool's path begins or ends
    // with it on purpose; a line break inside the element is the usual cause.
    if (texts_ == Texts::kPlain && platform::Trim(command.tool_path) != command.tool_path) {
      return Line(tool_path) + where + ": tool_path " + Excerpt(command.tool_path) +
             " has white space around it, which cmdrunner would look for as part of the path";
    }
    if (arguments) {
      if (auto problem = ReadArguments(arguments, where, command.values); !problem.empty()) return problem;
    }
    if (fail_on_error) return ReadBoolean(fail_on_error, where, command.fail_on_error);
    return Problem();
  }

  Problem ReadArguments(const xmlNode* arguments, const std::string& where, std::vector<std::string>& values) const {
    for (const xmlNode* item = arguments->children; item; item = item->next) {
      const std::string place = where + ", value " + std::to_string(values.size() + 1);
      if (item->type != XML_ELEMENT_NODE) {
        if (auto problem = CheckNoStrayText(item, agreement::kArguments); !problem.empty()) return problem;
        // cmdrunner makes one value of every node in <arguments>; in a word
        // we keep that, in a readable document it is only layout.
        if (texts_ == Texts::kPercentEncoded) values.emplace_back();
        continue;
      }
      if (auto problem = CheckPlainName(item); !problem.empty()) return problem;
      if (Name(item) == agreement::kValue) {
        return Line(item) + place +
               ": <value> stands directly inside <arguments>, where cmdrunner finds no value in it; "
               "write each argument as <argument><value>...</value></argument>";
      }
      const xmlNode* value = nullptr;
      auto in_item = ForEachChildElement(item, Name(item), [&](const xmlNode* child) {
        if (auto plain = CheckPlainName(child); !plain.empty()) return plain;
        if (Name(child) != agreement::kValue) {
          return Line(child) + place + ": unexpected element <" + Name(child) + "> in <" + Name(item) +
                 ">; an argument item holds one <value>";
        }
        if (value) return Line(child) + place + ": a second <value> in <" + Name(item) + ">";
        value = child;
        return Problem();
      });
      if (!in_item.empty()) return in_item;
      if (!value) {
        return Line(item) + place + ": <" + Name(item) +
               "> holds no <value>; write each argument as <argument><value>...</value></argument>";
      }
      std::string text;
      if (auto problem = ReadDecodedText(value, place, text); !problem.empty()) return problem;
      values.push_back(std::move(text));
    }
    return Problem();
  }

  static Problem ReadBoolean(const xmlNode* element, const std::string& where, bool& result) {
    std::string text;
    if (auto problem = ReadElementText(element, where + ", fail_on_error", text); !problem.empty()) return problem;
    result = false;
    if (text.empty()) return Problem();
    for (const char* word : {"true", "yes", "on", "1"}) {
      if (platform::EqualsIgnoringCase(text, word)) {
        result = true;
        return Problem();
      }
    }
    for (const char* word : {"false", "no", "off", "0"}) {
      if (platform::EqualsIgnoringCase(text, word)) return Problem();
    }
    return Line(element) + where + ": fail_on_error " + Excerpt(text) + " is not true or false";
  }

  Problem ReadDecodedText(const xmlNode* element, const std::string& where, std::string& text) const {
    if (auto problem = ReadElementText(element, where, text); !problem.empty()) return problem;
    if (texts_ == Texts::kPlain) return Problem();
    auto decoded = PercentDecode(text);
    if (!decoded) return Line(element) + where + ": " + decoded.error();
    if (!platform::IsValidUtf8(*decoded)) {
      return Line(element) + where + " is not UTF-8 text once decoded (cmdrunner would read it as ISO-8859-1)";
    }
    if (decoded->find('\0') != std::string::npos) {
      return Line(element) + where + " holds a NUL byte once decoded, which no path or argument can carry";
    }
    text = *std::move(decoded);
    return Problem();
  }

  Texts texts_;
};

struct DocumentFree {
  void operator()(xmlDoc* document) const { xmlFreeDoc(document); }
};
struct ContextFree {
  void operator()(xmlParserCtxt* context) const { xmlFreeParserCtxt(context); }
};

// Called when the parser meets <!DOCTYPE: a command document never needs
// one, and stopping here keeps entities of any kind out.
void RefuseDocumentType(void* context, const xmlChar*, const xmlChar*, const xmlChar*) {
  xmlStopParser(static_cast<xmlParserCtxtPtr>(context));
}

// The parser goes on after its first error and reports the later ones it
// runs into; the first is the one that tells the writer what to fix.
struct FirstError {
  std::string_view document;
  std::string message;
};

// A bare "&" is the usual slip in a readable document, and libxml2's words
// for it ("xmlParseEntityRef: no name") name neither the character nor the
// fix. Empty for other errors.
std::string AmpersandProblem(const xmlError& error, std::string_view document) {
  const std::string_view message = error.message;
  const bool bare = (error.code == XML_ERR_NAME_REQUIRED && message.starts_with("xmlParseEntityRef")) ||
                    error.code == XML_ERR_ENTITYREF_SEMICOL_MISSING;
  const bool unknown = error.code == XML_ERR_UNDECLARED_ENTITY;
  if (!bare && !unknown) return std::string();
  // libxml2 counts the column after what it read; the reader wants the "&".
  int column = error.int2;
  size_t line_start = 0;
  for (int line = 1; line < error.line && line_start != std::string_view::npos; ++line) {
    line_start = document.find('\n', line_start);
    if (line_start != std::string_view::npos) ++line_start;
  }
  if (line_start != std::string_view::npos && column > 0) {
    const std::string_view text = document.substr(line_start, document.find('\n', line_start) - line_start);
    const size_t ampersand = text.rfind('&', std::min<size_t>(static_cast<size_t>(column) - 1, text.size()));
    if (ampersand != std::string_view::npos) {
      // In characters, as an editor counts them.
      column = 1 + static_cast<int>(std::count_if(text.begin(), text.begin() + static_cast<ptrdiff_t>(ampersand),
                                                  [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
    }
  }
  std::string where = "line " + std::to_string(error.line);
  if (column > 0) where += ", column " + std::to_string(column);
  const std::string fix = "; write a & in a text as &amp;";
  if (bare) return where + ": an & that begins no entity or character reference" + fix;
  const std::string name = error.str1 ? reinterpret_cast<const char*>(error.str1) : "";
  return where + ": unknown entity &" + name +
         "; (a document knows &amp; &lt; &gt; &quot; &apos; and character references such as &#233;)" + fix;
}

void KeepFirstError(void* user_data, xmlErrorPtr error) {
  auto* context = static_cast<xmlParserCtxtPtr>(user_data);
  auto* first = static_cast<FirstError*>(context->_private);
  if (!first || !first->message.empty() || !error || error->level < XML_ERR_ERROR || !error->message) return;
  first->message = AmpersandProblem(*error, first->document);
  if (!first->message.empty()) return;
  first->message = "line " + std::to_string(error->line) + ": " + error->message;
  while (!first->message.empty() && first->message.back() == '\n') first->message.pop_back();
}

Result<Batch> Read(std::string_view xml, Texts texts, const char* forced_encoding) {
  if (xml.find('\0') != std::string_view::npos) return Result<Batch>::Failure("the document holds a NUL byte");
  if (xml.size() > static_cast<size_t>(INT_MAX)) return Result<Batch>::Failure("the document is too large");
  xmlInitParser();
  std::unique_ptr<xmlParserCtxt, ContextFree> context(xmlNewParserCtxt());
  if (!context) return Result<Batch>::Failure("out of memory");
  context->sax->internalSubset = RefuseDocumentType;
  FirstError first_error{xml, std::string()};
  context->_private = &first_error;
  context->userData = context.get();
  context->sax->serror = KeepFirstError;
  constexpr int kOptions = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;
  std::unique_ptr<xmlDoc, DocumentFree> document(
      xmlCtxtReadMemory(context.get(), xml.data(), static_cast<int>(xml.size()), nullptr, forced_encoding, kOptions));
  if (context->errNo == XML_ERR_USER_STOP) {
    return Result<Batch>::Failure("a document type declaration (<!DOCTYPE>) is not accepted");
  }
  if (!document || !context->wellFormed) {
    return Result<Batch>::Failure(first_error.message.empty() ? "not well-formed XML" : first_error.message);
  }
  // cmdrunner, too, passes over comments and processing instructions ahead
  // of the top element.
  const xmlNode* root = xmlDocGetRootElement(document.get());
  Batch batch;
  if (auto problem = DocumentReader(texts).ReadRoot(root, batch); !problem.empty()) {
    return Result<Batch>::Failure(problem);
  }
  return batch;
}

}  // namespace

Result<Batch> DecodeWord(std::string_view word) {
  auto xml = PercentDecode(word);
  if (!xml) return Result<Batch>::Failure(xml.error());
  // cmdrunner reads the decoded word as UTF-8 whatever its declaration says.
  if (!platform::IsValidUtf8(*xml)) return Result<Batch>::Failure("the decoded word is not UTF-8 text");
  return Read(*xml, Texts::kPercentEncoded, "UTF-8");
}

Result<Batch> ReadReadable(std::string_view xml) { return Read(xml, Texts::kPlain, nullptr); }

}  // namespace cmdrunner
