// Replies of the member commands (member-list pages, member records,
// member changes), of the join-application commands (list pages, read
// reports and answers), of the live-broadcast room commands (recent-member
// pages, online counts) and of the attribute commands (writes, gets of all
// and of listed keys). The first input byte picks the decoder; the rest is
// the body. Checked: every reply answers a code and a message, an empty
// body 6001; a failed reply writes none of its outputs; decoded members
// carry the reply's group id; attributes never hold an empty key.

#include <stddef.h>
#include <stdint.h>

#include <map>
#include <string>
#include <vector>

#include "base/values.h"
#include "core/basic/yr_copy_on_write_buffer.h"
#include "core/common/jov_error_code.h"
#include "core/module/group/codec/av_chat_room_codec.h"
#include "core/module/group/codec/group_application_codec.h"
#include "core/module/group/codec/group_attribute_codec.h"
#include "core/module/group/codec/group_codec_util.h"
#include "core/module/group/codec/group_member_codec.h"
#include "tests/fuzz/fuzz_input.h"

namespace {

using im::basic::YRCopyOnWriteBuffer;
using namespace im::group;  // NOLINT: the codecs under test.

constexpr char kUntouched[] = "untouched";
constexpr uint64_t kNow = 1234;

// The code of |result|; traps on a result without a code or a message.
int Code(const imbase::Value& result) {
  if (!result.is_dict() || !result.FindUint32Key(kErrorCodeKey) ||
      !result.FindStringKey(kErrorMessageKey)) {
    __builtin_trap();
  }
  return GetResultCode(result);
}

void CheckMembers(const std::vector<im::GroupMemberInfo>& members,
                  const std::string& group_id) {
  for (const im::GroupMemberInfo& member : members) {
    if (member.group_id != group_id || member.last_update_time != kNow)
      __builtin_trap();
    (void)member.ToString();
  }
}

int Decode(uint8_t form, const YRCopyOnWriteBuffer& body) {
  switch (form % 10) {
    case 0: {
      std::string group_id = kUntouched;
      uint64_t next = 7;
      std::vector<im::GroupMemberInfo> members;
      const int code = Code(GroupMemberCodec().DecodeGetGroupMembersResponse(
          body, kNow, &group_id, &next, &members));
      if (code != 0 && (group_id != kUntouched || next != 7 || !members.empty()))
        __builtin_trap();
      if (code == 0 && !members.empty())
        CheckMembers(members, group_id);
      return code;
    }
    case 1: {
      std::vector<im::GroupMemberInfo> members(1);
      const int code = Code(
          GroupMemberCodec().DecodeGetMemberInfoResponse(body, kNow, &members));
      if (code != 0 && members.size() != 1)
        __builtin_trap();
      for (size_t i = 1; i < members.size(); ++i) {
        if (members[i].group_id != members[1].group_id ||
            members[i].last_update_time != kNow) {
          __builtin_trap();
        }
      }
      return code;
    }
    case 2:
      return Code(GroupMemberCodec().DecodeSetMemberInfoResponse(body));
    case 3: {
      GroupApplicationCodec::Page page;
      page.next_start = 7;
      const int code =
          Code(GroupApplicationCodec().DecodeGetApplicationListResponse(
              body, &page));
      if (code != 0 && (page.next_start != 7 || !page.applications.empty()))
        __builtin_trap();
      for (const im::GroupApplication& application : page.applications) {
        const int type = static_cast<int>(application.application_type);
        const int status = static_cast<int>(application.response_status);
        const int answer = static_cast<int>(application.response_type);
        if (type < 0 || type > 2 || status < 0 || status > 3 || answer < 0 ||
            answer > 2) {
          __builtin_trap();
        }
        (void)application.ToString();
      }
      return code;
    }
    case 4:
      return Code(GroupApplicationCodec().DecodeResultResponse(body));
    case 5: {
      AVChatRoomCodec::RecentMemberPage page;
      page.next_sequence = 7;
      const int code =
          Code(AVChatRoomCodec().DecodeGetRecentMemberResponse(body, &page));
      if (code != 0 && (page.next_sequence != 7 || !page.members.empty()))
        __builtin_trap();
      return code;
    }
    case 6: {
      uint32_t count = 7;
      uint32_t second = 7;
      const int code = Code(AVChatRoomCodec().DecodeGetOnlineMemberCountResponse(
          body, &count, &second));
      if (code != 0 && (count != 7 || second != 7))
        __builtin_trap();
      return code;
    }
    case 7:
      return Code(GroupAttributeCodec().DecodeResultResponse(body));
    default: {
      std::map<std::string, std::string> attributes = {{kUntouched, ""}};
      GroupAttributeCodec codec;
      const int code =
          Code(form % 10 == 8
                   ? codec.DecodeGetAllAttributeResponse(body, &attributes)
                   : codec.DecodeGetSpecialAttributeResponse(body, &attributes));
      if (code != 0 && attributes.count(kUntouched) == 0)
        __builtin_trap();
      if (code == 0 && attributes.count(std::string()) != 0)
        __builtin_trap();
      return code;
    }
  }
}

void Feed(uint8_t form, const YRCopyOnWriteBuffer& body) {
  const int code = Decode(form, body);
  if (body.empty() && code != im::common::ERR_DECODE_RESPONSE_FAILED)
    __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return jov_fuzz::FeedBody(data, size, &Feed);
}
