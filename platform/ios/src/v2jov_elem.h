#ifndef PLATFORM_IOS_SRC_V2JOV_ELEM_H_
#define PLATFORM_IOS_SRC_V2JOV_ELEM_H_

#import <Foundation/Foundation.h>

#include <stdint.h>

#import "platform/ios/src/v2jov_group_member_info.h"

// The elements of a message as the programming interface hands them out:
// views over the older element records (JOVElem and its kinds), with no
// state of their own. A message shows its first element through its element
// properties; nextElem walks on to the next one. The lists these views hand
// out (images, members, changes) are made anew on every call.

@class JOVElem;
@class JOVGroupChangeInfo;
@class JOVGroupMemberChangeInfo;
@class JOVImage;

// Which image of an image element.
typedef NS_ENUM(NSInteger, V2JOVImageType) {
  V2JOV_IMAGE_TYPE_ORIGIN = 1,
  V2JOV_IMAGE_TYPE_THUMB = 2,
  V2JOV_IMAGE_TYPE_LARGE = 4,
};

// What a group tips element tells of.
typedef NS_ENUM(NSInteger, V2JOVGroupTipsType) {
  // A change this version does not know; nothing is known to have happened.
  V2JOV_GROUP_TIPS_TYPE_UNKNOWN = 0,
  V2JOV_GROUP_TIPS_TYPE_JOIN = 1,
  V2JOV_GROUP_TIPS_TYPE_INVITE = 2,
  V2JOV_GROUP_TIPS_TYPE_QUIT = 3,
  V2JOV_GROUP_TIPS_TYPE_KICKED = 4,
  V2JOV_GROUP_TIPS_TYPE_SET_ADMIN = 5,
  V2JOV_GROUP_TIPS_TYPE_CANCEL_ADMIN = 6,
  V2JOV_GROUP_TIPS_TYPE_GROUP_INFO_CHANGE = 7,
  V2JOV_GROUP_TIPS_TYPE_MEMBER_INFO_CHANGE = 8,
};

// Which field of a group's profile changed.
typedef NS_ENUM(NSInteger, V2JOVGroupInfoChangeType) {
  V2JOV_GROUP_INFO_CHANGE_TYPE_NAME = 1,
  V2JOV_GROUP_INFO_CHANGE_TYPE_INTRODUCTION = 2,
  V2JOV_GROUP_INFO_CHANGE_TYPE_NOTIFICATION = 3,
  V2JOV_GROUP_INFO_CHANGE_TYPE_FACE = 4,
  V2JOV_GROUP_INFO_CHANGE_TYPE_OWNER = 5,
  V2JOV_GROUP_INFO_CHANGE_TYPE_CUSTOM = 6,
  V2JOV_GROUP_INFO_CHANGE_TYPE_ATTRIBUTE = 7,
};

@interface V2JOVElem : NSObject {
 @protected
  JOVElem* _elem;
}
// A view of a new element of the class's kind.
- (instancetype)init;
// A view of |elem| itself (no copy).
- (instancetype)initWithElement:(JOVElem*)elem;
- (JOVElem*)getElement;

// The next element of the same message, as a view of its kind (a plain
// V2JOVElem for a kind the interface does not model); nil after the last
// element, and once the message is gone.
- (V2JOVElem*)nextElem;
// Appends a text or custom element to the message this element belongs to.
// Refused, with a line in the library's log, for nil, for any other kind of
// element, and when this element belongs to no (living) message.
- (void)appendElem:(V2JOVElem*)elem;
@end

@interface V2JOVTextElem : V2JOVElem
@property(nonatomic, retain) NSString* text;
@end

@interface V2JOVCustomElem : V2JOVElem
@property(nonatomic, retain) NSData* data;
@property(nonatomic, retain) NSString* desc;
@property(nonatomic, retain) NSString* extension;
@end

// One image of an image element.
@interface V2JOVImage : NSObject {
 @private
  JOVImage* _image;
}
- (instancetype)init;
- (instancetype)initWithImage:(JOVImage*)image;
- (JOVImage*)getImage;

@property(nonatomic, readonly) NSString* uuid;
@property(nonatomic, readonly) NSString* url;
// A V2JOVImageType.
@property(nonatomic, readonly) NSInteger type;
// Bytes, and pixels.
@property(nonatomic, readonly) int size;
@property(nonatomic, readonly) int width;
@property(nonatomic, readonly) int height;
@end

@interface V2JOVImageElem : V2JOVElem
// The local file the image was sent from.
@property(nonatomic, readonly) NSString* path;
// The origin, thumbnail and large images the service holds, in that order;
// only those with a URL.
@property(nonatomic, readonly) NSArray<V2JOVImage*>* imageList;
@end

@interface V2JOVSoundElem : V2JOVElem
@property(nonatomic, readonly) NSString* path;
@property(nonatomic, readonly) NSString* uuid;
@property(nonatomic, readonly) int dataSize;
// Seconds.
@property(nonatomic, readonly) int duration;
@end

@interface V2JOVVideoElem : V2JOVElem
@property(nonatomic, readonly) NSString* videoPath;
@property(nonatomic, readonly) NSString* videoUUID;
@property(nonatomic, readonly) int videoSize;
@property(nonatomic, readonly) NSString* videoType;
// Seconds.
@property(nonatomic, readonly) int duration;
@property(nonatomic, readonly) NSString* snapshotPath;
@property(nonatomic, readonly) NSString* snapshotUUID;
@property(nonatomic, readonly) int snapshotSize;
@property(nonatomic, readonly) int snapshotWidth;
@property(nonatomic, readonly) int snapshotHeight;
@end

@interface V2JOVFileElem : V2JOVElem
@property(nonatomic, readonly) NSString* path;
@property(nonatomic, readonly) NSString* uuid;
// As the sender named the file: not a safe local path.
@property(nonatomic, readonly) NSString* filename;
@property(nonatomic, readonly) int fileSize;
@end

@interface V2JOVLocationElem : V2JOVElem
@property(nonatomic, readonly) NSString* desc;
@property(nonatomic, readonly) double longitude;
@property(nonatomic, readonly) double latitude;
@end

@interface V2JOVFaceElem : V2JOVElem
@property(nonatomic, readonly) int index;
@property(nonatomic, readonly) NSData* data;
@end

// A merged forward of several messages.
@interface V2JOVMergerElem : V2JOVElem
// Nested beyond the allowed number of layers: its messages cannot be read.
@property(nonatomic, readonly) BOOL layersOverLimit;
@property(nonatomic, readonly) NSString* title;
@property(nonatomic, readonly) NSArray<NSString*>* abstractList;
@end

// One changed field of a group's profile.
@interface V2JOVGroupChangeInfo : NSObject {
 @private
  JOVGroupChangeInfo* _info;
}
- (instancetype)init;
- (instancetype)initWithGroupChangeInfo:(JOVGroupChangeInfo*)info;
- (JOVGroupChangeInfo*)getGroupChangeInfo;

// A V2JOVGroupInfoChangeType.
@property(nonatomic, readonly) NSInteger type;
// The new value; for a new owner, the owner's user id.
@property(nonatomic, readonly) NSString* value;
// The key of a custom field.
@property(nonatomic, readonly) NSString* key;
@end

// A member's changed mute time.
@interface V2JOVGroupMemberChangeInfo : NSObject {
 @private
  JOVGroupMemberChangeInfo* _info;
}
- (instancetype)init;
- (instancetype)initWithGroupMemberChangeInfo:(JOVGroupMemberChangeInfo*)info;
- (JOVGroupMemberChangeInfo*)getGroupMemberChangeInfo;

@property(nonatomic, readonly) NSString* userID;
// Muted until then (seconds since 1970).
@property(nonatomic, readonly) uint32_t muteTime;
@end

// A change in a group, shown in the group's messages.
@interface V2JOVGroupTipsElem : V2JOVElem
@property(nonatomic, readonly) NSString* groupID;
// A V2JOVGroupTipsType.
@property(nonatomic, readonly) NSInteger type;
// Who made the change, and the members it was made to.
@property(nonatomic, readonly) V2JOVGroupMemberInfo* opMember;
@property(nonatomic, readonly) NSArray<V2JOVGroupMemberInfo*>* memberList;
@property(nonatomic, readonly)
    NSArray<V2JOVGroupChangeInfo*>* groupChangeInfoList;
@property(nonatomic, readonly)
    NSArray<V2JOVGroupMemberChangeInfo*>* memberChangeInfoList;
// The group's member count after the change.
@property(nonatomic, readonly) uint32_t memberCount;
@end

// The library's writers of the change records' fields; the type is the
// core's number.
@interface V2JOVGroupChangeInfo (Library)
- (void)setType:(NSInteger)type;
- (void)setValue:(NSString*)value;
- (void)setKey:(NSString*)key;
@end

@interface V2JOVGroupMemberChangeInfo (Library)
- (void)setUserID:(NSString*)userID;
- (void)setMuteTime:(uint32_t)muteTime;
@end

#endif  // PLATFORM_IOS_SRC_V2JOV_ELEM_H_
