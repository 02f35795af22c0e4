#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/process/debug_log.h"
#include "runner/app.h"
#include "test_support/command_document.h"
#include "test_support/program_run.h"
#include "test_support/standard_output_pipe.h"
#include "test_support/temp_dir.h"

namespace {

using test_support::TempDir;

struct Launch {
  int32_t status;
  std::string output;
  std::vector<std::string> logged;
};

Launch Exec(const std::string& path, const std::vector<std::string>& args, bool normalize = true,
            std::string output = "left over", App::Keep keep = App::Keep::kEverything) {
  Launch result;
  platform::ScopedDebugLogSink sink([&](std::string_view line) { result.logged.emplace_back(line); });
  App app;
  platform::CaptureBuffer buffer;
  buffer.Assign(output);
  result.status = app.TaskExecVRD(path, args, buffer, normalize, keep);
  result.output = buffer.View();
  return result;
}

Launch Shell(const std::string& script, bool normalize = true) { return Exec("/bin/sh", {"-c", script}, normalize); }

TEST(TaskExec, StatusAndWhichStreamBecomesTheOutput) {
  struct Case {
    const char* script;
    int32_t status;
    const char* output;
  } cases[] = {
      {"echo hello", 0, "hello\n"},
      {"echo oops >&2; exit 1", 1, "oops\n"},
      {"echo out; echo err >&2; exit 2", 2, "out\n"},
      {"echo err >&2", 0, ""},
      {"exit 3", 3, ""},
      {"kill -KILL $$", 137, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    const Launch r = Shell(c.script);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.output, c.output);
  }
}

TEST(TaskExec, KeepsOnlyWhatItIsAskedToWhileTheStatusStaysTheTools) {
  using Keep = App::Keep;
  struct Case {
    Keep keep;
    const char* script;
    int32_t status;
    const char* output;
  } cases[] = {
      {Keep::kReportable, "echo err >&2; exit 1", 1, "err\n"},
      {Keep::kReportable, "echo out; echo err >&2; exit 2", 2, "out\n"},
      // Standard error that came first is dropped once standard output starts.
      {Keep::kReportable, "echo err >&2; sleep 0.1; echo out; exit 2", 2, "out\n"},
      {Keep::kReportable, "printf 'a\\r\\nb' >&2; exit 4", 4, "a\nb"},
      {Keep::kNothing, "echo out; echo err >&2; exit 2", 2, ""},
      {Keep::kNothing, "echo err >&2; exit 1", 1, ""},
      {Keep::kNothing, "head -c 3000000 /dev/zero; exit 5", 5, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    const Launch r = Exec("/bin/sh", {"-c", c.script}, true, "left over", c.keep);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.output, c.output);
  }
}

TEST(TaskExec, LineEndingsAreNormalizedOnlyWhenAsked) {
  EXPECT_EQ(Shell("printf 'a\\r\\nb\\rc\\n'").output, "a\nb\nc\n");
  EXPECT_EQ(Shell("printf 'a\\r\\nb\\rc\\n'", false).output, "a\r\nb\rc\n");
  EXPECT_EQ(Shell("printf 'x\\r\\n' >&2; exit 1").output, "x\n");
}

TEST(TaskExec, ArgumentsArriveAsGivenAndEmptyOnesAreLeftOut) {
  const Launch r = Exec("/bin/sh", {"-c", "", "printf '[%s]' \"$0\" \"$@\"", "", "zero", "one two", "", "*", "$x"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.output, "[zero][one two][*][$x]");
  ASSERT_EQ(r.logged.size(), 1u);
  EXPECT_EQ(r.logged[0], "/bin/sh -c  printf '[%s]' \"$0\" \"$@\"  zero one two  * $x");
}

TEST(TaskExec, LogsThePathAndASpaceWithoutArguments) {
  const Launch r = Exec("/bin/true", {});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.output, "");
  EXPECT_EQ(r.logged, std::vector<std::string>{"/bin/true "});
}

TEST(TaskExec, StartFailuresGiveMinusOneAndTheLaunchTextAndLogTheReason) {
  TempDir dir;
  const std::string plain = dir.WriteScript("plain", "exit 0\n");
  chmod(plain.c_str(), 0644);
  const std::string launch_failed = "NSTaskMBS failed on 'launch' command.";
  const struct {
    std::string path;
    const char* reason;
  } cases[] = {
      {dir.path() + "/missing", "posix_spawn: No such file or directory"},
      {plain, "posix_spawn: Permission denied"},
      {dir.path(), "posix_spawn: Permission denied"},
      {"relative/tool", "posix_spawn: No such file or directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const Launch r = Exec(c.path, {"a"});
    EXPECT_EQ(r.status, -1);
    EXPECT_EQ(r.output, launch_failed);
    EXPECT_EQ(r.logged, (std::vector<std::string>{c.path + " a", "could not start " + c.path + ": " + c.reason}));
  }
  const Launch nul = Exec("/bin/echo", {std::string("a\0b", 3)});
  EXPECT_EQ(nul.status, -1);
  EXPECT_EQ(nul.output, launch_failed);
  ASSERT_EQ(nul.logged.size(), 2u);
  EXPECT_EQ(nul.logged[1], "could not start /bin/echo: an argument holds a NUL byte");
}

TEST(TaskExec, ProcessLayerFailureIsLoggedWithItsReason) {
  // No descriptor left for a pipe.
  rlimit saved;
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  rlimit none = saved;
  none.rlim_cur = 0;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &none), 0);
  const Launch r = Exec("/bin/true", {});
  setrlimit(RLIMIT_NOFILE, &saved);
  EXPECT_EQ(r.status, -1);
  EXPECT_EQ(r.output, "PipeError\n\npipe2 failed: Too many open files");
  EXPECT_EQ(r.logged, (std::vector<std::string>{
                          "/bin/true ", "process layer failed running /bin/true: PipeError: pipe2 failed: Too many open files"}));
}

TEST(TaskExec, FailingPollIsAProcessLayerFailureNotABlockingRead) {
  // poll refuses more descriptors than RLIMIT_NOFILE allows; the limit falls
  // while the tool runs, so the next poll fails. Falling back to reading the
  // streams one after the other would report the tool's success instead.
  rlimit saved;
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  std::thread lower([saved] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    rlimit one = saved;
    one.rlim_cur = 1;
    setrlimit(RLIMIT_NOFILE, &one);
  });
  const Launch r = Shell("sleep 0.6; echo x; sleep 0.2; exit 0");
  lower.join();
  setrlimit(RLIMIT_NOFILE, &saved);
  EXPECT_EQ(r.status, -1);
  EXPECT_EQ(r.output, "PollError\n\npoll failed: Invalid argument");
  ASSERT_EQ(r.logged.size(), 2u);
  EXPECT_EQ(r.logged[1], "process layer failed running /bin/sh: PollError: poll failed: Invalid argument");
}

TEST(TaskExec, BothStreamsDrainWithoutDeadlockAndLoseNothing) {
  // 1 MiB on stderr while stdout stays open, then 1 MiB on stdout; a
  // launcher that read the streams one after the other would hang here.
  const Launch r = Shell("head -c 1048576 /dev/zero | tr '\\0' e >&2; head -c 1048576 /dev/zero | tr '\\0' o; exit 1");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.output, std::string(1048576, 'o'));
  const Launch only_err = Shell("head -c 3000000 /dev/zero | tr '\\0' e >&2; exit 9");
  EXPECT_EQ(only_err.status, 9);
  EXPECT_EQ(only_err.output, std::string(3000000, 'e'));
}

TEST(TaskExec, WaitsForEveryHolderOfTheStreams) {
  // The tool ends at once; its background child writes later through the
  // inherited stdout, and that text still belongs to the output.
  const Launch r = Shell("(sleep 0.3; echo late) & echo early; exit 6");
  EXPECT_EQ(r.status, 6);
  EXPECT_EQ(r.output, "early\nlate\n");
}

TEST(TaskExec, CallerThatHangsUpWhileTheToolRunsStopsItAndTheLogSaysWhy) {
  TempDir dir;
  const std::string ready = dir / "ready";
  Launch result;
  App app;
  {
    test_support::StandardOutputOnAPipe standard_output;
    // The caller's thread keeps every signal blocked, so that the relay's
    // SIGCHLD reaches this one.
    sigset_t all, previous;
    sigfillset(&all);
    ::pthread_sigmask(SIG_BLOCK, &all, &previous);
    std::thread caller([&] {
      test_support::WaitForFileStart(ready, "ready");
      standard_output.CloseReader();
    });
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    platform::ScopedDebugLogSink sink([&](std::string_view line) { result.logged.emplace_back(line); });
    platform::CaptureBuffer buffer;
    result.status =
        app.TaskExecVRD("/bin/sh", {"-c", "echo ready > \"$0\"; exec sleep 20", ready}, buffer, true, App::Keep::kNothing);
    caller.join();
  }
  EXPECT_EQ(result.status, 128 + SIGTERM);
  EXPECT_EQ(app.StopSignal(), SIGTERM);
  EXPECT_NE(std::find(result.logged.begin(), result.logged.end(),
                      "the caller closed standard output while /bin/sh ran: nothing more runs"),
            result.logged.end());
}

}  // namespace
