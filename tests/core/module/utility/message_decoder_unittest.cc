// Reading message records written by hand from the record's layout: types
// and sequences, senders and receivers, the message information, every
// element kind, the derived image sizes, and records with broken parts.

#include "core/module/utility/message_decoder.h"

#include <stdint.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/basic/pbcodec/pb_message_decoder.h"
#include "core/module/utility/message_record_reader.h"
#include "gtest/gtest.h"
#include "tests/core/common/log/log_collector.h"
#include "tests/core/common/longconnection/bytes_test_util.h"
#include "tests/core/common/longconnection/system_config_fixture.h"
#include "tests/core/module/utility/wire_bytes.h"

namespace im {
namespace {

using common::testing::B;
using test::wire::Cat;
using test::wire::D;
using test::wire::M;
using test::wire::S;
using test::wire::V;

// The tiny ids only need to differ and be non-zero. kSelf stands for the logged-in user and is
// neither alice nor bob, so a record between those two is not the user's own unless a test passes
// another id.
constexpr uint64_t kAlice = 10001;
constexpr uint64_t kBob = 10002;
constexpr uint64_t kSelf = 10009;

// Serves records that are expected to decode. The checks are EXPECT because gtest's ASSERT macros
// need a function that returns void; a failed decode is reported here and a null pointer still
// goes back to callers, most of which dereference it at once.
std::shared_ptr<Message> DecodeBytes(const std::string& bytes,
                                     uint64_t self_tiny_id = kSelf) {
  basic::CPBMessageDecoder record;
  EXPECT_TRUE(record.Decode(bytes.data(), bytes.size()));
  std::shared_ptr<Message> message =
      MessageDecoder::Decode(&record, self_tiny_id);
  EXPECT_TRUE(message);
  return message;
}

// A one-to-one record from alice to bob of |sub_type|, with |information|
// (the message information's content) and |body|.
std::string C2CRecord(uint32_t sub_type,
                      const std::string& information,
                      const std::string& body) {
  // The head numbers are fixed so that tests can refer to them: sequence 9, random 7, server time
  // 200, client time 100. |body| is appended as a finished top-level field, so an empty string
  // means a record with no body, while an empty |information| still writes field 4 with no
  // content.
  return Cat({M(1, {M(1, {V(1, 561), V(2, sub_type), V(3, 9), V(4, 7),
                          V(5, 200), V(6, 100)}),
                    M(2, {M(2, {V(1, kAlice), V(2, kBob), S(16, "alice"),
                                S(17, "bob")})}),
                    S(4, information)}),
              body});
}

// A group record from alice in "g1" of |sub_type|.
std::string GroupRecord(uint32_t sub_type, const std::string& body) {
  // The group sequence goes in field 8, where one-to-one records use field 3. The routing is field
  // 4 of the content head instead of field 2, and it holds no receiver.
  return Cat({M(1, {M(1, {V(1, 564), V(2, sub_type), V(8, 33)}),
                    M(2, {M(4, {V(1, kAlice), S(12, "g1"), S(15, "alice")})})}),
              body});
}

// A body with an element list of |list| (its content).
std::string ListBody(const std::string& list) {
  // |list| is already encoded, so S wraps it as plain bytes; on the wire a nested record and a
  // byte string have the same length-prefixed form.
  return M(2, {S(1, list)});
}

// Gives null both for an index past the end and for an element of another kind, so one check
// covers the position and the type. The pointer belongs to |message| and must not outlive it.
template <typename T>
const T* ElementAt(const Message& message, size_t index) {
  if (index >= message.elements.size())
    return nullptr;
  return dynamic_cast<const T*>(message.elements[index].get());
}

TEST(MessageDecoderTest, TypesAndSequences) {
  // Each row is a wire type, a sub type and an optional routing, with the type and sequence they
  // should produce. MessageType{} stands for a type the decoder does not know.
  struct Case {
    const char* name;
    uint32_t wire_type;
    uint32_t sub_type;
    // The complete encoded content head, or nothing. The row with bytes 12 02 12 00 is a content
    // head holding a one-to-one routing of length zero: its presence alone makes the copy
    // one-to-one, whatever it contains.
    std::string content_head;
    MessageType type;
    // Each record carries 11 in field 3 and 22 in field 8, so the value shows which field was
    // read: 11 for one-to-one, 22 for group, 0 when neither applies. A group record of sub type 23
    // is the exception and takes 11.
    uint64_t sequence;
  } cases[] = {
      {"one-to-one", 561, 6, "", MessageType::kC2C, 11},
      {"group", 564, 6, "", MessageType::kGroup, 22},
      {"copy with one-to-one routing", 565, 6, M(2, {M(2, {V(1, kBob)})}),
       MessageType::kMultipleSynchronize, 11},
      {"copy with an empty one-to-one routing", 565, 6, B({0x12, 0x02, 0x12, 0x00}),
       MessageType::kMultipleSynchronize, 11},
      {"copy with group routing", 565, 6, M(2, {M(4, {S(12, "g")})}),
       MessageType::kMultipleSynchronize, 22},
      {"copy without routing", 565, 6, "", MessageType::kMultipleSynchronize,
       0},
      {"unknown wire type", 999, 6, "", MessageType{}, 0},
      {"group system notice takes the one-to-one sequence", 564, 23, "",
       MessageType::kGroup, 11},
  };
  for (const Case& c : cases) {
    std::shared_ptr<Message> message = DecodeBytes(
        M(1, {M(1, {V(1, c.wire_type), V(2, c.sub_type), V(3, 11), V(4, 44),
                    V(5, 55), V(6, 66), V(8, 22)}),
              c.content_head}));
    EXPECT_EQ(message->message_type, c.type) << c.name;
    EXPECT_EQ(message->sequence, c.sequence) << c.name;
    EXPECT_EQ(message->message_sub_type, c.sub_type) << c.name;
    EXPECT_EQ(message->random, 44u) << c.name;
    EXPECT_EQ(message->server_time, 55u) << c.name;
    EXPECT_EQ(message->client_time, 66u) << c.name;
    // These records have no message information, and a message without a status mark counts as
    // sent successfully.
    EXPECT_EQ(message->message_status, MessageStatus::kSuccess) << c.name;
  }
}

TEST(MessageDecoderTest, OneToOneSenderAndReceiver) {
  std::shared_ptr<Message> message = DecodeBytes(
      M(1, {M(1, {V(1, 561), V(2, 6)}),
            M(2, {M(1, {M(3, {V(1, 1023), V(3, 3)})}),
                  M(2, {V(1, kAlice), V(2, kBob), V(5, 5), V(6, 5),
                        S(15, "face"), S(16, "alice"), S(17, "bob")})})}));
  // The platform comes from the number 3 in field 3 of the device record; the 1023 in field 1 has
  // no influence on it.
  EXPECT_EQ(message->platform, Platform::kIOS);
  EXPECT_EQ(message->sender_tiny_id, kAlice);
  EXPECT_EQ(message->sender_user_id, "alice");
  EXPECT_EQ(message->receiver_tiny_id, kBob);
  EXPECT_EQ(message->receiver_user_id, "bob");
  // The routing's sender fills two places, the message's own sender fields and the profile in
  // sender_user_info, and both have to agree.
  EXPECT_EQ(message->sender_user_info.user_id, "alice");
  EXPECT_EQ(message->sender_user_info.tiny_id, kAlice);
  EXPECT_EQ(message->sender_user_info.face_url, "face");
  EXPECT_TRUE(message->group_id.empty());
  // The flag compares the sender's tiny id with the id given to the decoder, here the default
  // kSelf. The same pair of users decoded with alice's id below turns it on.
  EXPECT_FALSE(message->is_message_sender);

  // Sent by the user: alice is the logged-in user.
  EXPECT_TRUE(DecodeBytes(M(1, {M(1, {V(1, 561)}),
                                M(2, {M(2, {V(1, kAlice), V(2, kBob)})})}),
                          kAlice)
                  ->is_message_sender);
}

TEST(MessageDecoderTest, CopyFromAnotherDeviceSwapsTheTinyIDs) {
  // The user (kSelf) sent to bob from another device: the copy names bob
  // first; its user ids and face are not read.
  std::shared_ptr<Message> message = DecodeBytes(
      M(1, {M(1, {V(1, 565), V(2, 6), V(3, 4)}),
            M(2, {M(2, {V(1, kBob), V(2, kSelf), S(15, "face"), S(16, "x"),
                        S(17, "y")})})}));
  EXPECT_EQ(message->message_type, MessageType::kMultipleSynchronize);
  // The record has bob in field 1 and the user in field 2, the places where a plain one-to-one
  // record has sender and receiver. For wire type 565 they are exchanged, so field 2 becomes the
  // sender.
  EXPECT_EQ(message->sender_tiny_id, kSelf);
  EXPECT_EQ(message->receiver_tiny_id, kBob);
  EXPECT_EQ(message->sender_user_id, "");
  EXPECT_EQ(message->receiver_user_id, "");
  EXPECT_EQ(message->sender_user_info.face_url, "");
  // The comparison with the logged-in user has to use the exchanged ids; taken from field 1 the
  // sender would be bob and the user's own message would look like one received.
  EXPECT_TRUE(message->is_message_sender);
}

TEST(MessageDecoderTest, GroupSenderAndMemberRecord) {
  std::shared_ptr<Message> message = DecodeBytes(M(
      1, {M(1, {V(1, 564), V(2, 6), V(8, 5)}),
          M(2, {M(4, {V(1, kAlice), V(3, 5), S(5, "Al"), S(8, "Group"),
                      S(11, "face"), S(12, "g1"),
                      M(14, {V(1, 1), V(2, 300), S(3, "card"),
                             M(4, {S(1, "k1"), S(2, "v1")}),
                             M(4, {S(1, "k2"), S(2, "ignored"), V(3, 7)}),
                             M(5, {S(1, "m"), S(2, "mv")})}),
                      S(15, "alice")})})}));
  EXPECT_EQ(message->group_id, "g1");
  EXPECT_EQ(message->sender_tiny_id, kAlice);
  EXPECT_EQ(message->sender_user_id, "alice");
  // One routing feeds two records: the general profile checked here and the group member record
  // further down. Name, face and ids appear in both.
  const FriendInfo& sender = message->sender_user_info;
  EXPECT_EQ(sender.user_id, "alice");
  EXPECT_EQ(sender.tiny_id, kAlice);
  EXPECT_EQ(sender.nick_name, "Al");
  EXPECT_EQ(sender.face_url, "face");
  // An entry of field 4 is a string or a number. k2 carries both a string in field 2 and a 7 in
  // field 3; the number wins, so k2 appears in the number map and its string is dropped.
  EXPECT_EQ(sender.custom_info_string,
            (std::map<std::string, std::string>{{"k1", "v1"}}));
  EXPECT_EQ(sender.custom_info_number,
            (std::map<std::string, uint64_t>{{"k2", 7}}));
  const GroupMemberInfo& member = message->sender_group_member_info;
  EXPECT_EQ(member.group_id, "g1");
  EXPECT_EQ(member.user_id, "alice");
  EXPECT_EQ(member.tiny_id, kAlice);
  EXPECT_EQ(member.nick_name, "Al");
  EXPECT_EQ(member.face_url, "face");
  EXPECT_EQ(member.name_card, "card");
  // Wire numbers are converted: role 300 becomes administrator, and receive option 1 becomes
  // not-receive.
  EXPECT_EQ(member.role, GroupMemberRole::kAdministrator);
  EXPECT_EQ(member.message_receive_option,
            GroupMessageReceiveOption::kNotReceive);
  // Entries of field 5 belong to the member record, while those of field 4 went to the profile.
  // Mixing them up would show m among the profile's values.
  EXPECT_EQ(member.custom_info,
            (std::map<std::string, std::string>{{"m", "mv"}}));
  // A group message has no single receiver, so the tiny id stays 0.
  EXPECT_EQ(message->receiver_tiny_id, 0u);
}

// A sending user writes the content head; the service stamps only the
// routing that the record's wire type names. Mallory's one-to-one record to
// bob also carries a group routing of her own making, which claims the
// service (tiny id 0, no user id) or alice; group records and copies from
// another device carry a routing of the other kind beside theirs. Only the
// routing of the type names the sender, the receiver and the group; the
// other is ignored with one warning.
TEST(MessageDecoderTest, OnlyTheRoutingOfTheWireTypeNamesSenderAndGroup) {
  constexpr uint64_t kMallory = 10003;
  // Mallory to bob, as the service stamped it.
  const std::string stamped_c2c = M(2, {V(1, kMallory), V(2, kBob)});
  // Besides the false sender this routing brings an owner's role number and a name card. Both are
  // checked for below, so that member details do not slip through even when the sender is right.
  const std::string claims_service =
      M(4, {V(1, 0), S(12, "g2"), S(5, "Service"),
            M(14, {V(2, 400), S(3, "card")})});
  const std::string claims_alice =
      M(4, {V(1, kAlice), S(12, "g2"), S(15, "alice"), S(5, "Al"),
            S(11, "face"), S(8, "Group")});
  // The routing for the rows where the group is the real one. It has neither a role nor a name
  // card, which lets every row expect those two to be unset.
  const std::string alice_in_g1 =
      M(4, {V(1, kAlice), S(12, "g1"), S(15, "alice"), S(5, "Al")});
  // The expected fields follow from the wire type alone. The first two rows also put the ignored
  // routing after and before the real one, to show that order in the bytes does not matter.
  struct Case {
    const char* name;
    uint32_t wire_type;
    std::string content_head;
    MessageType type;
    uint64_t sender_tiny_id;
    const char* sender_user_id;
    uint64_t receiver_tiny_id;
    const char* group_id;
    const char* nick_name;
    // The records hold 3 as the one-to-one sequence and 8 as the group sequence. A copy takes the
    // number of the routing it is read by, so the copy with both routings gives 3 and the one with
    // just a group routing gives 8.
    uint64_t sequence;
    // The routing ignored, or null.
    const char* ignored;
  } cases[] = {
      {"one-to-one with a group routing claiming the service", 561,
       Cat({stamped_c2c, claims_service}), MessageType::kC2C, kMallory, "",
       kBob, "", "", 3, "group"},
      {"one-to-one with a group routing claiming alice", 561,
       Cat({claims_alice, stamped_c2c}), MessageType::kC2C, kMallory, "", kBob,
       "", "", 3, "group"},
      {"group with a stray one-to-one routing", 564,
       Cat({M(2, {V(1, kMallory), V(2, kBob), S(16, "mallory")}),
            alice_in_g1}),
       MessageType::kGroup, kAlice, "alice", 0, "g1", "Al", 8, "one-to-one"},
      {"copy holding both routings", 565,
       Cat({M(2, {V(1, kBob), V(2, kSelf)}), alice_in_g1}),
       MessageType::kMultipleSynchronize, kSelf, "", kBob, "", "", 3, "group"},
      {"copy holding the group routing", 565, alice_in_g1,
       MessageType::kMultipleSynchronize, kAlice, "alice", 0, "g1", "Al", 8,
       nullptr},
      {"one-to-one alone", 561, stamped_c2c, MessageType::kC2C, kMallory, "",
       kBob, "", "", 3, nullptr},
      {"group alone", 564, alice_in_g1, MessageType::kGroup, kAlice, "alice", 0,
       "g1", "Al", 8, nullptr},
      {"unknown wire type", 999, Cat({stamped_c2c, claims_alice}),
       MessageType{}, 0, "", 0, "", "", 0, "one-to-one,group"},
  };
  // The collector is created anew for each row, before the decoding, so the counts below cover one
  // record.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    common::test::LogCollector log;
    // The content head is written as raw bytes because a row may join two encoded routings. The
    // information names mallory in every row, which gives the profile a user id to fall back on.
    std::shared_ptr<Message> message = DecodeBytes(
        M(1, {M(1, {V(1, c.wire_type), V(2, 6), V(3, 3), V(8, 8)}),
              S(2, c.content_head), M(4, {S(11, "mallory")})}));
    EXPECT_EQ(message->message_type, c.type);
    EXPECT_EQ(message->sequence, c.sequence);
    EXPECT_EQ(message->sender_tiny_id, c.sender_tiny_id);
    EXPECT_EQ(message->sender_user_id, c.sender_user_id);
    EXPECT_EQ(message->receiver_tiny_id, c.receiver_tiny_id);
    // None of the routings holds a receiver's user id, so it stays empty even where the receiver's
    // tiny id is known.
    EXPECT_EQ(message->receiver_user_id, "");
    EXPECT_EQ(message->group_id, c.group_id);
    // True for one row, the copy holding both routings, where the exchange of ids makes kSelf the
    // sender.
    EXPECT_EQ(message->is_message_sender, c.sender_tiny_id == kSelf);
    // The sender's profile: the routing's user id, else the information's.
    const FriendInfo& sender = message->sender_user_info;
    EXPECT_EQ(sender.tiny_id, c.sender_tiny_id);
    // An empty expected sender user id means the routing gave none, and the profile then shows
    // mallory from the information. The message's own sender_user_id gets no such fallback, as
    // checked above.
    EXPECT_EQ(sender.user_id,
              *c.sender_user_id ? c.sender_user_id : "mallory");
    EXPECT_EQ(sender.nick_name, c.nick_name);
    EXPECT_EQ(sender.face_url, "");
    const GroupMemberInfo& member = message->sender_group_member_info;
    EXPECT_EQ(member.group_id, c.group_id);
    EXPECT_EQ(member.role, GroupMemberRole{});
    EXPECT_EQ(member.name_card, "");
    // The searched text ends just before the routing's name. Adding the name and the closing bar
    // makes the match exact: "one-to-one|" does not match a line that says "one-to-one,group|".
    const std::string warning =
        "routing not of the message's type ignored|routing:";
    if (c.ignored) {
      // A single warning even when both routings are ignored, as for the unknown wire type; the
      // names are then joined by a comma.
      EXPECT_EQ(log.Count(warning), 1u) << log.All();
      EXPECT_TRUE(log.Has(warning + c.ignored + "|")) << log.All();
      EXPECT_EQ(log.LevelOf(warning), LogLevel::kWarn);
    } else {
      EXPECT_FALSE(log.Has(warning)) << log.All();
    }
  }
}

TEST(MessageDecoderTest, StatusAndOnlineFlag) {
  // |information| is the content of the information record. Field 5 is the status mark and field 2
  // the online flag; rows that test one leave the other out and so also show its default.
  struct Case {
    const char* name;
    uint32_t sub_type;
    std::string information;
    MessageStatus status;
    // With field 2 present its value is taken. Without it the sub type decides: 94 gives 0 and 6
    // gives 1, although the information is otherwise the same.
    uint32_t online_flag;
  } cases[] = {
      {"deleted mark", 6, V(5, 1), MessageStatus::kDeleted, 1},
      {"revoked mark", 6, V(5, 2), MessageStatus::kRevoked, 1},
      {"other mark", 6, V(5, 3), MessageStatus::kSuccess, 1},
      {"online only", 6, V(2, 0), MessageStatus::kSuccess, 0},
      {"sub type 94 without a flag is online only", 94, V(10, 2),
       MessageStatus::kSuccess, 0},
      {"sub type 6 without a flag is normal", 6, V(10, 2),
       MessageStatus::kSuccess, 1},
  };
  for (const Case& c : cases) {
    std::shared_ptr<Message> message =
        DecodeBytes(C2CRecord(c.sub_type, c.information, ""));
    // Marks 1 and 2 have a meaning here. Any mark the decoder does not know, such as 3, leaves the
    // message successful instead of failing the record.
    EXPECT_EQ(message->message_status, c.status) << c.name;
    EXPECT_EQ(message->online_flag, c.online_flag) << c.name;
  }
}

TEST(MessageDecoderTest, MessageInformation) {
  // The information repeats some things the routing already says and holds one field that is not
  // read, so the checks cover both what is taken and what is passed over.
  std::shared_ptr<Message> message = DecodeBytes(C2CRecord(
      6,
      Cat({V(10, 1), S(11, "not taken"), S(12, "Al"),
           M(14, {S(1, "de"), S(2, "ex"), S(3, "so"), V(4, 1), V(7, 3),
                  S(8, "ti"),
                  M(9, {S(1, "as"), V(2, 1), S(4, "at"), S(6, "ad")}),
                  M(10, {S(1, "ns"), S(3, "nd"), S(5, "nt"), S(7, "oc")})}),
           S(18, "not read"), V(19, 400), V(20, 8),
           M(22, {V(1, 10005), V(2, 0)}), M(22, {V(2, 1)}),
           M(24, {V(1, 1)})}),
      ""));
  EXPECT_EQ(message->message_priority, MessagePriority::kHigh);
  // The profile's user id came from the routing; the nick name only here.
  EXPECT_EQ(message->sender_user_info.user_id, "alice");
  EXPECT_EQ(message->sender_user_info.nick_name, "Al");
  // The profile keeps the role as the plain wire number 400, unlike the group member record, where
  // roles are converted to GroupMemberRole.
  EXPECT_EQ(message->sender_user_info.role, 400u);
  EXPECT_EQ(message->sender_user_info.level, 8u);
  // Field 18 is present in the record, yet the list stays empty.
  EXPECT_TRUE(message->extra_string_list.empty());

  // Set because field 14 is present. The later record without that field leaves it false, which is
  // how a reader tells missing push information from an empty one.
  ASSERT_TRUE(message->has_offline_push_info);
  const MessageOfflinePushInfo& push = message->offline_push_info;
  EXPECT_EQ(push.description, "de");
  EXPECT_EQ(push.extension, "ex");
  EXPECT_EQ(push.sound_file_path, "so");
  EXPECT_EQ(push.push_flag, OfflinePushFlag::kNoPush);
  EXPECT_EQ(push.title, "ti");
  // Settings for each platform come from nested records, field 9 here and field 10 for Android, so
  // one push can carry three different titles and sounds.
  EXPECT_EQ(push.apns_config.sound_file_path, "as");
  EXPECT_EQ(push.apns_config.badge_mode, BadgeMode::kIgnore);
  EXPECT_EQ(push.apns_config.title, "at");
  EXPECT_EQ(push.apns_config.description, "ad");
  EXPECT_EQ(push.android_config.sound_file_path, "ns");
  EXPECT_EQ(push.android_config.description, "nd");
  EXPECT_EQ(push.android_config.title, "nt");
  EXPECT_EQ(push.android_config.oppo_channel_id, "oc");
  // The one Android setting that is not in the Android record: the 3 comes from field 7 of the
  // surrounding push record.
  EXPECT_EQ(push.android_config.notify_mode, 3u);

  // Every value of the repeated field 22 becomes one entry, in wire order.
  ASSERT_EQ(message->group_at_info_list.size(), 2u);
  EXPECT_EQ(message->group_at_info_list[0].tiny_id, 10005u);
  EXPECT_FALSE(message->group_at_info_list[0].is_at_all);
  // The wire names a mentioned user by tiny id; the user id stays empty after decoding and has to
  // be filled in elsewhere.
  EXPECT_EQ(message->group_at_info_list[0].user_id, "");
  // This entry has no tiny id at all, just a 1 in field 2, which marks a mention of everyone.
  EXPECT_TRUE(message->group_at_info_list[1].is_at_all);
  EXPECT_TRUE(message->excluded_from_unread_count);

  // Without routing user ids the information's own are taken; an unread
  // mark other than 1 counts the message.
  std::shared_ptr<Message> bare = DecodeBytes(
      M(1, {M(1, {V(1, 561)}),
            M(4, {S(11, "carol"), S(12, "Ca"), M(24, {V(1, 2)})})}));
  EXPECT_EQ(bare->sender_user_info.user_id, "carol");
  EXPECT_EQ(bare->sender_user_info.nick_name, "Ca");
  // The information's user id goes into the profile and not into the message's sender field. Code
  // that needs the routing's sender can therefore tell that none was given.
  EXPECT_EQ(bare->sender_user_id, "");
  EXPECT_FALSE(bare->has_offline_push_info);
  EXPECT_FALSE(bare->excluded_from_unread_count);
}

TEST(MessageDecoderTest, EveryElementKind) {
  // Each |list| yields exactly one element, and |check| looks at index 0. Most kinds sit inside an
  // entry, field 2 of the list; file and sound are fields 3 and 4 of the list itself.
  struct Case {
    const char* name;
    std::string list;
    std::function<void(const Message&)> check;
  } cases[] = {
      {"text", M(2, {M(1, {S(1, "hi")})}),
       [](const Message& m) {
         auto* text = ElementAt<TextElement>(m, 0);
         // ASSERT leaves the lambda but not the test: it protects the dereferences that follow,
         // and the loop goes on with the next kind.
         ASSERT_TRUE(text);
         EXPECT_EQ(text->element_type, ElementType::kText);
         EXPECT_EQ(text->content, "hi");
       }},
      {"face", M(2, {M(2, {V(1, 3), S(11, B({0x00, 0x01}))})}),
       [](const Message& m) {
         auto* face = ElementAt<FaceElement>(m, 0);
         ASSERT_TRUE(face);
         EXPECT_EQ(face->index, 3);
         // The zero byte at the start shows that the data is copied by length; treating it as a C
         // string would give an empty value.
         EXPECT_EQ(face->data, B({0x00, 0x01}));
       }},
      {"image",
       M(2, {M(4, {V(2, 1000), V(5, 3), V(8, 2000), V(9, 3000), S(10, "u"),
                   S(12, "t"), V(13, 1), S(14, "l"), S(15, "o"), V(24, 10),
                   V(25, 20)})}),
       [](const Message& m) {
         auto* image = ElementAt<ImageElement>(m, 0);
         ASSERT_TRUE(image);
         EXPECT_EQ(image->format, ImageFormat::kPng);
         EXPECT_EQ(image->compress_type, ImageCompressType::kHigh);
         // The wire has one uuid for the picture, and all three sizes share it. Their addresses
         // and file sizes are separate fields.
         EXPECT_EQ(image->origin_image_uuid, "u");
         EXPECT_EQ(image->thumb_image_uuid, "u");
         EXPECT_EQ(image->large_image_uuid, "u");
         EXPECT_EQ(image->origin_image_url, "o");
         EXPECT_EQ(image->thumb_image_url, "t");
         EXPECT_EQ(image->large_image_url, "l");
         EXPECT_EQ(image->origin_image_file_size, 1000);
         EXPECT_EQ(image->thumb_image_file_size, 10);
         EXPECT_EQ(image->large_image_file_size, 20);
         // On the wire the height comes first: field 8 is 2000 and field 9 is 3000. Swapping them
         // would turn the derived sizes below on their side.
         EXPECT_EQ(image->origin_image_width, 3000);
         EXPECT_EQ(image->origin_image_height, 2000);
         // Derived: the shorter side capped, the ratio kept.
         EXPECT_EQ(image->thumb_image_width, 297);
         EXPECT_EQ(image->thumb_image_height, 198);
         EXPECT_EQ(image->large_image_width, 1080);
         EXPECT_EQ(image->large_image_height, 720);
       }},
      {"image with a thumbnail width on the wire",
       M(2, {M(4, {V(8, 1920), V(9, 1080), V(21, 50), V(22, 0)})}),
       [](const Message& m) {
         auto* image = ElementAt<ImageElement>(m, 0);
         ASSERT_TRUE(image);
         // Each side is settled separately. The width 50 from the wire is kept, while the height 0
         // counts as missing and is derived from the original 1080x1920: 1920 * 198 / 1080 = 352.
         // The pair then need not keep the picture's ratio.
         EXPECT_EQ(image->thumb_image_width, 50);
         EXPECT_EQ(image->thumb_image_height, 352);
         EXPECT_EQ(image->large_image_width, 720);
         EXPECT_EQ(image->large_image_height, 1280);
       }},
      {"video: empty addresses dropped",
       M(2, {M(19, {S(2, "mp4"), S(3, "v"), V(5, 7), V(6, 900), V(7, 320),
                    V(8, 240), S(9, "s"), S(10, "jpg"), V(11, 30),
                    S(20, "su"), S(20, ""), S(21, ""), S(21, "vu"),
                    V(22, 1), V(23, 0)})}),
       [](const Message& m) {
         auto* video = ElementAt<VideoElement>(m, 0);
         ASSERT_TRUE(video);
         EXPECT_EQ(video->video_type, "mp4");
         EXPECT_EQ(video->video_uuid, "v");
         EXPECT_EQ(video->video_duration, 7);
         EXPECT_EQ(video->video_file_size, 900);
         EXPECT_EQ(video->snapshot_width, 320);
         EXPECT_EQ(video->snapshot_height, 240);
         EXPECT_EQ(video->snapshot_uuid, "s");
         EXPECT_EQ(video->snapshot_type, "jpg");
         EXPECT_EQ(video->snapshot_file_size, 30);
         // Of the repeated addresses the empty ones are left out wherever they stand, after the
         // good one here and before it for the video.
         EXPECT_EQ(video->snapshot_download_url,
                   std::vector<std::string>{"su"});
         EXPECT_EQ(video->video_download_url, std::vector<std::string>{"vu"});
         EXPECT_EQ(video->snapshot_download_flag, DownloadFlag::kFromVardo);
         EXPECT_EQ(video->video_download_flag,
                   DownloadFlag::kFromDownloadService);
         // A video keeps the default business even in a one-to-one message; file and sound
         // elements take theirs from the type of the message.
         EXPECT_EQ(video->business_id, BusinessID::kDefault);
       }},
      {"custom",
       M(2, {M(31, {S(1, "d"), S(2, B({0x00, 0xFF})), S(4, "e"), S(5, "x")})}),
       [](const Message& m) {
         auto* custom = ElementAt<CustomElement>(m, 0);
         ASSERT_TRUE(custom);
         EXPECT_EQ(custom->description, "d");
         EXPECT_EQ(custom->data, B({0x00, 0xFF}));
         EXPECT_EQ(custom->extension, "e");
         EXPECT_EQ(custom->extra_data, "x");
       }},
      {"location",
       M(2, {M(32, {B({0x09, 0, 0, 0, 0, 0, 0x60, 0x5C, 0x40}),
                    B({0x11, 0, 0, 0, 0, 0, 0x40, 0x36, 0xC0}),
                    S(3, "here")})}),
       [](const Message& m) {
         auto* location = ElementAt<LocationElement>(m, 0);
         ASSERT_TRUE(location);
         // The eight bytes are a little-endian double. Both coordinates, 113.5 and -22.25, have an
         // exact binary form, so comparing with EXPECT_EQ needs no tolerance.
         EXPECT_EQ(location->longitude, 113.5);
         EXPECT_EQ(location->latitude, -22.25);
         EXPECT_EQ(location->description, "here");
       }},
      {"merged forward: every abstract line kept",
       M(2, {M(54, {S(1, "p"), S(2, "j"), S(3, B({0x0A, 0x00})), S(4, "T"),
                    S(5, "a1"), S(5, ""), V(6, 2), S(8, "C"), V(9, 1)})}),
       [](const Message& m) {
         auto* relay = ElementAt<RelayElement>(m, 0);
         ASSERT_TRUE(relay);
         EXPECT_EQ(relay->relay_pb_key, "p");
         EXPECT_EQ(relay->relay_json_key, "j");
         EXPECT_EQ(relay->relay_buffer, B({0x0A, 0x00}));
         EXPECT_EQ(relay->title, "T");
         // Here an empty string is content, a blank line of the summary, so it is kept, unlike the
         // empty download addresses of files, sounds and videos.
         EXPECT_EQ(relay->abstract_list,
                   (std::vector<std::string>{"a1", ""}));
         EXPECT_EQ(relay->message_number, 2);
         EXPECT_EQ(relay->compatible_text, "C");
         EXPECT_TRUE(relay->layer_over_limit);
       }},
      {"file: the size cut to 32 bits",
       M(3, {S(3, "fu"), S(5, "n.txt"), V(6, 0xFFFFFFFFFFFFFFFFull),
             S(11, ""), S(11, "f1"), V(12, 1)}),
       [](const Message& m) {
         auto* file = ElementAt<FileElement>(m, 0);
         ASSERT_TRUE(file);
         EXPECT_EQ(file->file_uuid, "fu");
         EXPECT_EQ(file->file_name, "n.txt");
         // The wire has 64 bits and the element a signed 32-bit number. The low 32 bits of the
         // value are all ones, which reads as -1.
         EXPECT_EQ(file->file_size, -1);
         EXPECT_EQ(file->file_download_url, std::vector<std::string>{"f1"});
         EXPECT_EQ(file->download_flag, DownloadFlag::kFromVardo);
         EXPECT_EQ(file->business_id, BusinessID::kC2C);
       }},
      {"file of more than 4 GiB", M(3, {V(6, 0x100000005ull)}),
       [](const Message& m) {
         auto* file = ElementAt<FileElement>(m, 0);
         ASSERT_TRUE(file);
         // 0x100000005 is 4 GiB plus 5; with the upper half cut off, 5 remains. The size of such a
         // large file cannot be relied on.
         EXPECT_EQ(file->file_size, 5);
       }},
      {"sound",
       M(4, {S(3, "su"), V(6, 500), V(8, 9), S(31, "s1"), S(31, ""),
             V(32, 2)}),
       [](const Message& m) {
         auto* sound = ElementAt<SoundElement>(m, 0);
         ASSERT_TRUE(sound);
         EXPECT_EQ(sound->uuid, "su");
         EXPECT_EQ(sound->file_size, 500);
         EXPECT_EQ(sound->duration, 9);
         EXPECT_EQ(sound->sound_download_url, std::vector<std::string>{"s1"});
         EXPECT_EQ(sound->download_flag, DownloadFlag::kDirectDownload);
         EXPECT_EQ(sound->business_id, BusinessID::kC2C);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::shared_ptr<Message> message =
        DecodeBytes(C2CRecord(6, V(10, 2), ListBody(c.list)));
    // A wrong count ends the whole test, since an element too many or too few would make index 0
    // meaningless.
    ASSERT_EQ(message->elements.size(), 1u);
    c.check(*message);
  }
}

TEST(MessageDecoderTest, ElementOrder) {
  // Per entry a fixed order of kinds; an empty entry adds nothing; the file
  // and the sound come first.
  const std::string list =
      Cat({M(2, {M(2, {V(1, 1)}), M(1, {S(1, "a")})}), S(2, ""),
           M(2, {M(1, {S(1, "b")})}), M(3, {S(3, "f")}), M(4, {S(3, "s")})});
  std::shared_ptr<Message> message = DecodeBytes(C2CRecord(6, "", ListBody(list)));
  // The first entry has its face before its text on the wire, yet the text comes out first. With
  // file and sound moved to the front the order is file, sound, "a", face, "b"; the empty entry
  // between them takes no place.
  ASSERT_EQ(message->elements.size(), 5u);
  EXPECT_TRUE(ElementAt<FileElement>(*message, 0));
  EXPECT_TRUE(ElementAt<SoundElement>(*message, 1));
  ASSERT_TRUE(ElementAt<TextElement>(*message, 2));
  // Reading the content, not just the kind, shows which entry the text came from, as both text
  // elements have the same type.
  EXPECT_EQ(ElementAt<TextElement>(*message, 2)->content, "a");
  EXPECT_TRUE(ElementAt<FaceElement>(*message, 3));
  ASSERT_TRUE(ElementAt<TextElement>(*message, 4));
  EXPECT_EQ(ElementAt<TextElement>(*message, 4)->content, "b");
}

TEST(MessageDecoderTest, ValuesOfAFieldAreCountedOnTheWire) {
  using record_reader::CountFieldValues;
  // Field 2 as a varint, empty bytes and 32 bits, between field 1 (bytes)
  // and field 3 (64 bits).
  const std::string mixed =
      B({0x10, 0x01, 0x12, 0x00, 0x0a, 0x01, 0x61, 0x15, 0x01, 0x02, 0x03,
         0x04, 0x19, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x12,
         0x02, 0x08, 0x01});
  // |count| is the number of values of field 2. In |mixed| those are the tags 10, 12, 15 and 12
  // again, so 4; the bytes inside the last value are skipped and not searched for further fields.
  const struct {
    const char* name;
    std::string bytes;
    // Counting may stop as soon as the limit is passed. With limit 1 the answer for |mixed| is 2
    // and not 4: enough to know there are too many, without walking through the rest.
    size_t limit;
    size_t count;
  } kCases[] = {
      {"nothing", "", 10, 0},
      {"every wire form", mixed, 10, 4},
      {"stops one past the limit", mixed, 1, 2},
      {"a length past the end", B({0x12, 0x00, 0x12, 0x05, 0x61}), 10, 1},
      {"a varint cut short", B({0x12, 0x00, 0x10, 0xff}), 10, 1},
      {"a group, which records never hold", B({0x12, 0x00, 0x13, 0x12, 0x00}), 10, 1},
      {"a tag of more than ten bytes",
       B({0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x01}), 10, 0},
  };
  // In damaged bytes the values before the damage still count. The group row gives 1 because
  // counting ends at the tag 13, so the complete value after it is not reached.
  for (const auto& c : kCases)
    EXPECT_EQ(CountFieldValues(c.bytes, 2, c.limit), c.count) << c.name;
}

TEST(MessageDecoderTest, ElementEntriesAreBoundedBeforeAnyIsRead) {
  common::test::LogCollector logs;
  // |count| entries of one one-byte text each, empty entries among them.
  auto list_of = [](size_t count) {
    std::string list;
    for (size_t i = 0; i < count; ++i)
      list += i % 2 ? S(2, "") : M(2, {M(1, {S(1, "x")})});
    return list;
  };
  // The bound is on entries, not on the elements they produce. Every second entry is empty, so a
  // list at the bound of 4096 gives 2048 elements.
  constexpr size_t kMax = MessageDecoder::kMaxElements;
  std::shared_ptr<Message> at_bound =
      DecodeBytes(C2CRecord(6, "", ListBody(list_of(kMax))));
  ASSERT_TRUE(at_bound);
  EXPECT_EQ(at_bound->elements.size(), kMax / 2 + kMax % 2);
  EXPECT_EQ(logs.Count("elements refused"), 0u);

  // One entry more is not a message this library takes.
  const std::string over = C2CRecord(6, "", ListBody(list_of(kMax + 1)));
  basic::CPBMessageDecoder record;
  ASSERT_TRUE(record.Decode(over.data(), over.size()));
  // This list would produce 2049 elements, well under the bound, but its 4097 entries are what
  // counts. The whole message is refused instead of being cut short.
  EXPECT_FALSE(MessageDecoder::Decode(&record, kSelf));
  // The log names the message by sender tiny id, client time and random, which C2CRecord sets to
  // 10001, 100 and 7.
  EXPECT_EQ(logs.Count("message with more than 4096 elements refused|"
                       "message_id:10001-100-7"),
            1u);
  EXPECT_EQ(logs.LevelOf("elements refused"), LogLevel::kError);

  // Its head still reads, apart from the body: the key is known before the
  // body costs anything.
  MessageDecoder::Body body;
  std::shared_ptr<Message> head =
      MessageDecoder::DecodeHead(&record, kSelf, &body);
  ASSERT_TRUE(head);
  EXPECT_EQ(head->sequence, 9u);
  EXPECT_EQ(head->sender_user_id, "alice");
  EXPECT_TRUE(head->elements.empty());
  // Says that the record has a body, not that the body is acceptable; the entries are counted in
  // DecodeBody.
  EXPECT_TRUE(body.record);
  // The second step applies the same bound as the one-step Decode. After a refusal the message has
  // its head and no elements, not a part of them.
  EXPECT_FALSE(MessageDecoder::DecodeBody(body, head.get()));
  EXPECT_TRUE(head->elements.empty());
}

// Every at-mention names a user whose id is converted before a member's
// message is judged: a peer's list of them is cut at the bound.
TEST(MessageDecoderTest, AtMentionsAreBoundedBeforeAnyIsRead) {
  common::test::LogCollector logs;
  constexpr size_t kMax = MessageDecoder::kMaxGroupAtInfos;
  // |entries| are written, |kept| remain, and |logged| is the number of new log lines. Five times
  // the bound still gives one line, so a long list does not flood the log.
  struct Case {
    size_t entries;
    size_t kept;
    size_t logged;
  } kCases[] = {{kMax, kMax, 0}, {kMax + 1, kMax, 1}, {5 * kMax, kMax, 1}};
  for (const Case& c : kCases) {
    std::string info;
    for (size_t i = 0; i < c.entries; ++i)
      info += M(22, {V(1, 10000 + i)});
    basic::CPBMessageDecoder record;
    ASSERT_TRUE(record.Decode(info.data(), info.size()));
    // The collector lives across the rows, so each row compares the count with the one from before
    // its own call.
    const size_t before = logs.Count("at-mention info beyond 1000 entries");
    std::vector<MessageGroupAtInfo> list;
    // Called directly on a record that holds nothing but the list. The field number is an
    // argument; 22 is its place in the message information.
    MessageDecoder::DecodeExtraGroupAtInfos(record, 22, &list);
    // Has to stop the test on a mismatch, because front() and back() on an empty list are
    // undefined.
    ASSERT_EQ(list.size(), c.kept) << c.entries;
    EXPECT_EQ(list.front().tiny_id, 10000u);
    // The tiny ids count up from 10000, so the last one shows which entries stayed: at 1000 kept
    // it is 10999, meaning the first ones are kept in their order and the tail is dropped.
    EXPECT_EQ(list.back().tiny_id, 10000u + c.kept - 1);
    EXPECT_EQ(logs.Count("at-mention info beyond 1000 entries") - before,
              c.logged)
        << c.entries;
  }
}

TEST(MessageDecoderTest, HeadThenBodyReadsAsAWhole) {
  const std::string bytes =
      GroupRecord(6, M(2, {S(1, M(2, {M(1, {S(1, "hi")})})), S(4, "cloud")}));
  basic::CPBMessageDecoder record;
  ASSERT_TRUE(record.Decode(bytes.data(), bytes.size()));
  MessageDecoder::Body body;
  std::shared_ptr<Message> message =
      MessageDecoder::DecodeHead(&record, kSelf, &body);
  ASSERT_TRUE(message);
  EXPECT_EQ(message->group_id, "g1");
  // Elements and the cloud string both belong to the body, and the first step leaves them
  // untouched.
  EXPECT_TRUE(message->elements.empty());
  EXPECT_TRUE(message->cloud_custom_string.empty());
  // The second step fills in the message the first one made, so the caller holds one object
  // throughout and the head fields stay as they were.
  ASSERT_TRUE(MessageDecoder::DecodeBody(body, message.get()));
  ASSERT_TRUE(ElementAt<TextElement>(*message, 0));
  EXPECT_EQ(ElementAt<TextElement>(*message, 0)->content, "hi");
  EXPECT_EQ(message->cloud_custom_string, "cloud");

  // A record without a body has nothing more to read.
  const std::string headless = GroupRecord(6, "");
  basic::CPBMessageDecoder bare;
  ASSERT_TRUE(bare.Decode(headless.data(), headless.size()));
  message = MessageDecoder::DecodeHead(&bare, kSelf, &body);
  // |body| still described the previous record. DecodeHead has to clear it, or the old elements
  // would be read into this message.
  EXPECT_FALSE(body.record);
  // Having no body is not a failure; false is for a body that is refused.
  EXPECT_TRUE(MessageDecoder::DecodeBody(body, message.get()));
}

TEST(MessageDecoderTest, FileAndSoundOnlyInChatMessagesWithTheirBusiness) {
  const std::string list =
      Cat({M(2, {M(1, {S(1, "t")})}), M(3, {S(3, "f")}), M(4, {S(3, "s")})});
  // Every row uses the same list of a text, a file and a sound, so the element count alone tells
  // whether the last two were read: 3 in chat messages and 1 in the notice of sub type 23.
  struct Case {
    const char* name;
    std::string record;
    size_t elements;
    // For copies the wire type does not tell the kind of chat, so the routing decides: a group
    // routing gives kGroup, a one-to-one routing kC2C.
    BusinessID business_id;
  } cases[] = {
      {"one-to-one", C2CRecord(6, "", ListBody(list)), 3, BusinessID::kC2C},
      {"online-only group", GroupRecord(94, ListBody(list)), 3,
       BusinessID::kGroup},
      {"group system notice", GroupRecord(23, ListBody(list)), 1,
       BusinessID::kDefault},
      {"copy of a group message",
       Cat({M(1, {M(1, {V(1, 565), V(2, 6)}), M(2, {M(4, {S(12, "g")})})}),
            ListBody(list)}),
       3, BusinessID::kGroup},
      {"copy of a one-to-one message",
       Cat({M(1, {M(1, {V(1, 565), V(2, 6)}), M(2, {M(2, {V(1, kBob)})})}),
            ListBody(list)}),
       3, BusinessID::kC2C},
  };
  for (const Case& c : cases) {
    std::shared_ptr<Message> message = DecodeBytes(c.record);
    ASSERT_EQ(message->elements.size(), c.elements) << c.name;
    // With a single element there is no file or sound to compare, so the notice row's business id
    // is not used.
    if (c.elements == 3) {
      EXPECT_EQ(ElementAt<FileElement>(*message, 0)->business_id,
                c.business_id)
          << c.name;
      EXPECT_EQ(ElementAt<SoundElement>(*message, 1)->business_id,
                c.business_id)
          << c.name;
    }
  }
}

TEST(MessageDecoderTest, DerivedImageSizes) {
  // |limit| caps the shorter side. If that side is within the limit, both stay as they are, even
  // when the longer one exceeds it: 1000x100 at 198 is unchanged. A zero on either side gives zero
  // for both.
  struct Case {
    uint32_t width;
    uint32_t height;
    uint32_t limit;
    uint32_t derived_width;
    uint32_t derived_height;
  } cases[] = {
      {0, 100, 720, 0, 0},
      {100, 0, 720, 0, 0},
      {3000, 2000, 720, 1080, 720},
      {3000, 2000, 198, 297, 198},
      {1080, 1920, 720, 720, 1280},
      {1080, 1920, 198, 198, 352},
      {100, 50, 720, 100, 50},
      {100, 50, 198, 100, 50},
      // The shorter side at the limit, and one past it.
      {720, 720, 720, 720, 720},
      {721, 721, 720, 720, 720},
      {720, 721, 720, 720, 721},
      {721, 720, 720, 721, 720},
      {1000, 100, 198, 1000, 100},
      {1001, 999, 198, 198, 198},
      // In single precision the quotient of 720 * 4294967295 / 721 is
      // 4289010432, not the exact 4289010336.
      {4294967295u, 721, 720, 4289010432u, 720},
  };
  // Width and height come from separate calls that have to agree on which side is shorter. For
  // 1001x999 at 198 the height becomes 198 and the width 1001 * 198 / 999, about 198.4, is cut to
  // 198.
  for (const Case& c : cases) {
    EXPECT_EQ(MessageDecoder::GetImageWidth(c.width, c.height, c.limit),
              c.derived_width)
        << c.width << "x" << c.height << " limit " << c.limit;
    EXPECT_EQ(MessageDecoder::GetImageHeight(c.width, c.height, c.limit),
              c.derived_height)
        << c.width << "x" << c.height << " limit " << c.limit;
  }
}

TEST(MessageDecoderTest, Conversions) {
  const std::pair<uint32_t, Platform> numbers[] = {
      {0, Platform{}},          {1, Platform::kWindows},
      {5, Platform::kSimulator}, {6, Platform{}},
      {7, Platform{}},          {0xFFFFFFFFu, Platform{}}};
  // A number outside the known range gives the unset platform, up to the largest 32-bit value; it
  // is not cast to the enum unchecked.
  for (const auto& [number, platform] : numbers)
    EXPECT_EQ(MessageDecoder::ConvertDevicePlatform(number), platform)
        << number;
  const std::pair<const char*, Platform> names[] = {
      {"Windows", Platform::kWindows}, {"ANDROID", Platform::kAndroid},
      {"iOS", Platform::kIOS},         {"mac", Platform::kMac},
      {"Simulator", Platform::kSimulator}, {"RestAPI", Platform::kRestAPI},
      {"web", Platform::kWeb},         {"ios ", Platform{}},
      {"", Platform{}},                {"linux", Platform{}}};
  // Letter case is ignored but the name has to match as a whole: "ios " with a trailing space is
  // unknown.
  for (const auto& [name, platform] : names) {
    EXPECT_EQ(MessageDecoder::ConvertDevicePlatform(std::string(name)),
              platform)
        << name;
  }
  const std::pair<int, const char*> texts[] = {
      {1, "Windows"}, {2, "Android"}, {3, "iOS"},  {4, "Mac"},
      {5, "Simulator"}, {6, "Other"}, {7, "Other"}, {0, "Other"}};
  // The way back to text covers every value: whatever has no name of its own, including 0 for the
  // unset platform, reads "Other". The cast selects the overload that takes a Platform.
  for (const auto& [platform, text] : texts) {
    EXPECT_EQ(MessageDecoder::ConvertDevicePlatform(
                  static_cast<Platform>(platform)),
              text)
        << platform;
  }
  const std::pair<uint32_t, GroupMemberRole> roles[] = {
      {200, GroupMemberRole::kMember}, {300, GroupMemberRole::kAdministrator},
      {400, GroupMemberRole::kOwner},  {0, GroupMemberRole{}},
      {250, GroupMemberRole{}}};
  // Roles match by exact value. 250 lies between member and administrator and is not rounded to
  // either.
  for (const auto& [role, converted] : roles)
    EXPECT_EQ(MessageDecoder::ConvertGroupMemberRole(role), converted) << role;
  const std::pair<uint32_t, GroupMessageReceiveOption> options[] = {
      {0, GroupMessageReceiveOption::kAutoReceive},
      {1, GroupMessageReceiveOption::kNotReceive},
      {2, GroupMessageReceiveOption::kReceiveWithNoOfflinePush},
      {3, GroupMessageReceiveOption{}}};
  // Option 3 is one past the last known value and becomes the unset option, not the nearest known
  // one.
  for (const auto& [option, converted] : options) {
    EXPECT_EQ(MessageDecoder::ConvertGroupMessageReceiveOption(option),
              converted)
        << option;
  }

  // A copy's own type says where it came from, not which chat it belongs to. GetMessageType
  // answers the second question from the group id: empty means one-to-one, set means group. A null
  // message gives the unset type.
  auto copy = std::make_shared<Message>();
  copy->message_type = MessageType::kMultipleSynchronize;
  EXPECT_EQ(MessageDecoder::GetMessageType(copy), MessageType::kC2C);
  copy->group_id = "g";
  EXPECT_EQ(MessageDecoder::GetMessageType(copy), MessageType::kGroup);
  EXPECT_EQ(MessageDecoder::GetMessageType(nullptr), MessageType{});
}

TEST(MessageDecoderTest, PlatformFromNumberThenName) {
  // |information| is the content of the device record, with the number in field 3 and the name in
  // field 11. A number that is present settles the matter even if unknown: 6 with the name "ios"
  // gives the unset platform. The name counts when there is no number.
  struct Case {
    std::string information;
    Platform platform;
  } cases[] = {
      {Cat({V(3, 2), S(11, "ios")}), Platform::kAndroid},
      {Cat({V(3, 6), S(11, "ios")}), Platform{}},
      {S(11, "RESTAPI"), Platform::kRestAPI},
      {V(1, 1023), Platform{}},
  };
  for (const Case& c : cases) {
    // The record has neither a wire type nor a sender, which shows that the platform is read
    // independently of both.
    EXPECT_EQ(DecodeBytes(M(1, {M(2, {M(1, {S(3, c.information)})})}))
                  ->platform,
              c.platform);
  }
}

TEST(MessageDecoderTest, BodyWithoutElementList) {
  std::shared_ptr<Message> message = DecodeBytes(
      C2CRecord(92, "", M(2, {S(2, B({0x22, 0x00})), S(4, "cloud")})));
  EXPECT_TRUE(message->elements.empty());
  // Field 2 of the body is handed over byte for byte. It has the form of an encoded field, but no
  // element is made from it.
  EXPECT_EQ(message->message_content, B({0x22, 0x00}));
  EXPECT_EQ(message->cloud_custom_string, "cloud");
}

TEST(MessageDecoderTest, BrokenPartsLeaveTheRestIntact) {
  // One collector serves both records of this test, so the exact counts have to be checked before
  // the second record is decoded.
  common::test::LogCollector log;
  // A damaged element entry between two good ones, a damaged file record, a
  // damaged information record, and a present but empty text record.
  const std::string list =
      Cat({M(2, {M(1, {S(1, "a")})}), S(2, B({0x0A, 0x05, 0x01})),
           M(2, {S(1, "")}), M(2, {M(1, {S(1, "b")})}),
           S(3, B({0xFF}))});
  std::shared_ptr<Message> message = DecodeBytes(
      Cat({M(1, {M(1, {V(1, 561), V(2, 6), V(4, 8)}),
                 M(2, {M(2, {V(1, kAlice), S(16, "alice")})}),
                 S(4, B({0x50}))}),
           M(2, {S(1, list), S(4, "cloud")})}));
  // Each nested record is parsed separately, so damage stays inside it: the information ends in
  // the middle of a value, yet the routing before it and the body after it are read in full.
  EXPECT_EQ(message->sender_user_id, "alice");
  EXPECT_EQ(message->random, 8u);
  // Without readable information the default of sub type 6 applies, the same as if the information
  // were missing.
  EXPECT_EQ(message->online_flag, 1u);
  EXPECT_EQ(message->cloud_custom_string, "cloud");
  // The entry that claims five bytes and has one is dropped, as is the file record. The entry with
  // an empty text record does give an element, with empty content, whereas an entry with nothing
  // in it gives none.
  ASSERT_EQ(message->elements.size(), 3u);
  EXPECT_EQ(ElementAt<TextElement>(*message, 0)->content, "a");
  EXPECT_EQ(ElementAt<TextElement>(*message, 1)->content, "");
  EXPECT_EQ(ElementAt<TextElement>(*message, 2)->content, "b");
  // One line for each damaged record, naming its kind, so that a lost element can be traced in the
  // log.
  EXPECT_EQ(log.Count("decode record failed|record:element entry"), 1u)
      << log.All();
  EXPECT_EQ(log.Count("decode record failed|record:file element"), 1u);
  EXPECT_EQ(log.Count("decode record failed|record:message information"), 1u);

  // A head that is a number, not a record.
  std::shared_ptr<Message> headless =
      DecodeBytes(Cat({V(1, 5), M(2, {S(4, "c")})}));
  // A number where the head should be leaves all head fields at their defaults, but a message
  // still comes back and its body is read.
  EXPECT_EQ(headless->message_type, MessageType{});
  EXPECT_EQ(headless->cloud_custom_string, "c");
  EXPECT_TRUE(log.Has("decode record failed|record:head"));
}

TEST(MessageDecoderTest, NoMessageIsTheUsersOwnWithoutALogin) {
  // The routing names a receiver and leaves out the sender.
  const std::string record =
      M(1, {M(1, {V(1, 561)}), M(2, {M(2, {V(2, kBob)})})});
  // The sender's tiny id is 0, as is the logged-in user's when nobody is.
  EXPECT_FALSE(DecodeBytes(record, 0)->is_message_sender);
  // A record without a content head names no sender.
  EXPECT_FALSE(DecodeBytes(M(1, {M(1, {V(1, 561)})}), 0)->is_message_sender);
  // A null record gives a null message, not an empty one.
  EXPECT_FALSE(MessageDecoder::Decode(nullptr, kSelf));
}

// The fixture supplies the system configuration with its ticket, which the one-argument Decode
// needs to find the logged-in user; the tests above pass the id themselves.
class MessageDecoderLoginTest : public common::testing::SystemConfigFixture {};

TEST_F(MessageDecoderLoginTest, TheLoggedInUserIsTheTicketsUser) {
  const std::string bytes =
      M(1, {M(1, {V(1, 561)}), M(2, {M(2, {V(1, kAlice), V(2, kBob)})})});
  basic::CPBMessageDecoder record;
  ASSERT_TRUE(record.Decode(bytes.data(), bytes.size()));
  // Before a ticket is set no user is logged in, so alice's message is not marked as the user's
  // own.
  EXPECT_FALSE(MessageDecoder::Decode(&record)->is_message_sender);
  UseTicket(kAlice, "a2", "d2", "key");
  // The same record gives a different answer after UseTicket: the user is looked up at each call
  // and not remembered from the first.
  EXPECT_TRUE(MessageDecoder::Decode(&record)->is_message_sender);
  // The one-argument form passes a null record through as a null message too, even with a user
  // logged in.
  EXPECT_FALSE(MessageDecoder::Decode(nullptr));
}

}  // namespace
}  // namespace im
