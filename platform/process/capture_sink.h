#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "platform/process/capture_buffer.h"
#include "platform/process/child_process.h"
#include "platform/text/text.h"

namespace platform {

// Captures a stream into a CaptureBuffer: reads land in the buffer itself,
// and when asked, each chunk's line endings are replaced (as
// ReplaceLineEndings does for the whole text) the moment it arrives, while
// it is still in the cache.
//
// A buffer that cannot grow never stops the stream: the rest is read and
// dropped, and counted, so that what is kept is the stream's beginning
// without holes and the tool is never cut short.
class CaptureSink final : public StreamSink {
 public:
  CaptureSink(CaptureBuffer& text, bool replace_line_endings) : text_(text), replace_(replace_line_endings) {}

  std::span<char> Room() override;
  void Commit(size_t count) override;

  // Bytes read from the stream, kept or not.
  uint64_t Received() const { return received_; }
  // Bytes read but dropped because the buffer could not grow.
  uint64_t LeftOut() const { return left_out_; }

  // Gives back what was kept and drops the rest of the stream, which then
  // counts as not wanted rather than left out.
  void StopKeeping();

 private:
  enum class Mode { kKeeping, kOutOfMemory, kNotWanted };

  CaptureBuffer& text_;
  bool replace_;
  LineEndingReplacer replacer_;
  Mode mode_ = Mode::kKeeping;
  uint64_t received_ = 0;
  uint64_t left_out_ = 0;
};

}  // namespace platform
