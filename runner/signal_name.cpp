/*
 * Names a signal as SIG plus the C library's abbreviation, or else by its number.
 */
#include "runner/signal_name.h"

#include <cstring>

std::string SignalName(int signal) {
  const char* abbreviation = sigabbrev_np(signal);
  return abbreviation ? "SIG" + std::string(abbreviation) : "signal " + std::to_string(signal);
}
