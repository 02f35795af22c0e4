#include <syslog.h>

#include <string>
#include <vector>

#include "platform/process/child_process.h"
#include "platform/process/debug_log.h"
#include "platform/process/end_by_signal.h"
#include "platform/process/standard_streams.h"
#include "runner/app.h"

int main(int argc, char** argv) {
  platform::OpenMissingStandardStreams();
  platform::PrepareProcessSignals();
  platform::OpenLog("cmdrunner", LOG_USER);
  std::vector<std::string> args(argv, argv + argc);
  App app;
  const int status = app.Run(args);
  // Ended the way whoever stopped us meant, after the tool it reached.
  if (app.StopSignal() != 0) platform::EndBySignal(app.StopSignal());
  return status;
}
