#ifndef CORE_COMMON_BIGDATACHANNEL_BIG_DATA_CODEC_H_
#define CORE_COMMON_BIGDATACHANNEL_BIG_DATA_CODEC_H_

#include <stdint.h>

#include <string>
#include <vector>

#include "base/values.h"
#include "core/basic/yr_copy_on_write_buffer.h"
#include "core/include/im_message_param.h"

namespace im {
namespace common {

// One address of a big-data server (not imnet::IPAddress): as the service
// sends it, the IPv4 address with its lowest-order byte first and the port
// in network byte order in the low 16 bits.
struct IPAddress {
  uint32_t kind = 0;
  uint32_t port = 0;
  uint32_t ip = 0;
};

// One big-data server (not the private-deployment im::ServerAddress).
struct ServerAddress {
  uint32_t service_type = 0;
  uint32_t extra1 = 0;
  uint32_t extra2 = 0;
  // The reply's bytes as lowercase hexadecimal text.
  std::string extra_data;
  std::vector<IPAddress> addresses;
};

// What the key request brought: the download ticket (sent back in every
// apply request), the 16-byte download key of the encrypted parts and the
// servers. Never logged.
struct DownloadKeyAndAddress {
  std::string ticket;
  std::string key;
  std::vector<ServerAddress> servers;
};

// The bodies of the big-data service: the key request over the long
// connection ("IMBRENTH.GetKeyAndIp") and the apply exchange on a big-data
// server ("IMBRENTH.ApplyDownload"), a frame
//   0x28 | uint32 head length | uint32 0 | head (protobuf) | 0x29
// (big-endian) whose head carries the download ticket and the apply body
// encrypted under the download key. Decoders answer a dictionary with
// "error_code" and "error_message"; failures are logged.
class BigDataCodec {
 public:
  static constexpr char kKeyCommand[] = "IMBRENTH.GetKeyAndIp";
  static constexpr char kApplyCommand[] = "IMBRENTH.ApplyDownload";
  // Bytes of the apply frame around its head.
  static constexpr size_t kFrameOverhead = 10;
  static constexpr uint8_t kFrameStart = 0x28;
  static constexpr uint8_t kFrameEnd = 0x29;
  // The decrypted download information is at most this long.
  static constexpr int kMaxDownloadInfoBytes = 1024;
  static constexpr size_t kKeyLength = 16;

  BigDataCodec();
  ~BigDataCodec();

  // {1 tiny id in decimal, 3 {1 35, 2 application id, 3 a2}, 4 3, 5 1, 5 2,
  // 5 4, 6 the mobile service framework application id}.
  basic::YRCopyOnWriteBuffer EncodeGetDownloadKeyRequest(uint32_t app_id,
                                                         const std::string& a2,
                                                         uint64_t tiny_id);
  // Fills |key_and_address| whole (ticket, key and servers replaced) and
  // answers 0 "OK"; an undecodable reply answers 6001 "decode response
  // failed" and leaves it as it was.
  imbase::Value DecodeGetDownloadKeyRequest(
      const basic::YRCopyOnWriteBuffer& reply,
      DownloadKeyAndAddress& key_and_address);
  // The whole framed apply request for |param| under the current login
  // ticket; empty without a ticket or with a key shorter than 16 bytes.
  basic::YRCopyOnWriteBuffer EncodeGetDownloadUrlRequest(
      const DownloadParam& param,
      const DownloadKeyAndAddress& key_and_address);
  // Sets |url| from the apply reply (empty when its information holds none)
  // and answers 0 "OK"; 6001 with "invalid buffer size", "decode response
  // failed", "decode msg_apply_download_rsp failed" or "decode download info
  // failed"; or the service's result code with its message.
  imbase::Value DecodeGetDownloadUrlResponse(
      const basic::YRCopyOnWriteBuffer& reply,
      const DownloadKeyAndAddress& key_and_address,
      std::string& url);

  // The platform code of the apply head: 1 Android, 3 Windows, 10 unset, 2
  // any other.
  static uint32_t PlatformCode(Platform platform);
};

}  // namespace common
}  // namespace im

#endif  // CORE_COMMON_BIGDATACHANNEL_BIG_DATA_CODEC_H_
