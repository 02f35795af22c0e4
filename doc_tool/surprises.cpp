/*
 * Explains in words how cmdrunner reads a command document where the reading may not be what the
 * writer meant. NoCommandsReason looks at the whole decoded word and gives one reason why no
 * commands come out of it. CommandSurprises takes one CommandEntry and runs its raw tool_path, and
 * the raw text of each argument item, through BrokenEscapes, NotUtf8 and MarkupInside. It then
 * checks white space around the path, a relative path, empty values, line breaks and the
 * fail_on_error text. Every helper appends to one shared vector, so the order of the calls sets
 * the order of the lines.
 */
#include "doc_tool/surprises.h"

#include <sys/stat.h>

#include "agreement/document.h"
#include "doc_tool/explain.h"
#include "platform/text/number_text.h"
#include "platform/text/percent_decoding.h"
#include "platform/text/text.h"
#include "platform/text/utf8.h"
#include "platform/xml/xml_document.h"
#include "xmldata/core_engine.h"

namespace {

bool IsHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Splits the byte into its high and low nibble, so 0xE9 gives "0xe9"; callers pass 0..255.
std::string Hex(int byte) {
  static constexpr char kHex[] = "0123456789abcdef";
  return std::string("0x") + kHex[byte >> 4] + kHex[byte & 0x0F];
}

// The text as written in the document, before cmdrunner percent-decodes it.
void BrokenEscapes(std::string_view written, const std::string& where, std::vector<std::string>& lines) {
  for (size_t i = 0; i < written.size(); ++i) {
    if (written[i] != '%') continue;
    // Fewer than three characters are left from this "%", so there is no full escape. In "a%2" at
    // i=1, 3-1=2, so "%2" is reported. No later escape can fit either, hence the return.
    if (written.size() - i <= 2) {
      lines.push_back(where + ": " + Quote(written.substr(i)) + " at the end is kept as written");
      return;
    }
    const std::string_view escape = written.substr(i, 3);
    std::vector<std::string> strangers;
    for (const char c : escape.substr(1)) {
      if (!IsHexDigit(c)) strangers.push_back(Quote(std::string_view(&c, 1)));
    }
    // Only an escape with a non-hex digit is reported; its byte comes from cmdrunner's own
    // DecodePercent rather than being worked out here.
    if (!strangers.empty()) {
      // The byte as cmdrunner's own decoding makes it.
      const auto byte = static_cast<unsigned char>(platform::DecodePercent(escape)[0]);
      lines.push_back(where + ": " + Quote(escape) + " is read as the byte " + Hex(byte) + " (" +
                      (strangers.size() == 1 ? strangers[0] + " is no hex digit)"
                                             : strangers[0] + " and " + strangers[1] + " are no hex digits)"));
    }
    // Steps over the escape's two digits, so "%2541" is read as "%25" followed by plain "41",
    // never as a second escape.
    i += 2;
  }
}

// cmdrunner takes the first node of tool_path or value for its text: a
// comment or processing instruction there cuts the text short, or stands
// for it.
void MarkupInside(const std::optional<XMLData::Node>& element, const std::string& where,
                  std::vector<std::string>& lines) {
  if (!element) return;
  const auto children = element->Children();
  // Reports only the first comment or processing instruction; k==0 means that node is the
  // element's first node, so its own text stands for the value.
  for (size_t k = 0; k < children.size(); ++k) {
    const auto kind = children[k].GetKind();
    if (kind != platform::XmlNode::Kind::kComment && kind != platform::XmlNode::Kind::kProcessingInstruction) continue;
    const bool comment = kind == platform::XmlNode::Kind::kComment;
    lines.push_back(where + " holds " + (comment ? "a comment" : "a processing instruction") +
                    "; cmdrunner reads the element's first node only: " +
                    (k == 0 ? (comment ? "the comment's own text" : "the instruction's own text")
                            : "the text before it"));
    return;
  }
}

// The text as written, percent-decoded: when the whole of it is not UTF-8,
// cmdrunner reads every byte of it as ISO-8859-1, the UTF-8 among them too.
void NotUtf8(std::string_view written, const std::string& where, const std::string& read,
             std::vector<std::string>& lines) {
  // Checks the whole decoded text: one bad byte makes the whole text be read as ISO-8859-1, not
  // just that byte.
  if (platform::IsValidUtf8(platform::DecodePercent(written))) return;
  lines.push_back(where + " is not UTF-8 once decoded, so cmdrunner reads all of it as ISO-8859-1: " + Quote(read));
}

bool IsOneOf(std::string_view text, std::initializer_list<std::string_view> words) {
  for (const auto word : words) {
    // Compares ignoring case, so "YES" matches "yes".
    if (platform::EqualsIgnoringCase(text, word)) return true;
  }
  return false;
}

// What the top element holds, for a reader looking for <commands>.
std::string Contents(const platform::XmlNode& top) {
  std::vector<std::string> kinds;
  // Keeps each kind once, in the order it first appears.
  const auto add = [&kinds](std::string kind) {
    for (const auto& k : kinds) {
      if (k == kind) return;
    }
    kinds.push_back(std::move(kind));
  };
  for (const auto& child : top.Children()) {
    switch (child.GetKind()) {
      case platform::XmlNode::Kind::kElement: add("<" + child.Name() + ">"); break;
      case platform::XmlNode::Kind::kText:
      case platform::XmlNode::Kind::kCData:
        add(platform::Trim(child.Value()).empty() ? "white space" : "text");
        break;
      case platform::XmlNode::Kind::kComment: add("a comment"); break;
      default: add("a processing instruction"); break;
    }
  }
  if (kinds.empty()) return "nothing";
  // Joins the list as prose: {"<a>", "white space", "text"} gives "<a>, white space and text".
  std::string text = kinds.back();
  if (kinds.size() > 1) {
    kinds.pop_back();
    text = platform::Join(kinds, ", ") + " and " + text;
  }
  return text;
}

// A readable document's name given to explain in place of its word: no
// markup at all, and a file of that name, or a name ending in ".xml".
bool LooksLikeAFile(std::string_view decoded) {
  // Markup or a line break means this is a document, not a file name.
  if (decoded.find_first_of("<>\n") != std::string_view::npos) return false;
  const std::string name(decoded);
  struct stat info;
  // A ".xml" name counts even when no such file exists; any other name must be an existing regular
  // file.
  return name.ends_with(".xml") || (::stat(name.c_str(), &info) == 0 && S_ISREG(info.st_mode));
}

}  // namespace

std::string NoCommandsReason(std::string_view decoded) {
  if (decoded.empty()) return "the word decodes to an empty text";
  if (LooksLikeAFile(decoded)) {
    return "this looks like a file: encode it first, as in word=$(cmdrunner-doc encode " + std::string(decoded) +
           ") && cmdrunner-doc explain \"$word\"";
  }
  try {
    const auto document = platform::XmlDocument::Parse(decoded);
    const auto top = document.RootElement();
    if (!top) return "the document has no top element";
    // The top element is itself <commands>, one level higher than cmdrunner looks.
    if (top->Name() == agreement::kCommands) {
      return "<commands> is the top element; cmdrunner looks for it inside the top element, as in "
             "<job><commands>...</commands></job>";
    }
    return "no <commands> in the top element <" + top->Name() + ">, which holds " + Contents(*top);
  } catch (const platform::XmlException& e) {
    const std::string why = e.what();
    // Parser messages that begin with "not " read as a sentence after "is"; any other message is
    // said to be a refusal.
    return (why.starts_with("not ") ? "the decoded word is " : "the decoded word is refused: ") + why;
  }
}

std::vector<std::string> CommandSurprises(const CommandEntry& entry) {
  std::vector<std::string> lines;
  const XMLData& data = entry.command;

  // The raw string is the text as written, before the inner decoding, so escapes are judged by how
  // they were written; entry.tool_path is what cmdrunner made of it.
  BrokenEscapes(data.GetRawString(agreement::kToolPath, ""), "tool_path", lines);
  NotUtf8(data.GetRawString(agreement::kToolPath, ""), "tool_path", entry.tool_path, lines);
  MarkupInside(data.GetNode(agreement::kToolPath), "tool_path", lines);
  if (platform::Trim(entry.tool_path) != entry.tool_path) {
    lines.push_back("white space around tool_path is part of the path");
  }
  // An empty path is not called relative; leading white space is trimmed before "/" is checked.
  if (const auto trimmed = platform::Trim(entry.tool_path); !trimmed.empty() && !trimmed.starts_with('/')) {
    lines.push_back("tool_path " + Quote(entry.tool_path) + " " + kRelativeToolPath);
  }

  if (const auto arguments = data.GetNode(agreement::kArguments)) {
    const auto items = arguments->Children();
    // The last value that reaches the tool: an empty one before it shifts it.
    size_t last_given = 0;
    // last_given is one past the last non-empty value. For values {"x","","y"} it is 3, so the
    // empty value 2 is reported, and trailing empty values are not.
    for (size_t v = 0; v < entry.values.size(); ++v) {
      if (!entry.values[v].empty()) last_given = v + 1;
    }
    // Bounded by both counts, so an item with no read value, or a value with no item, is skipped.
    for (size_t v = 0; v < items.size() && v < entry.values.size(); ++v) {
      const std::string where = "value " + std::to_string(v + 1);
      const XMLData item(items[v]);
      BrokenEscapes(item.GetRawString(agreement::kValue, ""), where, lines);
      NotUtf8(item.GetRawString(agreement::kValue, ""), where, entry.values[v], lines);
      MarkupInside(item.GetNode(agreement::kValue), where, lines);
      // Only an empty value with a non-empty one after it shifts later values, so only that case
      // is reported.
      if (entry.values[v].empty() && v + 1 < last_given) {
        // An indented <arguments>: the layout is a node, so a value, too.
        const bool layout = items[v].GetKind() == platform::XmlNode::Kind::kText && platform::Trim(items[v].Value()).empty();
        lines.push_back(where + (layout ? " is empty: it is the white space between elements inside <arguments>, "
                                          "which cmdrunner counts as an argument; left out, the values after it move "
                                          "up (write <arguments> with no white space inside)"
                                        : " is empty: left out, the values after it move up"));
      }
      // A "\r" or "\n" in a value is reported because the value is printed as is on the report's
      // Command: line.
      if (entry.values[v].find_first_of("\r\n") != std::string::npos) {
        lines.push_back(where + " holds a line break, as will the report's Command: line");
      }
    }
  }

  if (data.HasValue(agreement::kFailOnError)) {
    const std::string text = data.GetRawString(agreement::kFailOnError, "");
    const std::string_view trimmed = platform::Trim(text);
    const bool read = CoreEngine::CBool(text);
    // When the raw text and its trimmed form read differently, the surrounding white space decides
    // the result.
    if (read != CoreEngine::CBool(trimmed)) {
      lines.push_back("fail_on_error " + Quote(text) + " reads as " + (read ? "true" : "false") +
                      ": the white space counts");
    } else if (read && !platform::IsNumeric(trimmed) && !IsOneOf(trimmed, {"true", "yes", "on"})) {
      lines.push_back("fail_on_error " + Quote(text) + " reads as true (false words: false, no, off, 0)");
    }
  }
  return lines;
}
