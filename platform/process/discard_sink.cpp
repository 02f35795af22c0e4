#include "platform/process/discard_sink.h"

namespace platform {

std::span<char> DiscardSink::Scratch() {
  // As large as the pipes, so that one read empties one: a smaller buffer
  // costs reads, a larger one memory. Untouched until the first read.
  static thread_local char scratch[256 * 1024];
  return scratch;
}

}  // namespace platform
