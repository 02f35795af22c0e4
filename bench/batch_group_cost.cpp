// What a control group per batch costs the service: a one-command batch
// (/bin/true) run by cmdrunner as the service starts it, with no group and in
// a group of its own made for it, named and removed after it as the service
// does, A B B A. Needs root and a writable cgroup v2 hierarchy.
//
//   batch_group_cost CMDRUNNER [PAIRS]
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/process/spawn.h"
#include "service/batch_cgroup.h"
#include "service/left_groups.h"

namespace {

using Clock = std::chrono::steady_clock;

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// One batch: cmdrunner started in the group (or none), its output read to
// the end, its end awaited.
void RunBatch(const std::string& cmdrunner, const std::string& word, int group) {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) std::exit(1);
  const platform::UniqueFd read_end(ends[0]);
  platform::UniqueFd write_end(ends[1]);
  const std::vector<std::string> environment = {"PATH=/usr/sbin:/usr/bin:/sbin:/bin", "LANG=C.UTF-8"};
  platform::Spawn spawn;
  spawn.Dup(write_end.Get(), STDOUT_FILENO)
      .Open(STDIN_FILENO, "/dev/null", O_RDWR)
      .Open(STDERR_FILENO, "/dev/null", O_RDWR)
      .KeepStandardStreamsOnly()
      .ChangeDirectory("/root")  // as the service does
      .DefaultSignals()
      .ControlGroup(group);
  pid_t pid = -1;
  if (spawn.Start(cmdrunner, {cmdrunner, word}, &pid, &environment) != 0) {
    std::fprintf(stderr, "batch_group_cost: cmdrunner cannot be started (%s)\n", spawn.FailedStep().c_str());
    std::exit(1);
  }
  write_end.Reset();  // the end is seen once cmdrunner's copy goes
  char buffer[4096];
  while (read(read_end.Get(), buffer, sizeof buffer) > 0) {
  }
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "batch_group_cost: the batch failed (%d)\n", status);
    std::exit(1);
  }
}

double TimePlain(const std::string& cmdrunner, const std::string& word) {
  const auto start = Clock::now();
  RunBatch(cmdrunner, word, -1);
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// As the service: the group made, the batch run in it, the group named and
// removed after it.
double TimeGrouped(service::ServiceGroups& groups, service::LeftGroups& left, const std::string& cmdrunner,
                   const std::string& word) {
  const auto start = Clock::now();
  std::string why;
  auto group = groups.MakeBatchGroup(&why);
  if (!group) {
    std::fprintf(stderr, "batch_group_cost: %s\n", why.c_str());
    std::exit(1);
  }
  RunBatch(cmdrunner, word, group->Directory());
  left.Adopt(std::move(group), false, [](const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); });
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: batch_group_cost CMDRUNNER [PAIRS]\n");
    return 2;
  }
  const std::string cmdrunner = argv[1];
  const int pairs = argc > 2 ? std::atoi(argv[2]) : 100;
  // <job><commands><command><tool_path>/bin/true</tool_path></command></commands></job>, percent-encoded.
  const std::string word =
      "%3Cjob%3E%3Ccommands%3E%3Ccommand%3E%3Ctool_path%3E%252Fbin%252Ftrue%3C%2Ftool_path%3E%3C%2Fcommand%3E"
      "%3C%2Fcommands%3E%3C%2Fjob%3E";
  const auto groups = service::ServiceGroups::ForThisProcess();
  if (!groups->Enabled()) {
    std::fprintf(stderr, "batch_group_cost: no control groups here: %s\n", groups->Problem().c_str());
    return 77;
  }
  sd_event* event = nullptr;
  if (sd_event_new(&event) < 0) return 1;
  service::LeftGroups left(event, nullptr);

  std::vector<double> plain, grouped, group_only;
  for (int i = 0; i < pairs + 2; ++i) {  // the first two pairs warm up
    // A B, then B A: neither is always the one that runs after the other.
    const bool grouped_first = i % 2 == 1;
    double b = grouped_first ? TimeGrouped(*groups, left, cmdrunner, word) : 0;
    const double a = TimePlain(cmdrunner, word);
    if (!grouped_first) b = TimeGrouped(*groups, left, cmdrunner, word);

    auto start = Clock::now();
    std::string why;
    auto empty = groups->MakeBatchGroup(&why);
    left.Adopt(std::move(empty), false, [](const std::string&) {});
    const double c = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    if (!left.Empty()) {
      std::fprintf(stderr, "batch_group_cost: a group was not removed\n");
      return 1;
    }
    if (i < 2) continue;
    plain.push_back(a);
    grouped.push_back(b);
    group_only.push_back(c);
  }
  sd_event_unref(event);
  const double a = Median(plain), b = Median(grouped), c = Median(group_only);
  std::printf("one-command batch, no group:            %.3f ms\n", a);
  std::printf("one-command batch, in a group of its own: %.3f ms\n", b);
  std::printf("ratio:                                  %.3fx\n", b / a);
  std::printf("a group made and removed, alone:        %.3f ms\n", c);
  return 0;
}
