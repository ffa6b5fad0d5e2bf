#ifndef PLATFORM_IOS_SRC_JOV_CONVERT_H_
#define PLATFORM_IOS_SRC_JOV_CONVERT_H_

#import <Foundation/Foundation.h>

#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

#include "core/include/im_def.h"
#include "core/include/im_group.h"
#include "core/include/im_message.h"
#include "core/include/im_message_element.h"
#include "core/include/im_message_param.h"
#include "core/include/im_relationship.h"

@class JOVCustomElem;
@class JOVElem;
@class JOVFaceElem;
@class JOVFileElem;
@class JOVFriendApplication;
@class JOVGroupApplication;
@class JOVGroupChangeInfo;
@class JOVGroupInfo;
@class JOVGroupMemberChangeInfo;
@class JOVGroupMemberFullInfo;
@class JOVGroupTipsElem;
@class JOVImageElem;
@class JOVLocationElem;
@class JOVMergerElem;
@class JOVMessage;
@class JOVMessageReceipt;
@class JOVOfflinePushInfo;
@class JOVSoundElem;
@class JOVTextElem;
@class JOVVideoElem;

// The one place where the programming interface's records cross into the
// core's data classes and back: class methods only, no state. A conversion
// copies; it calls no engine operation, never fails and never logs. The
// conversions of messages, groups, friends and conversations are added to
// this class beside these basic ones.

@interface JOVConvert : NSObject

// ---- Text and bytes ----
// Every text field of every conversion crosses through the first two, every
// byte field through the other two.

// nil for an empty text, or for bytes that are not UTF-8; otherwise the text
// up to its first zero byte. |text| is only read; nullptr counts as empty.
+ (NSString*)convertToOCString:(const std::string*)text;
// The UTF-8 bytes up to the string's first zero character; empty for nil,
// and for a string that has no UTF-8 form (one holding a lone surrogate).
// Never raises.
+ (std::string)convertToNativeString:(NSString*)text;
// Never nil: empty data for an empty (or null) byte string.
+ (NSData*)convertToOCData:(const std::string*)bytes;
// Exactly the data's bytes, zero bytes included; empty for nil.
+ (std::string)convertToNativeData:(NSData*)data;

// ---- Numbers ----

// Element types 1 (text) to 10 (merged forward) are the same numbers on
// both sides; every other value is 0.
+ (NSInteger)convertToOCElementType:(im::ElementType)type;
+ (im::ElementType)convertToNativeElementType:(NSInteger)type;

// Public levels 3 debug, 4 info, 5 warn and 6 error select the same core
// level; every other value turns the library's log off (core level 0).
+ (im::LogLevel)convertToNativeLogLevel:(NSInteger)level;

// Core login states 1 logged in, 2 logging in and 3 logged out keep their
// number; 4 (logging out) and every other value read as 3.
+ (NSInteger)convertToOCLoginStatus:(int32_t)status;

@end

// Groups, members, applications and friend applications, both ways, and the
// enumerations whose public numbering differs from the core's. Towards the
// core a nil record gives a record of empty strings and zeros; enumerated
// fields of the records cross unchanged (the public classes translate them
// with the maps below).
@interface JOVConvert (GroupAndFriend)

+ (JOVGroupInfo*)convertToOCGroupInfo:(const im::GroupInfo&)info;
// Starts from a default core record; the fields the older record does not
// hold keep their defaults.
+ (im::GroupInfo)convertToNativeGroupInfo:(JOVGroupInfo*)info;
+ (JOVGroupMemberFullInfo*)convertToOCGroupMemberInfo:
    (const im::GroupMemberInfo&)info;
+ (im::GroupMemberInfo)convertToNativeGroupMemberInfo:
    (JOVGroupMemberFullInfo*)info;
// A change of the owner carries the new owner's user id as its value.
+ (JOVGroupChangeInfo*)convertToOCGroupChangeInfo:
    (const im::GroupInfoChangeItem&)item;
+ (im::GroupInfoChangeItem)convertToNativeGroupChangeInfo:
    (JOVGroupChangeInfo*)info;
+ (JOVGroupMemberChangeInfo*)convertToOCGroupMemberChangeInfo:
    (const im::GroupMemberInfoChangeItem&)item;
+ (im::GroupMemberInfoChangeItem)convertToNativeGroupMemberChangeInfo:
    (JOVGroupMemberChangeInfo*)info;
+ (JOVGroupApplication*)convertToOCGroupApplication:
    (const im::GroupApplication&)application;
+ (im::GroupApplication)convertToNativeGroupApplication:
    (JOVGroupApplication*)application;
+ (JOVFriendApplication*)convertToOCFriendApplication:
    (const im::FriendApplication&)application;
+ (im::FriendApplication)convertToNativeFriendApplication:
    (JOVFriendApplication*)application;

// ---- Enumerations ----
// A value the map does not name gives the result noted; no unknown or unset
// value turns into a value that acts ("both ways", "agreed", "joined").

// 0 and 2 normal, 1 high, 3 low; else 0 (unset).
+ (im::MessagePriority)convertToNativePriority:(NSInteger)priority;
// 0 to 3 unchanged; else 0 (no relation).
+ (NSInteger)convertToOCRelationType:(im::RelationType)type;
// 1 one way, 2 both ways; else 0, which names no friend type: a caller
// refuses it rather than send it.
+ (im::FriendType)convertToNativeFriendType:(NSInteger)type;
// 1 received, 2 sent, 3 both; else 0, which names no direction.
+ (im::FriendApplicationType)convertToNativeFriendApplicationType:
    (NSInteger)type;
// 1 to 3 unchanged; else 0 (unknown, not "both").
+ (NSInteger)convertToOCFriendApplicationType:(im::FriendApplicationType)type;
// Core 1 to 7 to public 1 (joined) and 3 to 8 (public 2, invited, has no
// core type of its own); 0 and unknown values give 0 (unknown).
+ (NSInteger)convertToOCGroupTipsType:(im::GroupTipsType)type;
// Public 1 and 2 give core 1 (joined), 3 to 8 give 2 to 7; else 0.
+ (im::GroupTipsType)convertToNativeGroupTipsType:(NSInteger)type;
// Core 1, 2, 3 to public 0, 1, 2; else 0.
+ (NSInteger)convertToOCGroupMessageReceiveOption:
    (im::GroupMessageReceiveOption)option;
// Public 0, 1, 2 to core 1, 2, 3; else 0 (unset).
+ (im::GroupMessageReceiveOption)convertToNativeGroupMessageReceiveOption:
    (NSInteger)option;
// Core 1, 2, 3 to public 0, 1, 2; else 0.
+ (NSInteger)convertToOCUserMessageReceiveOption:
    (im::UserMessageReceiveOption)option;
// Public 0, 1, 2 to core 1, 2, 3; else 0 (unset).
+ (im::UserMessageReceiveOption)convertToNativeUserMessageReceiveOption:
    (NSInteger)option;
// Core 1 join, 2 invitation to public 0, 1; else 0.
+ (NSInteger)convertToOCGroupApplicationType:(im::GroupApplicationType)type;
+ (im::GroupApplicationType)convertToNativeGroupApplicationType:(NSInteger)type;
// Core 1 agree to public 1, 2 refuse to 0; anything else (an application
// not answered yet) to -1, neither agreed nor refused.
+ (NSInteger)convertToOCGroupResponseType:(im::GroupResponseType)type;
// Public 1 agree to core 1, 0 refuse to 2; else 0.
+ (im::GroupResponseType)convertToNativeGroupResponseType:(NSInteger)type;
// Core 1 unhandled, 2 by another, 3 by me to public 0, 1, 2; else 0.
+ (NSInteger)convertToOCGroupResponseStatus:(im::GroupResponseStatus)status;
+ (im::GroupResponseStatus)convertToNativeGroupResponseStatus:(NSInteger)status;
// The result of an invitation or removal, core 1 to 4 to public 0 (failed)
// to 3; else 0 (failed).
+ (NSInteger)convertToOCGroupMemberResult:(int32_t)result;

@end

// Messages, their elements, offline push settings, read receipts and
// mentions, both ways. Towards the platform a null pointer gives nil;
// towards the core a nil record gives an empty one (nil message: a null
// message). A message element of a kind the interface does not model, or
// whose record does not match its type, crosses as a plain element of
// type 0, which carries nothing.
@interface JOVConvert (Message)

+ (JOVMessage*)convertToOCMessage:(const im::Message*)message;
// The message's fields and elements; its id and platform are not read (the
// core derives the one and stamps the other).
+ (std::unique_ptr<im::Message>)convertToNativeMessage:(JOVMessage*)message;

+ (JOVElem*)convertToOCBaseElement:(const im::MessageBaseElement*)element;
+ (std::unique_ptr<im::MessageBaseElement>)convertToNativeBaseElement:
    (JOVElem*)element;
+ (JOVTextElem*)convertToOCTextElement:(const im::TextElement*)element;
+ (std::unique_ptr<im::TextElement>)convertToNativeTextElement:
    (JOVTextElem*)element;
+ (JOVCustomElem*)convertToOCCustomElement:(const im::CustomElement*)element;
+ (std::unique_ptr<im::CustomElement>)convertToNativeCustomElement:
    (JOVCustomElem*)element;
// The image's format and compression are not carried.
+ (JOVImageElem*)convertToOCImageElement:(const im::ImageElement*)element;
+ (std::unique_ptr<im::ImageElement>)convertToNativeImageElement:
    (JOVImageElem*)element;
// Of a core element's download URLs the record keeps the first; towards the
// core a URL that is not empty becomes the only one.
+ (JOVSoundElem*)convertToOCSoundElement:(const im::SoundElement*)element;
+ (std::unique_ptr<im::SoundElement>)convertToNativeSoundElement:
    (JOVSoundElem*)element;
+ (JOVVideoElem*)convertToOCVideoElement:(const im::VideoElement*)element;
+ (std::unique_ptr<im::VideoElement>)convertToNativeVideoElement:
    (JOVVideoElem*)element;
+ (JOVFileElem*)convertToOCFileElement:(const im::FileElement*)element;
+ (std::unique_ptr<im::FileElement>)convertToNativeFileElement:
    (JOVFileElem*)element;
+ (JOVLocationElem*)convertToOCLocationElement:
    (const im::LocationElement*)element;
+ (std::unique_ptr<im::LocationElement>)convertToNativeLocationElement:
    (JOVLocationElem*)element;
+ (JOVFaceElem*)convertToOCFaceElement:(const im::FaceElement*)element;
+ (std::unique_ptr<im::FaceElement>)convertToNativeFaceElement:
    (JOVFaceElem*)element;
// Empty summary lines are left out towards the platform; towards the core
// the message number is the number of messages in the list.
+ (JOVMergerElem*)convertToOCRelayElement:(const im::RelayElement*)element;
+ (std::unique_ptr<im::RelayElement>)convertToNativeRelayElement:
    (JOVMergerElem*)element;
// The group id, tips type, the operator's and the targets' member records,
// the two change lists and the member count.
+ (JOVGroupTipsElem*)convertToOCGroupTipsElement:
    (const im::GroupTipsElement*)element;
+ (std::unique_ptr<im::GroupTipsElement>)convertToNativeGroupTipsElement:
    (JOVGroupTipsElem*)element;

+ (JOVOfflinePushInfo*)convertToOCOfflinePushInfo:
    (const im::MessageOfflinePushInfo*)info;
+ (im::MessageOfflinePushInfo)convertToNativeOfflinePushInfo:
    (JOVOfflinePushInfo*)info;
+ (JOVMessageReceipt*)convertToOCReceiptInfo:(const im::ReceiptInfo*)receipt;
+ (im::ReceiptInfo)convertToNativeReceiptInfo:(JOVMessageReceipt*)receipt;

// The mentioned user ids, kPelix_MesssageAtALL for a mention of everyone;
// nil when no entry names anyone.
+ (NSMutableArray*)convertToOCGroupAtInfo:
    (const std::vector<im::MessageGroupAtInfo>&)list;
// kPelix_MesssageAtALL becomes a mention of everyone; empty strings and
// entries that are not strings are left out.
+ (std::vector<im::MessageGroupAtInfo>)onvertToNativeGroupAtInfo:(NSArray*)list;

@end

#endif  // PLATFORM_IOS_SRC_JOV_CONVERT_H_
