#import "platform/ios/src/v2jov_manager_friendship.h"

#include <string>
#include <utility>
#include <vector>

#include "core/common/jov_error_code.h"
#include "core/include/im_relationship.h"
#import "platform/ios/src/jov_arguments.h"
#import "platform/ios/src/jov_completion.h"
#import "platform/ios/src/jov_convert.h"
#include "platform/ios/src/jov_engine.h"
#import "platform/ios/src/jov_engine_observer.h"
#import "platform/ios/src/jov_friendship.h"
#import "platform/ios/src/v2jov_friendship_internal.h"
#import "platform/ios/src/v2jov_manager_internal.h"

NSNumber* V2JOV_FRIEND_SEARCH_FIELD_USER_ID = nil;
NSNumber* V2JOV_FRIEND_SEARCH_FIELD_NICK_NAME = nil;
NSNumber* V2JOV_FRIEND_SEARCH_FIELD_REMARK = nil;

namespace {

constexpr int kInvalidParameters = im::common::ERR_INVALID_PARAMETERS;

NSString* OC(const std::string& text) {
  return [JOVConvert convertToOCString:&text];
}

}  // namespace

namespace jov {

NSMutableArray* PublicFriendList(const std::vector<im::FriendInfo>& infos) {
  NSMutableArray* list = [NSMutableArray arrayWithCapacity:infos.size()];
  for (const im::FriendInfo& info : infos) {
    JOVFriendInfo* record =
        [[[JOVFriendInfo alloc] initWithNativeInfo:info] autorelease];
    [list addObject:[[[V2JOVFriendInfo alloc] initWithFriendInfo:record]
                        autorelease]];
  }
  return list;
}

NSMutableArray* PublicUserIDList(const std::vector<std::string>& user_ids) {
  NSMutableArray* list = [NSMutableArray arrayWithCapacity:user_ids.size()];
  for (const std::string& user_id : user_ids) {
    if (NSString* text = OC(user_id))
      [list addObject:text];
  }
  return list;
}

}  // namespace jov

// ---- Records ----

@implementation V2JOVFriendInfo

@synthesize friendInfo = _friendInfo;

- (instancetype)init {
  if ((self = [super init]))
    _friendInfo = [[JOVFriendInfo alloc] init];
  return self;
}

- (instancetype)initWithFriendInfo:(JOVFriendInfo*)info {
  if ((self = [super init]))
    _friendInfo = [info retain];
  return self;
}

- (void)dealloc {
  [_friendInfo release];
  [super dealloc];
}

- (JOVFriendInfo*)getFriendInfo {
  return _friendInfo;
}

- (NSString*)userID {
  return _friendInfo.userID;
}

- (void)setUserID:(NSString*)userID {
  _friendInfo.userID = userID;
}

- (NSString*)friendRemark {
  return _friendInfo.friendRemark;
}

- (void)setFriendRemark:(NSString*)friendRemark {
  _friendInfo.friendRemark = friendRemark;
}

- (NSDictionary*)friendCustomInfo {
  return _friendInfo.friendCustomInfo;
}

- (void)setFriendCustomInfo:(NSDictionary*)friendCustomInfo {
  _friendInfo.friendCustomInfo =
      [NSMutableDictionary dictionaryWithDictionary:friendCustomInfo];
}

- (NSArray*)friendGroups {
  return _friendInfo.friendGroups;
}

- (V2JOVUserFullInfo*)userFullInfo {
  return [[[V2JOVUserFullInfo alloc]
      initWithUserFullInfo:_friendInfo.userFullInfo] autorelease];
}

- (NSString*)description {
  return [NSString
      stringWithFormat:@"V2JOVFriendInfo = userID:%@ friendRemark:%@ "
                       @"friendCustomInfo:%@ friendGroups:%@ userFullInfo:%@",
                       self.userID, self.friendRemark, self.friendCustomInfo,
                       self.friendGroups, self.userFullInfo];
}

@end

@implementation V2JOVFriendInfoResult

@synthesize resultCode = _resultCode;
@synthesize resultInfo = _resultInfo;
@synthesize relation = _relation;
@synthesize friendInfo = _friendInfo;

- (void)dealloc {
  [_resultInfo release];
  [_friendInfo release];
  [super dealloc];
}

- (NSString*)description {
  return [NSString
      stringWithFormat:@"V2JOVFriendInfoResult = resultCode:%d resultInfo:%@ "
                       @"relation:%ld friendInfo:%@",
                       _resultCode, _resultInfo, static_cast<long>(_relation),
                       _friendInfo];
}

@end

@implementation V2JOVFriendSearchParam

@synthesize keywordList = _keywordList;
@synthesize searchFieldList = _searchFieldList;

// The exported search fields, made once when the library is loaded.
+ (void)load {
  NSAutoreleasePool* pool = [[NSAutoreleasePool alloc] init];
  V2JOV_FRIEND_SEARCH_FIELD_USER_ID = [[NSNumber numberWithInt:1] retain];
  V2JOV_FRIEND_SEARCH_FIELD_NICK_NAME = [[NSNumber numberWithInt:2] retain];
  V2JOV_FRIEND_SEARCH_FIELD_REMARK = [[NSNumber numberWithInt:4] retain];
  [pool drain];
}

- (void)dealloc {
  [_keywordList release];
  [_searchFieldList release];
  [super dealloc];
}

- (NSString*)description {
  return [NSString stringWithFormat:@"V2JOVFriendSearchParam = keywordList:%@ "
                                    @"searchFieldList:%@",
                                    _keywordList, _searchFieldList];
}

@end

// ---- Operations ----

@implementation V2JOVManager (Friendship)

- (void)setFriendListener:(id<V2JOVFriendshipListener>)listener {
  [self engineObserver]->SetRelationShipListener(listener);
}

- (void)getFriendList:(V2JOVFriendInfoListSucc)succ fail:(V2JOVFail)fail {
  jov::Engine::Get()->GetFriendList(
      jov::MakeCompletion<const std::vector<im::FriendInfo>&>(
          succ, fail, [](const std::vector<im::FriendInfo>& infos) {
            return static_cast<NSArray*>(jov::PublicFriendList(infos));
          }));
}

- (void)getFriendsInfo:(NSArray<NSString*>*)userIDList
                  succ:(V2JOVFriendInfoResultListSucc)succ
                  fail:(V2JOVFail)fail {
  if (userIDList.count == 0) {
    jov::FailNow(fail, kInvalidParameters, @"userIDList is nil");
    return;
  }
  // Every entry must be a string, not only the first.
  std::vector<std::string> user_ids;
  if (!jov::NativeStrings(userIDList, &user_ids)) {
    jov::FailNow(fail, kInvalidParameters, @"invalid userIDList");
    return;
  }
  jov::Engine::Get()->GetFriendsInfo(
      user_ids,
      jov::MakeCompletion<const std::vector<im::FriendInfoGetResult>&>(
          succ, fail, [](const std::vector<im::FriendInfoGetResult>& results) {
            NSMutableArray* list =
                [NSMutableArray arrayWithCapacity:results.size()];
            for (const im::FriendInfoGetResult& result : results) {
              V2JOVFriendInfoResult* entry =
                  [[[V2JOVFriendInfoResult alloc] init] autorelease];
              entry.resultCode = result.result_code;
              entry.resultInfo = OC(result.result_info);
              entry.relation = static_cast<V2JOVRelationType>(
                  [JOVConvert convertToOCRelationType:result.relation_type]);
              JOVFriendInfo* record = [[[JOVFriendInfo alloc]
                  initWithNativeInfo:result.friend_info] autorelease];
              entry.friendInfo = [[[V2JOVFriendInfo alloc]
                  initWithFriendInfo:record] autorelease];
              [list addObject:entry];
            }
            return static_cast<NSArray*>(list);
          }));
}

- (void)setFriendInfo:(V2JOVFriendInfo*)info
                 succ:(V2JOVSucc)succ
                 fail:(V2JOVFail)fail {
  if (!info) {
    jov::FailNow(fail, kInvalidParameters, @"info is nil");
    return;
  }
  if (info.userID.length == 0) {
    jov::FailNow(fail, kInvalidParameters, @"userID is nil");
    return;
  }
  JOVFriendInfo* record = [info getFriendInfo];
  const std::vector<im::UserInfoItem> items =
      record ? [record getModifyItemList] : std::vector<im::UserInfoItem>();
  if (items.empty()) {
    jov::FailNow(fail, kInvalidParameters, @"invalid params");
    return;
  }
  jov::Engine::Get()->SetFriendInfo(
      [JOVConvert convertToNativeString:info.userID], items,
      jov::MakeCompletion<>(succ, fail));
}

- (void)searchFriends:(V2JOVFriendSearchParam*)searchParam
                 succ:(V2JOVFriendInfoListSucc)succ
                 fail:(V2JOVFail)fail {
  if (!searchParam) {
    jov::FailNow(fail, kInvalidParameters, @"searchParam is invalid");
    return;
  }
  // The bound counts the keywords as given, empty ones included.
  const NSUInteger keywords = searchParam.keywordList.count;
  if (keywords == 0 || keywords > 5) {
    jov::FailNow(fail, kInvalidParameters,
                 @"searchParam.keywordList is invalid");
    return;
  }
  im::FriendSearchParam param;
  param.keyword_list = jov::NonEmptyStrings(searchParam.keywordList);
  param.search_field_list = jov::SearchFields(searchParam.searchFieldList);
  jov::Engine::Get()->SearchFriends(
      param, jov::MakeCompletion<const std::vector<im::FriendInfo>&>(
                 succ, fail, [](const std::vector<im::FriendInfo>& infos) {
                   return static_cast<NSArray*>(jov::PublicFriendList(infos));
                 }));
}

@end
