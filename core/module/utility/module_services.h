#ifndef CORE_MODULE_UTILITY_MODULE_SERVICES_H_
#define CORE_MODULE_UTILITY_MODULE_SERVICES_H_

#include <stdint.h>

#include <set>
#include <string>

#include "base/values.h"
#include "core/basic/yr_copy_on_write_buffer.h"
#include "core/common/database/database.h"
#include "core/common/longconnection/packet_proccessor.h"
#include "core/include/im_def.h"
#include "core/module/idconvertor/id_convertor.h"

namespace im {

// What every module reaches outside itself: the long connection, the id
// conversion, the login identity, the server-corrected clock and the user's
// database "im.db". A module's components share one object of the module's
// own services class, derived from this one with what else the module
// needs, so that tests can answer in the services' place; this class is the
// library's implementation, forwarding to the process-wide services. Logic
// thread only, unless a method says otherwise.
class ModuleServices {
 public:
  ModuleServices();
  ModuleServices(const ModuleServices&) = delete;
  ModuleServices& operator=(const ModuleServices&) = delete;
  virtual ~ModuleServices();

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
  // The same, naming the ids the id service answered it does not know.
  virtual void GetUserIDByTinyIDReportingUnknown(
      std::set<uint64_t> tiny_ids,
      IDConvertor::GetUserIDReportingUnknownCallback callback);
  // Whether the id service could not be asked about users, and has not
  // answered since (kNotifyIDServiceAnswersAgain tells when it does).
  virtual bool IsIDServiceUnavailable();
  virtual LoginStatus GetLoginStatus();
  virtual std::string GetSelfUserID();
  virtual uint64_t GetSelfTinyID();

  // ---- Clock ----
  // Server-corrected milliseconds since 1970; any thread.
  virtual uint64_t GetSyncTimeInMS();

  // ---- The user's database "im.db" ----
  virtual void Execute(const std::string& sql,
                       imbase::Value bound,
                       common::DataBase::ResultCallback callback);
  virtual void Select(const std::string& sql,
                      imbase::Value bound,
                      common::DataBase::QueryCallback callback);
  // Select with the rows as one RowSet (for pages of many rows).
  virtual void SelectRows(const std::string& sql,
                          imbase::Value bound,
                          common::DataBase::RowsCallback callback);
};

}  // namespace im

#endif  // CORE_MODULE_UTILITY_MODULE_SERVICES_H_
