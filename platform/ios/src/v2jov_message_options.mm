#import "platform/ios/src/v2jov_message_options.h"

#import "platform/ios/src/jov_elem.h"

NSNumber* V2JOV_MESSAGE_SEARCH_FIELD_CONTENT = nil;
NSNumber* V2JOV_MESSAGE_SEARCH_FIELD_SENDER_USER_ID = nil;

NSString* const kIOSOfflinePushNoSound = @"push.no_sound";
NSString* const kIOSOfflinePushDefaultSound = @"default";

// A property of the view that reads and writes the push record's property
// of the same name.
#define JOV_PUSH_PROPERTY(Type, name, Setter) \
  -(Type)name {                               \
    return _info.name;                        \
  }                                           \
  -(void)Setter : (Type)value {               \
    _info.name = value;                       \
  }

@implementation V2JOVOfflinePushInfo

- (instancetype)init {
  if ((self = [super init]))
    _info = [[JOVOfflinePushInfo alloc] init];
  return self;
}

- (instancetype)initWithOfflinePushInfo:(JOVOfflinePushInfo*)info {
  if ((self = [super init]))
    _info = [info retain];
  return self;
}

- (void)dealloc {
  [_info release];
  [super dealloc];
}

- (JOVOfflinePushInfo*)getOfflinePushInfo {
  return _info;
}

JOV_PUSH_PROPERTY(NSString*, title, setTitle)
JOV_PUSH_PROPERTY(NSString*, desc, setDesc)
JOV_PUSH_PROPERTY(NSString*, ext, setExt)
JOV_PUSH_PROPERTY(BOOL, disablePush, setDisablePush)
JOV_PUSH_PROPERTY(NSString*, iOSSound, setIOSSound)
JOV_PUSH_PROPERTY(BOOL, ignoreIOSBadge, setIgnoreIOSBadge)
JOV_PUSH_PROPERTY(NSString*, AndroidOPPOChannelID, setAndroidOPPOChannelID)

- (NSString*)description {
  return [NSString
      stringWithFormat:@"V2JOVOfflinePushInfo = title:%@ desc:%@ ext:%@ "
                       @"disablePush:%d iOSSound:%@ ignoreIOSBadge:%d "
                       @"OPPOChannelID:%@",
                       self.title, self.desc, self.ext, self.disablePush,
                       self.iOSSound, self.ignoreIOSBadge,
                       self.AndroidOPPOChannelID];
}

@end

@implementation V2JOVMessageListGetOption

@synthesize getType = _getType;
@synthesize userID = _userID;
@synthesize groupID = _groupID;
@synthesize count = _count;
@synthesize lastMsg = _lastMsg;

- (instancetype)init {
  if ((self = [super init])) {
    self.getType = 1;
    self.userID = nil;
    self.groupID = nil;
    self.count = 0;
    self.lastMsg = nil;
  }
  return self;
}

- (void)dealloc {
  [_userID release];
  [_groupID release];
  [_lastMsg release];
  [super dealloc];
}

- (NSString*)description {
  return [NSString
      stringWithFormat:@"V2JOVMessageListGetOption = getType:%ld userID:%@ "
                       @"groupID:%@ count:%lu lastMsg:%@",
                       static_cast<long>(self.getType), self.userID,
                       self.groupID, static_cast<unsigned long>(self.count),
                       self.lastMsg];
}

@end

@implementation V2JOVMessageSearchParam

// Makes the search field numbers when the library is loaded, before any
// host code can read them; they are never released. (The runtime knows the
// unit's classes and selectors only from here on, not yet in the unit's
// static initialisers.)
+ (void)load {
  NSAutoreleasePool* pool = [[NSAutoreleasePool alloc] init];
  V2JOV_MESSAGE_SEARCH_FIELD_CONTENT = [[NSNumber numberWithInt:1] retain];
  V2JOV_MESSAGE_SEARCH_FIELD_SENDER_USER_ID =
      [[NSNumber numberWithInt:2] retain];
  [pool drain];
}

@synthesize keywordList = _keywordList;
@synthesize searchFieldList = _searchFieldList;
@synthesize senderList = _senderList;
@synthesize messageTypeList = _messageTypeList;
@synthesize conversationID = _conversationID;
@synthesize searchTimePosition = _searchTimePosition;
@synthesize searchTimePeriod = _searchTimePeriod;

- (instancetype)init {
  if ((self = [super init])) {
    self.keywordList = nil;
    self.senderList = nil;
    self.messageTypeList = nil;
    self.conversationID = nil;
    self.searchTimePosition = 0;
    self.searchTimePeriod = 0;
  }
  return self;
}

- (void)dealloc {
  [_keywordList release];
  [_searchFieldList release];
  [_senderList release];
  [_messageTypeList release];
  [_conversationID release];
  [super dealloc];
}

- (NSString*)description {
  return [NSString
      stringWithFormat:@"V2JOVMessageSearchParam = keywordList:%@ "
                       @"senderList:%@ messageTypeList:%@ conversationID:%@ "
                       @"searchTimePosition:%d searchTimePeriod:%d",
                       self.keywordList, self.senderList, self.messageTypeList,
                       self.conversationID,
                       static_cast<int>(self.searchTimePosition),
                       static_cast<int>(self.searchTimePeriod)];
}

@end

@implementation V2JOVMessageSearchResult

@synthesize conversationID = _conversationID;
@synthesize messageIDList = _messageIDList;

- (void)dealloc {
  [_conversationID release];
  [_messageIDList release];
  [super dealloc];
}

@end
