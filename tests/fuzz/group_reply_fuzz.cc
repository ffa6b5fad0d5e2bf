// Replies of the group commands (create, dismiss, join, quit, invite,
// remove, base and own-member profiles, public profiles, profile change,
// ownership transfer, joined-group list pages) and the two stored blobs of
// the group tables. The first input byte picks the decoder; the rest is the
// body. Checked: every reply answers a code and a message, an empty body
// 6001; a failed reply writes none of its outputs; results are keyed by
// their own non-empty group id.

#include <stddef.h>
#include <stdint.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "base/values.h"
#include "core/basic/yr_copy_on_write_buffer.h"
#include "core/common/jov_error_code.h"
#include "core/module/group/codec/group_blob_codec.h"
#include "core/module/group/codec/group_codec_util.h"
#include "core/module/group/codec/group_common_codec.h"
#include "core/module/group/codec/group_info_codec.h"
#include "core/module/group/codec/group_list_codec.h"
#include "tests/fuzz/fuzz_input.h"

namespace {

using im::basic::YRCopyOnWriteBuffer;
using namespace im::group;  // NOLINT: the codecs under test.

constexpr char kUntouched[] = "untouched";

// The code of |result|; traps on a result without a code or a message.
int Code(const imbase::Value& result) {
  if (!result.is_dict() || !result.FindUint32Key(kErrorCodeKey) ||
      !result.FindStringKey(kErrorMessageKey)) {
    __builtin_trap();
  }
  return GetResultCode(result);
}

void CheckResults(const std::map<std::string, im::GroupInfoGetResult>& map) {
  for (const auto& [group_id, result] : map) {
    if (group_id.empty() || result.group_id != group_id ||
        result.group_info.group_id != group_id) {
      __builtin_trap();
    }
    (void)result.group_info.ToString();
  }
}

// Feeds |body| to the reply decoder that |form| picks; returns its code.
int DecodeReply(uint8_t form, const YRCopyOnWriteBuffer& body) {
  GroupCommonCodec common;
  GroupInfoCodec info;
  std::string text = kUntouched;
  std::string key = kUntouched;
  std::string other = kUntouched;
  int code = 0;
  switch (form % 12) {
    case 0:
      code = Code(common.DecodeCreateGroupResponse(body, &text, &key, &other));
      break;
    case 1:
      return Code(common.DecodeDeleteGroupResponse(body));
    case 2: {
      bool flag = false;
      code = Code(common.DecodeJoinGroupResponse(body, &text, &key, &flag));
      if (code != 0 && flag)
        __builtin_trap();
      break;
    }
    case 3:
      return Code(common.DecodeQuitGroupResponse(body));
    case 4: {
      std::vector<im::GroupMemberOperationResult> results;
      code =
          Code(common.DecodeInviteGroupMemberResponse(body, &text, &results));
      for (const auto& result : results) {
        if (result.result < 0 || result.result > 4)
          __builtin_trap();
      }
      if (code != 0 && !results.empty())
        __builtin_trap();
      break;
    }
    case 5:
      code = Code(common.DecodeDeleteGroupMemberResponse(body, &text));
      break;
    case 6:
    case 8: {
      std::map<std::string, im::GroupInfoGetResult> results;
      code = Code(form % 12 == 6
                      ? info.DecodeGetGroupBaseInfoResponse(body, &results)
                      : info.DecodeGetGroupPublicInfoResponse(body, &results));
      CheckResults(results);
      if (code != 0 && !results.empty())
        __builtin_trap();
      break;
    }
    case 7: {
      im::GroupMemberInfo member;
      code = Code(
          info.DecodeGetGroupSelfInfoResponse(body, "me", 1, &text, &member));
      if (code == 0 && text != kUntouched && member.group_id != text)
        __builtin_trap();
      if (member.ignored_unread_sequence.count(0))
        __builtin_trap();
      break;
    }
    case 9:
      code = Code(info.DecodeSetGroupInfoResponse(body, &text));
      break;
    case 10:
      code = Code(info.DecodeSetGroupOwnerResponse(body, &text));
      break;
    default: {
      std::map<std::string, im::GroupInfo> groups;
      bool complete = false;
      uint64_t cursor = 7;
      code = Code(GroupListCodec::DecodeGetJoinedGroupListResponse(
          body, "me", 1, &complete, &cursor, &groups));
      for (const auto& [group_id, group] : groups) {
        if (group_id.empty() || group.group_id != group_id)
          __builtin_trap();
      }
      if (code != 0 && (!groups.empty() || cursor != 7 || complete))
        __builtin_trap();
      break;
    }
  }
  if (code != 0 &&
      (text != kUntouched || key != kUntouched || other != kUntouched)) {
    __builtin_trap();
  }
  return code;
}

void Feed(uint8_t form, const YRCopyOnWriteBuffer& body) {
  // Forms 12 and 13 of every 14: the stored blobs.
  const std::vector<uint8_t> blob(body.cdata(), body.cdata() + body.size());
  if (form % 14 == 12) {
    std::map<std::string, std::string> custom;
    if (!DecodeCustomInfoBlob(blob, &custom) && !custom.empty())
      __builtin_trap();
    return;
  }
  if (form % 14 == 13) {
    std::set<uint64_t> sequences;
    if (!DecodeSequenceBlob(blob, &sequences) && !sequences.empty())
      __builtin_trap();
    return;
  }
  const int code = DecodeReply(form % 14, body);
  if (body.empty() && code != im::common::ERR_DECODE_RESPONSE_FAILED)
    __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return jov_fuzz::FeedBody(data, size, &Feed);
}
