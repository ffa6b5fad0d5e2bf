#ifndef PLATFORM_IOS_SRC_JOV_ELEM_H_
#define PLATFORM_IOS_SRC_JOV_ELEM_H_

#import <Foundation/Foundation.h>

#include <stdint.h>

#include "core/include/im_message.h"
#include "platform/ios/compat/weak.h"

// The older records of the parts of a message, between the core's message
// elements and the public element classes: the element base, one subclass
// per kind of element the interface models, the image record of the public
// image list and the offline push settings. Enumerated fields hold the
// core's numbers unchanged. Strings, data and objects start nil, numbers 0,
// unless a class says otherwise.
//
// Every element remembers the message it was added to (weakly: the message
// owns its elements), that message's key as it stood then, and its place in
// the message, so that the public layer can name the element's message to
// the core and walk from one element to the next.

@class JOVGroupMemberFullInfo;
@class JOVMessage;

@interface JOVElem : NSObject {
 @protected
  int32_t _nativeElementType;
 @private
  jov::compat::Weak<JOVMessage*> _message;
  im::MessageKey _messageKey;
  uint64_t _elementIndex;
}
// The core's element type: 1 text, 2 custom, 3 image, 4 sound, 5 video,
// 6 file, 7 location, 8 face, 9 group tips, 10 merged forward; 0 for a plain
// element, which stands for a kind of element the interface does not model
// and carries no data. Fixed by the class.
@property(nonatomic, readonly) int32_t nativeElementType;
// The message the element was added to; nil once that message is freed.
@property(nonatomic, assign) JOVMessage* message;
// A copy of that message's key at the time the element was added; reading
// gives a copy, writing assigns every field.
@property(nonatomic, assign) im::MessageKey messageKey;
@property(nonatomic, assign) uint64_t elementIndex;
@end

@interface JOVTextElem : JOVElem {
 @private
  NSString* _text;
}
@property(nonatomic, retain) NSString* text;
@end

@interface JOVCustomElem : JOVElem {
 @private
  NSData* _data;
  NSString* _desc;
  NSString* _extension;
}
@property(nonatomic, retain) NSData* data;
@property(nonatomic, retain) NSString* desc;
@property(nonatomic, retain) NSString* extension;
@end

// An image as sent (the origin file's path) and as stored on the service
// (origin, thumbnail and large images, each with its id, URL, size in bytes
// and pixel dimensions).
@interface JOVImageElem : JOVElem {
 @private
  NSString* _originImageUuid;
  NSString* _originImageUrl;
  NSString* _originImageFilePath;
  int32_t _originImageFileSize;
  int32_t _originImageWidth;
  int32_t _originImageHeight;
  NSString* _thumbImageUuid;
  NSString* _thumbImageUrl;
  int32_t _thumbImageFileSize;
  int32_t _thumbImageWidth;
  int32_t _thumbImageHeight;
  NSString* _largeImageUuid;
  NSString* _largeImageUrl;
  int32_t _largeImageFileSize;
  int32_t _largeImageWidth;
  int32_t _largeImageHeight;
}
@property(nonatomic, retain) NSString* originImageUuid;
@property(nonatomic, retain) NSString* originImageUrl;
@property(nonatomic, retain) NSString* originImageFilePath;
@property(nonatomic, assign) int32_t originImageFileSize;
@property(nonatomic, assign) int32_t originImageWidth;
@property(nonatomic, assign) int32_t originImageHeight;
@property(nonatomic, retain) NSString* thumbImageUuid;
@property(nonatomic, retain) NSString* thumbImageUrl;
@property(nonatomic, assign) int32_t thumbImageFileSize;
@property(nonatomic, assign) int32_t thumbImageWidth;
@property(nonatomic, assign) int32_t thumbImageHeight;
@property(nonatomic, retain) NSString* largeImageUuid;
@property(nonatomic, retain) NSString* largeImageUrl;
@property(nonatomic, assign) int32_t largeImageFileSize;
@property(nonatomic, assign) int32_t largeImageWidth;
@property(nonatomic, assign) int32_t largeImageHeight;
@end

@interface JOVSoundElem : JOVElem {
 @private
  NSString* _path;
  NSString* _uuid;
  NSString* _url;
  int32_t _dataSize;
  int32_t _duration;
  int32_t _businessId;
  int32_t _downloadFlag;
}
@property(nonatomic, retain) NSString* path;
@property(nonatomic, retain) NSString* uuid;
@property(nonatomic, retain) NSString* url;
@property(nonatomic, assign) int32_t dataSize;
// Seconds.
@property(nonatomic, assign) int32_t duration;
// The core's business id and download flag; the flag starts at 2 (direct).
@property(nonatomic, assign) int32_t businessId;
@property(nonatomic, assign) int32_t downloadFlag;
@end

@interface JOVVideoElem : JOVElem {
 @private
  NSString* _videoPath;
  NSString* _videoUUID;
  NSString* _videoURL;
  int32_t _videoSize;
  NSString* _videoType;
  int32_t _duration;
  NSString* _snapshotPath;
  NSString* _snapshotUUID;
  NSString* _snapshotURL;
  int32_t _snapshotSize;
  int32_t _snapshotWidth;
  int32_t _snapshotHeight;
  int32_t _businessId;
  int32_t _videoDownloadFlag;
  int32_t _snapshotDownloadFlag;
}
@property(nonatomic, retain) NSString* videoPath;
@property(nonatomic, retain) NSString* videoUUID;
@property(nonatomic, retain) NSString* videoURL;
@property(nonatomic, assign) int32_t videoSize;
@property(nonatomic, retain) NSString* videoType;
// Seconds.
@property(nonatomic, assign) int32_t duration;
@property(nonatomic, retain) NSString* snapshotPath;
@property(nonatomic, retain) NSString* snapshotUUID;
@property(nonatomic, retain) NSString* snapshotURL;
@property(nonatomic, assign) int32_t snapshotSize;
@property(nonatomic, assign) int32_t snapshotWidth;
@property(nonatomic, assign) int32_t snapshotHeight;
// The core's business id and download flags; all start at 0.
@property(nonatomic, assign) int32_t businessId;
@property(nonatomic, assign) int32_t videoDownloadFlag;
@property(nonatomic, assign) int32_t snapshotDownloadFlag;
@end

@interface JOVFileElem : JOVElem {
 @private
  NSString* _path;
  NSString* _uuid;
  NSString* _url;
  NSString* _filename;
  int32_t _fileSize;
  int32_t _businessId;
  int32_t _downloadFlag;
}
@property(nonatomic, retain) NSString* path;
@property(nonatomic, retain) NSString* uuid;
@property(nonatomic, retain) NSString* url;
// As the sender named the file: not a safe local path.
@property(nonatomic, retain) NSString* filename;
@property(nonatomic, assign) int32_t fileSize;
// The core's business id and download flag; both start at 0.
@property(nonatomic, assign) int32_t businessId;
@property(nonatomic, assign) int32_t downloadFlag;
@end

@interface JOVLocationElem : JOVElem {
 @private
  NSString* _desc;
  double _longitude;
  double _latitude;
}
@property(nonatomic, retain) NSString* desc;
@property(nonatomic, assign) double longitude;
@property(nonatomic, assign) double latitude;
@end

@interface JOVFaceElem : JOVElem {
 @private
  int32_t _index;
  NSData* _data;
}
@property(nonatomic, assign) int32_t index;
@property(nonatomic, retain) NSData* data;
@end

// A merged forward of several messages.
@interface JOVMergerElem : JOVElem {
 @private
  NSString* _title;
  NSString* _compatibleText;
  NSMutableArray* _abstractList;
  NSString* _relayPbKey;
  NSString* _relayJsonKey;
  NSData* _relayBuffer;
  uint32_t _messageNumber;
  NSMutableArray* _messageList;
  BOOL _layerOverLimit;
}
@property(nonatomic, retain) NSString* title;
// Shown by receivers that cannot open merged forwards.
@property(nonatomic, retain) NSString* compatibleText;
// Summary lines (strings).
@property(nonatomic, retain) NSMutableArray* abstractList;
// Keys of the merged list stored on the service, when it is not inline.
@property(nonatomic, retain) NSString* relayPbKey;
@property(nonatomic, retain) NSString* relayJsonKey;
// The merged list carried inline, encoded.
@property(nonatomic, retain) NSData* relayBuffer;
@property(nonatomic, assign) uint32_t messageNumber;
// JOVMessage records, when known.
@property(nonatomic, retain) NSMutableArray* messageList;
// Nested beyond the allowed number of layers: the list cannot be opened.
@property(nonatomic, assign) BOOL layerOverLimit;
@end

// A notice of a change in a group, shown in the group's message list.
@interface JOVGroupTipsElem : JOVElem {
 @private
  NSString* _groupID;
  int32_t _nativeType;
  JOVGroupMemberFullInfo* _opMember;
  NSArray* _memberList;
  NSArray* _groupChangeInfoList;
  NSArray* _memberChangeInfoList;
  uint32_t _memberCount;
}
@property(nonatomic, retain) NSString* groupID;
// The core's tips type: 1 joined, 2 quit, 3 kicked, 4 administrator
// granted, 5 revoked, 6 group profile changed, 7 member changed; 0 none.
@property(nonatomic, assign) int32_t nativeType;
// Who made the change, and the members it was made to
// (JOVGroupMemberFullInfo); the lists start empty.
@property(nonatomic, retain) JOVGroupMemberFullInfo* opMember;
@property(nonatomic, retain) NSArray* memberList;
// JOVGroupChangeInfo and JOVGroupMemberChangeInfo records.
@property(nonatomic, retain) NSArray* groupChangeInfoList;
@property(nonatomic, retain) NSArray* memberChangeInfoList;
// The group's member count after the change.
@property(nonatomic, assign) uint32_t memberCount;
@end

// One image of an image element, as the public image list shows it.
@interface JOVImage : NSObject {
 @private
  int64_t _type;
  NSString* _uuid;
  NSString* _url;
  int32_t _size;
  int32_t _width;
  int32_t _height;
}
// 1 origin (after init), 2 thumbnail, 4 large.
@property(nonatomic, assign) int64_t type;
@property(nonatomic, retain) NSString* uuid;
@property(nonatomic, retain) NSString* url;
@property(nonatomic, assign) int32_t size;
@property(nonatomic, assign) int32_t width;
@property(nonatomic, assign) int32_t height;
@end

// The offline push settings of a message. Never an element of a message:
// its element type stays 0.
@interface JOVOfflinePushInfo : JOVElem {
 @private
  NSString* _title;
  NSString* _desc;
  NSString* _ext;
  BOOL _disablePush;
  NSString* _iOSSound;
  BOOL _ignoreIOSBadge;
  NSString* _AndroidOPPOChannelID;
}
@property(nonatomic, retain) NSString* title;
@property(nonatomic, retain) NSString* desc;
// Handed to the receiving application with the push.
@property(nonatomic, retain) NSString* ext;
// Not pushed offline at all.
@property(nonatomic, assign) BOOL disablePush;
// The sound file of iOS pushes.
@property(nonatomic, retain) NSString* iOSSound;
// The push leaves the iOS badge alone.
@property(nonatomic, assign) BOOL ignoreIOSBadge;
// The notification channel on OPPO devices.
@property(nonatomic, retain) NSString* AndroidOPPOChannelID;
@end

#endif  // PLATFORM_IOS_SRC_JOV_ELEM_H_
