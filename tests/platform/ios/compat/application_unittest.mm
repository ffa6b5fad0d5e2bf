#import "platform/ios/compat/application.h"

#import <Foundation/Foundation.h>

#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#import "tests/platform/ios/support/objc_test.h"

namespace jov {
namespace compat {
namespace {

using ::testing::ElementsAre;

class ApplicationTest : public testing::ObjCTest {
 protected:
  void SetUp() override {
    ObjCTest::SetUp();
    [app() resetForTesting];
  }
  void TearDown() override {
    [app() resetForTesting];
    ObjCTest::TearDown();
  }

  static JOVApplication* app() { return [JOVApplication sharedApplication]; }

  static std::vector<NSUInteger> Open() {
    std::vector<NSUInteger> tasks;
    for (NSNumber* task in [app() openBackgroundTasks])
      tasks.push_back([task unsignedIntegerValue]);
    return tasks;
  }
};

TEST_F(ApplicationTest, TasksStayOpenUntilEndedOrExpired) {
  __block std::vector<std::string> expired;
  __block JOVBackgroundTaskIdentifier first = JOVBackgroundTaskInvalid;
  first = [app() beginBackgroundTaskWithExpirationHandler:^{
    expired.push_back("first");
    [app() endBackgroundTask:first];
  }];
  const JOVBackgroundTaskIdentifier second =
      [app() beginBackgroundTaskWithExpirationHandler:^{
        expired.push_back("second");  // Does not end its task.
      }];
  const JOVBackgroundTaskIdentifier third =
      [app() beginBackgroundTaskWithExpirationHandler:nil];
  EXPECT_EQ(1u, first);
  EXPECT_EQ(2u, second);
  EXPECT_EQ(3u, third);
  EXPECT_THAT(Open(), ElementsAre(1u, 2u, 3u));

  [app() endBackgroundTask:third];
  [app() endBackgroundTask:third];  // Ended already: ignored.
  [app() endBackgroundTask:JOVBackgroundTaskInvalid];
  [app() endBackgroundTask:99];
  EXPECT_THAT(Open(), ElementsAre(1u, 2u));

  [app() expireBackgroundTasks];
  EXPECT_THAT(expired, ElementsAre("first", "second"));
  EXPECT_THAT(Open(), ElementsAre(2u));
}

TEST_F(ApplicationTest, TheBadgeIsKeptAndResetsWithTheRest) {
  EXPECT_EQ(0, app().applicationIconBadgeNumber);
  app().applicationIconBadgeNumber = 12;
  EXPECT_EQ(12, app().applicationIconBadgeNumber);
  [app() beginBackgroundTaskWithExpirationHandler:nil];
  [app() resetForTesting];
  EXPECT_EQ(0, app().applicationIconBadgeNumber);
  EXPECT_TRUE(Open().empty());
  EXPECT_EQ(1u, [app() beginBackgroundTaskWithExpirationHandler:nil]);
}

}  // namespace
}  // namespace compat
}  // namespace jov
