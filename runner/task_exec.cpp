// App::TaskExecVRD: one tool, started directly, drained, waited for.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "agreement/report.h"
#include "platform/process/capture_sink.h"
#include "platform/process/child_process.h"
#include "platform/process/debug_log.h"
#include "platform/process/discard_sink.h"
#include "platform/text/shell_words.h"
#include "platform/text/text.h"
#include "runner/app.h"
#include "runner/start_line.h"
#include "runner/signal_name.h"

namespace {

// The signals a caller stops us with; the tool gets them too, so that it is
// never left running unwatched.
constexpr std::array<int, 6> kRelayedSignals = {SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2};

// Standard error as the report shows it: only while standard output is
// still empty, since the report shows it only then.
class ErrorWhileOutputEmpty final : public platform::StreamSink {
 public:
  ErrorWhileOutputEmpty(platform::CaptureSink& error, const platform::CaptureSink& output)
      : error_(error), output_(output) {}

  std::span<char> Room() override {
    if (!stopped_ && output_.Received() != 0) {
      error_.StopKeeping();
      stopped_ = true;
    }
    return error_.Room();
  }
  void Commit(size_t count) override { error_.Commit(count); }

 private:
  platform::CaptureSink& error_;
  const platform::CaptureSink& output_;
  bool stopped_ = false;
};

// Ends the text with the note on what was left out. When even the note
// does not fit, the text's last bytes make room for it, and count as left
// out too.
void NoteWhatWasLeftOut(platform::CaptureBuffer& output, uint64_t left_out) {
  constexpr size_t kLongestNote = 128;
  for (;;) {
    try {
      const std::string_view text = output.View();
      const bool new_line = !text.empty() && text.back() != '\n';
      output.Append(agreement::LeftOutNote(left_out, new_line));
      return;
    } catch (const std::bad_alloc&) {
      if (output.size() < kLongestNote) return;
      left_out += kLongestNote;
      output.Truncate(output.size() - kLongestNote);
    }
  }
}

// How the tool ended, how long it ran, and what it wrote, kept or not.
std::string EndLine(const std::string& tool_path, const platform::ChildProcess& child, int32_t status,
                    std::chrono::steady_clock::duration run_time, uint64_t output_bytes, uint64_t error_bytes) {
  std::string line = "ended " + platform::QuotedPath(tool_path) + ": ";
  if (const int signal = child.EndingSignal()) {
    line += "signal " + std::to_string(signal) + " (" + SignalName(signal) + ")";
  } else {
    line += "status " + std::to_string(status);
  }
  char seconds[32];
  std::snprintf(seconds, sizeof seconds, "%.3f", std::chrono::duration<double>(run_time).count());
  line += std::string(" after ") + seconds + " s; stdout " + std::to_string(output_bytes) +
          " bytes, stderr " + std::to_string(error_bytes) + " bytes";
  if (const int relayed = child.RelayedSignal()) line += "; " + SignalName(relayed) + " reached cmdrunner and was passed on";
  if (const int typed = child.TerminalSignal()) line += "; " + SignalName(typed) + " came from the terminal";
  if (child.ReaderWentAway()) line += "; the caller closed standard output";
  if (child.KilledAfterGrace()) {
    line += "; still running " + std::to_string(platform::kStopGracePeriod.count()) +
            " s after the stop, its process group was killed";
  }
  return line;
}

}  // namespace

platform::ToolSupervision& App::Supervision() {
  if (!supervision_) supervision_ = std::make_unique<platform::ToolSupervision>(kRelayedSignals);
  return *supervision_;
}

int32_t App::TaskExecVRD(const std::string& toolPath, const std::vector<std::string>& toolArgs,
                         platform::CaptureBuffer& output, bool normalizeText, Keep keep) {
  try {
    LogRequesterOnce();
    platform::AuditLog(StartLine(toolPath, toolArgs));
    platform::ChildProcess child(Supervision());
    // A caller that closed its end of our standard output wants nothing
    // more: stopped as by its SIGTERM, which it may not be allowed to send.
    child.StopWhenReaderGoes(STDOUT_FILENO, SIGTERM);
    output.Clear();
    const auto started = std::chrono::steady_clock::now();
    try {
      child.Launch(toolPath, toolArgs);
    } catch (const std::exception& error) {
      platform::AuditLog("could not start " + platform::QuotedPath(toolPath) + ": " + error.what());
      output.Assign(agreement::kLaunchFailed);
      return -1;
    } catch (...) {
      platform::AuditLog("could not start " + platform::QuotedPath(toolPath));
      output.Assign(agreement::kLaunchFailed);
      return -1;
    }

    // Line endings are replaced as the bytes arrive, which gives the same
    // text as replacing them in the whole text afterwards.
    platform::CaptureBuffer error_text;
    platform::CaptureSink output_sink(output, normalizeText), error_sink(error_text, normalizeText);
    ErrorWhileOutputEmpty reportable_error(error_sink, output_sink);
    platform::DiscardSink discard_output, discard_error;
    switch (keep) {
      case Keep::kEverything:
        child.Drain(output_sink, error_sink);
        break;
      case Keep::kReportable:
        child.Drain(output_sink, reportable_error);
        break;
      case Keep::kNothing:
        child.Drain(discard_output, discard_error);
        break;
    }

    const int32_t status = child.Wait();
    platform::AuditLog(EndLine(toolPath, child, status, std::chrono::steady_clock::now() - started,
                               output_sink.Received() + discard_output.Received(),
                               error_sink.Received() + discard_error.Received()));
    stop_signal_ = child.StopSignal();
    caller_hung_up_ = child.ReaderWentAway();
    if (child.ReaderWentAway()) {
      platform::DebugLog("the caller closed standard output while " + platform::QuotedPath(toolPath) + " ran: nothing more runs");
    }
    uint64_t left_out = output_sink.LeftOut();
    // Whether the tool wrote to standard output, kept or not.
    if (status != 0 && output_sink.Received() == 0 && discard_output.Received() == 0) {
      output = std::move(error_text);
      left_out = error_sink.LeftOut();
    }
    if (left_out != 0) NoteWhatWasLeftOut(output, left_out);
    return status;
  } catch (const platform::ProcessError& error) {
    platform::AuditLog("process layer failed running " + platform::QuotedPath(toolPath) + ": " + error.Name() + ": " +
                       error.Message());
    output.Assign(error.Name());
    output.Append(platform::kEndOfLine);
    output.Append(platform::kEndOfLine);
    output.Append(error.Message());
    // A failure of the process layer never counts as success.
    return -1;
  }
}
