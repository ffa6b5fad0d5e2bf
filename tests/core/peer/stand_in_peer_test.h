#ifndef TESTS_CORE_PEER_STAND_IN_PEER_TEST_H_
#define TESTS_CORE_PEER_STAND_IN_PEER_TEST_H_

#include <stdint.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "message_commands.pb.h"
#include "tests/service/config_service.h"
#include "tests/service/id_service.h"
#include "tests/service/login_service.h"
#include "tests/service/push_registration_service.h"
#include "tests/service/stand_in_service.h"
#include "tests/support/peer_process.h"
#include "tests/support/test_json.h"

namespace jov_test {

// Several users end to end: the stand-in service runs in the test process
// with its login, id conversion, configuration and push registration sides,
// and each user in a peer program of its own (tests/peer). A test adds the
// sides it needs in its SetUp, after this one's and before StartService().
class StandInPeerTest : public ::testing::Test {
 protected:
  // The application id the peer program runs under.
  static constexpr uint32_t kAppId = 1400000001;

  void SetUp() override {
    login_ = std::make_unique<jov_stand_in::LoginService>(&service_);
    ids_ = std::make_unique<jov_stand_in::IdService>(&service_, login_.get());
    config_ =
        std::make_unique<jov_stand_in::ConfigService>(&service_, login_.get());
    push_ = std::make_unique<jov_stand_in::PushRegistrationService>(
        &service_, login_.get());
  }

  void StartService() { ASSERT_TRUE(service_.Start()); }

  void TearDown() override {
    // Peers first: they log out through the service.
    peers_.clear();
    service_.Stop();
  }

  std::string Sign(const std::string& user_id) {
    return login_->Sign(kAppId, user_id, 3600);
  }

  // A started peer with |user_id| logged in; null (the test has failed)
  // otherwise.
  PeerProcess* LoggedIn(const std::string& user_id) {
    peers_.push_back(std::make_unique<PeerProcess>(
        user_id, service_.port(), service_.key_pair().PublicKeyHex()));
    PeerProcess* peer = peers_.back().get();
    if (!peer->Start() || !peer->Login(user_id, Sign(user_id)))
      return nullptr;
    return peer;
  }

  // |from| sends |record| in the body of |command| as a hostile client
  // would, through the peer's send-raw (the service stamps |from| as its
  // sender); the peer's answer.
  static PeerAnswer SendRaw(PeerProcess* from,
                            const std::string& command,
                            const jov::standin::MessageRecord& record) {
    jov::standin::SendRequest request;
    *request.mutable_record() = record;
    static const char kDigits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned char c : request.SerializeAsString()) {
      hex.push_back(kDigits[c >> 4]);
      hex.push_back(kDigits[c & 15]);
    }
    return from->Command("send-raw", {command, hex});
  }

  // Whether |event| reports the conversation |key|, new or changed, with a
  // last message whose id |last_message| takes.
  static bool ReportsConversation(
      const PeerEvent& event,
      const std::string& key,
      const std::function<bool(const std::string&)>& last_message) {
    if (event.name != "conversation.OnNewConversation" &&
        event.name != "conversation.OnConversationChanged") {
      return false;
    }
    for (const JsonValue& item : event.details["conversations"].items()) {
      if (item["key"].text() == key &&
          last_message(item["last_message_id"].text())) {
        return true;
      }
    }
    return false;
  }

  jov_stand_in::StandInService service_;
  std::unique_ptr<jov_stand_in::LoginService> login_;
  std::unique_ptr<jov_stand_in::IdService> ids_;
  std::unique_ptr<jov_stand_in::ConfigService> config_;
  std::unique_ptr<jov_stand_in::PushRegistrationService> push_;
  std::vector<std::unique_ptr<PeerProcess>> peers_;
};

}  // namespace jov_test

#endif  // TESTS_CORE_PEER_STAND_IN_PEER_TEST_H_
