#ifndef CORE_MODULE_GROUP_CODEC_AV_CHAT_ROOM_CODEC_H_
#define CORE_MODULE_GROUP_CODEC_AV_CHAT_ROOM_CODEC_H_

#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

#include "base/values.h"
#include "core/basic/yr_copy_on_write_buffer.h"
#include "core/include/im_group.h"

namespace im {
namespace group {

// The bodies of the two commands of live-broadcast rooms.
//
// "group_open_svc_extension.get_avchatroom_recent_join_member": 1: 1,
//   2: {1: application id, 2: group id, 3: the room's recent-member key,
//   4: the page's start (0, then the previous page's next)}. Reply:
//   3: {2: 1 on the last page, 3: next start, 4: the interval in seconds
//   between refreshes (0 keeps the current one), 5: one {1: tiny id,
//   2: face URL, 3: join time, 4: nick name} per member}; a reply without
//   its page answers 6001 "invalid response".
// "group_open_svc.get_online_member_num": 1: group id. Reply: 2: {1: the
//   online member count, 2: a second value passed on unread}; a reply
//   without it counts 0.
//
// A body that does not parse answers 6001 "parse response failed". Decodes
// answer "error_code" and "error_message" (see group_codec_util.h); the
// reply's data is written to the out arguments only on success.
// Stateless.
class AVChatRoomCodec {
 public:
  // One page of recent members.
  struct RecentMemberPage {
    bool complete = false;
    uint32_t next_sequence = 0;
    uint32_t interval = 0;
    std::vector<GroupMemberInfo> members;
  };

  AVChatRoomCodec();
  ~AVChatRoomCodec();

  std::unique_ptr<basic::YRCopyOnWriteBuffer> EncodeGetRecentMemberRequest(
      uint32_t sdk_app_id,
      const std::string& group_id,
      const std::string& recent_member_key,
      uint32_t sequence) const;
  imbase::Value DecodeGetRecentMemberResponse(
      const basic::YRCopyOnWriteBuffer& body,
      RecentMemberPage* page) const;

  std::unique_ptr<basic::YRCopyOnWriteBuffer> EncodeGetOnlineMemberCountRequest(
      const std::string& group_id) const;
  imbase::Value DecodeGetOnlineMemberCountResponse(
      const basic::YRCopyOnWriteBuffer& body,
      uint32_t* count,
      uint32_t* second_value) const;
};

}  // namespace group
}  // namespace im

#endif  // CORE_MODULE_GROUP_CODEC_AV_CHAT_ROOM_CODEC_H_
