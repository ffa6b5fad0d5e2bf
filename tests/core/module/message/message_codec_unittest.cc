// The message module's request and reply bodies against bytes written by
// hand from their layouts: the push and its acknowledgement, the send
// request and both send replies, the merged-forward list and the bodies
// that store it and fetch it back.

#include <stdint.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/values.h"
#include "core/common/systemconfig/system_config.h"
#include "core/include/im_message_element.h"
#include "core/module/message/codec/message_receiver_codec.h"
#include "core/module/message/codec/message_relay_codec.h"
#include "core/module/message/codec/message_sender_codec.h"
#include "gtest/gtest.h"
#include "tests/core/common/longconnection/bytes_test_util.h"
#include "tests/core/common/longconnection/system_config_fixture.h"
#include "tests/core/module/utility/wire_bytes.h"

namespace im {
namespace message {
namespace {

using common::testing::Buf;
using common::testing::Str;
using test::wire::Cat;
using test::wire::M;
using test::wire::S;
using test::wire::V;

constexpr uint64_t kAlice = 10001;
constexpr uint64_t kBob = 10002;

// Expected in every outgoing record below, but not part of the pushed one.
std::string ClientRecord() {
  return test::wire::ClientRecord(0);
}

// "hi" from alice to bob: sequence 5, random 7, client time 100, server
// time 200, as the service pushes it.
std::string PushedRecord() {
  // The values differ from each other where a mix-up would matter: sequence 5, random 7, server
  // time 200 in field 5 and client time 100 in field 6. The push test expects 561 to decode as a
  // one-to-one message and 6 as its sub type.
  return Cat({M(1, {M(1, {V(1, 561), V(2, 6), V(3, 5), V(4, 7), V(5, 200),
                          V(6, 100)}),
                    M(2, {M(2, {V(1, kAlice), V(2, kBob), V(5, 5), V(6, 5)})}),
                    M(4, {V(10, 2), S(11, "alice")})}),
              M(2, {M(1, {M(2, {M(1, {S(1, "hi")})})})})});
}

// Uses the same sequence, random and times as PushedRecord. Any type other than kC2C takes the
// group branch and leaves the receiver fields at their defaults.
std::unique_ptr<Message> MakeText(MessageType type, const std::string& text) {
  auto message = std::make_unique<Message>();
  message->message_type = type;
  message->sender_user_id = "alice";
  message->sender_tiny_id = kAlice;
  if (type == MessageType::kC2C) {
    message->receiver_user_id = "bob";
    message->receiver_tiny_id = kBob;
  } else {
    message->group_id = "g1";
  }
  message->sequence = 5;
  message->random = 7;
  message->client_time = 100;
  message->server_time = 200;
  auto element = std::make_unique<TextElement>();
  element->content = text;
  message->elements.push_back(std::move(element));
  return message;
}

// The element type is checked before the static_cast, which would be invalid on another element. A
// message of any other shape yields a marker string, so the comparison in the test fails with
// readable output.
std::string TextOf(const Message& message) {
  if (message.elements.size() != 1 ||
      message.elements[0]->element_type != ElementType::kText) {
    return "<not one text>";
  }
  return static_cast<const TextElement&>(*message.elements[0]).content;
}

class MessageCodecTest : public common::testing::SystemConfigFixture {};

// ---- The push ----

TEST_F(MessageCodecTest, PushBodies) {
  // Each row holds a push body, the id of the logged-in user and the expected result. The code
  // must be set in every row, since the loop dereferences it.
  struct Case {
    const char* name;
    std::string body;
    uint64_t self;
    std::optional<uint32_t> code;
    std::string session;
    // These two come from body fields 3 and 4. Any non-zero value counts as true, as the 2 in the
    // "flags set" row shows, while an explicit 0 reads the same as a missing field.
    bool synchronize;
    bool no_ack;
    // False with code 0 is a valid outcome: a push without a record still decodes, and its session
    // and flags are still reported.
    bool has_message;
    // Depends on self, not on the body. The same record is the user's own when self is kAlice, the
    // sender, and not when self is kBob.
    bool own;
  } cases[] = {
      {"a message to acknowledge", Cat({S(1, PushedRecord()), S(2, "sess")}),
       kBob, 0, "sess", false, false, true, false},
      {"flags set", Cat({S(1, PushedRecord()), S(2, "s"), V(3, 1), V(4, 2)}),
       kBob, 0, "s", true, true, true, false},
      {"flags present as 0", Cat({S(1, PushedRecord()), V(3, 0), V(4, 0)}),
       kBob, 0, "", false, false, true, false},
      {"the user's own message", Cat({S(1, PushedRecord()), S(2, "s")}),
       kAlice, 0, "s", false, false, true, true},
      {"no record", Cat({S(2, "only"), V(3, 1)}), kBob, 0, "only", true,
       false, false, false},
      {"empty body", "", kBob, 6001, "", false, false, false, false},
      {"not protobuf", "\xFF\xFF\xFF", kBob, 6001, "", false, false, false,
       false},
      {"truncated record", S(1, PushedRecord()).substr(0, 10), kBob, 6001, "",
       false, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts out non-null on purpose, so that a null pointer afterwards proves Decode cleared it.
    std::shared_ptr<Message> message = std::make_shared<Message>();
    const std::unique_ptr<imbase::Value> reply =
        MessageReceiverCodec().Decode(Buf(c.body), c.self, &message);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->FindUint32Key(push_key::kCode), c.code);
    ASSERT_TRUE(reply->FindStringKey(push_key::kErrorMessage));
    // When decoding fails, the reply carries only the code and a fixed text. The session key must
    // be absent altogether, which differs from the empty session of a body that decoded without
    // one.
    if (*c.code != 0) {
      EXPECT_EQ(*reply->FindStringKey(push_key::kErrorMessage),
                "decode pb failed");
      EXPECT_FALSE(reply->FindKey(push_key::kSessionData));
      EXPECT_FALSE(message);
      continue;
    }
    EXPECT_EQ(*reply->FindStringKey(push_key::kErrorMessage), "");
    EXPECT_EQ(*reply->FindStringKey(push_key::kSessionData), c.session);
    EXPECT_EQ(reply->FindBoolKey(push_key::kSynchronize), c.synchronize);
    EXPECT_EQ(reply->FindBoolKey(push_key::kNoNeedAck), c.no_ack);
    // Fatal on mismatch, so the field checks below run only on rows that expect a message and got
    // one.
    ASSERT_EQ(message != nullptr, c.has_message);
    if (!message)
      continue;
    EXPECT_EQ(message->message_type, MessageType::kC2C);
    EXPECT_EQ(message->message_sub_type, 6u);
    EXPECT_EQ(message->sender_tiny_id, kAlice);
    EXPECT_EQ(message->receiver_tiny_id, kBob);
    EXPECT_EQ(message->sequence, 5u);
    EXPECT_EQ(message->random, 7u);
    EXPECT_EQ(message->client_time, 100u);
    EXPECT_EQ(message->server_time, 200u);
    // The push has no such flag in its expected layout; it follows from comparing the sender's id
    // with self, 10001 against 10001 or 10002.
    EXPECT_EQ(message->is_message_sender, c.own);
    EXPECT_EQ(TextOf(*message), "hi");
  }
}

TEST_F(MessageCodecTest, PushAcknowledgementEchoesTheSession) {
  MessageReceiverCodec codec;
  EXPECT_EQ(Str(*codec.Encode("sess")), S(2, "sess"));
  // The explicit length keeps the leading zero byte, at which a plain literal would end. In the
  // result, 0x12 is the protobuf tag of field 2 with a length-delimited value, 0x02 is the length,
  // and the two session bytes follow unchanged.
  EXPECT_EQ(Str(*codec.Encode(std::string("\x00\x01", 2))),
            std::string("\x12\x02\x00\x01", 4));
  // An empty session is still written, as an empty field.
  EXPECT_EQ(Str(*codec.Encode("")), std::string("\x12\x00", 2));
}

// ---- Sending ----

TEST_F(MessageCodecTest, SendRequestHoldsTheRecordForSending) {
  // Whole buffers are compared, so field order and the presence of empty fields matter as much as
  // the values.
  MessageSenderCodec codec;
  // Sequence, random and client time; the server time is not sent.
  const std::string routing = Cat({V(2, 6), V(3, 5), V(4, 7), V(6, 100)});
  // Shared by both message types. Field 12 is expected even though it is empty, so an encoder that
  // drops empty strings would fail here.
  const std::string information =
      M(4, {V(10, 2), S(11, "alice"), S(12, ""), M(24, {V(1, 0)})});
  const std::string body = M(2, {M(1, {M(2, {M(1, {S(1, "hi")})})}), S(4, "")});

  std::unique_ptr<Message> c2c = MakeText(MessageType::kC2C, "hi");
  // A one-to-one message is addressed by the two numeric ids, with 561 as its type. The user names
  // are not part of the request, unlike in the merged-forward record further down.
  EXPECT_EQ(Str(*codec.Encode(c2c.get())),
            M(1, {M(1, {M(1, {V(1, 561), routing}),
                        M(2, {ClientRecord(),
                              M(2, {V(1, kAlice), V(2, kBob), V(5, 5),
                                    V(6, 5), S(15, "")})}),
                        information}),
                  body}));

  std::unique_ptr<Message> group = MakeText(MessageType::kGroup, "hi");
  // A group message has type 564 and swaps the routing block in field 2 for one in field 4,
  // holding the sender's id and the group id. The rest of the record is the same as above.
  EXPECT_EQ(Str(*codec.Encode(group.get())),
            M(1, {M(1, {M(1, {V(1, 564), routing}),
                        M(2, {ClientRecord(),
                              M(4, {V(1, kAlice), V(3, 5), S(12, "g1")})}),
                        information}),
                  body}));

  // Built as a valid one-to-one message and retyped afterwards, so the type alone is what makes
  // Encode return null.
  std::unique_ptr<Message> copy = MakeText(MessageType::kC2C, "hi");
  copy->message_type = MessageType::kMultipleSynchronize;
  EXPECT_FALSE(codec.Encode(copy.get()));
  EXPECT_FALSE(codec.Encode(nullptr));
}

TEST_F(MessageCodecTest, SendReplies) {
  struct Case {
    const char* name;
    MessageType type;
    std::string body;
    uint32_t code;
    std::string text;
    // For both optionals, no value means the key is absent from the reply, while 0 means it is
    // present without the service having sent a number. A refused one-to-one send therefore
    // expects time 0 but no sequence.
    std::optional<uint32_t> server_time;
    std::optional<uint32_t> sequence;
  } cases[] = {
      {"one-to-one accepted", MessageType::kC2C,
       Cat({M(1, {V(1, 0), S(2, "OK")}), V(5, 1700000000)}), 0, "OK",
       1700000000, std::nullopt},
      {"one-to-one refused", MessageType::kC2C,
       Cat({M(1, {V(1, 20003), S(2, "unknown receiver")})}), 20003,
       "unknown receiver", 0, std::nullopt},
      {"one-to-one without result", MessageType::kC2C, V(5, 9), 0, "", 9,
       std::nullopt},
      {"group accepted", MessageType::kGroup,
       Cat({M(1, {V(1, 0)}), V(2, 41), V(3, 1700000001)}), 0, "", 1700000001,
       41},
      {"group refused", MessageType::kGroup,
       Cat({M(1, {V(1, 10007), S(2, "not a member")})}), 10007,
       "not a member", 0, 0},
      {"group fields of the other reply are not read", MessageType::kGroup,
       Cat({V(5, 77)}), 0, "", 0, 0},
      {"empty body", MessageType::kC2C, "", 6001, "decode pb failed",
       std::nullopt, std::nullopt},
      {"not protobuf", MessageType::kGroup, "\x0A\x05\x01", 6001,
       "decode pb failed", std::nullopt, std::nullopt},
  };
  // The two layouts keep the time in different fields: 5 for one-to-one, 3 for groups, where field
  // 2 is the sequence. That is why a group reply holding only field 5 with 77 gives time 0 and
  // sequence 0. A reply without a result block counts as code 0. The "not protobuf" row announces
  // 5 bytes in field 1 but supplies one.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::unique_ptr<imbase::Value> reply =
        MessageSenderCodec().Decode(c.type, Buf(c.body));
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->FindUint32Key(send_key::kCode), c.code);
    ASSERT_TRUE(reply->FindStringKey(send_key::kErrorMessage));
    EXPECT_EQ(*reply->FindStringKey(send_key::kErrorMessage), c.text);
    // The decoder files the time under a separate key for each type, so the test has to pick the
    // matching one.
    const char* time_key = c.type == MessageType::kC2C
                               ? send_key::kC2CServerTime
                               : send_key::kGroupServerTime;
    EXPECT_EQ(reply->FindUint32Key(time_key), c.server_time);
    // Checked for one-to-one rows too, where it proves that the key is missing.
    EXPECT_EQ(reply->FindUint32Key(send_key::kGroupSequence), c.sequence);
  }
  // The body would parse, but this type has no reply layout, so the result is null and not a reply
  // with an error code.
  EXPECT_FALSE(MessageSenderCodec().Decode(MessageType::kMultipleSynchronize,
                                           Buf(V(5, 1))));
}

// ---- Merged-forward lists ----

TEST_F(MessageCodecTest, MergedListIsOneFullRecordPerMessage) {
  // The null entry in the middle must be skipped without ending the list: three entries go in and
  // two records come out.
  std::vector<std::unique_ptr<Message>> messages;
  messages.push_back(MakeText(MessageType::kC2C, "a"));
  messages.push_back(nullptr);
  messages.push_back(MakeText(MessageType::kGroup, "b"));
  // Index 2 because the null entry takes index 1. Sequence 9 sets this message apart from the
  // first one, which keeps 5.
  messages[2]->sequence = 9;
  const std::string info =
      M(4, {V(10, 2), S(11, "alice"), S(12, ""), M(24, {V(1, 0)})});
  // Unlike a send request, a merged record carries the server time, 200 in field 5, and the names
  // of both users in fields 16 and 17, because it has to describe a message that was already sent.
  const std::string first = M(
      1,
      {M(1, {M(1, {V(1, 561), V(2, 6), V(3, 5), V(4, 7), V(5, 200), V(6, 100)}),
             M(2, {ClientRecord(),
                   M(2, {V(1, kAlice), V(2, kBob), V(5, 5), V(6, 5), S(15, ""),
                         S(16, "alice"), S(17, "bob")})}),
             info}),
       M(2, {M(1, {M(2, {M(1, {S(1, "a")})})}), S(4, "")})});
  // The sequence 9 appears twice for a group message, in fields 3 and 8. Field 3 of the group
  // block stays 5, so that number does not follow the message's sequence.
  const std::string second = M(
      1,
      {M(1, {M(1, {V(1, 564), V(2, 6), V(3, 9), V(4, 7), V(5, 200), V(6, 100),
                   V(8, 9)}),
             M(2, {ClientRecord(),
                   M(4, {V(1, kAlice), V(3, 5), S(11, ""), S(12, "g1"),
                         S(15, "alice")})}),
             info}),
       M(2, {M(1, {M(2, {M(1, {S(1, "b")})})}), S(4, "")})});
  MessageRelayCodec codec;
  const std::unique_ptr<basic::YRCopyOnWriteBuffer> list =
      codec.EncodeMessageList(messages);
  ASSERT_TRUE(list);
  // The list is just the records one after another, each under field 1, with no count or outer
  // wrapper.
  EXPECT_EQ(Str(*list), first + second);
  // With nothing to forward there is no buffer at all, so callers must check for null.
  EXPECT_FALSE(codec.EncodeMessageList({}));

  // Reads the encoder's own output back, showing that order, type, sequence, server time and text
  // survive the round trip.
  const MessageList decoded = codec.DecodeMessageList(*list, kBob);
  ASSERT_EQ(decoded.size(), 2u);
  EXPECT_EQ(decoded[0]->message_type, MessageType::kC2C);
  EXPECT_EQ(decoded[0]->server_time, 200u);
  EXPECT_EQ(decoded[0]->sequence, 5u);
  EXPECT_EQ(TextOf(*decoded[0]), "a");
  EXPECT_EQ(decoded[1]->message_type, MessageType::kGroup);
  EXPECT_EQ(decoded[1]->group_id, "g1");
  EXPECT_EQ(decoded[1]->sequence, 9u);
  EXPECT_EQ(decoded[1]->server_time, 200u);
  EXPECT_EQ(TextOf(*decoded[1]), "b");

  // Unlike the reply decoders, this one reports bad or empty input only as an empty list, without
  // an error code.
  EXPECT_TRUE(codec.DecodeMessageList(Buf("\xFF\xFF"), kBob).empty());
  EXPECT_TRUE(codec.DecodeMessageList(Buf(""), kBob).empty());
}

TEST_F(MessageCodecTest, RelayRequests) {
  MessageRelayCodec codec;
  const std::unique_ptr<basic::YRCopyOnWriteBuffer> upload =
      codec.EncodeMessageUploadRequest(
          std::make_unique<basic::YRCopyOnWriteBuffer>(Buf("\x0A\x01\x02")));
  ASSERT_TRUE(upload);
  // The encoded list goes into field 1 byte for byte; it is not parsed or rebuilt on the way.
  EXPECT_EQ(Str(*upload), S(1, "\x0A\x01\x02"));
  // A null buffer and an empty one are both refused, so an upload request without content is never
  // produced.
  EXPECT_FALSE(codec.EncodeMessageUploadRequest(nullptr));
  EXPECT_FALSE(codec.EncodeMessageUploadRequest(
      std::make_unique<basic::YRCopyOnWriteBuffer>()));

  const std::unique_ptr<basic::YRCopyOnWriteBuffer> download =
      codec.EncodeMessageDownloadRequest("relay-pb-1");
  ASSERT_TRUE(download);
  EXPECT_EQ(Str(*download), S(1, "relay-pb-1"));
  // An empty key gives null instead of a request with an empty field, in contrast to the push
  // acknowledgement, which does write an empty session.
  EXPECT_FALSE(codec.EncodeMessageDownloadRequest(""));
}

TEST_F(MessageCodecTest, RelayReplies) {
  MessageRelayCodec codec;
  struct UploadCase {
    const char* name;
    std::string body;
    uint32_t code;
    std::string text;
    // No value means the key is absent, which happens only when decoding fails. A reply that
    // decodes without the field yields an empty string, as in the "refused" and "keys only" rows.
    std::optional<std::string> pb_key;
    std::optional<std::string> json_key;
  } uploads[] = {
      {"stored", Cat({V(1, 0), S(2, ""), S(3, "pb"), S(4, "js")}), 0, "",
       "pb", "js"},
      {"refused", Cat({V(1, 70001), S(2, "too big")}), 70001, "too big", "",
       ""},
      {"keys only", Cat({S(3, "pb")}), 0, "", "pb", ""},
      {"empty", "", 6001, "decode response failed", std::nullopt,
       std::nullopt},
      {"not protobuf", "\x1A\x09pb", 6001, "decode response failed",
       std::nullopt, std::nullopt},
  };
  // The "not protobuf" row opens field 3 with a length of 9 but has only 2 bytes left, so decoding
  // fails as it does for an empty body.
  for (const UploadCase& c : uploads) {
    SCOPED_TRACE(c.name);
    const std::unique_ptr<imbase::Value> reply =
        codec.DecodeMessageUploadResponse(Buf(c.body));
    EXPECT_EQ(reply->FindUint32Key(relay_key::kCode), c.code);
    EXPECT_EQ(*reply->FindStringKey(relay_key::kErrorMessage), c.text);
    const std::string* pb_key = reply->FindStringKey(relay_key::kPbKey);
    const std::string* json_key = reply->FindStringKey(relay_key::kJsonKey);
    // A null pointer is turned into an empty optional, so a missing key can be compared and
    // printed without being dereferenced.
    EXPECT_EQ(pb_key ? std::optional<std::string>(*pb_key) : std::nullopt,
              c.pb_key);
    EXPECT_EQ(json_key ? std::optional<std::string>(*json_key) : std::nullopt,
              c.json_key);
  }

  struct DownloadCase {
    const char* name;
    std::string body;
    uint32_t code;
    std::string text;
    // Held as a string for easy comparison. The "found" row gives its length explicitly because
    // the list ends in a zero byte.
    std::optional<std::string> list;
  } downloads[] = {
      {"found", Cat({V(1, 0), S(2, ""), S(3, std::string("\x0A\x00", 2))}), 0,
       "", std::string("\x0A\x00", 2)},
      {"missing", Cat({V(1, 20004), S(2, "relay list not found")}), 20004,
       "relay list not found", ""},
      {"empty", "", 6001, "decode response failed", std::nullopt},
  };
  for (const DownloadCase& c : downloads) {
    SCOPED_TRACE(c.name);
    const std::unique_ptr<imbase::Value> reply =
        codec.DecodeMessageDownloadResponse(Buf(c.body));
    EXPECT_EQ(reply->FindUint32Key(relay_key::kCode), c.code);
    EXPECT_EQ(*reply->FindStringKey(relay_key::kErrorMessage), c.text);
    // The list is binary, so it is stored as a blob and has to be looked up as one. A refused
    // download still has the key, with an empty blob; only a failed decode leaves it out.
    const imbase::Value::BlobStorage* list =
        reply->FindBlobKey(relay_key::kMessageList);
    EXPECT_EQ(list ? std::optional<std::string>(
                         std::string(list->begin(), list->end()))
                   : std::nullopt,
              c.list);
  }
}

}  // namespace
}  // namespace message
}  // namespace im
