#include "core/module/utility/notice_sender_check.h"

#include <stdint.h>

#include <string>

#include "core/common/systemconfig/system_config.h"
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

// Which senders each sub type obeys; the receipt and revoke rules, which
// read the notice's content, are exercised where those notices are handled.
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
