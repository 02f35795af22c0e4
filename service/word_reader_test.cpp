/*
 * Checks WordReader end to end on a private event loop. Each word, one of them not well-formed
 * percent-encoding, must come back through the callback on the test's own thread, with the same
 * fields ReadBatch gives when called directly. Busy must be true around each call and false after
 * it. The worker's lowered priority must not reach the calling thread.
 */
#include "service/word_reader.h"

#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "test_support/command_document.h"

namespace service {
namespace {

using test_support::CommandDocument;
using test_support::PercentEncode;

// Words read one after another come back on the loop, each as ReadBatch
// reads it, and the loop's own thread keeps its priority.
TEST(WordReader, HandsEachReadingBackOnTheLoop) {
  sd_event* raw = nullptr;
  ASSERT_GE(sd_event_new(&raw), 0);
  const EventPtr event(raw);
  // getpriority may return -1 as a real niceness, so errno is cleared first.
  errno = 0;
  const int loop_nice = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()));
  WordReader reader;
  // Capped at 19, the highest niceness: a loop at 0 gives the worker 10, a loop at 15 gives 19.
  ASSERT_EQ(reader.Start(event.get(), std::min(loop_nice + 10, 19)), std::nullopt);

  const std::vector<std::string> words = {
      PercentEncode(CommandDocument({{"/no/such/tool", {}, "true"}})),
      PercentEncode(CommandDocument({{"/bin/echo", {"a b"}, "true"}})),
      "%ZZ",
  };
  for (const std::string& word : words) {
    // Computed directly on this thread as the reference for what the worker hands back.
    const BatchReading expected = ReadBatch(word);
    std::optional<BatchReading> got;
    const pid_t loop_thread = ::gettid();
    reader.Read(word, CallerEyes::Of(::geteuid()), [&](BatchReading reading) {
      EXPECT_EQ(::gettid(), loop_thread);
      got = std::move(reading);
    });
    EXPECT_TRUE(reader.Busy());
    while (!got) ASSERT_GE(sd_event_run(event.get(), 5'000'000), 0);
    EXPECT_FALSE(reader.Busy());
    EXPECT_EQ(got->kind, expected.kind) << word;
    EXPECT_EQ(got->status, expected.status);
    EXPECT_EQ(got->report, expected.report);
    EXPECT_EQ(got->problem, expected.problem);
    ASSERT_EQ(got->commands.size(), expected.commands.size());
    for (size_t i = 0; i < expected.commands.size(); ++i) {
      EXPECT_EQ(got->commands[i].tool, expected.commands[i].tool);
      EXPECT_EQ(got->commands[i].values, expected.commands[i].values);
    }
  }
  // The loop's own thread keeps its priority.
  errno = 0;
  EXPECT_EQ(::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid())), loop_nice);
}

}  // namespace
}  // namespace service
