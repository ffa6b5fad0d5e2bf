#import "platform/ios/src/jov_conversation.h"

#import "platform/ios/src/jov_message.h"

@implementation JOVGroupAtInfo

@synthesize seq = _seq;
@synthesize atType = _atType;

@end

@implementation JOVConversation

@synthesize type = _type;
@synthesize conversationID = _conversationID;
@synthesize userID = _userID;
@synthesize groupID = _groupID;
@synthesize groupType = _groupType;
@synthesize showName = _showName;
@synthesize faceUrl = _faceUrl;
@synthesize unreadCount = _unreadCount;
@synthesize groupRecvOpt = _groupRecvOpt;
@synthesize userRecvOpt = _userRecvOpt;
@synthesize groupAtInfolist = _groupAtInfolist;
@synthesize lastMessage = _lastMessage;
@synthesize draftText = _draftText;
@synthesize draftTimestamp = _draftTimestamp;
@synthesize isPinned = _isPinned;

- (void)dealloc {
  [_conversationID release];
  [_userID release];
  [_groupID release];
  [_groupType release];
  [_showName release];
  [_faceUrl release];
  [_groupAtInfolist release];
  [_lastMessage release];
  [_draftText release];
  [_draftTimestamp release];
  [super dealloc];
}

@end
