// The service's control groups: finding the v2 hierarchy, and, as root where
// one is writable, the real cmdrunner running a batch in a group of its own
// whose tools start processes that leave their session.
#include "service/batch_cgroup.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <thread>

#include "platform/process/spawn.h"
#include "platform/text/shell_words.h"
#include "service/left_groups.h"
#include "test_support/command_document.h"
#include "test_support/program_run.h"
#include "test_support/temp_dir.h"

namespace service {
namespace {

using std::chrono::steady_clock;
using test_support::ReadFile;
using test_support::TempDir;

// Starts the program in the control group, with the standard output on
// `out`, standard input and error on /dev/null, as the service starts
// cmdrunner; its pid.
pid_t StartInGroup(int group, const std::vector<std::string>& argv, const std::vector<std::string>& environment,
                   int out, const std::string& directory) {
  platform::Spawn spawn;
  spawn.Dup(out, STDOUT_FILENO)
      .Open(STDIN_FILENO, "/dev/null", O_RDWR)
      .Open(STDERR_FILENO, "/dev/null", O_RDWR)
      .KeepStandardStreamsOnly()
      .ChangeDirectory(directory)
      .DefaultSignals()
      .ControlGroup(group);
  pid_t pid = -1;
  const int error = spawn.Start(argv[0], argv, &pid, &environment);
  EXPECT_EQ(error, 0) << argv[0] << ": " << spawn.FailedStep();
  return pid;
}

TEST(UnifiedMountPoint, IsTheMountOfTheWholeV2Hierarchy) {
  const std::string v1 = "32 31 0:29 / /sys/fs/cgroup/cpu rw,relatime - cgroup cgroup rw,cpu\n";
  const struct {
    const char* what;
    std::string mountinfo;
    std::string expected;
  } cases[] = {
      {"beside v1 hierarchies", v1 + "41 31 0:38 / /sys/fs/cgroup/unified rw,relatime - cgroup2 cgroup2 rw\n",
       "/sys/fs/cgroup/unified"},
      {"alone, with optional fields",
       "30 23 0:26 / /sys/fs/cgroup rw,nosuid shared:4 master:1 - cgroup2 cgroup2 rw,nsdelegate\n", "/sys/fs/cgroup"},
      {"a mount point with a space", "41 31 0:38 / /mnt/c\\040g rw - cgroup2 none rw\n", "/mnt/c g"},
      {"only v1", v1, ""},
      {"a bind mount of a subgroup only", "41 31 0:38 /sub /mnt/sub rw - cgroup2 cgroup2 rw\n", ""},
      {"a v2 source on another type", "41 31 0:38 / /mnt/x rw - tmpfs cgroup2 rw\n", ""},
      {"nothing", "", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(UnifiedMountPoint(c.mountinfo), c.expected) << c.what;
}

TEST(UnifiedGroupPath, IsTheZeroLine) {
  const struct {
    std::string proc_cgroup;
    std::string expected;
  } cases[] = {
      {"9:name=systemd:/\n4:memory:/x/y\n0::/\n", "/"},
      {"0::/system.slice/cmdrunnerd.service\n", "/system.slice/cmdrunnerd.service"},
      {"0::/a b/c\n", "/a b/c"},
      {"4:memory:/x\n1:cpu:/\n", ""},
      {"10::/not-zero\n", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(UnifiedGroupPath(c.proc_cgroup), c.expected) << c.proc_cgroup;
}

// Where no v2 hierarchy can be written, batches get no group and the reason
// is there to be logged; the service's process stays where it was.
TEST(ServiceGroups, StaysOffWithoutAWritableHierarchy) {
  const TempDir folder;
  const std::string before = ReadFile("/proc/self/cgroup");
  const struct {
    std::string own;
    std::string problem;
  } cases[] = {
      {"", "no cgroup v2 hierarchy is mounted"},
      {folder.path(), folder.path() + " is not a cgroup v2 hierarchy"},
      {folder / "missing", folder / "missing is not a cgroup v2 hierarchy"},
  };
  for (const auto& c : cases) {
    ServiceGroups groups(c.own, false);
    EXPECT_FALSE(groups.Enabled()) << c.own;
    EXPECT_EQ(groups.Problem(), c.problem);
    std::string why;
    EXPECT_EQ(groups.MakeBatchGroup(&why), nullptr) << c.own;
    EXPECT_EQ(why, "") << c.own;
  }
  EXPECT_EQ(ReadFile("/proc/self/cgroup"), before);
  // Nothing was made in the plain folder.
  EXPECT_EQ(test_support::RunProgram("/bin/ls", {"-A", folder.path()}).out, "");
}

bool Alive(pid_t pid) {
  // A zombie nobody reaps (no init in a container) counts as gone.
  const std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
  const size_t end = stat.rfind(')');
  return end != std::string::npos && end + 2 < stat.size() && stat[end + 2] != 'Z';
}

off_t SizeOf(const std::string& path) {
  struct stat about {};
  return ::stat(path.c_str(), &about) == 0 ? about.st_size : -1;
}

std::string RealPath(const char* path) {
  char resolved[PATH_MAX];
  return ::realpath(path, resolved) ? resolved : path;
}

// The log names the daemon, and names nothing but processes of the batch
// (the daemon's own sleep, say).
void ExpectNamed(const std::vector<std::string>& log, const std::string& head, pid_t daemon) {
  const std::string line = head + std::to_string(daemon) + " " + RealPath("/bin/sh");
  EXPECT_NE(std::find(log.begin(), log.end(), line), log.end()) << line;
  for (const std::string& entry : log) EXPECT_EQ(entry.rfind(head, 0), 0u) << entry;
}

// As root with a writable hierarchy: this test process plays the service.
class BatchGroupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "making control groups needs root";
    groups_ = ServiceGroups::ForThisProcess();
    if (!groups_->Enabled()) GTEST_SKIP() << "no writable cgroup v2 hierarchy here: " << groups_->Problem();
    ASSERT_EQ(sd_event_new(&event_), 0);
  }

  void TearDown() override {
    // Whatever a failed case left is killed, and its group goes with the
    // service's own.
    if (cmdrunner_ > 0) {
      ::kill(cmdrunner_, SIGKILL);
      WaitForCmdrunner();
    }
    if (groups_ && groups_->Enabled()) {
      for (const std::string& line : Lines(test_support::RunProgram("/bin/ls", {groups_->Base()}).out)) {
        if (line.rfind("batch-", 0) != 0) continue;
        const std::string path = groups_->Base() + "/" + line;
        BatchGroup left(path, platform::UniqueFd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)));
        left.Kill();
        for (int i = 0; i < 250 && !left.Remove(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    }
    groups_.reset();
    if (event_) sd_event_unref(event_);
  }

  static std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
      lines.push_back(text.substr(start, end - start));
    }
    return lines;
  }

  // Starts the real cmdrunner on a one-command batch (the script) in a new
  // group, its standard output a pipe whose reading end the test holds, as
  // the service does.
  void StartBatch(const std::string& script) {
    std::string why;
    group_ = groups_->MakeBatchGroup(&why);
    ASSERT_NE(group_, nullptr) << why;
    int ends[2];
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    output_.Reset(ends[0]);
    const platform::UniqueFd write_end(ends[1]);
    cmdrunner_ = StartInGroup(
        group_->Directory(),
        {CMDRUNNER_PATH, test_support::PercentEncode(test_support::CommandDocument({{script, {}, ""}}))},
        {"PATH=/usr/sbin:/usr/bin:/sbin:/bin", "LANG=C.UTF-8"}, write_end.Get(), "/");
  }

  // cmdrunner's exit status, or 128 + its signal.
  int WaitForCmdrunner() {
    int status = 0;
    while (waitpid(cmdrunner_, &status, 0) < 0 && errno == EINTR) {
    }
    cmdrunner_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

  // Runs the event loop until no group is kept or the deadline passes.
  void RunLoopUntilEmpty(LeftGroups& left, steady_clock::time_point deadline) {
    while (!left.Empty() && steady_clock::now() < deadline) sd_event_run(event_, 50'000);
  }

  // A daemon that leaves its session and writes a line every 100 ms; a
  // shell command, with its pid in daemon.pid and its lines in ticks.
  std::string Daemon(const std::string& ignore_term = "") const {
    return "setsid sh -c '" + ignore_term + "echo $$ >" + folder_ / "daemon.pid" + "; while :; do echo tick >>" +
           folder_ / "ticks" + "; sleep 0.1; done' </dev/null >/dev/null 2>&1";
  }

  // The daemon's pid, once it has written all of it.
  pid_t DaemonPid() const {
    for (int i = 0; i < 200; ++i) {
      const std::string text = ReadFile(folder_ / "daemon.pid");
      if (!text.empty() && text.back() == '\n') return static_cast<pid_t>(std::atol(text.c_str()));
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -1;
  }

  TempDir folder_;
  std::unique_ptr<ServiceGroups> groups_;
  sd_event* event_ = nullptr;
  std::unique_ptr<BatchGroup> group_;
  platform::UniqueFd output_;
  pid_t cmdrunner_ = -1;
};

TEST_F(BatchGroupTest, TheServiceRunsInALeafOfItsGroupAndLeavesNothingBehind) {
  const std::string base = groups_->Base();
  const std::string mine = ReadFile("/proc/self/cgroup");
  EXPECT_NE(mine.find("/supervisor\n"), std::string::npos) << mine;
  std::string why;
  std::unique_ptr<BatchGroup> batch = groups_->MakeBatchGroup(&why);
  ASSERT_NE(batch, nullptr) << why;
  std::unique_ptr<BatchGroup> next = groups_->MakeBatchGroup(&why);
  ASSERT_NE(next, nullptr) << why;
  EXPECT_NE(batch->Path(), next->Path());
  EXPECT_FALSE(batch->Populated());
  batch.reset();
  next.reset();
  groups_.reset();
  EXPECT_EQ(SizeOf(base), -1) << base << " stays";
  EXPECT_EQ(ReadFile("/proc/self/cgroup").find("/supervisor\n"), std::string::npos);
}

// The caller leaves mid-batch: cmdrunner stops the tool (SIGTERM to its
// group, then the grace period of 5 s), then the whole group is killed.
TEST_F(BatchGroupTest, AStoppedBatchLeavesNothingRunning) {
  const struct {
    const char* what;
    std::string tool;
  } cases[] = {
      {"a daemon in a session of its own", Daemon() + " & sleep 60"},
      {"a tool that ignores SIGTERM, waiting for a helper in a session of its own that ignores it too",
       "trap '' TERM; " + Daemon("trap \"\" TERM; ")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ::unlink((folder_ / "ticks").c_str());
    ::unlink((folder_ / "daemon.pid").c_str());
    ASSERT_NO_FATAL_FAILURE(StartBatch(folder_.WriteScript("tool", c.tool)));
    ASSERT_TRUE(test_support::WaitForFileStart(folder_ / "ticks", "tick"));
    const pid_t daemon = DaemonPid();
    ASSERT_GT(daemon, 0);

    const auto left_at = steady_clock::now();
    output_.Reset();  // the caller leaves
    WaitForCmdrunner();
    std::vector<std::string> log;
    LeftGroups left(event_, nullptr);
    const std::string path = group_->Path();
    left.Adopt(std::move(group_), true, [&](const std::string& line) { log.push_back(line); });
    RunLoopUntilEmpty(left, left_at + std::chrono::seconds(6));
    const auto took = steady_clock::now() - left_at;

    EXPECT_TRUE(left.Empty());
    EXPECT_LE(took, std::chrono::seconds(6));
    EXPECT_FALSE(Alive(daemon));
    EXPECT_EQ(SizeOf(path), -1) << path << " stays";
    ExpectNamed(log, "killed with the stopped batch: pid ", daemon);
    const off_t size = SizeOf(folder_ / "ticks");
    std::this_thread::sleep_for(std::chrono::milliseconds(350));
    EXPECT_EQ(SizeOf(folder_ / "ticks"), size) << "the daemon still writes";
  }
}

// A batch that ends by itself keeps what it started on purpose; the log
// names it, and its group goes once it has ended.
TEST_F(BatchGroupTest, WhatABatchThatEndedLeftRunsOnNamedAndItsGroupGoesAfterIt) {
  ASSERT_NO_FATAL_FAILURE(StartBatch(folder_.WriteScript(
      "tool", Daemon() + " &\nwhile [ ! -s " + folder_ / "daemon.pid" + " ]; do sleep 0.05; done\n")));
  std::string report;
  char buffer[4096];
  for (ssize_t n; (n = ::read(output_.Get(), buffer, sizeof buffer)) > 0;) report.append(buffer, n);
  EXPECT_EQ(WaitForCmdrunner(), 0) << report;
  const pid_t daemon = DaemonPid();
  ASSERT_GT(daemon, 0);

  std::vector<std::string> log;
  bool all_gone = false;
  LeftGroups left(event_, [&] { all_gone = true; });
  const std::string path = group_->Path();
  left.Adopt(std::move(group_), false, [&](const std::string& line) { log.push_back(line); });
  ExpectNamed(log, "left running after the batch: pid ", daemon);
  EXPECT_FALSE(left.Empty());
  // It runs on, and keeps writing.
  RunLoopUntilEmpty(left, steady_clock::now() + std::chrono::milliseconds(350));
  EXPECT_TRUE(Alive(daemon));
  const off_t size = SizeOf(folder_ / "ticks");
  std::this_thread::sleep_for(std::chrono::milliseconds(250));
  EXPECT_GT(SizeOf(folder_ / "ticks"), size);
  EXPECT_FALSE(all_gone);

  ::kill(daemon, SIGTERM);
  RunLoopUntilEmpty(left, steady_clock::now() + std::chrono::seconds(5));
  EXPECT_TRUE(left.Empty());
  EXPECT_TRUE(all_gone);
  EXPECT_EQ(SizeOf(path), -1) << path << " stays";
}

// A batch runs as root and names its programs as it likes: a path with a
// line break must not start a line of its own in the log.
TEST_F(BatchGroupTest, WhatALeftProgramIsCalledIsQuotedInTheLog) {
  const std::string program = folder_ / "sleep\nfake: line";
  ASSERT_EQ(test_support::RunProgram("/bin/cp", {"/bin/sleep", program}).status, 0);
  std::string why;
  std::unique_ptr<BatchGroup> group = groups_->MakeBatchGroup(&why);
  ASSERT_NE(group, nullptr) << why;
  const pid_t pid = StartInGroup(group->Directory(), {program, "30"}, {}, STDERR_FILENO, folder_.path());

  std::vector<std::string> log;
  LeftGroups left(event_, nullptr);
  left.Adopt(std::move(group), false, [&](const std::string& line) { log.push_back(line); });
  ::kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  RunLoopUntilEmpty(left, steady_clock::now() + std::chrono::seconds(5));
  EXPECT_TRUE(left.Empty());
  EXPECT_EQ(log, std::vector<std::string>{"left running after the batch: pid " + std::to_string(pid) + " " +
                                          platform::QuoteWord(program)});
  for (const std::string& line : log) EXPECT_EQ(line.find('\n'), std::string::npos) << line;
}

}  // namespace
}  // namespace service
