#ifndef CORE_COMMON_LONGCONNECTION_CODEC_IP_LIST_CODEC_H_
#define CORE_COMMON_LONGCONNECTION_CODEC_IP_LIST_CODEC_H_

#include <stdint.h>

#include <vector>

#include "core/basic/yr_copy_on_write_buffer.h"
#include "core/include/im_def.h"
#include "net/base/ip_endpoint.h"

namespace im {
namespace common {

// The request of the address-list service and its answer, a list of server
// addresses with a cache time. The answer also arrives as the server push
// "ConfigPushSvc.PushReq". Both wrap a protobuf body in a frame:
//   0x02 | uint32 total length (body + 14) | uint16 0 | uint16 0 | uint32 0
//   | body | 0x03
// all big-endian. No state; one codec per use.
class IPListCodec {
 public:
  static constexpr size_t kFrameOverhead = 14;
  static constexpr uint32_t kDefaultCacheSeconds = 604800;
  // The most addresses an answer yields; the service sends a handful, and
  // every address kept is one connection tried.
  static constexpr size_t kMaxAddressCount = 32;

  IPListCodec();
  ~IPListCodec();

  // The framed request: fields 1 = 20, 4 = network type, 5 = application
  // id, 2 = |number| as decimal text, 3 and 6 empty, in that order.
  // |sdk_app_id| must be above 0.
  basic::YRCopyOnWriteBuffer Encode(unsigned sdk_app_id,
                                    uint64_t number,
                                    NetworkType network_type);

  // The addresses of the answer's field 2 entries in order, and the cache
  // time of field 5 (604800 when absent) into |cache_seconds|, which keeps
  // its value when the frame or body is malformed. Every failure is logged
  // and gives an empty list. Entries whose address is no IP literal are
  // left out (logged), so no empty endpoint reaches a connect; so are the
  // entries after the first kMaxAddressCount usable ones.
  std::vector<imnet::IPEndPoint> Decode(
      const basic::YRCopyOnWriteBuffer& buffer,
      unsigned& cache_seconds);
};

}  // namespace common
}  // namespace im

#endif  // CORE_COMMON_LONGCONNECTION_CODEC_IP_LIST_CODEC_H_
