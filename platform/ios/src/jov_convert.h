#ifndef PLATFORM_IOS_SRC_JOV_CONVERT_H_
#define PLATFORM_IOS_SRC_JOV_CONVERT_H_

#import <Foundation/Foundation.h>

#include <stdint.h>

#include <string>

#include "core/include/im_def.h"
#include "core/include/im_group.h"
#include "core/include/im_relationship.h"

@class JOVFriendApplication;
@class JOVGroupApplication;
@class JOVGroupChangeInfo;
@class JOVGroupInfo;
@class JOVGroupMemberChangeInfo;
@class JOVGroupMemberFullInfo;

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
+ (im::GroupApplicationType)convertToNativeGroupApplicationType:
    (NSInteger)type;
// Core 1 agree to public 1, 2 refuse to 0; anything else (an application
// not answered yet) to -1, neither agreed nor refused.
+ (NSInteger)convertToOCGroupResponseType:(im::GroupResponseType)type;
// Public 1 agree to core 1, 0 refuse to 2; else 0.
+ (im::GroupResponseType)convertToNativeGroupResponseType:(NSInteger)type;
// Core 1 unhandled, 2 by another, 3 by me to public 0, 1, 2; else 0.
+ (NSInteger)convertToOCGroupResponseStatus:(im::GroupResponseStatus)status;
+ (im::GroupResponseStatus)convertToNativeGroupResponseStatus:
    (NSInteger)status;
// The result of an invitation or removal, core 1 to 4 to public 0 (failed)
// to 3; else 0 (failed).
+ (NSInteger)convertToOCGroupMemberResult:(int32_t)result;

@end

#endif  // PLATFORM_IOS_SRC_JOV_CONVERT_H_
