#ifndef TESTS_CORE_MODULE_MESSAGE_MESSAGE_PEER_FIXTURE_H_
#define TESTS_CORE_MODULE_MESSAGE_MESSAGE_PEER_FIXTURE_H_

#include <stddef.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "tests/core/module/message/message_test_support.h"
#include "tests/core/peer/stand_in_peer_test.h"
#include "tests/service/group_service.h"
#include "tests/service/message_service.h"
#include "tests/support/peer_process.h"
#include "tests/support/test_json.h"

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

  // How many times |peer| heard of a new message whose text is |text|.
  static size_t Heard(PeerProcess* peer, const std::string& text) {
    size_t heard = 0;
    for (const PeerEvent& event : peer->Events()) {
      if (event.name != "message.OnReceiveNewMessage")
        continue;
      for (const JsonValue& message : event.details["messages"].items())
        heard += message["elements"][0]["content"].text() == text;
    }
    return heard;
  }

  // The first message, in the message events from |from| on, whose first
  // element's text is |text|. The engine announces messages in batches
  // (a synchronisation that finds several gives them in one event), so any
  // message of an event will do.
  static std::optional<JsonValue> WaitForText(
      PeerProcess* peer,
      const std::string& text,
      size_t from = 0,
      std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
    auto match = [&text](const JsonValue& message) {
      return message["elements"][0]["content"].text() == text;
    };
    const std::optional<PeerEvent> event = peer->WaitForEvent(
        [&match](const PeerEvent& event) -> bool {
          if (event.name != "message.OnReceiveNewMessage")
            return false;
          for (const JsonValue& message : event.details["messages"].items()) {
            if (match(message))
              return true;
          }
          return false;
        },
        from, timeout);
    if (!event)
      return std::nullopt;
    for (const JsonValue& message : event->details["messages"].items()) {
      if (match(message))
        return message;
    }
    return std::nullopt;
  }

  std::unique_ptr<jov_stand_in::GroupService> groups_;
  std::unique_ptr<jov_stand_in::GroupServiceMembership> members_;
  std::unique_ptr<jov_stand_in::MessageService> messages_;
};

}  // namespace jov_test

#endif  // TESTS_CORE_MODULE_MESSAGE_MESSAGE_PEER_FIXTURE_H_
