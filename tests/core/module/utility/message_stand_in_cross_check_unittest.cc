// The library's message record codec against the stand-in service's classes
// generated from its own description of the record: what the library writes
// the stand-in reads field by field (and writes back byte for byte), and
// what the stand-in builds, records and notices alike, the library reads.

#include <stdint.h>

#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/basic/pbcodec/pb_message_decoder.h"
#include "core/basic/pbcodec/pb_message_encoder.h"
#include "core/common/systemconfig/system_config.h"
#include "core/module/utility/message_decoder.h"
#include "core/module/utility/message_encoder_codec.h"
#include "core/module/utility/notice_content_decoder.h"
#include "gtest/gtest.h"
#include "tests/core/common/longconnection/system_config_fixture.h"
#include "tests/service/message_records.h"

namespace im {
namespace {

using jov_stand_in::MessageRecord;

// The three ids differ from one another, so a sender and receiver that change places fail a
// comparison. kSelf is the account that Decode hands to MessageDecoder. The tests then expect
// is_message_sender to be false for a message from kBob to kSelf and true for one that kSelf sent.
constexpr uint64_t kAlice = 10001;
constexpr uint64_t kBob = 10002;
constexpr uint64_t kSelf = 10009;

// Returns the record's bytes, or an empty string both when there is nothing to write and when
// writing fails, so a caller cannot tell the two apart from the result. The full flag changes what
// is written: in these tests the server time appears with true and is missing with false.
std::string Encode(const Message& message, bool full) {
  basic::CPBMessageEncoder encoder;
  MessageEncoderCodec::Encode(&encoder, &message, full);
  // The buffer takes its length from the encoder, so this has to come after the codec has put its
  // fields in. Asked earlier, BytesSize would not count them.
  std::string out(encoder.BytesSize(), '\0');
  // The emptiness test comes first, so the encoder is not asked to write into a buffer of no
  // length.
  if (out.empty() || !encoder.Encode(out.data(), out.size()))
    return std::string();
  return out;
}

// Gives null when the bytes do not parse as a record, and otherwise whatever MessageDecoder makes
// of them. The tests therefore assert on the pointer before they look at any field.
std::shared_ptr<Message> Decode(const std::string& bytes) {
  basic::CPBMessageDecoder record;
  if (!record.Decode(bytes.data(), bytes.size()))
    return nullptr;
  // The parsed record is a local that ends with this return, while the tests go on reading the
  // message afterwards. The message has to own what it keeps.
  return MessageDecoder::Decode(&record, kSelf);
}

std::shared_ptr<Message> Decode(const MessageRecord& record) {
  // The serialized string is a temporary. It lives until this full expression ends, which is long
  // enough for the other overload to parse it and build the message.
  return Decode(record.SerializeAsString());
}

// Null means either that the index is past the end or that the element there is of another kind,
// so one ASSERT_TRUE on the result checks position and type together. The pointer is borrowed from
// the message and ends with it.
template <typename T>
const T* ElementAt(const Message& message, size_t index) {
  if (index >= message.elements.size())
    return nullptr;
  return dynamic_cast<const T*>(message.elements[index].get());
}

// Copies a repeated protobuf field into a vector, so that a single EXPECT_EQ compares length,
// order and content.
template <typename T>
std::vector<std::string> Strings(const T& repeated) {
  return std::vector<std::string>(repeated.begin(), repeated.end());
}

// A one-to-one message from alice to bob with an element of every kind.
std::unique_ptr<Message> MakeRichMessage() {
  auto message = std::make_unique<Message>();
  message->message_type = MessageType::kC2C;
  message->sender_user_id = "alice";
  message->sender_tiny_id = kAlice;
  message->receiver_user_id = "bob";
  message->receiver_tiny_id = kBob;
  message->sender_user_info.nick_name = "Al";
  message->sender_user_info.face_url = "face";
  message->sequence = 3;
  // The top bit is set on purpose. A path that treated the number as signed, or widened it with
  // its sign, would not give back 0xFFFFFFF0.
  message->random = 0xFFFFFFF0u;
  message->client_time = 1600000000;
  // Set although the one-to-one test expects no server time in the record: the absence then shows
  // that the encoder left it out, not that there was nothing to write.
  message->server_time = 1600000001;
  message->message_priority = MessagePriority::kLow;
  // The explicit length keeps the zero byte and the letter after it. Built from the literal alone,
  // the string would stop at the first zero and hold one byte instead of three.
  message->cloud_custom_string = std::string("c\0c", 3);
  // This list and group_at_info_list below travel separately: the strings come out as at_user_ids,
  // the structs as at_infos. Both name bob, once by user id and once by tiny id.
  message->extra_string_list = {"bob"};
  MessageGroupAtInfo at;
  at.tiny_id = kBob;
  message->group_at_info_list = {at};
  message->has_offline_push_info = true;
  message->offline_push_info.title = "title";
  message->offline_push_info.apns_config.badge_mode = BadgeMode::kIgnore;
  message->offline_push_info.android_config.oppo_channel_id = "oppo";

  auto text = std::make_unique<TextElement>();
  text->content = "hello";
  // The move leaves the local pointer null, so an element's fields have to be filled in before it
  // is pushed. The same holds for each element below.
  message->elements.push_back(std::move(text));
  auto custom = std::make_unique<CustomElement>();
  // Without the length the string would be empty, because its first byte is zero.
  custom->data = std::string("\x00\x01", 2);
  custom->description = "desc";
  custom->extension = "ext";
  custom->extra_data = "fourth";
  message->elements.push_back(std::move(custom));
  auto image = std::make_unique<ImageElement>();
  image->format = ImageFormat::kJpeg;
  image->origin_image_uuid = "img";
  image->origin_image_url = "https://o";
  image->thumb_image_url = "https://t";
  image->large_image_url = "https://l";
  image->origin_image_width = 1080;
  image->origin_image_height = 1920;
  image->origin_image_file_size = 1234;
  message->elements.push_back(std::move(image));
  auto video = std::make_unique<VideoElement>();
  video->video_uuid = "vid";
  video->video_download_url = {"https://v"};
  video->snapshot_width = 64;
  message->elements.push_back(std::move(video));
  auto location = std::make_unique<LocationElement>();
  // Both coordinates are exact in binary floating point (-0.125 is -1/8), so the test can compare
  // them with plain equality.
  location->longitude = -0.125;
  location->latitude = 51.5;
  location->description = "London";
  message->elements.push_back(std::move(location));
  auto face = std::make_unique<FaceElement>();
  face->index = 4;
  face->data = "smile";
  message->elements.push_back(std::move(face));
  auto relay = std::make_unique<RelayElement>();
  relay->title = "chat";
  relay->abstract_list = {"a: hi", "b: ho"};
  relay->relay_pb_key = "key";
  relay->message_number = 2;
  message->elements.push_back(std::move(relay));
  // The file and the sound below do not become entries of the element list in this record. Each
  // has a place of its own beside the entries, which is why nine elements here give seven entries.
  auto file = std::make_unique<FileElement>();
  file->file_uuid = "file";
  file->file_name = "a.pdf";
  file->file_size = 4096;
  file->file_download_url = {"https://f"};
  message->elements.push_back(std::move(file));
  auto sound = std::make_unique<SoundElement>();
  sound->uuid = "snd";
  sound->duration = 12;
  message->elements.push_back(std::move(sound));
  return message;
}

// Gives each test the base fixture's system configuration plus a known device. The encoder writes
// that device's platform into the record's client part, so the expected platform number depends on
// SetUp and not on the message.
class MessageStandInCrossCheckTest
    : public common::testing::SystemConfigFixture {
 protected:
  void SetUp() override {
    // An override replaces the base method, so the base has to be called by hand. It runs first,
    // and the device is then set on top of the configuration it prepared.
    SystemConfigFixture::SetUp();
    DeviceInfo device;
    device.device_id = "dev";
    device.platform = Platform::kAndroid;
    common::SystemConfig::GetInstance()->SetDeviceInfo(device);
  }
};

TEST_F(MessageStandInCrossCheckTest, TheStandInReadsWhatTheLibraryWrites) {
  std::unique_ptr<Message> message = MakeRichMessage();
  const std::string bytes = Encode(*message, false);
  MessageRecord record;
  // An assertion and not an expectation, since the getters below would only report defaults if the
  // record had not been parsed.
  ASSERT_TRUE(jov_stand_in::ParseRecord(bytes, &record));
  // Every field the library writes is one the stand-in knows, in its order.
  EXPECT_EQ(record.SerializeAsString(), bytes);

  const auto& routing = record.head().routing();
  EXPECT_EQ(routing.wire_type(), jov_stand_in::kWireC2C);
  EXPECT_EQ(routing.sub_type(), jov_stand_in::kSubTypeNormal);
  // The one sequence of the library's message goes to a field chosen by message type: 3 lands in
  // c2c_sequence here, and the group message further down puts its 88 in group_sequence.
  EXPECT_EQ(routing.c2c_sequence(), 3u);
  EXPECT_EQ(routing.random(), 0xFFFFFFF0u);
  EXPECT_EQ(routing.client_time(), 1600000000u);
  // The message does carry 1600000001, but with full set to false it is not written. Asking for
  // presence is stricter than comparing with zero, because an unset number also reads as zero.
  EXPECT_FALSE(routing.has_server_time());
  const auto& client = record.head().content().client().information();
  // The platform comes from the device given in SetUp: Platform::kAndroid is 2 on the wire.
  EXPECT_EQ(client.platform(), 2u);
  EXPECT_EQ(client.sdk_app_id(), kAppId);
  const auto& c2c = record.head().content().c2c();
  EXPECT_EQ(c2c.sender_tiny_id(), kAlice);
  EXPECT_EQ(c2c.receiver_tiny_id(), kBob);
  EXPECT_EQ(c2c.sender_face_url(), "face");
  // In this form the sender's user id is found in the information part, checked below as "alice",
  // and not in the one-to-one part. With full set to true the one-to-one part does carry it, as
  // the next test shows for "bob".
  EXPECT_FALSE(c2c.has_sender_user_id());
  EXPECT_FALSE(record.head().content().has_group());
  const auto& information = record.head().information();
  // MessagePriority::kLow is written as 3.
  EXPECT_EQ(information.priority(), 3u);
  EXPECT_FALSE(information.has_online_flag());
  EXPECT_EQ(information.sender_user_id(), "alice");
  EXPECT_EQ(information.sender_nick_name(), "Al");
  EXPECT_EQ(information.offline_push().title(), "title");
  EXPECT_EQ(information.offline_push().apns().badge_mode(), 1u);
  EXPECT_EQ(information.offline_push().android().oppo_channel_id(), "oppo");
  EXPECT_EQ(Strings(information.at_user_ids()),
            std::vector<std::string>{"bob"});
  ASSERT_EQ(information.at_infos_size(), 1);
  EXPECT_EQ(information.at_infos(0).tiny_id(), kBob);
  EXPECT_EQ(information.at_infos(0).at_all(), 0u);
  EXPECT_EQ(information.unread().excluded(), 0u);

  const auto& body = record.body();
  EXPECT_EQ(body.cloud_custom(), std::string("c\0c", 3));
  const auto& list = body.elements();
  // Seven is the nine elements less the file and the sound. The assertion guards the indexed reads
  // below, since a repeated field must not be read past its end.
  ASSERT_EQ(list.entries_size(), 7);
  EXPECT_EQ(list.entries(0).text().text(), "hello");
  EXPECT_EQ(list.entries(1).custom().data(), std::string("\x00\x01", 2));
  EXPECT_EQ(list.entries(1).custom().extra(), "fourth");
  EXPECT_EQ(list.entries(2).image().uuid(), "img");
  EXPECT_EQ(list.entries(2).image().origin_width(), 1080u);
  EXPECT_EQ(list.entries(2).image().origin_height(), 1920u);
  EXPECT_EQ(list.entries(2).image().format(), 1u);
  EXPECT_EQ(list.entries(3).video().video_uuid(), "vid");
  EXPECT_EQ(Strings(list.entries(3).video().video_urls()),
            std::vector<std::string>{"https://v"});
  EXPECT_EQ(list.entries(4).location().longitude(), -0.125);
  EXPECT_EQ(list.entries(4).location().latitude(), 51.5);
  EXPECT_EQ(list.entries(5).face().index(), 4u);
  EXPECT_EQ(list.entries(6).relay().pb_key(), "key");
  // Neither field was set in MakeRichMessage, and the encoder leaves them out instead of writing
  // an empty string and a zero.
  EXPECT_FALSE(list.entries(6).relay().has_json_key());
  EXPECT_FALSE(list.entries(6).relay().has_layer_over_limit());
  // The parentheses around the expected vector are needed because the preprocessor would take the
  // comma inside the braces as the start of another macro argument. The lists of one string above
  // have no such comma.
  EXPECT_EQ(Strings(list.entries(6).relay().abstracts()),
            (std::vector<std::string>{"a: hi", "b: ho"}));
  EXPECT_EQ(list.file().name(), "a.pdf");
  EXPECT_EQ(list.file().size(), 4096u);
  EXPECT_EQ(list.sound().uuid(), "snd");
  EXPECT_EQ(list.sound().duration(), 12u);

  // A group message in a merged-forward list.
  auto group = std::make_unique<Message>();
  group->message_type = MessageType::kGroup;
  group->group_id = "g1";
  group->sender_user_id = "alice";
  group->sender_tiny_id = kAlice;
  group->sequence = 88;
  group->server_time = 1600000002;
  // Shows in two places of the record: the routing sub type becomes the online-only group one, and
  // the information part gains an online flag.
  group->SetOnlineOnly(true);
  // With full set to true the server time is written, so 1600000002 is expected below where the
  // one-to-one record had none.
  const std::string group_bytes = Encode(*group, true);
  MessageRecord group_record;
  ASSERT_TRUE(jov_stand_in::ParseRecord(group_bytes, &group_record));
  EXPECT_EQ(group_record.SerializeAsString(), group_bytes);
  EXPECT_EQ(group_record.head().routing().wire_type(),
            jov_stand_in::kWireGroup);
  EXPECT_EQ(group_record.head().routing().sub_type(),
            jov_stand_in::kSubTypeOnlineOnlyGroup);
  EXPECT_EQ(group_record.head().routing().group_sequence(), 88u);
  EXPECT_EQ(group_record.head().routing().server_time(), 1600000002u);
  EXPECT_EQ(group_record.head().content().group().group_id(), "g1");
  EXPECT_EQ(group_record.head().content().group().sender_user_id(), "alice");
  // The flag counts by being there, not by its value: it is present and holds 0. A check of the
  // value alone would also pass for a record without the flag.
  EXPECT_TRUE(group_record.head().information().has_online_flag());
  EXPECT_EQ(group_record.head().information().online_flag(), 0u);
}

TEST_F(MessageStandInCrossCheckTest, TheLibraryReadsWhatTheStandInBuilds) {
  jov_stand_in::C2CAddress address;
  address.sender_tiny_id = kBob;
  address.receiver_tiny_id = kSelf;
  address.sender_user_id = "bob";
  address.receiver_user_id = "me";
  jov_stand_in::RecordNumbers numbers;
  numbers.sequence = 5;
  numbers.random = 6;
  numbers.server_time = 1600000010;
  numbers.client_time = 1600000009;
  // Read back below as Platform::kIOS.
  numbers.platform = 3;
  MessageRecord record = jov_stand_in::MakeC2CRecord(address, numbers);
  jov_stand_in::AddText(&record, "hi");
  jov_stand_in::AddCustom(&record, "data", "desc", "ext");
  jov_stand_in::AddFace(&record, 2, "f");
  // The second number is the one expected back as the latitude, 2.5.
  jov_stand_in::AddLocation(&record, 1.5, 2.5, "there");
  // The pointer leads into the record itself, so what is set through it is part of what Decode
  // later serializes. The video, relay, file and sound below work the same way.
  jov::standin::ImageElem* image = jov_stand_in::AddImage(&record);
  image->set_uuid("img");
  // Only the original size is given. The thumbnail and large sizes checked later have to be worked
  // out by the library from these two numbers.
  image->set_origin_width(3000);
  image->set_origin_height(2000);
  jov::standin::VideoElem* video = jov_stand_in::AddVideo(&record);
  video->set_video_uuid("vid");
  video->add_video_urls("https://v");
  video->add_video_urls("");
  jov::standin::RelayElem* relay = jov_stand_in::AddRelay(&record);
  relay->set_title("merged");
  relay->set_layer_over_limit(1);
  jov::standin::FileElem* file = jov_stand_in::SetFile(&record);
  file->set_name("a.txt");
  file->set_size(10);
  jov::standin::SoundElem* sound = jov_stand_in::SetSound(&record);
  sound->set_uuid("snd");
  sound->set_download_flag(2);

  std::shared_ptr<Message> message = Decode(record);
  ASSERT_TRUE(message);
  EXPECT_EQ(message->message_type, MessageType::kC2C);
  EXPECT_EQ(message->sequence, 5u);
  EXPECT_EQ(message->random, 6u);
  EXPECT_EQ(message->server_time, 1600000010u);
  EXPECT_EQ(message->client_time, 1600000009u);
  EXPECT_EQ(message->platform, Platform::kIOS);
  EXPECT_EQ(message->sender_user_id, "bob");
  EXPECT_EQ(message->receiver_user_id, "me");
  EXPECT_EQ(message->receiver_tiny_id, kSelf);
  EXPECT_FALSE(message->is_message_sender);
  EXPECT_EQ(message->message_priority, MessagePriority::kNormal);
  // File and sound come first, followed by the seven entries in the order they were added: text,
  // custom, face, location, image, video and relay. The file and sound were set last on the
  // record, so their place comes from the decoder and not from the order of the calls.
  ASSERT_EQ(message->elements.size(), 9u);
  ASSERT_TRUE(ElementAt<FileElement>(*message, 0));
  EXPECT_EQ(ElementAt<FileElement>(*message, 0)->file_name, "a.txt");
  EXPECT_EQ(ElementAt<FileElement>(*message, 0)->file_size, 10);
  ASSERT_TRUE(ElementAt<SoundElement>(*message, 1));
  EXPECT_EQ(ElementAt<SoundElement>(*message, 1)->uuid, "snd");
  ASSERT_TRUE(ElementAt<TextElement>(*message, 2));
  EXPECT_EQ(ElementAt<TextElement>(*message, 2)->content, "hi");
  ASSERT_TRUE(ElementAt<CustomElement>(*message, 3));
  EXPECT_EQ(ElementAt<CustomElement>(*message, 3)->data, "data");
  ASSERT_TRUE(ElementAt<FaceElement>(*message, 4));
  ASSERT_TRUE(ElementAt<LocationElement>(*message, 5));
  EXPECT_EQ(ElementAt<LocationElement>(*message, 5)->latitude, 2.5);
  const ImageElement* decoded_image = ElementAt<ImageElement>(*message, 6);
  ASSERT_TRUE(decoded_image);
  // The expected sizes fit a shorter side brought to 198 and 720 with the proportions kept. For
  // 3000 by 2000 the thumbnail is 3000 * 198 / 2000 = 297 wide, and the large image is 720 high.
  EXPECT_EQ(decoded_image->thumb_image_width, 297);
  EXPECT_EQ(decoded_image->large_image_height, 720);
  const VideoElement* decoded_video = ElementAt<VideoElement>(*message, 7);
  ASSERT_TRUE(decoded_video);
  EXPECT_EQ(decoded_video->video_download_url,
            std::vector<std::string>{"https://v"});
  const RelayElement* decoded_relay = ElementAt<RelayElement>(*message, 8);
  ASSERT_TRUE(decoded_relay);
  EXPECT_TRUE(decoded_relay->layer_over_limit);

  // Written again for a merged-forward list, the stand-in reads the same
  // record back.
  MessageRecord again;
  ASSERT_TRUE(jov_stand_in::ParseRecord(Encode(*message, true), &again));
  EXPECT_EQ(again.head().routing().c2c_sequence(), 5u);
  EXPECT_EQ(again.head().routing().server_time(), 1600000010u);
  EXPECT_EQ(again.head().content().c2c().sender_user_id(), "bob");
  EXPECT_EQ(again.head().content().c2c().receiver_user_id(), "me");
  // Seven again: the encoder moves the file and the sound out of the element vector and back to
  // their own places, so the split matches the first record.
  EXPECT_EQ(again.body().elements().entries_size(), 7);
  EXPECT_EQ(again.body().elements().file().name(), "a.txt");
  EXPECT_EQ(again.body().elements().sound().uuid(), "snd");
}

TEST_F(MessageStandInCrossCheckTest, CopiesAndGroupRecordsFromTheStandIn) {
  jov_stand_in::C2CAddress address;
  // The sending account is kSelf here, as in a message this account sent from elsewhere. Decode
  // has to report it as the sender's own and under a message type different from an ordinary
  // one-to-one message.
  address.sender_tiny_id = kSelf;
  address.receiver_tiny_id = kBob;
  jov_stand_in::RecordNumbers numbers;
  numbers.sequence = 9;
  std::shared_ptr<Message> copy =
      Decode(jov_stand_in::MakeC2CCopyRecord(address, numbers));
  ASSERT_TRUE(copy);
  EXPECT_EQ(copy->message_type, MessageType::kMultipleSynchronize);
  EXPECT_EQ(copy->sender_tiny_id, kSelf);
  EXPECT_EQ(copy->receiver_tiny_id, kBob);
  EXPECT_EQ(copy->sequence, 9u);
  EXPECT_TRUE(copy->is_message_sender);

  jov_stand_in::GroupAddress group;
  group.group_id = "g1";
  group.group_name = "Group";
  group.sender_tiny_id = kAlice;
  group.sender_user_id = "alice";
  group.sender_nick_name = "Al";
  // The numbers object is used again from the copy above, so a field that is not overwritten here
  // keeps its earlier value. This sub type is what makes IsOnlineOnly true after decoding.
  numbers.sub_type = jov_stand_in::kSubTypeOnlineOnlyGroup;
  numbers.sequence = 41;
  MessageRecord record = jov_stand_in::MakeGroupRecord(group, numbers);
  jov_stand_in::AddText(&record, "live");
  std::shared_ptr<Message> message = Decode(record);
  ASSERT_TRUE(message);
  EXPECT_EQ(message->message_type, MessageType::kGroup);
  EXPECT_EQ(message->group_id, "g1");
  EXPECT_EQ(message->sequence, 41u);
  EXPECT_TRUE(message->IsOnlineOnly());
  EXPECT_EQ(message->sender_user_info.nick_name, "Al");
  // The sender's user id was given once, in the group address, and the decoder also puts it in the
  // member information.
  EXPECT_EQ(message->sender_group_member_info.user_id, "alice");
  ASSERT_EQ(message->elements.size(), 1u);
}

// Each block builds one notice, wraps it in a record under its sub type, decodes it and expects
// the matching element at index 0. The first three travel in group records and the others in
// one-to-one records. The blocks have their own scopes, so their names do not clash and a value
// cannot leak from one to the next.
TEST_F(MessageStandInCrossCheckTest, EveryNoticeKindFromTheStandIn) {
  jov_stand_in::GroupAddress group;
  group.group_id = "g1";
  group.group_name = "Group";
  group.sender_tiny_id = kAlice;
  jov_stand_in::RecordNumbers numbers;
  // Wire platform 4 is given back as the text "Mac" in the operator_platform of the tips element.
  numbers.platform = 4;
  jov_stand_in::C2CAddress c2c;
  c2c.sender_tiny_id = kAlice;
  c2c.receiver_tiny_id = kSelf;

  {
    jov::standin::GroupTipsNotice tips =
        jov_stand_in::MakeGroupTips(1, kAlice, {kBob});
    // Three kinds of change are put into one notice, in the order owner, custom, attribute. The
    // decoder gives one list in a fixed order of its own: owner, attribute, custom.
    tips.mutable_info_changes()->set_owner_tiny_id(kBob);
    tips.mutable_info_changes()->add_custom()->set_key("k");
    tips.mutable_info_changes()->mutable_attribute()->set_change(4);
    tips.mutable_operator_person()->set_user_id("alice");
    MessageRecord record = jov_stand_in::MakeGroupRecord(group, numbers);
    jov_stand_in::SetNotice(&record, jov_stand_in::kSubTypeGroupTips, tips);
    std::shared_ptr<Message> message = Decode(record);
    ASSERT_TRUE(message);
    const GroupTipsElement* element = ElementAt<GroupTipsElement>(*message, 0);
    ASSERT_TRUE(element);
    EXPECT_EQ(element->group_tips_type, GroupTipsType::kMemberJoin);
    // MakeGroupTips is given no group name, so this one has to come from the group address of the
    // enclosing record.
    EXPECT_EQ(element->group_name, "Group");
    EXPECT_EQ(element->operator_platform, "Mac");
    EXPECT_EQ(element->target_tiny_id_list, std::vector<uint64_t>{kBob});
    EXPECT_EQ(element->operator_user_info.user_id, "alice");
    ASSERT_EQ(element->group_info_change_list.size(), 3u);
    EXPECT_EQ(element->group_info_change_list[0].owner_tiny_id, kBob);
    EXPECT_EQ(element->group_info_change_list[1].attribute_change_type,
              GroupAttributeChangeType::kDelete);
    EXPECT_EQ(element->group_info_change_list[2].key, "k");
  }
  {
    MessageRecord record = jov_stand_in::MakeGroupRecord(group, numbers);
    jov_stand_in::SetNotice(&record, jov_stand_in::kSubTypeGroupSystem,
                            jov_stand_in::MakeGroupSystem(4, kAlice, "bye"));
    std::shared_ptr<Message> message = Decode(record);
    ASSERT_TRUE(message);
    const GroupSystemElement* element =
        ElementAt<GroupSystemElement>(*message, 0);
    ASSERT_TRUE(element);
    EXPECT_EQ(element->group_system_type, GroupSystemType::kKickedFromGroup);
    EXPECT_EQ(element->operate_reason, "bye");
    // The group id is likewise not passed to MakeGroupSystem and is taken from the record around
    // the notice.
    EXPECT_EQ(element->group_id, "g1");
  }
  {
    MessageRecord record = jov_stand_in::MakeGroupRecord(group, numbers);
    jov_stand_in::SetNotice(&record, jov_stand_in::kSubTypeGroupAtNotice,
                            jov_stand_in::MakeGroupAt("g1", 12, kAlice, {2}));
    std::shared_ptr<Message> message = Decode(record);
    ASSERT_TRUE(message);
    const GroupAtElement* element = ElementAt<GroupAtElement>(*message, 0);
    ASSERT_TRUE(element);
    EXPECT_EQ(element->at_message_sequence, 12u);
    EXPECT_EQ(element->at_type, std::vector<GroupAtType>{GroupAtType::kAtAll});
  }
  {
    // One notice carries several lists at once. The change type names only the added friend, yet
    // the decoder is expected to fill the application, update and friend group lists as well.
    jov::standin::FriendshipNotice friendship;
    friendship.set_change_type(1);
    friendship.mutable_friends_added()->add_tiny_ids(kBob);
    jov::standin::FriendApplicationEntry* application =
        friendship.mutable_applications_added()->add_applications();
    application->set_tiny_id(kAlice);
    application->set_add_wording("hi");
    jov::standin::FriendUpdate* update =
        friendship.mutable_friend_updates()->add_updates();
    update->set_tiny_id(kBob);
    update->add_items()->set_key("k");
    // Index 0 is the item that add_items made on the line before, so key and text end up in the
    // same item. A text added this way comes back in value_string_list, while the profile notice
    // below sets a single text and gets it back in value_string.
    update->mutable_items(0)->add_texts("a");
    friendship.mutable_friend_groups_added()->add_groups()->set_name("fg");
    MessageRecord record = jov_stand_in::MakeC2CRecord(c2c, numbers);
    jov_stand_in::SetNotice(&record, jov_stand_in::kSubTypeFriendshipChange,
                            friendship);
    std::shared_ptr<Message> message = Decode(record);
    ASSERT_TRUE(message);
    const FriendshipChangeElement* element =
        ElementAt<FriendshipChangeElement>(*message, 0);
    ASSERT_TRUE(element);
    EXPECT_EQ(element->friendship_change_type,
              FriendshipChangeType::kAddToFriendList);
    EXPECT_EQ(element->friend_add_tiny_id_list, std::vector<uint64_t>{kBob});
    ASSERT_EQ(element->friend_application_add_list.size(), 1u);
    EXPECT_EQ(element->friend_application_add_list[0].tiny_id, kAlice);
    EXPECT_EQ(element->friend_application_add_list[0].application_type,
              FriendApplicationType::kComeIn);
    ASSERT_EQ(element->friend_update_list.size(), 1u);
    EXPECT_EQ(element->friend_update_list[0].user_info_item_list[0]
                  .value_string_list,
              std::vector<std::string>{"a"});
    EXPECT_EQ(element->friend_group_add_list, std::vector<std::string>{"fg"});
  }
  {
    jov::standin::FriendProfileNotice profile;
    profile.set_kind(1);
    profile.set_tiny_id(kBob);
    profile.add_items()->set_key("Tag_Profile_IM_Nick");
    profile.mutable_items(0)->set_text("Bobby");
    MessageRecord record = jov_stand_in::MakeC2CRecord(c2c, numbers);
    jov_stand_in::SetNotice(
        &record, jov_stand_in::kSubTypeFriendProfileChange, profile);
    std::shared_ptr<Message> message = Decode(record);
    ASSERT_TRUE(message);
    const FriendInfoChangeElement* element =
        ElementAt<FriendInfoChangeElement>(*message, 0);
    ASSERT_TRUE(element);
    EXPECT_EQ(element->friend_tiny_id, kBob);
    ASSERT_EQ(element->user_info_item_list.size(), 1u);
    EXPECT_EQ(element->user_info_item_list[0].value_string, "Bobby");
  }
  {
    jov::standin::ConversationEntry entry;
    entry.set_type(2);
    entry.set_group_id("g1");
    MessageRecord record = jov_stand_in::MakeC2CRecord(c2c, numbers);
    jov_stand_in::SetNotice(&record, jov_stand_in::kSubTypeConversationNotice,
                            jov_stand_in::MakeConversationNotice(3, {entry}));
    std::shared_ptr<Message> message = Decode(record);
    ASSERT_TRUE(message);
    const ConversationSystemElement* element =
        ElementAt<ConversationSystemElement>(*message, 0);
    ASSERT_TRUE(element);
    // The conversation system type is compared as the plain number 3 that went into the notice,
    // unlike the types above that become enumerators.
    EXPECT_EQ(element->conversation_system_type, 3);
    ASSERT_EQ(element->conversation_list.size(), 1u);
    EXPECT_EQ(element->conversation_list[0].group_id, "g1");
  }
  {
    MessageRecord record = jov_stand_in::MakeC2CRecord(c2c, numbers);
    jov_stand_in::SetNotice(&record, jov_stand_in::kSubTypeReceiveOptionChange,
                            jov_stand_in::MakeReceiveOption({kAlice}, 1));
    std::shared_ptr<Message> message = Decode(record);
    ASSERT_TRUE(message);
    const UserReceiveMessageOptionElement* element =
        ElementAt<UserReceiveMessageOptionElement>(*message, 0);
    ASSERT_TRUE(element);
    EXPECT_EQ(element->tiny_id_set, std::set<uint64_t>{kAlice});
    EXPECT_EQ(element->receive_option, UserMessageReceiveOption::kNotReceive);
  }
}

// These notices do not come out as elements. The test decodes the record to get message_content,
// then passes that to the decoder for its kind, which fills the caller's lists and reports success
// as code 0.
TEST_F(MessageStandInCrossCheckTest, ReadReceiptAndRevokeNoticesFromTheStandIn) {
  jov_stand_in::C2CAddress c2c;
  c2c.sender_tiny_id = kAlice;
  c2c.receiver_tiny_id = kSelf;
  jov_stand_in::RecordNumbers numbers;

  MessageRecord read = jov_stand_in::MakeC2CRecord(c2c, numbers);
  jov_stand_in::SetNotice(
      &read, jov_stand_in::kSubTypeReadNotice,
      jov_stand_in::MakeReadNotice({{kBob, 1600000000}}, {{"g1", 7}}));
  std::shared_ptr<Message> read_message = Decode(read);
  ASSERT_TRUE(read_message);
  // An empty element list is the expected outcome here, not a failure: the notice is waiting
  // undecoded in message_content.
  EXPECT_TRUE(read_message->elements.empty());
  std::vector<C2CUnreadInfo> c2c_list;
  std::vector<GroupUnreadInfo> group_list;
  EXPECT_EQ(DecodeReadNoticeContent(read_message->message_content, &c2c_list,
                                    &group_list)
                .code,
            0);
  ASSERT_EQ(c2c_list.size(), 1u);
  EXPECT_EQ(c2c_list[0].tiny_id, kBob);
  EXPECT_EQ(c2c_list[0].message_read_timestamp, 1600000000u);
  ASSERT_EQ(group_list.size(), 1u);
  EXPECT_EQ(group_list[0].group_read_sequence, 7u);

  MessageRecord receipt = jov_stand_in::MakeC2CRecord(c2c, numbers);
  jov_stand_in::SetNotice(&receipt, jov_stand_in::kSubTypeReceiptNotice,
                          jov_stand_in::MakeReceiptNotice(kAlice, {5, 6}));
  std::shared_ptr<Message> receipt_message = Decode(receipt);
  ASSERT_TRUE(receipt_message);
  std::vector<ReceiptInfo> receipts;
  EXPECT_EQ(
      DecodeReceiptNoticeContent(receipt_message->message_content, &receipts)
          .code,
      0);
  // One peer with the two times 5 and 6 becomes two entries, each repeating the peer's id. Looking
  // at the second one checks both the order and the repetition.
  ASSERT_EQ(receipts.size(), 2u);
  EXPECT_EQ(receipts[1].tiny_id, kAlice);
  EXPECT_EQ(receipts[1].receipt_timestamp, 6u);

  jov::standin::RevokeNotice revoke;
  jov::standin::C2CRevoked* one = revoke.add_c2c();
  // The revoked message was sent by kSelf. The decoder is given kSelf as well, and that lets it
  // mark the key as the sender's own.
  one->set_sender_tiny_id(kSelf);
  one->set_receiver_tiny_id(kAlice);
  one->set_sequence(3);
  one->set_random(0xFFFFFFFFu);
  jov::standin::GroupRevoked* other = revoke.add_groups();
  other->set_group_id("g1");
  other->set_sequence(8);
  other->set_sender_tiny_id(kAlice);
  MessageRecord revoke_record = jov_stand_in::MakeC2CRecord(c2c, numbers);
  jov_stand_in::SetNotice(&revoke_record, jov_stand_in::kSubTypeRevokeNotice,
                          revoke);
  std::shared_ptr<Message> revoke_message = Decode(revoke_record);
  ASSERT_TRUE(revoke_message);
  std::vector<MessageKey> keys;
  EXPECT_EQ(DecodeRevokeNoticeContent(kSelf, revoke_message->message_content,
                                      &keys)
                .code,
            0);
  // Both lists of the notice are joined into one, with the one-to-one keys ahead of the group
  // keys, so index 0 is the message from kSelf and index 1 is the one in "g1".
  ASSERT_EQ(keys.size(), 2u);
  EXPECT_TRUE(keys[0].is_message_sender);
  EXPECT_EQ(keys[0].random, 0xFFFFFFFFu);
  EXPECT_EQ(keys[1].group_id, "g1");
  EXPECT_EQ(keys[1].sequence, 8u);
}

TEST_F(MessageStandInCrossCheckTest, RemoveKeyList) {
  MessageKey key;
  key.sender_tiny_id = kAlice;
  key.receiver_tiny_id = kBob;
  key.sequence = 12;
  // Wider than 32 bits on purpose. The request keeps the low 32 bits, so 0x1234567890 is expected
  // back as 0x34567890.
  key.random = 0x1234567890ull;
  std::unique_ptr<basic::YRCopyOnWriteBuffer> body =
      MessageRemoveCodec::Encode({key, key});
  ASSERT_TRUE(body);
  jov::standin::RemoveRequest request;
  ASSERT_TRUE(request.ParseFromArray(body->cdata<char>(),
                                     static_cast<int>(body->size())));
  // The same key was passed twice and both copies must arrive: the encoder does not merge
  // duplicates.
  ASSERT_EQ(request.keys_size(), 2);
  EXPECT_EQ(request.keys(1).sender_tiny_id(), kAlice);
  EXPECT_EQ(request.keys(1).receiver_tiny_id(), kBob);
  EXPECT_EQ(request.keys(1).sequence(), 12u);
  EXPECT_EQ(request.keys(1).random(), 0x34567890u);
}

}  // namespace
}  // namespace im
