#import "platform/ios/src/jov_conversation.h"

#include <algorithm>
#include <string>
#include <utility>

#import "platform/ios/src/jov_message.h"

namespace {

NSString* OC(const std::string& text) {
  return [JOVConvert convertToOCString:&text];
}

// The first text of |texts| that is not empty; nil when all are.
NSString* FirstNotEmpty(std::initializer_list<const std::string*> texts) {
  for (const std::string* text : texts) {
    if (!text->empty())
      return OC(*text);
  }
  return nil;
}

bool Holds(const std::vector<im::GroupAtType>& types, im::GroupAtType type) {
  return std::find(types.begin(), types.end(), type) != types.end();
}

}  // namespace

@implementation JOVConvert (Conversation)

+ (JOVConversation*)convertToOCConversation:
    (const im::Conversation&)conversation {
  JOVConversation* record = [[[JOVConversation alloc] init] autorelease];
  record.type = static_cast<int32_t>(conversation.conversation_type);
  record.userID = OC(conversation.c2c_user_id);
  record.groupID = OC(conversation.group_id);
  record.groupType = OC(conversation.group_type);
  if (conversation.conversation_type == im::ConversationType::kC2C) {
    record.conversationID =
        [NSString stringWithFormat:@"c2c_%@", record.userID ?: @""];
    record.showName =
        FirstNotEmpty({&conversation.c2c_remark, &conversation.c2c_nickname,
                       &conversation.c2c_user_id});
    record.faceUrl = OC(conversation.c2c_face_url);
  } else if (conversation.conversation_type == im::ConversationType::kGroup) {
    record.conversationID =
        [NSString stringWithFormat:@"group_%@", record.groupID ?: @""];
    record.showName =
        FirstNotEmpty({&conversation.group_name, &conversation.group_id});
    record.faceUrl = OC(conversation.group_face_url);
  } else {
    record.conversationID = @"";
  }
  record.unreadCount = conversation.unread_message_count;
  record.userRecvOpt = conversation.c2c_receive_message_option;
  record.groupRecvOpt = conversation.group_message_receive_option;
  record.groupAtInfolist =
      [self convertToOCGroupAtInfoList:conversation.group_at_info_list];
  record.lastMessage =
      [self convertToOCMessage:conversation.last_message.get()];
  record.isPinned = conversation.IsPlaceHead();
  const im::DraftMessage* draft = conversation.draft_message.get();
  if (draft && !draft->custom_info.empty()) {
    record.draftText = OC(draft->custom_info);
    record.draftTimestamp =
        [NSDate dateWithTimeIntervalSince1970:static_cast<NSTimeInterval>(
                                                  draft->edit_time)];
  }
  return record;
}

+ (std::unique_ptr<im::Conversation>)convertToNativeConversation:
    (JOVConversation*)conversation {
  auto native = std::make_unique<im::Conversation>();
  native->conversation_type =
      static_cast<im::ConversationType>(conversation.type);
  native->c2c_user_id = [self convertToNativeString:conversation.userID];
  native->group_id = [self convertToNativeString:conversation.groupID];
  native->group_type = [self convertToNativeString:conversation.groupType];
  native->unread_message_count = conversation.unreadCount;
  native->c2c_receive_message_option = conversation.userRecvOpt;
  native->group_message_receive_option = conversation.groupRecvOpt;
  if (conversation.lastMessage) {
    native->last_message =
        [self convertToNativeMessage:conversation.lastMessage];
  }
  if (conversation.draftText) {
    auto draft = std::make_unique<im::DraftMessage>();
    draft->custom_info = [self convertToNativeString:conversation.draftText];
    if (conversation.draftTimestamp) {
      const NSTimeInterval seconds =
          [conversation.draftTimestamp timeIntervalSince1970];
      // A time before 1970 (or beyond any stored time) has no edit time.
      if (seconds >= 0 && seconds < 18446744073709551615.0)
        draft->edit_time = static_cast<uint64_t>(seconds);
    }
    native->draft_message = std::move(draft);
  }
  return native;
}

+ (NSMutableArray*)convertToOCGroupAtInfoList:
    (const std::vector<im::ConversationGroupAtInfo>&)list {
  if (list.empty())
    return nil;
  NSMutableArray* records = [NSMutableArray arrayWithCapacity:list.size()];
  for (const im::ConversationGroupAtInfo& info : list) {
    JOVGroupAtInfo* record = [[[JOVGroupAtInfo alloc] init] autorelease];
    record.seq = info.at_message_sequence;
    const bool at_me = Holds(info.at_types, im::GroupAtType::kAtMe);
    const bool at_all = Holds(info.at_types, im::GroupAtType::kAtAll);
    if (at_me && at_all)
      record.atType = 3;
    else if (at_me)
      record.atType = 1;
    else if (at_all)
      record.atType = 2;
    [records addObject:record];
  }
  return records;
}

+ (int64_t)convertToOCConversationType:(int32_t)type {
  return type == static_cast<int32_t>(im::ConversationType::kC2C) ? 1 : 2;
}

+ (im::ConversationType)convertToNativeConversationType:(int64_t)type {
  return type == 1 ? im::ConversationType::kC2C : im::ConversationType::kGroup;
}

@end
