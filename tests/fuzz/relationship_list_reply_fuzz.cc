// Replies of the friend group, black list, friend application and per-peer
// receive option commands, and the stored copy of the receive options. The
// first input byte picks the decoder; the rest is the body. Checked: every
// reply holds a code and a message; a failed reply writes and appends
// nothing; what the stored copy decodes to encodes and decodes again to
// the same.

#include <stddef.h>
#include <stdint.h>

#include <map>
#include <string>
#include <vector>

#include "base/values.h"
#include "core/basic/yr_copy_on_write_buffer.h"
#include "core/module/relationship/codec/friend_application_codec.h"
#include "core/module/relationship/codec/friend_blacklist_codec.h"
#include "core/module/relationship/codec/friend_group_codec.h"
#include "core/module/relationship/codec/relationship_codec_util.h"
#include "core/module/relationship/codec/user_receive_message_option_codec.h"
#include "tests/fuzz/fuzz_input.h"

namespace {

using namespace im::relationship;

// The reply's code; traps when the dictionary is not a reply.
int CheckReply(const imbase::Value& reply) {
  // The code only has to be present here, since reading it is left to ReplyCode, while the message
  // has to be a string. A trap ends the process, so the fuzzer records the body that led to it.
  if (!reply.is_dict() || !reply.FindKey(kReplyErrorCode) ||
      !reply.FindStringKey(kReplyErrorMessage)) {
    __builtin_trap();
  }
  return ReplyCode(reply);
}

// Cases 6 and 7 come through here rather than CheckReply, because the receive option codec has its
// own reply keys and its own ReplyCode.
int CheckOptionReply(const imbase::Value& reply) {
  if (!reply.is_dict() || !reply.FindKey(kOptionReplyCode) ||
      !reply.FindStringKey(kOptionReplyMessage)) {
    __builtin_trap();
  }
  return UserReceiveMessageOptionCodec::ReplyCode(reply);
}

// Needs nothing but empty(), so it serves the vectors and the map of case 6 alike. Each case
// passes a container it has just created, so anything in it after a failed reply was put there by
// the decoder. An empty list with code 0 is accepted.
template <typename List>
void TrapUnlessEmptyOnFailure(int code, const List& list) {
  if (code != 0 && !list.empty())
    __builtin_trap();
}

void Feed(uint8_t form, const im::basic::YRCopyOnWriteBuffer& body) {
  // Preset into the number outputs before decoding. A failed reply must leave this value in place,
  // so even a decoder that merely zeroes an output on failure is caught.
  constexpr uint64_t kUnset = 0xA5A5;
  // The remainder runs from 0 to 8, so default stands for 8 alone: a form of 17 reaches the stored
  // copy, one of 255 gives 3 and reaches the black list.
  switch (form % 9) {
    case 0: {
      std::vector<im::FriendGroup> groups;
      const int code = CheckReply(
          FriendGroupCodec::DecodeGetFriendGroupResponse(body, &groups));
      TrapUnlessEmptyOnFailure(code, groups);
      // Holds on success as well: whatever the body says, a decoded group comes out with no member
      // ids and a count of zero.
      for (const im::FriendGroup& group : groups) {
        if (!group.user_id_list.empty() || group.user_count != 0)
          __builtin_trap();
      }
      break;
    }
    // Both replies fill the same kind of result list, so they share the check and differ only in
    // the decoder called.
    case 1:
    case 2: {
      std::vector<im::FriendOperationResult> results;
      const int code = CheckReply(
          form % 9 == 1 ? FriendGroupCodec::DecodeCreateFriendGroupResponse(
                              body, &results)
                        : FriendGroupCodec::DecodeModifyFriendGroupResponse(
                              body, &results));
      TrapUnlessEmptyOnFailure(code, results);
      break;
    }
    case 3: {
      uint64_t next = kUnset;
      uint64_t sequence = kUnset;
      std::vector<uint64_t> tiny_ids;
      const int code =
          CheckReply(FriendBlackListCodec::DecodeGetBlackListResponse(
              body, &next, &sequence, &tiny_ids));
      TrapUnlessEmptyOnFailure(code, tiny_ids);
      // The page position and the sequence must both survive a failure, not just the list. After
      // code 0 they may hold anything.
      if (code != 0 && (next != kUnset || sequence != kUnset))
        __builtin_trap();
      break;
    }
    case 4: {
      std::vector<im::FriendOperationResult> results;
      // The list is taken by reference and looked at only inside the helper, after the decoder has
      // run, so the order in which the two arguments are evaluated does not matter.
      TrapUnlessEmptyOnFailure(
          CheckReply(
              FriendBlackListCodec::DecodeAddBlackListResponse(body, &results)),
          results);
      break;
    }
    case 5: {
      uint64_t next = kUnset;
      uint64_t sequence = kUnset;
      uint64_t unread = kUnset;
      std::vector<im::FriendApplication> applications;
      const int code =
          CheckReply(FriendApplicationCodec::DecodeGetApplicationListResponse(
              body, &next, &sequence, &unread, &applications));
      TrapUnlessEmptyOnFailure(code, applications);
      if (code != 0 &&
          (next != kUnset || sequence != kUnset || unread != kUnset))
        __builtin_trap();
      // The type is compared as a number, so a value from the body that was cast to the enum
      // without a range check is caught. Only 0 to 2 may come out, and the decoder must leave
      // user_id empty.
      for (const im::FriendApplication& application : applications) {
        const int type = static_cast<int>(application.application_type);
        if (type < 0 || type > 2 || !application.user_id.empty())
          __builtin_trap();
      }
      break;
    }
    case 6: {
      uint64_t sequence = kUnset;
      std::map<uint64_t, im::UserMessageReceiveOption> options;
      const int code = CheckOptionReply(
          UserReceiveMessageOptionCodec::DecodeGetMessageReceiveOptionResponse(
              body, &sequence, &options));
      TrapUnlessEmptyOnFailure(code, options);
      if (code != 0 && sequence != kUnset)
        __builtin_trap();
      // Same idea as for the application type, with 0 to 3 as the values allowed; a body carrying
      // 4 must not surface as an option.
      for (const auto& [tiny_id, option] : options) {
        const int value = static_cast<int>(option);
        if (value < 0 || value > 3)
          __builtin_trap();
      }
      break;
    }
    case 7: {
      uint64_t sequence = kUnset;
      const int code = CheckOptionReply(
          UserReceiveMessageOptionCodec::
              DecodeSetUserReceiveMessageOptionResponse(body, &sequence));
      if (code != 0 && sequence != kUnset)
        __builtin_trap();
      break;
    }
    default: {
      // Built from pointer and length, so zero bytes inside the body stay part of the blob.
      const std::string blob(reinterpret_cast<const char*>(body.cdata()),
                             body.size());
      UserReceiveMessageOptionCodec::OptionMap options;
      // A refused blob must leave the map empty, even if some entries were readable before the bad
      // one.
      if (!UserReceiveMessageOptionCodec::DecodeOptionBlob(blob, &options)) {
        if (!options.empty())
          __builtin_trap();
        break;
      }
      // The maps are compared, not the bytes, so an accepted blob may differ from what the encoder
      // would write for the same options. The second decode has to succeed before its map is
      // compared.
      UserReceiveMessageOptionCodec::OptionMap again;
      if (!UserReceiveMessageOptionCodec::DecodeOptionBlob(
              UserReceiveMessageOptionCodec::EncodeOptionBlob(options),
              &again) ||
          again != options) {
        __builtin_trap();
      }
      break;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return jov_fuzz::FeedBody(data, size, &Feed);
}
