#import "platform/ios/src/v2jov_elem.h"

#import "platform/ios/src/v2jov_elem_internal.h"

#include "core/include/im_def.h"
#import "platform/ios/src/jov_convert.h"
#import "platform/ios/src/jov_elem.h"
#import "platform/ios/src/jov_group.h"
#import "platform/ios/src/jov_log.h"
#import "platform/ios/src/jov_message.h"

namespace {

// The view class of an element of core type |type|.
Class ViewClassFor(int32_t type) {
  switch (static_cast<im::ElementType>(type)) {
    case im::ElementType::kText:
      return [V2JOVTextElem class];
    case im::ElementType::kCustom:
      return [V2JOVCustomElem class];
    case im::ElementType::kImage:
      return [V2JOVImageElem class];
    case im::ElementType::kSound:
      return [V2JOVSoundElem class];
    case im::ElementType::kVideo:
      return [V2JOVVideoElem class];
    case im::ElementType::kFile:
      return [V2JOVFileElem class];
    case im::ElementType::kLocation:
      return [V2JOVLocationElem class];
    case im::ElementType::kFace:
      return [V2JOVFaceElem class];
    case im::ElementType::kGroupTips:
      return [V2JOVGroupTipsElem class];
    case im::ElementType::kRelay:
      return [V2JOVMergerElem class];
    default:
      return [V2JOVElem class];
  }
}

// One image of the public image list, when it has a URL.
void AddImage(NSMutableArray* list,
              int64_t type,
              NSString* uuid,
              NSString* url,
              int32_t size,
              int32_t width,
              int32_t height) {
  if (url.length == 0)
    return;
  JOVImage* image = [[[JOVImage alloc] init] autorelease];
  image.type = type;
  image.uuid = uuid;
  image.url = url;
  image.size = size;
  image.width = width;
  image.height = height;
  [list addObject:[[[V2JOVImage alloc] initWithImage:image] autorelease]];
}

}  // namespace

// A getter of a view that reads the property of the same name of its
// record.
#define JOV_RECORD_GETTER(Record, Type, name) \
  -(Type)name {                               \
    return RecordOf<Record>(self).name;       \
  }

@interface V2JOVElem ()
// The class of the record a view made with init holds: each kind's own.
+ (Class)recordClass;
@end

@implementation V2JOVElem

+ (Class)recordClass {
  return [JOVElem class];
}

- (instancetype)init {
  if ((self = [super init]))
    _elem = [[[[self class] recordClass] alloc] init];
  return self;
}

- (instancetype)initWithElement:(JOVElem*)elem {
  if ((self = [super init]))
    _elem = [elem retain];
  return self;
}

- (void)dealloc {
  [_elem release];
  [super dealloc];
}

- (JOVElem*)getElement {
  return _elem;
}

- (V2JOVElem*)nextElem {
  const uint64_t index = _elem.elementIndex;
  JOVMessage* message = _elem.message;
  if (!message || index >= [message.elements count])
    return nil;
  JOVElem* next = [message elementAtIndex:static_cast<NSUInteger>(index + 1)];
  if (!next)
    return nil;
  return [[[ViewClassFor(next.nativeElementType) alloc] initWithElement:next]
      autorelease];
}

- (void)appendElem:(V2JOVElem*)elem {
  if (!elem) {
    JOV_LOG(im::LogLevel::kError, @"elem is nil");
    return;
  }
  JOVMessage* message = _elem.message;
  if (!message) {
    JOV_LOG(im::LogLevel::kError,
            @"elem must from message created by createTextMessage or "
            @"createCustomMessage method");
    return;
  }
  if (![elem isKindOfClass:[V2JOVTextElem class]] &&
      ![elem isKindOfClass:[V2JOVCustomElem class]]) {
    JOV_LOG(im::LogLevel::kError,
            @"appendElem error, not support this elem type");
    return;
  }
  [message addElement:[elem getElement]];
}

@end

@implementation V2JOVTextElem

+ (Class)recordClass {
  return [JOVTextElem class];
}

JOV_RECORD_GETTER(JOVTextElem, NSString*, text)

- (void)setText:(NSString*)text {
  RecordOf<JOVTextElem>(self).text = text;
}

- (NSString*)description {
  return [NSString stringWithFormat:@"V2JOVTextElem = text:%@", self.text];
}

@end

@implementation V2JOVCustomElem

+ (Class)recordClass {
  return [JOVCustomElem class];
}

JOV_RECORD_GETTER(JOVCustomElem, NSData*, data)

- (void)setData:(NSData*)data {
  RecordOf<JOVCustomElem>(self).data = data;
}

JOV_RECORD_GETTER(JOVCustomElem, NSString*, desc)

- (void)setDesc:(NSString*)desc {
  RecordOf<JOVCustomElem>(self).desc = desc;
}

JOV_RECORD_GETTER(JOVCustomElem, NSString*, extension)

- (void)setExtension:(NSString*)extension {
  RecordOf<JOVCustomElem>(self).extension = extension;
}

- (NSString*)description {
  return [NSString
      stringWithFormat:@"V2JOVCustomElem = data:%@ desc:%@ extension:%@",
                       self.data, self.desc, self.extension];
}

@end

@implementation V2JOVImage

- (instancetype)init {
  if ((self = [super init]))
    _image = [[JOVImage alloc] init];
  return self;
}

- (instancetype)initWithImage:(JOVImage*)image {
  if ((self = [super init]))
    _image = [image retain];
  return self;
}

- (void)dealloc {
  [_image release];
  [super dealloc];
}

- (JOVImage*)getImage {
  return _image;
}

- (NSString*)uuid {
  return _image.uuid;
}

- (NSString*)url {
  return _image.url;
}

- (NSInteger)type {
  return static_cast<NSInteger>(_image.type);
}

- (int)size {
  return _image.size;
}

- (int)width {
  return _image.width;
}

- (int)height {
  return _image.height;
}

- (NSString*)description {
  return [NSString
      stringWithFormat:@"V2JOVImage = uuid:%@ type:%ld size:%d width:%d "
                       @"height:%d",
                       self.uuid, static_cast<long>(self.type), self.size,
                       self.width, self.height];
}

@end

@implementation V2JOVImageElem

+ (Class)recordClass {
  return [JOVImageElem class];
}

- (NSString*)path {
  return RecordOf<JOVImageElem>(self).originImageFilePath;
}

- (NSArray*)imageList {
  JOVImageElem* record = RecordOf<JOVImageElem>(self);
  NSMutableArray* list = [NSMutableArray array];
  AddImage(list, V2JOV_IMAGE_TYPE_ORIGIN, record.originImageUuid,
           record.originImageUrl, record.originImageFileSize,
           record.originImageWidth, record.originImageHeight);
  AddImage(list, V2JOV_IMAGE_TYPE_THUMB, record.thumbImageUuid,
           record.thumbImageUrl, record.thumbImageFileSize,
           record.thumbImageWidth, record.thumbImageHeight);
  AddImage(list, V2JOV_IMAGE_TYPE_LARGE, record.largeImageUuid,
           record.largeImageUrl, record.largeImageFileSize,
           record.largeImageWidth, record.largeImageHeight);
  return list;
}

- (NSString*)description {
  return [NSString stringWithFormat:@"V2JOVImageElem = path:%@ imageList:%@",
                                    self.path, self.imageList];
}

@end

@implementation V2JOVSoundElem

+ (Class)recordClass {
  return [JOVSoundElem class];
}

JOV_RECORD_GETTER(JOVSoundElem, NSString*, path)
JOV_RECORD_GETTER(JOVSoundElem, NSString*, uuid)
JOV_RECORD_GETTER(JOVSoundElem, int, dataSize)
JOV_RECORD_GETTER(JOVSoundElem, int, duration)

- (NSString*)description {
  return [NSString
      stringWithFormat:@"V2JOVSoundElem = path:%@ uuid:%@ dataSize:%d "
                       @"duration:%d ",
                       self.path, self.uuid, self.dataSize, self.duration];
}

@end

@implementation V2JOVVideoElem

+ (Class)recordClass {
  return [JOVVideoElem class];
}

JOV_RECORD_GETTER(JOVVideoElem, NSString*, videoPath)
JOV_RECORD_GETTER(JOVVideoElem, NSString*, videoUUID)
JOV_RECORD_GETTER(JOVVideoElem, int, videoSize)
JOV_RECORD_GETTER(JOVVideoElem, NSString*, videoType)
JOV_RECORD_GETTER(JOVVideoElem, int, duration)
JOV_RECORD_GETTER(JOVVideoElem, NSString*, snapshotPath)
JOV_RECORD_GETTER(JOVVideoElem, NSString*, snapshotUUID)
JOV_RECORD_GETTER(JOVVideoElem, int, snapshotSize)
JOV_RECORD_GETTER(JOVVideoElem, int, snapshotWidth)
JOV_RECORD_GETTER(JOVVideoElem, int, snapshotHeight)

- (NSString*)description {
  // The colon after videoType is the full-width one (U+FF1A).
  const unichar full_width_colon = 0xFF1A;
  return [NSString
      stringWithFormat:@"V2JOVVideoElem = videoPath:%@ snapshotPath:%@ "
                       @"videoUUID:%@ videoSize:%d videoType%@%@ duration:%d "
                       @"snapshotUUID:%@ snapshotSize:%d snapshotWidth:%d "
                       @"snapshotHeight:%d",
                       self.videoPath, self.snapshotPath, self.videoUUID,
                       self.videoSize,
                       [NSString stringWithCharacters:&full_width_colon
                                               length:1],
                       self.videoType, self.duration, self.snapshotUUID,
                       self.snapshotSize, self.snapshotWidth,
                       self.snapshotHeight];
}

@end

@implementation V2JOVFileElem

+ (Class)recordClass {
  return [JOVFileElem class];
}

JOV_RECORD_GETTER(JOVFileElem, NSString*, path)
JOV_RECORD_GETTER(JOVFileElem, NSString*, uuid)
JOV_RECORD_GETTER(JOVFileElem, NSString*, filename)
JOV_RECORD_GETTER(JOVFileElem, int, fileSize)

- (NSString*)description {
  return [NSString
      stringWithFormat:@"V2JOVFileElem = path:%@ uuid:%@ filename:%@ "
                       @"fileSize:%d",
                       self.path, self.uuid, self.filename, self.fileSize];
}

@end

@implementation V2JOVLocationElem

+ (Class)recordClass {
  return [JOVLocationElem class];
}

JOV_RECORD_GETTER(JOVLocationElem, NSString*, desc)

// A view without a location record answers 0: a floating-point answer of
// nil is not 0 on every runtime.
- (double)longitude {
  JOVLocationElem* record = RecordOf<JOVLocationElem>(self);
  return record ? record.longitude : 0;
}

- (double)latitude {
  JOVLocationElem* record = RecordOf<JOVLocationElem>(self);
  return record ? record.latitude : 0;
}

- (NSString*)description {
  return [NSString
      stringWithFormat:@"V2JOVLocationElem = desc:%@ longitude:%f latitude:%f",
                       self.desc, self.longitude, self.latitude];
}

@end

@implementation V2JOVFaceElem

+ (Class)recordClass {
  return [JOVFaceElem class];
}

JOV_RECORD_GETTER(JOVFaceElem, int, index)
JOV_RECORD_GETTER(JOVFaceElem, NSData*, data)

- (NSString*)description {
  return [NSString stringWithFormat:@"V2JOVFaceElem = index:%d data:%@",
                                    self.index, self.data];
}

@end

@implementation V2JOVMergerElem

// A merger view made by the host holds a merger record, whose fields its
// properties read.
+ (Class)recordClass {
  return [JOVMergerElem class];
}

- (BOOL)layersOverLimit {
  return RecordOf<JOVMergerElem>(self).layerOverLimit;
}

JOV_RECORD_GETTER(JOVMergerElem, NSString*, title)
JOV_RECORD_GETTER(JOVMergerElem, NSArray*, abstractList)

- (NSString*)description {
  return [NSString
      stringWithFormat:@"V2JOVMergerElem = layersOverLimit:%d title:%@ "
                       @"abstractList:%@",
                       self.layersOverLimit, self.title, self.abstractList];
}

@end

@implementation V2JOVGroupChangeInfo

- (instancetype)init {
  if ((self = [super init]))
    _info = [[JOVGroupChangeInfo alloc] init];
  return self;
}

- (instancetype)initWithGroupChangeInfo:(JOVGroupChangeInfo*)info {
  if ((self = [super init]))
    _info = [info retain];
  return self;
}

- (void)dealloc {
  [_info release];
  [super dealloc];
}

- (JOVGroupChangeInfo*)getGroupChangeInfo {
  return _info;
}

- (NSInteger)type {
  return _info.nativeType;
}

- (void)setType:(NSInteger)type {
  _info.nativeType = static_cast<int32_t>(type);
}

- (NSString*)value {
  return _info.value;
}

- (void)setValue:(NSString*)value {
  _info.value = value;
}

- (NSString*)key {
  return _info.key;
}

- (void)setKey:(NSString*)key {
  _info.key = key;
}

- (NSString*)description {
  return [NSString
      stringWithFormat:@"V2JOVGroupChangeInfo = type:%ld value:%@ key:%@",
                       static_cast<long>(self.type), self.value, self.key];
}

@end

@implementation V2JOVGroupMemberChangeInfo

- (instancetype)init {
  if ((self = [super init]))
    _info = [[JOVGroupMemberChangeInfo alloc] init];
  return self;
}

- (instancetype)initWithGroupMemberChangeInfo:(JOVGroupMemberChangeInfo*)info {
  if ((self = [super init]))
    _info = [info retain];
  return self;
}

- (void)dealloc {
  [_info release];
  [super dealloc];
}

- (JOVGroupMemberChangeInfo*)getGroupMemberChangeInfo {
  return _info;
}

- (NSString*)userID {
  return _info.userID;
}

- (void)setUserID:(NSString*)userID {
  _info.userID = userID;
}

- (uint32_t)muteTime {
  return _info.muteTime;
}

- (void)setMuteTime:(uint32_t)muteTime {
  _info.muteTime = muteTime;
}

- (NSString*)description {
  return [NSString
      stringWithFormat:@"V2JOVGroupMemberChangeInfo = userID:%@ muteTime:%u",
                       self.userID, self.muteTime];
}

@end

@implementation V2JOVGroupTipsElem

+ (Class)recordClass {
  return [JOVGroupTipsElem class];
}

JOV_RECORD_GETTER(JOVGroupTipsElem, NSString*, groupID)

- (NSInteger)type {
  return
      [JOVConvert convertToOCGroupTipsType:static_cast<im::GroupTipsType>(
                                               RecordOf<JOVGroupTipsElem>(self)
                                                   .nativeType)];
}

- (V2JOVGroupMemberInfo*)opMember {
  return [[[V2JOVGroupMemberInfo alloc]
      initWithGroupMemberInfo:RecordOf<JOVGroupTipsElem>(self).opMember]
      autorelease];
}

- (NSArray*)memberList {
  NSMutableArray* list = [NSMutableArray array];
  for (id member in RecordOf<JOVGroupTipsElem>(self).memberList) {
    [list addObject:[[[V2JOVGroupMemberInfo alloc]
                        initWithGroupMemberInfo:member] autorelease]];
  }
  return list;
}

- (NSArray*)groupChangeInfoList {
  NSMutableArray* list = [NSMutableArray array];
  for (id info in RecordOf<JOVGroupTipsElem>(self).groupChangeInfoList) {
    [list addObject:[[[V2JOVGroupChangeInfo alloc] initWithGroupChangeInfo:info]
                        autorelease]];
  }
  return list;
}

- (NSArray*)memberChangeInfoList {
  NSMutableArray* list = [NSMutableArray array];
  for (id info in RecordOf<JOVGroupTipsElem>(self).memberChangeInfoList) {
    [list addObject:[[[V2JOVGroupMemberChangeInfo alloc]
                        initWithGroupMemberChangeInfo:info] autorelease]];
  }
  return list;
}

JOV_RECORD_GETTER(JOVGroupTipsElem, uint32_t, memberCount)

- (NSString*)description {
  return [NSString
      stringWithFormat:@"V2JOVGroupTipsElem = groupID:%@ type:%ld opMember:%@ "
                       @"memberList:%@ groupChangeInfoList:%@ "
                       @"memberChangeInfoList:%@ memberCount:%d",
                       self.groupID, static_cast<long>(self.type),
                       self.opMember, self.memberList, self.groupChangeInfoList,
                       self.memberChangeInfoList,
                       static_cast<int>(self.memberCount)];
}

@end
