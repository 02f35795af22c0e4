#include "platform/process/capture_sink.h"

#include <new>

#include "platform/process/discard_sink.h"

namespace platform {

namespace {

// Reads ask for at least this much room; a pipe rarely holds more.
constexpr size_t kLeastRoom = 64 * 1024;

}  // namespace

std::span<char> CaptureSink::Room() {
  if (mode_ == Mode::kKeeping) {
    try {
      return text_.Room(kLeastRoom);
    } catch (const std::bad_alloc&) {
      mode_ = Mode::kOutOfMemory;
    }
  }
  return DiscardSink::Scratch();
}

void CaptureSink::Commit(size_t count) {
  received_ += count;
  switch (mode_) {
    case Mode::kKeeping:
      // The room of the last Room call is still there: no growth, no throw.
      if (replace_) count = replacer_.Replace(text_.Room(count).data(), count);
      text_.Commit(count);
      break;
    case Mode::kOutOfMemory:
      left_out_ += count;
      break;
    case Mode::kNotWanted:
      break;
  }
}

void CaptureSink::StopKeeping() {
  mode_ = Mode::kNotWanted;
  text_.Clear();
}

}  // namespace platform
