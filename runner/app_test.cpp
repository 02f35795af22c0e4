// Run's command loop with the launcher and standard output replaced, so the
// walk over the document can be checked without starting tools.
#include <signal.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/process/debug_log.h"
#include "runner/app.h"
#include "test_support/command_document.h"
#include "test_support/standard_output_pipe.h"
#include "test_support/temp_dir.h"

namespace {

using test_support::PercentEncode;

class CapturedOutput final : public platform::OutputStream {
 public:
  void Write(std::string_view text) override { written.append(text); }
  std::string written;
};

struct Call {
  std::string path;
  std::vector<std::string> args;
  bool operator==(const Call&) const = default;
};

class RecordingApp final : public App {
 public:
  int32_t TaskExecVRD(const std::string& toolPath, const std::vector<std::string>& toolArgs,
                      platform::CaptureBuffer& output, bool normalizeText, Keep keep) override {
    EXPECT_TRUE(normalizeText);
    EXPECT_EQ(output.View(), "");
    calls.push_back({toolPath, toolArgs});
    keeps.push_back(keep);
    if (throw_on_call == calls.size()) throw std::runtime_error("launcher broke");
    output.Assign("captured");
    return status;
  }
  std::shared_ptr<platform::OutputStream> OpenStandardOutput() override { return out; }

  std::shared_ptr<CapturedOutput> out = std::make_shared<CapturedOutput>();
  std::vector<Call> calls;
  std::vector<Keep> keeps;
  int32_t status = 0;
  size_t throw_on_call = 0;
};

int32_t RunWord(RecordingApp& app, const std::string& document) {
  return app.Run({"cmdrunner", PercentEncode(document)});
}

TEST(AppRun, ExceptionInTheLoopEndsTheRunWithMinusOne) {
  RecordingApp app;
  app.throw_on_call = 1;
  const int32_t status = RunWord(app, "<r><commands><command><tool_path>/bin/true</tool_path></command>"
                                      "<command><tool_path>/bin/false</tool_path></command></commands></r>");
  EXPECT_EQ(status, -1);
  EXPECT_EQ(app.out->written, "Fatal Error: Unhandled exception.");
  EXPECT_EQ(app.calls.size(), 1u);
}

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

TEST(AppRun, RelativeToolPathIsTakenFromTheWorkingDirectoryNotTheSearchPath) {
  RecordingApp app;
  // "sh" exists on the search path but not (we assume) in the working directory.
  EXPECT_EQ(RunWord(app, "<r><commands><command><tool_path>sh</tool_path></command></commands></r>"), -104);
  EXPECT_EQ(app.out->written, "Fatal Error: Helper tool 'sh' could not be found on this system.");
  EXPECT_TRUE(app.calls.empty());
}

// The caller hangs up while the first tool runs (here: once the first tool
// is done), so the check before the next tool is what stops the batch.
class HangingUpApp final : public App {
 public:
  int32_t TaskExecVRD(const std::string& toolPath, const std::vector<std::string>&, platform::CaptureBuffer&, bool,
                      Keep) override {
    calls.push_back(toolPath);
    standard_output->CloseReader();
    return 1;
  }
  std::shared_ptr<platform::OutputStream> OpenStandardOutput() override { return out; }

  std::shared_ptr<CapturedOutput> out = std::make_shared<CapturedOutput>();
  std::vector<std::string> calls;
  test_support::StandardOutputOnAPipe* standard_output = nullptr;
};

TEST(AppRun, CallerThatHungUpBeforeTheNextToolStopsTheBatchAsItsSigtermWould) {
  HangingUpApp app;
  std::vector<std::string> logged;
  int32_t status;
  {
    const platform::ScopedDebugLogSink sink([&](std::string_view line) { logged.emplace_back(line); });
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
}

}  // namespace
