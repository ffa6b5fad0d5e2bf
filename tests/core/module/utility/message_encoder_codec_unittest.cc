// The message record as the library writes it, against bytes written by
// hand from the record's layout: the head of one-to-one and group messages
// in both modes (send request and merged-forward list), every element kind,
// and the removal key list.

#include "core/module/utility/message_encoder_codec.h"

#include <stdint.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "core/basic/pbcodec/pb_message_encoder.h"
#include "core/common/systemconfig/system_config.h"
#include "gtest/gtest.h"
#include "tests/core/common/log/log_collector.h"
#include "tests/core/common/longconnection/bytes_test_util.h"
#include "tests/core/common/longconnection/system_config_fixture.h"
#include "tests/core/module/utility/wire_bytes.h"

namespace im {
namespace {

using common::testing::B;
using common::testing::Str;
using test::wire::Cat;
using test::wire::ClientRecord;
using test::wire::D;
using test::wire::M;
using test::wire::S;
using test::wire::V;

// Both ids need two varint bytes: 10001 is 17 + 78 * 128, so it appears as 0x91 0x4E in the tests
// that spell out bytes, and 10002 as 0x92 0x4E.
constexpr uint64_t kAlice = 10001;
constexpr uint64_t kBob = 10002;
// Names for the last argument of MessageEncoderCodec::Encode: false gives the record of a send
// request, true the fuller one of a merged-forward list.
constexpr bool kSend = false;
constexpr bool kFull = true;

// Runs the two steps of encoding: the codec first fills the encoder with fields, and only then is
// BytesSize() the right size for the output string. The result may hold zero bytes, so callers
// compare whole strings and not C strings.
std::string EncodeRecord(const Message* message, bool full) {
  basic::CPBMessageEncoder encoder;
  MessageEncoderCodec::Encode(&encoder, message, full);
  std::string out(encoder.BytesSize(), '\0');
  // When the codec rejects a message the encoder stays empty. The result is then "" and the final
  // write is skipped, which is what the tests of null and invalid messages look for.
  if (!out.empty())
    EXPECT_TRUE(encoder.Encode(out.data(), out.size()));
  return out;
}

// A message from alice to bob, or from alice in group "g1", with numbers
// above 32 bits where the record carries only their low 32 bits.
std::unique_ptr<Message> MakeMessage(MessageType type) {
  // Every type but kC2C takes the group branch below, including the invalid types that
  // NothingIsWrittenForOtherTypesOrNulls passes in.
  auto message = std::make_unique<Message>();
  message->message_type = type;
  message->sender_user_id = "alice";
  message->sender_tiny_id = kAlice;
  message->sender_user_info.nick_name = "Al";
  message->sender_user_info.face_url = "f";
  if (type == MessageType::kC2C) {
    message->receiver_user_id = "bob";
    message->receiver_tiny_id = kBob;
  } else {
    message->group_id = "g1";
  }
  // Only the low 32 bits reach the record: 0x100000005 is expected as 5 and 0x200000007 as 7. A
  // codec that wrote the full 64 bits would fail every comparison built on this message.
  message->sequence = 0x100000005ull;
  message->random = 0x200000007ull;
  message->client_time = 100;
  message->server_time = 200;
  return message;
}

// The head of MakeMessage(kC2C) without elements, in each mode.
std::string C2CHead(bool full) {
  // In order: the one-to-one type 561, sub type 6, then the low halves of sequence and random.
  std::string routing = Cat({V(1, 561), V(2, 6), V(3, 5), V(4, 7)});
  // The server time, 200, is written only in full mode and goes before the client time, because
  // fields are compared in ascending order.
  routing += full ? Cat({V(5, 200), V(6, 100)}) : V(6, 100);
  // The two 5s are not the sequence, though they equal it here: OneToOneTextRecordByteForByte
  // leaves the sequence at 0 and still expects 5 and 5. The face URL is present in both modes,
  // unlike in a group head, where only full mode has it.
  std::string c2c = Cat({V(1, kAlice), V(2, kBob), V(5, 5), V(6, 5), S(15, "f")});
  // The user id strings join the tiny ids only in full mode. In a send request the sender's user
  // id still appears once, in part 4 of the head.
  if (full)
    c2c += Cat({S(16, "alice"), S(17, "bob")});
  // ClientRecord(0) stands for a device without a platform. In part 4, the 2 in field 10 is the
  // priority of a message that sets none, and field 24 holds the "excluded from unread count"
  // flag, written as 0 rather than left out.
  return M(1, {S(1, routing), M(2, {ClientRecord(0), S(2, c2c)}),
               M(4, {V(10, 2), S(11, "alice"), S(12, "Al"), M(24, {V(1, 0)})})});
}

// A body holding |elements| (the element list's content) and an empty cloud
// custom data.
std::string Body(const std::string& elements) {
  // Without elements, field 1 is absent altogether, not present with length zero. The cloud custom
  // data is the opposite case: it is written even when empty.
  return elements.empty() ? M(2, {S(4, "")}) : M(2, {S(1, elements), S(4, "")});
}

// Tests that expect ClientRecord(0) rely on no platform being set when they start, so a platform
// chosen through UsePlatform must not outlast the test that chose it.
class MessageEncoderCodecTest : public common::testing::SystemConfigFixture {
 protected:
  // Changes the SystemConfig singleton, from which the codec's client information takes its
  // platform, so it has to run before the record is encoded.
  static void UsePlatform(Platform platform) {
    DeviceInfo device;
    device.device_id = "dev";
    device.platform = platform;
    common::SystemConfig::GetInstance()->SetDeviceInfo(device);
  }
};

// Pins the complete record as literal bytes, so this expectation does not depend on the wire_bytes
// helpers that the table-driven tests use.
TEST_F(MessageEncoderCodecTest, OneToOneTextRecordByteForByte) {
  UsePlatform(Platform::kIOS);
  // Built by hand instead of with MakeMessage so that sequence, nickname and face URL stay unset.
  // Each still shows up in the bytes, as a zero or as an empty string, which proves that default
  // values are not dropped.
  auto message = std::make_unique<Message>();
  message->message_type = MessageType::kC2C;
  message->sender_user_id = "a";
  message->sender_tiny_id = kAlice;
  message->receiver_tiny_id = kBob;
  message->random = 7;
  message->client_time = 100;
  auto text = std::make_unique<TextElement>();
  text->content = "hi";
  message->elements.push_back(std::move(text));

  // Each length byte counts everything nested in it, so adding a field means correcting all the
  // enclosing lengths. The head's 0x46 is 70: 13 bytes of routing, 43 of content and 14 of message
  // information, each with its own two-byte tag and length.
  EXPECT_EQ(
      EncodeRecord(message.get(), kSend),
      B({0x0A, 0x46,                                            // 1 head
         0x0A, 0x0B,                                            // 1.1 routing
         0x08, 0xB1, 0x04,                                      // type 561
         0x10, 0x06,                                            // sub type 6
         0x18, 0x00,                                            // sequence
         0x20, 0x07,                                            // random
         0x30, 0x64,                                            // client time
         0x12, 0x29,                                            // 1.2 content
         0x0A, 0x19, 0x1A, 0x17,                                // client info
         0x08, 0xFF, 0x07,                                      // 1023
         0x10, 0xE6, 0xFD, 0x8A, 0x80, 0x02,                    // 537050854
         0x18, 0x03,                                            // platform
         0x28, 0x81, 0x9C, 0xC9, 0x9B, 0x05,                    // app id
         0x30, 0xE6, 0xFD, 0x8A, 0x80, 0x02,                    // 537050854
         0x12, 0x0C,                                            // 1.2.2
         0x08, 0x91, 0x4E, 0x10, 0x92, 0x4E,                    // tiny ids
         0x28, 0x05, 0x30, 0x05, 0x7A, 0x00,                    // 5, 5, face
         0x22, 0x0C,                                            // 1.4
         0x50, 0x02, 0x5A, 0x01, 'a', 0x62, 0x00,               // 10, 11, 12
         0xC2, 0x01, 0x02, 0x08, 0x00,                          // 24 {1: 0}
         0x12, 0x0C,                                            // 2 body
         0x0A, 0x08, 0x12, 0x06, 0x0A, 0x04, 0x0A, 0x02, 'h', 'i',  // text
         0x22, 0x00}));                                         // 4 cloud
}

// Covers what mode, message type and the online-only flag change in the head. Groups use type 564
// and put their content in field 4, where one-to-one messages use 561 and field 2.
TEST_F(MessageEncoderCodecTest, HeadsInBothModes) {
  struct Case {
    const char* name;
    MessageType type;
    bool online_only;
    bool full;
    std::string head;
  } cases[] = {
      {"one-to-one, send", MessageType::kC2C, false, kSend, C2CHead(kSend)},
      {"one-to-one, full", MessageType::kC2C, false, kFull, C2CHead(kFull)},
      {"one-to-one online only keeps sub type 6", MessageType::kC2C, true,
       kSend,
       M(1, {M(1, {V(1, 561), V(2, 6), V(3, 5), V(4, 7), V(6, 100)}),
             M(2, {ClientRecord(0),
                   M(2, {V(1, kAlice), V(2, kBob), V(5, 5), V(6, 5),
                         S(15, "f")})}),
             M(4, {V(2, 0), V(10, 2), S(11, "alice"), S(12, "Al"),
                   M(24, {V(1, 0)})})})},
      {"group, send", MessageType::kGroup, false, kSend,
       M(1, {M(1, {V(1, 564), V(2, 6), V(3, 5), V(4, 7), V(6, 100)}),
             M(2, {ClientRecord(0), M(4, {V(1, kAlice), V(3, 5), S(12, "g1")})}),
             M(4, {V(10, 2), S(11, "alice"), S(12, "Al"),
                   M(24, {V(1, 0)})})})},
      {"group, full", MessageType::kGroup, false, kFull,
       M(1, {M(1, {V(1, 564), V(2, 6), V(3, 5), V(4, 7), V(5, 200),
                   V(6, 100), V(8, 5)}),
             M(2, {ClientRecord(0),
                   M(4, {V(1, kAlice), V(3, 5), S(11, "f"), S(12, "g1"),
                         S(15, "alice")})}),
             M(4, {V(10, 2), S(11, "alice"), S(12, "Al"),
                   M(24, {V(1, 0)})})})},
      {"group online only is sub type 94", MessageType::kGroup, true, kSend,
       M(1, {M(1, {V(1, 564), V(2, 94), V(3, 5), V(4, 7), V(6, 100)}),
             M(2, {ClientRecord(0), M(4, {V(1, kAlice), V(3, 5), S(12, "g1")})}),
             M(4, {V(2, 0), V(10, 2), S(11, "alice"), S(12, "Al"),
                   M(24, {V(1, 0)})})})},
  };
  for (const Case& c : cases) {
    std::unique_ptr<Message> message = MakeMessage(c.type);
    // Online only adds a field 2 with value 0 at the start of part 4, which is otherwise missing.
    // It changes the sub type to 94 for groups alone.
    message->SetOnlineOnly(c.online_only);
    EXPECT_EQ(EncodeRecord(message.get(), c.full), c.head + Body(""))
        << c.name;
  }
}

// Gives nearly every field its own value, so that two swapped fields would show up as a mismatch.
TEST_F(MessageEncoderCodecTest, EveryElementKindInBothModes) {
  struct Case {
    const char* name;
    // A factory rather than a ready element, because the message takes ownership of what it is
    // given and each case is encoded twice, once per mode.
    std::function<std::unique_ptr<MessageBaseElement>()> make;
    std::string list;  // The element list's content.
  } cases[] = {
      {"text",
       [] {
         auto text = std::make_unique<TextElement>();
         text->content = "hi";
         return text;
       },
       M(2, {M(1, {S(1, "hi")})})},
      {"face",
       [] {
         auto face = std::make_unique<FaceElement>();
         face->index = 3;
         // The trailing zero byte checks that binary data is written by its length and not cut at
         // the first zero.
         face->data = B({0x01, 0x00});
         return face;
       },
       M(2, {M(2, {V(1, 3), S(11, B({0x01, 0x00}))})})},
      {"image",
       [] {
         // The original image has its height (2000, field 8) before its width (3000, field 9),
         // while the thumbnail has width (297, field 21) before height (198, field 22). The large
         // image's 1080 and 720 have no field in the expected list, nor does the thumbnail's uuid.
         auto image = std::make_unique<ImageElement>();
         image->format = ImageFormat::kPng;
         image->compress_type = ImageCompressType::kHigh;
         image->origin_image_uuid = "u";
         image->thumb_image_uuid = "not written";
         image->origin_image_url = "o";
         image->thumb_image_url = "t";
         image->large_image_url = "l";
         image->origin_image_file_size = 1000;
         image->origin_image_width = 3000;
         image->origin_image_height = 2000;
         image->thumb_image_width = 297;
         image->thumb_image_height = 198;
         image->thumb_image_file_size = 10;
         image->large_image_width = 1080;
         image->large_image_height = 720;
         image->large_image_file_size = 20;
         return image;
       },
       M(2, {M(4, {V(2, 1000), V(5, 3), V(8, 2000), V(9, 3000), S(10, "u"),
                   S(12, "t"), V(13, 1), S(14, "l"), S(15, "o"), V(21, 297),
                   V(22, 198), V(24, 10), V(25, 20)})})},
      {"video",
       [] {
         // Each download URL becomes a separate entry of a repeated field, in list order, so "vu1"
         // and "vu2" both appear under field 21. The flags are written as 1 for kFromVardo and 2
         // for kDirectDownload.
         auto video = std::make_unique<VideoElement>();
         video->video_type = "mp4";
         video->video_uuid = "v";
         video->video_duration = 7;
         video->video_file_size = 900;
         video->snapshot_width = 320;
         video->snapshot_height = 240;
         video->snapshot_uuid = "s";
         video->snapshot_type = "jpg";
         video->snapshot_file_size = 30;
         video->snapshot_download_url = {"su"};
         video->video_download_url = {"vu1", "vu2"};
         video->snapshot_download_flag = DownloadFlag::kFromVardo;
         video->video_download_flag = DownloadFlag::kDirectDownload;
         return video;
       },
       M(2, {M(19, {S(2, "mp4"), S(3, "v"), V(5, 7), V(6, 900), V(7, 320),
                    V(8, 240), S(9, "s"), S(10, "jpg"), V(11, 30),
                    S(20, "su"), S(21, "vu1"), S(21, "vu2"), V(22, 1),
                    V(23, 2)})})},
      {"custom with its fourth text",
       [] {
         auto custom = std::make_unique<CustomElement>();
         custom->description = "d";
         // Starts with a zero byte, so data treated as a C string would come out empty.
         custom->data = B({0x00, 0xFF});
         custom->extension = "e";
         custom->extra_data = "x";
         return custom;
       },
       M(2, {M(31, {S(1, "d"), S(2, B({0x00, 0xFF})), S(4, "e"), S(5, "x")})})},
      {"location",
       [] {
         // Coordinates are written as eight-byte little-endian doubles: 113.5 is
         // 0x405C600000000000, hence the bytes ending in 0x60, 0x5C, 0x40. Both values are exact
         // in binary, so comparing bytes involves no rounding. Longitude is field 1 and latitude
         // field 2.
         auto location = std::make_unique<LocationElement>();
         location->longitude = 113.5;
         location->latitude = -22.25;
         location->description = "here";
         return location;
       },
       M(2, {M(32, {B({0x09, 0, 0, 0, 0, 0, 0x60, 0x5C, 0x40}),
                    B({0x11, 0, 0, 0, 0, 0, 0x40, 0x36, 0xC0}),
                    S(3, "here")})})},
      {"merged forward: keys only when set, never the layer flag",
       [] {
         auto relay = std::make_unique<RelayElement>();
         relay->title = "T";
         relay->compatible_text = "C";
         // The empty second line must survive as an empty field 5, so that the number of abstract
         // lines stays the same.
         relay->abstract_list = {"a1", ""};
         relay->relay_json_key = "j";
         relay->relay_buffer = B({0x0A, 0x00});
         relay->message_number = 2;
         relay->layer_over_limit = true;
         return relay;
       },
       M(2, {M(54, {S(2, "j"), S(3, B({0x0A, 0x00})), S(4, "T"), S(5, "a1"),
                    S(5, ""), V(6, 2), S(8, "C")})})},
      {"file: its size sign-extended",
       [] {
         // The size of -1 is widened to 64 bits with its sign, giving all ones, and the local path
         // is left out. Unlike the kinds above, a file is not an entry of the repeated field 2: it
         // has field 3 of the element list to itself, and a sound has field 4.
         auto file = std::make_unique<FileElement>();
         file->file_uuid = "fu";
         file->file_name = "n.txt";
         file->file_path = "/local/not/written";
         file->file_size = -1;
         file->file_download_url = {"f1"};
         file->download_flag = DownloadFlag::kFromVardo;
         return file;
       },
       M(3, {S(3, "fu"), S(5, "n.txt"), V(6, 0xFFFFFFFFFFFFFFFFull),
             S(11, "f1"), V(12, 1)})},
      {"sound",
       [] {
         // No download flag is set here, yet field 32 is expected as 2, the same number that
         // kDirectDownload gives for a video.
         auto sound = std::make_unique<SoundElement>();
         sound->uuid = "su";
         sound->file_size = 500;
         sound->duration = 9;
         sound->sound_download_url = {"s1", "s2"};
         return sound;
       },
       M(4, {S(3, "su"), V(6, 500), V(8, 9), S(31, "s1"), S(31, "s2"),
             V(32, 2)})},
  };
  // The same expected list serves both modes: the mode changes the head and leaves the elements
  // untouched.
  for (bool full : {kSend, kFull}) {
    for (const Case& c : cases) {
      std::unique_ptr<Message> message = MakeMessage(MessageType::kC2C);
      message->elements.push_back(c.make());
      EXPECT_EQ(EncodeRecord(message.get(), full),
                C2CHead(full) + Body(c.list))
          << c.name << (full ? ", full" : ", send");
    }
  }
}

// The first file and the first sound win and later ones are dropped. Their place among the other
// elements is lost as well, since they have their own fields.
TEST_F(MessageEncoderCodecTest, OneFileAndOneSoundAtMostAndNoNoticeEntries) {
  std::unique_ptr<Message> message = MakeMessage(MessageType::kC2C);
  auto add_file = [&](const std::string& uuid) {
    auto file = std::make_unique<FileElement>();
    file->file_uuid = uuid;
    message->elements.push_back(std::move(file));
  };
  auto add_sound = [&](const std::string& uuid) {
    auto sound = std::make_unique<SoundElement>();
    sound->uuid = uuid;
    message->elements.push_back(std::move(sound));
  };
  auto add_text = [&](const std::string& text) {
    auto element = std::make_unique<TextElement>();
    element->content = text;
    message->elements.push_back(std::move(element));
  };
  // The file comes before the texts and the sound between them, so an encoder that simply followed
  // list order would produce a different record.
  add_file("file1");
  add_text("one");
  add_sound("sound1");
  add_file("file2");
  // A notice element, as a merged-forward list may hold: no entry of its own.
  message->elements.push_back(std::make_unique<GroupTipsElement>());
  add_sound("sound2");
  add_text("two");

  // With only a uuid set, name and size are still written, as "" and 0, and the flag as 2. An
  // empty URL list, however, produces no entry at all.
  const std::string file1 =
      M(3, {S(3, "file1"), S(5, ""), V(6, 0), V(12, 2)});
  const std::string sound1 = M(4, {S(3, "sound1"), V(6, 0), V(8, 0), V(32, 2)});
  // Both texts come first in their original order, then the file, then the sound. "file2",
  // "sound2" and the notice leave no trace.
  EXPECT_EQ(EncodeRecord(message.get(), kFull),
            C2CHead(kFull) + Body(Cat({M(2, {M(1, {S(1, "one")})}),
                                       M(2, {M(1, {S(1, "two")})}), file1,
                                       sound1})));
}

// Encodes one message in both modes, to separate the extras that belong to every record from the
// push information that does not.
TEST_F(MessageEncoderCodecTest, MessageInformationExtras) {
  std::unique_ptr<Message> message = MakeMessage(MessageType::kGroup);
  // Written as 1 in field 10, where a message with an untouched priority has 2.
  message->message_priority = MessagePriority::kHigh;
  message->extra_string_list = {"u1", "u2"};
  MessageGroupAtInfo member;
  // A mention of a member is written as its tiny id followed by an at-all flag of 0. A mention of
  // everyone is reduced to the flag, set to 1.
  member.user_id = "not written";
  member.tiny_id = 10005;
  MessageGroupAtInfo everyone;
  everyone.tiny_id = 10006;  // Not written for an at-all entry.
  everyone.is_at_all = true;
  message->group_at_info_list = {member, everyone};
  message->excluded_from_unread_count = true;
  message->cloud_custom_string = B({0x01, 0x02});
  message->has_offline_push_info = true;
  // Title, description and sound differ between the general, APNs and Android settings, so a text
  // taken from the wrong one would be noticed.
  MessageOfflinePushInfo& push = message->offline_push_info;
  push.title = "ti";
  push.description = "de";
  push.extension = "ex";
  push.sound_file_path = "so";
  push.push_flag = OfflinePushFlag::kNoPush;
  push.apns_config.title = "at";
  push.apns_config.description = "ad";
  push.apns_config.sound_file_path = "as";
  push.apns_config.badge_mode = BadgeMode::kIgnore;
  push.android_config.title = "nt";
  push.android_config.description = "nd";
  push.android_config.sound_file_path = "ns";
  push.android_config.notify_mode = 3;
  push.android_config.oppo_channel_id = "oc";

  // The Android notify mode, 3, is expected in field 7 of the general push record and not in the
  // nested Android record, field 10, that holds the other Android settings. kNoPush and kIgnore
  // are each written as 1.
  const std::string push_record =
      M(14, {S(1, "de"), S(2, "ex"), S(3, "so"), V(4, 1), V(7, 3), S(8, "ti"),
             M(9, {S(1, "as"), V(2, 1), S(4, "at"), S(6, "ad")}),
             M(10, {S(1, "ns"), S(3, "nd"), S(5, "nt"), S(7, "oc")})});
  const std::string routing_and_content =
      Cat({M(1, {V(1, 564), V(2, 6), V(3, 5), V(4, 7), V(6, 100)}),
           M(2, {ClientRecord(0), M(4, {V(1, kAlice), V(3, 5), S(12, "g1")})})});
  // Kept apart from the push record because these fields follow it in a send request but come
  // straight after the nickname in full mode.
  const std::string at = Cat({S(18, "u1"), S(18, "u2"),
                              M(22, {V(1, 10005), V(2, 0)}), M(22, {V(2, 1)}),
                              M(24, {V(1, 1)})});
  const std::string body = M(2, {S(4, B({0x01, 0x02}))});
  // The offline push information goes only with a send request.
  EXPECT_EQ(EncodeRecord(message.get(), kSend),
            M(1, {routing_and_content,
                  M(4, {V(10, 1), S(11, "alice"), S(12, "Al"), push_record,
                        at})}) +
                body);
  const std::string full_routing_and_content =
      Cat({M(1, {V(1, 564), V(2, 6), V(3, 5), V(4, 7), V(5, 200), V(6, 100),
                 V(8, 5)}),
           M(2, {ClientRecord(0),
                 M(4, {V(1, kAlice), V(3, 5), S(11, "f"), S(12, "g1"),
                       S(15, "alice")})})});
  EXPECT_EQ(EncodeRecord(message.get(), kFull),
            M(1, {full_routing_and_content,
                  M(4, {V(10, 1), S(11, "alice"), S(12, "Al"), at})}) +
                body);
}

// Steps past both ends of the accepted range: 1 to 5 are written as they are, while 0, 6 and 7 are
// all written as 0.
TEST_F(MessageEncoderCodecTest, DevicePlatformOnlyFromOneToFive) {
  for (int platform = 0; platform <= 7; ++platform) {
    UsePlatform(static_cast<Platform>(platform));
    std::unique_ptr<Message> message = MakeMessage(MessageType::kC2C);
    const std::string client =
        ClientRecord(platform >= 1 && platform <= 5 ? platform : 0);
    // Searches for the client information alone, since the platform affects no other part this
    // test is concerned with.
    EXPECT_NE(EncodeRecord(message.get(), kSend).find(client),
              std::string::npos)
        << platform;
  }
}

TEST_F(MessageEncoderCodecTest, NothingIsWrittenForOtherTypesOrNulls) {
  // Has to exist before the encoding calls, as the log lines checked below are produced during
  // them.
  common::test::LogCollector log;
  for (MessageType type :
       {MessageType::kMultipleSynchronize, MessageType{}}) {
    // MakeMessage fills in these messages like any group message, so the type is the only reason
    // for rejecting them. The log shows the types as 3 and 0.
    std::unique_ptr<Message> message = MakeMessage(type);
    EXPECT_EQ(EncodeRecord(message.get(), kSend), "");
  }
  EXPECT_TRUE(log.Has("encode message failed, invalid message_type:3"));
  EXPECT_TRUE(log.Has("encode message failed, invalid message_type:0"));

  EXPECT_EQ(EncodeRecord(nullptr, kSend), "");
  std::unique_ptr<Message> message = MakeMessage(MessageType::kC2C);
  // There is no output to compare for a null encoder; the check is that the call returns without
  // crashing.
  MessageEncoderCodec::Encode(nullptr, message.get(), kSend);
}

// Removal keys are encoded by a codec of their own, which returns a finished buffer instead of
// filling an encoder. Each key is a separate entry of the repeated field 1.
TEST_F(MessageEncoderCodecTest, RemoveKeyList) {
  MessageKey first;
  first.sender_tiny_id = kAlice;
  first.receiver_tiny_id = kBob;
  // Cut to its low 32 bits, giving 3. The random below already fills 32 bits and must stay
  // unsigned: it takes five varint bytes ending in 0x0F, where sign extension would make it ten.
  first.sequence = 0x100000003ull;
  first.random = 0xFFFFFFFFull;
  MessageKey second;
  // This is 2^57 + 1, which shows that tiny ids keep all their bits, unlike the sequence. It takes
  // nine varint bytes, from 0x81 to 0x02. The receiver and sequence left unset in this key are
  // written as zeros.
  second.sender_tiny_id = 144115188075855873ull;
  second.random = 1;
  std::unique_ptr<basic::YRCopyOnWriteBuffer> body =
      MessageRemoveCodec::Encode({first, second});
  // Stops the test on a null buffer, because the next check dereferences it.
  ASSERT_TRUE(body);
  EXPECT_EQ(Str(*body),
            B({0x0A, 0x0E,                                        // key 1
               0x08, 0x91, 0x4E, 0x10, 0x92, 0x4E, 0x18, 0x03,    // ids, seq
               0x20, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F,                // random
               0x0A, 0x10,                                        // key 2
               0x08, 0x81, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x02,
               0x10, 0x00, 0x18, 0x00, 0x20, 0x01}));
  // An empty key list gives a null buffer rather than an empty one, so callers have to test the
  // pointer before using it.
  EXPECT_FALSE(MessageRemoveCodec::Encode({}));
}

}  // namespace
}  // namespace im
