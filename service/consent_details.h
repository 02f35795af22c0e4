#pragma once

#include <string>
#include <utility>
#include <vector>

#include "service/batch_reading.h"

// What polkit is told about a batch, for the administrator's dialog and for
// the rules that decide without one.

// The dialog's text for a batch: "Authentication is required to run N
// commands as root:", then each command on its own line, quoted as the
// audit log quotes it. Every tool path stands whole; a value longer than
// its share shows its start and "…[N more bytes not shown]", and the values
// a line has no room for are counted: "[2 more values, 1,043 bytes, not
// shown]". Values are shown while the lines fill about 1 KiB, or, for a
// batch of many commands, while the lines stay at their shortest; a batch
// whose lines at their shortest pass 4 KiB cannot be shown so: `can_ask`
// is false and `text` says why.
struct Consent {
  bool can_ask = false;
  std::string text;
};
Consent ComposeConsent(const std::vector<service::PlannedCommand>& commands);

// Each tool path, one per line. A path that is not printable UTF-8 (a line
// feed would forge a line) is quoted as the audit log quotes it, so it can
// never read as a plain path.
std::string ToolsDetail(const std::vector<service::PlannedCommand>& commands);

// A JSON array with one array per command: the tool path, then the values
// cmdrunner passes (the empty ones left out). A byte that is not part of
// well-formed UTF-8 is written as the lone surrogate \udcXX, so that
// different bytes never read alike.
std::string CommandsJson(const std::vector<service::PlannedCommand>& commands);

// The details of the check, by key: command_count, tools, commands,
// polkit.message (the dialog's text, as ComposeConsent gives it) and
// polkit.gettext_domain.
std::vector<std::pair<std::string, std::string>> ConsentDetails(const std::vector<service::PlannedCommand>& commands,
                                                                 const std::string& message);
