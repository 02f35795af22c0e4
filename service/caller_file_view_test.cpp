#include "service/caller_file_view.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>

#include "service/batch_reading.h"
#include "test_support/temp_dir.h"

namespace service {
namespace {

constexpr uid_t kNobody = 65534;

bool Exists(const std::string& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0;
}

// A tool in a folder only root may look into, and the word that names it first.
struct HiddenTool {
  test_support::TempDir dir;
  std::string folder = dir / "root-only";
  std::string tool = folder + "/tool";
  HiddenTool() {
    ::mkdir(folder.c_str(), 0700);
    std::ofstream(tool) << "#!/bin/sh\n";
    ::chmod(tool.c_str(), 0755);
    ::chmod(dir.path().c_str(), 0755);
  }
  static std::string Word(const std::string& path) {
    return "%3Cjob%3E%3Ccommands%3E%3Ccommand%3E%3Ctool_path%3E" + path +
           "%3C%2Ftool_path%3E%3C%2Fcommand%3E%3C%2Fcommands%3E%3C%2Fjob%3E";
  }
};

TEST(CallerFileView, LooksAsTheCallerAndGivesRootItsEyesBack) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can look as another user";
  HiddenTool hidden;
  ASSERT_TRUE(Exists(hidden.tool));
  {
    const CallerFileView as_nobody(kNobody);
    errno = 0;
    EXPECT_FALSE(Exists(hidden.tool));
    EXPECT_EQ(errno, EACCES);
  }
  EXPECT_TRUE(Exists(hidden.tool)) << "root's view did not come back";
  {
    const CallerFileView as_root(0);
    EXPECT_TRUE(Exists(hidden.tool));
  }
}

// What the service answers about a tool under root's folder must be the
// same whether it is there or not: otherwise any user learns what lies
// where only root may look.
TEST(CallerFileView, AWordReadAsTheCallerTellsNothingOfRootOnlyPaths) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can look as another user";
  HiddenTool hidden;
  BatchReading there, missing;
  {
    const CallerFileView as_nobody(kNobody);
    there = ReadBatch(HiddenTool::Word(hidden.tool));
    missing = ReadBatch(HiddenTool::Word(hidden.folder + "/nope"));
  }
  ASSERT_EQ(there.kind, BatchReading::Kind::kAnswered);
  ASSERT_EQ(missing.kind, BatchReading::Kind::kAnswered);
  EXPECT_EQ(there.status, missing.status);
  // Root, asking for itself, finds the tool and is asked about it.
  EXPECT_EQ(ReadBatch(HiddenTool::Word(hidden.tool)).kind, BatchReading::Kind::kRun);
}

}  // namespace
}  // namespace service
