#pragma once

#include <string>
#include <vector>

namespace test_support {

// What a program did, as its parent sees it.
struct ProcessResult {
  int status = -1;  // exit status 0-255, or 128 + the signal that ended it
  std::string out;  // exact standard output bytes
  std::string err;  // exact standard error bytes
};

// Runs the program with exactly these arguments (empty ones included), no
// shell, standard input read from `input`, extra_env added to ours
// ("NAME=value"), in the working directory given (ours when empty), and
// waits for it. Its output goes to files rather than pipes, so the harness
// has no draining of its own to get right and shares no code with what it
// tests.
ProcessResult RunProgram(const std::string& path, const std::vector<std::string>& args, const std::string& input = "",
                         const std::vector<std::string>& extra_env = {}, const std::string& working_directory = "");

}  // namespace test_support
