#ifndef CORE_MODULE_UTILITY_MESSAGE_DECODER_H_
#define CORE_MODULE_UTILITY_MESSAGE_DECODER_H_

#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

#include "core/basic/pbcodec/pb_message_decoder.h"
#include "core/include/im_def.h"
#include "core/include/im_group.h"
#include "core/include/im_message.h"
#include "core/include/im_message_element.h"
#include "core/include/im_relationship.h"

namespace im {

// Reads the message record that the service exchanges for every chat
// message (the layout is described beside MessageEncoderCodec) into a new
// `Message`, and turns the notice contents that travel inside records into
// the elements that describe them.
//
// Reading fails as a whole only for a message with more than kMaxElements
// element entries, or a notice naming more than kMaxNoticeTinyIDs users,
// far more than any real message holds or notice names: the work a peer
// drives (reading, then converting every id named) is bounded before it is
// done. Otherwise absent fields keep the
// message's defaults; a nested record or an element that does not parse,
// and a notice content that is empty or does not parse, are each logged
// once and left out, and everything else of the message is still read. The
// notice content is kept whole in `message_content` in every case.
//
// A message's sender, receiver and group come only from the routing of the
// content head that its wire type names (the one-to-one routing of a
// one-to-one record, the group routing of a group record, the one a copy
// from another device holds, its one-to-one routing when it holds both): a
// routing of the other kind is ignored, with one warning line.
//
// The head (routing, key, sender, message information) and the body
// (elements, content, notice) can be read apart, so that a copy of a
// message already seen is recognised before its body costs anything.
//
// Stateless; safe on any thread, except that Decode without a tiny id reads
// the logged-in user's, which is a logic-thread helper.
class MessageDecoder {
 public:
  // Derived image sides never exceed these on their shorter side.
  static constexpr uint32_t kThumbImageLimit = 198;
  static constexpr uint32_t kLargeImageLimit = 720;

  // The most element entries of one message.
  static constexpr size_t kMaxElements = 4096;
  // The most tiny ids the element of one notice names (each occurrence
  // counted): every one is turned into a user id, at a request to the
  // service for each hundred the cache does not know.
  static constexpr size_t kMaxNoticeTinyIDs = 4096;
  // The most at-mention entries read from one message: each names a user
  // whose id is converted before the message is judged, and no real message
  // mentions more members one by one (it mentions everyone instead).
  static constexpr size_t kMaxGroupAtInfos = 1000;

  // What the body of a record needs to be read after its head.
  struct Body {
    Body();
    Body(const Body& other);
    Body& operator=(const Body& other);
    ~Body();

    // Null when the record has no body.
    std::shared_ptr<const basic::CPBMessageDecoder> record;
    // The group name of the head, which group notices take.
    std::string group_name;
  };

  MessageDecoder();
  virtual ~MessageDecoder();

  // A new message from |record|; null for a null record and for one with
  // more than kMaxElements element entries. A message counts as sent by the
  // user when its sender's tiny id is the logged-in user's.
  static std::shared_ptr<Message> Decode(const basic::CPBMessageDecoder* record);
  // The same, naming the logged-in user's tiny id (0: nobody is logged in,
  // so no message is the user's own).
  static std::shared_ptr<Message> Decode(const basic::CPBMessageDecoder* record,
                                         uint64_t self_tiny_id);
  // The head of |record| only: a message with its key, routing, sender and
  // message information, and no elements; null for a null record. |body|
  // receives what DecodeBody needs.
  static std::shared_ptr<Message> DecodeHead(
      const basic::CPBMessageDecoder* record,
      uint64_t self_tiny_id,
      Body* body);
  // Reads |body| into |message| (decoded by DecodeHead): elements, content,
  // cloud custom data and the notice's element. False, logged, when the body
  // holds more than kMaxElements element entries or its notice names more
  // than kMaxNoticeTinyIDs users; |message| then gets none of it.
  static bool DecodeBody(const Body& body, Message* message);

  // ---- Conversions ----

  // 1..5 are kept, anything else is 0.
  static Platform ConvertDevicePlatform(uint32_t platform);
  // "windows", "android", "ios", "mac", "simulator", "restapi", "web" (any
  // case) give 1..7, anything else 0.
  static Platform ConvertDevicePlatform(const std::string& name);
  // The operator platform text of group notices: "Windows", "Android",
  // "iOS", "Mac", "Simulator", and "Other" for every other value.
  static std::string ConvertDevicePlatform(Platform platform);
  // 200, 300 and 400 are kept, anything else is 0.
  static GroupMemberRole ConvertGroupMemberRole(uint32_t role);
  // The service's 0, 1, 2 are 1, 2, 3; anything else is 0.
  static GroupMessageReceiveOption ConvertGroupMessageReceiveOption(
      uint32_t option);
  // The message's type, with a multiple-synchronize copy counted as a group
  // message when it names a group and as one-to-one otherwise.
  static MessageType GetMessageType(const std::shared_ptr<Message>& message);

  // A side of a derived image size for an origin image |width| by |height|
  // and a |limit|: 0 when either side is 0; the shorter side capped at the
  // limit and the longer side keeping the ratio (computed in single
  // precision, rounded down).
  static uint32_t GetImageWidth(uint32_t width,
                                uint32_t height,
                                uint32_t limit);
  static uint32_t GetImageHeight(uint32_t width,
                                 uint32_t height,
                                 uint32_t limit);

  // ---- Elements (each takes the element's own record) ----

  static std::unique_ptr<TextElement> DecodeTextElement(
      const basic::CPBMessageDecoder& record);
  static std::unique_ptr<CustomElement> DecodeCustomElement(
      const basic::CPBMessageDecoder& record);
  static std::unique_ptr<ImageElement> DecodeImageElement(
      const basic::CPBMessageDecoder& record);
  static std::unique_ptr<SoundElement> DecodeSoundElement(
      const basic::CPBMessageDecoder& record);
  static std::unique_ptr<VideoElement> DecodeVideoElement(
      const basic::CPBMessageDecoder& record);
  static std::unique_ptr<FileElement> DecodeFileElement(
      const basic::CPBMessageDecoder& record);
  static std::unique_ptr<LocationElement> DecodeLocationElement(
      const basic::CPBMessageDecoder& record);
  static std::unique_ptr<FaceElement> DecodeFaceElement(
      const basic::CPBMessageDecoder& record);
  static std::unique_ptr<RelayElement> DecodeRelayElement(
      const basic::CPBMessageDecoder& record);

  // ---- Parts of the record ----

  static void DecodeMessageOfflinePushInfo(
      const basic::CPBMessageDecoder& record,
      MessageOfflinePushInfo* info);
  // Appends one entry per record of the repeated |field|: {1: tiny id,
  // 2: at-all flag}; the user ids stay empty. Only the first
  // kMaxGroupAtInfos records are read; the rest are left out, logged once.
  static void DecodeExtraGroupAtInfos(const basic::CPBMessageDecoder& record,
                                      uint32_t field,
                                      std::vector<MessageGroupAtInfo>* list);
  // Application-defined user fields {1: key, 2: text, 3: number}: with a
  // number into the numeric custom map, else into the text one.
  static void DecodeAppDefinedUserInfo(const basic::CPBMessageDecoder& record,
                                       uint32_t field,
                                       UserInfo* info);
  // Application-defined member fields {1: key, 2: text}.
  static void DecodeAppDefinedGroupMemberInfo(
      const basic::CPBMessageDecoder& record,
      uint32_t field,
      GroupMemberInfo* info);

  // ---- Notices ----
  //
  // Each takes the parsed notice content and answers the element that
  // describes the notice, or null when the content is null or the notice
  // describes nothing. Tiny ids are left for the id conversion to turn into
  // user ids.

  // Sub types 20 and 56. The group id and name come from the record's
  // group routing, the operator platform from the message's platform.
  static std::unique_ptr<GroupTipsElement> DecodeGroupTipsMessage(
      const basic::CPBMessageDecoder* content,
      const std::string& group_id,
      const std::string& group_name,
      Platform platform);
  // Sub type 23.
  static std::unique_ptr<GroupSystemElement> DecodeGroupSystemMessage(
      const basic::CPBMessageDecoder* content,
      const std::string& group_id,
      const std::string& group_name,
      Platform platform);
  // Sub type 97; the group id is the content's own.
  static std::unique_ptr<GroupAtElement> DecodeGroupAtSystemMessage(
      const basic::CPBMessageDecoder* content,
      const std::string& group_id,
      const std::string& group_name,
      Platform platform);
  // Sub type 32; an added application whose applicant is the notice's
  // sender |sender_tiny_id| came in (the applicant announcing it to the
  // user), any other went out (the user's own, naming its target).
  static std::unique_ptr<FriendshipChangeElement> DecodeFriendshipChangeMessage(
      const basic::CPBMessageDecoder* content,
      uint64_t sender_tiny_id);
  // Sub type 33; only a change of kind 1 naming a friend.
  static std::unique_ptr<FriendInfoChangeElement> DecodeFriendInfoChangeMessage(
      const basic::CPBMessageDecoder* content);
  // Sub type 55; only a known operation with at least one conversation.
  static std::unique_ptr<ConversationSystemElement>
  DecodeConversationSystemMessage(const basic::CPBMessageDecoder* content);
  // Sub type 98.
  static std::unique_ptr<UserReceiveMessageOptionElement>
  DecodeUserReceiveMessageOptionNotifyMessage(
      const basic::CPBMessageDecoder* content);

  // A person record of a notice read as a user {1: tiny id, 3: nick name,
  // 4: face URL, 6: application-defined user fields, 8: user id} and as a
  // group member {1: tiny id, 2: role, 3: nick name, 4: face URL, 5: name
  // card, 7: application-defined member fields, 8: user id}. A null record
  // changes nothing.
  static void DecodeExtraUserInfo(const basic::CPBMessageDecoder* record,
                                  UserInfo* info);
  static void DecodeExtraGroupMemberInfo(const basic::CPBMessageDecoder* record,
                                         GroupMemberInfo* info);

 private:
  // The element of the notice sub type of |message| (its head read), when
  // its notice content yields one.
  static std::unique_ptr<MessageBaseElement> DecodeNotice(
      const Message& message,
      const std::string& group_name);
};

}  // namespace im

#endif  // CORE_MODULE_UTILITY_MESSAGE_DECODER_H_
