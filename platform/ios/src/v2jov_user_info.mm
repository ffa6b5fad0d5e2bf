#import "platform/ios/src/v2jov_user_info.h"

#import "platform/ios/src/jov_friendship.h"

@implementation V2JOVUserInfo

- (instancetype)init {
  if ((self = [super init]))
    _info = [[JOVUserFullInfo alloc] init];
  return self;
}

- (instancetype)initWithUserFullInfo:(JOVUserFullInfo*)info {
  if ((self = [super init]))
    _info = [info retain];
  return self;
}

- (void)dealloc {
  [_info release];
  [super dealloc];
}

- (JOVUserFullInfo*)getUserFullInfo {
  return _info;
}

- (NSString*)userID {
  return _info.userID;
}

- (NSString*)nickName {
  return _info.nickName;
}

- (void)setNickName:(NSString*)nickName {
  _info.nickName = nickName;
}

- (NSString*)faceURL {
  return _info.faceURL;
}

- (void)setFaceURL:(NSString*)faceURL {
  _info.faceURL = faceURL;
}

- (NSString*)description {
  return [NSString stringWithFormat:@"V2JOVUserInfo = userID:%@ nickName:%@ "
                                    @"faceURL:%@",
                                    self.userID, self.nickName, self.faceURL];
}

@end

@implementation V2JOVUserFullInfo

- (NSString*)selfSignature {
  return _info.selfSignature;
}

- (void)setSelfSignature:(NSString*)selfSignature {
  _info.selfSignature = selfSignature;
}

- (NSInteger)gender {
  return _info.coreGender;
}

- (void)setGender:(NSInteger)gender {
  _info.coreGender = static_cast<int32_t>(gender);
}

- (uint32_t)role {
  return _info.role;
}

- (void)setRole:(uint32_t)role {
  _info.role = role;
}

- (uint32_t)level {
  return _info.level;
}

- (void)setLevel:(uint32_t)level {
  _info.level = level;
}

- (uint32_t)birthday {
  return _info.birthday;
}

- (void)setBirthday:(uint32_t)birthday {
  _info.birthday = birthday;
}

- (NSInteger)allowType {
  return _info.coreAllowType;
}

- (void)setAllowType:(NSInteger)allowType {
  _info.coreAllowType = static_cast<int32_t>(allowType);
}

- (NSDictionary*)customInfo {
  return _info.customStringInfo;
}

- (void)setCustomInfo:(NSDictionary*)customInfo {
  _info.customStringInfo =
      [NSMutableDictionary dictionaryWithDictionary:customInfo];
}

- (NSString*)description {
  return [NSString
      stringWithFormat:@"V2JOVUserFullInfo = userID:%@ nickName:%@ faceURL:%@ "
                       @"selfSignature:%@ gender:%ld role:%ld level:%ld "
                       @"allowType:%ld customInfo:%@",
                       self.userID, self.nickName, self.faceURL,
                       self.selfSignature, static_cast<long>(self.gender),
                       static_cast<long>(self.role),
                       static_cast<long>(self.level),
                       static_cast<long>(self.allowType), self.customInfo];
}

@end

@implementation V2JOVUserReceiveMessageOptInfo

@synthesize userID = _userID;
@synthesize receiveOpt = _receiveOpt;

- (void)dealloc {
  [_userID release];
  [super dealloc];
}

- (NSString*)description {
  return [NSString
      stringWithFormat:@"V2JOVUserReceiveMessageOptInfo = userID:%@ "
                       @"receiveOpt:%ld",
                       _userID, static_cast<long>(_receiveOpt)];
}

@end
