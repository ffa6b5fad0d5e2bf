#ifndef PLATFORM_IOS_SRC_V2JOV_MANAGER_SIGNALING_H_
#define PLATFORM_IOS_SRC_V2JOV_MANAGER_SIGNALING_H_

#import <Foundation/Foundation.h>

#include <stdint.h>

#import "platform/ios/src/v2jov_manager.h"

// Signaling: call-style invitations carried by ordinary messages. An inviter
// invites one user, or members of a group; each invitee accepts or rejects;
// the inviter may cancel; an invitation nobody answers times out. Each step
// is one custom message whose only element holds the signal, a JSON object.
// Both sides keep the invitations still open, in memory, for the login that
// made or received them, and tell the host of every step through the
// signaling listeners, on the main queue.

@class V2JOVMessage;
@class V2JOVOfflinePushInfo;

// The kind of a signal, the value of V2JOVSignalingInfo's actionType.
#ifdef __cplusplus
enum class SignalingActionType : int64_t {
  kInvite = 1,
  // The inviter withdraws the invitation.
  kCancel = 2,
  kAccept = 3,
  kReject = 4,
  // The invitation timed out for the invitees the signal lists.
  kTimeout = 5,
};
#endif

// One signal, or one open invitation.
@interface V2JOVSignalingInfo : NSObject {
 @private
  NSString* _inviteID;
  NSString* _groupID;
  NSString* _inviter;
  NSMutableArray* _inviteeList;
  NSString* _data;
  uint32_t _timeout;
  int64_t _actionType;
  BOOL _onlineUserOnly;
  V2JOVOfflinePushInfo* _offlinePushInfo;
}
@property(nonatomic, retain) NSString* inviteID;
// nil or empty for a one-to-one invitation.
@property(nonatomic, retain) NSString* groupID;
@property(nonatomic, retain) NSString* inviter;
// The invitees; of an open invitation on the inviter's side, those that
// have not answered yet.
@property(nonatomic, retain) NSMutableArray<NSString*>* inviteeList;
// The host's text of the signal.
@property(nonatomic, retain) NSString* data;
// Seconds an invitee has to answer; 0 for no limit.
@property(nonatomic, assign) uint32_t timeout;
// A SignalingActionType.
@property(nonatomic, assign) int64_t actionType;
// The carrier message reaches online users only.
@property(nonatomic, assign) BOOL onlineUserOnly;
@property(nonatomic, retain) V2JOVOfflinePushInfo* offlinePushInfo;
@end

// Every method is optional; each is called on the main queue.
@protocol V2JOVSignalingListener <NSObject>
@optional
- (void)onReceiveNewInvitation:(NSString*)inviteID
                       inviter:(NSString*)inviter
                       groupID:(NSString*)groupID
                   inviteeList:(NSArray<NSString*>*)inviteeList
                          data:(NSString*)data;
- (void)onInviteeAccepted:(NSString*)inviteID
                  invitee:(NSString*)invitee
                     data:(NSString*)data;
- (void)onInviteeRejected:(NSString*)inviteID
                  invitee:(NSString*)invitee
                     data:(NSString*)data;
- (void)onInvitationCancelled:(NSString*)inviteID
                      inviter:(NSString*)inviter
                         data:(NSString*)data;
// The invitation timed out for these invitees.
- (void)onInvitationTimeout:(NSString*)inviteID
                inviteeList:(NSArray<NSString*>*)inviteeList;
@end

@interface V2JOVManager (Signaling)

// The open invitations by invite id, of the current login. Main queue only.
@property(nonatomic, readonly) NSMutableDictionary* invitations;

// The listener is kept weakly; adding it twice makes it hear each event
// twice, and each remove takes away one entry. Both take effect at once,
// from any thread; a listener may add or remove listeners while it is
// called (the current event still reaches those it was meant for).
- (void)addSignalingListener:(id<V2JOVSignalingListener>)listener;
- (void)removeSignalingListener:(id<V2JOVSignalingListener>)listener;

// Invites one user and returns the invite id (nil, with the failure block
// called at once, when refused: an empty invitee, a negative timeout, nobody
// logged in). Once the invitation is sent the invitation is open and the
// success block runs; a timeout above 0 ends it for the invitees that did
// not answer in time.
- (NSString*)invite:(NSString*)invitee
               data:(NSString*)data
     onlineUserOnly:(BOOL)onlineUserOnly
    offlinePushInfo:(V2JOVOfflinePushInfo*)offlinePushInfo
            timeout:(int)timeout
               succ:(V2JOVSucc)succ
               fail:(V2JOVFail)fail;
// Invites members of a group, in a message to the group.
- (NSString*)inviteInGroup:(NSString*)groupID
               inviteeList:(NSArray<NSString*>*)inviteeList
                      data:(NSString*)data
            onlineUserOnly:(BOOL)onlineUserOnly
                   timeout:(int)timeout
                      succ:(V2JOVSucc)succ
                      fail:(V2JOVFail)fail;
// Withdraws an open invitation of the user's. 8010 for an invitation that
// is not open, 8011 for one of another user's. An invitation whose cancel
// could not be sent stays open.
- (void)cancel:(NSString*)inviteID
          data:(NSString*)data
          succ:(V2JOVSucc)succ
          fail:(V2JOVFail)fail;
// Answers an open invitation the user is invited to (8010 otherwise).
- (void)accept:(NSString*)inviteID
          data:(NSString*)data
          succ:(V2JOVSucc)succ
          fail:(V2JOVFail)fail;
- (void)reject:(NSString*)inviteID
          data:(NSString*)data
          succ:(V2JOVSucc)succ
          fail:(V2JOVFail)fail;

// The signal a message carries; nil for a message that carries none (or a
// malformed one).
- (V2JOVSignalingInfo*)getSignallingInfo:(V2JOVMessage*)msg;

// Opens an invitation the host learnt of by other means (an offline push):
// 6017 at once for a record without id, inviter or invitees; 8012 when an
// invitation with its id is open already. No listener hears of it and no
// timer starts.
- (void)addInvitedSignaling:(V2JOVSignalingInfo*)signalingInfo
                       succ:(V2JOVSucc)succ
                       fail:(V2JOVFail)fail;

@end

#endif  // PLATFORM_IOS_SRC_V2JOV_MANAGER_SIGNALING_H_
