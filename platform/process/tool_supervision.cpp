/*
 * Keeps, for one run, what every supervised tool needs. The signal relay is built on first use.
 * The controlling terminal is opened once. Each descriptor's answer to whether it can lose its
 * reader is remembered, so ReaderGone probes only descriptors that can.
 */
#include "platform/process/tool_supervision.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>

#include "platform/process/process_group.h"
#include "platform/process/reader_watch.h"

namespace platform {

ToolSupervision::ToolSupervision(std::span<const int> relayed_signals)
    : relayed_signals_(relayed_signals.begin(), relayed_signals.end()) {}

SignalRelay& ToolSupervision::Relay() {
  if (!relay_) relay_.emplace(relayed_signals_);
  return *relay_;
}

int ToolSupervision::TerminalWhoseForegroundWeAre() {
  if (!terminal_looked_up_) {
    terminal_ = ControllingTerminal();
    terminal_looked_up_ = true;
  }
  return terminal_ && ForegroundIs(terminal_.Get(), ::getpgrp()) ? terminal_.Get() : -1;
}

bool ToolSupervision::CanLoseReader(int fd) {
  const auto known = std::find_if(descriptors_.begin(), descriptors_.end(),
                                  [fd](const Descriptor& d) { return d.fd == fd; });
  // A linear search over the descriptors already asked about; a hit returns the stored answer
  // without any system call.
  if (known != descriptors_.end()) return known->can_lose_reader;
  const bool can = platform::CanLoseReader(fd);
  descriptors_.push_back({fd, can});
  return can;
}

// The short-circuit means a descriptor that cannot lose its reader is never probed any further.
bool ToolSupervision::ReaderGone(int fd) { return CanLoseReader(fd) && ReaderGoneFromPipeOrSocket(fd); }

}  // namespace platform
