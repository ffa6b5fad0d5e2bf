#ifndef CORE_MODULE_GROUP_CODEC_GROUP_ATTRIBUTE_CODEC_H_
#define CORE_MODULE_GROUP_CODEC_GROUP_ATTRIBUTE_CODEC_H_

#include <stdint.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/values.h"
#include "core/basic/yr_copy_on_write_buffer.h"

namespace im {
namespace group {

// The bodies of the attribute commands of live-broadcast rooms. Field 1 of
// every request picks its form; the payload sits in field 2 (form 1) or
// field 3 (form 2). "key" is the room's recent-member key; attributes go as
// one {1: key, 2: value} each, in key order.
//
// "group_open_svc.set_group_attr": form 1 (initialise) and form 2 (update),
//   payload {1: group id, 2: the attributes, 3: key}.
// "group_open_svc.delete_group_attr": form 1 (the keys listed), payload
//   {1: group id, 2: the keys, 3: key}; form 2 (all), payload {1: group id,
//   2: key}.
// "group_open_attr_svc.get_group_attr": form 1 (all), payload {1: group id,
//   2: the cached number, 3: key, 4: 1}; form 2 (the keys listed), payload
//   {1: group id, 2: the keys, 3: the cached number, 4: key, 5: 1}.
// Replies carry the result; a get's attributes come in field 3 (all) or 4
// (listed) as {1: one {1: key, 2: value} per attribute}: entries with an
// empty key are skipped, and of two with one key the first wins.
//
// A body that does not parse answers 6001 "prase response failed". Decodes
// answer "error_code" and "error_message" (see group_codec_util.h); the
// attributes are written only on success. Stateless.
class GroupAttributeCodec {
 public:
  using Attributes = std::map<std::string, std::string>;

  GroupAttributeCodec();
  ~GroupAttributeCodec();

  std::unique_ptr<basic::YRCopyOnWriteBuffer> EncodeInitRequest(
      const std::string& group_id,
      const std::string& key,
      const Attributes& attributes) const;
  std::unique_ptr<basic::YRCopyOnWriteBuffer> EncodeUpdateRequest(
      const std::string& group_id,
      const std::string& key,
      const Attributes& attributes) const;
  std::unique_ptr<basic::YRCopyOnWriteBuffer> EncodeDeleteRequest(
      const std::string& group_id,
      const std::string& key,
      const std::vector<std::string>& keys) const;
  std::unique_ptr<basic::YRCopyOnWriteBuffer> EncodeClearRequest(
      const std::string& group_id,
      const std::string& key) const;
  std::unique_ptr<basic::YRCopyOnWriteBuffer> EncodeGetAllAttributeRequest(
      const std::string& group_id,
      const std::string& key,
      uint64_t number) const;
  std::unique_ptr<basic::YRCopyOnWriteBuffer> EncodeGetSpecialAttributeRequest(
      const std::string& group_id,
      const std::string& key,
      uint64_t number,
      const std::vector<std::string>& keys) const;

  // The replies of initialise, update, delete and clear: the result only.
  imbase::Value DecodeResultResponse(
      const basic::YRCopyOnWriteBuffer& body) const;
  imbase::Value DecodeGetAllAttributeResponse(
      const basic::YRCopyOnWriteBuffer& body,
      Attributes* attributes) const;
  imbase::Value DecodeGetSpecialAttributeResponse(
      const basic::YRCopyOnWriteBuffer& body,
      Attributes* attributes) const;
};

}  // namespace group
}  // namespace im

#endif  // CORE_MODULE_GROUP_CODEC_GROUP_ATTRIBUTE_CODEC_H_
