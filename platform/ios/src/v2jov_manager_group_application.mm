#import "platform/ios/src/v2jov_manager_group.h"

#include <stdint.h>

#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "core/common/jov_error_code.h"
#include "core/include/im_group.h"
#import "platform/ios/src/jov_completion.h"
#import "platform/ios/src/jov_convert.h"
#include "platform/ios/src/jov_engine.h"
#import "platform/ios/src/jov_group.h"
#import "platform/ios/src/v2jov_group_internal.h"

namespace {

constexpr int kInvalidParameters = im::common::ERR_INVALID_PARAMETERS;

using Attributes = std::map<std::string, std::string>;

std::string Native(NSString* text) {
  return [JOVConvert convertToNativeString:text];
}

// The attributes to write: a dictionary with at least one entry, string
// keys to string values.
bool CheckedAttributes(NSDictionary* attributes,
                       Attributes* native,
                       jov::FailBlock fail) {
  Attributes converted;
  for (id key in [attributes allKeys]) {
    id value = [attributes objectForKey:key];
    if (![key isKindOfClass:[NSString class]] ||
        ![value isKindOfClass:[NSString class]]) {
      converted.clear();
      break;
    }
    converted[Native(key)] = Native(value);
  }
  if (converted.empty()) {
    jov::FailNow(fail, kInvalidParameters, @"invalid attributes");
    return false;
  }
  *native = std::move(converted);
  return true;
}

// The keys of |keys| that are strings; none names every attribute.
std::vector<std::string> AttributeKeys(NSArray* keys) {
  std::vector<std::string> native;
  for (id key in keys) {
    if ([key isKindOfClass:[NSString class]])
      native.push_back(Native(key));
  }
  return native;
}

// Keys and values decoded as UTF-8; an empty key names nothing and is left
// out, an empty value reads as an empty string.
NSMutableDictionary* PublicAttributes(const Attributes& attributes) {
  NSMutableDictionary* dictionary =
      [NSMutableDictionary dictionaryWithCapacity:attributes.size()];
  for (const auto& [key, value] : attributes) {
    NSString* name = [JOVConvert convertToOCString:&key];
    if (!name)
      continue;
    [dictionary setObject:([JOVConvert convertToOCString:&value] ?: @"")
                   forKey:name];
  }
  return dictionary;
}

using AttributeWrite = void (jov::Engine::*)(const std::string& group_id,
                                             const Attributes& attributes,
                                             im::IMCallback<> completion);

// Replaces the room's attributes, or changes some.
void WriteAttributes(AttributeWrite write,
                     NSString* group_id,
                     NSDictionary* attributes,
                     V2JOVSucc succ,
                     V2JOVFail fail) {
  Attributes native;
  if (!jov::CheckGroupID(group_id, fail) ||
      !CheckedAttributes(attributes, &native, fail)) {
    return;
  }
  (jov::Engine::Get()->*write)(Native(group_id), native,
                               jov::MakeCompletion<>(succ, fail));
}

}  // namespace

// ---- Records ----

@implementation V2JOVGroupApplication

@synthesize groupApplication = _groupApplication;

- (instancetype)init {
  if ((self = [super init]))
    _groupApplication = [[JOVGroupApplication alloc] init];
  return self;
}

- (instancetype)initWithGroupApplication:(JOVGroupApplication*)application {
  if ((self = [super init]))
    _groupApplication = [application retain];
  return self;
}

- (void)dealloc {
  [_groupApplication release];
  [super dealloc];
}

- (JOVGroupApplication*)getGroupApplication {
  return _groupApplication;
}

- (NSString*)groupID {
  return _groupApplication.groupID;
}

- (void)setGroupID:(NSString*)groupID {
  _groupApplication.groupID = groupID;
}

- (NSString*)fromUser {
  return _groupApplication.fromUser;
}

- (void)setFromUser:(NSString*)fromUser {
  _groupApplication.fromUser = fromUser;
}

- (NSString*)fromUserNickName {
  return _groupApplication.fromUserNickName;
}

- (void)setFromUserNickName:(NSString*)fromUserNickName {
  _groupApplication.fromUserNickName = fromUserNickName;
}

- (NSString*)fromUserFaceUrl {
  return _groupApplication.fromUserFaceUrl;
}

- (void)setFromUserFaceUrl:(NSString*)fromUserFaceUrl {
  _groupApplication.fromUserFaceUrl = fromUserFaceUrl;
}

- (NSString*)toUser {
  return _groupApplication.toUser;
}

- (void)setToUser:(NSString*)toUser {
  _groupApplication.toUser = toUser;
}

- (uint64_t)addTime {
  return _groupApplication.addTime;
}

- (void)setAddTime:(uint64_t)addTime {
  _groupApplication.addTime = addTime;
}

- (NSString*)requestMsg {
  return _groupApplication.requestMsg;
}

- (void)setRequestMsg:(NSString*)requestMsg {
  _groupApplication.requestMsg = requestMsg;
}

- (NSString*)handledMsg {
  return _groupApplication.handledMsg;
}

- (void)setHandledMsg:(NSString*)handledMsg {
  _groupApplication.handledMsg = handledMsg;
}

- (NSInteger)getType {
  return [JOVConvert
      convertToOCGroupApplicationType:static_cast<im::GroupApplicationType>(
                                          _groupApplication.getType)];
}

- (void)setGetType:(NSInteger)getType {
  _groupApplication.getType = static_cast<int32_t>(
      [JOVConvert convertToNativeGroupApplicationType:getType]);
}

- (NSInteger)handleStatus {
  return [JOVConvert
      convertToOCGroupResponseStatus:static_cast<im::GroupResponseStatus>(
                                         _groupApplication.handleStatus)];
}

- (void)setHandleStatus:(NSInteger)handleStatus {
  _groupApplication.handleStatus = static_cast<int32_t>(
      [JOVConvert convertToNativeGroupResponseStatus:handleStatus]);
}

- (NSInteger)handleResult {
  return [JOVConvert
      convertToOCGroupResponseType:static_cast<im::GroupResponseType>(
                                       _groupApplication.handleResult)];
}

- (void)setHandleResult:(NSInteger)handleResult {
  _groupApplication.handleResult = static_cast<int32_t>(
      [JOVConvert convertToNativeGroupResponseType:handleResult]);
}

- (NSString*)description {
  return [NSString
      stringWithFormat:@"V2JOVGroupApplication = groupId:%@ fromUser:%@ "
                       @"fromUserNickName:%@ fromUserFaceUrl:%@ toUser:%@ "
                       @"addTime:%llu requestMsg:%@ handledMsg:%@ "
                       @"getType:%ld handleStatus:%ld handleResult:%ld",
                       self.groupID, self.fromUser, self.fromUserNickName,
                       self.fromUserFaceUrl, self.toUser,
                       static_cast<unsigned long long>(self.addTime),
                       self.requestMsg, self.handledMsg,
                       static_cast<long>(self.getType),
                       static_cast<long>(self.handleStatus),
                       static_cast<long>(self.handleResult)];
}

@end

@implementation V2JOVGroupApplicationResult

@synthesize unreadCount = _unreadCount;
@synthesize applicationList = _applicationList;

- (void)dealloc {
  [_applicationList release];
  [super dealloc];
}

- (NSString*)description {
  return [NSString
      stringWithFormat:@"V2JOVGroupApplicationResult = unreadCount:%llu "
                       @"applicationList:%@",
                       static_cast<unsigned long long>(_unreadCount),
                       _applicationList];
}

@end

// ---- Operations ----

@implementation V2JOVManager (GroupApplication)

- (void)initGroupAttributes:(NSString*)groupID
                 attributes:(NSDictionary<NSString*, NSString*>*)attributes
                       succ:(V2JOVSucc)succ
                       fail:(V2JOVFail)fail {
  WriteAttributes(&jov::Engine::InitGroupAttributes, groupID, attributes, succ,
                  fail);
}

- (void)setGroupAttributes:(NSString*)groupID
                attributes:(NSDictionary<NSString*, NSString*>*)attributes
                      succ:(V2JOVSucc)succ
                      fail:(V2JOVFail)fail {
  WriteAttributes(&jov::Engine::UpdateGroupAttributes, groupID, attributes,
                  succ, fail);
}

- (void)deleteGroupAttributes:(NSString*)groupID
                         keys:(NSArray<NSString*>*)keys
                         succ:(V2JOVSucc)succ
                         fail:(V2JOVFail)fail {
  if (!jov::CheckGroupID(groupID, fail))
    return;
  jov::Engine::Get()->DeleteGroupAttributes(
      Native(groupID), AttributeKeys(keys), jov::MakeCompletion<>(succ, fail));
}

- (void)getGroupAttributes:(NSString*)groupID
                      keys:(NSArray<NSString*>*)keys
                      succ:(V2JOVGroupAttributeListSucc)succ
                      fail:(V2JOVFail)fail {
  if (!jov::CheckGroupID(groupID, fail))
    return;
  jov::Engine::Get()->GetGroupAttributes(
      Native(groupID), AttributeKeys(keys),
      jov::MakeCompletion<const Attributes&>(succ, fail, &PublicAttributes));
}

- (void)getGroupOnlineMemberCount:(NSString*)groupID
                             succ:(V2JOVGroupOnlineMemberCountSucc)succ
                             fail:(V2JOVFail)fail {
  if (!jov::CheckGroupID(groupID, fail))
    return;
  jov::Engine::Get()->GetGroupOnlineMemberCount(
      Native(groupID),
      jov::MakeValuesCompletion<uint32_t>(
          succ, fail, [](uint32_t count) { return std::make_tuple(count); }));
}

- (void)getGroupApplicationList:(V2JOVGroupApplicationResultSucc)succ
                           fail:(V2JOVFail)fail {
  jov::Engine::Get()->GetGroupApplicationList(
      jov::MakeCompletion<uint64_t, uint64_t,
                          const std::vector<im::GroupApplication>&>(
          succ, fail,
          [](uint64_t, uint64_t unread_count,
             const std::vector<im::GroupApplication>& applications) {
            NSMutableArray* list =
                [NSMutableArray arrayWithCapacity:applications.size()];
            for (const im::GroupApplication& application : applications) {
              [list
                  addObject:[[[V2JOVGroupApplication alloc]
                                initWithGroupApplication:
                                    [JOVConvert convertToOCGroupApplication:
                                                    application]] autorelease]];
            }
            V2JOVGroupApplicationResult* result =
                [[[V2JOVGroupApplicationResult alloc] init] autorelease];
            result.unreadCount = unread_count;
            result.applicationList = list;
            return result;
          }));
}

// Answers |application| with |answer| and |reason|; every other field goes
// back as it was received.
- (void)answerGroupApplication:(V2JOVGroupApplication*)application
                        answer:(im::GroupResponseType)answer
                        reason:(NSString*)reason
                          succ:(V2JOVSucc)succ
                          fail:(V2JOVFail)fail {
  if (!application) {
    jov::FailNow(fail, kInvalidParameters, @"invalid application");
    return;
  }
  im::GroupApplication native = [JOVConvert
      convertToNativeGroupApplication:[application getGroupApplication]];
  native.response_message = Native(reason);
  native.response_type = answer;
  jov::Engine::Get()->ResponseGroupApplication(
      native, jov::MakeCompletion<>(succ, fail));
}

- (void)acceptGroupApplication:(V2JOVGroupApplication*)application
                        reason:(NSString*)reason
                          succ:(V2JOVSucc)succ
                          fail:(V2JOVFail)fail {
  [self answerGroupApplication:application
                        answer:im::GroupResponseType::kAgree
                        reason:reason
                          succ:succ
                          fail:fail];
}

- (void)refuseGroupApplication:(V2JOVGroupApplication*)application
                        reason:(NSString*)reason
                          succ:(V2JOVSucc)succ
                          fail:(V2JOVFail)fail {
  [self answerGroupApplication:application
                        answer:im::GroupResponseType::kRefuse
                        reason:reason
                          succ:succ
                          fail:fail];
}

- (void)setGroupApplicationRead:(V2JOVSucc)succ fail:(V2JOVFail)fail {
  jov::Engine::Get()->SetGroupApplicationListRead(
      jov::MakeCompletion<>(succ, fail));
}

@end
