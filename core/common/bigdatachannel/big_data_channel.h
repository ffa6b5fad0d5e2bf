#ifndef CORE_COMMON_BIGDATACHANNEL_BIG_DATA_CHANNEL_H_
#define CORE_COMMON_BIGDATACHANNEL_BIG_DATA_CHANNEL_H_

#include <stdint.h>

#include <map>
#include <memory>
#include <string>

#include "base/callback.h"
#include "base/memory/weak_ptr.h"
#include "base/no_destructor.h"
#include "base/sequence_checker.h"
#include "base/time/tick_clock.h"
#include "core/basic/yr_copy_on_write_buffer.h"
#include "core/common/bigdatachannel/big_data_codec.h"
#include "core/common/http/http_client.h"
#include "core/include/im_message_param.h"
#include "net/base/ip_endpoint.h"

namespace im {
namespace common {

class BigDataSocket;
class LongConnection;

// Downloads of message resources through the big-data service,
// process-wide. After a login, Init() asks the service over the long
// connection for a download ticket, a download key and the big-data servers
// ("IMBRENTH.GetKeyAndIp"); each answer replaces what an earlier one brought,
// and Uninit() (at logout) forgets it all. A resource's URL comes from one
// framed "IMBRENTH.ApplyDownload" exchange with the first server of type 1
// (BigDataSocket); the resource itself from an HTTP GET of it (http and
// https only), into a file that appears only when the whole of a 2xx answer
// arrived.
//
// Every request ends in exactly one completion. Logic thread.
class BigDataChannel : public imbase::SupportsWeakPtr<BigDataChannel> {
 public:
  // (code, message, URL or local path).
  using ResultCallback = imbase::OnceCallback<
      void(const int& code, const std::string& message, const std::string&)>;
  // (bytes received, bytes in total).
  using ProgressCallback =
      imbase::RepeatingCallback<void(uint64_t current, uint64_t total)>;

  static constexpr uint32_t kRequestTimeoutMs = 5000;
  // The service type and address kind of the servers that serve applies.
  static constexpr uint32_t kApplyServiceType = 1;
  static constexpr uint32_t kApplyAddressKind = 1;

  // Made on first use, never destroyed.
  static BigDataChannel* GetInstance();

  // A channel of its own, for tests: requests go over |connection| (not
  // owned; the process-wide one when null), the sockets' time-out runs on
  // |clock| (not owned; the real clock when null).
  explicit BigDataChannel(LongConnection* connection,
                          const imbase::TickClock* clock = nullptr);
  BigDataChannel(const BigDataChannel&) = delete;
  BigDataChannel& operator=(const BigDataChannel&) = delete;
  ~BigDataChannel();

  // After a login: asks the service for the download key and servers.
  void Init();
  // At logout: forgets the ticket, key and servers, and any answer to a key
  // request still on its way.
  void Uninit();

  // The download address of the resource |param| names.
  void GetDownloadUrl(const DownloadParam& param, ResultCallback callback);
  // Downloads the resource into the param's local path.
  void DownloadFile(const DownloadParam& param,
                    ProgressCallback progress,
                    ResultCallback callback);

  const DownloadKeyAndAddress& key_and_address_for_testing() const {
    return key_and_address_;
  }
  size_t pending_requests_for_testing() const { return requests_.size(); }

  // The end point of a stored address: the IPv4 value's bytes from the
  // lowest-order one up, and the port's low 16 bits byte-swapped.
  static imnet::IPEndPoint EndPointOf(const IPAddress& address);

 private:
  template <typename T>
  friend class imbase::NoDestructor;
  struct Request;

  BigDataChannel();

  void OnGetKeyAndIp(uint64_t generation,
                     int code,
                     const std::string& message,
                     const basic::YRCopyOnWriteBuffer& body);
  void OnApplyAnswer(uint64_t request_id,
                     int code,
                     const std::string& message,
                     const basic::YRCopyOnWriteBuffer& answer);
  void OnDownloadUrl(uint64_t request_id,
                     const int& code,
                     const std::string& message,
                     const std::string& url);
  void OnDownloadProgress(uint64_t request_id, uint64_t done, uint64_t total);
  void OnDownloadComplete(uint64_t request_id,
                          int code,
                          const HttpHeaders& headers,
                          std::unique_ptr<basic::YRCopyOnWriteBuffer> body);
  // Takes the request out; it is destroyed from a task of its own, after
  // the callback that ended it has returned.
  std::unique_ptr<Request> TakeRequest(uint64_t request_id);
  void ReleaseSoon(std::unique_ptr<Request> request);

  LongConnection* const connection_;
  const imbase::TickClock* const clock_;
  DownloadKeyAndAddress key_and_address_;
  // Counts Uninit() calls; a key answer asked for before the last one is
  // dropped.
  uint64_t key_generation_ = 0;
  uint64_t next_request_id_ = 1;
  std::map<uint64_t, std::unique_ptr<Request>> requests_;
  SEQUENCE_CHECKER(sequence_checker_);
};

}  // namespace common
}  // namespace im

#endif  // CORE_COMMON_BIGDATACHANNEL_BIG_DATA_CHANNEL_H_
