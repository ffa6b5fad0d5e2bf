/*
 * Exercises a process-wide board of numbered slots, each holding an integer and a text. Values go
 * in and come out through the one shared instance, so the fixture empties it after each test, and
 * the last test checks that threads racing to the first use all get the same object.
 */
#include "core/common/status_center.h"

#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace im {
namespace common {
namespace {

// The board is process-wide: each test leaves it empty.
class StatusCenterTest : public ::testing::Test {
 protected:
  void TearDown() override { StatusCenter::GetInstance()->ResetForTesting(); }
};

TEST_F(StatusCenterTest, UnsetSlotsReadEmpty) {
  auto center = StatusCenter::GetInstance();
  // Reading a slot that was never set gives 0 or an empty text, not an error.
  EXPECT_EQ(0, center->GetIntValue(kStatusClientPort));
  EXPECT_EQ("", center->GetStrValue(kStatusSsoIP));
}

TEST_F(StatusCenterTest, IntegerAndTextSlotsAreIndependent) {
  auto center = StatusCenter::GetInstance();
  center->SetStrValue(kStatusSsoIP, "10.0.0.1");
  // The same slot number is written in both kinds, so neither write may disturb the other.
  center->SetIntValue(kStatusSsoIP, 7);
  EXPECT_EQ("10.0.0.1", center->GetStrValue(kStatusSsoIP));
  EXPECT_EQ(7, center->GetIntValue(kStatusSsoIP));
}

TEST_F(StatusCenterTest, ValuesAreReplacedAndKept) {
  auto center = StatusCenter::GetInstance();
  center->SetIntValue(kStatusHeartbeatInterval, 30);
  center->SetIntValue(kStatusHeartbeatInterval, -1);
  EXPECT_EQ(-1, center->GetIntValue(kStatusHeartbeatInterval));
  // Bit 40 does not fit in 32 bits, so a slot that narrowed its value would read back 0.
  center->SetIntValue(kStatusLoginStatus, int64_t{1} << 40);
  EXPECT_EQ(int64_t{1} << 40, center->GetIntValue(kStatusLoginStatus));

  // The last login result stays readable after a logout; every holder sees
  // the same board.
  center->SetStrValue(kStatusLoginError, "error_code:0|error_message:OK");
  // Drops this test's reference first, so the next read goes through a newly fetched one.
  center.reset();
  EXPECT_EQ("error_code:0|error_message:OK",
            StatusCenter::GetInstance()->GetStrValue(kStatusLoginError));
}

TEST_F(StatusCenterTest, SlotNumbers) {
  EXPECT_EQ(1001, kStatusSsoIPSource);
  EXPECT_EQ(1002, kStatusConnectReason);
  EXPECT_EQ(1003, kStatusSsoIP);
  EXPECT_EQ(1004, kStatusSsoPort);
  EXPECT_EQ(1005, kStatusClientIP);
  EXPECT_EQ(1006, kStatusClientPort);
  EXPECT_EQ(2001, kStatusHeartbeatInterval);
  EXPECT_EQ(2002, kStatusLoginError);
  EXPECT_EQ(2003, kStatusLoginStatus);
}

// The first use in the process, so in a process of its own.
TEST(StatusCenterFirstUseTest, FromManyThreadsMakesOneCenter) {
  std::vector<StatusCenter*> seen(8, nullptr);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < seen.size(); ++i)
    threads.emplace_back(
        [&seen, i] { seen[i] = StatusCenter::GetInstance().get(); });
  // Joining first makes the elements written by the threads readable here without a lock.
  for (std::thread& thread : threads)
    thread.join();
  for (StatusCenter* center : seen)
    EXPECT_EQ(seen[0], center);
  EXPECT_NE(nullptr, seen[0]);
}

}  // namespace
}  // namespace common
}  // namespace im
