#ifndef TESTS_CORE_MODULE_MESSAGE_MESSAGE_PEER_FIXTURE_H_
#define TESTS_CORE_MODULE_MESSAGE_MESSAGE_PEER_FIXTURE_H_

#include <stddef.h>

#include <memory>

#include "tests/core/module/message/message_test_support.h"
#include "tests/core/peer/stand_in_peer_test.h"
#include "tests/service/group_service.h"
#include "tests/service/message_service.h"
#include "tests/support/peer_process.h"

namespace jov_test {

// Users messaging end to end, each in a peer program of its own: the
// stand-in with its group and message sides (the message side takes its
// groups from the group side). A test adds what else it needs and calls
// StartService().
class MessagePeerTestBase : public StandInPeerTest {
 protected:
  void SetUp() override {
    StandInPeerTest::SetUp();
    groups_ =
        std::make_unique<jov_stand_in::GroupService>(&service_, login_.get());
    members_ = std::make_unique<jov_stand_in::GroupServiceMembership>(
        groups_.get());
    messages_ = std::make_unique<jov_stand_in::MessageService>(
        &service_, login_.get(), members_.get());
  }

  size_t StoredRows(PeerProcess* peer) {
    return im::message::test::CountCommittedRows(peer->settings_dir(), kAppId,
                                                  peer->label());
  }

  std::unique_ptr<jov_stand_in::GroupService> groups_;
  std::unique_ptr<jov_stand_in::GroupServiceMembership> members_;
  std::unique_ptr<jov_stand_in::MessageService> messages_;
};

}  // namespace jov_test

#endif  // TESTS_CORE_MODULE_MESSAGE_MESSAGE_PEER_FIXTURE_H_
