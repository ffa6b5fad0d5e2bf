#ifndef CORE_MODULE_RELATIONSHIP_CODEC_USER_RECEIVE_MESSAGE_OPTION_CODEC_H_
#define CORE_MODULE_RELATIONSHIP_CODEC_USER_RECEIVE_MESSAGE_OPTION_CODEC_H_

#include <stdint.h>

#include <map>
#include <memory>
#include <set>
#include <string>

#include "base/values.h"
#include "core/basic/yr_copy_on_write_buffer.h"
#include "core/include/im_def.h"

namespace im {
namespace relationship {

// Keys of the dictionary the replies decode to.
inline constexpr char kOptionReplyCode[] = "uint32_code";
inline constexpr char kOptionReplyMessage[] = "bytes_err_msg";

// The bodies of the per-peer receive option commands, and the stored copy
// of the options.
//
// "im_open_msg.get_peer_mute_notifications": 1: own tiny id, 2: the stored
//   synchronisation sequence. Reply: 1: result {1: code, 2: message},
//   2: the new sequence, 3: repeated peer {1: tiny id, 2: option in the
//   service's form (0, 1, 2 for options 1, 2, 3)}.
// "im_open_msg.set_peer_mute_notifications": 1: own tiny id, 2: one entry
//   per peer tiny id, 3: the option in the service's form. Reply: 1: result,
//   2: a sequence.
//
// A reply whose result holds a non-zero code decodes to that code and
// message and nothing else is read; without a result, or with code 0, it
// decodes to 0 "OK" and the rest is read. A body that does not parse is
// logged and decodes to 6001 "decode response failed"; the outputs are
// written only on success. Stateless.
class UserReceiveMessageOptionCodec {
 public:
  using OptionMap = std::map<std::string, UserMessageReceiveOption>;

  static std::unique_ptr<basic::YRCopyOnWriteBuffer>
  EncodeGetUserReceiveMessageOptionRequest(uint64_t own_tiny_id,
                                           uint64_t sequence);
  // A tiny id listed twice keeps its first option; a value of the service
  // outside 0..2 reads as option 0.
  static imbase::Value DecodeGetMessageReceiveOptionResponse(
      const basic::YRCopyOnWriteBuffer& body,
      uint64_t* sequence,
      std::map<uint64_t, UserMessageReceiveOption>* options);

  static std::unique_ptr<basic::YRCopyOnWriteBuffer>
  EncodeSetUserReceiveMessageOptionRequest(uint64_t own_tiny_id,
                                           const std::set<uint64_t>& tiny_ids,
                                           UserMessageReceiveOption option);
  static imbase::Value DecodeSetUserReceiveMessageOptionResponse(
      const basic::YRCopyOnWriteBuffer& body,
      uint64_t* sequence);

  // ---- The stored copy ----
  // 1: repeated entry {1: user id, 2: option (the enumeration's value)}, in
  // user id order; the empty string for an empty map.
  static std::string EncodeOptionBlob(const OptionMap& options);
  // False (and |options| left empty) when |blob| does not parse; an empty
  // blob is an empty map. A user id met twice keeps its first option;
  // entries without a user id or with option 1 are dropped.
  static bool DecodeOptionBlob(const std::string& blob, OptionMap* options);

  static int ReplyCode(const imbase::Value& reply);
  static std::string ReplyMessage(const imbase::Value& reply);
};

}  // namespace relationship
}  // namespace im

#endif  // CORE_MODULE_RELATIONSHIP_CODEC_USER_RECEIVE_MESSAGE_OPTION_CODEC_H_
