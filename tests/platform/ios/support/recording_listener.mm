#import "tests/platform/ios/support/recording_listener.h"

#include <Block.h>

#import "platform/ios/compat/main_queue.h"

namespace {

NSString* Shown(id value) {
  if (!value)
    return @"(nil)";
  if ([value isKindOfClass:[NSData class]])
    return [NSString stringWithFormat:@"%lu bytes", static_cast<unsigned long>(
                                                        [value length])];
  return [value description];
}

NSString* ShownUser(V2JOVUserInfo* info) {
  return [NSString
      stringWithFormat:@"%@/%@", Shown(info.userID), Shown(info.nickName)];
}

NSString* ShownMember(V2JOVGroupMemberInfo* info) {
  return [NSString
      stringWithFormat:@"%@/%@", Shown(info.userID), Shown(info.nameCard)];
}

// The user ids of friends, friend applications or plain ids.
NSString* ShownUsers(NSArray* list) {
  NSMutableArray* ids = [NSMutableArray array];
  for (id entry in list)
    [ids addObject:Shown([entry isKindOfClass:[NSString class]]
                             ? entry
                             : [entry userID])];
  return
      [NSString stringWithFormat:@"[%@]", [ids componentsJoinedByString:@" "]];
}

}  // namespace

@implementation JOVRecordingListener

- (instancetype)init {
  if ((self = [super init])) {
    all_on_main_thread_ = true;
    messages_ = [[NSMutableArray alloc] init];
  }
  return self;
}

- (void)dealloc {
  [messages_ release];
  if (onEvent_)
    Block_release(onEvent_);
  if (deallocs_)
    ++*deallocs_;
  [super dealloc];
}

- (void)record:(NSString*)event {
  events_.push_back([event UTF8String]);
  if (journal_)
    journal_->push_back(name_ + ": " + events_.back());
  if (!jov::compat::IsMainThread())
    all_on_main_thread_ = false;
  if (onEvent_)
    onEvent_(self);
}

- (void)onConnecting {
  [self record:@"onConnecting"];
}

- (void)onConnectSuccess {
  [self record:@"onConnectSuccess"];
}

- (void)onConnectFailed:(int)code err:(NSString*)err {
  [self record:[NSString stringWithFormat:@"onConnectFailed:%d err:%@", code,
                                          err ? err : @"(nil)"]];
}

- (void)onKickedOffline {
  [self record:@"onKickedOffline"];
}

- (void)onUserSigExpired {
  [self record:@"onUserSigExpired"];
}

- (void)onRecvC2CTextMessage:(NSString*)msgID
                      sender:(V2JOVUserInfo*)info
                        text:(NSString*)text {
  [self record:[NSString stringWithFormat:@"c2c text %@ from %@: %@",
                                          Shown(msgID), ShownUser(info),
                                          Shown(text)]];
}

- (void)onRecvC2CCustomMessage:(NSString*)msgID
                        sender:(V2JOVUserInfo*)info
                    customData:(NSData*)data {
  [self record:[NSString stringWithFormat:@"c2c custom %@ from %@: %@",
                                          Shown(msgID), ShownUser(info),
                                          Shown(data)]];
}

- (void)onRecvGroupTextMessage:(NSString*)msgID
                       groupID:(NSString*)groupID
                        sender:(V2JOVGroupMemberInfo*)info
                          text:(NSString*)text {
  [self record:[NSString stringWithFormat:@"group text %@ in %@ from %@: %@",
                                          Shown(msgID), Shown(groupID),
                                          ShownMember(info), Shown(text)]];
}

- (void)onRecvGroupCustomMessage:(NSString*)msgID
                         groupID:(NSString*)groupID
                          sender:(V2JOVGroupMemberInfo*)info
                      customData:(NSData*)data {
  [self record:[NSString stringWithFormat:@"group custom %@ in %@ from %@: %@",
                                          Shown(msgID), Shown(groupID),
                                          ShownMember(info), Shown(data)]];
}

- (void)onRecvNewMessage:(V2JOVMessage*)msg {
  [messages_ addObject:msg];
  [self
      record:[NSString stringWithFormat:@"message %@ %ld %@", Shown(msg.msgID),
                                        static_cast<long>(msg.elemType),
                                        Shown(msg.textElem.text)]];
}

- (void)onRecvC2CReadReceipt:(NSArray<V2JOVMessageReceipt*>*)receiptList {
  NSMutableArray* shown = [NSMutableArray array];
  for (V2JOVMessageReceipt* receipt in receiptList) {
    [shown
        addObject:[NSString stringWithFormat:@"%@@%lld", Shown(receipt.userID),
                                             static_cast<long long>(
                                                 receipt.timestamp)]];
  }
  [self
      record:[NSString stringWithFormat:@"receipts [%@]",
                                        [shown componentsJoinedByString:@" "]]];
}

- (void)onRecvMessageRevoked:(NSString*)msgID {
  [self record:[NSString stringWithFormat:@"revoked %@", Shown(msgID)]];
}

- (void)onFriendApplicationListAdded:(NSArray*)applicationList {
  [self record:[@"onFriendApplicationListAdded:"
                   stringByAppendingString:ShownUsers(applicationList)]];
}

- (void)onFriendApplicationListDeleted:(NSArray*)userIDList {
  [self record:[@"onFriendApplicationListDeleted:"
                   stringByAppendingString:ShownUsers(userIDList)]];
}

- (void)onFriendListAdded:(NSArray*)infoList {
  [self record:[@"onFriendListAdded:"
                   stringByAppendingString:ShownUsers(infoList)]];
}

- (void)onFriendListDeleted:(NSArray*)userIDList {
  [self record:[@"onFriendListDeleted:"
                   stringByAppendingString:ShownUsers(userIDList)]];
}

- (void)onBlackListAdded:(NSArray*)infoList {
  [self record:[@"onBlackListAdded:"
                   stringByAppendingString:ShownUsers(infoList)]];
}

- (void)onReceiveNewInvitation:(NSString*)inviteID
                       inviter:(NSString*)inviter
                       groupID:(NSString*)groupID
                   inviteeList:(NSArray<NSString*>*)inviteeList
                          data:(NSString*)data {
  [self record:[NSString stringWithFormat:@"invitation %@ from %@ in %@: %@",
                                          inviteID, inviter, groupID, data]];
}

- (void)onInviteeAccepted:(NSString*)inviteID
                  invitee:(NSString*)invitee
                     data:(NSString*)data {
  [self record:[NSString stringWithFormat:@"invitation %@ accepted by %@: %@",
                                          inviteID, invitee, data]];
}

- (void)onInviteeRejected:(NSString*)inviteID
                  invitee:(NSString*)invitee
                     data:(NSString*)data {
  [self record:[NSString stringWithFormat:@"invitation %@ rejected by %@: %@",
                                          inviteID, invitee, data]];
}

- (void)onInvitationCancelled:(NSString*)inviteID
                      inviter:(NSString*)inviter
                         data:(NSString*)data {
  [self record:[NSString stringWithFormat:@"invitation %@ cancelled by %@: %@",
                                          inviteID, inviter, data]];
}

- (void)onInvitationTimeout:(NSString*)inviteID
                inviteeList:(NSArray<NSString*>*)inviteeList {
  [self record:[NSString stringWithFormat:@"invitation %@ timed out for %lu",
                                          inviteID,
                                          static_cast<unsigned long>(
                                              inviteeList.count)]];
}

@end
