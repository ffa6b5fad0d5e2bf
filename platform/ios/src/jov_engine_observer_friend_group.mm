// The bridge's delivery of the events of relationships and groups.

#import "platform/ios/src/jov_engine_observer.h"

#include <utility>

#include "base/bind.h"
#include "platform/ios/compat/objc_call_scope.h"
#import "platform/ios/src/jov_convert.h"
#import "platform/ios/src/jov_friendship.h"
#import "platform/ios/src/jov_group.h"
#import "platform/ios/src/v2jov_elem.h"
#import "platform/ios/src/v2jov_friendship_internal.h"
#import "platform/ios/src/v2jov_group_internal.h"
#import "platform/ios/src/v2jov_group_member_info.h"
#import "platform/ios/src/v2jov_user_info.h"

using jov::compat::Retained;

namespace {

NSString* OC(const std::string& text) {
  return [JOVConvert convertToOCString:&text];
}

V2JOVGroupMemberInfo* PublicMember(const im::GroupMemberInfo& member) {
  return [[[V2JOVGroupMemberInfo alloc]
      initWithGroupMemberInfo:[JOVConvert convertToOCGroupMemberInfo:member]]
      autorelease];
}

NSMutableArray* PublicMembers(const std::vector<im::GroupMemberInfo>& members) {
  return jov::PublicMemberList(members, [V2JOVGroupMemberInfo class]);
}

}  // namespace

template <typename Call>
void JOVEngineObserver::PostToSlot(SlotMember slot, SEL selector, Call call) {
  RunOnMainThread(imbase::BindOnce(
      [](SlotMember slot, SEL selector, const Call& call,
         JOVEngineObserver* bridge) {
        Slot proxy = bridge->ReadSlot(bridge->*slot);
        Retained<id> listener =
            Retained<id>::Adopt([proxy.get() newStrongTarget]);
        if (listener && [listener.get() respondsToSelector:selector])
          call(listener.get());
      },
      slot, selector, std::move(call)));
}

// ---- Relationships ----

void JOVEngineObserver::OnSelfInfoUpdated(const im::UserInfo& info) {
  jov::compat::ScopedObjCCall scope;
  JOVUserFullInfo* record =
      [[[JOVUserFullInfo alloc] initWithNativeInfo:info] autorelease];
  Retained<V2JOVUserFullInfo*> profile(
      [[[V2JOVUserFullInfo alloc] initWithUserFullInfo:record] autorelease]);
  PostToSlot(
      &JOVEngineObserver::sdk_listener_, @selector(onSelfInfoUpdated:),
      [profile](id listener) { [listener onSelfInfoUpdated:profile.get()]; });
}

void JOVEngineObserver::OnFriendInfoChanged(
    const std::vector<im::FriendInfo>& infos) {
  jov::compat::ScopedObjCCall scope;
  Retained<NSArray*> list(jov::PublicFriendList(infos));
  PostToSlot(&JOVEngineObserver::relationship_listener_,
             @selector(onFriendProfileChanged:), [list](id listener) {
               [listener onFriendProfileChanged:list.get()];
             });
}

void JOVEngineObserver::OnFriendListAdded(
    const std::vector<im::FriendInfo>& infos) {
  jov::compat::ScopedObjCCall scope;
  Retained<NSArray*> list(jov::PublicFriendList(infos));
  PostToSlot(&JOVEngineObserver::relationship_listener_,
             @selector(onFriendListAdded:),
             [list](id listener) { [listener onFriendListAdded:list.get()]; });
}

void JOVEngineObserver::OnFriendListDeleted(
    const std::vector<std::string>& user_ids) {
  jov::compat::ScopedObjCCall scope;
  Retained<NSArray*> list(jov::PublicUserIDList(user_ids));
  PostToSlot(&JOVEngineObserver::relationship_listener_,
             @selector(onFriendListDeleted:), [list](id listener) {
               [listener onFriendListDeleted:list.get()];
             });
}

void JOVEngineObserver::OnBlackListAdded(
    const std::vector<im::FriendInfo>& infos) {
  jov::compat::ScopedObjCCall scope;
  Retained<NSArray*> list(jov::PublicFriendList(infos));
  PostToSlot(&JOVEngineObserver::relationship_listener_,
             @selector(onBlackListAdded:),
             [list](id listener) { [listener onBlackListAdded:list.get()]; });
}

void JOVEngineObserver::OnBlackListDeleted(
    const std::vector<std::string>& user_ids) {
  jov::compat::ScopedObjCCall scope;
  Retained<NSArray*> list(jov::PublicUserIDList(user_ids));
  PostToSlot(&JOVEngineObserver::relationship_listener_,
             @selector(onBlackListDeleted:),
             [list](id listener) { [listener onBlackListDeleted:list.get()]; });
}

void JOVEngineObserver::OnFriendApplicationListAdded(
    const std::vector<im::FriendApplication>& applications) {
  jov::compat::ScopedObjCCall scope;
  Retained<NSArray*> list(jov::PublicFriendApplications(applications));
  PostToSlot(&JOVEngineObserver::relationship_listener_,
             @selector(onFriendApplicationListAdded:), [list](id listener) {
               [listener onFriendApplicationListAdded:list.get()];
             });
}

void JOVEngineObserver::OnFriendApplicationListDeleted(
    const std::vector<std::string>& user_ids) {
  jov::compat::ScopedObjCCall scope;
  Retained<NSArray*> list(jov::PublicUserIDList(user_ids));
  PostToSlot(&JOVEngineObserver::relationship_listener_,
             @selector(onFriendApplicationListDeleted:), [list](id listener) {
               [listener onFriendApplicationListDeleted:list.get()];
             });
}

void JOVEngineObserver::OnFriendApplicationListRead() {
  PostToSlot(&JOVEngineObserver::relationship_listener_,
             @selector(onFriendApplicationListRead),
             [](id listener) { [listener onFriendApplicationListRead]; });
}

// ---- Groups ----

void JOVEngineObserver::PostMemberChange(
    SEL selector,
    MemberChangeCall call,
    const std::string& group_id,
    const im::GroupMemberInfo& op_user,
    const std::vector<im::GroupMemberInfo>& members) {
  jov::compat::ScopedObjCCall scope;
  Retained<NSString*> group(OC(group_id));
  Retained<V2JOVGroupMemberInfo*> op(PublicMember(op_user));
  Retained<NSArray*> list(PublicMembers(members));
  PostToSlot(&JOVEngineObserver::group_listener_, selector,
             [call, group, op, list](id listener) {
               call(listener, group.get(), op.get(), list.get());
             });
}

void JOVEngineObserver::PostGroupOperator(SEL selector,
                                          const std::string& group_id,
                                          const im::GroupMemberInfo& op_user) {
  jov::compat::ScopedObjCCall scope;
  Retained<NSString*> group(OC(group_id));
  Retained<V2JOVGroupMemberInfo*> op(PublicMember(op_user));
  PostToSlot(&JOVEngineObserver::group_listener_, selector,
             [selector, group, op](id listener) {
               [listener performSelector:selector
                              withObject:group.get()
                              withObject:op.get()];
             });
}

void JOVEngineObserver::PostGroupID(SEL selector, const std::string& group_id) {
  jov::compat::ScopedObjCCall scope;
  Retained<NSString*> group(OC(group_id));
  PostToSlot(&JOVEngineObserver::group_listener_, selector,
             [selector, group](id listener) {
               [listener performSelector:selector withObject:group.get()];
             });
}

void JOVEngineObserver::OnMemberEnter(
    const std::string& group_id,
    const std::vector<im::GroupMemberInfo>& members) {
  jov::compat::ScopedObjCCall scope;
  Retained<NSString*> group(OC(group_id));
  Retained<NSArray*> list(PublicMembers(members));
  PostToSlot(&JOVEngineObserver::group_listener_,
             @selector(onMemberEnter:memberList:), [group, list](id listener) {
               [listener onMemberEnter:group.get() memberList:list.get()];
             });
}

void JOVEngineObserver::OnMemberLeave(
    const std::string& group_id,
    const std::vector<im::GroupMemberInfo>& members) {
  jov::compat::ScopedObjCCall scope;
  Retained<NSString*> group(OC(group_id));
  Retained<NSArray*> list(PublicMembers(members));
  PostToSlot(&JOVEngineObserver::group_listener_,
             @selector(onMemberLeave:member:), [group, list](id listener) {
               for (V2JOVGroupMemberInfo* member in list.get())
                 [listener onMemberLeave:group.get() member:member];
             });
}

void JOVEngineObserver::OnMemberInvited(
    const std::string& group_id,
    const im::GroupMemberInfo& op_user,
    const std::vector<im::GroupMemberInfo>& members) {
  PostMemberChange(
      @selector(onMemberInvited:opUser:memberList:),
      [](id listener, NSString* group, V2JOVGroupMemberInfo* op,
         NSArray* list) {
        [listener onMemberInvited:group opUser:op memberList:list];
      },
      group_id, op_user, members);
}

void JOVEngineObserver::OnMemberKicked(
    const std::string& group_id,
    const im::GroupMemberInfo& op_user,
    const std::vector<im::GroupMemberInfo>& members) {
  PostMemberChange(
      @selector(onMemberKicked:opUser:memberList:),
      [](id listener, NSString* group, V2JOVGroupMemberInfo* op,
         NSArray* list) {
        [listener onMemberKicked:group opUser:op memberList:list];
      },
      group_id, op_user, members);
}

void JOVEngineObserver::OnGrantGroupAdministrator(
    const std::string& group_id,
    const im::GroupMemberInfo& op_user,
    const std::vector<im::GroupMemberInfo>& members) {
  PostMemberChange(
      @selector(onGrantAdministrator:opUser:memberList:),
      [](id listener, NSString* group, V2JOVGroupMemberInfo* op,
         NSArray* list) {
        [listener onGrantAdministrator:group opUser:op memberList:list];
      },
      group_id, op_user, members);
}

void JOVEngineObserver::OnRevokeGroupAdministrator(
    const std::string& group_id,
    const im::GroupMemberInfo& op_user,
    const std::vector<im::GroupMemberInfo>& members) {
  PostMemberChange(
      @selector(onRevokeAdministrator:opUser:memberList:),
      [](id listener, NSString* group, V2JOVGroupMemberInfo* op,
         NSArray* list) {
        [listener onRevokeAdministrator:group opUser:op memberList:list];
      },
      group_id, op_user, members);
}

void JOVEngineObserver::OnGroupInfoChanged(
    const std::string& group_id,
    const std::vector<im::GroupInfoChangeItem>& items) {
  jov::compat::ScopedObjCCall scope;
  Retained<NSString*> group(OC(group_id));
  NSMutableArray* changes = [NSMutableArray arrayWithCapacity:items.size()];
  for (const im::GroupInfoChangeItem& item : items) {
    [changes addObject:[[[V2JOVGroupChangeInfo alloc]
                           initWithGroupChangeInfo:
                               [JOVConvert convertToOCGroupChangeInfo:item]]
                           autorelease]];
  }
  Retained<NSArray*> list(changes);
  PostToSlot(&JOVEngineObserver::group_listener_,
             @selector(onGroupInfoChanged:changeInfoList:),
             [group, list](id listener) {
               [listener onGroupInfoChanged:group.get()
                             changeInfoList:list.get()];
             });
}

void JOVEngineObserver::OnGroupAttributeChanged(
    const std::string& group_id,
    const std::map<std::string, std::string>& attributes) {
  jov::compat::ScopedObjCCall scope;
  Retained<NSString*> group(OC(group_id));
  NSMutableDictionary* values =
      [NSMutableDictionary dictionaryWithCapacity:attributes.size()];
  for (const auto& [key, value] : attributes) {
    NSString* name = OC(key);
    // An empty key names nothing; an empty value is an empty string.
    if (name)
      [values setObject:(OC(value) ?: @"") forKey:name];
  }
  Retained<NSMutableDictionary*> dictionary(values);
  PostToSlot(&JOVEngineObserver::group_listener_,
             @selector(onGroupAttributeChanged:attributes:),
             [group, dictionary](id listener) {
               [listener onGroupAttributeChanged:group.get()
                                      attributes:dictionary.get()];
             });
}

void JOVEngineObserver::OnGroupMemberInfoChanged(
    const std::string& group_id,
    const std::vector<im::GroupMemberInfoChangeItem>& items) {
  jov::compat::ScopedObjCCall scope;
  Retained<NSString*> group(OC(group_id));
  NSMutableArray* changes = [NSMutableArray arrayWithCapacity:items.size()];
  for (const im::GroupMemberInfoChangeItem& item : items) {
    [changes
        addObject:[[[V2JOVGroupMemberChangeInfo alloc]
                      initWithGroupMemberChangeInfo:
                          [JOVConvert convertToOCGroupMemberChangeInfo:item]]
                      autorelease]];
  }
  Retained<NSArray*> list(changes);
  PostToSlot(&JOVEngineObserver::group_listener_,
             @selector(onMemberInfoChanged:changeInfoList:),
             [group, list](id listener) {
               [listener onMemberInfoChanged:group.get()
                              changeInfoList:list.get()];
             });
}

void JOVEngineObserver::OnReceiveGroupJoinRequest(
    const std::string& group_id,
    const im::GroupMemberInfo& member,
    const std::string& reason) {
  jov::compat::ScopedObjCCall scope;
  Retained<NSString*> group(OC(group_id));
  Retained<V2JOVGroupMemberInfo*> applicant(PublicMember(member));
  Retained<NSString*> text(OC(reason));
  PostToSlot(&JOVEngineObserver::group_listener_,
             @selector(onReceiveJoinApplication:member:opReason:),
             [group, applicant, text](id listener) {
               [listener onReceiveJoinApplication:group.get()
                                           member:applicant.get()
                                         opReason:text.get()];
             });
}

void JOVEngineObserver::OnReceiveGroupJoinResponse(
    const std::string& group_id,
    const im::GroupMemberInfo& op_user,
    const im::GroupResponseType& type,
    const std::string& reason) {
  jov::compat::ScopedObjCCall scope;
  Retained<NSString*> group(OC(group_id));
  Retained<V2JOVGroupMemberInfo*> op(PublicMember(op_user));
  Retained<NSString*> text(OC(reason));
  // Only an approval reads as one.
  const BOOL agreed = type == im::GroupResponseType::kAgree;
  PostToSlot(&JOVEngineObserver::group_listener_,
             @selector(onApplicationProcessed:opUser:opResult:opReason:),
             [group, op, agreed, text](id listener) {
               [listener onApplicationProcessed:group.get()
                                         opUser:op.get()
                                       opResult:agreed
                                       opReason:text.get()];
             });
}

void JOVEngineObserver::OnNewGroupCreated(const std::string& group_id) {
  PostGroupID(@selector(onGroupCreated:), group_id);
}

void JOVEngineObserver::OnQuitFromGroup(const std::string& group_id) {
  PostGroupID(@selector(onQuitFromGroup:), group_id);
}

void JOVEngineObserver::OnGroupDismissed(const std::string& group_id,
                                         const im::GroupMemberInfo& op_user) {
  PostGroupOperator(@selector(onGroupDismissed:opUser:), group_id, op_user);
}

void JOVEngineObserver::OnGroupRecycled(const std::string& group_id,
                                        const im::GroupMemberInfo& op_user) {
  PostGroupOperator(@selector(onGroupRecycled:opUser:), group_id, op_user);
}

void JOVEngineObserver::OnReceiveCustomData(const std::string& group_id,
                                            const std::string& data) {
  jov::compat::ScopedObjCCall scope;
  Retained<NSString*> group(OC(group_id));
  Retained<NSData*> bytes([JOVConvert convertToOCData:&data]);
  PostToSlot(&JOVEngineObserver::group_listener_,
             @selector(onReceiveRESTCustomData:data:),
             [group, bytes](id listener) {
               [listener onReceiveRESTCustomData:group.get() data:bytes.get()];
             });
}
