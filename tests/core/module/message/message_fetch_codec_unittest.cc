// The bodies of the one-to-one and group cloud fetches, the one-to-one
// synchronisation and the long polling, against bytes written by hand from
// their field tables.

#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

#include "core/module/message/codec/c2c_cloud_message_codec.h"
#include "core/module/message/codec/c2c_message_synchronize_codec.h"
#include "core/module/message/codec/group_cloud_message_codec.h"
#include "core/module/message/codec/message_long_polling_codec.h"
#include "gtest/gtest.h"
#include "tests/core/common/longconnection/bytes_test_util.h"
#include "tests/core/module/utility/wire_bytes.h"

namespace im {
namespace message {
namespace {

using common::testing::B;
using common::testing::Buf;
using common::testing::Str;
using test::wire::Cat;
using test::wire::M;
using test::wire::S;
using test::wire::V;

// As varints the ids take two bytes: 10001 is 17 + 78 * 128 and gives 91 4E, 10002 gives 92 4E.
// The hand-written bodies below contain these bytes.
constexpr uint64_t kAlice = 10001;
constexpr uint64_t kBob = 10002;
constexpr uint64_t kCarol = 10003;

// A one-to-one text record from |from| to |to|.
std::string C2CRecord(uint64_t from,
                      uint64_t to,
                      uint32_t sequence,
                      uint32_t time,
                      uint32_t sub_type = 6) {
  // Field 1 is the header, with the sequence in 1.1.3, the time in both 1.1.5 and 1.1.6 and the
  // two ids under 1.2.2; field 2 holds the text, which is the same in every record.
  return Cat({M(1, {M(1, {V(1, 561), V(2, sub_type), V(3, sequence), V(4, 7),
                          V(5, time), V(6, time)}),
                    M(2, {M(2, {V(1, from), V(2, to)})})}),
              M(2, {M(1, {M(2, {M(1, {S(1, "hi")})})})})});
}

// A group text record from alice in "g" with group sequence |sequence|.
std::string GroupRecord(uint32_t sequence) {
  // The group sequence goes into 1.1.8, not 1.1.3 as in a one-to-one record. There is no content
  // part, and the decoders below still list such a record.
  return M(1, {M(1, {V(1, 564), V(2, 6), V(4, 1), V(5, 100), V(6, 100),
                     V(8, sequence)}),
               M(2, {M(4, {V(1, kAlice), S(12, "g")})})});
}

std::string BigEndian32(uint32_t value) {
  return B({static_cast<int>(value >> 24), static_cast<int>((value >> 16) & 0xFF),
            static_cast<int>((value >> 8) & 0xFF),
            static_cast<int>(value & 0xFF)});
}

// A frame of |head| and |body| with their own lengths.
std::string Frame(const std::string& head, const std::string& body) {
  // The two lengths cover head and body but not the eight bytes they take themselves: a head of 17
  // and a body of 25 make a frame of 50.
  return BigEndian32(head.size()) + BigEndian32(body.size()) + head + body;
}

std::vector<uint64_t> Sequences(const MessageList& messages) {
  std::vector<uint64_t> out;
  for (const auto& message : messages)
    out.push_back(message->sequence);
  return out;
}

// ---- One-to-one cloud fetch ----

TEST(C2CCloudMessageCodecTest, RequestWithoutPositionAsBytes) {
  C2CCloudMessageCodec::Identity identity;
  identity.self_tiny_id = kAlice;
  identity.peer_tiny_id = kBob;
  identity.sdk_app_id = 1;
  identity.now = 100;
  // No from_position is set, so the fetch starts from identity.now: 100 is the 0x64 in 2.3 and in
  // 3.1, and the sequence and random of 2.3 are written as 0.
  MessageListGetOption option;
  option.to_older_message = false;
  option.count = 3;
  std::unique_ptr<basic::YRCopyOnWriteBuffer> body =
      C2CCloudMessageCodec().Encode(identity, option);
  ASSERT_TRUE(body);
  const std::string head = B({0x0A, 0x05, 0x08, 0x91, 0x4E, 0x10, 0x01,  // 1
                              0x12, 0x08, 0x08, 0x91, 0x4E, 0x10, 0x92, 0x4E,
                              0x18, 0x01});                               // 2
  const std::string request =
      B({0x08, 0x91, 0x4E,                                      // 1 self
         0x12, 0x0C, 0x10, 0x03,                                // 2.2 count
         0x1A, 0x06, 0x08, 0x64, 0x10, 0x00, 0x18, 0x00,        // 2.3
         0x20, 0x06,                                            // 2.4
         0x1A, 0x06, 0x0A, 0x04, 0x08, 0x05, 0x10, 0x64});      // 3.1
  ASSERT_EQ(head.size(), 0x11u);
  ASSERT_EQ(request.size(), 0x19u);
  const std::string frame =
      B({0x00, 0x00, 0x00, 0x11, 0x00, 0x00, 0x00, 0x19}) + head + request;
  // The wrappers grow by two bytes each, a tag and a length: the frame has 8 + 17 + 25 = 50 (0x32)
  // bytes, the next 52 (0x34), the outermost 54 (0x36).
  EXPECT_EQ(Str(*body), B({0x0A, 0x36, 0x12, 0x34, 0x12, 0x32}) + frame);
}

TEST(C2CCloudMessageCodecTest, RequestFromAPosition) {
  C2CCloudMessageCodec::Identity identity;
  identity.self_tiny_id = kAlice;
  identity.peer_tiny_id = kBob;
  identity.sdk_app_id = 1400000001;
  identity.now = 999;
  struct Case {
    const char* name;
    uint64_t server_time;
    uint64_t client_time;
    uint64_t sequence;
    uint64_t random;
    bool older;
    // The time expected in the body: the server time of the position, or the client time where the
    // server time is 0. In the first case the client time 5 must be ignored.
    uint32_t time;
  } cases[] = {
      {"older from the server time", 1700000000, 5, 5, 7, true, 1700000000},
      {"newer from the client time when the server's is 0", 0, 1600000000, 1,
       2, false, 1600000000},
      {"numbers cut to 32 bits", 1, 1, 0x100000005ull, 0xF00000007ull, true,
       1},
  };
  for (const Case& c : cases) {
    MessageListGetOption option;
    option.to_older_message = c.older;
    option.count = 20;
    option.from_position = std::make_unique<MessageKey>();
    option.from_position->server_time = c.server_time;
    option.from_position->client_time = c.client_time;
    option.from_position->sequence = c.sequence;
    option.from_position->random = c.random;
    std::unique_ptr<basic::YRCopyOnWriteBuffer> body =
        C2CCloudMessageCodec().Encode(identity, option);
    ASSERT_TRUE(body) << c.name;
    const std::string head =
        Cat({M(1, {V(1, kAlice), V(2, 1)}),
             M(2, {V(1, kAlice), V(2, kBob), V(3, 1400000001)})});
    // The sequence and random lose their upper half, 0x100000005 becoming 5 and 0xF00000007
    // becoming 7. Field 3.1.1 is 2 towards older messages and 5 towards newer ones.
    const std::string request = Cat(
        {V(1, kAlice),
         M(2, {V(2, 20),
               M(3, {V(1, c.time), V(2, c.sequence & 0xFFFFFFFF),
                     V(3, c.random & 0xFFFFFFFF)}),
               V(4, 6)}),
         M(3, {M(1, {V(1, c.older ? 2 : 5), V(2, c.time)})})});
    EXPECT_EQ(Str(*body), M(1, {M(2, {S(2, Frame(head, request))})}))
        << c.name;
  }
}

// A reply frame's body holding |items| and, when given, the complete flag.
std::string PageBody(const std::vector<std::string>& items, int complete) {
  // Items are repeated as field 1 inside the list, and the list is field 2 of the body. A negative
  // |complete| leaves out field 1 of the body, the record with the flag.
  std::string list;
  for (const std::string& item : items)
    list += S(1, item);
  std::string body;
  if (complete >= 0)
    body += M(1, {V(1, complete)});
  return body + S(2, list);
}

// The zero code is written out, so this head is not empty; a head of length 0 is refused.
const std::string kOkHead = M(1, {V(7, 0), S(8, "")});

TEST(C2CCloudMessageCodecTest, PageIsAnsweredNewestFirstWithFlags) {
  // The reply has the oldest message first. The mark in 1.8 of an item decides the status: 4 gives
  // deleted, 8 revoked, while 2 or no mark leaves success. The first item thus ends up as
  // messages[3] and the revoked one as messages[1].
  const std::string items[] = {
      Cat({M(1, {V(8, 4)}), S(3, C2CRecord(kBob, kAlice, 1, 100))}),
      S(3, C2CRecord(kAlice, kBob, 2, 101)),
      M(1, {V(8, 1)}),  // No record: skipped.
      Cat({M(1, {V(8, 8)}), S(3, C2CRecord(kBob, kAlice, 3, 102))}),
      Cat({M(1, {V(8, 2)}), S(3, C2CRecord(kBob, kAlice, 4, 103))}),
  };
  const std::string reply =
      Cat({M(1, {V(1, 0), S(2, "")}),
           S(2, Frame(kOkHead, PageBody({items[0], items[1], items[2],
                                         items[3], items[4]},
                                        1)))});
  bool complete = false;
  MessageList messages;
  ASSERT_TRUE(C2CCloudMessageCodec().Decode(Buf(reply), kAlice, &complete,
                                            &messages));
  EXPECT_TRUE(complete);
  EXPECT_EQ(Sequences(messages), (std::vector<uint64_t>{4, 3, 2, 1}));
  EXPECT_EQ(messages[0]->message_status, MessageStatus::kSuccess);
  EXPECT_EQ(messages[1]->message_status, MessageStatus::kRevoked);
  EXPECT_EQ(messages[2]->message_status, MessageStatus::kSuccess);
  EXPECT_TRUE(messages[2]->is_message_sender);
  EXPECT_FALSE(messages[3]->is_message_sender);
  EXPECT_EQ(messages[3]->message_status, MessageStatus::kDeleted);
  EXPECT_EQ(messages[3]->sender_tiny_id, kBob);

  // Without the state record the page is not complete; no items is an
  // empty page.
  const std::string empty_page =
      S(2, Frame(kOkHead, Cat({M(1, {V(1, 0)}), S(2, "")})));
  // Set to the opposite of what is expected, so the decoder must write false itself. |messages|
  // still holds four entries, so it has to be emptied too.
  complete = true;
  ASSERT_TRUE(C2CCloudMessageCodec().Decode(Buf(empty_page), kAlice,
                                            &complete, &messages));
  EXPECT_FALSE(complete);
  EXPECT_TRUE(messages.empty());
}

TEST(C2CCloudMessageCodecTest, RefusedReplies) {
  const std::string page = PageBody({S(3, C2CRecord(kBob, kAlice, 1, 100))}, 0);
  // A frame that would be accepted. The cases built from it are spoilt in one place each, so that
  // the refusal can have no other cause.
  const std::string frame = Frame(kOkHead, page);
  // 8 + 0xFFFFFFF8 + 24 wraps to 24 in 32 bits.
  const std::string wrapping =
      BigEndian32(0xFFFFFFF8) + BigEndian32(24) + std::string(16, '\x08');
  // The wrapping frame is 4 + 4 + 16 = 24 bytes long, exactly what its lengths add up to in 32
  // bits, so a sum taken in 32 bits would accept it.
  struct Case {
    const char* name;
    std::string reply;
  } cases[] = {
      {"empty body", ""},
      {"not protobuf", B({0xFF, 0xFF})},
      {"truncated", S(2, frame).substr(0, 10)},
      {"result code", Cat({M(1, {V(1, 20001), S(2, "no")}), S(2, frame)})},
      {"no frame", M(1, {V(1, 0)})},
      {"frame shorter than its lengths", S(2, frame.substr(0, 7))},
      {"head length 0", S(2, BigEndian32(0) + BigEndian32(page.size()) + page)},
      {"body length 0",
       S(2, BigEndian32(kOkHead.size()) + BigEndian32(0) + kOkHead)},
      {"lengths short of the frame", S(2, frame + "x")},
      {"lengths beyond the frame", S(2, frame.substr(0, frame.size() - 1))},
      {"lengths that wrap around", S(2, wrapping)},
      {"head failure", S(2, Frame(M(1, {V(7, 70001), S(8, "vemt")}), page))},
      {"head not protobuf", S(2, Frame(B({0xFF}), page))},
      {"body not protobuf", S(2, Frame(kOkHead, B({0xFF})))},
  };
  for (const Case& c : cases) {
    // Preset so that the checks below show a refused reply leaving both as they were: if Decode
    // cleared them first, complete would turn false and the list would lose its entry.
    bool complete = true;
    MessageList messages(1);
    EXPECT_FALSE(C2CCloudMessageCodec().Decode(Buf(c.reply), kAlice,
                                               &complete, &messages))
        << c.name;
    EXPECT_TRUE(complete) << c.name;
    EXPECT_EQ(messages.size(), 1u) << c.name;
  }
}

// ---- Group cloud fetch ----

TEST(GroupCloudMessageCodecTest, Requests) {
  // A start sequence of 0 leaves field 2 out of the request.
  EXPECT_EQ(Str(*GroupCloudMessageCodec().Encode("g1", 0, 20)),
            B({0x0A, 0x02, 'g', '1', 0x18, 0x14, 0x30, 0x04, 0x38, 0x01}));
  // 300 is 44 + 2 * 128, so field 2 is written as AC 02; the count 21 is 0x15.
  EXPECT_EQ(Str(*GroupCloudMessageCodec().Encode("g1", 300, 21)),
            B({0x0A, 0x02, 'g', '1', 0x10, 0xAC, 0x02, 0x18, 0x15, 0x30, 0x04,
               0x38, 0x01}));
}

TEST(GroupCloudMessageCodecTest, Replies) {
  struct Case {
    const char* name;
    std::string reply;
    uint32_t code;
    std::string text;
    std::vector<uint64_t> sequences;
    bool complete;
  } cases[] = {
      {"page", Cat({M(1, {V(1, 0), S(2, "")}), S(2, GroupRecord(9)),
                    S(2, GroupRecord(8)), V(3, 0)}),
       0, "", {9, 8}, false},
      {"last page without a result", Cat({S(2, GroupRecord(1)), V(3, 1)}), 0,
       "", {1}, true},
      {"failure", Cat({M(1, {V(1, 10007), S(2, "not member")}),
                       S(2, GroupRecord(1)), V(3, 1)}),
       10007, "not member", {}, true},
      {"empty body", "", 6001, "decode pb failed", {}, true},
      {"not protobuf", B({0x0A, 0x05, 0x01}), 6001, "decode pb failed", {},
       true},
  };
  for (const Case& c : cases) {
    MessageList messages;
    // Starts as true, so the first case shows the decoder writing false, while the failed replies
    // are expected to end with true.
    bool complete = true;
    // A failure is told through this result, which must exist in every case; 6001 stands for a
    // body that cannot be read, an empty one included. With a failure code the records in the
    // reply are not listed.
    std::unique_ptr<imbase::Value> result =
        GroupCloudMessageCodec().Decode(Buf(c.reply), kAlice, &messages,
                                        &complete);
    ASSERT_TRUE(result) << c.name;
    EXPECT_EQ(*result->FindUint32Key("uint32_code"), c.code) << c.name;
    EXPECT_EQ(*result->FindStringKey("bytes_err_msg"), c.text) << c.name;
    EXPECT_EQ(Sequences(messages), c.sequences) << c.name;
    EXPECT_EQ(complete, c.complete) << c.name;
  }
}

// ---- Long polling ----

TEST(MessageLongPollingCodecTest, Request) {
  // Unlike the group fetch, a sequence of 0 is written (10 00). 5000 is 8 + 39 * 128, hence 88 27.
  EXPECT_EQ(Str(*MessageLongPollingCodec().Encode("k", 0, 5000)),
            B({0x0A, 0x01, 'k', 0x10, 0x00, 0x18, 0x88, 0x27}));
}

TEST(MessageLongPollingCodecTest, Replies) {
  struct Case {
    const char* name;
    std::string reply;
    uint32_t code;
    std::vector<uint64_t> sequences;
    std::string key;
    uint32_t sequence;
    // On the wire the order is the other way round: field 4 is the interval and field 5 the
    // sequence.
    uint32_t interval;
  } cases[] = {
      {"messages and the next request",
       Cat({M(1, {V(1, 0)}), S(2, GroupRecord(4)), S(2, GroupRecord(5)),
            S(3, "next"), V(4, 3000), V(5, 6)}),
       0, {4, 5}, "next", 6, 3000},
      {"without a result record", Cat({S(3, "k2"), V(5, 1)}), 0, {}, "k2", 1,
       0},
      {"group gone", Cat({M(1, {V(1, 10010), S(2, "gone")}), S(3, "x")}),
       10010, {}, "old", 9, 9},
      {"empty body", "", 6001, {}, "old", 9, 9},
      {"truncated", B({0x1A, 0x04, 'a'}), 6001, {}, "old", 9, 9},
  };
  for (const Case& c : cases) {
    MessageList messages;
    MessageLongPollingCodec::Next next;
    // Values of an earlier round. A failed reply must leave all three, even when it carries a key
    // as in "group gone". A good reply replaces all three, an absent interval becoming 0 instead
    // of staying 9.
    next.key = "old";
    next.sequence = 9;
    next.time_interval = 9;
    std::unique_ptr<imbase::Value> result =
        MessageLongPollingCodec().Decode(Buf(c.reply), kAlice, &messages,
                                         &next);
    EXPECT_EQ(*result->FindUint32Key("uint32_code"), c.code) << c.name;
    EXPECT_EQ(Sequences(messages), c.sequences) << c.name;
    EXPECT_EQ(next.key, c.key) << c.name;
    EXPECT_EQ(next.sequence, c.sequence) << c.name;
    EXPECT_EQ(next.time_interval, c.interval) << c.name;
  }
}

// ---- One-to-one synchronisation ----

TEST(C2CMessageSynchronizeCodecTest, Requests) {
  C2CMessageSynchronizeCodec codec;
  codec.SetEncodeParams(true, false, 0, "");
  // The first flag goes to field 4, the second to field 5, the number to field 2 and the cookie to
  // field 1. Zero values and the empty cookie are written too.
  EXPECT_EQ(Str(*codec.Encode()),
            B({0x0A, 0x00, 0x10, 0x00, 0x20, 0x01, 0x28, 0x00, 0x40, 0x03}));
  codec.SetEncodeParams(false, true, 2, "ck");
  EXPECT_EQ(Str(*codec.Encode()), B({0x0A, 0x02, 'c', 'k', 0x10, 0x02, 0x20,
                                     0x00, 0x28, 0x01, 0x40, 0x03}));
}

// A peer entry of a reply.
std::string PeerEntry(uint64_t tiny_id,
                      uint32_t read_time,
                      uint32_t unread,
                      uint32_t announced,
                      const std::vector<std::string>& records,
                      const std::string& newest = "") {
  // |newest| comes already encoded as field 5, or empty to leave the field out. |announced| is
  // field 6 and |unread| field 7, and the whole entry becomes field 4 of the reply.
  std::string entry = Cat({V(1, read_time), V(2, tiny_id)});
  for (const std::string& record : records)
    entry += S(3, record);
  entry += newest;
  return S(4, Cat({entry, V(6, announced), V(7, unread)}));
}

TEST(C2CMessageSynchronizeCodecTest, PagesAdvanceTheCookieAndTheFlag) {
  C2CMessageSynchronizeCodec codec;
  codec.SetEncodeParams(false, false, 0, "c0");

  // A page with more to come: two entries of bob are merged, the later
  // unread state wins; carol's announcement starts after her newest.
  std::unique_ptr<C2CMessageSynchronizeResult> result = codec.Decode(
      Buf(Cat({M(1, {V(1, 0), S(2, "")}), S(2, "c1"), V(3, 0),
               PeerEntry(kBob, 50, 2, 3,
                         {C2CRecord(kBob, kAlice, 5, 120),
                          C2CRecord(kBob, kAlice, 4, 110)}),
               PeerEntry(kCarol, 0, 1, 2, {},
                         M(5, {V(1, 90), V(2, 7), V(3, 8)})),
               PeerEntry(kBob, 60, 3, 0, {C2CRecord(kBob, kAlice, 6, 130)})})),
      kAlice);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->code, 0u);
  EXPECT_FALSE(result->complete);
  EXPECT_FALSE(result->nothing_further);
  EXPECT_EQ(result->cookie, "c1");
  EXPECT_EQ(codec.cookie(), "c1");
  EXPECT_EQ(codec.sync_flag(), 0);
  ASSERT_EQ(result->peers.size(), 2u);
  const C2CMessageInfo& bob = result->peers.at(kBob);
  EXPECT_EQ(bob.message_read_timestamp, 60u);
  EXPECT_EQ(bob.unread_message_count, 3u);
  // The two entries' messages are joined in reply order, not sorted: 5 and 4 from the first, then
  // 6.
  EXPECT_EQ(Sequences(bob.messages), (std::vector<uint64_t>{5, 4, 6}));
  ASSERT_EQ(bob.announced.size(), 1u);
  EXPECT_EQ(bob.announced[0].count, 3u);
  // The earliest message of the entry that announced them, sequence 4 at 110, not the 5 that comes
  // first in the reply. The other entry announced 0 and adds nothing.
  EXPECT_EQ(bob.announced[0].from.sequence, 4u);
  EXPECT_EQ(bob.announced[0].from.server_time, 110u);
  const C2CMessageInfo& carol = result->peers.at(kCarol);
  EXPECT_EQ(carol.newest_position.server_time, 90u);
  EXPECT_EQ(carol.newest_position.sequence, 7u);
  EXPECT_EQ(carol.newest_position.random, 8u);
  ASSERT_EQ(carol.announced.size(), 1u);
  // Carol's entry has no message to start from, so the start is one second after her newest, 90 +
  // 1, with sequence 0.
  EXPECT_EQ(carol.announced[0].from.server_time, 91u);
  EXPECT_EQ(carol.announced[0].from.sequence, 0u);
  EXPECT_EQ(carol.AnnouncedCount(), 2u);

  // Nothing further: the next request carries flag 2.
  result = codec.Decode(Buf(Cat({S(2, "c2"), V(3, 2)})), kAlice);
  ASSERT_TRUE(result);
  // The reply says 2, but the request it answers went out with flag 0. That announces the end
  // without being it: completion takes a 2 in answer to a request with flag 2.
  EXPECT_FALSE(result->complete);
  EXPECT_TRUE(result->nothing_further);
  EXPECT_EQ(codec.sync_flag(), 2);
  EXPECT_EQ(Str(*codec.Encode()), B({0x0A, 0x02, 'c', '2', 0x10, 0x02, 0x20,
                                     0x00, 0x28, 0x00, 0x40, 0x03}));

  // A refused reply changes neither the cookie nor the flag.
  result = codec.Decode(
      Buf(Cat({M(1, {V(1, 20005), S(2, "busy")}), S(2, "bad"), V(3, 0)})),
      kAlice);
  // A refusal still gives a result, with its code and text; a null one is for bodies that cannot
  // be read.
  ASSERT_TRUE(result);
  EXPECT_EQ(result->code, 20005u);
  EXPECT_EQ(result->error_message, "busy");
  EXPECT_EQ(codec.cookie(), "c2");
  EXPECT_EQ(codec.sync_flag(), 2);

  // The reply to that request completes, and is read.
  result = codec.Decode(Buf(Cat({S(2, "c3"), V(3, 2),
                                 PeerEntry(kBob, 0, 1, 0,
                                           {C2CRecord(kBob, kAlice, 9, 140)})})),
                        kAlice);
  ASSERT_TRUE(result);
  // The same 2 as before now completes, since the codec's flag was already 2.
  EXPECT_TRUE(result->complete);
  EXPECT_EQ(result->cookie, "c3");
  EXPECT_EQ(Sequences(result->peers.at(kBob).messages),
            std::vector<uint64_t>{9});

  // Without a cookie field the last one stays.
  codec.SetEncodeParams(false, false, 2, "c3");
  result = codec.Decode(Buf(V(3, 2)), kAlice);
  ASSERT_TRUE(result);
  EXPECT_TRUE(result->complete);
  EXPECT_EQ(result->cookie, "c3");
}

TEST(C2CMessageSynchronizeCodecTest, AnnouncedMessagesAreOlderThanTheFirstOfTheEarliest) {
  // Within one second the reply's order decides: sequences of a one-to-one
  // conversation come from two senders.
  C2CMessageSynchronizeCodec codec;
  std::unique_ptr<C2CMessageSynchronizeResult> result = codec.Decode(
      Buf(Cat({S(2, "c1"), V(3, 2),
               PeerEntry(kBob, 0, 0, 4,
                         {C2CRecord(kBob, kAlice, 90, 101),
                          C2CRecord(kBob, kAlice, 70, 100),
                          C2CRecord(kAlice, kBob, 80, 100),
                          C2CRecord(kBob, kAlice, 60, 102)})})),
      kAlice);
  ASSERT_TRUE(result);
  const C2CMessageInfo& bob = result->peers.at(kBob);
  ASSERT_EQ(bob.announced.size(), 1u);
  // The earliest second is 100, shared by 70 and 80, and 70 stands first in the reply. Sequence 60
  // is smaller but belongs to second 102, so it does not count.
  EXPECT_EQ(bob.announced[0].from.sequence, 70u);
  EXPECT_EQ(bob.announced[0].from.server_time, 100u);
}

TEST(C2CMessageSynchronizeCodecTest, UnreadableBodies) {
  // The last body announces nine bytes of cookie and has one. It must not be taken over even in
  // part, so the cookie stays c0.
  const std::string bodies[] = {"", B({0xFF}), B({0x12, 0x09, 'c'})};
  for (const std::string& body : bodies) {
    C2CMessageSynchronizeCodec codec;
    codec.SetEncodeParams(false, false, 0, "c0");
    EXPECT_FALSE(codec.Decode(Buf(body), kAlice));
    EXPECT_EQ(codec.cookie(), "c0");
  }
}

}  // namespace
}  // namespace message
}  // namespace im
