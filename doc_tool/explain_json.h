#pragma once

#include <ostream>
#include <string>
#include <vector>

// `cmdrunner-doc explain --json`: what Explain tells, as one JSON object on
// one line, for programs. Its members are documented in cmdrunner-doc(1)
// (EXPLAIN AS JSON); "schema" names their version, which changes only when
// a member changes its meaning or goes.
void ExplainJson(const std::vector<std::string>& words, std::ostream& out);
