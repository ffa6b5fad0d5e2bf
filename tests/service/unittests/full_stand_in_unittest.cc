#include "tests/service/full_stand_in.h"

#include <string>

#include "gtest/gtest.h"

namespace jov_stand_in {
namespace {

// The whole service serves the commands of every side the tests use, the
// conversation lists and the message fetches included, and starts its
// storage and big-data endpoints.
TEST(FullStandInTest, ServesEverySide) {
  FullStandIn stand_in;
  ASSERT_TRUE(stand_in.Start());
  EXPECT_NE(stand_in.service().port(), 0);
  EXPECT_NE(stand_in.storage().port(), 0);
  EXPECT_NE(stand_in.big_data().port(), 0);
  for (const std::string command : {
           kTicketExchangeCommand,
           kRegisterCommand,
           kUserIdToTinyIdCommand,
           kFetchConfigCommand,
           kSetTokenCommand,
           kGetGroupListCommand,
           kFriendGetCommand,
           kC2CSendCommand,
           kGroupSendCommand,
           kGroupRevokeCommand,
           kSyncCommand,
           kRambleCommand,
           kGroupFetchCommand,
           kConversationPageCommand,
           kUploadSignatureCommand,
           kDownloadKeyCommand,
       }) {
    EXPECT_TRUE(stand_in.service().HasHandler(command)) << command;
  }
  stand_in.Stop();
}

}  // namespace
}  // namespace jov_stand_in
