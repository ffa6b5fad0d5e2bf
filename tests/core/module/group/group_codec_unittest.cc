// The group command bodies and stored blobs against bytes written by hand
// from their field tables.

#include <stdint.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/common/jov_error_code.h"
#include "core/module/group/codec/group_blob_codec.h"
#include "core/module/group/codec/group_codec_util.h"
#include "core/module/group/codec/group_common_codec.h"
#include "core/module/group/codec/group_info_codec.h"
#include "core/module/group/codec/group_list_codec.h"
#include "gtest/gtest.h"
#include "tests/core/common/longconnection/bytes_test_util.h"

namespace im {
namespace group {
namespace {

using common::testing::B;
using common::testing::Buf;
using common::testing::Str;

// The result head {1: 0, 2: "OK"} of a successful reply.
const std::string kOKHead = B({0x0A, 0x06, 0x08, 0x00, 0x12, 0x02, 'O', 'K'});

// Replies every group decoder must refuse the same way.
struct FailingReply {
  const char* name;
  std::string body;
  // The first two bodies fail while decoding and get the library's own code; the third parses, and
  // the service's code and text are handed on as they came.
  int code;
  std::string message;
};

// In the last body 0x9A 0x4E is the varint 26 + 78 * 128 = 10010, and the head's length 9 covers
// three bytes of code and six of text.
std::vector<FailingReply> FailingReplies() {
  return {
      {"empty body", "", common::ERR_DECODE_RESPONSE_FAILED,
       "decode response failed"},
      {"not protobuf", B({0x0A, 0x05, 0x08}), common::ERR_DECODE_RESPONSE_FAILED,
       "decode response failed"},
      // {1: {1: 10010, 2: "gone"}}
      {"server code", B({0x0A, 0x09, 0x08, 0x9A, 0x4E, 0x12, 0x04, 'g', 'o',
                         'n', 'e'}),
       10010, "gone"},
  };
}

// |decode| takes a reply body and returns the decoder's result. It runs once for each failing
// reply, so a caller that also checks output values resets them inside |decode|.
template <typename Decode>
void ExpectRefused(Decode decode) {
  for (const FailingReply& reply : FailingReplies()) {
    const imbase::Value result = decode(Buf(reply.body));
    EXPECT_EQ(GetResultCode(result), reply.code) << reply.name;
    EXPECT_EQ(GetResultMessage(result), reply.message) << reply.name;
  }
}

// ---- Group operations ----

TEST(GroupCommonCodecTest, CreateRequest) {
  GroupInfo info;
  info.group_type = "Public";
  info.group_name = "g";
  info.notification = "n";
  info.group_id = "gid";
  info.add_option = GroupAddOption::kNeedAuthentication;
  info.member_max_count = 50;
  info.custom_info = {{"k", "v"}};
  GroupMemberInfo admin;
  admin.tiny_id = 10001;
  admin.role = GroupMemberRole::kAdministrator;
  GroupMemberInfo owner;
  owner.tiny_id = 10002;
  owner.role = GroupMemberRole::kOwner;
  // The members' tiny ids are two-byte varints: 0x91 0x4E is 17 + 78 * 128 = 10001. An
  // administrator's role goes out as 300 (0xAC 0x02), while the owner's entry carries the id
  // alone. Custom entries use field 40, whose tag 40 * 8 + 2 = 322 takes the two bytes 0xC2 0x02.
  const std::string group =
      B({0x0A, 0x06, 'P', 'u', 'b', 'l', 'i', 'c',  // 1: type
         0x12, 0x01, 'g',                           // 2: name
         0x1A, 0x06, 0x08, 0x91, 0x4E, 0x10, 0xAC, 0x02,  // 3: admin, 300
         0x1A, 0x03, 0x08, 0x92, 0x4E,  // 3: owner, no role
         0x22, 0x01, 'n',               // 4: notification
         0x3A, 0x03, 'g', 'i', 'd',     // 7: group id
         0x40, 0x01,                    // 8: add option 2 - 1
         0x48, 0x32,                    // 9: 50
         0xC2, 0x02, 0x06, 0x0A, 0x01, 'k', 0x12, 0x01, 'v'});  // 40: k=v
  // The length is checked on its own because the expected request repeats it by hand as the byte
  // 0x2D, 45. A slip in the table above then shows here and not as a puzzling mismatch of whole
  // requests.
  ASSERT_EQ(group.size(), 0x2Du);
  EXPECT_EQ(Str(*GroupCommonCodec().EncodeCreateGroupRequest(info,
                                                             {admin, owner})),
            B({0x08, 0x01, 0x12, 0x2D}) + group);

  // A "Private" group never carries the add option; unset texts and counts
  // are left out.
  GroupInfo work;
  work.group_type = "Private";
  work.group_name = "w";
  // Set on purpose: the expected bytes hold only type and name, 9 + 3 = 12 bytes, so a "Private"
  // group drops even an option that was chosen.
  work.add_option = GroupAddOption::kAllowAny;
  EXPECT_EQ(Str(*GroupCommonCodec().EncodeCreateGroupRequest(work, {})),
            B({0x08, 0x01, 0x12, 0x0C, 0x0A, 0x07, 'P', 'r', 'i', 'v', 'a',
               't', 'e', 0x12, 0x01, 'w'}));
}

TEST(GroupCommonCodecTest, SmallRequests) {
  GroupCommonCodec codec;
  const std::string gid = B({0x0A, 0x03, 'g', 'i', 'd'});
  // Dismissing and quitting send the bare group id as field 1. The join, invite and remove
  // requests below wrap their data in field 2 behind a leading field 1 of 1.
  EXPECT_EQ(Str(*codec.EncodeDeleteGroupRequest("gid")), gid);
  EXPECT_EQ(Str(*codec.EncodeQuitGroupRequest("gid")), gid);
  // Both join fields are sent, also an empty message.
  EXPECT_EQ(Str(*codec.EncodeJoinGroupRequest("gid", "")),
            B({0x08, 0x01, 0x12, 0x07, 0x0A, 0x03, 'g', 'i', 'd', 0x12, 0x00}));
  // Each invited user is a message of its own, {1: tiny id}, and the empty extra text is still
  // sent as field 4 with length 0.
  EXPECT_EQ(Str(*codec.EncodeInviteGroupMemberRequest("g1", {10001, 10002},
                                                      "")),
            B({0x08, 0x01, 0x12, 0x10,              //
               0x0A, 0x02, 'g', '1',                // 1: group id
               0x12, 0x03, 0x08, 0x91, 0x4E,        // 2: {1: 10001}
               0x12, 0x03, 0x08, 0x92, 0x4E,        // 2: {1: 10002}
               0x22, 0x00}));                       // 4: extra text
  // Unlike the invitation, the ids stand directly in field 2 as numbers, with the tag 0x10
  // repeated before each one and not packed into a single block.
  EXPECT_EQ(Str(*codec.EncodeDeleteGroupMemberRequest("g1", {10001, 10002},
                                                      "bye")),
            B({0x08, 0x01, 0x12, 0x0F,                  //
               0x0A, 0x02, 'g', '1',                    // 1: group id
               0x10, 0x91, 0x4E, 0x10, 0x92, 0x4E,      // 2: plain tiny ids
               0x1A, 0x03, 'b', 'y', 'e'}));            // 3: reason
}

TEST(GroupCommonCodecTest, CreateReply) {
  GroupCommonCodec codec;
  std::string group_id, long_polling, recent;
  // 3: {1: "g1", 2: "lp", 3: "rm"}
  const std::string data = B({0x1A, 0x0C, 0x0A, 0x02, 'g', '1', 0x12, 0x02,
                              'l', 'p', 0x1A, 0x02, 'r', 'm'});
  imbase::Value result = codec.DecodeCreateGroupResponse(
      Buf(kOKHead + data), &group_id, &long_polling, &recent);
  EXPECT_EQ(GetResultCode(result), 0);
  EXPECT_EQ(GetResultMessage(result), "OK");
  EXPECT_EQ(group_id, "g1");
  EXPECT_EQ(long_polling, "lp");
  EXPECT_EQ(recent, "rm");

  // 10025, "creation accepted", reads as success; a reply without the head
  // succeeded too.
  for (const std::string& head :
       {B({0x0A, 0x06, 0x08, 0xA9, 0x4E, 0x12, 0x01, 'x'}), std::string()}) {
    // Emptied for each head, so that a group id left from the decode before cannot pass for a new
    // one.
    group_id.clear();
    result = codec.DecodeCreateGroupResponse(Buf(head + data), &group_id,
                                             &long_polling, &recent);
    EXPECT_EQ(GetResultCode(result), 0);
    // The head with 10025 carries the text "x". Accepting the code also replaces that text, so a
    // caller sees the same result as for a plain success.
    EXPECT_EQ(GetResultMessage(result), "OK");
    EXPECT_EQ(group_id, "g1");
  }
  ExpectRefused([&](const basic::YRCopyOnWriteBuffer& body) {
    // A refused reply must leave the caller's group id alone; the marker would show any write to
    // it, even of an empty text.
    group_id = "untouched";
    imbase::Value refused =
        codec.DecodeCreateGroupResponse(body, &group_id, &long_polling, &recent);
    EXPECT_EQ(group_id, "untouched");
    return refused;
  });
}

TEST(GroupCommonCodecTest, ResultOnlyReplies) {
  GroupCommonCodec codec;
  // The head alone is a complete reply here: these decoders have no data to return.
  EXPECT_EQ(GetResultCode(codec.DecodeDeleteGroupResponse(Buf(kOKHead))), 0);
  EXPECT_EQ(GetResultCode(codec.DecodeQuitGroupResponse(Buf(kOKHead))), 0);
  // The same code that creation accepts fails a dismiss.
  EXPECT_EQ(GetResultCode(codec.DecodeQuitGroupResponse(
                Buf(B({0x0A, 0x03, 0x08, 0xA9, 0x4E})))),
            10025);
  ExpectRefused([&](const basic::YRCopyOnWriteBuffer& body) {
    return codec.DecodeDeleteGroupResponse(body);
  });
  ExpectRefused([&](const basic::YRCopyOnWriteBuffer& body) {
    return codec.DecodeQuitGroupResponse(body);
  });
}

TEST(GroupCommonCodecTest, JoinReplyFlag) {
  struct Case {
    const char* name;
    std::string data;
    // True when the data is there and its field 1 is 0. An absent field 1 reads as 0 and so gives
    // true as well, but a reply without any data gives false.
    bool flag;
    std::string long_polling;
    std::string recent;
  } cases[] = {
      {"flag 0 and keys",
       B({0x1A, 0x0A, 0x08, 0x00, 0x12, 0x02, 'l', 'p', 0x22, 0x02, 'r', 'm'}),
       true, "lp", "rm"},
      {"flag absent", B({0x1A, 0x04, 0x12, 0x02, 'l', 'p'}), true, "lp", ""},
      {"flag 1", B({0x1A, 0x02, 0x08, 0x01}), false, "", ""},
      {"no data", "", false, "", ""},
  };
  for (const Case& c : cases) {
    std::string long_polling, recent;
    // Starts as the opposite of what is expected, so a decoder that forgets to write the flag
    // fails in every case, also where false is expected.
    bool flag = !c.flag;
    const imbase::Value result = GroupCommonCodec().DecodeJoinGroupResponse(
        Buf(kOKHead + c.data), &long_polling, &recent, &flag);
    EXPECT_EQ(GetResultCode(result), 0) << c.name;
    EXPECT_EQ(flag, c.flag) << c.name;
    EXPECT_EQ(long_polling, c.long_polling) << c.name;
    EXPECT_EQ(recent, c.recent) << c.name;
  }
  ExpectRefused([](const basic::YRCopyOnWriteBuffer& body) {
    std::string long_polling, recent;
    bool flag = false;
    return GroupCommonCodec().DecodeJoinGroupResponse(body, &long_polling,
                                                      &recent, &flag);
  });
}

TEST(GroupCommonCodecTest, MemberReplies) {
  GroupCommonCodec codec;
  // 3: {1: "g1", 2: {1: 10001, 2: 0}, 2: {1: 10002, 2: 2},
  //     2: {1: 10003, 2: 7}, 2: a broken entry}
  const std::string body =
      kOKHead + B({0x1A, 0x19, 0x0A, 0x02, 'g', '1',                  //
                   0x12, 0x05, 0x08, 0x91, 0x4E, 0x10, 0x00,          //
                   0x12, 0x05, 0x08, 0x92, 0x4E, 0x10, 0x02,          //
                   0x12, 0x05, 0x08, 0x93, 0x4E, 0x10, 0x07,          //
                   0x12, 0x01, 0xFF});
  std::string group_id;
  std::vector<GroupMemberOperationResult> results;
  const imbase::Value result =
      codec.DecodeInviteGroupMemberResponse(Buf(body), &group_id, &results);
  EXPECT_EQ(GetResultCode(result), 0);
  EXPECT_EQ(group_id, "g1");
  // The service's numbers are not handed on as they are: 0 is reported as 1 and 2 as 3, one higher
  // each, while the unknown 7 is reported as 0. The order of the reply is kept.
  ASSERT_EQ(results.size(), 3u);
  EXPECT_EQ(results[0].tiny_id, 10001u);
  EXPECT_EQ(results[0].result, 1);
  EXPECT_EQ(results[1].tiny_id, 10002u);
  EXPECT_EQ(results[1].result, 3);
  EXPECT_EQ(results[2].tiny_id, 10003u);
  EXPECT_EQ(results[2].result, 0);

  group_id.clear();
  // The reply to a removal is read for its group id only, with no result for each member.
  EXPECT_EQ(GetResultCode(codec.DecodeDeleteGroupMemberResponse(
                Buf(kOKHead + B({0x1A, 0x04, 0x0A, 0x02, 'g', '1'})),
                &group_id)),
            0);
  EXPECT_EQ(group_id, "g1");
  ExpectRefused([&](const basic::YRCopyOnWriteBuffer& reply) {
    // The list still holds the three results from above; emptied here, it shows whether a refused
    // reply adds anything.
    results.clear();
    imbase::Value refused =
        codec.DecodeInviteGroupMemberResponse(reply, &group_id, &results);
    EXPECT_TRUE(results.empty());
    return refused;
  });
  ExpectRefused([&](const basic::YRCopyOnWriteBuffer& reply) {
    return codec.DecodeDeleteGroupMemberResponse(reply, &group_id);
  });
}

// ---- Group profiles ----

// {1: key, 2: ""} under field 50.
std::string AppDefinedKey(const std::string& key) {
  // The message is the key with two bytes before it and the two bytes of the empty value after it,
  // hence size + 4: "Visibility" gives 14. Both lengths are written as one byte, which holds for
  // keys of up to 123 characters.
  return B({0x92, 0x03, static_cast<int>(key.size() + 4), 0x0A,
            static_cast<int>(key.size())}) +
         key + B({0x12, 0x00});
}

TEST(GroupInfoCodecTest, BaseRequest) {
  // The filter names the wanted fields by sending each with a placeholder: "" for texts and 1 for
  // numbers. Custom keys and the two app-defined keys are asked for by name with an empty value. A
  // field missing here would not be asked for.
  const std::string filter =
      B({0x1A, 0x00,                                      // 3: ""
         0x20, 0x01, 0x28, 0x01, 0x30, 0x01, 0x38, 0x01,  // 4 to 7: 1
         0x40, 0x01, 0x48, 0x01, 0x50, 0x01, 0x58, 0x01,  // 8 to 11: 1
         0x60, 0x01,                                      // 12: 1
         0x6A, 0x00, 0x72, 0x00, 0x7A, 0x00,              // 13 to 15: ""
         0x80, 0x01, 0x01,                                // 16: 1
         0x8A, 0x01, 0x00,                                // 17: ""
         0xA0, 0x01, 0x01, 0xA8, 0x01, 0x01,              // 20, 21: 1
         0xC2, 0x02, 0x06, 0x0A, 0x02, 'c', 'k', 0x12, 0x00}) +  // 40
      AppDefinedKey("Visibility") + AppDefinedKey("UnSearchability");
  // 86 is the 0x56 in the request below. The outer 0x5E, 94, adds two group ids of three bytes
  // each and the filter's own two-byte header.
  ASSERT_EQ(filter.size(), 86u);
  EXPECT_EQ(Str(*GroupInfoCodec().EncodeGetGroupBaseInfoRequest({"a", "b"},
                                                               {"ck"})),
            B({0x08, 0x01, 0x12, 0x5E, 0x0A, 0x01, 'a', 0x0A, 0x01, 'b', 0x12,
               0x56}) +
                filter);
}

TEST(GroupInfoCodecTest, BaseReply) {
  // One entry with every field the decoder reads. The key "k" comes twice with different values,
  // and "UnSearchability" has no value at all, to pin down what happens to repeats and gaps.
  const std::string full =
      B({0x0A, 0x02, 'g', '1',                  // 1: group id
         0x1A, 0x01, 'N',                       // 3: name
         0x20, 0x64,                            // 4: created 100
         0x28, 0x91, 0x4E,                      // 5: owner 10001
         0x30, 0x03, 0x38, 0x04,                // 6, 7: sequence, timestamp
         0x40, 0x09, 0x48, 0x0A,                // 8, 9: next seq, last time
         0x58, 0x05, 0x60, 0x14,                // 11, 12: 5 of 20 members
         0x6A, 0x01, 'n', 0x72, 0x01, 'i',      // 13, 14
         0x7A, 0x01, 'f',                       // 15: face
         0x80, 0x01, 0x02,                      // 16: allow any
         0x8A, 0x01, 0x06, 'P', 'u', 'b', 'l', 'i', 'c',  // 17: type
         0xA0, 0x01, 0x02, 0xA8, 0x01, 0x01,    // 20: 2 online, 21: muted
         0xC2, 0x02, 0x06, 0x0A, 0x01, 'k', 0x12, 0x01, 'v',   // 40: k=v
         0xC2, 0x02, 0x06, 0x0A, 0x01, 'k', 0x12, 0x01, 'w'}) +  // k again
      B({0x92, 0x03, 0x11, 0x0A, 0x0F}) + "UnSearchability" +
      B({0x92, 0x03, 0x0F, 0x0A, 0x0A}) + "Visibility" + B({0x12, 0x01, '0'});
  ASSERT_EQ(full.size(), 107u);
  // A group the service could not read: its code 10007 is in field 2 and the text in field 18, and
  // no profile follows.
  const std::string failed = B({0x0A, 0x02, 'g', '2', 0x10, 0x97, 0x4E,  //
                                0x92, 0x01, 0x03, 'n', 'o', 't'});
  // The same group again under another name, to show which entry wins, and then an entry that
  // names no group.
  const std::string again = B({0x0A, 0x02, 'g', '1', 0x1A, 0x01, 'X'});
  const std::string no_id = B({0x1A, 0x01, 'Y'});
  std::string entries;
  for (const std::string& entry : {full, failed, again, no_id}) {
    // One byte is enough for the length of an entry, as the longest has 107 bytes. The four
    // together do not fit one: 138 is written as 0x8A 0x01, which is 10 + 128.
    entries += B({0x0A, static_cast<int>(entry.size())}) + entry;
  }
  ASSERT_EQ(entries.size(), 138u);
  const std::string body = kOKHead + B({0x1A, 0x8A, 0x01}) + entries;
  std::map<std::string, GroupInfoGetResult> results;
  EXPECT_EQ(GetResultCode(GroupInfoCodec().DecodeGetGroupBaseInfoResponse(
                Buf(body), &results)),
            0);
  // Four entries leave two results. The one without a group id is dropped, and the second "g1"
  // does not replace the first, or the name below would be "X".
  ASSERT_EQ(results.size(), 2u);
  const GroupInfoGetResult& g1 = results["g1"];
  EXPECT_EQ(g1.group_id, "g1");
  EXPECT_EQ(g1.result_code, 0);
  const GroupInfo& info = g1.group_info;
  EXPECT_EQ(info.group_id, "g1");
  EXPECT_EQ(info.group_name, "N");
  EXPECT_EQ(info.create_time, 100u);
  EXPECT_EQ(info.owner_tiny_id, 10001u);
  EXPECT_EQ(info.group_info_sequence, 3u);
  EXPECT_EQ(info.group_info_timestamp, 4u);
  EXPECT_EQ(info.next_message_sequence, 9u);
  EXPECT_EQ(info.last_message_timestamp, 10u);
  EXPECT_EQ(info.member_count, 5u);
  EXPECT_EQ(info.member_max_count, 20u);
  EXPECT_EQ(info.notification, "n");
  EXPECT_EQ(info.introduction, "i");
  EXPECT_EQ(info.face_url, "f");
  // The option is one lower in the messages than in the enum. Across these tests 0 stands for
  // forbid, 1 for authentication needed and 2 for allow any.
  EXPECT_EQ(info.add_option, GroupAddOption::kAllowAny);
  EXPECT_EQ(info.group_type, "Public");
  EXPECT_EQ(info.member_online_count, 2u);
  EXPECT_TRUE(info.is_all_shutup);
  // The first value of a repeated key is kept, "v" and not "w".
  EXPECT_EQ(info.custom_info,
            (std::map<std::string, std::string>{{"k", "v"}}));
  // "UnSearchability" without a value is not "1": searchable; "Visibility"
  // "0": members hidden.
  EXPECT_TRUE(info.is_group_searchable);
  EXPECT_FALSE(info.is_group_member_visiable);
  // A group that failed is listed with its own code although the whole reply succeeded, so a
  // caller has to look at both.
  EXPECT_EQ(results["g2"].result_code, 10007);
  EXPECT_EQ(results["g2"].result_info, "not");
  ExpectRefused([](const basic::YRCopyOnWriteBuffer& reply) {
    std::map<std::string, GroupInfoGetResult> none;
    imbase::Value refused =
        GroupInfoCodec().DecodeGetGroupBaseInfoResponse(reply, &none);
    EXPECT_TRUE(none.empty());
    return refused;
  });
}

TEST(GroupInfoCodecTest, OwnMemberRequestAndReply) {
  // The command's leading number is 8 and the query sits in field 5, unlike the wrapped requests
  // above. The filter again marks the wanted fields by placeholders, here with 0 for field 11.
  EXPECT_EQ(Str(*GroupInfoCodec().EncodeGetGroupSelfInfoRequest("g", {})),
            B({0x08, 0x08, 0x2A, 0x17,                   // 1: 8, 5: query
               0x0A, 0x01, 'g', 0x12, 0x12,              // 1: group, 2: filter
               0x10, 0x01, 0x18, 0x01, 0x20, 0x01,       // 2 to 4: 1
               0x28, 0x01, 0x30, 0x01, 0x38, 0x01,       // 5 to 7: 1
               0x42, 0x00, 0x48, 0x01, 0x58, 0x00}));    // 8: "", 9: 1, 11: 0

  // The role is the number 300 that the create request sends for an administrator. Field 11
  // repeats once for each ignored sequence, out of order and with a 0 among them.
  const std::string member =
      B({0x10, 0x64,                                 // 2: joined 100
         0x18, 0x01,                                 // 3: not receive
         0x20, 0x07,                                 // 4: read 7
         0x28, 0xAC, 0x02,                           // 5: role 300
         0x30, 0x05,                                 // 6: muted until 5
         0x42, 0x02, 'n', 'c',                       // 8: name card
         0x58, 0x09, 0x58, 0x00, 0x58, 0x08,         // 11: 9, 0, 8
         0xC2, 0x02, 0x06, 0x0A, 0x01, 'a', 0x12, 0x01, 'b'});  // 40
  // The member's bytes lie two levels deep. The + 5 counts the group id's three bytes and the
  // two-byte header in front of the member.
  const std::string body = kOKHead +
                           B({0x32, static_cast<int>(member.size() + 5), 0x0A,
                              0x01, 'g', 0x12,
                              static_cast<int>(member.size())}) +
                           member;
  std::string group_id;
  GroupMemberInfo record;
  // The reply does not say who the member is. User id and tiny id are passed in by the caller and
  // must be copied into the record.
  EXPECT_EQ(GetResultCode(GroupInfoCodec().DecodeGetGroupSelfInfoResponse(
                Buf(body), "me", 20000, &group_id, &record)),
            0);
  EXPECT_EQ(group_id, "g");
  EXPECT_EQ(record.group_id, "g");
  EXPECT_EQ(record.user_id, "me");
  EXPECT_EQ(record.tiny_id, 20000u);
  EXPECT_EQ(record.join_time, 100u);
  EXPECT_EQ(record.message_receive_option,
            GroupMessageReceiveOption::kNotReceive);
  EXPECT_EQ(record.message_read_sequence, 7u);
  EXPECT_EQ(record.role, GroupMemberRole::kAdministrator);
  EXPECT_EQ(record.shutup_time, 5u);
  EXPECT_EQ(record.name_card, "nc");
  // The 0 is left out, since it marks no message, and the set puts 9 and 8 in order.
  EXPECT_EQ(record.ignored_unread_sequence, (std::set<uint64_t>{8, 9}));
  EXPECT_EQ(record.custom_info,
            (std::map<std::string, std::string>{{"a", "b"}}));
  ExpectRefused([](const basic::YRCopyOnWriteBuffer& reply) {
    std::string id;
    GroupMemberInfo none;
    return GroupInfoCodec().DecodeGetGroupSelfInfoResponse(reply, "me", 1, &id,
                                                           &none);
  });
}

TEST(GroupInfoCodecTest, PublicRequestAndReply) {
  // The public profile has its own field table: custom entries are in field 99, not 40, and the
  // add option is in field 12, not 16. Fields must therefore not be carried over from the base
  // request's filter.
  EXPECT_EQ(Str(*GroupInfoCodec().EncodeGetGroupPublicInfoRequest({"a"},
                                                                  {"ck"})),
            B({0x08, 0x01, 0x12, 0x22, 0x0A, 0x01, 'a', 0x12, 0x1D,  //
               0x12, 0x00, 0x1A, 0x00,                    // 2, 3: ""
               0x20, 0x01, 0x28, 0x01, 0x30, 0x01, 0x38, 0x01,  // 4 to 7: 1
               0x52, 0x00, 0x5A, 0x00,                    // 10, 11: ""
               0x60, 0x01, 0x70, 0x01,                    // 12, 14: 1
               0x9A, 0x06, 0x06, 0x0A, 0x02, 'c', 'k', 0x12, 0x00}));  // 99

  // The same fields at other numbers than in the base reply: the type is field 3, not 17, and the
  // member counts are fields 6 and 7, not 11 and 12. A decoder that mixed up the two tables would
  // fill the wrong members.
  const std::string entry =
      B({0x0A, 0x01, 'a',                         // 1: group id
         0x12, 0x01, 'N', 0x1A, 0x04, 'P', 'u', 'b', 'l',  // 2, 3
         0x20, 0x01, 0x28, 0x91, 0x4E,            // 4: created, 5: owner
         0x30, 0x02, 0x38, 0x03,                  // 6, 7: members
         0x52, 0x01, 'i', 0x5A, 0x01, 'f',        // 10, 11
         0x60, 0x00, 0x70, 0x04,                  // 12: forbid, 14: online
         0x9A, 0x06, 0x06, 0x0A, 0x01, 'k', 0x12, 0x01, 'v',  // 99
         0xFA, 0x07, 0x02, 0x08, 0x00});          // 127: {1: 0}
  const std::string body =
      kOKHead +
      B({0x1A, static_cast<int>(entry.size() + 2), 0x0A,
         static_cast<int>(entry.size())}) +
      entry;
  std::map<std::string, GroupInfoGetResult> results;
  EXPECT_EQ(GetResultCode(GroupInfoCodec().DecodeGetGroupPublicInfoResponse(
                Buf(body), &results)),
            0);
  ASSERT_EQ(results.size(), 1u);
  const GroupInfo& info = results["a"].group_info;
  EXPECT_EQ(results["a"].result_code, 0);
  EXPECT_EQ(info.group_name, "N");
  // The type is passed on as text, so even a name that is no usual group type arrives unchanged.
  EXPECT_EQ(info.group_type, "Publ");
  EXPECT_EQ(info.create_time, 1u);
  EXPECT_EQ(info.owner_tiny_id, 10001u);
  EXPECT_EQ(info.member_count, 2u);
  EXPECT_EQ(info.member_max_count, 3u);
  EXPECT_EQ(info.introduction, "i");
  EXPECT_EQ(info.face_url, "f");
  EXPECT_EQ(info.add_option, GroupAddOption::kForbidAny);
  EXPECT_EQ(info.member_online_count, 4u);
  EXPECT_EQ(info.custom_info,
            (std::map<std::string, std::string>{{"k", "v"}}));
}

TEST(GroupInfoCodecTest, ModifyAndOwnerRequests) {
  GroupInfoModifyParam param;
  GroupInfo& info = param.group_info;
  info.group_id = "g";
  info.group_name = "N";
  info.notification = "n";
  info.introduction = "i";
  info.face_url = "f";
  info.add_option = GroupAddOption::kForbidAny;
  info.member_max_count = 9;
  info.is_group_member_visiable = false;
  info.is_group_searchable = false;
  info.is_all_shutup = true;
  info.custom_info = {{"k", "v"}};
  // Must not show up in the bytes although it is set: the owner is changed by a request of its
  // own, tested further down.
  info.owner_user_id = "never sent";
  // Sets all eleven low bits, so every change this test prepares is flagged at once.
  param.modify_flag = 0x7FF;
  // Both app-defined values are texts, "0" or "1", and they point in opposite directions: hidden
  // members give "Visibility" "0", but an unsearchable group gives "UnSearchability" "1". Turning
  // both the same way would reverse one of the settings.
  const std::string changes =
      B({0x0A, 0x01, 'N', 0x12, 0x01, 'n', 0x1A, 0x01, 'i', 0x22, 0x01, 'f',
         0x40, 0x00,                         // 8: forbid any
         0x48, 0x09,                         // 9
         0x58, 0x01,                         // 11: muted
         0xC2, 0x02, 0x06, 0x0A, 0x01, 'k', 0x12, 0x01, 'v'}) +  // 40
      B({0x92, 0x03, 0x0F, 0x0A, 0x0A}) + "Visibility" + B({0x12, 0x01, '0'}) +
      B({0x92, 0x03, 0x14, 0x0A, 0x0F}) + "UnSearchability" +
      B({0x12, 0x01, '1'});
  // 68 is the 0x44 that announces the changes in the request below.
  ASSERT_EQ(changes.size(), 68u);
  GroupInfoCodec codec;
  EXPECT_EQ(Str(*codec.EncodeSetGroupInfoRequest(param)),
            B({0x0A, 0x01, 'g', 0x12, 0x44}) + changes);

  // Only the flagged fields; an unset add option is not sent.
  param.modify_flag = 0x10 | 0x40;
  // The flag asks for this field, but an unset option has no number to send. The expected bytes
  // hold the visibility alone: 5 + 10 + 3 = 18, or 0x12.
  info.add_option = GroupAddOption{};
  info.is_group_member_visiable = true;
  EXPECT_EQ(Str(*codec.EncodeSetGroupInfoRequest(param)),
            B({0x0A, 0x01, 'g', 0x12, 0x12, 0x92, 0x03, 0x0F, 0x0A, 0x0A}) +
                "Visibility" + B({0x12, 0x01, '1'}));

  // The new owner is named by tiny id, so the user id must have been converted before the request
  // is built.
  EXPECT_EQ(Str(*codec.EncodeSetGroupOwnerRequest("g", 10001)),
            B({0x0A, 0x01, 'g', 0x10, 0x91, 0x4E}));

  // The two decoders share signature and reply layout, the group id in field 2, so one body tests
  // both through member pointers.
  for (auto decode : {&GroupInfoCodec::DecodeSetGroupInfoResponse,
                      &GroupInfoCodec::DecodeSetGroupOwnerResponse}) {
    std::string group_id;
    EXPECT_EQ(GetResultCode((codec.*decode)(
                  Buf(kOKHead + B({0x12, 0x01, 'g'})), &group_id)),
              0);
    EXPECT_EQ(group_id, "g");
    ExpectRefused([&](const basic::YRCopyOnWriteBuffer& reply) {
      return (codec.*decode)(reply, &group_id);
    });
  }
}

// ---- The joined-group list ----

TEST(GroupListCodecTest, PageRequest) {
  // The user's own record is asked for with 0 and "" as placeholders, where the profile filters
  // mostly send 1. These 12 bytes go into field 20 of the filter.
  const std::string own = B({0x10, 0x00, 0x18, 0x00, 0x20, 0x00, 0x28, 0x00,
                             0x3A, 0x00, 0x40, 0x00});
  const std::string filter =
      B({0x0A, 0x00, 0xA2, 0x01, 0x0C}) + own + B({0xA8, 0x01, 0x00});
  // The cursor 0x100000005 needs more than 32 bits. Field 3 carries only its low half, 5, and
  // field 10 the whole number, whose last byte 0x10 is 16 * 2^28 = 2^32. A smaller cursor would
  // not tell the two fields apart.
  const std::string query =
      B({0x0A, 0x14}) + filter +
      B({0x10, 0x64,                             // 2: page size 100
         0x18, 0x05,                             // 3: low 32 bits
         0x48, 0x01,                             // 9: 1
         0x50, 0x85, 0x80, 0x80, 0x80, 0x10});   // 10: the cursor
  EXPECT_EQ(Str(*GroupListCodec::EncodeGetJoinedGroupListRequest(
                0x100000005ull)),
            B({0x08, 0x01, 0x12, 0x22}) + query);
}

TEST(GroupListCodecTest, PageReply) {
  // The own record within a list entry. The role is 0xC8 0x01, 72 + 128 = 200, read below as a
  // plain member, and the ignored sequences 3 and 0 are in field 8.
  const std::string own =
      B({0x10, 0x0A, 0x18, 0x02, 0x20, 0x05, 0x28, 0xC8, 0x01,  // 2 to 5
         0x3A, 0x02, 'n', 'c', 0x40, 0x03, 0x40, 0x00});         // 7, 8
  const std::string first = B({0x0A, 0x02, 'g', '1', 0xA2, 0x01, 0x11}) + own +
                            B({0xA8, 0x01, 0x07});
  const std::string second = B({0x0A, 0x02, 'g', '2'});
  const std::string no_id = B({0xA8, 0x01, 0x01});
  // Repeats "g1" with another revoke time, 9 and not 7, so the checks below can tell which entry
  // was kept.
  const std::string repeated = B({0x0A, 0x02, 'g', '1', 0xA8, 0x01, 0x09});
  std::string data;
  for (const std::string& entry : {first, second, no_id, repeated})
    data += B({0x0A, static_cast<int>(entry.size())}) + entry;
  data += B({0x18, 0x01, 0x20, 0x4D});  // complete, next cursor 77
  const std::string body =
      kOKHead + B({0x1A, static_cast<int>(data.size())}) + data;

  std::map<std::string, GroupInfo> groups;
  // Both start with values the reply does not carry, so the checks fail if the decoder leaves
  // either of them unwritten.
  bool complete = false;
  uint64_t cursor = 3;
  EXPECT_EQ(GetResultCode(GroupListCodec::DecodeGetJoinedGroupListResponse(
                Buf(body), "me", 20000, &complete, &cursor, &groups)),
            0);
  EXPECT_TRUE(complete);
  EXPECT_EQ(cursor, 77u);
  // As with the profiles, the entry without a group id is dropped and the first "g1" wins: its
  // revoke time stays 7.
  ASSERT_EQ(groups.size(), 2u);
  const GroupInfo& g1 = groups["g1"];
  EXPECT_EQ(g1.group_id, "g1");
  EXPECT_EQ(g1.message_revoke_timestamp, 7u);
  const GroupMemberInfo& self = g1.group_self_info;
  EXPECT_EQ(self.group_id, "g1");
  EXPECT_EQ(self.user_id, "me");
  EXPECT_EQ(self.tiny_id, 20000u);
  EXPECT_EQ(self.join_time, 10u);
  EXPECT_EQ(self.message_receive_option,
            GroupMessageReceiveOption::kReceiveWithNoOfflinePush);
  EXPECT_EQ(self.message_read_sequence, 5u);
  EXPECT_EQ(self.role, GroupMemberRole::kMember);
  EXPECT_EQ(self.name_card, "nc");
  EXPECT_EQ(self.ignored_unread_sequence, std::set<uint64_t>{3});
  // Without the own record nothing of the user is filled in.
  EXPECT_TRUE(groups["g2"].group_self_info.user_id.empty());

  ExpectRefused([](const basic::YRCopyOnWriteBuffer& reply) {
    std::map<std::string, GroupInfo> none;
    bool done = false;
    // A refused page must leave the cursor as it was, or the caller would lose its place in the
    // list.
    uint64_t next = 5;
    imbase::Value refused = GroupListCodec::DecodeGetJoinedGroupListResponse(
        reply, "me", 1, &done, &next, &none);
    EXPECT_TRUE(none.empty());
    EXPECT_EQ(next, 5u);
    return refused;
  });
}

// ---- Stored blobs ----

TEST(GroupBlobCodecTest, CustomInfoAndSequences) {
  // Listed with "b" first. The map sorts its keys, so the blob starts with "a" and equal contents
  // give equal bytes.
  const std::map<std::string, std::string> custom = {{"b", "2"}, {"a", "1"}};
  const std::string custom_blob = B({0x0A, 0x06, 0x0A, 0x01, 'a', 0x12, 0x01,
                                     '1', 0x0A, 0x06, 0x0A, 0x01, 'b', 0x12,
                                     0x01, '2'});
  std::vector<uint8_t> encoded = EncodeCustomInfoBlob(custom);
  EXPECT_EQ(std::string(encoded.begin(), encoded.end()), custom_blob);
  std::map<std::string, std::string> decoded;
  EXPECT_TRUE(DecodeCustomInfoBlob(encoded, &decoded));
  EXPECT_EQ(decoded, custom);

  // The set puts 3 before 300. Each number follows a tag 0x08 of its own, and 300 takes the two
  // bytes 0xAC 0x02.
  encoded = EncodeSequenceBlob({300, 3});
  EXPECT_EQ(std::string(encoded.begin(), encoded.end()),
            B({0x08, 0x03, 0x08, 0xAC, 0x02}));
  std::set<uint64_t> sequences;
  EXPECT_TRUE(DecodeSequenceBlob(encoded, &sequences));
  EXPECT_EQ(sequences, (std::set<uint64_t>{3, 300}));

  // Empty values are empty blobs and back; a blob that does not parse adds
  // nothing.
  EXPECT_TRUE(EncodeCustomInfoBlob({}).empty());
  EXPECT_TRUE(EncodeSequenceBlob({}).empty());
  decoded.clear();
  // An empty blob is a valid empty value here and decodes with true, whereas an empty reply body
  // is refused by the command decoders above.
  EXPECT_TRUE(DecodeCustomInfoBlob({}, &decoded));
  EXPECT_TRUE(decoded.empty());
  // Field 1 announces six bytes and one follows. The same bytes must fail as custom info and as
  // sequences.
  const std::vector<uint8_t> broken = {0x0A, 0x06, 0x0A};
  EXPECT_FALSE(DecodeCustomInfoBlob(broken, &decoded));
  EXPECT_TRUE(decoded.empty());
  EXPECT_FALSE(DecodeSequenceBlob(broken, &sequences));
}

}  // namespace
}  // namespace group
}  // namespace im
