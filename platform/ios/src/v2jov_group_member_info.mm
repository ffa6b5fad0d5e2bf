#import "platform/ios/src/v2jov_group_member_info.h"

#include "core/include/im_group.h"
#import "platform/ios/src/jov_group.h"

namespace {

constexpr uint32_t kModifyRole =
    im::GroupMemberInfoModifyParam::kModifyRole;
constexpr uint32_t kModifyMuteTime =
    im::GroupMemberInfoModifyParam::kModifyShutupTime;
constexpr uint32_t kModifyNameCard =
    im::GroupMemberInfoModifyParam::kModifyNameCard;
constexpr uint32_t kModifyCustomInfo =
    im::GroupMemberInfoModifyParam::kModifyCustomInfo;

}  // namespace

// The fields the public interface shows read-only can still be written by
// the library, without noting a change.
@interface V2JOVGroupMemberInfo ()
@property(nonatomic, copy) NSString* nickName;
@property(nonatomic, copy) NSString* friendRemark;
@property(nonatomic, copy) NSString* faceURL;
@end

@interface V2JOVGroupMemberFullInfo ()
@property(nonatomic, assign) NSInteger role;
@property(nonatomic, assign) uint32_t muteUntil;
@property(nonatomic, assign) int64_t joinTime;
@end

@implementation V2JOVGroupMemberInfo

- (instancetype)init {
  if ((self = [super init])) {
    _member = [[JOVGroupMemberFullInfo alloc] init];
    _member.modifyFlag = 0;
  }
  return self;
}

- (instancetype)initWithGroupMemberInfo:(JOVGroupMemberFullInfo*)member {
  if ((self = [super init])) {
    _member = [member retain];
    _member.modifyFlag = 0;
  }
  return self;
}

- (void)dealloc {
  [_member release];
  [super dealloc];
}

- (JOVGroupMemberFullInfo*)getGroupMemberInfo {
  return _member;
}

- (NSString*)userID {
  return _member.userID;
}

- (void)setUserID:(NSString*)userID {
  _member.userID = userID;
}

- (NSString*)nickName {
  return _member.nickName;
}

- (void)setNickName:(NSString*)nickName {
  _member.nickName = nickName;
}

- (NSString*)friendRemark {
  return _member.friendRemark;
}

- (void)setFriendRemark:(NSString*)friendRemark {
  _member.friendRemark = friendRemark;
}

- (NSString*)nameCard {
  return _member.nameCard;
}

- (void)setNameCard:(NSString*)nameCard {
  _member.nameCard = nameCard;
  _member.modifyFlag |= kModifyNameCard;
}

- (NSString*)faceURL {
  return _member.faceURL;
}

- (void)setFaceURL:(NSString*)faceURL {
  _member.faceURL = faceURL;
}

- (NSString*)description {
  return [NSString stringWithFormat:@"V2JOVGroupMemberInfo = userID:%@ "
                                    @"nickName:%@ friendRemark:%@ "
                                    @"nameCard:%@ faceURL:%@",
                                    self.userID, self.nickName,
                                    self.friendRemark, self.nameCard,
                                    self.faceURL];
}

@end

@implementation V2JOVGroupMemberFullInfo

- (NSDictionary*)customInfo {
  return _member.customInfo;
}

- (void)setCustomInfo:(NSDictionary*)customInfo {
  _member.customInfo = [NSMutableDictionary dictionaryWithDictionary:customInfo];
  _member.modifyFlag |= kModifyCustomInfo;
}

- (NSInteger)role {
  return _member.role;
}

- (void)setRole:(NSInteger)role {
  _member.role = static_cast<int32_t>(role);
  _member.modifyFlag |= kModifyRole;
}

- (uint32_t)muteUntil {
  return _member.muteUntil;
}

- (void)setMuteUntil:(uint32_t)muteUntil {
  _member.muteUntil = muteUntil;
  _member.modifyFlag |= kModifyMuteTime;
}

- (int64_t)joinTime {
  return _member.joinTime;
}

- (void)setJoinTime:(int64_t)joinTime {
  _member.joinTime = joinTime;
}

- (NSString*)description {
  return [NSString
      stringWithFormat:@"V2JOVGroupMemberFullInfo = userID:%@ nickName:%@ "
                       @"friendRemark:%@ nameCard:%@ faceURL:%@ role:%ld "
                       @"muteUntil:%u joinTime:%ld customInfo:%@",
                       self.userID, self.nickName, self.friendRemark,
                       self.nameCard, self.faceURL,
                       static_cast<long>(self.role), self.muteUntil,
                       static_cast<long>(self.joinTime), self.customInfo];
}

@end
