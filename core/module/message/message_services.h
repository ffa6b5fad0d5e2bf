#ifndef CORE_MODULE_MESSAGE_MESSAGE_SERVICES_H_
#define CORE_MODULE_MESSAGE_MESSAGE_SERVICES_H_

#include <stdint.h>

#include <set>
#include <string>

#include "base/callback.h"
#include "core/basic/yr_copy_on_write_buffer.h"
#include "core/common/bigdatachannel/big_data_channel.h"
#include "core/common/datareport/report_data.h"
#include "core/common/longconnection/packet_proccessor.h"
#include "core/common/userconfig/user_config.h"
#include "core/common/vardohelper/vardo_helper.h"
#include "core/include/im_def.h"
#include "core/include/im_message_param.h"
#include "core/module/idconvertor/id_convertor.h"
#include "core/module/utility/module_util.h"

namespace im {
namespace message {

// Everything the message module reaches outside itself besides its storage
// and the notification center: the long connection, object-storage uploads,
// the id conversion, usage reports, the log upload, the sequence counter,
// the clock and the login identity. The module's components share one
// object, owned by the message center, so that tests can answer in the
// services' place; this base class is the library's implementation,
// forwarding to the process-wide services. Logic thread only.
class MessageServices {
 public:
  MessageServices();
  MessageServices(const MessageServices&) = delete;
  MessageServices& operator=(const MessageServices&) = delete;
  virtual ~MessageServices();

  // ---- Long connection ----
  // One request; the completion runs exactly once, on the logic thread.
  // The request and its answer are logged at the protocol-trace level.
  virtual void Send(const std::string& command,
                    basic::YRCopyOnWriteBuffer body,
                    common::SendPacketCallback completion);
  // False only while the network is down.
  virtual bool IsLongConnectionAvailable();

  // ---- Object storage ----
  // Queues an upload; its id. |progress| may be null.
  virtual uint64_t UploadFile(
      const std::string& path,
      FileType type,
      common::VardoHelper::ProgressCallback progress,
      common::VardoHelper::UploadCompletionCallback completion);
  // The upload's completion does not run afterwards.
  virtual void CancelUpload(uint64_t task_id);
  // A download of |url| into |save_path|; its id.
  virtual uint64_t DownloadFile(
      const std::string& url,
      const std::string& save_path,
      common::VardoHelper::ProgressCallback progress,
      common::VardoHelper::DownloadCompletionCallback completion);
  // A download through the big-data channel, by the file's uuid.
  virtual void DownloadBigDataFile(
      const DownloadParam& param,
      common::BigDataChannel::ProgressCallback progress,
      common::BigDataChannel::ResultCallback completion);

  // ---- Identity ----
  virtual void GetTinyIDByUserID(std::set<std::string> user_ids,
                                 IDConvertor::GetTinyIDCallback callback);
  virtual void GetUserIDByTinyID(std::set<uint64_t> tiny_ids,
                                 IDConvertor::GetUserIDCallback callback);
  virtual void ConvertMessageTinyIDToUserID(MessageList messages,
                                            ConvertMessageCallback completion);
  // The same, naming the ids the id service answered it does not know.
  virtual void GetUserIDByTinyIDReportingUnknown(
      std::set<uint64_t> tiny_ids,
      IDConvertor::GetUserIDReportingUnknownCallback callback);
  // The ids of the messages' heads only: the users their notices name are
  // named once a message is taken (MessageDispatcher).
  virtual void ConvertMessageHeadTinyIDToUserID(
      MessageList messages,
      ConvertMessageReportingUnknownCallback completion);
  // Whether the id service could not be asked about users, and has not
  // answered since (kNotifyIDServiceAnswersAgain tells when it does).
  virtual bool IsIDServiceUnavailable();
  virtual uint64_t GetSelfTinyID();
  virtual std::string GetSelfUserID();
  virtual LoginStatus GetLoginStatus();
  virtual uint32_t GetSdkAppID();

  // ---- The user's settings ----
  virtual bool IsReadReportEnabled();
  // A string kept in the user's configuration; the callback runs exactly
  // once, with 7011 when the key holds nothing.
  virtual void GetUserConfigString(const std::string& key,
                                   common::UserConfig::StringCallback callback);
  virtual void SetUserConfigString(const std::string& key,
                                   const std::string& value);

  // ---- Reports, logs, counters and time ----
  virtual void ReportIMEvent(common::EventType type,
                             int code,
                             const std::string& message,
                             const std::string& more_message);
  virtual void ReportQuality(common::QualityType type,
                             int code,
                             uint64_t value);
  virtual void UploadLogFile();
  virtual void ReportOnlineLog(const std::string& text);
  // The next one-to-one sequence number.
  virtual uint32_t NextSequence();
  // Server-corrected seconds since 1970.
  virtual uint64_t GetSyncTime();
};

}  // namespace message
}  // namespace im

#endif  // CORE_MODULE_MESSAGE_MESSAGE_SERVICES_H_
