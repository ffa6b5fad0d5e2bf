#ifndef CORE_MODULE_GROUP_GROUP_SERVICES_H_
#define CORE_MODULE_GROUP_GROUP_SERVICES_H_

#include <stdint.h>

#include <set>
#include <string>
#include <vector>

#include "base/callback.h"
#include "base/values.h"
#include "core/basic/yr_copy_on_write_buffer.h"
#include "core/common/database/database.h"
#include "core/common/datareport/report_data.h"
#include "core/common/longconnection/packet_proccessor.h"
#include "core/include/im_def.h"
#include "core/module/idconvertor/id_convertor.h"
#include "core/module/utility/pending_completions.h"

namespace im {
namespace group {

// The completion of every asynchronous group operation: a code (0 success),
// a message, then the operation's results.
template <typename... Results>
using GroupCallback = ModuleCompletion<Results...>;

// Everything the group module reaches outside itself: the long connection,
// the id conversion, usage reports, the server-corrected clock, the login
// identity, the freshness settings, the host's custom-information keys and
// the user's database "im.db". The module's components share one object,
// owned by the group manager, so that tests can answer in the services'
// place; this base class is the library's implementation, forwarding to
// the process-wide services. Logic thread only.
class GroupServices {
 public:
  GroupServices();
  GroupServices(const GroupServices&) = delete;
  GroupServices& operator=(const GroupServices&) = delete;
  virtual ~GroupServices();

  // ---- Long connection ----
  // One request; the completion runs exactly once, on the logic thread.
  virtual void Send(const std::string& command,
                    basic::YRCopyOnWriteBuffer body,
                    common::SendPacketCallback completion);
  // False only while the connection knows the network to be down.
  virtual bool IsLongConnectionAvailable();

  // ---- Identity ----
  virtual void GetTinyIDByUserID(std::set<std::string> user_ids,
                                 IDConvertor::GetTinyIDCallback callback);
  virtual void GetUserIDByTinyID(std::set<uint64_t> tiny_ids,
                                 IDConvertor::GetUserIDCallback callback);
  virtual LoginStatus GetLoginStatus();
  virtual std::string GetSelfUserID();
  virtual uint64_t GetSelfTinyID();

  // ---- Reports, time and settings ----
  virtual void ReportIMEvent(common::EventType type,
                             int code,
                             const std::string& message,
                             const std::string& more_message);
  // Server-corrected milliseconds since 1970.
  virtual uint64_t GetSyncTimeInMS();
  virtual uint32_t GetGroupInfoExpiredSeconds();
  virtual uint32_t GetAvChatRoomInfoExpiredSeconds();
  // The keys of group custom information the host asked for.
  virtual std::vector<std::string> GetGroupCustomInfoKeys();

  // ---- The user's database "im.db" ----
  virtual void Execute(const std::string& sql,
                       imbase::Value bound,
                       common::DataBase::ResultCallback callback);
  virtual void Select(const std::string& sql,
                      imbase::Value bound,
                      common::DataBase::QueryCallback callback);
};

}  // namespace group
}  // namespace im

#endif  // CORE_MODULE_GROUP_GROUP_SERVICES_H_
