// The shared table of outcomes (outcome_cases.txt), each case run against
// the real cmdrunner and read by Run or ReadOutcome. The Python client reads
// the same table.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmdrunner/client.h>
#include <map>
#include <sstream>

#include "test_support/argv_records.h"
#include "test_support/program_run.h"
#include "test_support/temp_dir.h"

namespace {

using cmdrunner::Outcome;

std::string Unescape(const std::string& text) {
  std::string plain;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\' || i + 1 == text.size()) {
      plain.push_back(text[i]);
      continue;
    }
    switch (text[++i]) {
      case 'n': plain.push_back('\n'); break;
      case 'r': plain.push_back('\r'); break;
      case 't': plain.push_back('\t'); break;
      case '\\': plain.push_back('\\'); break;
      default: ADD_FAILURE() << "unknown escape in " << text;
    }
  }
  return plain;
}

struct Case {
  std::string name;
  cmdrunner::Batch batch;
  std::optional<std::vector<std::string>> arguments;  // a direct call
  std::string elevate, stand_in;
  std::map<std::string, std::string> expected;
};

std::vector<Case> ReadCases() {
  std::istringstream lines(test_support::ReadFile(OUTCOME_CASES_PATH));
  std::vector<Case> cases;
  std::string line;
  while (std::getline(lines, line)) {
    if (line.empty() || line[0] == '#') continue;
    const size_t colon = line.find(':');
    const std::string key = line.substr(0, colon);
    // The key is everything before the first colon. With no colon, the whole line is the key and
    // the value is empty. One leading space after the colon is dropped.
    std::string value = colon == std::string::npos ? "" : Unescape(line.substr(colon + 1));
    if (!value.empty() && value[0] == ' ') value.erase(0, 1);
    if (key == "case") {
      cases.push_back(Case{value, {}, {}, {}, {}, {}});
      continue;
    }
    if (cases.empty()) {
      ADD_FAILURE() << "a line before the first case: " << line;
      break;
    }
    Case& c = cases.back();
    // Value and fail_on_error lines attach to the most recent tool line of the current case.
    if (key == "tool") c.batch.push_back({value, {}, false});
    else if (key == "value") c.batch.back().values.push_back(value);
    else if (key == "fail_on_error") c.batch.back().fail_on_error = value == "true";
    else if (key == "argument") {
      // An "argument" line with no colon still makes the argument list present, so a case can
      // start cmdrunner with no arguments at all.
      if (!c.arguments) c.arguments.emplace();
      if (colon != std::string::npos) c.arguments->push_back(value);
    } else if (key == "elevate") c.elevate = value;
    else if (key == "stand_in") c.stand_in = value;
    else c.expected[key] = value;
  }
  return cases;
}

cmdrunner::Result<Outcome> RunCase(const Case& c, const test_support::TempDir& dir) {
  if (c.arguments) {
    const auto run = test_support::RunProgram(CMDRUNNER_PATH, *c.arguments);
    EXPECT_EQ(run.err, "");
    // When the case also lists tools, ReadOutcome is given that batch as well as the status and
    // output.
    if (!c.batch.empty()) return cmdrunner::ReadOutcome(run.status, run.out, c.batch);
    return cmdrunner::ReadOutcome(run.status, run.out);
  }
  cmdrunner::RunOptions options;
  options.program = CMDRUNNER_PATH;
  if (!c.elevate.empty()) {
    // Any elevate value other than service or pkexec selects sudo.
    options.elevation = c.elevate == "service"  ? cmdrunner::Elevation::kService
                        : c.elevate == "pkexec" ? cmdrunner::Elevation::kPkexec
                                                : cmdrunner::Elevation::kSudo;
    options.elevation_program = dir / c.elevate;
    std::string stand_in = c.stand_in;
    // Every @CMDRUNNER@ is replaced by the built cmdrunner's path. The result is written as an
    // executable shell script named after the elevate value inside the case's own temporary
    // folder.
    for (size_t at; (at = stand_in.find("@CMDRUNNER@")) != std::string::npos;) {
      stand_in.replace(at, std::string_view("@CMDRUNNER@").size(), CMDRUNNER_PATH);
    }
    test_support::WriteFile(options.elevation_program, "#!/bin/sh\n" + stand_in + "\n");
    ::chmod(options.elevation_program.c_str(), 0755);
  }
  return cmdrunner::Run(c.batch, options);
}

TEST(OutcomeTableTest, EachCaseReadsAsTheTableSays) {
  const auto cases = ReadCases();
  ASSERT_FALSE(cases.empty());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::TempDir dir;
    const auto outcome = RunCase(c, dir);
    const auto& want = c.expected;
    // A failing case names only the error. Run must fail, and its message must end with that text.
    if (want.contains("error")) {
      ASSERT_EQ(want.size(), 1u) << "a case that fails names the error alone";
      ASSERT_FALSE(outcome) << "read as " << cmdrunner::KindName(outcome->kind);
      EXPECT_TRUE(outcome.error().ends_with(want.at("error"))) << outcome.error();
      continue;
    }
    ASSERT_TRUE(outcome) << outcome.error();
    // A succeeding case must name exactly the six fields compared below, no more and no fewer.
    ASSERT_EQ(want.size(), 6u) << "a case names kind, status, code, message, command and result";
    EXPECT_EQ(cmdrunner::KindName(outcome->kind), want.at("kind"));
    EXPECT_EQ(std::to_string(outcome->status), want.at("status"));
    // A missing code compares as the text "none".
    EXPECT_EQ(outcome->code ? std::to_string(*outcome->code) : "none", want.at("code"));
    EXPECT_EQ(outcome->message, want.at("message"));
    EXPECT_EQ(outcome->command, want.at("command"));
    EXPECT_EQ(outcome->result, want.at("result"));
  }
}

}  // namespace
