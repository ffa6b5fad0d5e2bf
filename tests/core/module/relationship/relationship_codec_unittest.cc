// The bodies of the relationship commands and the blobs of table `userinfo`
// against bytes written by hand from their field tables.

#include <stdint.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/common/jov_error_code.h"
#include "core/module/relationship/codec/friend_application_codec.h"
#include "core/module/relationship/codec/friend_blacklist_codec.h"
#include "core/module/relationship/codec/friend_group_codec.h"
#include "core/module/relationship/codec/friend_info_codec.h"
#include "core/module/relationship/codec/friend_list_codec.h"
#include "core/module/relationship/codec/friend_ship_codec.h"
#include "core/module/relationship/codec/relationship_codec_util.h"
#include "core/module/relationship/codec/user_info_blob_codec.h"
#include "core/module/relationship/codec/user_info_codec.h"
#include "core/module/relationship/codec/user_receive_message_option_codec.h"
#include "core/module/relationship/relationship_util.h"
#include "gtest/gtest.h"
#include "tests/core/common/log/log_collector.h"
#include "tests/core/common/longconnection/bytes_test_util.h"

namespace im {
namespace relationship {
namespace {

using common::testing::B;
using common::testing::Buf;
using common::testing::Str;

// A request that was not built turns into the text "<null>", so the comparison fails with a
// readable difference and does not crash on the null pointer.
std::string Body(const std::unique_ptr<basic::YRCopyOnWriteBuffer>& body) {
  return body ? Str(*body) : std::string("<null>");
}

// For replies read through the ReplyCode and ReplyMessage helpers. The receive options keep their
// result under other keys and have their own check, ExpectOptionReply.
void ExpectReply(const imbase::Value& reply, int code, const char* message) {
  EXPECT_EQ(ReplyCode(reply), code);
  EXPECT_EQ(ReplyMessage(reply), message);
}

// 1001: 42 and 1002: "bad", ahead of whatever else a reply holds.
const std::string kServerError =
    B({0xC8, 0x3E, 0x2A, 0xD2, 0x3E, 0x03}) + "bad";
// 1001: 0 alone.
const std::string kNoError = B({0xC8, 0x3E, 0x00});

// ---- Shared parts ----

TEST(RelationshipCodecTest, ProfileItemValueTypeIsTheLastFieldPresent) {
  // Field 2 is the number, 3 the text and 4 the string list. The type is set by the highest one
  // present, whatever else is there: a number with a text gives 2, and with a list on top 3. A tag
  // alone leaves 0, meaning no value.
  struct Case {
    const char* name;
    std::string bytes;
    int32_t value_type;
  } cases[] = {
      {"tag only", B({0x0A, 0x01, 't'}), 0},
      {"number", B({0x0A, 0x01, 't', 0x10, 0x07}), 1},
      {"number and text", B({0x0A, 0x01, 't', 0x10, 0x07, 0x1A, 0x01, 'x'}), 2},
      {"all three",
       B({0x0A, 0x01, 't', 0x10, 0x07, 0x1A, 0x01, 'x', 0x22, 0x01, 'y'}), 3},
  };
  for (const Case& test_case : cases) {
    basic::CPBMessageDecoder decoder;
    ASSERT_TRUE(decoder.Decode(test_case.bytes.data(), test_case.bytes.size()))
        << test_case.name;
    const UserInfoItem item = DecodeProfileItem(decoder);
    EXPECT_EQ(item.key, "t") << test_case.name;
    EXPECT_EQ(item.value_type, test_case.value_type) << test_case.name;
  }
}

TEST(RelationshipCodecTest, RelationWords) {
  // A is the user who asks and B the other one, so "AWithB" puts B in the user's own list and
  // "BWithA" the user in B's. An empty word has to read as no relation.
  EXPECT_EQ(DecodeRelationWord("CheckResult_Type_AWithB"),
            RelationType::kInMyFriendList);
  EXPECT_EQ(DecodeRelationWord("CheckResult_Type_BWithA"),
            RelationType::kInOtherFriendList);
  EXPECT_EQ(DecodeRelationWord("CheckResult_Type_BothWay"),
            RelationType::kBothFriend);
  EXPECT_EQ(DecodeRelationWord("CheckResult_Type_NoRelation"),
            RelationType::kNone);
  EXPECT_EQ(DecodeRelationWord(""), RelationType::kNone);
}

// ---- Friendship operations ----

TEST(FriendshipCodecTest, AddSourceWord) {
  // The prefix is put in front unless the source already contains it. The last row shows that it
  // may stand anywhere: "xAddSource_Type_y" goes out as it is, without a second prefix. An empty
  // source gets a word of its own.
  const std::pair<const char*, const char*> cases[] = {
      {"", "AddSource_Type_Unknow"},
      {"web", "AddSource_Type_web"},
      {"AddSource_Type_Web", "AddSource_Type_Web"},
      {"xAddSource_Type_y", "xAddSource_Type_y"},
  };
  for (const auto& [source, word] : cases)
    EXPECT_EQ(FriendshipCodec::AddSourceWord(source), word) << source;
}

TEST(FriendshipCodecTest, AddFriendRequest) {
  AddFriendParam param;
  // The user id is set to show that it does not travel: the expected bytes name the user by tiny
  // id 5 alone.
  param.user_id = "bob";
  param.tiny_id = 5;
  param.remark = "r";
  param.group_name = "g";
  param.add_source = "web";
  param.add_wording = "hi";
  param.add_type = FriendType::kBoth;
  // The length 0x20 is 32 and counts the user's five fields: 2 for the tiny id, 3 each for remark
  // and group, 20 for the source with its header, and 4 for the wording. Changing the source or
  // another text means working it out again.
  EXPECT_EQ(Body(FriendshipCodec::EncodeAddFriendRequest(7, param)),
            B({0x08, 0x07,                // 1: own tiny id
               0x12, 0x20,                // 2: the user
               0x08, 0x05,                //   1: tiny id
               0x12, 0x01, 'r',           //   2: remark
               0x1A, 0x01, 'g',           //   3: group
               0x22, 0x12}) +             //   4: source word
                "AddSource_Type_web" +    //
                B({0x2A, 0x02, 'h', 'i',  //   5: wording
                   0x1A, 0x0D}) +         // 3: type
                "Add_Type_Both");
}

TEST(FriendshipCodecTest, AddFriendRequestTypeWord) {
  // An empty parameter: 1: 7, 2: {1: 5, 2: "", 3: "", 4: unknown source,
  // 5: ""}, then the type word when there is one.
  const std::string head = B({0x08, 0x07, 0x12, 0x1F, 0x08, 0x05, 0x12, 0x00,
                              0x1A, 0x00, 0x22, 0x15}) +
                           "AddSource_Type_Unknow" + B({0x2A, 0x00});
  // Types 1 and 2 add field 3 with a word of 15 or 13 letters. Type 3 has no word, and the field
  // is left out altogether, unlike the empty strings in the head, which are written with length 0.
  const struct {
    int type;
    std::string tail;
  } cases[] = {
      {1, B({0x1A, 0x0F}) + "Add_Type_Single"},
      {2, B({0x1A, 0x0D}) + "Add_Type_Both"},
      {3, ""},
  };
  for (const auto& test_case : cases) {
    AddFriendParam param;
    param.tiny_id = 5;
    param.add_type = static_cast<FriendType>(test_case.type);
    EXPECT_EQ(Body(FriendshipCodec::EncodeAddFriendRequest(7, param)),
              head + test_case.tail)
        << test_case.type;
  }
}

TEST(FriendshipCodecTest, RespondFriendApplicationRequest) {
  // Type 9 has no word, yet its field 4 is still written, with length 0. The encoder does not
  // refuse such a type, so that check belongs to its caller.
  const std::pair<int, std::string> cases[] = {
      {1, "Response_Action_Agree"},
      {2, "Response_Action_AgreeAndAdd"},
      {3, "Response_Action_Reject"},
      {9, ""},
  };
  for (const auto& [type, word] : cases) {
    FriendResponse response;
    response.user_id = "alice";
    response.tiny_id = 5;
    response.remark = "x";
    response.response_type = type;
    // 2: {1: 5, 2: "x", 4: word}; its length is 2 + 3 + 2 + the word.
    const int length = 7 + static_cast<int>(word.size());
    // With "Response_Action_Agree", 21 letters, the inner length is 7 + 21 = 28. For type 9 it is
    // 7. The user id "alice" is not sent.
    EXPECT_EQ(Body(FriendshipCodec::EncodeRespondFriendApplicationRequest(
                  7, response)),
              B({0x08, 0x07, 0x12, length, 0x08, 0x05, 0x12, 0x01, 'x', 0x22,
                 static_cast<int>(word.size())}) +
                  word)
        << type;
  }
}

TEST(FriendshipCodecTest, DeleteAndCheckRequests) {
  const std::vector<uint64_t> tiny_ids = {5, 300};
  // The ids are not packed: the tag 0x10 is repeated before each. 300 takes two bytes, as 300 = 2
  // * 128 + 44, which gives 0xAC (44 with the continuation bit) and 0x02.
  const std::string head = B({0x08, 0x07,          // 1: own tiny id
                              0x10, 0x05,          // 2: 5
                              0x10, 0xAC, 0x02});  // 2: 300
  EXPECT_EQ(Body(FriendshipCodec::EncodeDeleteFriendsRequest(
                7, FriendType::kBoth, tiny_ids)),
            head + B({0x1A, 0x10}) + "Delete_Type_Both");
  EXPECT_EQ(Body(FriendshipCodec::EncodeDeleteFriendsRequest(
                7, FriendType::kSingle, tiny_ids)),
            head + B({0x1A, 0x12}) + "Delete_Type_Single");
  // The check request has words of its own for the same two types. The single one is spelled
  // "Singal" on the wire, 23 letters or 0x17, and the encoder has to send exactly that.
  EXPECT_EQ(Body(FriendshipCodec::EncodeCheckFriendsRequest(
                7, FriendType::kSingle, tiny_ids)),
            head + B({0x1A, 0x17}) + "CheckResult_Type_Singal");
  EXPECT_EQ(Body(FriendshipCodec::EncodeCheckFriendsRequest(
                7, FriendType::kBoth, tiny_ids)),
            head + B({0x1A, 0x15}) + "CheckResult_Type_Both");
  // A type without a word drops field 3, as in the add request.
  EXPECT_EQ(Body(FriendshipCodec::EncodeCheckFriendsRequest(
                7, static_cast<FriendType>(3), tiny_ids)),
            head);
}

TEST(FriendshipCodecTest, AddAndAnswerRepliesReadTheirFirstResult) {
  // 1: {1: 5, 2: 7, 3: "no"}, 1: {1: 6, 2: 0}.
  const std::string two_results =
      B({0x0A, 0x08, 0x08, 0x05, 0x10, 0x07, 0x1A, 0x02, 'n', 'o', 0x0A, 0x04,
         0x08, 0x06, 0x10, 0x00});
  // Both decoders have the same signature and must treat this body alike, so they are called
  // through a pointer.
  for (auto decode :
       {&FriendshipCodec::DecodeAddFriendResponse,
        &FriendshipCodec::DecodeRespondFriendApplicationResponse}) {
    FriendOperationResult result;
    // The reply knows tiny ids only. The user id is filled in by the caller, and the decoder has
    // to leave it alone while it sets the other three fields.
    result.user_id = "bob";
    ExpectReply(decode(Buf(two_results), &result), 0, "OK");
    EXPECT_EQ(result.user_id, "bob");
    EXPECT_EQ(result.tiny_id, 5u);
    // The codes tell the two results apart: 7 from the first, 0 from the second. A decoder that
    // let the later one win would turn a failure into a success.
    EXPECT_EQ(result.result_code, 7u);
    EXPECT_EQ(result.result_info, "no");
  }
}

TEST(FriendshipCodecTest, RepliesThatFail) {
  // The first row holds a result that would be a success for user 5; the error code 42 ahead of it
  // must keep it from being read. The empty body is an error and not a reply without results. The
  // last row promises 5 bytes and brings 1.
  struct Case {
    const char* name;
    std::string body;
    int code;
    const char* message;
  } cases[] = {
      {"server error, results all the same",
       kServerError + B({0x0A, 0x04, 0x08, 0x05, 0x10, 0x00}), 42, "bad"},
      {"empty", "", common::ERR_DECODE_RESPONSE_FAILED,
       "decode response failed"},
      {"cut short", B({0x0A, 0x05, 0x08}), common::ERR_DECODE_RESPONSE_FAILED,
       "decode response failed"},
  };
  // One body goes through three decoders, because add, delete and check must agree on what a
  // failed reply is and leave their lists empty.
  for (const Case& test_case : cases) {
    FriendOperationResult result;
    ExpectReply(
        FriendshipCodec::DecodeAddFriendResponse(Buf(test_case.body), &result),
        test_case.code, test_case.message);
    std::vector<FriendOperationResult> deleted;
    ExpectReply(FriendshipCodec::DecodeDeleteFriendsResponse(
                    Buf(test_case.body), &deleted),
                test_case.code, test_case.message);
    EXPECT_TRUE(deleted.empty()) << test_case.name;
    std::vector<FriendCheckResult> checked;
    ExpectReply(FriendshipCodec::DecodeCheckFriendsResponse(Buf(test_case.body),
                                                            &checked),
                test_case.code, test_case.message);
    EXPECT_TRUE(checked.empty()) << test_case.name;
  }
}

// An add or an answer that the service took without saying how it went for
// the user is no success.
TEST(FriendshipCodecTest, AddReplyWithoutResultIsAFailure) {
  // The body holds the error code 0 and no result at all, so code 0 alone is not enough for a
  // success here.
  FriendOperationResult result;
  ExpectReply(FriendshipCodec::DecodeAddFriendResponse(Buf(kNoError), &result),
              common::ERR_INTERNAL_ERROR, "unknown server error");
  ExpectReply(FriendshipCodec::DecodeRespondFriendApplicationResponse(
                  Buf(kNoError), &result),
              common::ERR_INTERNAL_ERROR, "unknown server error");
}

TEST(FriendshipCodecTest, DeleteReplySkipsResultsThatDoNotParse) {
  // The middle entry is one byte, 0xFF, a number that says it goes on and then ends. It costs that
  // entry and no other: the results for 5 and 300 on either side are kept, in order.
  const std::string body =
      B({0x0A, 0x08, 0x08, 0x05, 0x10, 0x00, 0x1A, 0x02, 'o', 'k',  // 5 ok
         0x0A, 0x01, 0xFF,                                          // broken
         0x0A, 0x05, 0x08, 0xAC, 0x02, 0x10, 0x09});                // 300: 9
  std::vector<FriendOperationResult> results;
  ExpectReply(FriendshipCodec::DecodeDeleteFriendsResponse(Buf(body), &results),
              0, "OK");
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(results[0].tiny_id, 5u);
  EXPECT_EQ(results[0].result_code, 0u);
  EXPECT_EQ(results[0].result_info, "ok");
  EXPECT_EQ(results[1].tiny_id, 300u);
  EXPECT_EQ(results[1].result_code, 9u);
  // Results carry tiny ids alone at this level; turning them into user ids is left to the caller.
  EXPECT_TRUE(results[0].user_id.empty());
}

TEST(FriendshipCodecTest, CheckReply) {
  // A result holds the tiny id in field 1, the relation word in 2, the code in 3 and the text in
  // 4. The first one has length 0x22, or 34: 2 + 26 + 2 + 4.
  const std::string body =
      B({0x0A, 0x22, 0x08, 0x05, 0x12, 0x18}) + "CheckResult_Type_BothWay" +
      B({0x18, 0x00, 0x22, 0x02, 'o', 'k',                       // 5: both ways
         0x0A, 0x07, 0x08, 0x06, 0x12, 0x01, 'x', 0x18, 0x03});  // 6: 3
  std::vector<FriendCheckResult> results;
  ExpectReply(FriendshipCodec::DecodeCheckFriendsResponse(Buf(body), &results),
              0, "OK");
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(results[0].tiny_id, 5u);
  EXPECT_EQ(results[0].relation_type, RelationType::kBothFriend);
  EXPECT_EQ(results[0].result_code, 0u);
  EXPECT_EQ(results[0].result_info, "ok");
  // The word "x" is unknown and reads as no relation. The entry stays in the list, with its code
  // 3.
  EXPECT_EQ(results[1].relation_type, RelationType::kNone);
  EXPECT_EQ(results[1].result_code, 3u);
}

// ---- Friend list and friend information ----

TEST(FriendListCodecTest, PagesEchoTheValuesOfThePreviousReply) {
  // The codec carries state between pages. It stores the two echo values of a reply and sends them
  // in fields 3 and 4 of the next request, so a listing needs one object from its first page to
  // its last, and Reset before it starts over.
  FriendListCodec codec;
  codec.Reset();
  EXPECT_EQ(Body(codec.EncodeGetFriendListRequest(7, 0)),
            B({0x08, 0x07, 0x10, 0x00, 0x18, 0x00, 0x20, 0x00}));

  // A profile item: the key in field 1, then a text in field 3. The group item further down has
  // its values in field 4, once per group.
  const std::string remark =
      B({0x0A, 0x11}) + "Tag_SNS_IM_Remark" + B({0x1A, 0x02, 'r', 'b'});
  const std::string nick =
      B({0x0A, 0x13}) + "Tag_Profile_IM_Nick" + B({0x1A, 0x03, 'B', 'o', 'b'});
  const std::string groups = B({0x0A, 0x10}) + "Tag_SNS_IM_Group" +
                             B({0x22, 0x02, 'g', '1', 0x22, 0x02, 'g', '2'});
  // The friend entry is 0x53, or 83 bytes long: 2 for the tiny id, 25 for the remark, 28 for the
  // nick name and 28 for the groups, each item counted with its two-byte header.
  const std::string page = B({0x0A, 0x53, 0x08, 0x05, 0x12, 0x17}) + remark +
                           B({0x12, 0x1A}) + nick + B({0x12, 0x1A}) + groups +
                           B({0x10, 0x0B,    // 2: first echo 11
                              0x18, 0x16,    // 3: second echo 22
                              0x28, 0x00,    // 5: not complete
                              0x30, 0x03});  // 6: next start 3
  uint64_t next = 0;
  // Starts as the opposite of what the page says, so that the check for false proves it was
  // written.
  bool complete = true;
  std::vector<FriendInfo> friends;
  ExpectReply(
      codec.DecodeGetFriendListResponse(Buf(page), &next, &complete, &friends),
      0, "OK");
  EXPECT_EQ(next, 3u);
  EXPECT_FALSE(complete);
  ASSERT_EQ(friends.size(), 1u);
  EXPECT_EQ(friends[0].tiny_id, 5u);
  EXPECT_TRUE(friends[0].user_id.empty());
  // The page holds no relation at all. Whoever is on the friend list is taken to be a friend both
  // ways.
  EXPECT_EQ(friends[0].relation_type, RelationType::kBothFriend);
  EXPECT_EQ(friends[0].remark, "rb");
  EXPECT_EQ(friends[0].nick_name, "Bob");
  EXPECT_EQ(friends[0].friend_groups, (std::set<std::string>{"g1", "g2"}));

  // The start index 3 comes from the caller, while 0x0B and 0x16 are the 11 and 22 that the codec
  // remembered from the page.
  EXPECT_EQ(Body(codec.EncodeGetFriendListRequest(7, 3)),
            B({0x08, 0x07, 0x10, 0x03, 0x18, 0x0B, 0x20, 0x16}));
  // After this the request is the same as the very first one. Without it, a new listing would
  // begin with the echoes of the old one.
  codec.Reset();
  EXPECT_EQ(Body(codec.EncodeGetFriendListRequest(7, 0)),
            B({0x08, 0x07, 0x10, 0x00, 0x18, 0x00, 0x20, 0x00}));
}

TEST(FriendListCodecTest, ServerErrorReadsNothingElse) {
  FriendListCodec codec;
  uint64_t next = 0;
  bool complete = false;
  std::vector<FriendInfo> friends;
  // The body also holds a friend and field 5 set to 1, which would mean complete. Behind an error
  // code neither may be taken over, or a failed listing would look finished.
  ExpectReply(codec.DecodeGetFriendListResponse(
                  Buf(kServerError + B({0x0A, 0x02, 0x08, 0x05, 0x28, 0x01})),
                  &next, &complete, &friends),
              42, "bad");
  EXPECT_TRUE(friends.empty());
  EXPECT_FALSE(complete);
}

TEST(FriendInfoCodecTest, GetRequestAndReply) {
  // The request and the reply must go through the same object: the codec notes who was asked for
  // and uses that to give the tiny ids in the reply their user ids again.
  FriendInfoCodec codec;
  FriendInfo alice;
  alice.user_id = "alice";
  alice.tiny_id = 5;
  FriendInfo bob;
  bob.user_id = "bob";
  bob.tiny_id = 300;
  EXPECT_EQ(Body(codec.EncodeGetFriendsInfoRequest(7, {alice, bob})),
            B({0x08, 0x07, 0x10, 0x05, 0x10, 0xAC, 0x02}));

  // The entry is 60 bytes, 0x3C: tiny id 2, code 2, text 4, relation word 25 and the profile item
  // 27. The relation is in field 4 and the items are in field 7.
  const std::string alice_entry =
      B({0x0A, 0x3C, 0x08, 0x05, 0x10, 0x00, 0x1A, 0x02, 'O', 'K', 0x22,
         0x17}) +
      "CheckResult_Type_AWithB" + B({0x3A, 0x19, 0x0A, 0x13}) +
      "Tag_Profile_IM_Nick" + B({0x1A, 0x02, 'A', 'l'});
  // Tiny id 999 was not in the request, so there is no user id to give it and the entry is
  // dropped: three entries come in and two results go out.
  const std::string stranger = B({0x0A, 0x03, 0x08, 0xE7, 0x07});  // 999
  const std::string bob_entry = B({0x0A, 0x0C, 0x08, 0xAC, 0x02, 0x10, 0x09,
                                   0x1A, 0x02, 'n', 'o', 0x22, 0x01, 'x'});
  std::vector<FriendInfoGetResult> results;
  // The time is handed in by the caller and ends up as last_update_time of the friend, as the
  // reply itself has none.
  ExpectReply(codec.DecodeGetFriendsInfoResponse(
                  Buf(alice_entry + stranger + bob_entry), 123456, &results),
              0, "OK");
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(results[0].user_id, "alice");
  EXPECT_EQ(results[0].relation_type, RelationType::kInMyFriendList);
  EXPECT_EQ(results[0].result_code, 0);
  EXPECT_EQ(results[0].result_info, "OK");
  EXPECT_EQ(results[0].friend_info.user_id, "alice");
  EXPECT_EQ(results[0].friend_info.tiny_id, 5u);
  EXPECT_EQ(results[0].friend_info.nick_name, "Al");
  // The relation is written both to the result and to the friend information inside it, and the
  // two have to agree.
  EXPECT_EQ(results[0].friend_info.relation_type,
            RelationType::kInMyFriendList);
  EXPECT_EQ(results[0].friend_info.last_update_time, 123456u);
  EXPECT_EQ(results[1].user_id, "bob");
  EXPECT_EQ(results[1].relation_type, RelationType::kNone);
  // A user whose lookup failed still gets a result with code 9 and the service's text, so the
  // caller can answer for everybody who was asked about.
  EXPECT_EQ(results[1].result_code, 9);
  EXPECT_EQ(results[1].result_info, "no");
}

TEST(FriendInfoCodecTest, UpdateRequest) {
  // The value type picks the field: a number goes to 2, a text to 3 and a list to 4. The last item
  // has no type and is sent as a key alone, without raising an error.
  UserInfoItem remark;
  remark.key = "Tag_SNS_IM_Remark";
  remark.value_type = UserInfoItem::kValueTypeString;
  remark.value_string = "r";
  UserInfoItem custom;
  custom.key = "Tag_SNS_Custom_x";
  custom.value_type = UserInfoItem::kValueTypeNumber;
  custom.value_number = 3;
  UserInfoItem group;
  group.key = "Tag_SNS_IM_Group";
  group.value_type = UserInfoItem::kValueTypeStringList;
  group.value_string_list = {"g"};
  UserInfoItem untyped;
  untyped.key = "Tag_Unknown";
  // The update for user 5 is 0x56, or 86 bytes: 2 for the tiny id, then 24, 22, 23 and 15 for the
  // four items with their headers.
  EXPECT_EQ(Body(FriendInfoCodec::EncodeSetFriendInfoRequest(
                7, 5, {remark, custom, group, untyped})),
            B({0x08, 0x07, 0x12, 0x56, 0x08, 0x05, 0x12, 0x16, 0x0A, 0x11}) +
                "Tag_SNS_IM_Remark" +
                B({0x1A, 0x01, 'r', 0x12, 0x14, 0x0A, 0x10}) +
                "Tag_SNS_Custom_x" + B({0x10, 0x03, 0x12, 0x15, 0x0A, 0x10}) +
                "Tag_SNS_IM_Group" +
                B({0x22, 0x01, 'g', 0x12, 0x0D, 0x0A, 0x0B}) + "Tag_Unknown");
}

TEST(FriendInfoCodecTest, UpdateReply) {
  // Here the code of the first result becomes the code of the whole reply, so row one fails with 9
  // although the service reported no error of its own. In the success row the message is empty and
  // not "OK", because the result's own text is taken as it stands.
  struct Case {
    const char* name;
    std::string body;
    int code;
    const char* message;
    uint64_t tiny_id;
  } cases[] = {
      {"first result taken",
       B({0x0A, 0x08, 0x08, 0x05, 0x10, 0x09, 0x1A, 0x02, 'n', 'o', 0x0A, 0x04,
          0x08, 0x06, 0x10, 0x00}),
       9, "no", 5},
      {"success", B({0x0A, 0x06, 0x08, 0x05, 0x10, 0x00, 0x1A, 0x00}), 0, "",
       5},
      {"no result", kNoError, common::ERR_INTERNAL_ERROR,
       "unknown server error", 0},
      {"server error", kServerError + B({0x0A, 0x02, 0x08, 0x05}), 42, "bad",
       0},
      {"empty", "", common::ERR_DECODE_RESPONSE_FAILED,
       "decode response failed", 0},
  };
  for (const Case& test_case : cases) {
    // Starts at 99 to show that the decoder writes it in every case: the rows that fail without a
    // result must bring it back to 0, and not leave an old value.
    uint64_t tiny_id = 99;
    ExpectReply(FriendInfoCodec::DecodeSetFriendInfoResponse(
                    Buf(test_case.body), &tiny_id),
                test_case.code, test_case.message);
    EXPECT_EQ(tiny_id, test_case.tiny_id) << test_case.name;
  }
}

// ---- Profiles ----

TEST(UserInfoCodecTest, GetRequestAndReply) {
  // As with friend information, one object serves the request and its reply, since the reply
  // refers to users by tiny id alone.
  UserInfoCodec codec;
  UserInfo alice;
  alice.user_id = "alice";
  alice.tiny_id = 5;
  // The sequences tell the service which version of the two halves of the profile is already
  // known. Bob has none, and his zeros are written out, not left away.
  alice.standard_sequence = 2;
  alice.custom_sequence = 3;
  UserInfo bob;
  bob.user_id = "bob";
  bob.tiny_id = 300;
  EXPECT_EQ(Body(codec.EncodeGetUsersInfoRequest(7, {alice, bob})),
            B({0x08, 0x07,                                      // own
               0x12, 0x06, 0x08, 0x05, 0x10, 0x02, 0x18, 0x03,  // alice
               0x12, 0x07, 0x08, 0xAC, 0x02, 0x10, 0x00, 0x18, 0x00}));

  // Alice's nick name carries a number and a text: the text counts.
  const std::string nick = B({0x0A, 0x13}) + "Tag_Profile_IM_Nick" +
                           B({0x10, 0x07, 0x1A, 0x02, 'A', 'l'});
  // A custom field with a number goes into the map of numbers under its full key, not into the one
  // for texts.
  const std::string custom =
      B({0x0A, 0x14}) + "Tag_Profile_Custom_n" + B({0x10, 0x09});
  // Alice's profile is 0x3D, or 61 bytes: 2 + 29 + 26 + 4. The users who were asked for end up in
  // one of two lists: updated for those sent with a profile, again for those named in field 2. 888
  // was not asked for and is dropped, while 42 in field 3 is handed on although nobody asked for
  // it.
  const std::string body =
      kNoError + B({0x0A, 0x3D, 0x08, 0x05, 0x12, 0x1B}) + nick +
      B({0x12, 0x18}) + custom +
      B({0x28, 0x04,                    // 5: standard sequence 4
         0x30, 0x05,                    // 6: custom sequence 5
         0x0A, 0x03, 0x08, 0xE7, 0x07,  // a profile not asked for
         0x10, 0xAC, 0x02,              // 2: bob again
         0x10, 0xF8, 0x06,              // 2: 888, not asked for
         0x18, 0x2A});                  // 3: 42
  std::vector<UserInfo> updated;
  std::vector<UserInfo> again;
  std::set<uint64_t> other;
  const imbase::Value reply = codec.DecodeGetUsersInfoResponse(
      Buf(body), 555, &updated, &again, &other);
  // The profile replies keep their code as an unsigned 64-bit number and say "SUCC" where the
  // friend replies say "OK", so ExpectReply does not fit here.
  EXPECT_EQ(reply.FindUint64Key(kReplyErrorCode), 0u);
  EXPECT_EQ(ReplyMessage(reply), "SUCC");
  ASSERT_EQ(updated.size(), 1u);
  EXPECT_EQ(updated[0].user_id, "alice");
  EXPECT_EQ(updated[0].tiny_id, 5u);
  EXPECT_EQ(updated[0].nick_name, "Al");
  EXPECT_EQ(updated[0].custom_info_number,
            (std::map<std::string, uint64_t>{{"Tag_Profile_Custom_n", 9}}));
  // The new sequences, 4 and 5, replace the 2 and 3 of the request. They have to be kept with the
  // profile for the next request to be right.
  EXPECT_EQ(updated[0].standard_sequence, 4u);
  EXPECT_EQ(updated[0].custom_sequence, 5u);
  EXPECT_EQ(updated[0].last_update_time, 555u);
  ASSERT_EQ(again.size(), 1u);
  EXPECT_EQ(again[0].user_id, "bob");
  EXPECT_EQ(other, (std::set<uint64_t>{42}));
}

TEST(UserInfoCodecTest, RepliesThatFail) {
  // The message may come from two fields, 1002 and 1003. The first wins when it holds something,
  // so with "y" and "z" both present the result is "y". The tag of 1003 is 1003 * 8 + 2 = 8026,
  // which is written 0xDA 0x3E.
  struct Case {
    const char* name;
    std::string body;
    uint64_t code;
    const char* message;
  } cases[] = {
      {"1003 when 1002 is empty", B({0xC8, 0x3E, 0x2A, 0xDA, 0x3E, 0x01, 'z'}),
       42, "z"},
      {"1002 first",
       B({0xC8, 0x3E, 0x2A, 0xD2, 0x3E, 0x01, 'y', 0xDA, 0x3E, 0x01, 'z'}), 42,
       "y"},
      {"empty", "", common::ERR_DECODE_RESPONSE_FAILED,
       "decode response data failed"},
      {"cut short", B({0x0A, 0x09, 0x08}), common::ERR_DECODE_RESPONSE_FAILED,
       "decode response data failed"},
  };
  for (const Case& test_case : cases) {
    UserInfoCodec codec;
    std::vector<UserInfo> updated;
    std::vector<UserInfo> again;
    std::set<uint64_t> other;
    imbase::Value reply = codec.DecodeGetUsersInfoResponse(
        Buf(test_case.body), 1, &updated, &again, &other);
    EXPECT_EQ(reply.FindUint64Key(kReplyErrorCode), test_case.code)
        << test_case.name;
    EXPECT_EQ(ReplyMessage(reply), test_case.message) << test_case.name;
    // The same bodies go through the decoder of the set reply, which must report the same code and
    // message.
    reply = UserInfoCodec::DecodeSetUserInfoResponse(Buf(test_case.body));
    EXPECT_EQ(reply.FindUint64Key(kReplyErrorCode), test_case.code)
        << test_case.name;
    EXPECT_EQ(ReplyMessage(reply), test_case.message) << test_case.name;
  }
  // Setting a profile has no result per user, so unlike an add or a friend update the bare code 0
  // is a success.
  const imbase::Value ok =
      UserInfoCodec::DecodeSetUserInfoResponse(Buf(kNoError));
  EXPECT_EQ(ok.FindUint64Key(kReplyErrorCode), 0u);
  EXPECT_EQ(ReplyMessage(ok), "SUCC");
}

TEST(UserInfoCodecTest, SetRequest) {
  UserInfoItem nick;
  nick.key = "Tag_Profile_IM_Nick";
  nick.value_type = UserInfoItem::kValueTypeString;
  nick.value_string = "N";
  UserInfoItem level;
  level.key = "Tag_Profile_IM_Level";
  level.value_type = UserInfoItem::kValueTypeNumber;
  level.value_number = 3;
  // A string list is not sent for a profile: the item goes out with its key alone, 22 bytes or
  // 0x16. This differs from the friend update, where a list travels in field 4.
  UserInfoItem list;
  list.key = "Tag_Profile_Custom_l";
  list.value_type = UserInfoItem::kValueTypeStringList;
  list.value_string_list = {"a"};
  EXPECT_EQ(
      Body(UserInfoCodec::EncodeSetUserInfoRequest(7, {nick, level, list})),
      B({0x08, 0x07, 0x12, 0x18, 0x0A, 0x13}) + "Tag_Profile_IM_Nick" +
          B({0x1A, 0x01, 'N', 0x12, 0x18, 0x0A, 0x14}) +
          "Tag_Profile_IM_Level" + B({0x10, 0x03, 0x12, 0x16, 0x0A, 0x14}) +
          "Tag_Profile_Custom_l");
}

// ---- Blobs of table userinfo ----

std::string Bytes(const std::vector<uint8_t>& blob) {
  // Makes the blob comparable with the strings that B builds.
  return std::string(blob.begin(), blob.end());
}

TEST(UserInfoBlobTest, CustomInformation) {
  // Numbers are entries of field 1 and texts entries of field 2. In both, the key is field 1 of
  // the entry and the value field 2.
  EXPECT_EQ(Bytes(EncodeCustomInfo({{"a", 1}}, {{"b", "x"}})),
            B({0x0A, 0x05, 0x0A, 0x01, 'a', 0x10, 0x01,          // number a: 1
               0x12, 0x06, 0x0A, 0x01, 'b', 0x12, 0x01, 'x'}));  // text b: x
  EXPECT_TRUE(EncodeCustomInfo({}, {}).empty());

  // A key twice: the first value stays.
  const std::string twice =
      B({0x0A, 0x05, 0x0A, 0x01, 'a',  0x10, 0x01, 0x0A, 0x05, 0x0A, 0x01,
         'a',  0x10, 0x02, 0x12, 0x06, 0x0A, 0x01, 'b',  0x12, 0x01, 'x'});
  std::map<std::string, uint64_t> numbers;
  std::map<std::string, std::string> texts;
  DecodeCustomInfo(reinterpret_cast<const uint8_t*>(twice.data()), twice.size(),
                   &numbers, &texts);
  EXPECT_EQ(numbers, (std::map<std::string, uint64_t>{{"a", 1}}));
  EXPECT_EQ(texts, (std::map<std::string, std::string>{{"b", "x"}}));

  // Claims an entry of 9 bytes and brings 1. The function returns nothing, so the maps staying
  // empty is the only sign of a failure; they are cleared first to make that visible.
  const std::string broken = B({0x0A, 0x09, 0x0A});
  numbers.clear();
  texts.clear();
  DecodeCustomInfo(reinterpret_cast<const uint8_t*>(broken.data()),
                   broken.size(), &numbers, &texts);
  // A null pointer with size 0 has to pass as a blob without entries.
  DecodeCustomInfo(nullptr, 0, &numbers, &texts);
  EXPECT_TRUE(numbers.empty());
  EXPECT_TRUE(texts.empty());
}

TEST(UserInfoBlobTest, FriendGroups) {
  // The groups are a set, so they are written in sorted order: "b" and "a" go in, "a" and "b" come
  // out. The same groups therefore give the same bytes however they were listed.
  EXPECT_EQ(Bytes(EncodeFriendGroups({"b", "a"})),
            B({0x0A, 0x01, 'a', 0x0A, 0x01, 'b'}));
  EXPECT_TRUE(EncodeFriendGroups({}).empty());
  // The first entry is a group name of length 0, which is skipped on reading.
  const std::string with_empty = B({0x0A, 0x00, 0x0A, 0x01, 'a'});
  std::set<std::string> groups;
  DecodeFriendGroups(reinterpret_cast<const uint8_t*>(with_empty.data()),
                     with_empty.size(), &groups);
  EXPECT_EQ(groups, (std::set<std::string>{"a"}));
}

// An empty blob is what a profile without custom fields, or a friend in no
// group, stores on every write: no line. Only an oversized blob is logged,
// and kept whole.
TEST(UserInfoBlobTest, OnlyAnOversizedBlobIsLogged) {
  common::test::LogCollector log;
  EXPECT_TRUE(EncodeCustomInfo({}, {}).empty());
  EXPECT_TRUE(EncodeFriendGroups({}).empty());
  // Shows the whole log on failure, so the unexpected line can be read at once.
  EXPECT_FALSE(log.Has("invalid byte_size")) << log.All();

  // 11000 letters put the blob above kMaxBlobSize. The next check makes sure of that, so the test
  // fails openly if the limit is raised beyond it.
  const std::vector<uint8_t> big =
      EncodeCustomInfo({}, {{"Tag_Profile_Custom_big", std::string(11000, 'x')}});
  EXPECT_GT(big.size(), kMaxBlobSize);
  // The logged size is that of the full blob, and the blob returned has more than the limit, so
  // nothing was cut off.
  EXPECT_EQ(log.LevelOf("invalid byte_size:" + std::to_string(big.size())),
            LogLevel::kError)
      << log.All();
}

// A failure is an error; the answer of work the module stopped itself, at a
// logout, is not.
TEST(RelationshipUtilTest, OnlyRealFailuresAreLoggedAsErrors) {
  common::test::LogCollector log;
  LogErrorCode(common::ERR_PENDING_REQUEST_ABORTED, "");
  LogErrorCode(6010, "busy");
  // 6222 is the number behind ERR_PENDING_REQUEST_ABORTED, written out because the log line holds
  // it as text. It has to appear at the info level, while the ordinary failure 6010 below is an
  // error.
  EXPECT_EQ(log.LevelOf("error_code:6222|error_message:"), LogLevel::kInfo)
      << log.All();
  EXPECT_EQ(log.LevelOf("error_code:6010|error_message:busy"),
            LogLevel::kError);
}

// ---- Friend groups ----

// One result item {1: tiny id, <code field>: code, <info field>: info}
// with a one-byte tiny id, code and info.
std::string ResultItem(int tiny_id, int code_field, int code, char info) {
  // Field numbers become tags by shifting: code field 2 gives 0x10, and the info field after it is
  // (3 << 3) | 2 = 0x1A. The length is fixed at 7, 2 + 2 + 3, which holds as long as the tiny id
  // and the code stay below 128.
  return B({0x0A, 0x07, 0x08, tiny_id, code_field << 3, code,
            ((code_field + 1) << 3) | 2, 0x01, info});
}

// Puts a whole list into one string, "tiny id:code:info:user id " for each, so one comparison
// covers the count, the order and the fields. An empty user id leaves the last colon bare, as in
// "5:0:a: ".
std::string Results(const std::vector<FriendOperationResult>& results) {
  std::string text;
  for (const FriendOperationResult& result : results) {
    text += std::to_string(result.tiny_id) + ":" +
            std::to_string(result.result_code) + ":" + result.result_info +
            ":" + result.user_id + " ";
  }
  return text;
}

TEST(FriendGroupCodecTest, GetRequest) {
  // The head is sent whether or not groups are named; without names, field 4 is simply absent. The
  // 20 letters of the word are the 0x14 before it.
  const std::string head =
      B({0x08, 0x07, 0x10, 0x00, 0x1A, 0x14}) + "Need_Friend_Type_Yes";
  EXPECT_EQ(Body(FriendGroupCodec::EncodeGetFriendGroupRequest(7, {"a", "bc"})),
            head + B({0x22, 0x01, 'a', 0x22, 0x02, 'b', 'c'}));
  EXPECT_EQ(Body(FriendGroupCodec::EncodeGetFriendGroupRequest(7, {})), head);
}

TEST(FriendGroupCodecTest, GetReply) {
  // 1: {1: "g", 3: 5, 3: 300}, 1: (does not parse), 1: {1: "h"}.
  const std::string body =
      kNoError + B({0x0A, 0x08, 0x0A, 0x01, 'g', 0x18, 0x05, 0x18, 0xAC, 0x02,
                    0x0A, 0x02, 0xFF, 0xFF, 0x0A, 0x03, 0x0A, 0x01, 'h'});
  std::vector<FriendGroup> groups;
  ExpectReply(
      FriendGroupCodec::DecodeGetFriendGroupResponse(Buf(body), &groups), 0,
      "OK");
  ASSERT_EQ(groups.size(), 2u);
  EXPECT_EQ(groups[0].group_name, "g");
  // Members come as tiny ids in a repeated field 3. The user id list next to it stays empty, as
  // the codec has no user ids to put there.
  EXPECT_EQ(groups[0].tiny_id_list, (std::vector<uint64_t>{5, 300}));
  EXPECT_TRUE(groups[0].user_id_list.empty());
  // The entry of two 0xFF bytes does not parse and is passed over. Group "h" behind it is still
  // read, and it shows that a group may come without members.
  EXPECT_EQ(groups[1].group_name, "h");
  EXPECT_TRUE(groups[1].tiny_id_list.empty());

  groups.clear();
  // A group follows the error code in this body. It must not be added, or a failed call would hand
  // back part of a list.
  ExpectReply(
      FriendGroupCodec::DecodeGetFriendGroupResponse(
          Buf(kServerError + B({0x0A, 0x03, 0x0A, 0x01, 'g'})), &groups),
      42, "bad");
  EXPECT_TRUE(groups.empty());
  ExpectReply(FriendGroupCodec::DecodeGetFriendGroupResponse(Buf(""), &groups),
              common::ERR_DECODE_RESPONSE_FAILED, "decode response failed");
}

TEST(FriendGroupCodecTest, CreateDeleteAndUpdateRequests) {
  EXPECT_EQ(
      Body(FriendGroupCodec::EncodeCreateFriendGroupRequest(7, "g", {5, 300})),
      B({0x08, 0x07, 0x12, 0x01, 'g', 0x18, 0x05, 0x18, 0xAC, 0x02}));
  // A group without members is valid: the request ends after the name.
  EXPECT_EQ(Body(FriendGroupCodec::EncodeCreateFriendGroupRequest(7, "g", {})),
            B({0x08, 0x07, 0x12, 0x01, 'g'}));
  // Several groups are deleted at once by repeating field 2, the field that holds the single name
  // when creating.
  EXPECT_EQ(
      Body(FriendGroupCodec::EncodeDeleteFriendGroupRequest(7, {"a", "b"})),
      B({0x08, 0x07, 0x12, 0x01, 'a', 0x12, 0x01, 'b'}));
  // A rename: the new name, no member.
  EXPECT_EQ(Body(FriendGroupCodec::EncodeModifyFriendGroupRequest(7, "g", "n",
                                                                  true, {})),
            B({0x08, 0x07, 0x12, 0x01, 'g', 0x1A, 0x01, 'n'}));
  // Moves: no new name, 4: {1: tiny id, 2: word} per member.
  EXPECT_EQ(
      Body(FriendGroupCodec::EncodeModifyFriendGroupRequest(7, "g", "", false,
                                                            {5})),
      B({0x08, 0x07, 0x12, 0x01, 'g', 0x22, 0x16, 0x08, 0x05, 0x12, 0x12}) +
          "Update_Type_Delete");
  EXPECT_EQ(
      Body(FriendGroupCodec::EncodeModifyFriendGroupRequest(7, "g", "", true,
                                                            {5, 6})),
      B({0x08, 0x07, 0x12, 0x01, 'g', 0x22, 0x13, 0x08, 0x05, 0x12, 0x0F}) +
          "Update_Type_Add" + B({0x22, 0x13, 0x08, 0x06, 0x12, 0x0F}) +
          "Update_Type_Add");
}

// The create reply's items hold code and info in fields 2 and 3, the update
// reply's in 3 and 4.
TEST(FriendGroupCodecTest, CreateAndUpdateRepliesReadTheirOwnFields) {
  // One item is laid out for each of the two replies, and both decoders get both. What a decoder
  // reads from the item meant for the other shows whether it looks at its own fields.
  const std::string items = ResultItem(5, 2, 0, 'a') + ResultItem(6, 3, 9, 'b');
  std::vector<FriendOperationResult> created;
  ExpectReply(FriendGroupCodec::DecodeCreateFriendGroupResponse(
                  Buf(kNoError + items), &created),
              0, "OK");
  // For item 6, the create decoder finds no field 2, so the code is 0, and a number where it
  // expects the text, so the text is empty.
  EXPECT_EQ(Results(created), "5:0:a: 6:0:: ");
  std::vector<FriendOperationResult> moved;
  ExpectReply(FriendGroupCodec::DecodeModifyFriendGroupResponse(
                  Buf(kNoError + items), &moved),
              0, "OK");
  // The mirror image: for item 5, field 3 is a text and not a number, so the code stays 0, and
  // field 4 does not exist. Neither mismatch makes the item or the reply fail.
  EXPECT_EQ(Results(moved), "5:0:: 6:9:b: ");

  moved.clear();
  ExpectReply(FriendGroupCodec::DecodeModifyFriendGroupResponse(
                  Buf(kServerError + items), &moved),
              42, "bad");
  EXPECT_TRUE(moved.empty());
  // The delete reply has no items, so its decoder takes nothing but the body and returns the code
  // and the message.
  ExpectReply(FriendGroupCodec::DecodeDeleteFriendGroupResponse(Buf(kNoError)),
              0, "OK");
  ExpectReply(
      FriendGroupCodec::DecodeDeleteFriendGroupResponse(Buf(kServerError)), 42,
      "bad");
  ExpectReply(FriendGroupCodec::DecodeDeleteFriendGroupResponse(Buf("")),
              common::ERR_DECODE_RESPONSE_FAILED, "decode response failed");
}

// ---- Black list ----

TEST(FriendBlackListCodecTest, Requests) {
  // 1: own tiny id, 2: start index, 3: page size 1000, 4: sequence.
  EXPECT_EQ(Body(FriendBlackListCodec::EncodeGetBlackListRequest(7, 3, 9)),
            B({0x08, 0x07, 0x10, 0x03, 0x18, 0xE8, 0x07, 0x20, 0x09}));
  EXPECT_EQ(Body(FriendBlackListCodec::EncodeAddBlackListRequest(7, {5, 300})),
            B({0x08, 0x07, 0x10, 0x05, 0x10, 0xAC, 0x02}));
}

TEST(FriendBlackListCodecTest, Replies) {
  // 1: {1: 5}, 1: {1: 300}, 2: next start 2, 3: sequence 11.
  const std::string page = B({0x0A, 0x02, 0x08, 0x05, 0x0A, 0x03, 0x08, 0xAC,
                              0x02, 0x10, 0x02, 0x18, 0x0B});
  uint64_t next = 99;
  uint64_t sequence = 99;
  // Holds an entry before the call to show that the decoder appends: 5 and 300 come after the 1.
  // Pages can so be gathered in one list, and a caller that wants a fresh one has to clear it.
  std::vector<uint64_t> tiny_ids = {1};
  ExpectReply(FriendBlackListCodec::DecodeGetBlackListResponse(
                  Buf(kNoError + page), &next, &sequence, &tiny_ids),
              0, "OK");
  EXPECT_EQ(tiny_ids, (std::vector<uint64_t>{1, 5, 300}));
  EXPECT_EQ(next, 2u);
  EXPECT_EQ(sequence, 11u);

  // A failed page writes nothing.
  next = sequence = 99;
  tiny_ids.clear();
  ExpectReply(FriendBlackListCodec::DecodeGetBlackListResponse(
                  Buf(kServerError + page), &next, &sequence, &tiny_ids),
              42, "bad");
  EXPECT_EQ(next, 99u);
  EXPECT_EQ(sequence, 99u);
  EXPECT_TRUE(tiny_ids.empty());

  std::vector<FriendOperationResult> results;
  // The items of this reply have the code in field 2 and the text in field 3, like those of the
  // create reply for groups.
  ExpectReply(
      FriendBlackListCodec::DecodeAddBlackListResponse(
          Buf(kNoError + ResultItem(5, 2, 0, 'a') + ResultItem(6, 2, 8, 'b')),
          &results),
      0, "OK");
  EXPECT_EQ(Results(results), "5:0:a: 6:8:b: ");
}

// ---- Friend applications ----

TEST(FriendApplicationCodecTest, Requests) {
  // Both kinds of application are asked for in one request. Start 3 and sequence 9 come from the
  // caller; the 0x64 in field 4, which is 100, is fixed in the codec.
  EXPECT_EQ(
      Body(FriendApplicationCodec::EncodeGetApplicationListRequest(7, 3, 9)),
      B({0x08, 0x07, 0x12, 0x12}) + "Pendency_Type_Both" +
          B({0x18, 0x03, 0x20, 0x64, 0x28, 0x09}));
  EXPECT_EQ(
      Body(FriendApplicationCodec::EncodeSetApplicationListReadRequest(7, 300)),
      B({0x08, 0x07, 0x10, 0xAC, 0x02}));
  // The word depends on the type, with lengths 20, 21 and 18. Type 9 has none, so field 2 is left
  // out and the request goes on with the tiny id in field 3.
  const struct {
    int type;
    std::string field;
  } cases[] = {
      {1, B({0x12, 0x14}) + "Pendency_Type_ComeIn"},
      {2, B({0x12, 0x15}) + "Pendency_Type_SendOut"},
      {3, B({0x12, 0x12}) + "Pendency_Type_Both"},
      {9, ""},
  };
  for (const auto& test_case : cases) {
    EXPECT_EQ(Body(FriendApplicationCodec::EncodeDeleteApplicationRequest(
                  7, 5, static_cast<FriendApplicationType>(test_case.type))),
              B({0x08, 0x07}) + test_case.field + B({0x18, 0x05}))
        << test_case.type;
  }
}

TEST(FriendApplicationCodecTest, ListReply) {
  // The first application is 0x23, or 35 bytes: 2 + 2 + 3 + 3 + 3 for the tiny id, the time and
  // the three texts, and 22 for the type word. The second has no texts and no time, which is
  // valid.
  const std::string page =
      // 1: {1: 5, 2: 10, 3: "s", 4: "w", 5: "n", 6: come in}
      B({0x0A, 0x23, 0x08, 0x05, 0x10, 0x0A, 0x1A, 0x01, 's', 0x22, 0x01, 'w',
         0x2A, 0x01, 'n', 0x32, 0x14}) +
      "Pendency_Type_ComeIn" +
      // 1: {1: 300, 6: send out}
      B({0x0A, 0x1A, 0x08, 0xAC, 0x02, 0x32, 0x15}) + "Pendency_Type_SendOut" +
      // 1: {1: 6, 6: both}
      B({0x0A, 0x16, 0x08, 0x06, 0x32, 0x12}) + "Pendency_Type_Both" +
      // 2: next start 2, 3: unread 4, 4: sequence 11.
      B({0x10, 0x02, 0x18, 0x04, 0x20, 0x0B});
  // Start at 99, which none of the page's values is, so the checks for 2, 11 and 4 prove that all
  // three were written.
  uint64_t next = 99;
  uint64_t sequence = 99;
  uint64_t unread = 99;
  std::vector<FriendApplication> applications;
  ExpectReply(
      FriendApplicationCodec::DecodeGetApplicationListResponse(
          Buf(kNoError + page), &next, &sequence, &unread, &applications),
      0, "OK");
  EXPECT_EQ(next, 2u);
  EXPECT_EQ(sequence, 11u);
  EXPECT_EQ(unread, 4u);
  ASSERT_EQ(applications.size(), 3u);
  EXPECT_EQ(applications[0].tiny_id, 5u);
  EXPECT_EQ(applications[0].add_time, 10u);
  EXPECT_EQ(applications[0].add_source, "s");
  EXPECT_EQ(applications[0].add_wording, "w");
  EXPECT_EQ(applications[0].nick_name, "n");
  EXPECT_EQ(applications[0].application_type, FriendApplicationType::kComeIn);
  // The reply gives a tiny id and a nick name but neither a user id nor a face url. Both have to
  // be filled in by a later lookup.
  EXPECT_TRUE(applications[0].user_id.empty());
  EXPECT_TRUE(applications[0].face_url.empty());
  EXPECT_EQ(applications[1].tiny_id, 300u);
  EXPECT_EQ(applications[1].application_type, FriendApplicationType::kSendOut);
  // "Both" is a word for requests and not the direction of one application, so it is read as type
  // 0. The application itself stays in the list.
  EXPECT_EQ(static_cast<int>(applications[2].application_type), 0);

  next = sequence = unread = 99;
  applications.clear();
  ExpectReply(
      FriendApplicationCodec::DecodeGetApplicationListResponse(
          Buf(kServerError + page), &next, &sequence, &unread, &applications),
      42, "bad");
  // All three still at 99 give 297. The page behind the error code would have made it 2 + 11 + 4 =
  // 17.
  EXPECT_EQ(next + sequence + unread, 3u * 99);
  EXPECT_TRUE(applications.empty());
  ExpectReply(FriendApplicationCodec::DecodeSetApplicationListReadResponse(
                  Buf(kServerError)),
              42, "bad");
}

// ---- Receive options ----

void ExpectOptionReply(const imbase::Value& reply,
                       int code,
                       const char* message) {
  // The receive option replies have their own accessors, which must give the same answers as the
  // general ones would. The two keys are checked by name as well, since code that reads the value
  // directly depends on them.
  EXPECT_EQ(UserReceiveMessageOptionCodec::ReplyCode(reply), code);
  EXPECT_EQ(UserReceiveMessageOptionCodec::ReplyMessage(reply), message);
  EXPECT_TRUE(reply.FindKey("uint32_code"));
  EXPECT_TRUE(reply.FindStringKey("bytes_err_msg"));
}

TEST(UserReceiveMessageOptionCodecTest, Requests) {
  using Codec = UserReceiveMessageOptionCodec;
  EXPECT_EQ(Body(Codec::EncodeGetUserReceiveMessageOptionRequest(7, 9)),
            B({0x08, 0x07, 0x10, 0x09}));
  // Tiny ids ascending; the option one below the enumeration.
  const struct {
    // An int, so that 0 can be tried, which is below the first option.
    int option;
    std::string field;
  } cases[] = {
      {1, B({0x18, 0x00})},
      {2, B({0x18, 0x01})},
      {3, B({0x18, 0x02})},
      {0, B({0x18, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F})},
  };
  for (const auto& test_case : cases) {
    // The service counts from 0 and the enumeration from 1. Option 0 therefore becomes -1, sent as
    // the unsigned 32-bit number 0xFFFFFFFF: four bytes 0xFF and a last 0x0F.
    EXPECT_EQ(Body(Codec::EncodeSetUserReceiveMessageOptionRequest(
                  7, {300, 5},
                  static_cast<UserMessageReceiveOption>(test_case.option))),
              B({0x08, 0x07, 0x10, 0x05, 0x10, 0xAC, 0x02}) + test_case.field)
        << test_case.option;
  }
}

TEST(UserReceiveMessageOptionCodecTest, GetReply) {
  using Codec = UserReceiveMessageOptionCodec;
  const std::string peers =
      // 2: sequence 11
      B({0x10, 0x0B,
         // 3: {1: 300, 2: 1}, 3: {1: 5, 2: 2}, 3: {1: 5, 2: 0}, 3: {1: 6, 2: 7}
         0x1A, 0x05, 0x08, 0xAC, 0x02, 0x10, 0x01, 0x1A, 0x04, 0x08, 0x05, 0x10,
         0x02, 0x1A, 0x04, 0x08, 0x05, 0x10, 0x00, 0x1A, 0x04, 0x08, 0x06, 0x10,
         0x07});
  // Values go up by one on the way in: 1 for user 300 becomes kNotReceive. User 5 comes twice,
  // with 2 and then 0, and the first stays, giving kReceiveNotPush. User 6 has 7, which matches no
  // option, so the entry is kept with the zero value.
  const std::map<uint64_t, UserMessageReceiveOption> expected = {
      {300, UserMessageReceiveOption::kNotReceive},
      {5, UserMessageReceiveOption::kReceiveNotPush},
      {6, UserMessageReceiveOption{}},
  };
  // No result, a result of code 0, an empty result: success.
  for (const std::string& result :
       {std::string(), B({0x0A, 0x02, 0x08, 0x00}), B({0x0A, 0x00})}) {
    // Fresh for each round, because the first value for a user stays and leftovers would hide a
    // reply that was not read.
    uint64_t sequence = 0;
    std::map<uint64_t, UserMessageReceiveOption> options;
    ExpectOptionReply(Codec::DecodeGetMessageReceiveOptionResponse(
                          Buf(result + peers), &sequence, &options),
                      0, "OK");
    EXPECT_EQ(sequence, 11u);
    EXPECT_EQ(options, expected);
  }

  // 1: {1: 42, 2: "no"}: nothing else is read.
  uint64_t sequence = 99;
  std::map<uint64_t, UserMessageReceiveOption> options;
  // The result message of 6 bytes holds 42 and "no". The same peers follow as in the rounds
  // before, so the untouched sequence and the empty map are due to the code alone.
  ExpectOptionReply(
      Codec::DecodeGetMessageReceiveOptionResponse(
          Buf(B({0x0A, 0x06, 0x08, 0x2A, 0x12, 0x02, 'n', 'o'}) + peers),
          &sequence, &options),
      42, "no");
  EXPECT_EQ(sequence, 99u);
  EXPECT_TRUE(options.empty());
  ExpectOptionReply(Codec::DecodeGetMessageReceiveOptionResponse(
                        Buf(B({0xFF})), &sequence, &options),
                    common::ERR_DECODE_RESPONSE_FAILED,
                    "decode response failed");
  // The reply to a change has just the new sequence in field 2, 0x0C or 12. Without a result in
  // field 1 it counts as a success, as for the get reply.
  ExpectOptionReply(Codec::DecodeSetUserReceiveMessageOptionResponse(
                        Buf(B({0x10, 0x0C})), &sequence),
                    0, "OK");
  EXPECT_EQ(sequence, 12u);
}

TEST(UserReceiveMessageOptionCodecTest, StoredCopy) {
  using Codec = UserReceiveMessageOptionCodec;
  // The stored form is not the wire form: users are named by user id, and the option is kept at
  // its own value. kNotReceive is 2 here, where the request to the service has 1. Mixing the two
  // up would shift every option by one.
  const std::string blob = B({0x0A, 0x05, 0x0A, 0x01, 'a', 0x10, 0x02, 0x0A,
                              0x05, 0x0A, 0x01, 'b', 0x10, 0x03});
  // The map is given with "b" first and written with "a" first, so equal options give equal blobs.
  EXPECT_EQ(
      Codec::EncodeOptionBlob({{"b", UserMessageReceiveOption::kReceiveNotPush},
                               {"a", UserMessageReceiveOption::kNotReceive}}),
      blob);
  EXPECT_EQ(Codec::EncodeOptionBlob({}), "");

  Codec::OptionMap options;
  // "a" twice keeps its first; "c" at 1 and an entry without a user id are
  // dropped.
  EXPECT_TRUE(Codec::DecodeOptionBlob(
      blob + B({0x0A, 0x05, 0x0A, 0x01, 'a', 0x10, 0x03, 0x0A, 0x05, 0x0A, 0x01,
                'c', 0x10, 0x01, 0x0A, 0x02, 0x10, 0x02}),
      &options));
  // The second "a" has 3 and loses to the 2 read before it. Dropping single entries does not make
  // the call fail: it returned true.
  EXPECT_EQ(options, (Codec::OptionMap{
                         {"a", UserMessageReceiveOption::kNotReceive},
                         {"b", UserMessageReceiveOption::kReceiveNotPush}}));
  // An empty blob is valid and means no options. The two entries from the call before are gone, so
  // the decoder replaces the map and does not add to it.
  EXPECT_TRUE(Codec::DecodeOptionBlob("", &options));
  EXPECT_TRUE(options.empty());
  // Claims 9 bytes and has 1. The false return is what tells this from the empty blob above, since
  // the map is empty in both cases.
  EXPECT_FALSE(Codec::DecodeOptionBlob(B({0x0A, 0x09, 0x0A}), &options));
  EXPECT_TRUE(options.empty());
}

}  // namespace
}  // namespace relationship
}  // namespace im
