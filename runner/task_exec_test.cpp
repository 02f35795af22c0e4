/*
 * Runs App::TaskExecVRD on real tools, mostly `/bin/sh -c` scripts, and checks its status, its
 * output buffer and the lines it logs. Exec and Shell catch every logged line through a
 * ScopedLogSink. A fresh App logs the requester line once, then each run logs a start line and an
 * end line, or a "could not start" or process-layer line instead of the end line. The cases cover
 * which stream becomes the output under each Keep mode, line-end normalization, start-line
 * quoting, end-line details, start and process-layer failures, draining both streams, and stops by
 * a passed-on signal or a caller hang-up.
 */
#include <signal.h>
#include <sys/resource.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/process/debug_log.h"
#include "platform/process/requester.h"
#include "runner/app.h"
#include "test_support/command_document.h"
#include "test_support/log_lines.h"
#include "test_support/program_run.h"
#include "test_support/standard_output_pipe.h"
#include "test_support/temp_dir.h"

namespace {

using test_support::SplitCutLine;
using test_support::SplitEndLine;
using test_support::TempDir;

// One run's result: the returned status, the buffer's final text, and every line logged during the
// call, in order.
struct Launch {
  int32_t status;
  std::string output;
  std::vector<std::string> logged;
};

// The buffer starts as "left over", so a run that returns "" proves the buffer was cleared. A new
// App per call makes the requester line come first each time, which is why most tests expect
// exactly three logged lines.
Launch Exec(const std::string& path, const std::vector<std::string>& args, bool normalize = true,
            std::string output = "left over", App::Keep keep = App::Keep::kEverything) {
  Launch result;
  // The sink lives until Exec returns, so it catches the requester, start and end lines of this
  // one run.
  platform::ScopedLogSink sink([&](std::string_view line) { result.logged.emplace_back(line); });
  App app;
  platform::CaptureBuffer buffer;
  buffer.Assign(output);
  result.status = app.TaskExecVRD(path, args, buffer, normalize, keep);
  result.output = buffer.View();
  return result;
}

// Passes the script as `-c`'s value and normalizes line endings unless told otherwise.
Launch Shell(const std::string& script, bool normalize = true) { return Exec("/bin/sh", {"-c", script}, normalize); }

// Standard error replaces the output only when the status is nonzero and standard output got
// nothing. So "echo err >&2" with status 0 gives "". A shell killed by SIGKILL shows as status
// 137, which is 128 + 9.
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

// kReportable keeps standard error only while standard output is empty. kNothing returns "" even
// after 3,000,000 bytes, yet the status stays the tool's own.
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

// The third case shows that standard error, used as the output after exit 1, is normalized too,
// since both sinks get the same flag.
TEST(TaskExec, LineEndingsAreNormalizedOnlyWhenAsked) {
  EXPECT_EQ(Shell("printf 'a\\r\\nb\\rc\\n'").output, "a\nb\nc\n");
  EXPECT_EQ(Shell("printf 'a\\r\\nb\\rc\\n'", false).output, "a\r\nb\rc\n");
  EXPECT_EQ(Shell("printf 'x\\r\\n' >&2; exit 1").output, "x\n");
}

// The empty values are values 2, 4 and 7. Once they are dropped, `-c` takes the printf script and
// $0 becomes "zero", which gives "[zero][one two][*][$x]".
TEST(TaskExec, ArgumentsArriveAsGivenAndEmptyOnesAreLeftOut) {
  const Launch r = Exec("/bin/sh", {"-c", "", "printf '[%s]' \"$0\" \"$@\"", "", "zero", "one two", "", "*", "$x"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.output, "[zero][one two][*][$x]");
  ASSERT_EQ(r.logged.size(), 3u);
  // The line shows what the tool got, and names apart what it did not.
  EXPECT_EQ(r.logged[1],
            "/bin/sh -c $'printf \\'[%s]\\' \"$0\" \"$@\"' zero $'one two' $'*' $'$x'"
            "  # values 2, 4 and 7 were empty and left out");
  // Twelve empty values name the first eight, the limit set in start_line.cpp, and count the other
  // four as "4 more".
  const struct {
    std::vector<std::string> values;
    const char* line;
  } notes[] = {
      {{"-c", "", "changed by the batch", "USER"},
       "/bin/true -c $'changed by the batch' USER  # value 2 was empty and left out"},
      {{"", ""}, "/bin/true  # values 1 and 2 were empty and left out"},
      {std::vector<std::string>(12, ""), "/bin/true  # values 1, 2, 3, 4, 5, 6, 7, 8 and 4 more were empty and left out"},
  };
  for (const auto& n : notes) {
    const Launch launch = Exec("/bin/true", n.values);
    ASSERT_EQ(launch.logged.size(), 3u);
    EXPECT_EQ(launch.logged[1], n.line);
  }
}

// The requester line this test process produces, which is what the first logged line must equal.
std::string ThisRequester() { return platform::RequesterLine(platform::ProcessRequesterFacts()); }

// Both calls share one App, so the requester is logged once: 1 + 2 + 2 = 5 lines.
TEST(TaskExec, LogsWhoAskedOnceThenEachToolsStartAndEnd) {
  App app;
  std::vector<std::string> logged;
  platform::ScopedLogSink sink([&](std::string_view line) { logged.emplace_back(line); });
  platform::CaptureBuffer output;
  EXPECT_EQ(app.TaskExecVRD("/bin/true", {}, output, true), 0);
  EXPECT_EQ(app.TaskExecVRD("/bin/echo", {"a b"}, output, true), 0);
  ASSERT_EQ(logged.size(), 5u);
  EXPECT_EQ(logged[0], ThisRequester());
  EXPECT_EQ(logged[1], "/bin/true");  // no trailing space
  const auto end = SplitEndLine(logged[2]);
  ASSERT_TRUE(end) << logged[2];
  EXPECT_EQ(end->head, "ended /bin/true: status 0");
  EXPECT_EQ(end->rest, "stdout 0 bytes, stderr 0 bytes");
  EXPECT_EQ(logged[3], "/bin/echo $'a b'");
  EXPECT_EQ(logged[4].rfind("ended /bin/echo: status 0 after ", 0), 0u) << logged[4];
}

// Byte counts include what was not kept. Take the kReportable case: stdout gets "out\n" (4 bytes)
// and stderr gets "err\n" plus "more\n" (9 bytes), though the error stopped being kept once stdout
// began.
TEST(TaskExec, EndLineTellsTheStatusOrSignalAndEveryByteWrittenKeptOrNot) {
  using Keep = App::Keep;
  const struct {
    Keep keep;
    const char* script;
    const char* end;  // after "ended /bin/sh: " and before " after"
    const char* bytes;
  } cases[] = {
      {Keep::kEverything, "printf abc; printf de >&2; exit 3", "status 3", "stdout 3 bytes, stderr 2 bytes"},
      {Keep::kEverything, "exit 137", "status 137", "stdout 0 bytes, stderr 0 bytes"},
      {Keep::kEverything, "kill -KILL $$", "signal 9 (SIGKILL)", "stdout 0 bytes, stderr 0 bytes"},
      {Keep::kEverything, "printf 'a\\r\\n'; kill -TERM $$", "signal 15 (SIGTERM)",
       "stdout 3 bytes, stderr 0 bytes"},  // as written, before line ends are replaced
      {Keep::kNothing, "head -c 3000000 /dev/zero; head -c 5 /dev/zero >&2; exit 5", "status 5",
       "stdout 3000000 bytes, stderr 5 bytes"},
      // Standard error that stopped being kept once standard output started.
      {Keep::kReportable, "echo err >&2; sleep 0.1; echo out; echo more >&2; exit 2", "status 2",
       "stdout 4 bytes, stderr 9 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    const Launch r = Exec("/bin/sh", {"-c", c.script}, true, "", c.keep);
    ASSERT_EQ(r.logged.size(), 3u);
    const auto end = SplitEndLine(r.logged[2]);
    ASSERT_TRUE(end) << r.logged[2];
    EXPECT_EQ(end->head, std::string("ended /bin/sh: ") + c.end);
    EXPECT_EQ(end->rest, c.bytes);
  }
  // The run time is the tool's.
  const Launch slow = Shell("sleep 0.3");
  const auto end = SplitEndLine(slow.logged[2]);
  ASSERT_TRUE(end) << slow.logged[2];
  EXPECT_GE(end->seconds, 0.3);
  EXPECT_LT(end->seconds, 5.0);
}

// The newline and ESC byte in the value must show as \n and \e inside $'...' quoting, so the start
// line stays a single log line. The tool itself still gets the raw bytes.
TEST(TaskExec, StartLineHoldsNoControlByteAndNoMoreThanFourKibibytes) {
  const std::string forged = "hello\nDec 12 18:00:00 host sudo[1]: root : COMMAND=/bin/true \x1b[2J";
  const Launch r = Exec("/bin/echo", {forged});
  EXPECT_EQ(r.output, forged + "\n");
  ASSERT_EQ(r.logged.size(), 3u);
  EXPECT_EQ(r.logged[1], "/bin/echo $'hello\\nDec 12 18:00:00 host sudo[1]: root : COMMAND=/bin/true \\e[2J'");

  // The tool gets the whole value; the log a line cut with a note.
  const std::string huge(100000, 'v');
  // With 100000 bytes the start line is cut to at most 4096 bytes. The kept part is "/bin/echo -n
  // " (13 bytes) followed by v's, and left_out counts the rest: 13 + 100000 minus the kept length.
  const Launch h = Exec("/bin/echo", {"-n", huge});
  EXPECT_EQ(h.output.size(), huge.size());
  ASSERT_EQ(h.logged.size(), 3u);
  EXPECT_LE(h.logged[1].size(), 4096u);
  const auto cut = SplitCutLine(h.logged[1]);
  ASSERT_TRUE(cut) << h.logged[1].substr(h.logged[1].size() - 80);
  EXPECT_EQ(cut->kept, "/bin/echo -n " + std::string(cut->kept.size() - 13, 'v'));
  EXPECT_EQ(cut->left_out, 13 + huge.size() - cut->kept.size());
}

// Every start failure returns -1, leaves the fixed launch-failure text as the output, and logs the
// reason in place of an end line.
TEST(TaskExec, StartFailuresGiveMinusOneAndTheLaunchTextAndLogTheReason) {
  TempDir dir;
  const std::string plain = dir.WriteScript("plain", "exit 0\n");
  // Mode 0644 takes away execute permission, so spawning the script fails with "Permission
  // denied", as spawning the directory does.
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
    // An absolute path is logged bare; the relative one is expected inside $'...' quotes.
    const std::string word = c.path.starts_with('/') ? c.path : "$'" + c.path + "'";
    EXPECT_EQ(r.logged, (std::vector<std::string>{ThisRequester(), word + " a",
                                                  "could not start " + word + ": " + c.reason}));
  }
  // The value is logged whole, not as the shorter one its bytes before the
  // NUL make, beside the reason it could not start.
  const Launch nul = Exec("/bin/echo", {"ok", std::string("a\0rm -rf /", 10)});
  EXPECT_EQ(nul.status, -1);
  EXPECT_EQ(nul.output, launch_failed);
  EXPECT_EQ(nul.logged, (std::vector<std::string>{ThisRequester(), "/bin/echo ok $'a\\x00rm -rf /'",
                                                  "could not start /bin/echo: an argument holds a NUL byte"}));
}

// A descriptor limit of 0 makes the first pipe2 fail. The output is the error's name, two line
// ends, then the message.
TEST(TaskExec, ProcessLayerFailureIsLoggedWithItsReason) {
  // No descriptor left for a pipe.
  rlimit saved;
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  rlimit none = saved;
  none.rlim_cur = 0;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &none), 0);
  const Launch r = Exec("/bin/true", {});
  // The limit is restored before any assertion, so a failing check cannot leave the process
  // without descriptors.
  setrlimit(RLIMIT_NOFILE, &saved);
  EXPECT_EQ(r.status, -1);
  EXPECT_EQ(r.output, "PipeError\n\npipe2 failed: Too many open files");
  ASSERT_EQ(r.logged.size(), 3u);
  EXPECT_EQ(r.logged[1], "/bin/true");
  EXPECT_EQ(r.logged[2], "process layer failed running /bin/true: PipeError: pipe2 failed: Too many open files");
}

TEST(TaskExec, FailingPollIsAProcessLayerFailureNotABlockingRead) {
  // poll refuses more descriptors than RLIMIT_NOFILE allows; the limit falls
  // while the tool runs, so the next poll fails. Falling back to reading the
  // streams one after the other would report the tool's success instead.
  rlimit saved;
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  // The limit drops to 1 at about 200 ms, while the script is still in its first 0.6 s sleep, so
  // the poll after that is refused with EINVAL.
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
  ASSERT_EQ(r.logged.size(), 3u);
  EXPECT_EQ(r.logged[2], "process layer failed running /bin/sh: PollError: poll failed: Invalid argument");
}

TEST(TaskExec, BothStreamsDrainWithoutDeadlockAndLoseNothing) {
  // 1 MiB on stderr while stdout stays open, then 1 MiB on stdout; a
  // launcher that read the streams one after the other would hang here.
  const Launch r = Shell("head -c 1048576 /dev/zero | tr '\\0' e >&2; head -c 1048576 /dev/zero | tr '\\0' o; exit 1");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.output, std::string(1048576, 'o'));
  // 3,000,000 bytes of standard error with a nonzero status and no standard output all become the
  // output, none of it lost.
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

TEST(TaskExec, AStopSignalPassedOnToTheToolIsInItsEndLine) {
  TempDir dir;
  const std::string ready = dir / "ready";
  Launch result;
  App app;
  // Another process sends the signal: one of our own would not be passed on.
  // The thread that starts it keeps every signal blocked, so that the signal
  // waits for the relay.
  sigset_t all, previous;
  sigfillset(&all);
  ::pthread_sigmask(SIG_BLOCK, &all, &previous);
  std::thread sender([&] {
    ASSERT_TRUE(test_support::WaitForFileStart(ready, "ready"));
    const std::string pid = std::to_string(::getpid());
    char* const argv[] = {const_cast<char*>("/bin/kill"), const_cast<char*>("-TERM"), const_cast<char*>(pid.c_str()),
                          nullptr};
    pid_t kill_pid;
    ASSERT_EQ(::posix_spawn(&kill_pid, "/bin/kill", nullptr, nullptr, argv, environ), 0);
    int status;
    ::waitpid(kill_pid, &status, 0);
  });
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  {
    platform::ScopedLogSink sink([&](std::string_view line) { result.logged.emplace_back(line); });
    platform::CaptureBuffer buffer;
    result.status = app.TaskExecVRD("/bin/sh", {"-c", "echo ready > \"$0\"; exec sleep 20", ready}, buffer, true,
                                    App::Keep::kNothing);
  }
  sender.join();
  // 128 + 15 = 143, the status of a tool ended by the SIGTERM passed on to it.
  EXPECT_EQ(result.status, 128 + SIGTERM);
  EXPECT_EQ(app.StopSignal(), SIGTERM);
  ASSERT_EQ(result.logged.size(), 3u) << testing::PrintToString(result.logged);
  const auto end = SplitEndLine(result.logged[2]);
  ASSERT_TRUE(end) << result.logged[2];
  EXPECT_EQ(end->head, "ended /bin/sh: signal 15 (SIGTERM)");
  EXPECT_EQ(end->rest, "stdout 0 bytes, stderr 0 bytes; SIGTERM reached cmdrunner and was passed on");
}

// Runs the script (it writes "ready" to the file named by $0), with our
// standard output on a pipe whose reader a caller closes once the script is
// ready; the tool's end line, and the signal that stopped the batch.
struct HungUp {
  Launch launch;
  std::string end_line;
  int stop_signal = 0;
};

HungUp HangUpWhileRunning(const std::string& script) {
  TempDir dir;
  const std::string ready = dir / "ready";
  HungUp result;
  App app;
  {
    test_support::StandardOutputOnAPipe standard_output;
    // The caller's thread keeps every signal blocked, so that the relay's
    // SIGCHLD reaches this one.
    sigset_t all, previous;
    sigfillset(&all);
    ::pthread_sigmask(SIG_BLOCK, &all, &previous);
    // Started while every signal is blocked, this thread never takes the SIGCHLD meant for
    // TaskExecVRD's thread. It closes the reader only once the script has written "ready".
    std::thread caller([&] {
      test_support::WaitForFileStart(ready, "ready");
      standard_output.CloseReader();
    });
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    platform::ScopedLogSink sink([&](std::string_view line) { result.launch.logged.emplace_back(line); });
    platform::CaptureBuffer buffer;
    result.launch.status = app.TaskExecVRD("/bin/sh", {"-c", script, ready}, buffer, true, App::Keep::kNothing);
    caller.join();
  }
  // Read after the run, this is the signal that stopped the batch, kept on the App by TaskExecVRD.
  result.stop_signal = app.StopSignal();
  for (const std::string& line : result.launch.logged) {
    if (line.starts_with("ended /bin/sh: ")) result.end_line = line;
  }
  return result;
}

// Closing the reader stops the tool as a SIGTERM would, so the status is 128 + 15 and the log says
// why nothing more runs.
TEST(TaskExec, CallerThatHangsUpWhileTheToolRunsStopsItAndTheLogSaysWhy) {
  const HungUp r = HangUpWhileRunning("echo ready > \"$0\"; exec sleep 20");
  EXPECT_EQ(r.launch.status, 128 + SIGTERM);
  EXPECT_EQ(r.stop_signal, SIGTERM);
  EXPECT_NE(std::find(r.launch.logged.begin(), r.launch.logged.end(),
                      "the caller closed standard output while /bin/sh ran: nothing more runs"),
            r.launch.logged.end());
  // The tool's end line tells what stopped it.
  EXPECT_TRUE(r.end_line.starts_with("ended /bin/sh: signal 15 (SIGTERM) after ")) << r.end_line;
  EXPECT_TRUE(r.end_line.ends_with("; the caller closed standard output")) << r.end_line;
}

// The script ignores SIGTERM, so the group lives through the 5 s grace period and is killed. The
// status is then 128 + 9 = 137, while the stop signal stays SIGTERM, the one the hang-up asked
// for.
TEST(TaskExec, GroupStillRunningAfterTheGracePeriodIsKilledAndTheLogSaysSo) {
  const auto started = std::chrono::steady_clock::now();
  const HungUp r = HangUpWhileRunning("trap '' TERM; echo ready > \"$0\"; sleep 30");
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  EXPECT_EQ(r.launch.status, 128 + SIGKILL);
  EXPECT_EQ(r.stop_signal, SIGTERM);
  EXPECT_TRUE(r.end_line.starts_with("ended /bin/sh: signal 9 (SIGKILL) after ")) << r.end_line;
  EXPECT_TRUE(r.end_line.ends_with(
      "; the caller closed standard output; still running 5 s after the stop, its process group was killed"))
      << r.end_line;
}

}  // namespace
