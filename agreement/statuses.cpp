/*
 * Builds the not-found message by putting the tool path, unescaped, between the two agreed parts.
 */
#include "agreement/statuses.h"

namespace agreement {

std::string ToolNotFound(std::string_view tool_path) {
  std::string message(kToolNotFoundStart);
  message += tool_path;
  message += kToolNotFoundEnd;
  return message;
}

}  // namespace agreement
