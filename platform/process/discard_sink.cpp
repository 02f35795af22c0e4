#include "platform/process/discard_sink.h"

namespace platform {

std::span<char> DiscardSink::Scratch() {
  // As large as the pipes, so that one read empties one. In zero-filled
  // static storage it costs nothing until the first read, which a TLS block
  // would not (it is cleared at start-up), and sharing it between threads
  // is harmless: nothing ever reads what lands here.
  static char scratch[256 * 1024];
  return scratch;
}

}  // namespace platform
