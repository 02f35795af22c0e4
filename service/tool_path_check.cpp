#include "service/tool_path_check.h"

#include "platform/text/shell_words.h"

namespace service {

namespace {

// Room for the path in the reason: enough to recognise it, short enough
// that the answer stays short whatever the caller sent.
constexpr size_t kLongestQuotedPath = 256;

}  // namespace

std::optional<std::string> UnclearToolPath(std::string_view path) {
  // An empty path names nothing at all; cmdrunner reports it as not found.
  if (path.empty()) return std::nullopt;
  std::string_view what;
  // The first segment is the empty one before the leading slash; a relative
  // path is refused elsewhere, and then every segment is looked at.
  size_t start = path.starts_with('/') ? 1 : 0;
  for (;;) {
    const size_t end = path.find('/', start);
    const std::string_view segment = path.substr(start, end == std::string_view::npos ? end : end - start);
    if (segment == "." || segment == "..") {
      what = segment == "." ? "a '.' segment" : "a '..' segment";
      break;
    }
    if (segment.empty()) {
      what = end == std::string_view::npos ? "a trailing slash" : "two slashes in a row";
      break;
    }
    if (end == std::string_view::npos) return std::nullopt;
    start = end + 1;
  }
  const std::string_view words[] = {path};
  return "the tool path " + platform::QuotedLine(words, kLongestQuotedPath) + " has " + std::string(what) +
         ": give the path as it is, with no '.' or '..' segment and single slashes, so that rules and the dialog "
         "read the path that runs";
}

}  // namespace service
