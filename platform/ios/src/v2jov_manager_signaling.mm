#import "platform/ios/src/v2jov_manager_signaling.h"

#include <stddef.h>
#include <stdint.h>

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "base/bind.h"
#include "base/time/time.h"
#include "core/common/jov_error_code.h"
#include "platform/ios/compat/block_holder.h"
#import "platform/ios/compat/main_queue.h"
#include "platform/ios/compat/md5.h"
#include "platform/ios/compat/random_source.h"
#import "platform/ios/compat/retained.h"
#import "platform/ios/compat/weak.h"
#import "platform/ios/src/jov_arguments.h"
#import "platform/ios/src/jov_completion.h"
#import "platform/ios/src/jov_convert.h"
#import "platform/ios/src/jov_elem.h"
#import "platform/ios/src/jov_engine_observer.h"
#import "platform/ios/src/jov_log.h"
#import "platform/ios/src/jov_message.h"
#import "platform/ios/src/jov_terminal_info.h"
#import "platform/ios/src/jov_weak_proxy.h"
#import "platform/ios/src/v2jov_elem.h"
#import "platform/ios/src/v2jov_manager_internal.h"
#import "platform/ios/src/v2jov_message_options.h"

using jov::compat::BlockHolder;
using jov::compat::Retained;
using jov::compat::Weak;

namespace {

constexpr int kInvalidParameters = im::common::ERR_INVALID_PARAMETERS;
constexpr int kNotLogin = im::common::ERR_NOT_LOGIN;
constexpr int kInvitationInvalid = im::common::ERR_INVITATION_INVALID;
constexpr int kNotBySelf = im::common::ERR_INVITATION_NOT_BY_SELF;
constexpr int kAlreadyExists = im::common::ERR_SIGNALING_ALREADY_EXISTS;
constexpr int kAborted = im::common::ERR_PENDING_REQUEST_ABORTED;

// A received signal is outside input: its size, its encoding, its nesting
// and the number of invitations others can open here, and for how long,
// are bounded. A signal is sent only when a receiver takes it.
constexpr NSUInteger kMaxSignalBytes = 64 * 1024;
// A signal is an object holding one list of strings.
constexpr int kMaxSignalNesting = 4;
constexpr NSUInteger kMaxReceivedInvitations = 1000;
// One inviter's share of the table: nobody fills it for the others.
constexpr NSUInteger kMaxInvitationsPerInviter = 16;
// An invitation received without a timeout is forgotten after this long,
// so that one its inviter never ends does not stay for the whole login; one
// with a timeout that starts no timer here, this long after its inviter
// ended it.
constexpr int64_t kUntimedInvitationLifetimeSeconds = 10 * 60;
// The inviter waits this much longer than its invitees before it ends an
// invitation itself, so that their own timeout signals come first.
constexpr int64_t kInviterGraceSeconds = 5;

using SentBlock = void (^)(V2JOVMessage* message);

bool SameUser(NSString* one, NSString* other) {
  return one.length > 0 && [one isEqualToString:other];
}

// Whether |bytes| are UTF-8 text without a zero byte. The JSON parser
// reads UTF-16 and UTF-32 as well, telling them by their zero bytes (or by
// a byte order mark, which is no UTF-8); text like this it can only read as
// UTF-8, the encoding the nesting check reads.
bool IsUtf8Text(const uint8_t* bytes, size_t size) {
  size_t i = 0;
  while (i < size) {
    const uint8_t lead = bytes[i];
    if (lead == 0)
      return false;
    if (lead < 0x80) {
      ++i;
      continue;
    }
    size_t length = 0;
    uint32_t point = 0;
    uint32_t least = 0;
    if ((lead & 0xE0) == 0xC0) {
      length = 2;
      point = lead & 0x1F;
      least = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
      length = 3;
      point = lead & 0x0F;
      least = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
      length = 4;
      point = lead & 0x07;
      least = 0x10000;
    } else {
      return false;
    }
    if (size - i < length)
      return false;
    for (size_t k = 1; k < length; ++k) {
      const uint8_t next = bytes[i + k];
      if ((next & 0xC0) != 0x80)
        return false;
      point = (point << 6) | (next & 0x3F);
    }
    // Overlong forms, surrogates and values past the last code point.
    if (point < least || (point >= 0xD800 && point <= 0xDFFF) ||
        point > 0x10FFFF) {
      return false;
    }
    i += length;
  }
  return true;
}

// Whether the JSON text |bytes| nests no deeper than |max_depth|, read as
// UTF-8 (in which no byte of a longer character is a quote, a backslash or
// a bracket).
bool NestingWithin(const uint8_t* bytes, size_t size, int max_depth) {
  int depth = 0;
  bool in_string = false;
  bool escaped = false;
  for (size_t i = 0; i < size; ++i) {
    const uint8_t c = bytes[i];
    if (in_string) {
      if (escaped)
        escaped = false;
      else if (c == '\\')
        escaped = true;
      else if (c == '"')
        in_string = false;
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > max_depth)
        return false;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return true;
}

// Reads the optional string |key| of |object| into |value|; false when it
// is there but not a string.
bool ReadString(NSDictionary* object, NSString* key, NSString** value) {
  id found = [object objectForKey:key];
  if (found && ![found isKindOfClass:[NSString class]])
    return false;
  *value = found;
  return true;
}

// Reads the optional number |key| of |object|; false when it is there but
// not a number.
bool ReadNumber(NSDictionary* object, NSString* key, NSNumber** value) {
  id found = [object objectForKey:key];
  if (found && ![found isKindOfClass:[NSNumber class]])
    return false;
  *value = found;
  return true;
}

// Whether a receiver reads the payload |data| at all: not empty, not too
// large, UTF-8, and shallow enough to parse whatever a peer sends. The
// checks read the very bytes the parser then reads.
bool WithinSignalLimits(NSData* data) {
  const uint8_t* bytes = static_cast<const uint8_t*>([data bytes]);
  const size_t size = [data length];
  return size > 0 && size <= kMaxSignalBytes && IsUtf8Text(bytes, size) &&
         NestingWithin(bytes, size, kMaxSignalNesting);
}

// The signal of a payload (autoreleased); nil when the bytes are not one,
// or when any value has another type than the payload's.
V2JOVSignalingInfo* ParseSignal(NSData* data) {
  if (!WithinSignalLimits(data))
    return nil;
  id parsed = nil;
  @try {
    parsed =
        [NSJSONSerialization JSONObjectWithData:data
                                        options:NSJSONReadingMutableContainers
                                          error:nullptr];
  } @catch (NSException* exception) {
    return nil;
  }
  if (![parsed isKindOfClass:[NSDictionary class]])
    return nil;
  NSDictionary* object = parsed;
  NSNumber* business_id = nil;
  if (!ReadNumber(object, @"businessID", &business_id) ||
      [business_id longLongValue] != 1) {
    return nil;
  }
  NSString* invite_id = nil;
  NSString* group_id = nil;
  NSString* inviter = nil;
  NSString* text = nil;
  NSNumber* online_only = nil;
  NSNumber* timeout = nil;
  NSNumber* action_type = nil;
  if (!ReadString(object, @"inviteID", &invite_id) ||
      !ReadString(object, @"groupID", &group_id) ||
      !ReadString(object, @"inviter", &inviter) ||
      !ReadString(object, @"data", &text) ||
      !ReadNumber(object, @"onlineUserOnly", &online_only) ||
      !ReadNumber(object, @"timeout", &timeout) ||
      !ReadNumber(object, @"actionType", &action_type)) {
    return nil;
  }
  const long long seconds = [timeout longLongValue];
  if (seconds < 0 || seconds > UINT32_MAX)
    return nil;
  id invitees = [object objectForKey:@"inviteeList"];
  if (invitees) {
    if (![invitees isKindOfClass:[NSArray class]])
      return nil;
    for (id invitee in invitees) {
      if (![invitee isKindOfClass:[NSString class]])
        return nil;
    }
  }
  V2JOVSignalingInfo* info = [[[V2JOVSignalingInfo alloc] init] autorelease];
  info.inviteID = invite_id;
  info.groupID = group_id;
  info.inviter = inviter;
  info.inviteeList = invitees ? [[invitees mutableCopy] autorelease] : nil;
  info.data = text;
  info.onlineUserOnly = [online_only boolValue];
  info.timeout = static_cast<uint32_t>(seconds);
  info.actionType = [action_type longLongValue];
  return info;
}

// The payload of |info|, pretty-printed JSON in UTF-8; nil when it cannot be
// written.
NSData* SignalPayload(V2JOVSignalingInfo* info) {
  NSMutableDictionary* object = [NSMutableDictionary dictionary];
  [object setObject:[NSNumber numberWithInt:1] forKey:@"businessID"];
  if (info.inviteID.length > 0)
    [object setObject:info.inviteID forKey:@"inviteID"];
  if (info.groupID.length > 0)
    [object setObject:info.groupID forKey:@"groupID"];
  if (info.inviter.length > 0)
    [object setObject:info.inviter forKey:@"inviter"];
  if (info.inviteeList.count > 0)
    [object setObject:info.inviteeList forKey:@"inviteeList"];
  if (info.data.length > 0)
    [object setObject:info.data forKey:@"data"];
  [object setObject:[NSNumber numberWithBool:info.onlineUserOnly]
             forKey:@"onlineUserOnly"];
  [object setObject:[NSNumber numberWithUnsignedInt:info.timeout]
             forKey:@"timeout"];
  [object setObject:[NSNumber numberWithLongLong:info.actionType]
             forKey:@"actionType"];
  if (![NSJSONSerialization isValidJSONObject:object])
    return nil;
  @try {
    return [NSJSONSerialization dataWithJSONObject:object
                                           options:NSJSONWritingPrettyPrinted
                                             error:nullptr];
  } @catch (NSException* exception) {
    return nil;
  }
}

// 32 lower-case hexadecimal digits: the MD5 digest of the user id, the
// monotonic clock's milliseconds and a random value, written one after the
// other.
NSString* MakeInviteID(NSString* user_id) {
  NSString* seed =
      [NSString stringWithFormat:@"%@%llu%ld", user_id,
                                 static_cast<unsigned long long>(tickCount()),
                                 jov::compat::RandomSource::Get()->Random()];
  const jov::compat::Md5Digest digest =
      jov::compat::Md5([JOVConvert convertToNativeString:seed]);
  NSMutableString* text = [NSMutableString stringWithCapacity:32];
  for (uint8_t byte : digest)
    [text appendFormat:@"%02x", byte];
  return text;
}

// A new signal (autoreleased).
V2JOVSignalingInfo* NewSignal(NSString* invite_id,
                              NSString* group_id,
                              NSString* inviter,
                              NSArray* invitees,
                              NSString* data,
                              uint32_t timeout,
                              SignalingActionType type,
                              BOOL online_only) {
  V2JOVSignalingInfo* info = [[[V2JOVSignalingInfo alloc] init] autorelease];
  info.inviteID = invite_id;
  info.groupID = group_id;
  info.inviter = inviter;
  info.inviteeList = invitees ? [[invitees mutableCopy] autorelease] : nil;
  info.data = data;
  info.timeout = timeout;
  info.actionType = static_cast<int64_t>(type);
  info.onlineUserOnly = online_only;
  return info;
}

// Refuses a negative timeout at once, logging |log| with it.
bool CheckTimeout(int timeout, NSString* log, V2JOVFail fail) {
  if (timeout >= 0)
    return true;
  JOV_LOG(im::LogLevel::kError, log, timeout);
  jov::FailNow(fail, kInvalidParameters, @"timeout invalid");
  return false;
}

// The copy of a list that listeners receive (autoreleased).
NSMutableArray* ListForListener(NSArray* list) {
  return list ? [[list mutableCopy] autorelease] : nil;
}

}  // namespace

// ---- The signal record ----

@implementation V2JOVSignalingInfo

@synthesize inviteID = _inviteID;
@synthesize groupID = _groupID;
@synthesize inviter = _inviter;
@synthesize inviteeList = _inviteeList;
@synthesize data = _data;
@synthesize timeout = _timeout;
@synthesize actionType = _actionType;
@synthesize onlineUserOnly = _onlineUserOnly;
@synthesize offlinePushInfo = _offlinePushInfo;

- (void)dealloc {
  [_inviteID release];
  [_groupID release];
  [_inviter release];
  [_inviteeList release];
  [_data release];
  [_offlinePushInfo release];
  [super dealloc];
}

- (NSString*)description {
  return [NSString
      stringWithFormat:@"V2JOVSignalingInfo = inviteID:%@ groupID:%@ "
                       @"inviter:%@ inviteeList:%@ data:%@ timeout:%d "
                       @"actionType:%ld",
                       self.inviteID, self.groupID, self.inviter,
                       self.inviteeList, self.data,
                       static_cast<int>(self.timeout),
                       static_cast<long>(self.actionType)];
}

@end

// ---- The manager's signaling ----

@interface V2JOVManager (SignalingSteps)
- (uint64_t)signalingSession;
// The logged-in user; nil, with |fail| called at once with 6014, when
// nobody is logged in.
- (NSString*)signalingUser:(V2JOVFail)fail;
// Runs |step| on the main queue in the session it was asked in; once that
// session has ended, |fail| answers 6222 instead.
- (void)runSignalingStep:(void (^)(void))step fail:(V2JOVFail)fail;
// Sends |info| as a signal to the group of its group id, else to
// |receiver|; gives it a new invite id first when it has none, and returns
// its id. |succ| receives the message sent.
- (NSString*)sendSignalMsg:(V2JOVSignalingInfo*)info
                  receiver:(NSString*)receiver
                   groupID:(NSString*)groupID
                      succ:(SentBlock)succ
                      fail:(V2JOVFail)fail;
// Sends the invitation |info| to |receiver| or its group; once sent, opens
// it, starts the inviter's timer and echoes it.
- (NSString*)sendInvitation:(V2JOVSignalingInfo*)info
                   receiver:(NSString*)receiver
                 failureLog:(NSString*)failureLog
                       succ:(V2JOVSucc)succ
                       fail:(V2JOVFail)fail;
- (void)doCancel:(NSString*)inviteID
            data:(NSString*)data
            succ:(V2JOVSucc)succ
            fail:(V2JOVFail)fail;
- (void)doResponse:(NSString*)inviteID
              data:(NSString*)data
            accept:(BOOL)accept
              succ:(V2JOVSucc)succ
              fail:(V2JOVFail)fail;
- (void)doAddInvitedSignaling:(V2JOVSignalingInfo*)info
                         succ:(V2JOVSucc)succ
                         fail:(V2JOVFail)fail;
// Calls |call| with each live signaling listener that responds to
// |selector|, over a copy of the list.
- (void)notifySignalingListeners:(SEL)selector call:(void (^)(id))call;
- (void)notifyTimeout:(NSString*)inviteID invitees:(NSArray*)invitees;
// The timers.
- (void)checkInviteTimeout:(V2JOVSignalingInfo*)info;
- (void)inviterTimerFired:(V2JOVSignalingInfo*)info session:(uint64_t)session;
- (void)startInviteeTimer:(V2JOVSignalingInfo*)info user:(NSString*)user;
- (void)inviteeTimerFired:(V2JOVSignalingInfo*)info
                     user:(NSString*)user
                  session:(uint64_t)session;
// Delivers a sent signal to the local message listeners, unless it went to
// online users only.
- (void)simulateReceiveMessage:(V2JOVMessage*)message;
// Removes |invitees| from the open invitation |entry|, and the invitation
// when nobody is left.
- (void)removeInvitees:(NSArray*)invitees from:(V2JOVSignalingInfo*)entry;
// The number of open invitations |inviter| made.
- (NSUInteger)openInvitationsOf:(NSString*)inviter;
// Forgets the received invitation |info|, which starts no invitee timer
// here, once its lifetime is over.
- (void)startReceivedInvitationLifetime:(V2JOVSignalingInfo*)info;
@end

@implementation V2JOVManager (Signaling)

- (NSMutableDictionary*)invitations {
  const uint64_t session = [self signalingSession];
  NSMutableDictionary* table = _state->invitations.get();
  if (_state->invitations_session != session) {
    [table removeAllObjects];
    _state->invitations_session = session;
  }
  return table;
}

- (void)addSignalingListener:(id<V2JOVSignalingListener>)listener {
  if (!listener)
    return;
  JOVWeakProxy* proxy = [JOVWeakProxy proxyWithTarget:listener];
  std::lock_guard<std::mutex> hold(_state->signaling_lock);
  [_state->signaling_listeners.get() addObject:proxy];
}

- (void)removeSignalingListener:(id<V2JOVSignalingListener>)listener {
  Retained<JOVWeakProxy*> removed;
  std::lock_guard<std::mutex> hold(_state->signaling_lock);
  NSMutableArray* list = _state->signaling_listeners.get();
  const NSUInteger count = [list count];
  for (NSUInteger i = 0; i < count; ++i) {
    Retained<id> target =
        Retained<id>::Adopt([[list objectAtIndex:i] newStrongTarget]);
    if (target && [target.get() isEqual:listener]) {
      removed = Retained<JOVWeakProxy*>([list objectAtIndex:i]);
      [list removeObjectAtIndex:i];
      return;
    }
  }
}

- (NSString*)invite:(NSString*)invitee
               data:(NSString*)data
     onlineUserOnly:(BOOL)onlineUserOnly
    offlinePushInfo:(V2JOVOfflinePushInfo*)offlinePushInfo
            timeout:(int)timeout
               succ:(V2JOVSucc)succ
               fail:(V2JOVFail)fail {
  if (invitee.length == 0) {
    JOV_LOG(im::LogLevel::kError, @"invite failed, invitee invalid,invitee:%@",
            invitee);
    jov::FailNow(fail, kInvalidParameters, @"invitee invalid");
    return nil;
  }
  if (!CheckTimeout(timeout, @"invite failed, timeout invalid,timeout:%d",
                    fail)) {
    return nil;
  }
  NSString* user = [self signalingUser:fail];
  if (!user)
    return nil;
  V2JOVSignalingInfo* info = NewSignal(
      nil, nil, user, @[ invitee ], data, static_cast<uint32_t>(timeout),
      SignalingActionType::kInvite, onlineUserOnly);
  info.offlinePushInfo = offlinePushInfo;
  return [self sendInvitation:info
                     receiver:invitee
                   failureLog:@"invite failed"
                         succ:succ
                         fail:fail];
}

- (NSString*)inviteInGroup:(NSString*)groupID
               inviteeList:(NSArray<NSString*>*)inviteeList
                      data:(NSString*)data
            onlineUserOnly:(BOOL)onlineUserOnly
                   timeout:(int)timeout
                      succ:(V2JOVSucc)succ
                      fail:(V2JOVFail)fail {
  if (groupID.length == 0) {
    JOV_LOG(im::LogLevel::kError, @"invite failed, groupID invalid, groupID:%@",
            groupID);
    jov::FailNow(fail, kInvalidParameters, @"groupID invalid");
    return nil;
  }
  // Every invitee is a user id: the list travels as a list of strings.
  std::vector<std::string> invitees;
  if (inviteeList.count == 0 || !jov::NativeStrings(inviteeList, &invitees)) {
    JOV_LOG(im::LogLevel::kError,
            @"invite failed, inviteeList invalid, inviteeList:%@", inviteeList);
    jov::FailNow(fail, kInvalidParameters, @"inviteeList invalid");
    return nil;
  }
  if (!CheckTimeout(timeout, @"invite failed, timeout invalid, timeout:%d",
                    fail)) {
    return nil;
  }
  NSString* user = [self signalingUser:fail];
  if (!user)
    return nil;
  V2JOVSignalingInfo* info = NewSignal(
      nil, groupID, user, inviteeList, data, static_cast<uint32_t>(timeout),
      SignalingActionType::kInvite, onlineUserOnly);
  return [self sendInvitation:info
                     receiver:nil
                   failureLog:@"inviteInGroup failed"
                         succ:succ
                         fail:fail];
}

- (void)cancel:(NSString*)inviteID
          data:(NSString*)data
          succ:(V2JOVSucc)succ
          fail:(V2JOVFail)fail {
  if (inviteID.length == 0) {
    jov::FailNow(fail, kInvalidParameters, @"inviteID invalid");
    return;
  }
  Retained<NSString*> invite_id(inviteID);
  Retained<NSString*> text(data);
  BlockHolder<void()> on_succ(succ);
  BlockHolder<void(int, NSString*)> on_fail(fail);
  [self
      runSignalingStep:^{
        [self doCancel:invite_id.get()
                  data:text.get()
                  succ:on_succ.get()
                  fail:on_fail.get()];
      }
                  fail:fail];
}

- (void)accept:(NSString*)inviteID
          data:(NSString*)data
          succ:(V2JOVSucc)succ
          fail:(V2JOVFail)fail {
  if (inviteID.length == 0) {
    JOV_LOG(im::LogLevel::kError, @"accept invite failed, inviteID invalid");
    jov::FailNow(fail, kInvalidParameters, @"inviteID invalid");
    return;
  }
  [self postResponse:inviteID data:data accept:YES succ:succ fail:fail];
}

- (void)reject:(NSString*)inviteID
          data:(NSString*)data
          succ:(V2JOVSucc)succ
          fail:(V2JOVFail)fail {
  JOV_LOG(im::LogLevel::kInfo, @"reject invite,inviteID:%@", inviteID);
  if (inviteID.length == 0) {
    jov::FailNow(fail, kInvalidParameters, @"inviteID invalid");
    return;
  }
  [self postResponse:inviteID data:data accept:NO succ:succ fail:fail];
}

- (void)postResponse:(NSString*)inviteID
                data:(NSString*)data
              accept:(BOOL)accept
                succ:(V2JOVSucc)succ
                fail:(V2JOVFail)fail {
  Retained<NSString*> invite_id(inviteID);
  Retained<NSString*> text(data);
  BlockHolder<void()> on_succ(succ);
  BlockHolder<void(int, NSString*)> on_fail(fail);
  [self
      runSignalingStep:^{
        [self doResponse:invite_id.get()
                    data:text.get()
                  accept:accept
                    succ:on_succ.get()
                    fail:on_fail.get()];
      }
                  fail:fail];
}

- (V2JOVSignalingInfo*)getSignallingInfo:(V2JOVMessage*)msg {
  if (!msg) {
    JOV_LOG(im::LogLevel::kError, @"getSignallingInfo failed, msg is nil");
    return nil;
  }
  if (msg.elemType != V2JOV_ELEM_TYPE_CUSTOM)
    return nil;
  return ParseSignal(msg.customElem.data);
}

- (void)addInvitedSignaling:(V2JOVSignalingInfo*)signalingInfo
                       succ:(V2JOVSucc)succ
                       fail:(V2JOVFail)fail {
  // An empty id could never be answered: cancel, accept and reject refuse
  // it.
  if (!signalingInfo || signalingInfo.inviteID.length == 0 ||
      signalingInfo.inviter.length == 0 ||
      signalingInfo.inviteeList.count == 0) {
    JOV_LOG(im::LogLevel::kError,
            @"addInvitedSignaling failed,signallingInfo is invalid");
    jov::FailNow(fail, kInvalidParameters, @"signallingInfo invalid");
    return;
  }
  Retained<V2JOVSignalingInfo*> info(signalingInfo);
  BlockHolder<void()> on_succ(succ);
  BlockHolder<void(int, NSString*)> on_fail(fail);
  [self
      runSignalingStep:^{
        [self doAddInvitedSignaling:info.get()
                               succ:on_succ.get()
                               fail:on_fail.get()];
      }
                  fail:fail];
}

// ---- Received signals ----

- (void)onRecvNewMessage:(V2JOVMessage*)msg {
  V2JOVSignalingInfo* info = [self getSignallingInfo:msg];
  if (!info ||
      info.actionType < static_cast<int64_t>(SignalingActionType::kInvite) ||
      info.actionType > static_cast<int64_t>(SignalingActionType::kTimeout) ||
      info.inviteID.length == 0) {
    return;
  }
  const SignalingActionType type =
      static_cast<SignalingActionType>(info.actionType);
  NSString* sender = msg.sender;
  NSString* invite_id = info.inviteID;
  NSMutableDictionary* table = self.invitations;
  V2JOVSignalingInfo* entry = [table objectForKey:invite_id];
  NSArray* invitees = info.inviteeList;

  switch (type) {
    case SignalingActionType::kInvite: {
      // Only the inviter invites; nobody else replaces an open invitation
      // (or could then cancel it in the inviter's name).
      if (!SameUser(sender, info.inviter) ||
          (entry && !SameUser(sender, entry.inviter))) {
        return;
      }
      if (info.timeout != 0) {
        NSDate* now =
            [NSDate dateWithTimeIntervalSince1970:static_cast<NSTimeInterval>(
                                                      [self getServerTime])];
        if ([now timeIntervalSinceDate:msg.timestamp] > info.timeout) {
          JOV_LOG(im::LogLevel::kInfo, @"invite is timeout");
          return;
        }
      }
      if (!entry && table.count >= kMaxReceivedInvitations) {
        JOV_LOG(im::LogLevel::kWarn,
                @"too many open invitations, invite ignored,inviteID:%@",
                invite_id);
        return;
      }
      if (!entry &&
          [self openInvitationsOf:sender] >= kMaxInvitationsPerInviter) {
        JOV_LOG(im::LogLevel::kWarn,
                @"too many open invitations of one inviter, invite "
                @"ignored,inviteID:%@ inviter:%@",
                invite_id, sender);
        return;
      }
      [table setObject:info forKey:invite_id];
      NSString* user = [self getLoginUser];
      if (user.length > 0 && [invitees containsObject:user] &&
          info.timeout != 0) {
        [self startInviteeTimer:info user:user];
      } else {
        [self startReceivedInvitationLifetime:info];
      }
      Retained<V2JOVSignalingInfo*> signal(info);
      [self
          notifySignalingListeners:@selector
          (onReceiveNewInvitation:inviter:groupID:inviteeList:data:)
                              call:^(id listener) {
                                V2JOVSignalingInfo* invitation = signal.get();
                                [listener
                                    onReceiveNewInvitation:invitation.inviteID
                                                   inviter:invitation.inviter
                                                   groupID:invitation.groupID
                                               inviteeList:ListForListener(
                                                               invitation
                                                                   .inviteeList)
                                                      data:invitation.data];
                              }];
      return;
    }
    case SignalingActionType::kCancel: {
      // Only an open invitation is cancelled, and only by its inviter.
      if (!entry || !SameUser(sender, info.inviter) ||
          !SameUser(sender, entry.inviter)) {
        return;
      }
      [table removeObjectForKey:invite_id];
      Retained<V2JOVSignalingInfo*> signal(info);
      [self
          notifySignalingListeners:@selector(onInvitationCancelled:
                                                           inviter:data:)
                              call:^(id listener) {
                                [listener
                                    onInvitationCancelled:signal.get().inviteID
                                                  inviter:signal.get().inviter
                                                     data:signal.get().data];
                              }];
      return;
    }
    case SignalingActionType::kAccept:
    case SignalingActionType::kReject: {
      // An answer comes from the invitee it names, who must still be
      // waited for.
      NSString* invitee = [invitees firstObject];
      if (!SameUser(sender, invitee) || !entry ||
          ![entry.inviteeList containsObject:invitee]) {
        return;
      }
      [self removeInvitees:@[ invitee ] from:entry];
      const bool accepted = type == SignalingActionType::kAccept;
      Retained<V2JOVSignalingInfo*> signal(info);
      Retained<NSString*> answered(invitee);
      [self notifySignalingListeners:accepted ? @selector
                                         (onInviteeAccepted:invitee:data:)
                                              : @selector
                                         (onInviteeRejected:invitee:data:)
                                call:^(id listener) {
                                  if (accepted) {
                                    [listener
                                        onInviteeAccepted:signal.get().inviteID
                                                  invitee:answered.get()
                                                     data:signal.get().data];
                                  } else {
                                    [listener
                                        onInviteeRejected:signal.get().inviteID
                                                  invitee:answered.get()
                                                     data:signal.get().data];
                                  }
                                }];
      return;
    }
    case SignalingActionType::kTimeout: {
      if (!entry || invitees.count == 0)
        return;
      // The inviter ends it for anyone; an invitee only for itself, while
      // it is still waited for.
      const bool by_inviter = SameUser(sender, entry.inviter);
      const bool by_invitee = invitees.count == 1 &&
                              SameUser(sender, [invitees firstObject]) &&
                              [entry.inviteeList containsObject:sender];
      if (!by_inviter && !by_invitee)
        return;
      // Only invitees still waited for time out, each once.
      NSMutableArray* ended = [NSMutableArray array];
      for (NSString* invitee in invitees) {
        if ([entry.inviteeList containsObject:invitee] &&
            ![ended containsObject:invitee]) {
          [ended addObject:invitee];
        }
      }
      if (ended.count == 0)
        return;
      [self removeInvitees:ended from:entry];
      [self notifyTimeout:invite_id invitees:ended];
      return;
    }
  }
}

@end

@implementation V2JOVManager (SignalingSteps)

- (uint64_t)signalingSession {
  return _state->signaling_session.load();
}

- (void)runSignalingStep:(void (^)(void))step fail:(V2JOVFail)fail {
  jov::compat::MainQueue::GetInstance()->Post(imbase::BindOnce(
      [](const Retained<V2JOVManager*>& manager, uint64_t session,
         const BlockHolder<void()>& step,
         const BlockHolder<void(int, NSString*)>& fail) {
        if ([manager.get() signalingSession] != session) {
          if (fail)
            fail(kAborted, @"request aborted");
          return;
        }
        step();
      },
      Retained<V2JOVManager*>(self), [self signalingSession],
      BlockHolder<void()>(step), BlockHolder<void(int, NSString*)>(fail)));
}

- (NSString*)signalingUser:(V2JOVFail)fail {
  NSString* user = [self getLoginUser];
  if (user.length > 0)
    return user;
  JOV_LOG(im::LogLevel::kError, @"not login");
  jov::FailNow(fail, kNotLogin, @"not login");
  return nil;
}

- (NSString*)sendSignalMsg:(V2JOVSignalingInfo*)info
                  receiver:(NSString*)receiver
                   groupID:(NSString*)groupID
                      succ:(SentBlock)succ
                      fail:(V2JOVFail)fail {
  if (info.inviteID.length == 0)
    info.inviteID = MakeInviteID([self getLoginUser]);
  NSData* payload = SignalPayload(info);
  if (!payload) {
    jov::FailNow(fail, kInvalidParameters, @"signal to json data failed");
    return info.inviteID;
  }
  // What every receiver would drop is not sent (nor stored, nor timed).
  if (!WithinSignalLimits(payload)) {
    jov::FailNow(fail, kInvalidParameters,
                 @"signal exceeds the receiver's limits");
    return info.inviteID;
  }
  JOVCustomElem* element = [[[JOVCustomElem alloc] init] autorelease];
  element.data = payload;
  JOVMessage* record = [[[JOVMessage alloc] init] autorelease];
  [record addElement:element];
  V2JOVMessage* message =
      [[[V2JOVMessage alloc] initWithMessage:record] autorelease];
  Retained<V2JOVMessage*> sent(message);
  BlockHolder<void(V2JOVMessage*)> on_sent(succ);
  const bool to_group = groupID.length > 0;
  [self sendMessage:message
             receiver:to_group ? nil : receiver
              groupID:to_group ? groupID : nil
             priority:V2JOV_PRIORITY_NORMAL
       onlineUserOnly:info.onlineUserOnly
      offlinePushInfo:info.offlinePushInfo
             progress:nil
                 succ:^{
                   if (on_sent)
                     on_sent(sent.get());
                 }
                 fail:fail];
  return info.inviteID;
}

- (NSString*)sendInvitation:(V2JOVSignalingInfo*)info
                   receiver:(NSString*)receiver
                 failureLog:(NSString*)failureLog
                       succ:(V2JOVSucc)succ
                       fail:(V2JOVFail)fail {
  const uint64_t session = [self signalingSession];
  Weak<V2JOVManager*> weak_self(self);
  Retained<V2JOVSignalingInfo*> invitation(info);
  Retained<NSString*> log(failureLog);
  BlockHolder<void()> on_succ(succ);
  BlockHolder<void(int, NSString*)> on_fail(fail);
  return [self sendSignalMsg:info
      receiver:receiver
      groupID:info.groupID
      succ:^(V2JOVMessage* message) {
        Retained<V2JOVManager*> manager = weak_self.Get();
        // An invitation sent for a login that has ended opens nothing.
        if (manager && [manager.get() signalingSession] == session) {
          [manager.get().invitations setObject:invitation.get()
                                        forKey:invitation.get().inviteID];
          [manager.get() checkInviteTimeout:invitation.get()];
          [manager.get() simulateReceiveMessage:message];
        }
        if (on_succ)
          on_succ();
      }
      fail:^(int code, NSString* desc) {
        JOV_LOG(im::LogLevel::kError, @"%@,inviteID:%@ code:%d msg:%@",
                log.get(), invitation.get().inviteID, code, desc);
        if (on_fail)
          on_fail(code, desc);
      }];
}

- (void)doCancel:(NSString*)inviteID
            data:(NSString*)data
            succ:(V2JOVSucc)succ
            fail:(V2JOVFail)fail {
  V2JOVSignalingInfo* entry = [self.invitations objectForKey:inviteID];
  if (!entry) {
    JOV_LOG(im::LogLevel::kError,
            @"cancel invite failed\uFF0CinviteID is invalid or invitation has "
            @"been processed");
    jov::FailNow(fail, kInvitationInvalid,
                 @"inviteID invalid or invitation has been processed");
    return;
  }
  NSString* user = [self signalingUser:fail];
  if (!user)
    return;
  if (![entry.inviter isEqualToString:user]) {
    JOV_LOG(im::LogLevel::kError,
            @"cancel invite failed\uFF0Cthe invitation is not initiated by "
            @"yourself");
    jov::FailNow(fail, kNotBySelf,
                 @"the invitation is not initiated by yourself");
    return;
  }
  V2JOVSignalingInfo* signal =
      NewSignal(entry.inviteID, entry.groupID, entry.inviter, entry.inviteeList,
                data, 0, SignalingActionType::kCancel, entry.onlineUserOnly);
  const uint64_t session = [self signalingSession];
  Weak<V2JOVManager*> weak_self(self);
  Retained<V2JOVSignalingInfo*> cancelled(signal);
  Retained<V2JOVSignalingInfo*> open(entry);
  BlockHolder<void()> on_succ(succ);
  BlockHolder<void(int, NSString*)> on_fail(fail);
  [self sendSignalMsg:signal
      receiver:[entry.inviteeList firstObject]
      groupID:entry.groupID
      succ:^(V2JOVMessage* message) {
        Retained<V2JOVManager*> manager = weak_self.Get();
        if (manager && [manager.get() signalingSession] == session) {
          V2JOVSignalingInfo* info = cancelled.get();
          [manager.get()
              notifySignalingListeners:@selector(onInvitationCancelled:
                                                               inviter:data:)
                                  call:^(id listener) {
                                    [listener
                                        onInvitationCancelled:info.inviteID
                                                      inviter:info.inviter
                                                         data:info.data];
                                  }];
          NSMutableDictionary* table = manager.get().invitations;
          if ([table objectForKey:info.inviteID] == open.get())
            [table removeObjectForKey:info.inviteID];
          [manager.get() simulateReceiveMessage:message];
        }
        if (on_succ)
          on_succ();
      }
      fail:^(int code, NSString* desc) {
        // The invitees never learn of a cancel that was not sent: the
        // invitation stays open, and may be cancelled again.
        JOV_LOG(im::LogLevel::kError,
                @"cancel invite failed,inviteID:%@ code:%d msg:%@",
                cancelled.get().inviteID, code, desc);
        if (on_fail)
          on_fail(code, desc);
      }];
}

- (void)doResponse:(NSString*)inviteID
              data:(NSString*)data
            accept:(BOOL)accept
              succ:(V2JOVSucc)succ
              fail:(V2JOVFail)fail {
  NSString* user = [self signalingUser:fail];
  if (!user)
    return;
  V2JOVSignalingInfo* entry = [self.invitations objectForKey:inviteID];
  if (!entry || ![entry.inviteeList containsObject:user]) {
    JOV_LOG(im::LogLevel::kError,
            @"inviteID is invalid or invitation has been processed");
    jov::FailNow(fail, kInvitationInvalid,
                 @"inviteID invalid or invitation has been processed");
    return;
  }
  V2JOVSignalingInfo* signal = NewSignal(
      entry.inviteID, entry.groupID, entry.inviter, @[ user ], data, 0,
      accept ? SignalingActionType::kAccept : SignalingActionType::kReject,
      entry.onlineUserOnly);
  const uint64_t session = [self signalingSession];
  Weak<V2JOVManager*> weak_self(self);
  Retained<V2JOVSignalingInfo*> answer(signal);
  Retained<V2JOVSignalingInfo*> open(entry);
  Retained<NSString*> self_id(user);
  BlockHolder<void()> on_succ(succ);
  BlockHolder<void(int, NSString*)> on_fail(fail);
  [self sendSignalMsg:signal
      receiver:entry.inviter
      groupID:entry.groupID
      succ:^(V2JOVMessage* message) {
        Retained<V2JOVManager*> manager = weak_self.Get();
        if (manager && [manager.get() signalingSession] == session) {
          V2JOVSignalingInfo* info = answer.get();
          NSString* invitee = self_id.get();
          [manager.get()
              notifySignalingListeners:accept ? @selector
                                           (onInviteeAccepted:invitee:data:)
                                              : @selector
                                           (onInviteeRejected:invitee:data:)
                                  call:^(id listener) {
                                    if (accept) {
                                      [listener onInviteeAccepted:info.inviteID
                                                          invitee:invitee
                                                             data:info.data];
                                    } else {
                                      [listener onInviteeRejected:info.inviteID
                                                          invitee:invitee
                                                             data:info.data];
                                    }
                                  }];
          [manager.get() removeInvitees:@[ invitee ] from:open.get()];
          [manager.get() simulateReceiveMessage:message];
        }
        if (on_succ)
          on_succ();
      }
      fail:^(int code, NSString* desc) {
        JOV_LOG(im::LogLevel::kError,
                @"%@ invite failed,inviteID:%@ code:%d msg:%@",
                accept ? @"accept" : @"reject", answer.get().inviteID, code,
                desc);
        if (on_fail)
          on_fail(code, desc);
      }];
}

- (void)doAddInvitedSignaling:(V2JOVSignalingInfo*)info
                         succ:(V2JOVSucc)succ
                         fail:(V2JOVFail)fail {
  NSMutableDictionary* table = self.invitations;
  if ([table objectForKey:info.inviteID]) {
    jov::FailNow(fail, kAlreadyExists,
                 @"the signaling being added already exists");
    return;
  }
  [table setObject:info forKey:info.inviteID];
  if (succ)
    succ();
}

- (void)removeInvitees:(NSArray*)invitees from:(V2JOVSignalingInfo*)entry {
  [entry.inviteeList removeObjectsInArray:invitees];
  if (entry.inviteeList.count > 0)
    return;
  NSMutableDictionary* table = self.invitations;
  if ([table objectForKey:entry.inviteID] == entry)
    [table removeObjectForKey:entry.inviteID];
}

- (NSUInteger)openInvitationsOf:(NSString*)inviter {
  NSUInteger count = 0;
  for (V2JOVSignalingInfo* entry in [self.invitations objectEnumerator]) {
    if (SameUser(inviter, entry.inviter))
      ++count;
  }
  return count;
}

- (void)notifySignalingListeners:(SEL)selector call:(void (^)(id))call {
  NSArray* snapshot = nil;
  {
    std::lock_guard<std::mutex> hold(_state->signaling_lock);
    snapshot = [[_state->signaling_listeners.get() copy] autorelease];
  }
  for (JOVWeakProxy* proxy in snapshot) {
    Retained<id> listener = Retained<id>::Adopt([proxy newStrongTarget]);
    if (listener && [listener.get() respondsToSelector:selector])
      call(listener.get());
  }
}

- (void)notifyTimeout:(NSString*)inviteID invitees:(NSArray*)invitees {
  [self
      notifySignalingListeners:@selector(onInvitationTimeout:inviteeList:)
                          call:^(id listener) {
                            [listener
                                onInvitationTimeout:inviteID
                                        inviteeList:ListForListener(invitees)];
                          }];
}

- (void)simulateReceiveMessage:(V2JOVMessage*)message {
  JOVMessage* record = [message getMessage];
  if (!record || record.IsOnlineOnly)
    return;
  [self engineObserver]->SimulateReceiveNewMessage(record);
}

// ---- Timers ----

- (void)checkInviteTimeout:(V2JOVSignalingInfo*)info {
  if (info.timeout == 0)
    return;
  jov::compat::MainQueue::GetInstance()->PostDelayed(
      imbase::TimeDelta::FromSeconds(static_cast<int64_t>(info.timeout) +
                                     kInviterGraceSeconds),
      imbase::BindOnce(
          [](const Weak<V2JOVManager*>& weak_self,
             const Retained<V2JOVSignalingInfo*>& info, uint64_t session) {
            if (Retained<V2JOVManager*> manager = weak_self.Get())
              [manager.get() inviterTimerFired:info.get() session:session];
          },
          Weak<V2JOVManager*>(self), Retained<V2JOVSignalingInfo*>(info),
          [self signalingSession]));
}

- (void)inviterTimerFired:(V2JOVSignalingInfo*)info session:(uint64_t)session {
  if ([self signalingSession] != session ||
      [self.invitations objectForKey:info.inviteID] != info) {
    return;
  }
  // The invitation itself becomes the timeout signal of those who did not
  // answer.
  info.actionType = static_cast<int64_t>(SignalingActionType::kTimeout);
  info.offlinePushInfo = nil;
  Weak<V2JOVManager*> weak_self(self);
  Retained<V2JOVSignalingInfo*> ended(info);
  void (^finish)(V2JOVMessage*) = ^(V2JOVMessage* message) {
    Retained<V2JOVManager*> manager = weak_self.Get();
    if (!manager || [manager.get() signalingSession] != session)
      return;
    V2JOVSignalingInfo* invitation = ended.get();
    [manager.get() notifyTimeout:invitation.inviteID
                        invitees:invitation.inviteeList];
    NSMutableDictionary* table = manager.get().invitations;
    if ([table objectForKey:invitation.inviteID] == invitation)
      [table removeObjectForKey:invitation.inviteID];
    if (message)
      [manager.get() simulateReceiveMessage:message];
  };
  BlockHolder<void(V2JOVMessage*)> done(finish);
  [self sendSignalMsg:info
      receiver:[info.inviteeList firstObject]
      groupID:info.groupID
      succ:^(V2JOVMessage* message) {
        done(message);
      }
      fail:^(int code, NSString* desc) {
        done(nil);
      }];
}

- (void)startInviteeTimer:(V2JOVSignalingInfo*)info user:(NSString*)user {
  jov::compat::MainQueue::GetInstance()->PostDelayed(
      imbase::TimeDelta::FromSeconds(static_cast<int64_t>(info.timeout)),
      imbase::BindOnce(
          [](const Weak<V2JOVManager*>& weak_self,
             const Retained<V2JOVSignalingInfo*>& info,
             const Retained<NSString*>& user, uint64_t session) {
            if (Retained<V2JOVManager*> manager = weak_self.Get()) {
              [manager.get() inviteeTimerFired:info.get()
                                          user:user.get()
                                       session:session];
            }
          },
          Weak<V2JOVManager*>(self), Retained<V2JOVSignalingInfo*>(info),
          Retained<NSString*>(user), [self signalingSession]));
}

- (void)startReceivedInvitationLifetime:(V2JOVSignalingInfo*)info {
  // One with a timeout is ended by its inviter's or invitees' signals; when
  // none comes, it is forgotten that long after its inviter ended it.
  int64_t lifetime = kUntimedInvitationLifetimeSeconds;
  if (info.timeout != 0)
    lifetime += static_cast<int64_t>(info.timeout) + kInviterGraceSeconds;
  jov::compat::MainQueue::GetInstance()->PostDelayed(
      imbase::TimeDelta::FromSeconds(lifetime),
      imbase::BindOnce(
          [](const Weak<V2JOVManager*>& weak_self,
             const Retained<V2JOVSignalingInfo*>& info, uint64_t session) {
            Retained<V2JOVManager*> manager = weak_self.Get();
            if (!manager || [manager.get() signalingSession] != session)
              return;
            // Renewed since (a new record under the id) or ended: not this
            // timer's any more.
            NSMutableDictionary* table = manager.get().invitations;
            if ([table objectForKey:info.get().inviteID] != info.get())
              return;
            if (info.get().timeout == 0) {
              JOV_LOG(im::LogLevel::kInfo,
                      @"invitation without timeout expired,inviteID:%@",
                      info.get().inviteID);
            } else {
              JOV_LOG(im::LogLevel::kInfo, @"invitation expired,inviteID:%@",
                      info.get().inviteID);
            }
            [table removeObjectForKey:info.get().inviteID];
          },
          Weak<V2JOVManager*>(self), Retained<V2JOVSignalingInfo*>(info),
          [self signalingSession]));
}

- (void)inviteeTimerFired:(V2JOVSignalingInfo*)info
                     user:(NSString*)user
                  session:(uint64_t)session {
  if ([self signalingSession] != session ||
      [self.invitations objectForKey:info.inviteID] != info ||
      ![info.inviteeList containsObject:user]) {
    return;
  }
  V2JOVSignalingInfo* signal =
      NewSignal(info.inviteID, info.groupID, info.inviter, @[ user ], nil, 0,
                SignalingActionType::kTimeout, info.onlineUserOnly);
  Weak<V2JOVManager*> weak_self(self);
  Retained<V2JOVSignalingInfo*> ended(info);
  Retained<NSString*> invitee(user);
  void (^finish)(V2JOVMessage*) = ^(V2JOVMessage* message) {
    Retained<V2JOVManager*> manager = weak_self.Get();
    if (!manager || [manager.get() signalingSession] != session)
      return;
    [manager.get() removeInvitees:@[ invitee.get() ] from:ended.get()];
    [manager.get() notifyTimeout:ended.get().inviteID
                        invitees:@[ invitee.get() ]];
    if (message)
      [manager.get() simulateReceiveMessage:message];
  };
  BlockHolder<void(V2JOVMessage*)> done(finish);
  [self sendSignalMsg:signal
      receiver:info.inviter
      groupID:info.groupID
      succ:^(V2JOVMessage* message) {
        done(message);
      }
      fail:^(int code, NSString* desc) {
        JOV_LOG(im::LogLevel::kInfo,
                @"send timeout signal msg failed,code:%d msg:%@", code, desc);
        done(nil);
      }];
}

@end

@implementation V2JOVManager (SignalingSession)

- (void)startSignalingSession {
  std::lock_guard<std::mutex> hold(_state->signaling_lock);
  _state->signaling_user.clear();
  _state->signaling_session.fetch_add(1);
}

- (void)signalingUserLoggedIn:(const std::string&)user {
  std::lock_guard<std::mutex> hold(_state->signaling_lock);
  if (user == _state->signaling_user)
    return;
  _state->signaling_user = user;
  _state->signaling_session.fetch_add(1);
}

@end
