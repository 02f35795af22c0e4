#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

namespace test_support {

// What a program did, as its parent sees it.
struct ProcessResult {
  int status = -1;  // exit status 0-255, or 128 + the signal that ended it
  int signal = 0;   // the signal that ended it, 0 when it exited (with 143, say)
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

// How a program started with StartProgram is placed.
struct StartOptions {
  // In a session and process group of its own (setsid), so that signals it
  // or its children send to their group reach nobody else.
  bool new_session = false;
  // A terminal device (the pseudo-terminal's peer) opened as its standard
  // input; with new_session it becomes its controlling terminal, whose
  // foreground group the program's group then is.
  std::string terminal;
  // When not -1, its standard output instead of a file: a pipe or socket
  // end whose other end the test holds, say.
  int standard_output = -1;
  // Blocked in the program from its start.
  std::vector<int> blocked_signals;
};

// A program started and not yet waited for: the caller acts on it meanwhile
// (sends it signals, types at its terminal). Standard output and standard
// error go to files, standard input is /dev/null or the terminal. Going
// without Wait kills and reaps it.
class StartedProgram {
 public:
  StartedProgram(const std::string& path, const std::vector<std::string>& args, const StartOptions& options = {});
  ~StartedProgram();
  StartedProgram(const StartedProgram&) = delete;
  StartedProgram& operator=(const StartedProgram&) = delete;

  pid_t pid() const { return pid_; }
  // Waits for it to end; what its parent sees.
  ProcessResult Wait();

 private:
  struct Files;
  std::unique_ptr<Files> files_;
  pid_t pid_ = -1;
};

// Waits until the file's content starts with the text, for at most ten
// seconds; false when it never does.
bool WaitForFileStart(const std::string& path, const std::string& text);

// The stand-in tool that records the signals it receives
// (signal_recorder.cpp).
std::string SignalRecorderPath();

}  // namespace test_support
