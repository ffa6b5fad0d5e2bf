#import "platform/ios/src/v2jov_manager_message.h"

#include <memory>

#include "core/include/im_def.h"
#import "platform/ios/src/jov_convert.h"
#import "platform/ios/src/jov_elem.h"
#import "platform/ios/src/jov_engine_observer.h"
#import "platform/ios/src/jov_log.h"
#import "platform/ios/src/jov_message.h"
#import "platform/ios/src/v2jov_manager_internal.h"

namespace {

// Limits of a merged forward.
constexpr NSUInteger kMaxMergedMessages = 300;
constexpr NSUInteger kMaxAbstracts = 5;
constexpr NSUInteger kMaxAbstractLength = 100;

// Logs |format| at error level under the calling method's name and makes
// the factory return nil.
#define JOV_REFUSE(format, ...)                           \
  do {                                                    \
    JOV_LOG(im::LogLevel::kError, format, ##__VA_ARGS__); \
    return nil;                                           \
  } while (0)

bool IsFile(NSString* path) {
  return path && [[NSFileManager defaultManager] fileExistsAtPath:path];
}

// A new message holding |element| alone.
V2JOVMessage* MessageWith(JOVElem* element) {
  JOVMessage* message = [[[JOVMessage alloc] init] autorelease];
  [message addElement:element];
  return [[[V2JOVMessage alloc] initWithMessage:message] autorelease];
}

// Why |message| may not be merged or forwarded; nil when it may.
NSString* RefusalToForward(id message) {
  if (![message isKindOfClass:[V2JOVMessage class]] ||
      [message status] != V2JOV_MSG_STATUS_SEND_SUCC) {
    return @"message status must be V2JOV_MSG_STATUS_SEND_SUCC";
  }
  if ([message elemType] == V2JOV_ELEM_TYPE_GROUP_TIPS)
    return @"group tips message is not support";
  return nil;
}

// |text| cut to at most kMaxAbstractLength characters, never inside a
// character made of several units (a surrogate pair, a base with its
// marks): a split one has no UTF-8 form and would reach the core empty.
NSString* Abstract(NSString* text) {
  if (text.length <= kMaxAbstractLength)
    return text;
  NSUInteger end = kMaxAbstractLength;
  const NSRange last = [text rangeOfComposedCharacterSequenceAtIndex:end];
  if (last.location < end)
    end = last.location;
  return [text substringToIndex:end];
}

}  // namespace

@implementation V2JOVManager (Message)

- (void)addAdvancedMsgListener:(id<V2JOVAdvancedMsgListener>)listener {
  [self engineObserver]->AddAdvanceMessageListener(listener);
}

- (void)removeAdvancedMsgListener:(id<V2JOVAdvancedMsgListener>)listener {
  [self engineObserver]->RemoveAdvanceMessageListener(listener);
}

- (V2JOVMessage*)createTextMessage:(NSString*)text {
  if (text.length == 0)
    JOV_REFUSE(@"text is empty");
  JOVTextElem* element = [[[JOVTextElem alloc] init] autorelease];
  element.text = text;
  return MessageWith(element);
}

- (V2JOVMessage*)createTextAtMessage:(NSString*)text
                          atUserList:(NSMutableArray<NSString*>*)atUserList {
  if (text.length == 0)
    JOV_REFUSE(@"text is empty");
  if ([atUserList count] == 0)
    JOV_REFUSE(@"atUserList is empty");
  JOVTextElem* element = [[[JOVTextElem alloc] init] autorelease];
  element.text = text;
  V2JOVMessage* message = MessageWith(element);
  [message getMessage].atUserList = atUserList;
  return message;
}

- (V2JOVMessage*)createCustomMessage:(NSData*)data {
  return [self createCustomMessage:data desc:nil extension:nil];
}

- (V2JOVMessage*)createCustomMessage:(NSData*)data
                                desc:(NSString*)desc
                           extension:(NSString*)extension {
  if (data.length == 0)
    JOV_REFUSE(@"data is empty");
  JOVCustomElem* element = [[[JOVCustomElem alloc] init] autorelease];
  element.data = data;
  element.desc = desc;
  element.extension = extension;
  return MessageWith(element);
}

- (V2JOVMessage*)createImageMessage:(NSString*)imagePath {
  if (!IsFile(imagePath))
    JOV_REFUSE(@"imagePath invalid:%@", imagePath);
  JOVImageElem* element = [[[JOVImageElem alloc] init] autorelease];
  element.originImageFilePath = imagePath;
  return MessageWith(element);
}

- (V2JOVMessage*)createSoundMessage:(NSString*)audioFilePath
                           duration:(int)duration {
  if (!IsFile(audioFilePath))
    JOV_REFUSE(@"audioFilePath invalid:%@", audioFilePath);
  JOVSoundElem* element = [[[JOVSoundElem alloc] init] autorelease];
  element.path = audioFilePath;
  element.duration = duration;
  return MessageWith(element);
}

- (V2JOVMessage*)createVideoMessage:(NSString*)videoFilePath
                               type:(NSString*)type
                           duration:(int)duration
                       snapshotPath:(NSString*)snapshotPath {
  if (!IsFile(videoFilePath))
    JOV_REFUSE(@"videoFilePath invalid:%@", videoFilePath);
  if (type.length == 0)
    JOV_REFUSE(@"type is empty");
  if (!IsFile(snapshotPath))
    JOV_REFUSE(@"snapshotPath invalid:%@", snapshotPath);
  JOVVideoElem* element = [[[JOVVideoElem alloc] init] autorelease];
  element.videoPath = videoFilePath;
  element.videoType = type;
  element.duration = duration;
  element.snapshotPath = snapshotPath;
  return MessageWith(element);
}

- (V2JOVMessage*)createFileMessage:(NSString*)filePath
                          fileName:(NSString*)fileName {
  if (!IsFile(filePath))
    JOV_REFUSE(@"filePath invalid:%@", filePath);
  if (fileName.length == 0)
    JOV_REFUSE(@"fileName is empty");
  JOVFileElem* element = [[[JOVFileElem alloc] init] autorelease];
  element.path = filePath;
  element.filename = fileName;
  return MessageWith(element);
}

- (V2JOVMessage*)createLocationMessage:(NSString*)desc
                             longitude:(double)longitude
                              latitude:(double)latitude {
  JOVLocationElem* element = [[[JOVLocationElem alloc] init] autorelease];
  element.desc = desc;
  element.longitude = longitude;
  element.latitude = latitude;
  return MessageWith(element);
}

- (V2JOVMessage*)createFaceMessage:(int)index data:(NSData*)data {
  JOVFaceElem* element = [[[JOVFaceElem alloc] init] autorelease];
  element.index = index;
  element.data = data;
  return MessageWith(element);
}

- (V2JOVMessage*)createMergerMessage:(NSArray<V2JOVMessage*>*)messageList
                               title:(NSString*)title
                        abstractList:(NSArray<NSString*>*)abstractList
                      compatibleText:(NSString*)compatibleText {
  const NSUInteger count = [messageList count];
  if (count == 0 || count > kMaxMergedMessages) {
    JOV_REFUSE(@"messageList invalid, the number of messageList must be "
               @"between 1 and 300");
  }
  for (id message in messageList) {
    if (NSString* refusal = RefusalToForward(message))
      JOV_REFUSE(@"%@", refusal);
  }
  if (!compatibleText)
    JOV_REFUSE(@"compatibleText invalid, compatibleText cannot be nil");

  JOVMergerElem* element = [[[JOVMergerElem alloc] init] autorelease];
  if (title.length > 0)
    element.title = title;
  NSMutableArray* abstracts = [NSMutableArray array];
  for (id abstract in abstractList) {
    // Only lines of text; anything else has no length to cut it by.
    if (![abstract isKindOfClass:[NSString class]])
      continue;
    [abstracts addObject:Abstract(abstract)];
    if ([abstracts count] == kMaxAbstracts)
      break;
  }
  element.abstractList = abstracts;
  if (compatibleText.length > 0)
    element.compatibleText = compatibleText;
  NSMutableArray* records = [NSMutableArray arrayWithCapacity:count];
  for (V2JOVMessage* message in messageList)
    [records addObject:[message getMessage]];
  element.messageList = records;

  V2JOVMessage* merged = MessageWith(element);
  [merged getMessage].isForward = YES;
  return merged;
}

- (V2JOVMessage*)createForwardMessage:(V2JOVMessage*)message {
  if (!message)
    JOV_REFUSE(@"message is nil");
  if (NSString* refusal = RefusalToForward(message))
    JOV_REFUSE(@"%@", refusal);

  // The forward gets copies of the elements, so that the source keeps its
  // own: an element names one message as its owner, and elements shared by
  // both would leave the source unable to walk or extend its elements once
  // the forward is gone. Each copy keeps its source's key and place.
  JOVMessage* source = [message getMessage];
  JOVMessage* copy = [JOVConvert
      convertToOCMessage:[JOVConvert convertToNativeMessage:source].get()];
  JOVMessage* forward = [[[JOVMessage alloc] init] autorelease];
  NSMutableArray* elements = copy.elements;
  for (NSUInteger i = 0; i < [elements count]; ++i) {
    JOVElem* element = [elements objectAtIndex:i];
    JOVElem* original = [source elementAtIndex:i];
    element.message = forward;
    element.messageKey = original.messageKey;
    element.elementIndex = original.elementIndex;
  }
  forward.elements = elements;
  forward.isForward = YES;
  return [[[V2JOVMessage alloc] initWithMessage:forward] autorelease];
}

@end
