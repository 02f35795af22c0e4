#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "doc_tool/explanation.h"

// The consent line of `cmdrunner-doc explain`: for a batch that the cmdrunner
// service would put to polkit, "consent: " and the text of the dialog, quoted;
// for one the service refuses before asking, "consent: none, the service
// refuses it: " and why. Nothing when nobody would be asked because cmdrunner
// itself answers at once.
void ConsentLine(const std::vector<std::string>& words, std::ostream& out);
void PrintConsent(const ExplainedConsent& consent, std::ostream& out);
