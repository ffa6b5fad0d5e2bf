#import "platform/ios/src/jov_elem.h"

#import "platform/ios/src/jov_message.h"

@implementation JOVElem

@synthesize nativeElementType = _nativeElementType;
@synthesize elementIndex = _elementIndex;

- (JOVMessage*)message {
  return [[_message.Get().get() retain] autorelease];
}

- (void)setMessage:(JOVMessage*)message {
  _message = jov::compat::Weak<JOVMessage*>(message);
}

- (im::MessageKey)messageKey {
  return _messageKey;
}

- (void)setMessageKey:(im::MessageKey)messageKey {
  _messageKey = messageKey;
}

@end

@implementation JOVTextElem

@synthesize text = _text;

- (instancetype)init {
  if ((self = [super init])) {
    _nativeElementType = static_cast<int32_t>(im::ElementType::kText);
    self.text = nil;
  }
  return self;
}

- (void)dealloc {
  [_text release];
  [super dealloc];
}

@end

@implementation JOVCustomElem

@synthesize data = _data;
@synthesize desc = _desc;
@synthesize extension = _extension;

- (instancetype)init {
  if ((self = [super init])) {
    _nativeElementType = static_cast<int32_t>(im::ElementType::kCustom);
    self.data = nil;
    self.desc = nil;
    self.extension = nil;
  }
  return self;
}

- (void)dealloc {
  [_data release];
  [_desc release];
  [_extension release];
  [super dealloc];
}

@end

@implementation JOVImageElem

@synthesize originImageUuid = _originImageUuid;
@synthesize originImageUrl = _originImageUrl;
@synthesize originImageFilePath = _originImageFilePath;
@synthesize originImageFileSize = _originImageFileSize;
@synthesize originImageWidth = _originImageWidth;
@synthesize originImageHeight = _originImageHeight;
@synthesize thumbImageUuid = _thumbImageUuid;
@synthesize thumbImageUrl = _thumbImageUrl;
@synthesize thumbImageFileSize = _thumbImageFileSize;
@synthesize thumbImageWidth = _thumbImageWidth;
@synthesize thumbImageHeight = _thumbImageHeight;
@synthesize largeImageUuid = _largeImageUuid;
@synthesize largeImageUrl = _largeImageUrl;
@synthesize largeImageFileSize = _largeImageFileSize;
@synthesize largeImageWidth = _largeImageWidth;
@synthesize largeImageHeight = _largeImageHeight;

- (instancetype)init {
  if ((self = [super init]))
    _nativeElementType = static_cast<int32_t>(im::ElementType::kImage);
  return self;
}

- (void)dealloc {
  [_originImageUuid release];
  [_originImageUrl release];
  [_originImageFilePath release];
  [_thumbImageUuid release];
  [_thumbImageUrl release];
  [_largeImageUuid release];
  [_largeImageUrl release];
  [super dealloc];
}

@end

@implementation JOVSoundElem

@synthesize path = _path;
@synthesize uuid = _uuid;
@synthesize url = _url;
@synthesize dataSize = _dataSize;
@synthesize duration = _duration;
@synthesize businessId = _businessId;
@synthesize downloadFlag = _downloadFlag;

- (instancetype)init {
  if ((self = [super init])) {
    _nativeElementType = static_cast<int32_t>(im::ElementType::kSound);
    self.downloadFlag = static_cast<int32_t>(im::DownloadFlag::kDirectDownload);
  }
  return self;
}

- (void)dealloc {
  [_path release];
  [_uuid release];
  [_url release];
  [super dealloc];
}

@end

@implementation JOVVideoElem

@synthesize videoPath = _videoPath;
@synthesize videoUUID = _videoUUID;
@synthesize videoURL = _videoURL;
@synthesize videoSize = _videoSize;
@synthesize videoType = _videoType;
@synthesize duration = _duration;
@synthesize snapshotPath = _snapshotPath;
@synthesize snapshotUUID = _snapshotUUID;
@synthesize snapshotURL = _snapshotURL;
@synthesize snapshotSize = _snapshotSize;
@synthesize snapshotWidth = _snapshotWidth;
@synthesize snapshotHeight = _snapshotHeight;
@synthesize businessId = _businessId;
@synthesize videoDownloadFlag = _videoDownloadFlag;
@synthesize snapshotDownloadFlag = _snapshotDownloadFlag;

- (instancetype)init {
  if ((self = [super init]))
    _nativeElementType = static_cast<int32_t>(im::ElementType::kVideo);
  return self;
}

- (void)dealloc {
  [_videoPath release];
  [_videoUUID release];
  [_videoURL release];
  [_videoType release];
  [_snapshotPath release];
  [_snapshotUUID release];
  [_snapshotURL release];
  [super dealloc];
}

@end

@implementation JOVFileElem

@synthesize path = _path;
@synthesize uuid = _uuid;
@synthesize url = _url;
@synthesize filename = _filename;
@synthesize fileSize = _fileSize;
@synthesize businessId = _businessId;
@synthesize downloadFlag = _downloadFlag;

- (instancetype)init {
  if ((self = [super init]))
    _nativeElementType = static_cast<int32_t>(im::ElementType::kFile);
  return self;
}

- (void)dealloc {
  [_path release];
  [_uuid release];
  [_url release];
  [_filename release];
  [super dealloc];
}

@end

@implementation JOVLocationElem

@synthesize desc = _desc;
@synthesize longitude = _longitude;
@synthesize latitude = _latitude;

- (instancetype)init {
  if ((self = [super init]))
    _nativeElementType = static_cast<int32_t>(im::ElementType::kLocation);
  return self;
}

- (void)dealloc {
  [_desc release];
  [super dealloc];
}

@end

@implementation JOVFaceElem

@synthesize index = _index;
@synthesize data = _data;

- (instancetype)init {
  if ((self = [super init]))
    _nativeElementType = static_cast<int32_t>(im::ElementType::kFace);
  return self;
}

- (void)dealloc {
  [_data release];
  [super dealloc];
}

@end

@implementation JOVMergerElem

@synthesize title = _title;
@synthesize compatibleText = _compatibleText;
@synthesize abstractList = _abstractList;
@synthesize relayPbKey = _relayPbKey;
@synthesize relayJsonKey = _relayJsonKey;
@synthesize relayBuffer = _relayBuffer;
@synthesize messageNumber = _messageNumber;
@synthesize messageList = _messageList;
@synthesize layerOverLimit = _layerOverLimit;

- (instancetype)init {
  if ((self = [super init]))
    _nativeElementType = static_cast<int32_t>(im::ElementType::kRelay);
  return self;
}

- (void)dealloc {
  [_title release];
  [_compatibleText release];
  [_abstractList release];
  [_relayPbKey release];
  [_relayJsonKey release];
  [_relayBuffer release];
  [_messageList release];
  [super dealloc];
}

@end

@implementation JOVGroupTipsElem

@synthesize groupID = _groupID;
@synthesize nativeType = _nativeType;
@synthesize opMember = _opMember;
@synthesize memberList = _memberList;
@synthesize groupChangeInfoList = _groupChangeInfoList;
@synthesize memberChangeInfoList = _memberChangeInfoList;
@synthesize memberCount = _memberCount;

- (instancetype)init {
  if ((self = [super init])) {
    _nativeElementType = static_cast<int32_t>(im::ElementType::kGroupTips);
    self.memberList = [NSArray array];
    self.groupChangeInfoList = [NSArray array];
    self.memberChangeInfoList = [NSArray array];
  }
  return self;
}

- (void)dealloc {
  [_groupID release];
  [_opMember release];
  [_memberList release];
  [_groupChangeInfoList release];
  [_memberChangeInfoList release];
  [super dealloc];
}

@end

@implementation JOVImage

@synthesize type = _type;
@synthesize uuid = _uuid;
@synthesize url = _url;
@synthesize size = _size;
@synthesize width = _width;
@synthesize height = _height;

- (instancetype)init {
  if ((self = [super init]))
    self.type = 1;
  return self;
}

- (void)dealloc {
  [_uuid release];
  [_url release];
  [super dealloc];
}

@end

@implementation JOVOfflinePushInfo

@synthesize title = _title;
@synthesize desc = _desc;
@synthesize ext = _ext;
@synthesize disablePush = _disablePush;
@synthesize iOSSound = _iOSSound;
@synthesize ignoreIOSBadge = _ignoreIOSBadge;
@synthesize AndroidOPPOChannelID = _AndroidOPPOChannelID;

- (void)dealloc {
  [_title release];
  [_desc release];
  [_ext release];
  [_iOSSound release];
  [_AndroidOPPOChannelID release];
  [super dealloc];
}

@end
