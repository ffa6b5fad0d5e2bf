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
#include "core/include/im_relationship.h"
#include "core/module/idconvertor/id_convertor.h"
#include "core/module/utility/module_services.h"
#include "core/module/utility/pending_completions.h"

namespace im {
namespace group {

// The completion of every asynchronous group operation: a code (0 success),
// a message, then the operation's results.
template <typename... Results>
using GroupCallback = ModuleCompletion<Results...>;

// Everything the group module reaches outside itself: what every module
// does (ModuleServices: the long connection, the id conversion, the login
// identity, the server-corrected clock and the user's database "im.db"),
// and usage reports, the freshness settings and the host's
// custom-information keys. The module's components share one object, owned
// by the group manager, so that tests can answer in the services' place;
// this class is the library's implementation, forwarding to the
// process-wide services. Logic thread only.
class GroupServices : public ModuleServices {
 public:
  GroupServices();
  GroupServices(const GroupServices&) = delete;
  GroupServices& operator=(const GroupServices&) = delete;
  ~GroupServices() override;

  // The logged-in user's profile.
  virtual UserInfo GetSelfUserInfo();

  // ---- Reports and settings ----
  virtual void ReportIMEvent(common::EventType type,
                             int code,
                             const std::string& message,
                             const std::string& more_message);
  virtual uint32_t GetGroupInfoExpiredSeconds();
  virtual uint32_t GetAvChatRoomInfoExpiredSeconds();
  virtual uint32_t GetGroupMemberInfoExpiredSeconds();
  // The keys of group and member custom information the host asked for.
  virtual std::vector<std::string> GetGroupCustomInfoKeys();
  virtual std::vector<std::string> GetGroupMemberCustomInfoKeys();
  virtual uint32_t GetSdkAppID();
};

}  // namespace group
}  // namespace im

#endif  // CORE_MODULE_GROUP_GROUP_SERVICES_H_
