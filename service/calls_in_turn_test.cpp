#include "service/calls_in_turn.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace service {
namespace {

// Messages are made on a connection; one to a socket of our own does. It
// never speaks: closed without a flush.
sd_bus* TestBus() {
  using Closed = std::unique_ptr<sd_bus, decltype(&sd_bus_close_unref)>;
  static const Closed bus = [] {
    int ends[2];
    sd_bus* raw = nullptr;
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
    EXPECT_GE(sd_bus_new(&raw), 0);
    EXPECT_GE(sd_bus_set_fd(raw, ends[0], ends[0]), 0);
    EXPECT_GE(sd_bus_start(raw), 0);
    ::close(ends[1]);
    return Closed(raw, &sd_bus_close_unref);
  }();
  return bus.get();
}

// A call from SENDER whose member names it, so the order can be read back.
MessagePtr CallFrom(const std::string& sender, const std::string& name) {
  sd_bus_message* raw = nullptr;
  EXPECT_GE(sd_bus_message_new_method_call(TestBus(), &raw, "io.example", "/", "io.example", name.c_str()), 0);
  EXPECT_GE(sd_bus_message_set_sender(raw, sender.c_str()), 0);
  return MessagePtr(raw);
}

std::vector<std::string> Drain(CallsInTurn& calls) {
  std::vector<std::string> order;
  while (auto call = calls.Next()) order.push_back(sd_bus_message_get_member(call->message.get()));
  return order;
}

TEST(CallsInTurn, UsersTakeTurnsEachInTheOrderTheyCalled) {
  CallsInTurn calls;
  // User 2000 floods first; 1000 and 3000 call after.
  for (const char* name : {"F1", "F2", "F3", "F4"}) calls.Push(2000, CallFrom(":1.5", name));
  calls.Push(1000, CallFrom(":1.7", "A1"));
  calls.Push(3000, CallFrom(":1.9", "B1"));
  calls.Push(1000, CallFrom(":1.7", "A2"));
  EXPECT_EQ(Drain(calls), (std::vector<std::string>{"A1", "F1", "B1", "A2", "F2", "F3", "F4"}));
  EXPECT_TRUE(calls.Empty());
}

TEST(CallsInTurn, AUserWhoCallsAgainWaitsForTheOthersTurn) {
  CallsInTurn calls;
  calls.Push(1000, CallFrom(":1.7", "A1"));
  calls.Push(2000, CallFrom(":1.5", "F1"));
  ASSERT_EQ(sd_bus_message_get_member(calls.Next()->message.get()), std::string("A1"));
  calls.Push(1000, CallFrom(":1.7", "A2"));
  EXPECT_EQ(Drain(calls), (std::vector<std::string>{"F1", "A2"}));
}

TEST(CallsInTurn, OnlyEligibleOldestCallsAreTakenAndTheOthersKeepTheirTurn) {
  CallsInTurn calls;
  // S: a short word, L: a long one, while the reader is busy with a long one.
  calls.Push(1000, CallFrom(":1.7", "L1"));
  calls.Push(2000, CallFrom(":1.8", "S1"));
  calls.Push(3000, CallFrom(":1.9", "L2"));
  calls.Push(3000, CallFrom(":1.9", "S2"));  // behind its user's long one: stays behind it
  const auto short_only = [](sd_bus_message* call) { return sd_bus_message_get_member(call)[0] == 'S'; };
  std::vector<std::string> taken;
  while (auto call = calls.Next(short_only)) taken.push_back(sd_bus_message_get_member(call->message.get()));
  EXPECT_EQ(taken, std::vector<std::string>{"S1"});
  EXPECT_EQ(Drain(calls), (std::vector<std::string>{"L2", "L1", "S2"}));
}

TEST(CallsInTurn, ALeavingConnectionsCallsAreHandedBackWithTheirUsers) {
  CallsInTurn calls;
  calls.Push(1000, CallFrom(":1.7", "A1"));
  calls.Push(1000, CallFrom(":1.8", "A2"));
  calls.Push(2000, CallFrom(":1.9", "B1"));
  calls.Push(1000, CallFrom(":1.7", "A3"));
  const auto dropped = calls.DropSender(":1.7");
  std::vector<std::pair<uid_t, std::string>> seen;
  for (const auto& call : dropped) seen.emplace_back(call.user, sd_bus_message_get_member(call.message.get()));
  EXPECT_EQ(seen, (std::vector<std::pair<uid_t, std::string>>{{1000, "A1"}, {1000, "A3"}}));
  EXPECT_EQ(Drain(calls), (std::vector<std::string>{"A2", "B1"}));
  calls.Push(1000, CallFrom(":1.7", "A4"));
  EXPECT_EQ(calls.DropAll().size(), 1u);
  EXPECT_TRUE(calls.Empty());
}

}  // namespace
}  // namespace service
