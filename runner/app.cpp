#include "runner/app.h"

#include <signal.h>
#include <unistd.h>

#include <string>

#include "agreement/report.h"
#include "agreement/statuses.h"
#include "platform/process/debug_log.h"
#include "platform/text/shell_words.h"
#include "runner/command_reading.h"
#include "runner/signal_name.h"

std::shared_ptr<platform::OutputStream> App::OpenStandardOutput() {
  return std::make_shared<platform::StandardOutputStream>();
}

platform::RequesterFacts App::Requester() const { return platform::ProcessRequesterFacts(); }

void App::LogRequesterOnce() {
  if (requester_logged_) return;
  requester_logged_ = true;
  platform::AuditLog(platform::RequesterLine(Requester()));
}

namespace {

// The message we wrote, as the reason for a refusal.
std::string_view Reason(std::string_view message) {
  constexpr std::string_view kFatal = "Fatal Error: ";
  return message.starts_with(kFatal) ? message.substr(kFatal.size()) : message;
}

// Why a stop signal stopped the batch, as the tool's end line says it.
std::string StopReason(int signal, bool reader_gone) {
  if (reader_gone) return "the caller closed standard output";
  return SignalName(signal) + " reached cmdrunner";
}

}  // namespace

void App::LogEarlyEnd(std::string_view why, int32_t status) {
  std::string line;
  if (command_number_ == 0) {
    line = "refused: " + std::string(why) + " (status " + std::to_string(status) + ")";
  } else {
    line = (tools_started_ == 0 ? "refused: command " + std::to_string(command_number_) + ": "
                                : "stopped at command " + std::to_string(command_number_) + ": ") +
           std::string(why) + " (status " + std::to_string(status) + ")";
  }
  platform::AuditLog(line);
}

int32_t App::Refuse(std::string_view message, int32_t status) {
  xOut->Write(message);
  LogEarlyEnd(Reason(message), status);
  return status;
}

int32_t App::Run(const std::vector<std::string>& args) {
  xOut = OpenStandardOutput();
  command_number_ = tools_started_ = 0;
  try {
    // Before anything is read, so that a run refused for what it was given
    // still names who gave it.
    LogRequesterOnce();
    CommandReading reading(args);
    if (const auto& refusal = reading.Refused()) return Refuse(refusal->message, refusal->status);

    while (const auto entry = reading.Next()) {
      command_number_ = entry->number;
      const auto& tool_path = entry->tool_path;
      // The caller hung up between two tools: end as its SIGTERM would.
      if (Supervision().ReaderGone(STDOUT_FILENO)) {
        platform::DebugLog("the caller closed standard output before " + platform::QuotedPath(tool_path) +
                           " started: nothing more runs");
        stop_signal_ = SIGTERM;
        LogEarlyEnd("the caller closed standard output before " + platform::QuotedPath(tool_path) + " started", 128 + SIGTERM);
        return 128 + SIGTERM;
      }

      const auto tool = entry->FindTool();
      if (!tool) {
        xOut->Write(agreement::ToolNotFound(tool_path));
        LogEarlyEnd(platform::QuotedPath(tool_path) + " not found", agreement::kToolNotFoundStatus);
        return agreement::kToolNotFoundStatus;
      }

      // Known before the tool starts, so that nothing is kept that could
      // never be reported.
      const bool fail_on_error = entry->fail_on_error;
      const auto& values = entry->values;
      platform::CaptureBuffer output;
      ++tools_started_;
      const int32_t status =
          TaskExecVRD(tool->UnixPath(), values, output, true, fail_on_error ? Keep::kReportable : Keep::kNothing);
      // Whoever stopped us wants nothing more done; the caller learns it
      // from how we end.
      if (stop_signal_ != 0) {
        LogEarlyEnd(StopReason(stop_signal_, caller_hung_up_), 128 + stop_signal_);
        return 128 + stop_signal_;
      }
      if (status == 0 || !fail_on_error) continue;
      const std::string head = agreement::CommandErrorReportHead(status, tool->UnixPath(), values);
      const std::string_view report[] = {head, output.View()};
      xOut->WriteParts(report);
      LogEarlyEnd(platform::QuotedPath(tool->UnixPath()) + " failed under fail_on_error", status);
      return status;
    }
    return 0;
  } catch (...) {
    xOut->Write(agreement::kUnhandledException);
    try {
      LogEarlyEnd(Reason(agreement::kUnhandledException), agreement::kUnhandledExceptionStatus);
    } catch (...) {
      // The log is a record, not a gate: the status stands without it.
    }
    return agreement::kUnhandledExceptionStatus;
  }
}
