// The bodies of the read reports and the revoke against bytes written by
// hand from their layouts: both read reports and their replies, both
// revokes and their replies, and the fetch of a group's revokes.

#include <stdint.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/values.h"
#include "core/module/message/codec/message_read_report_codec.h"
#include "core/module/message/codec/message_revoke_codec.h"
#include "gtest/gtest.h"
#include "tests/core/common/longconnection/bytes_test_util.h"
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

// Each test either encodes a request and compares it with bytes built by the `V`, `S`, `M` and
// `Cat` helpers, or decodes a hand-built body and compares the reply's code and text. The reply
// tests are tables: each row holds a body and what it must give, and `SCOPED_TRACE` names the row
// in a failure. `ExpectResult` does the checking for every decoder, and the revoke tests take
// their keys from `C2CKey` and `GroupKey`. Codecs are made anew for each row, so no row can depend
// on an earlier one.
constexpr uint64_t kAlice = 20001;
constexpr uint64_t kBob = 20002;

struct Result {
  uint32_t code;
  std::string text;
};

// A failed `ASSERT_TRUE` returns from this helper only, so the caller's loop goes on to its next
// row. The pointer is borrowed: callers pass `.get()` of a temporary, which lives until the full
// call expression ends.
void ExpectResult(const imbase::Value* reply, const Result& expected) {
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->FindUint32Key(reply_key::kCode), expected.code);
  const std::string* text = reply->FindStringKey(reply_key::kErrorMessage);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, expected.text);
}

// A null body becomes a readable mismatch instead of a null dereference.
std::string Bytes(const std::unique_ptr<basic::YRCopyOnWriteBuffer>& body) {
  return body ? Str(*body) : "<null>";
}

// ---- Read reports ----

TEST(MessageReadReportCodecTest, Requests) {
  MessageReadReportCodec codec;
  EXPECT_EQ(Bytes(codec.EncodeSetC2CReadRequest(kBob, 1700000050, true)),
            M(2, {V(1, kBob), V(2, 1700000050), V(3, 1)}));
  // Without a receipt, and with nothing known: every field is written.
  EXPECT_EQ(Bytes(codec.EncodeSetC2CReadRequest(0, 0, false)),
            M(2, {V(1, 0), V(2, 0), V(3, 0)}));
  // Unlike the one-to-one report, which is nested in field 2, the group report has its fields at
  // the top level.
  EXPECT_EQ(Bytes(codec.EncodeSetGroupReadRequest("g1", 7)),
            Cat({S(1, "g1"), V(2, 7)}));
  // The group sequence keeps all 64 bits; cut to 32 it would go out as 2.
  EXPECT_EQ(Bytes(codec.EncodeSetGroupReadRequest("g1", 0x100000002ull)),
            Cat({S(1, "g1"), V(2, 0x100000002ull)}));
}

// Both decoders get the same bodies and differ on the empty one alone: success for one-to-one, a
// decode failure for the group. A body that parses but lacks a result is success for both. The
// truncated row keeps 4 bytes: tag, length, and 2 of the 12 bytes that the length promises.
TEST(MessageReadReportCodecTest, Replies) {
  struct Case {
    const char* name;
    std::string body;
    Result c2c;
    Result group;
  } cases[] = {
      {"accepted", M(1, {V(1, 0), S(2, "")}), {0, ""}, {0, ""}},
      {"refused", M(1, {V(1, 10015), S(2, "refused")}),
       {10015, "refused"}, {10015, "refused"}},
      {"no result", V(3, 1), {0, ""}, {0, ""}},
      {"empty", "", {0, ""}, {6001, "decode pb failed"}},
      {"not protobuf", "\xFF\xFF", {6001, "decode pb failed"},
       {6001, "decode pb failed"}},
      {"truncated result", M(1, {V(1, 10015), S(2, "refused")}).substr(0, 4),
       {6001, "decode pb failed"}, {6001, "decode pb failed"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MessageReadReportCodec codec;
    ExpectResult(codec.DecodeSetC2CReadResponse(Buf(c.body)).get(), c.c2c);
    ExpectResult(codec.DecodeSetGroupReadResponse(Buf(c.body)).get(),
                 c.group);
  }
}

// ---- Revoke ----

MessageKey C2CKey() {
  MessageKey key;
  key.message_type = MessageType::kC2C;
  key.sender_tiny_id = kAlice;
  key.receiver_tiny_id = kBob;
  key.sequence = 5;
  // Only the low 32 bits travel.
  key.random = 0x100000007ull;
  key.server_time = 1700000000;
  // Differs from the server time by one second, so sending the wrong one in field 5 would show.
  key.client_time = 1699999999;
  return key;
}

// Leaves sender, random and times unset: a group revoke request carries just the group id and the
// sequence.
MessageKey GroupKey(uint64_t sequence) {
  MessageKey key;
  key.message_type = MessageType::kGroup;
  key.group_id = "g1";
  key.sequence = sequence;
  return key;
}

TEST(MessageRevokeCodecTest, Requests) {
  MessageRevokeCodec codec;
  EXPECT_EQ(Bytes(codec.EncodeRevokeC2CMessage(1400000001, 537050854,
                                               C2CKey())),
            Cat({V(1, 1400000001), V(2, 537050854),
                 M(3, {V(1, kAlice), V(2, kBob), V(3, 5), V(4, 7),
                       V(5, 1700000000)})}));
  EXPECT_EQ(Bytes(codec.EncodeRevokeGroupMessage(GroupKey(9))),
            Cat({S(1, "g1"), V(2, 9)}));
  // Fields 1 and 6 are both 1 although no argument supplies them. The third argument is just past
  // 32 bits and must arrive whole.
  EXPECT_EQ(Bytes(codec.EncodeGetRevokeMessageList("g1", 100, 0x100000000ull,
                                                   1000)),
            Cat({V(1, 1), S(2, "g1"), V(3, 100), V(4, 0x100000000ull),
                 V(5, 1000), V(6, 1)}));
}

// The result sits in field 3 here, so a body with field 1 alone parses as having none and counts
// as success. An empty body fails, unlike the one-to-one read reply.
TEST(MessageRevokeCodecTest, OneToOneReplies) {
  struct Case {
    const char* name;
    std::string body;
    Result result;
  } cases[] = {
      {"revoked", M(3, {V(1, 0), S(2, "")}), {0, ""}},
      {"refused", M(3, {V(1, 20016), S(2, "too late")}), {20016, "too late"}},
      {"no result", V(1, 4), {0, ""}},
      {"empty", "", {6001, "decode pb failed"}},
      {"not protobuf", "\x1A\x05\x08", {6001, "decode pb failed"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ExpectResult(MessageRevokeCodec().DecodeRevokeC2CMessage(Buf(c.body)).get(),
                 c.result);
  }
}

// A non-zero overall code decides first. Otherwise the first per-message entry with the key's
// sequence gives the code; entries that all belong to other sequences give 8002, and no entries at
// all mean success.
TEST(MessageRevokeCodecTest, GroupRepliesAreReadForTheKeysSequence) {
  const std::string ok = M(1, {V(1, 0), S(2, "")});
  // One per-message entry: a sequence and its code, with no text on the wire.
  auto per = [](uint32_t sequence, uint32_t code) {
    return M(2, {V(1, sequence), V(2, code)});
  };
  // The codec supplies this text itself for 10031; a code such as 10012 comes back with empty
  // text.
  const Result time_limit = {10031, "Time limit exceed, 2 minutes as default"};
  const Result not_this = {8002, "not this message"};
  struct Case {
    const char* name;
    std::string body;
    // Compared in full: 0x100000007 would match the entry for 7 if it were cut to 32 bits.
    uint64_t sequence;
    Result result;
  } cases[] = {
      {"the key's message too old", Cat({ok, per(5, 0), per(7, 10031)}), 7,
       time_limit},
      {"results of other messages only", Cat({ok, per(5, 0), per(7, 10031)}),
       9, not_this},
      {"a later match wins", Cat({ok, per(5, 10031), per(7, 0)}), 7, {0, ""}},
      {"the first match counts", Cat({ok, per(7, 10012), per(7, 0)}), 7,
       {10012, ""}},
      {"overall refusal", Cat({M(1, {V(1, 10004), S(2, "no right")}),
                               per(7, 0)}),
       7, {10004, "no right"}},
      {"overall success alone", ok, 7, {0, ""}},
      {"no result at all", V(3, 1), 7, {0, ""}},
      // A refusal of the message is never read as its revoke.
      {"per-message refusal without overall result", per(7, 10031), 7,
       time_limit},
      {"a sequence beyond 32 bits matches nothing",
       Cat({ok, per(7, 0)}), 0x100000007ull, not_this},
      {"empty", "", 7, {6001, "decode pb failed"}},
      {"not protobuf", "\xFF", 7, {6001, "decode pb failed"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ExpectResult(MessageRevokeCodec()
                     .DecodeRevokeGroupMessage(Buf(c.body), GroupKey(c.sequence))
                     .get(),
                 c.result);
  }
}

TEST(MessageRevokeCodecTest, ListOfRevokes) {
  auto revoked = [](uint32_t sequence, uint64_t sender, uint32_t client_time,
                    uint64_t random) {
    return M(2, {V(1, sequence), V(2, sender), V(3, client_time),
                 V(4, random)});
  };
  // The entries are packed into field 2 as a string, since protobuf writes strings and nested
  // messages in the same length-delimited form.
  auto notice = [](std::initializer_list<std::string> messages) {
    return M(3, {S(2, Cat(messages))});
  };
  struct Case {
    const char* name;
    std::string body;
    // Independent of the keys: a refused reply still yields the revokes it carries.
    Result result;
    // (sequence, sender, client time, random) of each key.
    std::vector<std::vector<uint64_t>> keys;
  } cases[] = {
      {"two notices",
       Cat({M(1, {V(1, 0)}),
            notice({revoked(5, kAlice, 100, 0x1FFFFFFFFull),
                    revoked(6, kBob, 101, 2)}),
            notice({revoked(8, kAlice, 102, 3)})}),
       {0, ""},
       {{5, kAlice, 100, 0x1FFFFFFFFull}, {6, kBob, 101, 2}, {8, kAlice, 102, 3}}},
      {"no result, a notice without a body",
       Cat({M(3, {V(1, 1)}), notice({revoked(4, kBob, 9, 9)})}),
       {0, ""},
       {{4, kBob, 9, 9}}},
      {"refused, read all the same",
       Cat({M(1, {V(1, 10007), S(2, "not member")}),
            notice({revoked(5, kAlice, 100, 1)})}),
       {10007, "not member"},
       {{5, kAlice, 100, 1}}},
      {"nothing revoked", M(1, {V(1, 0)}), {0, ""}, {}},
      {"empty", "", {6001, "decode pb failed"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // New for each row, so the size check below counts this reply's keys alone.
    std::vector<MessageKey> keys;
    ExpectResult(
        MessageRevokeCodec()
            .DecodeGetRevokeMessageList(Buf(c.body), "g1", &keys)
            .get(),
        c.result);
    // Guards the indexing below; a mismatch ends the whole test, later rows included.
    ASSERT_EQ(keys.size(), c.keys.size());
    for (size_t i = 0; i < keys.size(); ++i) {
      EXPECT_EQ(keys[i].message_type, MessageType::kGroup);
      // The entries carry no group id, so this one comes from the argument passed to the decoder.
      EXPECT_EQ(keys[i].group_id, "g1");
      EXPECT_EQ(keys[i].sequence, c.keys[i][0]);
      EXPECT_EQ(keys[i].sender_tiny_id, c.keys[i][1]);
      EXPECT_EQ(keys[i].client_time, c.keys[i][2]);
      // The random stays 64 bits wide here, as 0x1FFFFFFFF shows, whereas the one-to-one revoke
      // request sends its low half.
      EXPECT_EQ(keys[i].random, c.keys[i][3]);
    }
  }
}

}  // namespace
}  // namespace message
}  // namespace im
