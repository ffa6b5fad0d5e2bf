#ifndef CORE_MODULE_RELATIONSHIP_RELATIONSHIP_SERVICES_H_
#define CORE_MODULE_RELATIONSHIP_RELATIONSHIP_SERVICES_H_

#include <stdint.h>

#include <map>
#include <memory>
#include <set>
#include <string>

#include "base/callback.h"
#include "core/common/longconnection/packet.h"
#include "core/common/longconnection/packet_proccessor.h"
#include "core/include/im_def.h"
#include "core/include/im_relationship.h"

namespace im {
namespace relationship {

// What the relationship module reaches outside itself besides the user's
// database and the notification center: the long connection, the id
// conversion, the login identity, the server-corrected clock and the
// profile settings of the system configuration. The module goes through
// this interface so that tests can answer in its place and move the clock;
// the library's implementation forwards to the process-wide services.
// Logic thread only.
class RelationshipServices {
 public:
  using TinyIDCallback =
      imbase::OnceCallback<void(const std::map<std::string, uint64_t>&)>;
  using UserIDCallback =
      imbase::OnceCallback<void(const std::map<uint64_t, std::string>&)>;

  virtual ~RelationshipServices() = default;

  // ---- Long connection ----
  // Exactly one completion, on the logic thread.
  virtual void Send(std::unique_ptr<common::Packet> packet,
                    common::SendPacketCallback completion) = 0;
  // False only while the connection knows the network to be down.
  virtual bool IsLongConnectionAvailable() = 0;

  // ---- Id conversion ----
  // Exactly one answer, with the ids that could be converted.
  virtual void GetTinyIDByUserID(std::set<std::string> user_ids,
                                 TinyIDCallback callback) = 0;
  virtual void GetUserIDByTinyID(std::set<uint64_t> tiny_ids,
                                 UserIDCallback callback) = 0;

  // ---- Login identity ----
  virtual uint64_t GetSelfTinyID() = 0;
  virtual std::string GetSelfUserID() = 0;
  // 0 before the login module first reports a status.
  virtual LoginStatus GetLoginStatus() = 0;
  // The logged-in user's profile as the configuration holds it.
  virtual UserInfo GetLoginUserInfo() = 0;
  virtual void SetLoginUserInfo(const UserInfo& info) = 0;

  // ---- Time and settings ----
  // Server-corrected milliseconds since 1970.
  virtual uint64_t GetSyncTimeInMS() = 0;
  // How long a stored profile stays fresh.
  virtual uint32_t GetUserInfoExpiredSeconds() = 0;
};

std::unique_ptr<RelationshipServices> CreateDefaultRelationshipServices();

}  // namespace relationship
}  // namespace im

#endif  // CORE_MODULE_RELATIONSHIP_RELATIONSHIP_SERVICES_H_
