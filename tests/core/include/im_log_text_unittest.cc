/*
 * Pins the numbers of the enumerations at compile time and checks at run time the text that the
 * log converters return for them. The static assertions stop the build when a pinned number moves.
 * The first test then feeds raw numbers through As() to the Convert functions, so that numbers
 * without a name reach them as well as named ones. The last test checks that FormatString returns
 * its output whole, from an empty result to one of 40002 characters. The tests share no state and
 * can run in either order.
 */
#include "core/include/im_log_text.h"

#include <string>

#include "core/include/im_def.h"
#include "gtest/gtest.h"

namespace im {
namespace log_text {
namespace {

// The enumeration type is deduced from the argument, so one helper serves all the assertions.
// Widening to a signed 64-bit value keeps negative numbers negative, which the check of
// NetworkType::kNotSet against -1 needs. It has to stay constexpr, because static_assert accepts
// only constant expressions.
template <typename E>
constexpr int64_t V(E value) {
  return static_cast<int64_t>(value);
}

// The numbers of the enumerations are part of the stored and wire formats.
static_assert(V(Platform::kWindows) == 1 && V(Platform::kIOS) == 3 &&
              V(Platform::kWeb) == 7);
// 2999 and 3000 are neighbours, so this pair fixes the border behind the ">=3000-Windows" text
// that the table below expects for 4000.
static_assert(V(InstanceType::kIOS) == 1000 && V(InstanceType::kIPad) == 1002 &&
              V(InstanceType::kOtherAndroid) == 2999 &&
              V(InstanceType::kWindows) == 3000);
static_assert(V(NetworkType::kNotSet) == -1 && V(NetworkType::kWifi) == 1);
static_assert(V(LogLevel::kNone) == 0 && V(LogLevel::kDebug) == 3 &&
              V(LogLevel::kAssert) == 7);
static_assert(V(GroupMemberRole::kMember) == 200 &&
              V(GroupMemberRole::kAdministrator) == 300 &&
              V(GroupMemberRole::kOwner) == 400);
static_assert(V(GroupMemberFilterFlag::kAll) == 1 &&
              V(GroupMemberFilterFlag::kCommon) == 4);
static_assert(V(GroupSystemType::kInviteIntoGroupRefuseResponse) == 14 &&
              V(GroupSystemType::kCustomInfo) == 255);
// 15 lies between these numbers and has no name of its own: the table below expects "unknown" for
// it.
static_assert(V(FriendshipChangeType::kReadResponseList) == 14 &&
              V(FriendshipChangeType::kAddToFriendGroupList) == 16 &&
              V(FriendshipChangeType::kDeleteFromFriendGroupList) == 17);
static_assert(V(ElementType::kRelay) == 10 &&
              V(ElementType::kGroupSystem) == 16 &&
              V(ElementType::kUserReceiveMessageOption) == 21);
static_assert(V(MessageStatus::kLocalImported) == 5 &&
              V(MessageStatus::kNeedNotified) == 7);
static_assert(V(MessageSource::kLongPolling) == 9);
static_assert(V(FileType::kAudio) == 3 && V(FileType::kOther) == 255);
static_assert(V(ImageFormat::kBmp) == 4 && V(ImageFormat::kUnknown) == 255);
static_assert(V(DownloadFlag::kDirectDownload) == 2);
static_assert(V(UserMessageReceiveOption::kReceiveNotPush) == 3);
static_assert(V(GroupMessageReceiveOption::kReceiveWithNoOfflinePush) == 3);
static_assert(V(FriendApplicationType::kBoth) == 3);
static_assert(V(RelationType::kBothFriend) == 3);

// E cannot be deduced from an int32_t, so each caller has to name it. The cast does not ask
// whether the number has an enumerator, which is what lets the table pass LogLevel 8 or
// GroupTipsType 9.
template <typename E>
E As(int32_t value) {
  return static_cast<E>(value);
}

// Fallbacks differ from one converter to the next, and the table holds each to its own:
// NetworkStatus 3 gives an empty string, LogLevel 8 "None", Platform 0 "Other", and GroupTipsType
// 9 the bare number "9". Moving them to one common fallback would change the log text. Several
// network numbers also share a name: 2 and 111 both give "2G", 98 and 115 both give "3G".
TEST(LogTextTest, NamesAndFallbacks) {
  const struct {
    // Owns the text, so it is still valid when the loop reads it, after the temporaries of the
    // initialiser are gone.
    std::string actual;
    const char* expected;
  } kCases[] = {
      {ConvertBool(true), "true"},
      {ConvertInstanceType(0), "0-unknown"},
      {ConvertInstanceType(2005), "2005-vivo"},
      {ConvertInstanceType(4000), ">=3000-Windows"},
      {ConvertIPType(As<IPType>(3)), "mix"},
      {ConvertIPType(As<IPType>(0)), "unknown"},
      {ConvertNetworkType(As<NetworkType>(-1)), "unknown"},
      {ConvertNetworkType(As<NetworkType>(0)), "undefined"},
      {ConvertNetworkType(As<NetworkType>(1)), "WIFI"},
      {ConvertNetworkType(As<NetworkType>(2)), "2G"},
      {ConvertNetworkType(As<NetworkType>(111)), "2G"},
      {ConvertNetworkType(As<NetworkType>(98)), "3G"},
      {ConvertNetworkType(As<NetworkType>(115)), "3G"},
      {ConvertNetworkType(As<NetworkType>(113)), "4G"},
      {ConvertNetworkType(As<NetworkType>(100)), "unknown"},
      {ConvertNetworkStatus(As<NetworkStatus>(1)), "network connecting"},
      {ConvertNetworkStatus(As<NetworkStatus>(3)), ""},
      {ConvertLogLevel(As<LogLevel>(0)), "None"},
      {ConvertLogLevel(As<LogLevel>(2)), "Verbose"},
      {ConvertLogLevel(As<LogLevel>(8)), "None"},
      {ConvertPlatform(As<Platform>(6)), "restAPI"},
      {ConvertPlatform(As<Platform>(0)), "Other"},
      {ConvertBusinessID(As<BusinessID>(4)), "group face"},
      {ConvertMessageSource(As<MessageSource>(9)), "longpolling"},
      {ConvertMessageStatus(As<MessageStatus>(7)), "need notified"},
      {ConvertMessagePriority(As<MessagePriority>(0)), "unknown"},
      {ConvertImageFormat(As<ImageFormat>(255)), "unknown"},
      {ConvertImageCompressType(As<ImageCompressType>(0)), "origin"},
      {ConvertDownloadFlag(As<DownloadFlag>(1)), "request from vardo"},
      {ConvertOfflinePushFlag(As<OfflinePushFlag>(1)), "no push"},
      {ConvertBadgeMode(As<BadgeMode>(2)), "unknown"},
      {ConvertGroupTipsType(As<GroupTipsType>(9)), "9"},
      {ConvertGroupTipsType(As<GroupTipsType>(-3)), "-3"},
      {ConvertGroupSystemType(As<GroupSystemType>(255)), "custom info"},
      {ConvertGroupSystemType(As<GroupSystemType>(15)), "15"},
      {ConvertFriendshipChangeType(As<FriendshipChangeType>(15)), "unknown"},
      {ConvertFriendshipChangeType(As<FriendshipChangeType>(17)),
       "delete from friend group list"},
      {ConvertFriendAllowType(As<FriendAllowType>(9)), "deny any"},
      {ConvertRelationType(As<RelationType>(0)), "none"},
      {ConvertFriendApplicationType(As<FriendApplicationType>(3)), "both"},
      {ConvertGroupMemberRole(As<GroupMemberRole>(0)), "unknown"},
      {ConvertGroupAddOptionString(As<GroupAddOption>(3)), "allow any"},
      {ConvertGroupResponseStatus(As<GroupResponseStatus>(3)),
       "handled by self"},
      {ConvertGroupInfoChangeType(As<GroupInfoChangeType>(0)), "none"},
      {ConvertGroupAttributeChangeType(As<GroupAttributeChangeType>(4)),
       "delete"},
      {ConvertUserMessageReceiveOptionString(As<UserMessageReceiveOption>(3)),
       "receive not push"},
      {ConvertUserMessageReceiveOptionString(As<UserMessageReceiveOption>(0)),
       "unknown"},
  };
  // EXPECT_EQ carries on after a mismatch, so one run reports each wrong entry. Entries have no
  // label; a failure is recognised by the two texts it prints.
  for (const auto& c : kCases)
    EXPECT_EQ(c.expected, c.actual);
}

TEST(LogTextTest, FormatStringIsNeverCut) {
  // With the two brackets the result must be 40002 characters long. A formatter that stopped at a
  // smaller fixed buffer would lose the tail and the closing ">".
  const std::string long_text(40000, 'x');
  EXPECT_EQ("<" + long_text + ">", FormatString("<%s>", long_text.c_str()));
  // A formatted length of 0 must give a string of size 0; one that kept the terminating null would
  // compare unequal.
  EXPECT_EQ("", FormatString("%s", ""));
  // 18446744073709551615 is 2^64 - 1, the largest unsigned 64-bit value; read as signed it would
  // print as -1. The int in front of it shows that arguments of different widths are taken in
  // order.
  EXPECT_EQ("7-18446744073709551615",
            FormatString("%d-%llu", 7, 18446744073709551615ull));
}

}  // namespace
}  // namespace log_text
}  // namespace im
