#ifndef CORE_MODULE_CONVERSATION_CONVERSATION_SERVICES_H_
#define CORE_MODULE_CONVERSATION_CONVERSATION_SERVICES_H_

#include <stdint.h>

#include <memory>
#include <set>
#include <string>

#include "base/callback.h"
#include "base/time/tick_clock.h"
#include "base/values.h"
#include "core/basic/yr_copy_on_write_buffer.h"
#include "core/common/database/database.h"
#include "core/common/longconnection/packet_proccessor.h"
#include "core/common/userconfig/user_config.h"
#include "core/include/im_def.h"
#include "core/module/idconvertor/id_convertor.h"
#include "core/module/utility/module_services.h"
#include "core/module/utility/module_util.h"

namespace im {
namespace conversation {

// Everything the conversation module reaches outside itself: what every
// module does (ModuleServices: the long connection, the id conversion, the
// login identity, the server-corrected clock and the user's database
// "im.db"), and the bulk id conversions, the timers' clock and the user's
// settings. The manager owns one object and lends it to its components, so
// that tests can answer in the services' place; this class is the library's
// implementation, forwarding to the process-wide services. Logic thread
// only, except the clock readers, which any thread may call.
class ConversationServices : public ModuleServices {
 public:
  ConversationServices();
  ConversationServices(const ConversationServices&) = delete;
  ConversationServices& operator=(const ConversationServices&) = delete;
  ~ConversationServices() override;

  // ---- Identity ----
  virtual void ConvertMessageTinyIDToUserID(MessageList messages,
                                            ConvertMessageCallback callback);
  virtual void ConvertConversationTinyIDToUserID(
      ConversationList conversations,
      ConvertConversationCallback callback);

  // ---- Clock ----
  // Server-corrected seconds since 1970.
  virtual uint64_t GetSyncTime();
  // What the module's timers read; null for the real clock.
  virtual const imbase::TickClock* GetTickClock();

  // ---- The user's settings ----
  virtual void GetNumberValue(const std::string& key,
                              common::UserConfig::NumberCallback callback);
  virtual void SetNumberValue(const std::string& key, uint64_t value);
};

}  // namespace conversation
}  // namespace im

#endif  // CORE_MODULE_CONVERSATION_CONVERSATION_SERVICES_H_
