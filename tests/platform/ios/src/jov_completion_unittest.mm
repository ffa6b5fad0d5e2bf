#import "platform/ios/src/jov_completion.h"

#import <Foundation/Foundation.h>

#include <functional>
#include <memory>
#include <string>

#include "core/include/im_message.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#import "platform/ios/src/jov_message.h"
#import "platform/ios/src/jov_message_completion.h"
#import "tests/platform/ios/support/call_outcome.h"
#import "tests/platform/ios/support/objc_test.h"

namespace jov {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using Outcome = testing::CallOutcome;

class JOVCompletionTest : public testing::ObjCTest {};

// A core that answers one operation twice: whatever the two answers, and
// whether it calls the completion itself or a copy made before the first
// answer, the caller hears the first answer only.
TEST_F(JOVCompletionTest, OnlyTheFirstAnswerReachesTheBlocks) {
  struct Case {
    const char* name;
    int first;
    int second;
    bool second_through_copy;
  } cases[] = {
      {"success, then failure", 0, 6014, false},
      {"failure, then success", 6014, 0, false},
      {"failure twice", 6014, 6017, false},
      {"success twice", 0, 0, false},
      {"failure, then success through a copy", 6014, 0, true},
      {"success, then failure through a copy", 0, 6014, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string expected_failure = std::to_string(c.first) + " first";

    // No results.
    Outcome plain;
    im::IMCallback<> completion = MakeCompletion<>(plain.succ(), plain.fail());
    im::IMCallback<> copy = completion;
    RunOnOtherThread([&] {
      completion(c.first, "first");
      (c.second_through_copy ? copy : completion)(c.second, "second");
    });
    RunMainQueue();

    // Results converted into an object.
    Outcome converted;
    im::IMCallback<const std::string&> with_result =
        MakeCompletion<const std::string&>(
            converted.succ_with<NSString*>(), converted.fail(),
            [](const std::string& value) {
              return [NSString stringWithUTF8String:value.c_str()];
            });
    im::IMCallback<const std::string&> result_copy = with_result;
    RunOnOtherThread([&] {
      with_result(c.first, "first", "one");
      (c.second_through_copy ? result_copy : with_result)(c.second, "second",
                                                          "two");
    });
    RunMainQueue();

    // A message operation's answer, which refreshes the caller's record.
    JOVMessage* record = [[[JOVMessage alloc] init] autorelease];
    record.nativeStatus = 1;
    Outcome sent;
    im::IMCallback<std::unique_ptr<im::Message>> refresh =
        MessageRefreshCompletion(record, sent.succ(), sent.fail(),
                                 OnFailure::kMarkSendFailed);
    im::IMCallback<std::unique_ptr<im::Message>> refresh_copy = refresh;
    RunOnOtherThread([&] {
      refresh(c.first, "first", nullptr);
      (c.second_through_copy ? refresh_copy : refresh)(c.second, "second",
                                                       nullptr);
    });
    RunMainQueue();

    if (c.first == 0) {
      EXPECT_EQ(1, plain.successes);
      EXPECT_THAT(plain.failures, IsEmpty());
      EXPECT_EQ(1, converted.successes);
      EXPECT_NSEQ(@"one", converted.result);
      EXPECT_THAT(converted.failures, IsEmpty());
      EXPECT_EQ(1, sent.successes);
      EXPECT_THAT(sent.failures, IsEmpty());
      EXPECT_EQ(1, record.nativeStatus);
    } else {
      EXPECT_EQ(0, plain.successes);
      EXPECT_THAT(plain.failures, ElementsAre(expected_failure));
      EXPECT_EQ(0, converted.successes);
      EXPECT_THAT(converted.failures, ElementsAre(expected_failure));
      EXPECT_EQ(0, sent.successes);
      EXPECT_THAT(sent.failures, ElementsAre(expected_failure));
      EXPECT_EQ(3, record.nativeStatus);
    }
  }
}

}  // namespace
}  // namespace jov
