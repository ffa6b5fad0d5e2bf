#import "platform/ios/src/jov_friendship.h"

#include <map>
#include <string>
#include <utility>

#import "platform/ios/src/jov_convert.h"

struct JOVModifyItems {
  // By tag, so the list comes out in the tags' byte order.
  std::map<std::string, im::UserInfoItem> items;

  void NoteString(const std::string& tag, std::string value) {
    im::UserInfoItem item;
    item.key = tag;
    item.value_type = im::UserInfoItem::kValueTypeString;
    item.value_string = std::move(value);
    items[tag] = std::move(item);
  }

  void NoteNumber(const std::string& tag, uint64_t value) {
    im::UserInfoItem item;
    item.key = tag;
    item.value_type = im::UserInfoItem::kValueTypeNumber;
    item.value_number = value;
    items[tag] = std::move(item);
  }

  void ForgetPrefix(const std::string& prefix) {
    for (auto it = items.begin(); it != items.end();) {
      if (it->first.compare(0, prefix.size(), prefix) == 0)
        it = items.erase(it);
      else
        ++it;
    }
  }

  std::vector<im::UserInfoItem> List() const {
    std::vector<im::UserInfoItem> list;
    list.reserve(items.size());
    for (const auto& [tag, item] : items)
      list.push_back(item);
    return list;
  }
};

namespace {

// A dictionary of the core's custom fields; entries with an empty key are
// left out.
NSMutableDictionary* CustomFieldsFromNative(
    const std::map<std::string, std::string>& fields) {
  NSMutableDictionary* dictionary =
      [NSMutableDictionary dictionaryWithCapacity:fields.size()];
  for (const auto& [key, value] : fields) {
    NSString* name = [JOVConvert convertToOCString:&key];
    if (!name)
      continue;
    [dictionary setObject:[JOVConvert convertToOCData:&value] forKey:name];
  }
  return dictionary;
}

// Replaces the custom fields held in |fields| with those of |given|, under
// keys carrying |prefix|, and notes one item per field in place of the
// custom items noted before. |given| may be |fields| itself: its entries are
// read before it is emptied. Entries that are not a string key with a data
// value are left out.
void ReplaceCustomFields(NSMutableDictionary* fields,
                         NSDictionary* given,
                         NSString* prefix,
                         JOVModifyItems* modify_items) {
  NSDictionary* entries = [[given copy] autorelease];
  [fields removeAllObjects];
  modify_items->ForgetPrefix([JOVConvert convertToNativeString:prefix]);
  for (id key in entries) {
    id value = [entries objectForKey:key];
    if (![key isKindOfClass:[NSString class]] ||
        ![value isKindOfClass:[NSData class]]) {
      continue;
    }
    NSString* tag = [key hasPrefix:prefix]
                        ? key
                        : [prefix stringByAppendingString:key];
    [fields setObject:value forKey:tag];
    modify_items->NoteString([JOVConvert convertToNativeString:tag],
                             [JOVConvert convertToNativeData:value]);
  }
}

const char* GenderTagValue(int32_t gender) {
  switch (gender) {
    case 1:
      return "Gender_Type_Male";
    case 2:
      return "Gender_Type_Female";
    default:
      return "Gender_Type_Unknown";
  }
}

const char* AllowTypeTagValue(int32_t allow_type) {
  switch (allow_type) {
    case 0:
      return "AllowType_Type_AllowAny";
    case 1:
      return "AllowType_Type_NeedConfirm";
    default:
      return "AllowType_Type_DenyAny";
  }
}

}  // namespace

@implementation JOVUserFullInfo

@synthesize userID = _userID;
@synthesize nickName = _nickName;
@synthesize faceURL = _faceURL;
@synthesize selfSignature = _selfSignature;
@synthesize coreGender = _coreGender;
@synthesize role = _role;
@synthesize level = _level;
@synthesize birthday = _birthday;
@synthesize coreAllowType = _coreAllowType;
@synthesize customStringInfo = _customStringInfo;

- (instancetype)init {
  if ((self = [super init])) {
    _customStringInfo = [[NSMutableDictionary alloc] init];
    _modifyItems = new JOVModifyItems;
  }
  return self;
}

- (instancetype)initWithNativeInfo:(const im::UserInfo&)info {
  if ((self = [super init])) {
    _userID = [[JOVConvert convertToOCString:&info.user_id] copy];
    _nickName = [[JOVConvert convertToOCString:&info.nick_name] copy];
    _faceURL = [[JOVConvert convertToOCString:&info.face_url] copy];
    _selfSignature = [[JOVConvert convertToOCString:&info.signature] copy];
    _coreGender = static_cast<int32_t>(info.gender);
    _role = info.role;
    _level = info.level;
    _birthday = info.birthday;
    _coreAllowType = static_cast<int32_t>(info.allow_type);
    _customStringInfo =
        [CustomFieldsFromNative(info.custom_info_string) retain];
    _modifyItems = new JOVModifyItems;
  }
  return self;
}

- (void)dealloc {
  [_userID release];
  [_nickName release];
  [_faceURL release];
  [_selfSignature release];
  [_customStringInfo release];
  delete _modifyItems;
  [super dealloc];
}

// Stores |value| in |*field| and notes it under |tag|, unless it equals the
// stored string (nil never does).
- (void)setString:(NSString*)value
          inField:(NSString**)field
              tag:(const char*)tag {
  if ([value isEqualToString:*field])
    return;
  NSString* old = *field;
  *field = [value copy];
  [old release];
  _modifyItems->NoteString(tag, [JOVConvert convertToNativeString:value]);
}

- (void)setNickName:(NSString*)nickName {
  [self setString:nickName inField:&_nickName tag:"Tag_Profile_IM_Nick"];
}

- (void)setFaceURL:(NSString*)faceURL {
  [self setString:faceURL inField:&_faceURL tag:"Tag_Profile_IM_Image"];
}

- (void)setSelfSignature:(NSString*)selfSignature {
  [self setString:selfSignature
          inField:&_selfSignature
              tag:"Tag_Profile_IM_SelfSignature"];
}

- (void)setCoreGender:(int32_t)coreGender {
  if (coreGender == _coreGender)
    return;
  _coreGender = coreGender;
  _modifyItems->NoteString("Tag_Profile_IM_Gender", GenderTagValue(coreGender));
}

- (void)setRole:(uint32_t)role {
  if (role == _role)
    return;
  _role = role;
  _modifyItems->NoteNumber("Tag_Profile_IM_Role", role);
}

- (void)setLevel:(uint32_t)level {
  if (level == _level)
    return;
  _level = level;
  _modifyItems->NoteNumber("Tag_Profile_IM_Level", level);
}

- (void)setBirthday:(uint32_t)birthday {
  if (birthday == _birthday)
    return;
  _birthday = birthday;
  _modifyItems->NoteNumber("Tag_Profile_IM_BirthDay", birthday);
}

- (void)setCoreAllowType:(int32_t)coreAllowType {
  _coreAllowType = coreAllowType;
  _modifyItems->NoteString("Tag_Profile_IM_AllowType",
                           AllowTypeTagValue(coreAllowType));
}

- (void)setCustomStringInfo:(NSMutableDictionary*)customStringInfo {
  ReplaceCustomFields(_customStringInfo, customStringInfo,
                      @"Tag_Profile_Custom_", _modifyItems);
}

- (std::vector<im::UserInfoItem>)getModifyItemList {
  return _modifyItems->List();
}

@end

@implementation JOVFriendInfo

@synthesize userID = _userID;
@synthesize friendRemark = _friendRemark;
@synthesize friendGroups = _friendGroups;
@synthesize friendCustomInfo = _friendCustomInfo;
@synthesize userFullInfo = _userFullInfo;

- (instancetype)init {
  if ((self = [super init])) {
    _friendGroups = [[NSMutableArray alloc] init];
    _friendCustomInfo = [[NSMutableDictionary alloc] init];
    _modifyItems = new JOVModifyItems;
  }
  return self;
}

- (instancetype)initWithNativeInfo:(const im::FriendInfo&)info {
  if ((self = [super init])) {
    _userID = [[JOVConvert convertToOCString:&info.user_id] copy];
    _friendRemark = [[JOVConvert convertToOCString:&info.remark] copy];
    _friendGroups =
        [[NSMutableArray alloc] initWithCapacity:info.friend_groups.size()];
    for (const std::string& name : info.friend_groups) {
      if (NSString* group = [JOVConvert convertToOCString:&name])
        [_friendGroups addObject:group];
    }
    _friendCustomInfo =
        [CustomFieldsFromNative(info.friend_custom_info_string) retain];
    _userFullInfo = [[JOVUserFullInfo alloc] initWithNativeInfo:info];
    _modifyItems = new JOVModifyItems;
  }
  return self;
}

- (void)dealloc {
  [_userID release];
  [_friendRemark release];
  [_friendGroups release];
  [_friendCustomInfo release];
  [_userFullInfo release];
  delete _modifyItems;
  [super dealloc];
}

- (void)setFriendRemark:(NSString*)friendRemark {
  if ([friendRemark isEqualToString:_friendRemark])
    return;
  NSString* old = _friendRemark;
  _friendRemark = [friendRemark copy];
  [old release];
  _modifyItems->NoteString("Tag_SNS_IM_Remark",
                           [JOVConvert convertToNativeString:friendRemark]);
}

- (void)setFriendGroups:(NSMutableArray*)friendGroups {
  // Read before emptying: the given array may be the record's own.
  NSArray* names = [[friendGroups copy] autorelease];
  [_friendGroups removeAllObjects];
  if (names)
    [_friendGroups addObjectsFromArray:names];
}

- (void)setFriendCustomInfo:(NSMutableDictionary*)friendCustomInfo {
  ReplaceCustomFields(_friendCustomInfo, friendCustomInfo, @"Tag_SNS_Custom_",
                      _modifyItems);
}

- (std::vector<im::UserInfoItem>)getModifyItemList {
  return _modifyItems->List();
}

@end

@implementation JOVFriendApplication

@synthesize userID = _userID;
@synthesize nickName = _nickName;
@synthesize faceUrl = _faceUrl;
@synthesize addTime = _addTime;
@synthesize addSource = _addSource;
@synthesize addWording = _addWording;
@synthesize type = _type;

- (instancetype)init {
  if ((self = [super init]))
    _type = 3;
  return self;
}

- (void)dealloc {
  [_userID release];
  [_nickName release];
  [_faceUrl release];
  [_addSource release];
  [_addWording release];
  [super dealloc];
}

@end
