#pragma once

#include <string>
#include <utility>
#include <vector>

#include "service/batch_reading.h"

// What polkit is told about a batch, for the administrator's dialog and for
// the rules that decide without one.

// "Authentication is required to run N commands as the administrator:", then
// each command quoted as the audit log quotes it, one per line, cut near
// 1 KiB with "… and K more".
std::string ConsentMessage(const std::vector<service::PlannedCommand>& commands);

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
// polkit.message and polkit.gettext_domain.
std::vector<std::pair<std::string, std::string>> ConsentDetails(const std::vector<service::PlannedCommand>& commands);
