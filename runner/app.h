#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/process/capture_buffer.h"
#include "platform/process/output_stream.h"
#include "platform/process/requester.h"
#include "platform/process/tool_supervision.h"

// The cmdrunner application: takes the one percent-encoded command document,
// runs each command's tool in document order and reports by exit status and
// at most one message on standard output.
class App {
 public:
  App() = default;
  virtual ~App() = default;
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // Runs the whole job. args[0] is the program's own path. Returns the exit
  // status: 0, -1, -101 to -104, or a failing tool's status.
  int32_t Run(const std::vector<std::string>& args);

  // What TaskExecVRD keeps of a tool's streams; they are read to their end
  // in any case.
  enum class Keep {
    kEverything,  // standard output, and standard error where it becomes the output
    kReportable,  // the same, but standard error only while standard output is empty
    kNothing,     // neither: output ends up empty, or holds the launcher's failure text
  };

  // Runs one tool to its end. output receives its standard output (or its
  // standard error when it failed without standard output), or the
  // launcher's own failure text; a buffer of our own, since a tool's output
  // can be larger than a copy of it should cost. What did not fit in memory
  // is left out, and a line at the end of output says how much. Returns the
  // tool's status, or -1 when it could not be started or the process layer
  // failed. Signals that reach us meanwhile are passed on to the tool (see
  // StopSignal).
  virtual int32_t TaskExecVRD(const std::string& toolPath, const std::vector<std::string>& toolArgs,
                              platform::CaptureBuffer& output, bool normalizeText, Keep keep = Keep::kEverything);

  // A signal that reached us while a tool ran, 0 when none did: Run then
  // starts nothing more and writes nothing, and the program ends by it. A
  // caller that closed its end of standard output (a pipe or socket) stops
  // us the same way, as SIGTERM, before a tool starts or while one runs.
  int StopSignal() const { return stop_signal_; }

 protected:
  // The stream that Run sets xOut to; tests hand in their own.
  virtual std::shared_ptr<platform::OutputStream> OpenStandardOutput();

  // What names who asked: this process's ids and environment; tests hand
  // in their own.
  virtual platform::RequesterFacts Requester() const;

  // Who asked, logged once per run: by Run before it reads anything, or by
  // the first tool's launch when TaskExecVRD is called alone.
  void LogRequesterOnce();

  // What every tool of the run is watched with, set up once (see
  // ToolSupervision).
  platform::ToolSupervision& Supervision();

  int stop_signal_ = 0;
  // Whether that stop was the caller closing its end of standard output.
  bool caller_hung_up_ = false;

 private:
  // Where Run writes its messages; set when Run starts.
  std::shared_ptr<platform::OutputStream> xOut;

  // Logs why the run ends before every command ran: "refused: WHY" while no
  // tool has started, "stopped at command N: WHY" after, with the status.
  void LogEarlyEnd(std::string_view why, int32_t status);
  // Writes one of our messages, logs it as the reason and returns status.
  int32_t Refuse(std::string_view message, int32_t status);

  bool requester_logged_ = false;
  std::unique_ptr<platform::ToolSupervision> supervision_;
  // Where Run stands in the document: the command read last (from 1), and
  // the tools started.
  size_t command_number_ = 0, tools_started_ = 0;
};
