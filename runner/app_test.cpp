// Run's command loop with the launcher and standard output replaced, so the
// walk over the document can be checked without starting tools.
#include <signal.h>

#include <algorithm>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/process/debug_log.h"
#include "platform/process/requester.h"
#include "runner/app.h"
#include "test_support/command_document.h"
#include "test_support/standard_output_pipe.h"
#include "test_support/temp_dir.h"

namespace {

using test_support::PercentEncode;

// Collects every message Run writes, so each test can compare the single message with its exact
// text, or check that nothing was written.
class CapturedOutput final : public platform::OutputStream {
 public:
  void Write(std::string_view text) override { written.append(text); }
  std::string written;
};

// One launcher call as the tests compare it; the defaulted == compares path and arguments
// together.
struct Call {
  std::string path;
  std::vector<std::string> args;
  bool operator==(const Call&) const = default;
};

// Stands in for the launcher: it records each call and the Keep that Run chose, fills output with
// "captured" and returns status. throw_on_call names the call, counted from 1, that throws
// instead; the count is taken after push_back, so it is at least 1 and the default 0 never throws.
class RecordingApp final : public App {
 public:
  int32_t TaskExecVRD(const std::string& toolPath, const std::vector<std::string>& toolArgs,
                      platform::CaptureBuffer& output, bool normalizeText, Keep keep) override {
    // Run asks for normalized text and hands a fresh, empty buffer to every tool it starts.
    EXPECT_TRUE(normalizeText);
    EXPECT_EQ(output.View(), "");
    calls.push_back({toolPath, toolArgs});
    keeps.push_back(keep);
    if (throw_on_call == calls.size()) throw std::runtime_error("launcher broke");
    output.Assign("captured");
    return status;
  }
  std::shared_ptr<platform::OutputStream> OpenStandardOutput() override { return out; }
  // Handed-in facts let a test set any uid; without them the real process's facts are used.
  platform::RequesterFacts Requester() const override { return facts ? *facts : App::Requester(); }

  std::shared_ptr<CapturedOutput> out = std::make_shared<CapturedOutput>();
  std::optional<platform::RequesterFacts> facts;
  std::vector<Call> calls;
  std::vector<Keep> keeps;
  int32_t status = 0;
  size_t throw_on_call = 0;
};

// The document goes in as the one word, percent-encoded, since reading URL-decodes it before
// parsing.
int32_t RunWord(RecordingApp& app, const std::string& document) {
  return app.Run({"cmdrunner", PercentEncode(document)});
}

// The first launch throws, so Run's catch-all writes the fatal message and returns -1.
// command_number_ is 1 and one tool has started, so the log says "stopped at command 1", and the
// second command is never launched.
TEST(AppRun, ExceptionInTheLoopEndsTheRunWithMinusOne) {
  RecordingApp app;
  app.throw_on_call = 1;
  std::vector<std::string> logged;
  int32_t status;
  {
    const platform::ScopedLogSink sink([&](std::string_view line) { logged.emplace_back(line); });
    status = RunWord(app, "<r><commands><command><tool_path>/bin/true</tool_path></command>"
                          "<command><tool_path>/bin/false</tool_path></command></commands></r>");
  }
  EXPECT_EQ(status, -1);
  ASSERT_FALSE(logged.empty());
  EXPECT_EQ(logged.back(), "stopped at command 1: Unhandled exception. (status -1)");
  EXPECT_EQ(app.out->written, "Fatal Error: Unhandled exception.");
  EXPECT_EQ(app.calls.size(), 1u);
}

// Indentation inside arguments is text, and each child of arguments gives one value. The
// whitespace before and after <a> therefore becomes two empty values around "x", which show in the
// report only as the double and trailing spaces of the Command line.
TEST(AppRun, PrettyPrintedArgumentsAddEmptyValuesThatOnlyTheReportShows) {
  RecordingApp app;
  app.status = 2;
  const int32_t status = RunWord(app,
                                 "<?xml version=\"1.0\"?>\n<job>\n  <commands>\n    <command>\n"
                                 "      <tool_path>/bin/true</tool_path>\n"
                                 "      <arguments>\n        <a><value>x</value></a>\n      </arguments>\n"
                                 "      <fail_on_error>true</fail_on_error>\n    </command>\n  </commands>\n</job>\n");
  EXPECT_EQ(status, 2);
  ASSERT_EQ(app.calls.size(), 1u);
  EXPECT_EQ(app.calls[0], (Call{"/bin/true", {"", "x", ""}}));
  // Only what the report can show is kept.
  EXPECT_EQ(app.keeps, std::vector<App::Keep>{App::Keep::kReportable});
  EXPECT_EQ(app.out->written, "Fatal Error: Command Error\nError Code: 2\nCommand: /bin/true  x \nResult: captured");
}

// Lookups take the first match by exact name: the second tool_path, the second arguments and the
// second value inside the first item are all ignored.
TEST(AppRun, ElementLookupsUseTheFirstMatchAndExactNames) {
  RecordingApp app;
  app.status = 1;
  // The first tool_path and arguments count; Fail_On_Error is another name,
  // so fail_on_error falls back to false and the failure passes silently.
  const int32_t status = RunWord(app,
                                 "<r><commands><command>"
                                 "<tool_path>/bin/true</tool_path><tool_path>/bin/false</tool_path>"
                                 "<arguments><a><value>1</value><value>2</value></a></arguments>"
                                 "<arguments><a><value>3</value></a></arguments>"
                                 "<Fail_On_Error>true</Fail_On_Error>"
                                 "</command></commands></r>");
  EXPECT_EQ(status, 0);
  EXPECT_EQ(app.out->written, "");
  EXPECT_EQ(app.calls, (std::vector<Call>{{"/bin/true", {"1"}}}));
  // A failure that cannot be reported keeps nothing of the tool's output.
  EXPECT_EQ(app.keeps, std::vector<App::Keep>{App::Keep::kNothing});
}

// FindTool takes a relative path from the working directory, so a name found only on the search
// path is not found: Run writes the not-found message, returns -104 and starts nothing.
TEST(AppRun, RelativeToolPathIsTakenFromTheWorkingDirectoryNotTheSearchPath) {
  RecordingApp app;
  // "sh" exists on the search path but not (we assume) in the working directory.
  EXPECT_EQ(RunWord(app, "<r><commands><command><tool_path>sh</tool_path></command></commands></r>"), -104);
  EXPECT_EQ(app.out->written, "Fatal Error: Helper tool 'sh' could not be found on this system.");
  EXPECT_TRUE(app.calls.empty());
}

// The tool path is percent-encoded because reading URL-decodes tool_path, which lets a path
// holding a space or newline through intact. An empty fail_on_error lets a failure pass, as the
// last case below shows.
std::string Command(const std::string& tool, const std::string& fail_on_error = "") {
  return "<command><tool_path>" + PercentEncode(tool) + "</tool_path><fail_on_error>" + fail_on_error +
         "</fail_on_error></command>";
}

TEST(AppRun, EveryRunNamesWhoAskedBeforeReadingAndWhyItEndedBeforeTheEnd) {
  const std::string who = platform::RequesterLine(platform::ProcessRequesterFacts());
  const std::string missing = "/no such/tool\n";
  // The requester line comes first in every case, refusals included, because Run logs it before
  // reading. For "not xml" the parser's line also reaches the log, since Run hands in no sink. A
  // missing first tool is "refused: command 1" because no tool has started. After /bin/true has
  // started, the skipped <other/> does not count, so the missing tool is "stopped at command 2".
  const struct {
    std::vector<std::string> args;  // after the program's path; a document when it starts with '<'
    int32_t status;                 // of the tools RecordingApp runs
    int32_t run;
    std::vector<std::string> logged;  // after the requester line
  } cases[] = {
      {{}, 0, -101, {"refused: No arguments were specified. (status -101)"}},
      {{"a", "b"}, 0, -102, {"refused: Invalid argument count. (status -102)"}},
      {{"<r><nothing/></r>"}, 0, -103, {"refused: No commands specified (status -103)"}},
      {{"not xml"}, 0, -103, {"The string could not be parsed as XML.", "refused: No commands specified (status -103)"}},
      {{"<r><commands>" + Command(missing) + Command("/bin/true") + "</commands></r>"}, 0, -104,
       {"refused: command 1: $'/no such/tool\\n' not found (status -104)"}},
      {{"<r><commands>" + Command("/bin/true") + "<other/>" + Command(missing) + "</commands></r>"}, 0, -104,
       {"stopped at command 2: $'/no such/tool\\n' not found (status -104)"}},
      {{"<r><commands>" + Command("/bin/true", "true") + Command("/bin/true") + "</commands></r>"}, 3, 3,
       {"stopped at command 1: /bin/true failed under fail_on_error (status 3)"}},
      // A failure that is passed over, and a batch that runs to its end, need no line.
      {{"<r><commands>" + Command("/bin/true", "false") + Command("/bin/true") + "</commands></r>"}, 3, 0, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.empty() ? "no argument" : c.args[0]);
    RecordingApp app;
    app.status = c.status;
    std::vector<std::string> logged;
    std::vector<std::string> args = {"cmdrunner"};
    // Only documents are encoded; plain words such as "a" and "b" go in as they are, to reach the
    // argument-count refusal.
    for (const auto& arg : c.args) args.push_back(arg.starts_with('<') ? PercentEncode(arg) : arg);
    {
      const platform::ScopedLogSink sink([&](std::string_view line) { logged.emplace_back(line); });
      EXPECT_EQ(app.Run(args), c.run);
    }
    // The requester line is expected first, then the case's own lines.
    std::vector<std::string> expected = {who};
    expected.insert(expected.end(), c.logged.begin(), c.logged.end());
    EXPECT_EQ(logged, expected);
  }
}

// Each case sets the real and effective uids, an environment and a name lookup, and checks the
// first logged line.
TEST(AppRun, TheRequesterLineTellsTheRealUserFromTheEffectiveOne) {
  // What a set-user-ID start, or a caller that kept its own uid, shows;
  // a test cannot make these ids without root, so they are handed in.
  const struct {
    uid_t real, effective;
    std::map<std::string, std::string> environment;
    const char* line;
  } cases[] = {
      {1001, 0, {{"PKEXEC_UID", "0"}}, "requested by uid 1001 (no name found), running as uid 0; ignored as not root: PKEXEC_UID=0"},
      {0, 1001, {{"SUDO_UID", "0"}}, "requested by root (uid 0), running as uid 1001; ignored as not root: SUDO_UID=0"},
      {0, 0, {{"PKEXEC_UID", "1001"}}, "requested by uid 1001 (no name found) through pkexec"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    RecordingApp app;
    platform::RequesterFacts facts;
    facts.real_uid = c.real;
    facts.effective_uid = c.effective;
    // Environment lookups answer from the case's map and give nothing for any other name.
    facts.variable = [environment = c.environment](const char* name) -> std::optional<std::string> {
      const auto found = environment.find(name);
      return found == environment.end() ? std::nullopt : std::optional<std::string>(found->second);
    };
    // Only uid 0 has a name, so uid 1001 shows "no name found".
    facts.user_name = [](uid_t uid) -> std::optional<std::string> {
      return uid == 0 ? std::optional<std::string>("root") : std::nullopt;
    };
    app.facts = facts;
    std::vector<std::string> logged;
    {
      const platform::ScopedLogSink sink([&](std::string_view line) { logged.emplace_back(line); });
      EXPECT_EQ(RunWord(app, "<r><commands>" + Command("/bin/true") + "</commands></r>"), 0);
    }
    ASSERT_FALSE(logged.empty());
    EXPECT_EQ(logged[0], c.line);
  }
}

// The caller hangs up while the first tool runs (here: once the first tool
// is done), so the check before the next tool is what stops the batch.
class HangingUpApp final : public App {
 public:
  // Each launch closes the pipe's reading end and returns 1. The first command has no
  // fail_on_error, so that failure passes and the loop reaches the hang-up check before the second
  // command.
  int32_t TaskExecVRD(const std::string& toolPath, const std::vector<std::string>&, platform::CaptureBuffer&, bool,
                      Keep) override {
    calls.push_back(toolPath);
    standard_output->CloseReader();
    return 1;
  }
  std::shared_ptr<platform::OutputStream> OpenStandardOutput() override { return out; }

  std::shared_ptr<CapturedOutput> out = std::make_shared<CapturedOutput>();
  std::vector<std::string> calls;
  // Points at the pipe that the test makes; it is set before Run is called.
  test_support::StandardOutputOnAPipe* standard_output = nullptr;
};

// Run sees the closed reader before /bin/false, sets stop_signal_ to SIGTERM and returns 128 +
// SIGTERM. That is 143 where SIGTERM is 15, as the expected log line assumes. It writes no
// message; it logs the debug line and then the early-end line.
TEST(AppRun, CallerThatHungUpBeforeTheNextToolStopsTheBatchAsItsSigtermWould) {
  HangingUpApp app;
  std::vector<std::string> logged;
  int32_t status;
  {
    const platform::ScopedLogSink sink([&](std::string_view line) { logged.emplace_back(line); });
    // Run's check looks at STDOUT_FILENO, so standard output is put on a pipe whose reading end
    // the app can close.
    test_support::StandardOutputOnAPipe pipe;
    app.standard_output = &pipe;
    // The first failure is passed over, the second would be reported.
    status = app.Run({"cmdrunner", PercentEncode("<r><commands><command><tool_path>/bin/true</tool_path></command>"
                                                 "<command><tool_path>/bin/false</tool_path>"
                                                 "<fail_on_error>true</fail_on_error></command></commands></r>")});
  }
  EXPECT_EQ(status, 128 + SIGTERM);
  EXPECT_EQ(app.StopSignal(), SIGTERM);
  EXPECT_EQ(app.calls, std::vector<std::string>{"/bin/true"});
  EXPECT_EQ(app.out->written, "");
  EXPECT_NE(std::find(logged.begin(), logged.end(),
                      "the caller closed standard output before /bin/false started: nothing more runs"),
            logged.end());
  EXPECT_EQ(logged.back(),
            "stopped at command 2: the caller closed standard output before /bin/false started (status 143)");
}

}  // namespace
