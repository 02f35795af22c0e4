/*
 * Writes audit lines to syslog's auth facility at notice level, each led by the caller's user
 * name, passed through QuoteWord, and uid; a batch is logged as one count line, then one line per
 * command.
 */
#include "service/call_log.h"

#include <syslog.h>

#include "platform/process/user_name.h"
#include "platform/text/shell_words.h"
#include "runner/start_line.h"

namespace service {

void LogCall(uid_t caller, const std::string& line) {
  const auto name = platform::UserName(caller);
  // A uid with no user entry is logged bare, e.g. "uid 1001" instead of "name (uid 1001)".
  const std::string who =
      name ? platform::QuoteWord(*name) + " (uid " + std::to_string(caller) + ")" : "uid " + std::to_string(caller);
  syslog(LOG_AUTHPRIV | LOG_NOTICE, "%s: %s", who.c_str(), line.c_str());
}

void LogAsked(uid_t caller, const std::vector<PlannedCommand>& commands, bool interactive) {
  const size_t count = commands.size();
  LogCall(caller, "asks to run " + std::to_string(count) + " command" + (count == 1 ? "" : "s") +
                      (interactive ? "" : " (no dialog allowed)"));
  // Commands are numbered from 1, matching the count line.
  for (size_t i = 0; i < count; ++i) {
    LogCall(caller, "asks for command " + std::to_string(i + 1) + ": " + StartLine(commands[i].tool, commands[i].values));
  }
}

}  // namespace service
