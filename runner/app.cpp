#include "runner/app.h"

#include <signal.h>
#include <unistd.h>

#include "agreement/document.h"
#include "agreement/report.h"
#include "agreement/statuses.h"
#include "platform/process/debug_log.h"
#include "platform/process/file_item.h"
#include "platform/process/reader_watch.h"
#include "platform/text/shell_words.h"
#include "runner/command_reading.h"
#include "xmldata/core_engine.h"
#include "xmldata/xml_extension_modified.h"

std::shared_ptr<platform::OutputStream> App::OpenStandardOutput() {
  return std::make_shared<platform::StandardOutputStream>();
}

int32_t App::Run(const std::vector<std::string>& args) {
  xOut = OpenStandardOutput();
  try {
    const std::vector<std::string_view> candidates = NonBlankArguments(args);
    if (candidates.empty()) {
      xOut->Write(agreement::kNoArguments);
      return agreement::kNoArgumentsStatus;
    }
    if (candidates.size() > 1) {
      xOut->Write(agreement::kInvalidArgumentCount);
      return agreement::kInvalidArgumentCountStatus;
    }

    const XMLData document = XMLExtensionModified::LoadXMLStr(CoreEngine::DecodingFromURLVRD(candidates[0]));
    const auto commands = document.GetNode(agreement::kCommands);
    if (!commands) {
      xOut->Write(agreement::kNoCommands);
      return agreement::kNoCommandsStatus;
    }

    for (const auto& child : commands->Children()) {
      const auto entry = ReadCommand(child);
      if (!entry) continue;
      const auto& [command, tool_path, values] = *entry;
      // The caller hung up between two tools: end as its SIGTERM would.
      if (platform::ReaderGone(STDOUT_FILENO)) {
        const std::string_view tool[] = {tool_path};
        platform::DebugLog("the caller closed standard output before " + platform::QuotedLine(tool, 1024) +
                           " started: nothing more runs");
        stop_signal_ = SIGTERM;
        return 128 + SIGTERM;
      }

      const auto tool = platform::FileItem::FromPosixPath(tool_path);
      if (!tool || !tool->Exists()) {
        xOut->Write(agreement::ToolNotFound(tool_path));
        return agreement::kToolNotFoundStatus;
      }

      // Read before the tool starts, so that nothing is kept that could
      // never be reported.
      const bool fail_on_error = command.GetBoolean(agreement::kFailOnError, false);
      platform::CaptureBuffer output;
      const int32_t status =
          TaskExecVRD(tool->UnixPath(), values, output, true, fail_on_error ? Keep::kReportable : Keep::kNothing);
      // Whoever stopped us wants nothing more done; the caller learns it
      // from how we end.
      if (stop_signal_ != 0) return 128 + stop_signal_;
      if (status == 0 || !fail_on_error) continue;
      const std::string head = agreement::CommandErrorReportHead(status, tool->UnixPath(), values);
      const std::string_view report[] = {head, output.View()};
      xOut->WriteParts(report);
      return status;
    }
    return 0;
  } catch (...) {
    xOut->Write(agreement::kUnhandledException);
    return agreement::kUnhandledExceptionStatus;
  }
}
