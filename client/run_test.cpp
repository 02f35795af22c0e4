// Run as a caller meets it beyond the outcomes of the shared table: what it
// hands cmdrunner, how it fails, and that it leaves no child behind.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmdrunner/client.h>
#include <cstdlib>
#include <optional>
#include <stop_token>
#include <thread>

#include "client/process_call_double.h"
#include "test_support/argv_records.h"
#include "test_support/program_run.h"
#include "test_support/temp_dir.h"

namespace {

using test_support::ReadFile;
using test_support::TempDir;
using cmdrunner::Command;
using cmdrunner::RunOptions;

RunOptions Built() {
  RunOptions options;
  options.program = CMDRUNNER_PATH;
  return options;
}

TEST(RunTest, ToolsReadTheGivenStandardInput) {
  TempDir dir;
  test_support::WriteFile(dir / "input", "from the caller\n");
  RunOptions options = Built();
  options.standard_input = dir / "input";
  const auto outcome = cmdrunner::Run({Command{"/bin/sh", {"-c", "cat > \"$0\"", dir / "copy"}, true}}, options);
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_EQ(outcome->kind, cmdrunner::OutcomeKind::kAllHandled);
  EXPECT_EQ(ReadFile(dir / "copy"), "from the caller\n");

  // By default nothing: the caller's own standard input is never read.
  const auto by_default = cmdrunner::Run({Command{"/bin/sh", {"-c", "cat > \"$0\"", dir / "copy"}, true}}, Built());
  ASSERT_TRUE(by_default) << by_default.error();
  EXPECT_EQ(ReadFile(dir / "copy"), "");
}

// A descriptor the caller left inheritable does not reach cmdrunner, here a
// stand-in that lists its own.
TEST(RunTest, CmdrunnerGetsOnlyTheStandardStreams) {
  TempDir dir;
  RunOptions options;
  options.program = dir.WriteScript("cmdrunner", "ls /proc/$$/fd > \"$(dirname \"$0\")/fds\"\n");
  const int inheritable = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(inheritable, 0);
  const auto outcome = cmdrunner::Run({Command{"/bin/true", {}, true}}, options);
  ::close(inheritable);
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_EQ(outcome->kind, cmdrunner::OutcomeKind::kAllHandled);
  const std::string fds = "\n" + ReadFile(dir / "fds");
  EXPECT_NE(fds.find("\n2\n"), std::string::npos) << fds;
  EXPECT_EQ(fds.find("\n" + std::to_string(inheritable) + "\n"), std::string::npos) << fds;
}

TEST(RunTest, ElevationProgramGetsTheProgramAndTheWord) {
  TempDir dir;
  RunOptions options = Built();
  options.elevation = cmdrunner::Elevation::kSudo;
  options.elevation_program = dir / "sudo";
  test_support::WriteFile(options.elevation_program,
                            "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$(dirname \"$0\")/args\"\nexit 1\n");
  ::chmod(options.elevation_program.c_str(), 0755);
  const cmdrunner::Batch batch = {Command{"/bin/true", {"a b"}, true}};
  const auto outcome = cmdrunner::Run(batch, options);
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_EQ(outcome->kind, cmdrunner::OutcomeKind::kElevationRefused);
  EXPECT_EQ(ReadFile(dir / "args"), "-n\n--\n" CMDRUNNER_PATH "\n" + *cmdrunner::EncodeWord(batch) + "\n");
}

TEST(RunTest, FailsWithTheReasonWhenNothingCanRun) {
  RunOptions missing = Built();
  missing.program = "/nonexistent/cmdrunner";
  const auto not_started = cmdrunner::Run({Command{"/bin/true", {}, true}}, missing);
  ASSERT_FALSE(not_started);
  EXPECT_EQ(not_started.error(), "cannot start /nonexistent/cmdrunner: No such file or directory");

  RunOptions no_input = Built();
  no_input.standard_input = "/nonexistent/input";
  const auto no_file = cmdrunner::Run({Command{"/bin/true", {}, true}}, no_input);
  ASSERT_FALSE(no_file);
  EXPECT_EQ(no_file.error(), "cannot open /nonexistent/input: No such file or directory");

  const auto unencodable = cmdrunner::Run({Command{"/bin/echo", {std::string("a\0b", 3)}, true}}, Built());
  ASSERT_FALSE(unencodable);
  EXPECT_NE(unencodable.error().find("NUL"), std::string::npos) << unencodable.error();
}

struct CancelledRun {
  cmdrunner::Batch batch;
  cmdrunner::RunOptions options;
};

void* RunInThread(void* argument) {
  const auto* run = static_cast<CancelledRun*>(argument);
  cmdrunner::Run(run->batch, run->options);
  return nullptr;
}

// A thread cancelled while Run waits on cmdrunner unwinds through it: the
// cmdrunner it started must be stopped and reaped, not left running or as a
// zombie, and soon: well before the tool's sleep would end.
TEST(RunTest, CancelledCallLeavesNoChildBehind) {
  TempDir dir;
  const std::string pids = dir / "pids";
  CancelledRun run{{Command{"/bin/sh", {"-c", "echo $PPID $$ > \"$0.tmp\"; mv \"$0.tmp\" \"$0\"; exec sleep 30", pids},
                            true}},
                   Built()};
  pthread_t thread;
  ASSERT_EQ(pthread_create(&thread, nullptr, RunInThread, &run), 0);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (::access(pids.c_str(), F_OK) != 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  pid_t cmdrunner_pid = 0, tool_pid = 0;
  std::sscanf(ReadFile(pids).c_str(), "%d %d", &cmdrunner_pid, &tool_pid);
  const auto cancelled = std::chrono::steady_clock::now();
  ASSERT_EQ(pthread_cancel(thread), 0);
  void* result = nullptr;
  ASSERT_EQ(pthread_join(thread, &result), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - cancelled, std::chrono::seconds(8));
  EXPECT_EQ(result, PTHREAD_CANCELED);
  ASSERT_GT(cmdrunner_pid, 0);
  // Reaped: no longer our child, and gone.
  EXPECT_EQ(::waitpid(cmdrunner_pid, nullptr, WNOHANG), -1);
  EXPECT_EQ(::kill(cmdrunner_pid, 0), -1);
  if (tool_pid > 0) ::kill(tool_pid, SIGKILL);
}

// A tool that writes its process ID and sleeps, then one that must never run.
cmdrunner::Batch SleepingBatch(const TempDir& dir) {
  return {Command{"/bin/sh", {"-c", "echo $$ > \"$0.tmp\"; mv \"$0.tmp\" \"$0\"; exec sleep 30", dir / "tool.pid"}, true},
          Command{"/usr/bin/touch", {dir / "later"}, true}};
}

pid_t WaitForTool(const TempDir& dir) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (::access((dir / "tool.pid").c_str(), F_OK) != 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return static_cast<pid_t>(std::atoi(ReadFile(dir / "tool.pid").c_str()));
}

// Stand-ins for the elevation program (sudo -n -- PROGRAM WORD), each letting
// only one way of stopping reach cmdrunner: SIGTERM alone (its standard
// output on /dev/null has no reader to lose), or the closed pipe alone
// (SIGTERM ignored, as when pkexec runs it out of our reach).
struct Reach {
  const char* name;
  const char* stand_in;
};
constexpr Reach kReaches[] = {
    {"only SIGTERM", "exec \"$3\" \"$4\" >/dev/null\n"},
    {"only the hang-up", "trap '' TERM\nexec \"$3\" \"$4\"\n"},
};

enum class Trigger { kTimeout, kStopRequest, kThreadCancelled };

// Each way of giving up stops the batch in time, whichever way cmdrunner
// hears it: the tool gone, the later command never run, the call back well
// before the tool's sleep would end.
TEST(RunTest, GivingUpStopsTheBatchWhicheverWayCmdrunnerHearsIt) {
  for (const Reach& reach : kReaches) {
    for (const Trigger trigger : {Trigger::kTimeout, Trigger::kStopRequest, Trigger::kThreadCancelled}) {
      SCOPED_TRACE(std::string(reach.name) + ", trigger " + std::to_string(static_cast<int>(trigger)));
      TempDir dir;
      CancelledRun run{SleepingBatch(dir), Built()};
      run.options.elevation = cmdrunner::Elevation::kSudo;
      run.options.elevation_program = dir / "stand-in";
      test_support::WriteFile(run.options.elevation_program, std::string("#!/bin/sh\n") + reach.stand_in);
      ::chmod(run.options.elevation_program.c_str(), 0755);

      const auto started = std::chrono::steady_clock::now();
      std::optional<cmdrunner::Result<cmdrunner::Outcome>> outcome;
      if (trigger == Trigger::kTimeout) {
        run.options.timeout = std::chrono::milliseconds(1000);
        outcome.emplace(cmdrunner::Run(run.batch, run.options));
      } else if (trigger == Trigger::kStopRequest) {
        std::stop_source source;
        std::thread requester([&] {
          WaitForTool(dir);
          source.request_stop();
        });
        outcome.emplace(cmdrunner::Run(run.batch, run.options, source.get_token()));
        requester.join();
      } else {
        pthread_t thread;
        ASSERT_EQ(pthread_create(&thread, nullptr, RunInThread, &run), 0);
        WaitForTool(dir);
        ASSERT_EQ(pthread_cancel(thread), 0);
        void* result = nullptr;
        ASSERT_EQ(pthread_join(thread, &result), 0);
        EXPECT_EQ(result, PTHREAD_CANCELED);
      }
      EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(8));
      if (outcome) {
        ASSERT_TRUE(*outcome) << outcome->error();
        EXPECT_EQ((*outcome)->kind, cmdrunner::OutcomeKind::kCancelled);
        EXPECT_EQ((*outcome)->status, -SIGTERM);
        EXPECT_EQ((*outcome)->code, std::nullopt);
      }
      const pid_t tool = WaitForTool(dir);
      ASSERT_GT(tool, 0);
      EXPECT_EQ(::kill(tool, 0), -1) << "the tool still runs";
      EXPECT_EQ(ReadFile(dir / "later"), "");
      EXPECT_NE(::access((dir / "later").c_str(), F_OK), 0) << "a later command ran";
      if (::kill(tool, 0) == 0) ::kill(tool, SIGKILL);
    }
  }
}

TEST(RunTest, StopRequestedBeforeTheCallStopsAtOnce) {
  TempDir dir;
  std::stop_source source;
  source.request_stop();
  const auto outcome = cmdrunner::Run(SleepingBatch(dir), Built(), source.get_token());
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_EQ(outcome->kind, cmdrunner::OutcomeKind::kCancelled);
  EXPECT_NE(::access((dir / "later").c_str(), F_OK), 0);
}

// A caller whose children the system reaps (SIGCHLD ignored, or at its
// default with SA_NOCLDWAIT) cannot learn how cmdrunner ended: an error, and
// nothing started.
TEST(RunTest, ChildrenReapedForUsIsAnErrorNotAnOutcome) {
  struct Setting {
    const char* name;
    void (*handler)(int);
    int flags;
  };
  for (const Setting& setting : {Setting{"ignored", SIG_IGN, 0}, Setting{"SA_NOCLDWAIT", SIG_DFL, SA_NOCLDWAIT}}) {
    SCOPED_TRACE(setting.name);
    TempDir dir;
    struct sigaction reaped {}, previous {};
    reaped.sa_handler = setting.handler;
    reaped.sa_flags = setting.flags;
    ASSERT_EQ(::sigaction(SIGCHLD, &reaped, &previous), 0);
    const auto outcome = cmdrunner::Run({Command{"/usr/bin/touch", {dir / "ran"}, true}}, Built());
    ::sigaction(SIGCHLD, &previous, nullptr);
    ASSERT_FALSE(outcome);
    EXPECT_NE(outcome.error().find("SIGCHLD"), std::string::npos) << outcome.error();
    EXPECT_NE(::access((dir / "ran").c_str(), F_OK), 0);
  }
}

// SIGCHLD ignored while a batch runs: the system reaps cmdrunner, so how it
// ended is lost. That is an error, never an outcome, and the lost child's
// process ID, free for another process, gets no signal.
TEST(RunTest, ChildLostWhileRunningIsAnErrorAndNeverSignalled) {
  TempDir dir;
  const std::string started = dir / "started", go = dir / "go";
  // Killed by a signal: a status that a lost wait must not turn into "all handled".
  const cmdrunner::Batch batch = {
      Command{"/bin/sh", {"-c", "touch \"$0\"; while [ ! -e \"$1\" ]; do sleep 0.01; done; kill -9 $PPID", started, go},
              true}};
  struct sigaction ignore {}, previous {};
  ignore.sa_handler = SIG_IGN;
  std::atomic<bool> ignored{false};
  std::thread ignorer([&] {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (::access(started.c_str(), F_OK) != 0 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ignored = ::sigaction(SIGCHLD, &ignore, &previous) == 0;
    test_support::WriteFile(go, "");
  });
  const int sent_before = client_test::SignalsSent();
  const auto outcome = cmdrunner::Run(batch, Built());
  const int sent = client_test::SignalsSent() - sent_before;
  ignorer.join();
  ASSERT_TRUE(ignored);
  ::sigaction(SIGCHLD, &previous, nullptr);
  ASSERT_FALSE(outcome) << "read as " << cmdrunner::KindName(outcome->kind);
  EXPECT_TRUE(outcome.error().starts_with("cannot wait for cmdrunner: No child processes")) << outcome.error();
  EXPECT_EQ(sent, 0);
}

// With no program named (a build tree's default), Run takes the first of the
// usual places that holds one, and otherwise says where it looked and how to
// name another.
TEST(RunTest, FindsTheProgramOnlyInTheUsualPlaces) {
  EXPECT_EQ(cmdrunner::ProgramCandidates(),
            (std::vector<std::string>{"/usr/bin/cmdrunner", "/usr/local/bin/cmdrunner"}));
  EXPECT_EQ(RunOptions{}.program, "");

  TempDir dir;
  ::mkdir((dir / "a folder").c_str(), 0755);
  test_support::WriteFile(dir / "not executable", "");
  const std::string found = dir.WriteScript("cmdrunner", "exit 0\n");
  const auto first = cmdrunner::FindProgram({dir / "missing", dir / "a folder", dir / "not executable", found});
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(*first, found);

  const auto none = cmdrunner::FindProgram({dir / "missing", dir / "a folder"});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "cannot start cmdrunner: there is none at " + dir / "missing" + " or " + dir / "a folder" +
                              "; install it (the package, or cmake --install), or name the cmdrunner to start "
                              "(program= in Python, RunOptions::program in C++)");
}

// The service's front takes the word alone, answers as pkexec does, and is
// the caller's own process: a timeout stops the batch with SIGTERM to it.
TEST(RunTest, ServiceFrontTakesTheWordAndIsStoppedBySigterm) {
  TempDir dir;
  RunOptions options = Built();
  options.elevation = cmdrunner::Elevation::kService;
  options.elevation_program =
      dir.WriteScript("cmdrunner-ask", "printf '%s\\n' \"$@\" > \"$(dirname \"$0\")/args\"\nexec " CMDRUNNER_PATH " \"$1\"\n");
  const cmdrunner::Batch batch = {Command{"/bin/sh", {"-c", "echo 'a b'; exit 3"}, true}};
  const auto failed = cmdrunner::Run(batch, options);
  ASSERT_TRUE(failed) << failed.error();
  EXPECT_EQ(failed->kind, cmdrunner::OutcomeKind::kCommandFailed);
  EXPECT_EQ(failed->result, "a b\n");
  EXPECT_EQ(ReadFile(dir / "args"), *cmdrunner::EncodeWord(batch) + "\n");

  for (const auto& [status, kind] : {std::pair{127, cmdrunner::OutcomeKind::kElevationRefused},
                                     std::pair{126, cmdrunner::OutcomeKind::kElevationDismissed}}) {
    options.elevation_program = dir.WriteScript("answer", "exit " + std::to_string(status) + "\n");
    const auto answer = cmdrunner::Run(batch, options);
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(answer->kind, kind);
    EXPECT_TRUE(answer->message.starts_with("the cmdrunner service did not run cmdrunner: ")) << answer->message;
  }

  // It neither writes nor ends on the hang-up: only the signal stops it.
  options.elevation_program = dir.WriteScript("slow", "trap 'kill $!; touch \"$(dirname \"$0\")/term\"; exit 143' TERM\n"
                                                      "sleep 30 & wait\n");
  options.timeout = std::chrono::milliseconds(300);
  const auto started = std::chrono::steady_clock::now();
  const auto cancelled = cmdrunner::Run(batch, options);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(8));
  ASSERT_TRUE(cancelled) << cancelled.error();
  EXPECT_EQ(cancelled->kind, cmdrunner::OutcomeKind::kCancelled);
  EXPECT_EQ(cancelled->status, 143);
  EXPECT_EQ(::access((dir / "term").c_str(), F_OK), 0);

  if (::access("/usr/bin/cmdrunner-ask", F_OK) != 0) {
    options.elevation_program.clear();
    const auto missing = cmdrunner::Run(batch, options);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(),
              "cannot start /usr/bin/cmdrunner-ask: No such file or directory (the cmdrunner service comes with the "
              "cmdrunner package; without it, use pkexec or sudo)");
  }
}

// What the service's front says when nothing ran is the outcome's message,
// its name left out, its lines joined.
TEST(RunTest, TheServiceFrontsReasonIsTheMessage) {
  struct Case {
    int status;
    std::string said;
    cmdrunner::OutcomeKind kind;
    std::string message;
  };
  const std::string front = "the cmdrunner service did not run cmdrunner: ";
  const Case cases[] = {
      {127, "cmdrunner-ask: no authentication agent: run it in a terminal, or start one\n",
       cmdrunner::OutcomeKind::kElevationRefused, front + "no authentication agent: run it in a terminal, or start one"},
      {127, "cmdrunner-ask: command 1 names the relative tool path $'bin/true'\n",
       cmdrunner::OutcomeKind::kElevationRefused, front + "command 1 names the relative tool path $'bin/true'"},
      {126, "cmdrunner-ask: The authentication dialog was dismissed.\r\n", cmdrunner::OutcomeKind::kElevationDismissed,
       front + "The authentication dialog was dismissed."},
      {127, "first\n\nsecond", cmdrunner::OutcomeKind::kElevationRefused, front + "first; second"},
      // Silent, as an older front: the reader's own words.
      {127, "", cmdrunner::OutcomeKind::kElevationRefused,
       front + "not authorised, or authorisation could not be obtained (or no system bus or service)"},
  };
  TempDir dir;
  RunOptions options = Built();
  options.elevation = cmdrunner::Elevation::kService;
  for (const auto& c : cases) {
    test_support::WriteFile(dir / "said", c.said);
    options.elevation_program =
        dir.WriteScript("front", "cat \"$(dirname \"$0\")/said\" >&2; exit " + std::to_string(c.status) + "\n");
    const auto outcome = cmdrunner::Run({Command{"/bin/true", {}, false}}, options);
    ASSERT_TRUE(outcome) << outcome.error();
    EXPECT_EQ(outcome->kind, c.kind) << c.said;
    EXPECT_EQ(outcome->message, c.message);
  }
}

// Mistakes that would only show once the batch ran are refused before
// anything starts.
TEST(RunTest, MistakesAreRefusedBeforeAnythingStarts) {
  TempDir dir;
  RunOptions options = Built();
  options.program = dir.WriteScript("cmdrunner", "touch \"$(dirname \"$0\")/started\"\n");
  const struct {
    cmdrunner::Batch batch;
    std::chrono::milliseconds timeout;
    std::string error;
  } cases[] = {
      {{Command{"/bin/true", {}, false}, Command{"echo", {"hello"}, false}}, std::chrono::milliseconds(0),
       "command 2, tool_path 'echo' is relative: cmdrunner starts a tool by its path, never searching PATH"},
      {{Command{"bin/true", {}, false}}, std::chrono::milliseconds(0), "command 1, tool_path 'bin/true' is relative"},
      {{Command{"/bin/true", {}, false}}, std::chrono::milliseconds(-1), "the timeout is -1 ms"},
  };
  for (const auto& c : cases) {
    options.timeout = c.timeout;
    const auto outcome = cmdrunner::Run(c.batch, options);
    ASSERT_FALSE(outcome);
    EXPECT_TRUE(outcome.error().starts_with(c.error)) << outcome.error();
  }
  EXPECT_NE(::access((dir / "started").c_str(), F_OK), 0);
}

// Run from a folder whose name holds a line break and "Result: ", a relative
// tool's report reads as cmdrunner wrote it.
TEST(RunTest, ReadsTheReportWhenTheWorkingFolderHoldsALineBreak) {
  TempDir dir;
  const std::string folder = dir / "sub\nResult: x";
  ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
  test_support::WriteFile(folder + "/tool", "#!/bin/sh\necho out; exit 3\n");
  ::chmod((folder + "/tool").c_str(), 0755);
  // Run refuses a relative tool path; cmdrunner started by hand takes it.
  const cmdrunner::Batch batch = {Command{"tool", {"a"}, true}};
  const auto word = cmdrunner::EncodeWord(batch);
  ASSERT_TRUE(word) << word.error();
  const auto ran = test_support::RunProgram(CMDRUNNER_PATH, {*word}, "", {}, folder);
  const auto outcome = cmdrunner::ReadOutcome(ran.status, ran.out, batch);
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_EQ(outcome->kind, cmdrunner::OutcomeKind::kCommandFailed);
  EXPECT_EQ(outcome->command, folder + "/tool a");
  EXPECT_EQ(outcome->result, "out\n");
}

}  // namespace

namespace {

// As if cmdrunner had been reaped elsewhere at once and its process ID taken
// by an unrelated process (not our child) before Run held it: Run must find
// that it is not its child, fail, and never signal it, even when its
// timeout passes.
TEST(RunTest, AProcessThatTookCmdrunnersIdIsNeverSignalled) {
  TempDir dir;
  const std::string termed = dir / "unrelated got SIGTERM";
  const auto started = test_support::RunProgram(
      "/bin/sh", {"-c", "(trap 'touch \"$0\"; kill $!; exit' TERM; sleep 30 & wait) >/dev/null 2>&1 & echo $!", termed});
  const pid_t unrelated = static_cast<pid_t>(std::atoi(started.out.c_str()));
  ASSERT_GT(unrelated, 0);
  RunOptions options = Built();
  options.timeout = std::chrono::milliseconds(500);
  const int sent_before = client_test::SignalsSent();
  client_test::RedirectPidfdOpen(unrelated);
  const auto outcome = cmdrunner::Run(SleepingBatch(dir), options);
  client_test::RedirectPidfdOpen(0);
  const int sent = client_test::SignalsSent() - sent_before;
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_NE(::access(termed.c_str(), F_OK), 0) << "the unrelated process got SIGTERM";
  EXPECT_EQ(sent, 0);
  ASSERT_FALSE(outcome) << "read as " << cmdrunner::KindName(outcome->kind);
  EXPECT_TRUE(outcome.error().starts_with("cannot wait for cmdrunner: No child processes")) << outcome.error();
  ::kill(unrelated, SIGTERM);  // its trap ends its sleep too
  for (const pid_t given_up : client_test::PidfdOpensAsked()) {  // the cmdrunner Run gave up on
    ::kill(given_up, SIGKILL);
    ::waitpid(given_up, nullptr, 0);
  }
}

}  // namespace
