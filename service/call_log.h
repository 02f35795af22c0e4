#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "service/batch_reading.h"

namespace service {

// Logs LINE as the service's (ident cmdrunnerd, auth facility), after the
// name and uid of the CALLER it is about.
void LogCall(uid_t caller, const std::string& line);

// Logs what the caller asks to run, so that the log holds every batch asked
// for, refused ones too: a line that counts the commands (and says when no
// dialog was allowed), then each command as cmdrunner's start line would
// show it.
void LogAsked(uid_t caller, const std::vector<PlannedCommand>& commands, bool interactive);

}  // namespace service
