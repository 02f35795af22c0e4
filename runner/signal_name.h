#pragma once

#include <string>

// A signal as cmdrunner's log lines name it: "SIGTERM", or "signal 40"
// where the C library knows no name for it.
std::string SignalName(int signal);
