/*
 * Moves the reading of a caller's word off the event loop. Read stores the callback and hands the
 * word to the worker thread under the mutex. The worker runs ReadBatch, stores the result under
 * the same mutex, then bumps an eventfd that the loop watches. OnReady takes the result and calls
 * the stored callback on the loop's thread. Start must succeed before Read. done_ marks the one
 * word in flight and is not guarded by the mutex.
 */
#include "service/word_reader.h"

#include <sys/eventfd.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <exception>
#include <system_error>
#include <utility>

namespace service {

std::optional<std::string> WordReader::Start(sd_event* event, int nice) {
  // Non-blocking, so OnReady's read returns at once instead of stalling the loop when the counter
  // is already zero.
  wake_ = platform::UniqueFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!wake_) return std::string("eventfd: ") + strerror(errno);
  sd_event_source* source = nullptr;
  const int r = sd_event_add_io(event, &source, wake_.Get(), EPOLLIN, &WordReader::OnReady, this);
  if (r < 0) return std::string("sd_event_add_io: ") + strerror(-r);
  ready_.reset(source);
  try {
    thread_ = std::thread([this, nice] { Work(nice); });
  } catch (const std::system_error& error) {
    return std::string("no thread for reading words: ") + error.what();
  }
  return std::nullopt;
}

WordReader::~WordReader() {
  // Without a started thread there is nothing to stop; stopping_ is set under the mutex so the
  // worker's wait predicate cannot miss it between its check and its sleep.
  if (thread_.joinable()) {
    {
      const std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    given_.notify_one();
    thread_.join();
  }
}

void WordReader::Read(std::string_view word, CallerEyes eyes, Done done) {
  done_ = std::move(done);
  {
    const std::lock_guard lock(mutex_);
    word_.emplace(word, std::move(eyes));
  }
  given_.notify_one();
}

void WordReader::Work(int nice) {
  // Only this thread's priority: the loop and the batches keep theirs.
  ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), nice);
  for (;;) {
    std::pair<std::string_view, CallerEyes> job;
    {
      std::unique_lock lock(mutex_);
      // The predicate guards against spurious wakeups; if both hold, stopping wins and a pending
      // word is dropped unread.
      given_.wait(lock, [this] { return stopping_ || word_.has_value(); });
      if (stopping_) return;
      job = std::move(*word_);
      word_.reset();
    }
    BatchReading reading;
    try {
      // Scoped to the ReadBatch call alone, so the file view lasts only while the word is read.
      const CallerFileView as_caller(job.second);
      reading = ReadBatch(job.first);
    } catch (const std::exception& error) {
      reading = BatchReading{};
      reading.kind = BatchReading::Kind::kInvalidWord;
      reading.problem = std::string("the word could not be read: ") + error.what();
    }
    {
      const std::lock_guard lock(mutex_);
      reading_ = std::move(reading);
    }
    const uint64_t one = 1;
    // The counter cannot overflow: one word at a time.
    (void)!::write(wake_.Get(), &one, sizeof one);
  }
}

int WordReader::OnReady(sd_event_source*, int fd, uint32_t, void* userdata) {
  auto& self = *static_cast<WordReader*>(userdata);
  uint64_t count = 0;
  (void)!::read(fd, &count, sizeof count);
  std::optional<BatchReading> reading;
  {
    const std::lock_guard lock(self.mutex_);
    reading.swap(self.reading_);
  }
  // A wakeup with nothing taken leaves the callback in place.
  if (!reading) return 0;
  // Free for the next word before anyone hears of this one.
  Done done = std::move(self.done_);
  // A moved-from std::function is left in an unspecified state, so it is cleared explicitly to
  // make Busy false before the callback may call Read again.
  self.done_ = nullptr;
  done(std::move(*reading));
  return 0;
}

}  // namespace service
