#ifndef CORE_COMMON_BIGDATACHANNEL_BIG_DATA_CHANNEL_H_
#define CORE_COMMON_BIGDATACHANNEL_BIG_DATA_CHANNEL_H_

#include <stdint.h>

#include <string>

#include "base/callback.h"
#include "base/no_destructor.h"
#include "core/include/im_message_param.h"

namespace im {
namespace common {

// Downloads of message resources through the big-data service, process-wide.
// Used on the logic thread.
//
// The channel is not part of the library yet: Init and Uninit do nothing,
// and every request answers once, on the calling sequence, with 7013
// "feature not available".
class BigDataChannel {
 public:
  // (code, message, URL or local path).
  using ResultCallback = imbase::OnceCallback<
      void(const int& code, const std::string& message, const std::string&)>;
  // (bytes received, bytes in total).
  using ProgressCallback =
      imbase::RepeatingCallback<void(uint64_t current, uint64_t total)>;

  // Made on first use, never destroyed.
  static BigDataChannel* GetInstance();

  BigDataChannel(const BigDataChannel&) = delete;
  BigDataChannel& operator=(const BigDataChannel&) = delete;

  // After a login: asks the service for the download key and servers.
  void Init();
  void Uninit();

  // The download address of the resource |param| names.
  void GetDownloadUrl(const DownloadParam& param, ResultCallback callback);
  // Downloads the resource into the param's local path.
  void DownloadFile(const DownloadParam& param,
                    ProgressCallback progress,
                    ResultCallback callback);

 private:
  template <typename T>
  friend class imbase::NoDestructor;

  BigDataChannel();
  ~BigDataChannel();
};

}  // namespace common
}  // namespace im

#endif  // CORE_COMMON_BIGDATACHANNEL_BIG_DATA_CHANNEL_H_
