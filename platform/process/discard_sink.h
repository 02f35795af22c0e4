#pragma once

#include <cstdint>
#include <span>

#include "platform/process/child_process.h"

namespace platform {

// Reads a stream to its end and keeps nothing: every read lands in one small
// scratch buffer, so a tool can print without end at no cost in memory.
class DiscardSink final : public StreamSink {
 public:
  std::span<char> Room() override { return Scratch(); }
  void Commit(size_t count) override { received_ += count; }

  // Bytes read and dropped.
  uint64_t Received() const { return received_; }

  // The scratch buffer; what is read into it is overwritten by the next read.
  static std::span<char> Scratch();

 private:
  uint64_t received_ = 0;
};

}  // namespace platform
