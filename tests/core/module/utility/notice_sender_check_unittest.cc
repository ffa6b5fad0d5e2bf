#include "core/module/utility/notice_sender_check.h"

#include <stdint.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/common/systemconfig/system_config.h"
#include "core/include/im_message_element.h"
#include "gtest/gtest.h"

namespace im {
namespace {

constexpr uint64_t kSelf = 20001;
constexpr uint64_t kOther = 20002;
constexpr uint64_t kAdmin = 20003;
constexpr uint64_t kService = 0;

class NoticeSenderCheckTest : public ::testing::Test {
 protected:
  void SetUp() override {
    common::SystemConfig::GetInstance()->SetAdministratorUserIDs({"admin"});
  }
  void TearDown() override {
    common::SystemConfig::GetInstance()->SetAdministratorUserIDs({});
  }
};

// Which senders each sub type obeys. Receipts and revokes are judged on
// their content where it is decoded: here only the service is refused a
// receipt.
TEST_F(NoticeSenderCheckTest, SendersEachSubTypeObeys) {
  struct Sender {
    uint64_t tiny_id;
    const char* user_id;
  };
  const Sender self{kSelf, "me"}, other{kOther, "mallory"},
      admin{kAdmin, "admin"}, service{kService, ""};
  struct Case {
    uint32_t sub_type;
    bool self, other, admin, service;
  } cases[] = {
      {92, true, false, false, true},   // read positions
      {55, true, false, false, true},   // conversation changes
      {34, false, false, true, true},   // log upload
      {32, true, false, false, true},   // friendship changes
      {33, false, false, false, true},  // profile changes
      {98, false, false, false, true},  // receive-option changes
      {93, true, true, true, false},    // a receipt
      {95, true, true, true, true},     // a revoke
      {6, true, true, true, true},      // a chat message
      {23, true, true, true, true},     // not a one-to-one notice
  };
  for (const Case& c : cases) {
    const std::pair<Sender, bool> senders[] = {
        {self, c.self}, {other, c.other}, {admin, c.admin},
        {service, c.service}};
    for (const auto& [sender, obeyed] : senders) {
      Message notice;
      notice.message_type = MessageType::kC2C;
      notice.message_sub_type = c.sub_type;
      notice.sender_tiny_id = sender.tiny_id;
      notice.sender_user_id = sender.user_id;
      EXPECT_EQ(IsEntitledNoticeSender(notice, kSelf), obeyed)
          << "sub type " << c.sub_type << " from " << sender.tiny_id;
    }
  }
}

// A friendship change from another user is obeyed only when all it does is
// add applications that user made: an applicant telling the user of their
// application. The service and the user's own account may send any.
TEST_F(NoticeSenderCheckTest, FriendshipChangeFromAnotherUser) {
  using Type = FriendshipChangeType;
  constexpr uint64_t kThird = 20004;
  // What one element of the notice carries.
  struct Change {
    Type type;
    std::vector<uint64_t> applicants;
    std::vector<uint64_t> friends_added;
    std::vector<uint64_t> friends_deleted;
    std::vector<uint64_t> blocked;
    std::vector<std::string> friends_added_ids;
  };
  const Change own_application{Type::kAddApplication, {kOther}};
  struct Case {
    const char* name;
    uint64_t sender;
    std::vector<Change> changes;
    bool obeyed;
  } cases[] = {
      {"service adds a friend", kService,
       {{Type::kAddToFriendList, {}, {kOther}}}, true},
      {"own account deletes a friend", kSelf,
       {{Type::kDeleteFromFriendList, {}, {}, {kOther}}}, true},
      {"own account tells of an application it sent", kSelf,
       {{Type::kAddApplication, {kOther}}}, true},
      {"applicant tells of their application", kOther, {own_application},
       true},
      {"applicant, in two elements", kOther,
       {own_application, own_application}, true},
      {"application in another user's name", kThird, {own_application},
       false},
      {"own application beside another's", kOther,
       {{Type::kAddApplication, {kOther, kThird}}}, false},
      {"own application beside one of the user's", kOther,
       {{Type::kAddApplication, {kOther, kSelf}}}, false},
      {"own application with a friend added", kOther,
       {{Type::kAddApplication, {kOther}, {kOther}}}, false},
      {"own application with a friend added by user id", kOther,
       {{Type::kAddApplication, {kOther}, {}, {}, {}, {"mallory"}}}, false},
      {"own application with a block", kOther,
       {{Type::kAddApplication, {kOther}, {}, {}, {kThird}}}, false},
      {"own application, then another change", kOther,
       {own_application, {Type::kDeleteFromFriendList, {}, {}, {kThird}}},
       false},
      {"applicants under another change type", kOther,
       {{Type::kAddToFriendList, {kOther}, {kOther}}}, false},
      {"user adds a friend", kOther,
       {{Type::kAddToFriendList, {}, {kOther}}}, false},
      {"user deletes a friend", kOther,
       {{Type::kDeleteFromFriendList, {}, {}, {kSelf}}}, false},
      {"user blocks", kOther, {{Type::kAddToBlackList, {}, {}, {}, {kSelf}}},
       false},
      {"user marks applications read", kOther,
       {{Type::kReadApplicationList}}, false},
      {"application type with no application", kOther,
       {{Type::kAddApplication}}, false},
      {"no element", kOther, {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Message notice;
    notice.message_type = MessageType::kC2C;
    notice.message_sub_type = 32;
    notice.sender_tiny_id = c.sender;
    for (const Change& change : c.changes) {
      auto element = std::make_unique<FriendshipChangeElement>();
      element->element_type = ElementType::kFriendshipChange;
      element->friendship_change_type = change.type;
      for (uint64_t applicant : change.applicants) {
        FriendApplication application;
        application.tiny_id = applicant;
        element->friend_application_add_list.push_back(application);
      }
      element->friend_add_tiny_id_list = change.friends_added;
      element->friend_add_user_id_list = change.friends_added_ids;
      element->friend_del_tiny_id_list = change.friends_deleted;
      element->blacklist_add_tiny_id_list = change.blocked;
      notice.elements.push_back(std::move(element));
    }
    EXPECT_EQ(IsEntitledNoticeSender(notice, kSelf), c.obeyed);
  }
  // An element of another kind is not an application.
  Message other_kind;
  other_kind.message_type = MessageType::kC2C;
  other_kind.message_sub_type = 32;
  other_kind.sender_tiny_id = kOther;
  auto profile = std::make_unique<FriendInfoChangeElement>();
  profile->element_type = ElementType::kFriendInfoChange;
  other_kind.elements.push_back(std::move(profile));
  EXPECT_FALSE(IsEntitledNoticeSender(other_kind, kSelf));
}

// A receipt names its reader, who must be its sender; a revoke of others'
// messages comes from the service or an administrator.
TEST_F(NoticeSenderCheckTest, ReceiptReadersAndRevokersOfOthersMessages) {
  auto receipts_of = [](std::vector<uint64_t> readers) {
    std::vector<ReceiptInfo> receipts;
    for (uint64_t reader : readers) {
      ReceiptInfo receipt;
      receipt.tiny_id = reader;
      receipts.push_back(receipt);
    }
    return receipts;
  };
  struct Case {
    const char* name;
    uint64_t sender;
    const char* sender_id;
    std::vector<uint64_t> readers;
    bool own_receipts;
    bool revokes_others;
  } cases[] = {
      {"the reader", kOther, "mallory", {kOther, kOther}, true, false},
      {"another reader", kOther, "mallory", {kOther, kSelf}, false, false},
      {"no receipt", kOther, "mallory", {}, true, false},
      {"an administrator", kAdmin, "admin", {kOther}, false, true},
      {"the service", kService, "", {kService}, false, true},
      {"a user named beside the service's tiny id", kService, "mallory",
       {kService}, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Message notice;
    notice.message_type = MessageType::kC2C;
    notice.message_sub_type = 93;
    notice.sender_tiny_id = c.sender;
    notice.sender_user_id = c.sender_id;
    EXPECT_EQ(IsReceiptOfItsSender(notice, receipts_of(c.readers)),
              c.own_receipts);
    notice.message_sub_type = 95;
    EXPECT_EQ(MayRevokeOthersMessages(notice), c.revokes_others);
  }
}

// A user id the host did not name is nobody special, even one that reads
// like an administrator's; with nobody logged in, nothing counts as the
// user's own; administrators named no more are not obeyed.
TEST_F(NoticeSenderCheckTest, IdentitiesAreNotConfused) {
  Message notice;
  notice.message_type = MessageType::kC2C;
  notice.message_sub_type = 34;
  notice.sender_tiny_id = kOther;
  notice.sender_user_id = "administrator";
  EXPECT_FALSE(IsEntitledNoticeSender(notice, kSelf));
  notice.message_sub_type = 92;
  notice.sender_tiny_id = kSelf;
  EXPECT_FALSE(IsEntitledNoticeSender(notice, 0));
  common::SystemConfig::GetInstance()->SetAdministratorUserIDs({});
  notice.message_sub_type = 34;
  notice.sender_tiny_id = kAdmin;
  notice.sender_user_id = "admin";
  EXPECT_FALSE(IsEntitledNoticeSender(notice, kSelf));
}

}  // namespace
}  // namespace im
