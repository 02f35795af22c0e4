#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "platform/bus/bus_handles.h"
#include "platform/process/unique_fd.h"
#include "service/batch_reading.h"
#include "service/caller_file_view.h"

namespace service {

// Reads callers' words on a thread of its own, one at a time, and hands
// each reading back on the event loop. A word can be megabytes, and any
// user may send many: read on the loop, they kept it from the bus long
// enough for the bus's queue for the service to fill, and then the bus
// refuses every caller and drops the answers the service waits for. The
// thread also runs below ordinary work, so that a user who floods the
// service pays for it in their own waiting rather than in everyone's.
class WordReader {
 public:
  using Done = std::function<void(BatchReading)>;

  WordReader() = default;
  // Starts the thread at priority NICE, reporting on EVENT's loop; the
  // reason if it cannot.
  std::optional<std::string> Start(sd_event* event, int nice);
  WordReader(const WordReader&) = delete;
  WordReader& operator=(const WordReader&) = delete;
  // Stops the thread once the word in hand is read.
  ~WordReader();

  // Reads WORD looking at files with EYES; DONE is called on the loop.
  // Only when not Busy. WORD is not copied: it must stay as it is until
  // DONE is called (a word can be megabytes).
  void Read(std::string_view word, CallerEyes eyes, Done done);
  bool Busy() const { return static_cast<bool>(done_); }

 private:
  void Work(int nice);
  static int OnReady(sd_event_source*, int fd, uint32_t, void* self);

  platform::UniqueFd wake_;  // the thread's word to the loop: a reading is ready
  SourcePtr ready_;
  Done done_;

  std::mutex mutex_;
  std::condition_variable given_;
  std::optional<std::pair<std::string_view, CallerEyes>> word_;
  std::optional<BatchReading> reading_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace service
