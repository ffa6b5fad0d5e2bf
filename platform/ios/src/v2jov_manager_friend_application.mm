#import "platform/ios/src/v2jov_manager_friendship.h"

#include <stdint.h>

#include <string>
#include <vector>

#include "core/common/jov_error_code.h"
#include "core/include/im_relationship.h"
#import "platform/ios/src/jov_arguments.h"
#import "platform/ios/src/jov_completion.h"
#import "platform/ios/src/jov_convert.h"
#include "platform/ios/src/jov_engine.h"
#import "platform/ios/src/jov_friendship.h"
#import "platform/ios/src/v2jov_friendship_internal.h"

namespace {

constexpr int kInvalidParameters = im::common::ERR_INVALID_PARAMETERS;

// The core's answers to an application.
constexpr int32_t kResponseAgree = 1;
constexpr int32_t kResponseAgreeAndAdd = 2;
constexpr int32_t kResponseReject = 3;

NSString* OC(const std::string& text) {
  return [JOVConvert convertToOCString:&text];
}

std::string Native(NSString* text) {
  return [JOVConvert convertToNativeString:text];
}

// A friend type names one way or both ways; an unset or unknown one never
// turns into both ways.
bool CheckFriendType(NSInteger type,
                     im::FriendType* native,
                     NSString* refusal,
                     jov::FailBlock fail) {
  *native = [JOVConvert convertToNativeFriendType:type];
  if (*native != im::FriendType{})
    return true;
  jov::FailNow(fail, kInvalidParameters, refusal);
  return false;
}

// An application to answer or delete names its user.
bool CheckApplication(V2JOVFriendApplication* application,
                      jov::FailBlock fail) {
  if (!application) {
    jov::FailNow(fail, kInvalidParameters, @"application is invalid");
    return false;
  }
  if (application.userID.length == 0) {
    jov::FailNow(fail, kInvalidParameters, @"application -> userID is invalid");
    return false;
  }
  return true;
}

}  // namespace

namespace jov {

V2JOVFriendOperationResult* PublicOperationResult(
    const im::FriendOperationResult& result) {
  V2JOVFriendOperationResult* entry =
      [[[V2JOVFriendOperationResult alloc] init] autorelease];
  entry.userID = OC(result.user_id);
  entry.resultCode = static_cast<NSInteger>(result.result_code);
  entry.resultInfo = OC(result.result_info);
  return entry;
}

NSMutableArray* PublicOperationResults(
    const std::vector<im::FriendOperationResult>& results) {
  NSMutableArray* list = [NSMutableArray arrayWithCapacity:results.size()];
  for (const im::FriendOperationResult& result : results)
    [list addObject:PublicOperationResult(result)];
  return list;
}

im::IMCallback<const std::vector<im::FriendOperationResult>&> PerUserCompletion(
    V2JOVFriendOperationResultListSucc succ,
    V2JOVFail fail) {
  return MakeCompletion<const std::vector<im::FriendOperationResult>&>(
      succ, fail, [](const std::vector<im::FriendOperationResult>& results) {
        return static_cast<NSArray*>(PublicOperationResults(results));
      });
}

NSMutableArray* PublicFriendApplications(
    const std::vector<im::FriendApplication>& applications) {
  NSMutableArray* list = [NSMutableArray arrayWithCapacity:applications.size()];
  for (const im::FriendApplication& application : applications) {
    JOVFriendApplication* record =
        [JOVConvert convertToOCFriendApplication:application];
    [list addObject:[[[V2JOVFriendApplication alloc]
                        initWithFriendApplication:record] autorelease]];
  }
  return list;
}

}  // namespace jov

// ---- Records ----

@implementation V2JOVFriendAddApplication

@synthesize userID = _userID;
@synthesize friendRemark = _friendRemark;
@synthesize friendGroup = _friendGroup;
@synthesize addWording = _addWording;
@synthesize addSource = _addSource;
@synthesize addType = _addType;

- (void)dealloc {
  [_userID release];
  [_friendRemark release];
  [_friendGroup release];
  [_addWording release];
  [_addSource release];
  [super dealloc];
}

- (NSString*)description {
  return [NSString
      stringWithFormat:@"V2JOVFriendAddApplication = userID:%@ friendRemark:%@ "
                       @"addWording:%@ addSource:%@ addType:%ld",
                       _userID, _friendRemark, _addWording, _addSource,
                       static_cast<long>(_addType)];
}

@end

@implementation V2JOVFriendApplication

@synthesize friendApplication = _friendApplication;

- (instancetype)init {
  if ((self = [super init]))
    _friendApplication = [[JOVFriendApplication alloc] init];
  return self;
}

- (instancetype)initWithFriendApplication:(JOVFriendApplication*)application {
  if ((self = [super init]))
    _friendApplication = [application retain];
  return self;
}

- (void)dealloc {
  [_friendApplication release];
  [super dealloc];
}

- (JOVFriendApplication*)getFriendApplication {
  return _friendApplication;
}

- (NSString*)userID {
  return _friendApplication.userID;
}

- (NSString*)nickName {
  return _friendApplication.nickName;
}

- (NSString*)faceUrl {
  return _friendApplication.faceUrl;
}

- (uint64_t)addTime {
  return _friendApplication.addTime;
}

- (NSString*)addSource {
  return _friendApplication.addSource;
}

- (NSString*)addWording {
  return _friendApplication.addWording;
}

- (V2JOVFriendApplicationType)type {
  return static_cast<V2JOVFriendApplicationType>([JOVConvert
      convertToOCFriendApplicationType:static_cast<im::FriendApplicationType>(
                                           _friendApplication.type)]);
}

- (NSString*)description {
  return [NSString
      stringWithFormat:@"V2JOVFriendApplication = userID:%@ nickName:%@ "
                       @"faceUrl:%@ addTime:%llu addSource:%@ addWording:%@ "
                       @"type:%ld",
                       self.userID, self.nickName, self.faceUrl,
                       static_cast<unsigned long long>(self.addTime),
                       self.addSource, self.addWording,
                       static_cast<long>(self.type)];
}

@end

@implementation V2JOVFriendApplicationResult

@synthesize unreadCount = _unreadCount;
@synthesize applicationList = _applicationList;

- (void)dealloc {
  [_applicationList release];
  [super dealloc];
}

- (NSString*)description {
  return
      [NSString stringWithFormat:@"V2JOVFriendApplicationResult = "
                                 @"unreadCount:%llu applicationList:%@",
                                 static_cast<unsigned long long>(_unreadCount),
                                 _applicationList];
}

@end

@implementation V2JOVFriendOperationResult

@synthesize userID = _userID;
@synthesize resultCode = _resultCode;
@synthesize resultInfo = _resultInfo;

- (void)dealloc {
  [_userID release];
  [_resultInfo release];
  [super dealloc];
}

- (NSString*)description {
  return [NSString stringWithFormat:@"V2JOVFriendOperationResult = userID:%@ "
                                    @"result_code=%ld result_info=%@",
                                    _userID, static_cast<long>(_resultCode),
                                    _resultInfo];
}

@end

@implementation V2JOVFriendCheckResult

@synthesize userID = _userID;
@synthesize resultCode = _resultCode;
@synthesize resultInfo = _resultInfo;
@synthesize relationType = _relationType;

- (void)dealloc {
  [_userID release];
  [_resultInfo release];
  [super dealloc];
}

- (NSString*)description {
  return [NSString
      stringWithFormat:@"V2JOVFriendCheckResult = userID:%@ resultCode:%ld "
                       @"resultInfo:%@ relationType:%ld",
                       _userID, static_cast<long>(_resultCode), _resultInfo,
                       static_cast<long>(_relationType)];
}

@end

// ---- Operations ----

@implementation V2JOVManager (FriendApplication)

- (void)addFriend:(V2JOVFriendAddApplication*)application
             succ:(V2JOVFriendOperationResultSucc)succ
             fail:(V2JOVFail)fail {
  if (!application) {
    jov::FailNow(fail, kInvalidParameters, @"application is invalid");
    return;
  }
  if (!application.userID) {
    jov::FailNow(fail, kInvalidParameters, @"userID is invalid");
    return;
  }
  im::AddFriendParam param;
  if (!CheckFriendType(application.addType, &param.add_type,
                       @"addType is invalid", fail)) {
    return;
  }
  param.user_id = Native(application.userID);
  param.remark = Native(application.friendRemark);
  param.group_name = Native(application.friendGroup);
  param.add_wording = Native(application.addWording);
  param.add_source = Native(application.addSource);
  jov::Engine::Get()->AddFriend(
      param, jov::MakeCompletion<const im::FriendOperationResult&>(
                 succ, fail, &jov::PublicOperationResult));
}

- (void)deleteFromFriendList:(NSArray<NSString*>*)userIDList
                  deleteType:(V2JOVFriendType)deleteType
                        succ:(V2JOVFriendOperationResultListSucc)succ
                        fail:(V2JOVFail)fail {
  std::vector<std::string> user_ids;
  im::FriendType type;
  if (!jov::CheckedStrings(userIDList, @"userIDList is invalid", &user_ids,
                           fail) ||
      !CheckFriendType(deleteType, &type, @"deleteType is invalid", fail)) {
    return;
  }
  jov::Engine::Get()->DeleteFriends(user_ids, type,
                                    jov::PerUserCompletion(succ, fail));
}

- (void)checkFriend:(NSArray<NSString*>*)userIDList
          checkType:(V2JOVFriendType)checkType
               succ:(V2JOVFriendCheckResultListSucc)succ
               fail:(V2JOVFail)fail {
  std::vector<std::string> user_ids;
  im::FriendType type;
  if (!jov::CheckedStrings(userIDList, @"userIDList is invalid", &user_ids,
                           fail) ||
      !CheckFriendType(checkType, &type, @"checkType is invalid", fail)) {
    return;
  }
  jov::Engine::Get()->CheckFriends(
      user_ids, type,
      jov::MakeCompletion<const std::vector<im::FriendCheckResult>&>(
          succ, fail, [](const std::vector<im::FriendCheckResult>& results) {
            NSMutableArray* list =
                [NSMutableArray arrayWithCapacity:results.size()];
            for (const im::FriendCheckResult& result : results) {
              V2JOVFriendCheckResult* entry =
                  [[[V2JOVFriendCheckResult alloc] init] autorelease];
              entry.userID = OC(result.user_id);
              entry.resultCode = static_cast<NSInteger>(result.result_code);
              entry.resultInfo = OC(result.result_info);
              entry.relationType = static_cast<V2JOVRelationType>(
                  [JOVConvert convertToOCRelationType:result.relation_type]);
              [list addObject:entry];
            }
            return static_cast<NSArray*>(list);
          }));
}

- (void)getFriendApplicationList:(V2JOVFriendApplicationResultSucc)succ
                            fail:(V2JOVFail)fail {
  jov::Engine::Get()->GetFriendApplicationList(
      jov::MakeCompletion<uint64_t, const std::vector<im::FriendApplication>&>(
          succ, fail,
          [](uint64_t unread_count,
             const std::vector<im::FriendApplication>& applications) {
            V2JOVFriendApplicationResult* result =
                [[[V2JOVFriendApplicationResult alloc] init] autorelease];
            result.unreadCount = unread_count;
            result.applicationList =
                jov::PublicFriendApplications(applications);
            return result;
          }));
}

// Answers |application| with |response_type|.
- (void)respondToFriendApplication:(V2JOVFriendApplication*)application
                      responseType:(int32_t)response_type
                              succ:(V2JOVFriendOperationResultSucc)succ
                              fail:(V2JOVFail)fail {
  im::FriendResponse response;
  response.user_id = Native(application.userID);
  response.response_type = response_type;
  jov::Engine::Get()->RespondFriendAppliction(
      response, jov::MakeCompletion<const im::FriendOperationResult&>(
                    succ, fail, &jov::PublicOperationResult));
}

- (void)acceptFriendApplication:(V2JOVFriendApplication*)application
                           type:(NSInteger)acceptType
                           succ:(V2JOVFriendOperationResultSucc)succ
                           fail:(V2JOVFail)fail {
  if (!CheckApplication(application, fail))
    return;
  int32_t response_type = 0;
  if (acceptType == V2JOV_FRIEND_ACCEPT_AGREE) {
    response_type = kResponseAgree;
  } else if (acceptType == V2JOV_FRIEND_ACCEPT_AGREE_AND_ADD) {
    response_type = kResponseAgreeAndAdd;
  } else {
    // An answer the service does not know would go out empty.
    jov::FailNow(fail, kInvalidParameters, @"type is invalid");
    return;
  }
  [self respondToFriendApplication:application
                      responseType:response_type
                              succ:succ
                              fail:fail];
}

- (void)refuseFriendApplication:(V2JOVFriendApplication*)application
                           succ:(V2JOVFriendOperationResultSucc)succ
                           fail:(V2JOVFail)fail {
  if (!CheckApplication(application, fail))
    return;
  [self respondToFriendApplication:application
                      responseType:kResponseReject
                              succ:succ
                              fail:fail];
}

- (void)deleteFriendApplication:(V2JOVFriendApplication*)application
                           succ:(V2JOVSucc)succ
                           fail:(V2JOVFail)fail {
  if (!CheckApplication(application, fail))
    return;
  // An unknown direction never deletes both.
  const im::FriendApplicationType type =
      [JOVConvert convertToNativeFriendApplicationType:application.type];
  if (type == im::FriendApplicationType{}) {
    jov::FailNow(fail, kInvalidParameters, @"application -> type is invalid");
    return;
  }
  jov::Engine::Get()->DeleteFriendApplication(
      Native(application.userID), type, jov::MakeCompletion<>(succ, fail));
}

- (void)setFriendApplicationRead:(V2JOVSucc)succ fail:(V2JOVFail)fail {
  jov::Engine::Get()->SetFriendApplicationListRead(
      jov::MakeCompletion<>(succ, fail));
}

@end
