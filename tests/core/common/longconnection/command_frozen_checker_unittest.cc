/*
 * Tests how freeze orders, fed to the checker as serialized protobuf bytes, block commands for a
 * limited time. Each test passes orders to Receive, then asks Check, directly or through the
 * fixture's Frozen, whether a command is still held. The fake clock moves only when a test calls
 * Advance, so expiry is checked to the millisecond without waiting.
 */
#include "core/common/longconnection/command_frozen_checker.h"

#include <string>
#include <vector>

#include "base/time/tick_clock.h"
#include "gtest/gtest.h"
#include "tests/core/common/log/log_lines.h"
#include "transport.pb.h"

namespace im {
namespace common {
namespace {

using basic::YRCopyOnWriteBuffer;

class FakeTickClock : public imbase::TickClock {
 public:
  // Built from the same counter as NowMs, so both readings agree.
  imbase::TimeTicks NowTicks() const override {
    return imbase::TimeTicks() + imbase::TimeDelta::FromMilliseconds(now_ms_);
  }
  int64_t NowMs() const override { return now_ms_; }
  void Advance(int64_t ms) { now_ms_ += ms; }

 private:
  int64_t now_ms_ = 1000000;
};

// An order as the service's generated classes write it.
YRCopyOnWriteBuffer Order(const std::string& command,
                          int32_t seconds,
                          int32_t code = 80002,
                          const std::string& message = "overload") {
  jov::standin::FreezeOrder order;
  order.set_command(command);
  // Zero leaves the field unset, giving an order without a duration; a negative value is still
  // written.
  if (seconds)
    order.set_seconds(seconds);
  order.set_error_code(code);
  order.set_error_message(message);
  const std::string bytes = order.SerializeAsString();
  return YRCopyOnWriteBuffer(bytes.data(), bytes.size());
}

class CommandFrozenCheckerTest : public ::testing::Test {
 protected:
  bool Frozen(const std::string& command) {
    int code = 0;
    std::string message;
    return checker_.Check(command, code, message);
  }

  // Declared before checker_, which takes its address, so the clock is built first and destroyed
  // last.
  FakeTickClock clock_;
  CommandFrozenChecker checker_{&clock_};
};

// Written by hand: command "a.b", 60 seconds, code -7, message "busy".
TEST_F(CommandFrozenCheckerTest, OrderKnownAnswer) {
  // The code -7 is sign-extended to 64 bits, so its varint takes ten bytes, 0xF9 through 0x01.
  const uint8_t bytes[] = {0x0A, 0x03, 'a',  '.',  'b',  0x10, 0x3C, 0x18,
                           0xF9, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                           0xFF, 0x01, 0x22, 0x04, 'b',  'u',  's',  'y'};
  testing::LogLines log;
  checker_.Receive(YRCopyOnWriteBuffer(bytes, sizeof(bytes)));
  EXPECT_TRUE(log.Contains(
      "overload command:a.b|frozen_seconds:60s|error_code:-7|error_message:"
      "busy"));
  int code = 0;
  std::string message;
  ASSERT_TRUE(checker_.Check("a.b", code, message));
  EXPECT_EQ(code, -7);
  EXPECT_EQ(message, "busy");
}

TEST_F(CommandFrozenCheckerTest, FreezesAtMostHalfAnHour) {
  checker_.Receive(Order("im_open_msg.msg_send", 3600));
  // The 3600 seconds asked for are cut to 1800, so after 1799999 ms the command is still frozen.
  clock_.Advance(1800 * 1000 - 1);
  EXPECT_TRUE(Frozen("im_open_msg.msg_send"));
  // From the end time on, the command is free.
  clock_.Advance(1);
  EXPECT_FALSE(Frozen("im_open_msg.msg_send"));
}

TEST_F(CommandFrozenCheckerTest, NoOrNegativeSecondsFreezeNothing) {
  checker_.Receive(Order("a.b", 0));
  EXPECT_FALSE(Frozen("a.b"));
  checker_.Receive(Order("c.d", -5));
  EXPECT_FALSE(Frozen("c.d"));
}

TEST_F(CommandFrozenCheckerTest, LaterOrderReplacesEarlierOne) {
  checker_.Receive(Order("a.b", 1800, 1, "long"));
  checker_.Receive(Order("a.b", 10, 2, "short"));
  clock_.Advance(9999);
  int code = 0;
  std::string message;
  EXPECT_TRUE(checker_.Check("a.b", code, message));
  EXPECT_EQ(code, 2);
  EXPECT_EQ(message, "short");
  // At 10000 ms the second order ends; the first would have run for 1800 seconds, so it must be
  // gone, not merely hidden.
  clock_.Advance(1);
  EXPECT_FALSE(Frozen("a.b"));
}

TEST_F(CommandFrozenCheckerTest, OnlyTheExactCommandIsFrozen) {
  checker_.Receive(Order("im_open_msg.msg_send", 60));
  EXPECT_TRUE(Frozen("im_open_msg.msg_send"));
  EXPECT_FALSE(Frozen("IM_OPEN_MSG.MSG_SEND"));
  EXPECT_FALSE(Frozen("group_open_svc.group_msg_send"));
}

TEST_F(CommandFrozenCheckerTest, UnreadableOrdersAreIgnored) {
  // The second case announces nine bytes for field 1 but carries five; the explicit 7 counts two
  // header bytes plus "short".
  const std::string cases[] = {"", std::string("\x0A\x09short", 7)};
  for (const std::string& bytes : cases) {
    testing::LogLines log;
    checker_.Receive(YRCopyOnWriteBuffer(bytes.data(), bytes.size()));
    EXPECT_TRUE(log.Contains("overload buffer decode failed"));
  }
  EXPECT_FALSE(Frozen("short"));
  EXPECT_FALSE(Frozen(""));
}

}  // namespace
}  // namespace common
}  // namespace im
