// The bridge's delivery of the events of relationships and groups.

#import "platform/ios/src/jov_engine_observer.h"

#include <utility>

#include "base/bind.h"
#import "platform/ios/src/jov_completion.h"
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

// |make|'s object, made in ConvertDrained.
template <typename Make>
Retained<id> Made(Make make) {
  return jov::MakeDrained<id>(make);
}

Retained<NSArray*> FriendList(const std::vector<im::FriendInfo>& infos) {
  return jov::MakeDrained<NSArray*>(
      [&] { return jov::PublicFriendList(infos); });
}

Retained<NSArray*> UserIDList(const std::vector<std::string>& user_ids) {
  return jov::MakeDrained<NSArray*>(
      [&] { return jov::PublicUserIDList(user_ids); });
}

}  // namespace

// ---- Relationships ----

void JOVEngineObserver::PostFriendshipList(SEL selector,
                                           ListCall call,
                                           Retained<NSArray*> list) {
  PostToSlot(&JOVEngineObserver::relationship_listener_, selector,
             [call, list = std::move(list)](id listener) {
               call(listener, list.get());
             });
}

void JOVEngineObserver::OnSelfInfoUpdated(const im::UserInfo& info) {
  Retained<V2JOVUserFullInfo*> profile = jov::ConvertDrained([&] {
    JOVUserFullInfo* record =
        [[[JOVUserFullInfo alloc] initWithNativeInfo:info] autorelease];
    return Retained<V2JOVUserFullInfo*>(
        [[[V2JOVUserFullInfo alloc] initWithUserFullInfo:record] autorelease]);
  });
  PostToSlot(&JOVEngineObserver::sdk_listener_, @selector(onSelfInfoUpdated:),
             [profile = std::move(profile)](id listener) {
               [listener onSelfInfoUpdated:profile.get()];
             });
}

void JOVEngineObserver::OnFriendInfoChanged(
    const std::vector<im::FriendInfo>& infos) {
  PostFriendshipList(
      @selector(onFriendProfileChanged:),
      [](id listener, NSArray* list) {
        [listener onFriendProfileChanged:list];
      },
      FriendList(infos));
}

void JOVEngineObserver::OnFriendListAdded(
    const std::vector<im::FriendInfo>& infos) {
  PostFriendshipList(
      @selector(onFriendListAdded:),
      [](id listener, NSArray* list) { [listener onFriendListAdded:list]; },
      FriendList(infos));
}

void JOVEngineObserver::OnFriendListDeleted(
    const std::vector<std::string>& user_ids) {
  PostFriendshipList(
      @selector(onFriendListDeleted:),
      [](id listener, NSArray* list) { [listener onFriendListDeleted:list]; },
      UserIDList(user_ids));
}

void JOVEngineObserver::OnBlackListAdded(
    const std::vector<im::FriendInfo>& infos) {
  PostFriendshipList(
      @selector(onBlackListAdded:),
      [](id listener, NSArray* list) { [listener onBlackListAdded:list]; },
      FriendList(infos));
}

void JOVEngineObserver::OnBlackListDeleted(
    const std::vector<std::string>& user_ids) {
  PostFriendshipList(
      @selector(onBlackListDeleted:),
      [](id listener, NSArray* list) { [listener onBlackListDeleted:list]; },
      UserIDList(user_ids));
}

void JOVEngineObserver::OnFriendApplicationListAdded(
    const std::vector<im::FriendApplication>& applications) {
  PostFriendshipList(
      @selector(onFriendApplicationListAdded:),
      [](id listener, NSArray* list) {
        [listener onFriendApplicationListAdded:list];
      },
      jov::MakeDrained<NSArray*>(
          [&] { return jov::PublicFriendApplications(applications); }));
}

void JOVEngineObserver::OnFriendApplicationListDeleted(
    const std::vector<std::string>& user_ids) {
  PostFriendshipList(
      @selector(onFriendApplicationListDeleted:),
      [](id listener, NSArray* list) {
        [listener onFriendApplicationListDeleted:list];
      },
      UserIDList(user_ids));
}

void JOVEngineObserver::OnFriendApplicationListRead() {
  PostToSlot(&JOVEngineObserver::relationship_listener_,
             @selector(onFriendApplicationListRead),
             [](id listener) { [listener onFriendApplicationListRead]; });
}

// ---- Groups ----

void JOVEngineObserver::PostGroupEvent(SEL selector,
                                       GroupCall call,
                                       const std::string& group_id,
                                       Retained<id> value) {
  Retained<NSString*> group =
      jov::MakeDrained<NSString*>([&] { return OC(group_id); });
  PostToSlot(&JOVEngineObserver::group_listener_, selector,
             [call, group = std::move(group), value = std::move(value)](
                 id listener) { call(listener, group.get(), value.get()); });
}

void JOVEngineObserver::PostMemberChange(
    SEL selector,
    MemberChangeCall call,
    const std::string& group_id,
    const im::GroupMemberInfo& op_user,
    const std::vector<im::GroupMemberInfo>& members) {
  Retained<NSString*> group =
      jov::MakeDrained<NSString*>([&] { return OC(group_id); });
  Retained<V2JOVGroupMemberInfo*> op = jov::MakeDrained<V2JOVGroupMemberInfo*>(
      [&] { return PublicMember(op_user); });
  Retained<NSArray*> list =
      jov::MakeDrained<NSArray*>([&] { return PublicMembers(members); });
  PostToSlot(&JOVEngineObserver::group_listener_, selector,
             [call, group = std::move(group), op = std::move(op),
              list = std::move(list)](id listener) {
               call(listener, group.get(), op.get(), list.get());
             });
}

void JOVEngineObserver::OnMemberEnter(
    const std::string& group_id,
    const std::vector<im::GroupMemberInfo>& members) {
  PostGroupEvent(
      @selector(onMemberEnter:memberList:),
      [](id listener, NSString* group, id list) {
        [listener onMemberEnter:group memberList:list];
      },
      group_id, Made([&] { return PublicMembers(members); }));
}

void JOVEngineObserver::OnMemberLeave(
    const std::string& group_id,
    const std::vector<im::GroupMemberInfo>& members) {
  PostGroupEvent(
      @selector(onMemberLeave:member:),
      [](id listener, NSString* group, id list) {
        for (V2JOVGroupMemberInfo* member in list)
          [listener onMemberLeave:group member:member];
      },
      group_id, Made([&] { return PublicMembers(members); }));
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
  PostGroupEvent(
      @selector(onGroupInfoChanged:changeInfoList:),
      [](id listener, NSString* group, id list) {
        [listener onGroupInfoChanged:group changeInfoList:list];
      },
      group_id, Made([&] {
        NSMutableArray* changes =
            [NSMutableArray arrayWithCapacity:items.size()];
        for (const im::GroupInfoChangeItem& item : items) {
          [changes
              addObject:[[[V2JOVGroupChangeInfo alloc]
                            initWithGroupChangeInfo:
                                [JOVConvert convertToOCGroupChangeInfo:item]]
                            autorelease]];
        }
        return changes;
      }));
}

void JOVEngineObserver::OnGroupAttributeChanged(
    const std::string& group_id,
    const std::map<std::string, std::string>& attributes) {
  PostGroupEvent(
      @selector(onGroupAttributeChanged:attributes:),
      [](id listener, NSString* group, id values) {
        [listener onGroupAttributeChanged:group attributes:values];
      },
      group_id, Made([&] {
        NSMutableDictionary* values =
            [NSMutableDictionary dictionaryWithCapacity:attributes.size()];
        for (const auto& [key, value] : attributes) {
          NSString* name = OC(key);
          // An empty key names nothing; an empty value is an empty string.
          if (name)
            [values setObject:(OC(value) ?: @"") forKey:name];
        }
        return values;
      }));
}

void JOVEngineObserver::OnGroupMemberInfoChanged(
    const std::string& group_id,
    const std::vector<im::GroupMemberInfoChangeItem>& items) {
  PostGroupEvent(
      @selector(onMemberInfoChanged:changeInfoList:),
      [](id listener, NSString* group, id list) {
        [listener onMemberInfoChanged:group changeInfoList:list];
      },
      group_id, Made([&] {
        NSMutableArray* changes =
            [NSMutableArray arrayWithCapacity:items.size()];
        for (const im::GroupMemberInfoChangeItem& item : items) {
          [changes addObject:[[[V2JOVGroupMemberChangeInfo alloc]
                                 initWithGroupMemberChangeInfo:
                                     [JOVConvert
                                         convertToOCGroupMemberChangeInfo:item]]
                                 autorelease]];
        }
        return changes;
      }));
}

void JOVEngineObserver::OnReceiveGroupJoinRequest(
    const std::string& group_id,
    const im::GroupMemberInfo& member,
    const std::string& reason) {
  Retained<NSString*> group =
      jov::MakeDrained<NSString*>([&] { return OC(group_id); });
  Retained<V2JOVGroupMemberInfo*> applicant =
      jov::MakeDrained<V2JOVGroupMemberInfo*>(
          [&] { return PublicMember(member); });
  Retained<NSString*> text =
      jov::MakeDrained<NSString*>([&] { return OC(reason); });
  PostToSlot(&JOVEngineObserver::group_listener_,
             @selector(onReceiveJoinApplication:member:opReason:),
             [group = std::move(group), applicant = std::move(applicant),
              text = std::move(text)](id listener) {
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
  Retained<NSString*> group =
      jov::MakeDrained<NSString*>([&] { return OC(group_id); });
  Retained<V2JOVGroupMemberInfo*> op = jov::MakeDrained<V2JOVGroupMemberInfo*>(
      [&] { return PublicMember(op_user); });
  Retained<NSString*> text =
      jov::MakeDrained<NSString*>([&] { return OC(reason); });
  // Only an approval reads as one.
  const BOOL agreed = type == im::GroupResponseType::kAgree;
  PostToSlot(&JOVEngineObserver::group_listener_,
             @selector(onApplicationProcessed:opUser:opResult:opReason:),
             [group = std::move(group), op = std::move(op), agreed,
              text = std::move(text)](id listener) {
               [listener onApplicationProcessed:group.get()
                                         opUser:op.get()
                                       opResult:agreed
                                       opReason:text.get()];
             });
}

void JOVEngineObserver::OnNewGroupCreated(const std::string& group_id) {
  PostGroupEvent(
      @selector(onGroupCreated:),
      [](id listener, NSString* group, id) { [listener onGroupCreated:group]; },
      group_id, Retained<id>());
}

void JOVEngineObserver::OnQuitFromGroup(const std::string& group_id) {
  PostGroupEvent(
      @selector(onQuitFromGroup:),
      [](id listener, NSString* group, id) {
        [listener onQuitFromGroup:group];
      },
      group_id, Retained<id>());
}

void JOVEngineObserver::OnGroupDismissed(const std::string& group_id,
                                         const im::GroupMemberInfo& op_user) {
  PostGroupEvent(
      @selector(onGroupDismissed:opUser:),
      [](id listener, NSString* group, id op) {
        [listener onGroupDismissed:group opUser:op];
      },
      group_id, Made([&] { return PublicMember(op_user); }));
}

void JOVEngineObserver::OnGroupRecycled(const std::string& group_id,
                                        const im::GroupMemberInfo& op_user) {
  PostGroupEvent(
      @selector(onGroupRecycled:opUser:),
      [](id listener, NSString* group, id op) {
        [listener onGroupRecycled:group opUser:op];
      },
      group_id, Made([&] { return PublicMember(op_user); }));
}

void JOVEngineObserver::OnReceiveCustomData(const std::string& group_id,
                                            const std::string& data) {
  PostGroupEvent(
      @selector(onReceiveRESTCustomData:data:),
      [](id listener, NSString* group, id bytes) {
        [listener onReceiveRESTCustomData:group data:bytes];
      },
      group_id, Made([&] { return [JOVConvert convertToOCData:&data]; }));
}
