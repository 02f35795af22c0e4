#include "platform/process/capture_sink.h"

namespace platform {

namespace {

// Reads ask for at least this much room; a pipe rarely holds more.
constexpr size_t kLeastRoom = 64 * 1024;

}  // namespace

std::span<char> CaptureSink::Room() { return text_.Room(kLeastRoom); }

void CaptureSink::Commit(size_t count) {
  if (replace_) count = replacer_.Replace(text_.Room(count).data(), count);
  text_.Commit(count);
}

}  // namespace platform
