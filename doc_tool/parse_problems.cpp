/*
 * Turns libxml2's first parse error into a plain hint for two slips: a byte that is not UTF-8, and
 * a "<" written as text. ReadableParseProblem parses the text with a fresh context. Its structured
 * error callback records only the first error into a FirstError reached through the context's
 * _private, and its internal-subset callback halts the parse at a DOCTYPE. Depending on the error
 * code, the raw text is then searched: NotUtf8Problem finds the first bad byte, or LineText and
 * Column locate the "<" before the error column. Any other case yields an empty string.
 */
#include "doc_tool/parse_problems.h"

#include <libxml/parser.h>
#include <libxml/xmlerror.h>

#include <algorithm>
#include <climits>
#include <memory>

#include "platform/text/utf8.h"

namespace {

// Deleters that let unique_ptr free the context and document on every return path.
struct ContextFree {
  void operator()(xmlParserCtxt* context) const { xmlFreeParserCtxt(context); }
};
struct DocumentFree {
  void operator()(xmlDoc* document) const { xmlFreeDoc(document); }
};

// The parser reports on after its first error; the first is where the slip is.
struct FirstError {
  bool seen = false;
  int code = 0;
  int line = 0;
  // Filled from the error's int2 field, which libxml2 uses for the column.
  int column = 0;
};

// user_data is the context, because userData is set to it before the parse; warnings and every
// error after the first are ignored.
void KeepFirst(void* user_data, xmlErrorPtr error) {
  auto* first = static_cast<FirstError*>(static_cast<xmlParserCtxtPtr>(user_data)->_private);
  if (first->seen || !error || error->level < XML_ERR_ERROR) return;
  *first = FirstError{true, error->code, error->line, error->int2};
}

// Any DOCTYPE halts the parse, so its internal subset is never read.
void StopAtDocumentType(void* context, const xmlChar*, const xmlChar*, const xmlChar*) {
  xmlStopParser(static_cast<xmlParserCtxtPtr>(context));
}

std::string_view LineText(std::string_view text, int line) {
  size_t start = 0;
  for (int n = 1; n < line; ++n) {
    start = text.find('\n', start);
    if (start == std::string_view::npos) return std::string_view();
    ++start;
  }
  const size_t end = text.find('\n', start);
  return text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
}

// In characters, as an editor counts them.
int Column(std::string_view line, size_t offset) {
  // Counts bytes that are not UTF-8 continuation bytes (10xxxxxx) before offset, so in "éx" the
  // offset 2 gives column 2, and offset 0 gives column 1.
  int column = 1;
  for (size_t i = 0; i < offset && i < line.size(); ++i) {
    if ((static_cast<unsigned char>(line[i]) & 0xC0) != 0x80) ++column;
  }
  return column;
}

std::string Where(int line, int column) { return "line " + std::to_string(line) + ", column " + std::to_string(column); }

// Where the first byte that is not part of a UTF-8 character stands, when
// the text holds one.
std::string NotUtf8Problem(std::string_view xml) {
  size_t at = 0;
  while (at < xml.size()) {
    const auto lead = static_cast<unsigned char>(xml[at]);
    // The sequence length comes from the lead byte; a continuation byte or a byte of 0xF8 or more
    // as lead gives 0 and stops the scan.
    const size_t length = lead < 0x80 ? 1 : (lead & 0xE0) == 0xC0 ? 2 : (lead & 0xF0) == 0xE0 ? 3 : (lead & 0xF8) == 0xF0 ? 4 : 0;
    if (length == 0 || !platform::IsValidUtf8(xml.substr(at, length))) break;
    at += length;
  }
  // If the whole text is valid UTF-8, there is no byte to point at, and the caller gets no hint.
  if (at >= xml.size()) return std::string();
  const size_t line_start = at == 0 ? std::string_view::npos : xml.rfind('\n', at - 1);
  const size_t start = line_start == std::string_view::npos ? 0 : line_start + 1;
  const int line = 1 + static_cast<int>(std::count(xml.begin(), xml.begin() + static_cast<ptrdiff_t>(start), '\n'));
  static constexpr char kHex[] = "0123456789ABCDEF";
  const auto byte = static_cast<unsigned char>(xml[at]);
  // The byte is printed as two upper-case hex digits, so 0xE9 gives "E9".
  return Where(line, Column(xml.substr(start), at - start)) + ": the byte 0x" + kHex[byte >> 4] + kHex[byte & 0x0F] +
         " is not UTF-8 (ISO-8859-1 or Windows-1252, say); save the file as UTF-8";
}

// Any byte with the high bit set counts as a possible name start, so a "<" before a non-ASCII
// letter is treated like one before a letter.
bool IsNameStart(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':' ||
         (static_cast<unsigned char>(c) & 0x80) != 0;
}

}  // namespace

std::string ReadableParseProblem(std::string_view xml) {
  // The length must fit the int that xmlCtxtReadMemory takes; a text holding a NUL byte gets no
  // hint.
  if (xml.size() > static_cast<size_t>(INT_MAX) || xml.find('\0') != std::string_view::npos) return std::string();
  xmlInitParser();
  std::unique_ptr<xmlParserCtxt, ContextFree> context(xmlNewParserCtxt());
  if (!context) return std::string();
  FirstError first;
  // Both callbacks receive the context through userData and reach first through _private, which
  // points at this stack object for the whole parse.
  context->_private = &first;
  context->userData = context.get();
  context->sax->serror = KeepFirst;
  context->sax->internalSubset = StopAtDocumentType;
  // NONET keeps the parser off the network; NOERROR and NOWARNING suppress libxml2's own reports,
  // so only the recorded error counts.
  constexpr int kOptions = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;
  // The document is freed at once; only the recorded error matters.
  const std::unique_ptr<xmlDoc, DocumentFree> document(
      xmlCtxtReadMemory(context.get(), xml.data(), static_cast<int>(xml.size()), nullptr, nullptr, kOptions));
  // No error-level report means the text parsed, or failed in a way that gives nothing to explain.
  if (!first.seen) return std::string();

  // If the UTF-8 scan finds no bad byte, in_tag below is false for these codes, so the result is
  // empty.
  if (first.code == XML_ERR_INVALID_CHAR || first.code == XML_ERR_INVALID_ENCODING) {
    if (auto problem = NotUtf8Problem(xml); !problem.empty()) return problem;
  }

  // A "<" that is text: libxml2 reads a tag from it and stops at the first
  // character that cannot be part of one, on the same line.
  const bool in_tag = first.code == XML_ERR_NAME_REQUIRED || first.code == XML_ERR_GT_REQUIRED ||
                      first.code == XML_ERR_ATTRIBUTE_WITHOUT_VALUE || first.code == XML_ERR_ATTRIBUTE_NOT_STARTED ||
                      first.code == XML_ERR_SPACE_REQUIRED;
  // A column of 1 leaves nothing before the error to search back through.
  if (!in_tag || first.column <= 1) return std::string();
  const std::string_view line = LineText(xml, first.line);
  // The 1-based column becomes a byte index; for "x < 3" with column 4, stop is 3 and the search
  // starts at index 2.
  const size_t stop = std::min(static_cast<size_t>(first.column) - 1, line.size());
  if (stop == 0) return std::string();
  const size_t less = line.rfind('<', stop - 1);
  // There is no "<" to blame, or it ends the line, so there is nothing after it to judge.
  if (less == std::string_view::npos || less + 1 >= line.size()) return std::string();
  const char next = line[less + 1];
  // "<" before a letter could be a tag misspelt; before anything else, or
  // with text before it in the same element, it is text.
  const bool text_before = less > 0 && line[less - 1] != '>' && line[less - 1] != ' ' && line[less - 1] != '\t';
  // "x <b" is left alone as a possibly misspelt tag, while "x < 3" and "a<b" get the hint at the
  // column of their "<".
  if (IsNameStart(next) && !text_before) return std::string();
  return Where(first.line, Column(line, less)) + ": a < that begins no tag; write a < in a text as &lt;";
}
