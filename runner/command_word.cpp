#include "runner/command_word.h"

#include "agreement/statuses.h"
#include "platform/text/text.h"

std::variant<std::string_view, Refusal> CommandWord(const std::vector<std::string>& args) {
  // A view, not a copy: the one argument is the whole document.
  std::string_view word;
  size_t non_blank = 0;
  for (size_t i = 1; i < args.size(); ++i) {
    if (platform::Trim(args[i]).empty()) continue;
    if (++non_blank == 1) word = args[i];
  }
  if (non_blank == 0) return Refusal{agreement::kNoArgumentsStatus, agreement::kNoArguments};
  if (non_blank > 1) return Refusal{agreement::kInvalidArgumentCountStatus, agreement::kInvalidArgumentCount};
  return word;
}
