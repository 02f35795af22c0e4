#pragma once

#include <optional>
#include <span>
#include <vector>

#include "platform/process/signal_relay.h"
#include "platform/process/unique_fd.h"

namespace platform {

// What every tool of a run is watched with, set up at the first tool and
// kept for the run: the signal relay, our controlling terminal, and whether
// our standard output can lose its reader. None of these changes while we
// run (only we could change our dispositions, our terminal or what our
// descriptors are), so looking once serves every tool and spares each one
// the system calls.
class ToolSupervision {
 public:
  // The signals a stop of ours is relayed with (see SignalRelay).
  explicit ToolSupervision(std::span<const int> relayed_signals);
  ToolSupervision(const ToolSupervision&) = delete;
  ToolSupervision& operator=(const ToolSupervision&) = delete;

  // The relay, made at the first call. Throws ProcessError when it cannot
  // be made; the next call tries again.
  SignalRelay& Relay();

  // Our controlling terminal when our process group is its foreground
  // group, -1 otherwise (no terminal, or we run in the background). The
  // terminal is opened at the first call and kept, and whose foreground it
  // is asked at each.
  int TerminalWhoseForegroundWeAre();

  // Whether the descriptor can lose its reader (see CanLoseReader), looked
  // at once for each descriptor.
  bool CanLoseReader(int fd);

  // Whether the descriptor's reader has gone (see ReaderGone).
  bool ReaderGone(int fd);

 private:
  std::vector<int> relayed_signals_;
  std::optional<SignalRelay> relay_;
  bool terminal_looked_up_ = false;
  UniqueFd terminal_;
  struct Descriptor {
    int fd;
    bool can_lose_reader;
  };
  std::vector<Descriptor> descriptors_;
};

}  // namespace platform
