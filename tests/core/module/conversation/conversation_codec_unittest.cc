// The conversation module's byte layouts against bytes written by hand: the
// content blob of table `session`, and the bodies of the list, pin and
// delete commands.

#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

#include "core/basic/yr_copy_on_write_buffer.h"
#include "core/common/jov_error_code.h"
#include "core/include/im_message_element.h"
#include "core/module/conversation/codec/conversation_operator_codec.h"
#include "core/module/conversation/codec/conversation_reply.h"
#include "core/module/conversation/codec/get_conversation_list_codec.h"
#include "core/module/conversation/conversation_content_codec.h"
#include "gtest/gtest.h"
#include "tests/core/module/conversation/conversation_test_support.h"
#include "tests/core/module/utility/wire_bytes.h"

namespace im {
namespace conversation {
namespace {

using im::test::wire::Cat;
using im::test::wire::M;
using im::test::wire::S;
using im::test::wire::V;

constexpr uint64_t kSelf = test::kSelfTinyID;
constexpr uint64_t kBob = test::kBobTinyID;
using test::Buf;
using test::C2CRecord;
using test::GroupRecord;
using test::Str;

std::string Bytes(std::initializer_list<int> bytes) {
  std::string out;
  for (int byte : bytes)
    out.push_back(static_cast<char>(byte));
  return out;
}

std::string Str(const std::vector<uint8_t>& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

std::vector<uint8_t> Vec(const std::string& bytes) {
  return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

ConversationGroupAtInfo AtInfo() {
  ConversationGroupAtInfo at_info;
  at_info.at_types = {GroupAtType::kAtAll, GroupAtType::kAtMe};
  at_info.group_id = "g";
  at_info.at_message_sequence = 7;
  at_info.at_from_tiny_id = 8;
  at_info.sender_tiny_id = 9;
  at_info.receiver_tiny_id = 10;
  at_info.sequence = 11;
  at_info.random = 12;
  return at_info;
}

// 11 {1: 2, 1: 1, 2: "g", 3: 7, 4: 8, 5: 9, 6: 10, 7: 11, 8: 12}.
const std::string kAtRecord =
    Bytes({0x5a, 0x13, 0x08, 0x02, 0x08, 0x01, 0x12, 0x01, 'g',  0x18, 0x07,
           0x20, 0x08, 0x28, 0x09, 0x30, 0x0a, 0x38, 0x0b, 0x40, 0x0c});

// ---- Content blob ----

TEST(ConversationContentCodecTest, EncodesDraftAndAtMentionsInFieldOrder) {
  ConversationContentCodec codec;
  DraftMessage draft;
  draft.custom_info = "hi";
  draft.edit_time = 5;
  struct Case {
    const char* name;
    const DraftMessage* draft;
    std::vector<ConversationGroupAtInfo> at_list;
    std::string bytes;
  } cases[] = {
      {"nothing", nullptr, {}, ""},
      {"draft", &draft, {}, Bytes({0x12, 0x02, 'h', 'i', 0x18, 0x05})},
      {"at-mention", nullptr, {AtInfo()}, kAtRecord},
      {"both",
       &draft,
       {AtInfo(), AtInfo()},
       Bytes({0x12, 0x02, 'h', 'i', 0x18, 0x05}) + kAtRecord + kAtRecord},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> out = {0xff};
    EXPECT_TRUE(codec.Encode(c.draft, c.at_list, &out)) << c.name;
    EXPECT_EQ(Str(out), c.bytes) << c.name;
  }
}

TEST(ConversationContentCodecTest, DraftMessageElementsUnderField4) {
  ConversationContentCodec codec;
  DraftMessage draft;
  draft.custom_info = "hi";
  draft.message = std::make_unique<Message>();
  auto text = std::make_unique<TextElement>();
  text->element_type = ElementType::kText;
  text->content = "ok";
  draft.message->elements.push_back(std::move(text));
  // 4 {8 {1: "ok"}} after the text and the edit time.
  const std::string bytes = Bytes({0x12, 0x02, 'h', 'i', 0x18, 0x00, 0x22, 0x06,
                                   0x42, 0x04, 0x0a, 0x02, 'o', 'k'});
  std::vector<uint8_t> out;
  EXPECT_TRUE(codec.Encode(&draft, {}, &out));
  EXPECT_EQ(Str(out), bytes);
  std::unique_ptr<DraftMessage> read = codec.DecodeDraft(Vec(bytes));
  ASSERT_TRUE(read && read->message);
  ASSERT_EQ(read->message->elements.size(), 1u);
  const auto* element =
      dynamic_cast<const TextElement*>(read->message->elements[0].get());
  ASSERT_TRUE(element);
  EXPECT_EQ(element->content, "ok");
  // A message alone makes a draft, but not one whose only entry cannot be
  // read.
  read = codec.DecodeDraft(Vec(Bytes({0x22, 0x04, 0x42, 0x02, 0x0a, 0x00})));
  ASSERT_TRUE(read && read->message);
  EXPECT_EQ(read->message->elements.size(), 1u);
  EXPECT_FALSE(codec.DecodeDraft(Vec(Bytes({0x22, 0x02, 0x42, 0x05}))));
}

TEST(ConversationContentCodecTest, ReadsBack) {
  ConversationContentCodec codec;
  const std::vector<uint8_t> blob =
      Vec(Bytes({0x12, 0x02, 'h', 'i', 0x18, 0x05}) + kAtRecord);
  std::unique_ptr<DraftMessage> draft = codec.DecodeDraft(blob);
  ASSERT_TRUE(draft);
  EXPECT_EQ(draft->custom_info, "hi");
  EXPECT_EQ(draft->edit_time, 5u);
  EXPECT_FALSE(draft->message);
  std::vector<ConversationGroupAtInfo> at_list = codec.DecodeAtInfo(blob);
  ASSERT_EQ(at_list.size(), 1u);
  const ConversationGroupAtInfo& at_info = at_list[0];
  EXPECT_EQ(at_info.at_types, (std::vector<GroupAtType>{GroupAtType::kAtAll,
                                                        GroupAtType::kAtMe}));
  EXPECT_EQ(at_info.group_id, "g");
  EXPECT_EQ(at_info.at_message_sequence, 7u);
  EXPECT_EQ(at_info.at_from_tiny_id, 8u);
  EXPECT_EQ(at_info.sender_tiny_id, 9u);
  EXPECT_EQ(at_info.receiver_tiny_id, 10u);
  EXPECT_EQ(at_info.sequence, 11u);
  EXPECT_EQ(at_info.random, 12u);
}

TEST(ConversationContentCodecTest, DraftPresenceAndDamagedBlobs) {
  ConversationContentCodec codec;
  struct Case {
    const char* name;
    std::string blob;
    bool has_draft;
    size_t at_count;
  } cases[] = {
      {"empty blob", "", false, 0},
      {"not a record", Bytes({0x12, 0x05, 'h'}), false, 0},
      {"only an edit time", Bytes({0x18, 0x05}), true, 0},
      {"empty text and time 0", Bytes({0x12, 0x00, 0x18, 0x00}), false, 0},
      // An at record whose inner bytes do not parse is skipped; the next one
      // is kept.
      {"broken at record", Bytes({0x5a, 0x02, 0x12, 0x05}) + kAtRecord, false,
       1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(codec.DecodeDraft(Vec(c.blob)) != nullptr, c.has_draft) << c.name;
    EXPECT_EQ(codec.DecodeAtInfo(Vec(c.blob)).size(), c.at_count) << c.name;
  }
}

TEST(ConversationContentCodecTest, RefusesBlobsAboveTheLimit) {
  ConversationContentCodec codec;
  DraftMessage draft;
  // The text's own tag and length make the blob larger than the limit.
  draft.custom_info.assign(ConversationContentCodec::kMaxContentSize, 'x');
  std::vector<uint8_t> out = {1, 2};
  EXPECT_FALSE(codec.Encode(&draft, {}, &out));
  EXPECT_TRUE(out.empty());
  draft.custom_info.resize(ConversationContentCodec::kMaxContentSize - 16);
  EXPECT_TRUE(codec.Encode(&draft, {}, &out));
  EXPECT_EQ(codec.DecodeDraft(out)->custom_info.size(),
            ConversationContentCodec::kMaxContentSize - 16);
}

// ---- "Recentcontact.PageGet_PB" ----

TEST(GetConversationListCodecTest, Request) {
  GetConversationListCodec codec;
  EXPECT_EQ(Str(codec.Encode(kSelf, 0)),
            Bytes({0x08, 0xa1, 0x9c, 0x01, 0x10, 0x00, 0x18, 0x01, 0x20, 0x04,
                   0x28, 0x01}));
  EXPECT_EQ(Str(codec.Encode(kSelf, 300)),
            Bytes({0x08, 0xa1, 0x9c, 0x01, 0x10, 0xac, 0x02, 0x18, 0x01, 0x20,
                   0x04, 0x28, 0x01}));
}

struct DecodedPage {
  imbase::Value result;
  ConversationList conversations;
  uint64_t next = 99;
  bool finished = false;
};

DecodedPage Decode(const std::string& body) {
  DecodedPage page;
  page.result = GetConversationListCodec().Decode(
      Buf(body), kSelf, &page.conversations, &page.next, &page.finished);
  return page;
}

TEST(GetConversationListCodecTest, ItemsWithTheirLastMessage) {
  struct Case {
    const char* name;
    std::string item;
    ConversationType type;
    std::string group_id;
    std::string group_name;
    uint64_t peer_tiny_id;
    bool pinned;
    bool revoked;
  } cases[] = {
      {"received one-to-one", M(1, {V(2, 1), S(3, C2CRecord(kBob, kSelf, 90))}),
       ConversationType::kC2C, "", "", kBob, false, false},
      {"sent one-to-one, pinned",
       M(1, {V(2, 1), S(3, C2CRecord(kSelf, kBob, 90)), V(21, 1)}),
       ConversationType::kC2C, "", "", kBob, true, false},
      {"one-to-one revoked (0x8)",
       M(1, {V(2, 1), S(3, C2CRecord(kBob, kSelf, 90)), V(20, 0x8)}),
       ConversationType::kC2C, "", "", kBob, false, true},
      {"one-to-one with the group flag (0x2)",
       M(1, {V(2, 1), S(3, C2CRecord(kBob, kSelf, 90)), V(20, 0x2)}),
       ConversationType::kC2C, "", "", kBob, false, false},
      {"group, named by its item",
       M(1,
         {V(2, 2), S(3, GroupRecord("g1", 12)), S(4, "ignored"), S(7, "Team")}),
       ConversationType::kGroup, "g1", "Team", 0, false, false},
      {"group revoked (0x2)",
       M(1, {V(2, 2), S(3, GroupRecord("g1", 12)), V(20, 0x2)}),
       ConversationType::kGroup, "g1", "", 0, false, true},
  };
  for (const Case& c : cases) {
    DecodedPage page = Decode(c.item);
    EXPECT_EQ(ReplyCode(page.result), 0) << c.name;
    ASSERT_EQ(page.conversations.size(), 1u) << c.name;
    const Conversation& conversation = *page.conversations[0];
    EXPECT_EQ(conversation.conversation_type, c.type) << c.name;
    EXPECT_EQ(conversation.group_id, c.group_id) << c.name;
    EXPECT_EQ(conversation.group_name, c.group_name) << c.name;
    EXPECT_EQ(conversation.c2c_tiny_id, c.peer_tiny_id) << c.name;
    EXPECT_EQ(conversation.IsPlaceHead(), c.pinned) << c.name;
    ASSERT_TRUE(conversation.last_message) << c.name;
    EXPECT_EQ(
        conversation.last_message->message_status == MessageStatus::kRevoked,
        c.revoked)
        << c.name;
  }
}

TEST(GetConversationListCodecTest, ItemsWithoutLastMessageAndItemsLeftOut) {
  const std::string body = Cat({
      // Pinned without a message: the item's own ids.
      M(1, {V(2, 2), V(21, 1), S(4, "g2"), S(7, "Two")}),
      M(1, {V(2, 1), V(21, 1), V(1, kBob)}),
      // Left out: unpinned without a message, an unknown type, a message
      // that does not parse, an item that is not a record.
      M(1, {V(2, 1), V(1, kBob)}),
      M(1, {V(2, 3), S(3, C2CRecord(kBob, kSelf, 1))}),
      M(1, {V(2, 1), S(3, Bytes({0x0a, 0x05}))}),
      S(1, Bytes({0x0a, 0x05})),
      V(2, 777),
      V(3, 1),
  });
  DecodedPage page = Decode(body);
  EXPECT_EQ(ReplyCode(page.result), 0);
  ASSERT_EQ(page.conversations.size(), 2u);
  EXPECT_EQ(page.conversations[0]->group_id, "g2");
  EXPECT_EQ(page.conversations[0]->group_name, "Two");
  EXPECT_TRUE(page.conversations[0]->IsPlaceHead());
  EXPECT_FALSE(page.conversations[0]->last_message);
  EXPECT_EQ(page.conversations[1]->c2c_tiny_id, kBob);
  EXPECT_EQ(page.next, 777u);
  EXPECT_TRUE(page.finished);
}

TEST(GetConversationListCodecTest, ResultsOfTheReply) {
  struct Case {
    const char* name;
    std::string body;
    int code;
    std::string message;
    bool finished;
  } cases[] = {
      {"empty body", "", common::ERR_DECODE_RESPONSE_FAILED, "decode pb failed",
       false},
      {"not a record", Bytes({0x0a, 0x09}), common::ERR_DECODE_RESPONSE_FAILED,
       "decode pb failed", false},
      {"server error", Cat({V(1001, 70001), S(1002, "busy")}), 70001, "busy",
       false},
      {"last page is field 3 == 1 only", Cat({V(2, 5), V(3, 2)}), 0, "", false},
  };
  for (const Case& c : cases) {
    DecodedPage page = Decode(c.body);
    EXPECT_EQ(ReplyCode(page.result), c.code) << c.name;
    EXPECT_EQ(ReplyMessage(page.result), c.message) << c.name;
    EXPECT_EQ(page.finished, c.finished) << c.name;
    EXPECT_TRUE(page.conversations.empty()) << c.name;
  }
}

// ---- "Recentcontact.Top_PB" and "Recentcontact.Delete_PB" ----

TEST(ConversationOperatorCodecTest, PinRequest) {
  ConversationItem c2c;
  c2c.conversation_type = 1;
  c2c.user_id = "bob";
  c2c.tiny_id = kBob;
  c2c.group_id = "not sent";
  ConversationItem group;
  group.conversation_type = 2;
  group.tiny_id = 5;
  group.group_id = "g1";
  ConversationItem other;
  other.conversation_type = 3;
  EXPECT_EQ(Str(ConversationOperatorCodec::EncodePlaceHeadConversationRequest(
                kSelf, 2, {c2c, other, group})),
            Bytes({0x08, 0xa1, 0x9c, 0x01, 0x10, 0x02,
                   // {1: 1, 2: bob, 3: ""}
                   0x1a, 0x08, 0x08, 0x01, 0x10, 0xa2, 0x9c, 0x01, 0x1a, 0x00,
                   // {1: 2, 2: 0, 3: "g1"}
                   0x1a, 0x08, 0x08, 0x02, 0x10, 0x00, 0x1a, 0x02, 'g', '1'}));
}

TEST(ConversationOperatorCodecTest, DeleteRequest) {
  EXPECT_EQ(Str(ConversationOperatorCodec::EncodeDeleteConversationRequest(
                ConversationType::kC2C, kSelf, kBob, "not sent", true)),
            Bytes({0x08, 0xa1, 0x9c, 0x01, 0x10, 0x01, 0x18, 0xa2, 0x9c, 0x01,
                   0x28, 0x01}));
  EXPECT_EQ(Str(ConversationOperatorCodec::EncodeDeleteConversationRequest(
                ConversationType::kGroup, kSelf, kBob, "g1", false)),
            Bytes({0x08, 0xa1, 0x9c, 0x01, 0x10, 0x02, 0x22, 0x02, 'g', '1',
                   0x28, 0x00}));
}

TEST(ConversationOperatorCodecTest, Replies) {
  struct Case {
    const char* name;
    std::string body;
    uint64_t code;
    std::string message;
  } cases[] = {
      {"empty", "", 6001, "decode pb failed"},
      {"not a record", Bytes({0x0a}), 6001, "decode pb failed"},
      {"success", V(1001, 0), 0, ""},
      {"group gone", Cat({V(1001, 10010), S(1002, "no group")}), 10010,
       "no group"},
      {"wide code", V(1001, 0x100000005ull), 0x100000005ull, ""},
  };
  for (const Case& c : cases) {
    const imbase::Value pin =
        ConversationOperatorCodec::DecodePlaceHeadConversationResponse(
            Buf(c.body));
    EXPECT_EQ(pin.FindUint64Key(kUint64CodeKey).value_or(1234), c.code)
        << c.name;
    EXPECT_EQ(ReplyMessage(pin), c.message) << c.name;
    const imbase::Value remove =
        ConversationOperatorCodec::DecodeDeleteConversationResponse(
            Buf(c.body));
    // The delete reply's code is narrowed to 32 bits.
    EXPECT_EQ(remove.FindUint32Key(kUint32CodeKey).value_or(1234),
              static_cast<uint32_t>(c.code))
        << c.name;
    EXPECT_EQ(ReplyMessage(remove), c.message) << c.name;
  }
}

}  // namespace
}  // namespace conversation
}  // namespace im
