/*
 * Adapts the relationship module's outside interface to process-wide services, so that a caller
 * holding the interface needs no singleton itself. The adapter keeps no state: sends go to the
 * long connection, conversions to the id convertor, and the login profile and its lifetime to the
 * system configuration. Callbacks are moved straight through, so when and how they run is decided
 * by the service behind.
 */
#include "core/module/relationship/relationship_services.h"

#include <utility>

#include "core/basic/time_helper.h"
#include "core/common/longconnection/long_connection.h"
#include "core/common/systemconfig/system_config.h"
#include "core/module/idconvertor/id_convertor.h"
#include "core/module/utility/module_util.h"

namespace im {
namespace relationship {

namespace {

class DefaultRelationshipServices : public RelationshipServices {
 public:
  void Send(std::unique_ptr<common::Packet> packet,
            common::SendPacketCallback completion) override {
    common::LongConnection::GetInstance()->Send(std::move(packet),
                                                std::move(completion));
  }
  bool IsLongConnectionAvailable() override {
    // The im:: qualifier is needed: inside this method the unqualified name finds the member
    // itself first, and the call would recurse without end. The three identity getters below are
    // qualified for the same reason.
    return im::IsLongConnectionAvailable();
  }

  void GetTinyIDByUserID(std::set<std::string> user_ids,
                         TinyIDCallback callback) override {
    IDConvertor::GetInstance()->GetTinyIDByUserID(std::move(user_ids),
                                                  std::move(callback));
  }
  void GetUserIDByTinyID(std::set<uint64_t> tiny_ids,
                         UserIDCallback callback) override {
    IDConvertor::GetInstance()->GetUserIDByTinyID(std::move(tiny_ids),
                                                  std::move(callback));
  }

  uint64_t GetSelfTinyID() override { return im::GetSelfTinyID(); }
  std::string GetSelfUserID() override { return im::GetSelfUserID(); }
  LoginStatus GetLoginStatus() override { return im::GetLoginStatus(); }
  UserInfo GetLoginUserInfo() override {
    return common::SystemConfig::GetInstance()->GetLoginUserInfo();
  }
  void SetLoginUserInfo(const UserInfo& info) override {
    common::SystemConfig::GetInstance()->SetLoginUserInfo(info);
  }

  uint64_t GetSyncTimeInMS() override { return basic::time::GetSyncTimeInMS(); }
  uint32_t GetUserInfoExpiredSeconds() override {
    return common::SystemConfig::GetInstance()->GetUserInfoExpiredSeconds();
  }
};

}  // namespace

std::unique_ptr<RelationshipServices> CreateDefaultRelationshipServices() {
  // Adapters made here share the singletons behind them, so a profile set through one is seen
  // through another.
  return std::make_unique<DefaultRelationshipServices>();
}

}  // namespace relationship
}  // namespace im
