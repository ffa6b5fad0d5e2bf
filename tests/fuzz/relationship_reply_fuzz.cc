// Replies of the relationship commands (the friendship operations, the
// friend list and friend information, friend changes, profiles) and the
// blobs of table `userinfo`. The first input byte picks the decoder; the
// rest is the body. Checked: every reply holds a code and a message; a
// failed reply adds nothing; results only ever name users the request
// named.

#include <stddef.h>
#include <stdint.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "base/values.h"
#include "core/basic/yr_copy_on_write_buffer.h"
#include "core/module/relationship/codec/friend_info_codec.h"
#include "core/module/relationship/codec/friend_list_codec.h"
#include "core/module/relationship/codec/friend_ship_codec.h"
#include "core/module/relationship/codec/relationship_codec_util.h"
#include "core/module/relationship/codec/user_info_blob_codec.h"
#include "core/module/relationship/codec/user_info_codec.h"
#include "tests/fuzz/fuzz_input.h"

namespace {

using im::relationship::ReplyCode;

// The ids that the requests of cases 5 and 7 ask for. Seeds and WasAsked both read them from here,
// so the request and the check stay in step.
constexpr uint64_t kAsked[] = {5, 300};

// The reply's code; traps when the dictionary is not a reply.
int CheckReply(const imbase::Value& reply) {
  // Every case that decodes a reply passes through here, so the shape of the dictionary is checked
  // for failed replies as well as good ones.
  if (!reply.is_dict() || !reply.FindKey(im::relationship::kReplyErrorCode) ||
      !reply.FindStringKey(im::relationship::kReplyErrorMessage)) {
    __builtin_trap();
  }
  return ReplyCode(reply);
}

bool WasAsked(uint64_t tiny_id) {
  return tiny_id == kAsked[0] || tiny_id == kAsked[1];
}

// Works for any record with user_id and tiny_id, here FriendInfo and UserInfo. It pairs "a" with 5
// and "b" with 300; case 5 spells the two names out again, so a change here has to be made there
// too.
template <typename Record>
std::vector<Record> Seeds() {
  std::vector<Record> seeds(2);
  seeds[0].user_id = "a";
  seeds[0].tiny_id = kAsked[0];
  seeds[1].user_id = "b";
  seeds[1].tiny_id = kAsked[1];
  return seeds;
}

void Feed(uint8_t form, const im::basic::YRCopyOnWriteBuffer& body) {
  using namespace im::relationship;
  // The remainder runs from 0 to 10, so default stands for 10 alone: a form of 21 reaches the
  // friend groups blob. A new case needs the divisor raised as well.
  switch (form % 11) {
    case 0:
    case 1: {
      im::FriendOperationResult result;
      const int code = CheckReply(
          form % 11 == 0
              ? FriendshipCodec::DecodeAddFriendResponse(body, &result)
              : FriendshipCodec::DecodeRespondFriendApplicationResponse(
                    body, &result));
      // Relies on a new result having both numbers at zero, so a nonzero one after a failure was
      // written by the decoder.
      if (code != 0 && (result.tiny_id || result.result_code))
        __builtin_trap();
      break;
    }
    case 2: {
      std::vector<im::FriendOperationResult> results;
      // The left side of the && runs first, so the list is examined only after the decoder has had
      // its chance to fill it. The later cases written this way depend on the same order.
      if (CheckReply(FriendshipCodec::DecodeDeleteFriendsResponse(
              body, &results)) != 0 &&
          !results.empty()) {
        __builtin_trap();
      }
      break;
    }
    case 3: {
      std::vector<im::FriendCheckResult> results;
      if (CheckReply(FriendshipCodec::DecodeCheckFriendsResponse(
              body, &results)) != 0 &&
          !results.empty()) {
        __builtin_trap();
      }
      // Compared as numbers, so a relation outside 0 to 3 cast straight from the body is caught.
      for (const im::FriendCheckResult& result : results) {
        if (static_cast<int>(result.relation_type) < 0 ||
            static_cast<int>(result.relation_type) > 3) {
          __builtin_trap();
        }
      }
      break;
    }
    case 4: {
      FriendListCodec codec;
      uint64_t next = 0;
      bool complete = false;
      std::vector<im::FriendInfo> friends;
      // On failure only the friend list is held to being empty; the values left in next and
      // complete are not looked at.
      if (CheckReply(codec.DecodeGetFriendListResponse(body, &next, &complete,
                                                       &friends)) != 0 &&
          !friends.empty()) {
        __builtin_trap();
      }
      // The decoder must leave user_id empty in every friend it returns, on success too.
      for (const im::FriendInfo& info : friends) {
        if (!info.user_id.empty())
          __builtin_trap();
      }
      break;
    }
    case 5: {
      FriendInfoCodec codec;
      // The decode call below is not handed the users asked for, so the request is encoded first
      // on the same codec object. The encoded bytes are dropped. The codec is new for each input,
      // so no request carries over to the next one.
      codec.EncodeGetFriendsInfoRequest(7, Seeds<im::FriendInfo>());
      std::vector<im::FriendInfoGetResult> results;
      if (CheckReply(codec.DecodeGetFriendsInfoResponse(body, 1, &results)) !=
              0 &&
          !results.empty()) {
        __builtin_trap();
      }
      // A body can name any id, for example 6, but only 5 and 300 may come out, and the name must
      // be one of the two seeded.
      for (const im::FriendInfoGetResult& result : results) {
        if (!WasAsked(result.friend_info.tiny_id) ||
            (result.user_id != "a" && result.user_id != "b")) {
          __builtin_trap();
        }
      }
      break;
    }
    case 6: {
      // Starts at 1 so that the zero demanded for an empty body can only come from the decoder
      // writing it. Here a failure has to clear the output, unlike the outputs in the other
      // relationship fuzzer that must stay untouched.
      uint64_t tiny_id = 1;
      const int code = CheckReply(
          FriendInfoCodec::DecodeSetFriendInfoResponse(body, &tiny_id));
      if (body.empty() && (code == 0 || tiny_id != 0))
        __builtin_trap();
      break;
    }
    case 7: {
      UserInfoCodec codec;
      codec.EncodeGetUsersInfoRequest(7, Seeds<im::UserInfo>());
      std::vector<im::UserInfo> updated;
      std::vector<im::UserInfo> again;
      std::set<uint64_t> other;
      // A failed reply must leave all three outputs empty. On success the ids in other are not
      // compared with the ones asked for.
      if (CheckReply(codec.DecodeGetUsersInfoResponse(body, 1, &updated, &again,
                                                      &other)) != 0 &&
          (!updated.empty() || !again.empty() || !other.empty())) {
        __builtin_trap();
      }
      // Goes over pointers, so neither list is copied; both must hold asked ids only.
      for (const std::vector<im::UserInfo>* list : {&updated, &again}) {
        for (const im::UserInfo& info : *list) {
          if (!WasAsked(info.tiny_id))
            __builtin_trap();
        }
      }
      break;
    }
    case 8:
      // There is no output besides the reply, so its shape is all there is to check and the code
      // is ignored.
      CheckReply(UserInfoCodec::DecodeSetUserInfoResponse(body));
      break;
    case 9: {
      std::map<std::string, uint64_t> numbers;
      std::map<std::string, std::string> texts;
      // Nothing is compared in this case; it looks for crashes and sanitizer reports. The second
      // call covers null with length 0 while the maps still hold the first result, and the encoder
      // then takes whatever they hold after both calls.
      DecodeCustomInfo(body.cdata(), body.size(), &numbers, &texts);
      // What decodes encodes again.
      DecodeCustomInfo(nullptr, 0, &numbers, &texts);
      EncodeCustomInfo(numbers, texts);
      break;
    }
    default: {
      std::set<std::string> groups;
      DecodeFriendGroups(body.cdata(), body.size(), &groups);
      // However the blob is cut or filled, an empty group name must not end up in the set.
      if (groups.count(std::string()))
        __builtin_trap();
      break;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return jov_fuzz::FeedBody(data, size, &Feed);
}
