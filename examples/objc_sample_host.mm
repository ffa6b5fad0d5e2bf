// A small Objective-C host of the library, on its public interface: it
// initialises V2JOVManager with a settings directory, prints what its
// listeners hear, logs users in, tries a few operations, logs out and stops
// the library again.
//
//   jov_objc_sample_host [settings directory [server address:port]] [options]
//
// The options are those of sample_host_options.h; the operations tried
// after the logins are the own profile, a changed nickname, and a group
// made and dismissed.
//
// The library keeps its files below the settings directory (made when
// missing; a fresh one under /tmp without one, removed at the end). With a
// server (the stand-in service, say) the library connects to that server
// once the network is reported up, and the host waits until it has
// connected or failed. Without one the library is given a loopback port
// where nothing listens, so that it reaches no other address when the
// network is reported up. Every answer and event arrives on the main queue,
// which this host drains in its main loop, as an application's run loop
// would.

#import <Foundation/Foundation.h>

#include <stdio.h>

#include <chrono>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "sample_host_options.h"
#include "platform/ios/compat/block_holder.h"
#import "platform/ios/compat/home_directory.h"
#import "platform/ios/compat/main_queue.h"
#include "platform/ios/compat/objc_call_scope.h"
#import "platform/ios/src/v2jov_manager.h"

namespace {

constexpr int kAppId = 1400000001;
// The discard port of the loopback interface, where nothing listens.
constexpr uint16_t kNoServerPort = 9;

void Print(const std::string& line) {
  printf("%s\n", line.c_str());
  fflush(stdout);
}

std::string Text(NSString* text) {
  return text ? [text UTF8String] : "";
}

// Runs the main thread's run loop, as any Foundation program does, until
// |done| holds or |seconds| have passed; false on the time-out. The
// library's answers and listener calls arrive through this loop.
bool RunMainQueueUntil(const std::function<bool()>& done, int seconds) {
  NSDate* deadline = [NSDate dateWithTimeIntervalSinceNow:seconds];
  while (!done()) {
    if ([deadline timeIntervalSinceNow] <= 0)
      return false;
    NSAutoreleasePool* pool = [[NSAutoreleasePool alloc] init];
    [[NSRunLoop currentRunLoop]
           runMode:NSDefaultRunLoopMode
        beforeDate:[NSDate dateWithTimeIntervalSinceNow:0.1]];
    [pool drain];
  }
  return true;
}

// The answer of one call, printed under its name when it comes.
class Answer {
 public:
  explicit Answer(std::string name)
      : name_(std::move(name)),
        succ_(^{
          Done(0, nil);
        }),
        fail_(^(int code, NSString* desc) {
          Done(code, desc);
        }),
        succ_with_(^(id value) {
          value_ = [value retain];
          Done(0, nil);
        }) {}
  ~Answer() { [value_ release]; }
  Answer(const Answer&) = delete;
  Answer& operator=(const Answer&) = delete;

  V2JOVSucc succ() const { return succ_.get(); }
  V2JOVFail fail() const { return fail_.get(); }
  template <typename Object>
  void (^succ_with() const)(Object) {
    return reinterpret_cast<void (^)(Object)>(succ_with_.get());
  }

  // Waits for the answer; false when none came within a minute.
  bool Wait() {
    if (RunMainQueueUntil([this] { return done_; }, 60))
      return true;
    Print(name_ + " gave no answer");
    return false;
  }

  int code() const { return code_; }
  id value() const { return value_; }

 private:
  void Done(int code, NSString* desc) {
    done_ = true;
    code_ = code;
    Print(name_ + " answered " + std::to_string(code) + " \"" + Text(desc) +
          "\"");
  }

  std::string name_;
  bool done_ = false;
  int code_ = 0;
  id value_ = nil;
  jov::compat::BlockHolder<void()> succ_;
  jov::compat::BlockHolder<void(int, NSString*)> fail_;
  jov::compat::BlockHolder<void(id)> succ_with_;
};

}  // namespace

// Prints the connection and user events.
@interface JOVSampleListener : NSObject <V2JOVSDKListener> {
 @public
  bool connection_settled_;
  bool forced_offline_;
}
@end

@implementation JOVSampleListener
- (void)onConnecting {
  Print("connection: connecting");
}
- (void)onConnectSuccess {
  Print("connection: connected");
  connection_settled_ = true;
}
- (void)onConnectFailed:(int)code err:(NSString*)err {
  Print("connection: failed " + std::to_string(code) + " " + Text(err));
  connection_settled_ = true;
}
- (void)onKickedOffline {
  Print("user: forced offline");
  forced_offline_ = true;
}
- (void)onUserSigExpired {
  Print("user: signature expired");
}
@end

// Prints the group events this host waits for: the service's notices that a
// group of the user was made and dismissed.
@interface JOVSampleGroupListener : NSObject <V2JOVGroupListener> {
 @public
  NSMutableSet* created_;
  NSMutableSet* dismissed_;
}
@end

@implementation JOVSampleGroupListener
- (instancetype)init {
  if ((self = [super init])) {
    created_ = [[NSMutableSet alloc] init];
    dismissed_ = [[NSMutableSet alloc] init];
  }
  return self;
}
- (void)dealloc {
  [created_ release];
  [dismissed_ release];
  [super dealloc];
}
- (void)onGroupCreated:(NSString*)groupID {
  Print("group: " + Text(groupID) + " created");
  [created_ addObject:groupID];
}
- (void)onGroupDismissed:(NSString*)groupID
                  opUser:(V2JOVGroupMemberInfo*)opUser {
  Print("group: " + Text(groupID) + " dismissed");
  [dismissed_ addObject:groupID];
}
@end

namespace {

void PrintLoginState(V2JOVManager* manager) {
  switch ([manager getLoginStatus]) {
    case V2JOV_STATUS_LOGINED:
      Print("login status: logged in");
      return;
    case V2JOV_STATUS_LOGINING:
      Print("login status: logging in");
      return;
    case V2JOV_STATUS_LOGOUT:
      Print("login status: not logged in");
      return;
  }
}

// The nicknames the host gives the user in turn: the service refuses to
// change a nickname to the one the user has already.
NSString* const kNicknames[] = {@"Sample Host", @"Sample Host 2"};

// Waits for the service's notice of |group_id| in |notices|, as the host
// must before it goes on: the service sends it after its answer, and it
// would otherwise come to a group dismissed or a user logged out already.
void WaitForNotice(NSSet* notices, NSString* group_id, const char* what) {
  if (!RunMainQueueUntil([&] { return [notices containsObject:group_id]; },
                         60)) {
    Print("group: " + Text(group_id) + " not " + what + " within 60 s");
  }
}

// Operations of a logged-in user: the own profile, a new nickname, a group
// made and dismissed.
void TryOperations(V2JOVManager* manager, JOVSampleGroupListener* groups) {
  NSString* self_id = [manager getLoginUser];
  Answer profile("own profile");
  [manager getUsersInfo:@[ self_id ? self_id : @"" ]
                   succ:profile.succ_with<NSArray*>()
                   fail:profile.fail()];
  if (!profile.Wait())
    return;
  V2JOVUserFullInfo* info = [profile.value() firstObject];
  if (info) {
    Print("own nickname: \"" + Text(info.nickName) + "\"");
    info.nickName = [info.nickName isEqualToString:kNicknames[0]]
                        ? kNicknames[1]
                        : kNicknames[0];
    Answer changed("nickname change to \"" + Text(info.nickName) + "\"");
    [manager setSelfInfo:info succ:changed.succ() fail:changed.fail()];
    changed.Wait();
  }

  Answer created("group creation");
  [manager createGroup:GroupType_Public
               groupID:nil
             groupName:@"sample host group"
                  succ:created.succ_with<NSString*>()
                  fail:created.fail()];
  if (!created.Wait() || created.code() != 0)
    return;
  NSString* group_id = created.value();
  WaitForNotice(groups->created_, group_id, "created");
  // Its owner cannot leave it; dismissing it ends it.
  Answer dismissed("dismissing group " + Text(group_id));
  [manager dismissGroup:group_id succ:dismissed.succ() fail:dismissed.fail()];
  if (dismissed.Wait() && dismissed.code() == 0)
    WaitForNotice(groups->dismissed_, group_id, "dismissed");
}

}  // namespace

int main(int argc, char** argv) {
  jov::compat::InitializeObjCRuntime();
  NSAutoreleasePool* pool = [[NSAutoreleasePool alloc] init];
  jov::compat::MainQueue::GetInstance()->BindToCurrentThread();

  sample::Options options;
  if (!sample::ParseOptions(argc, argv, Print, &options)) {
    fputs(sample::Usage(argv[0]).c_str(), stderr);
    return 2;
  }
  if (options.help) {
    fputs(sample::Usage(argv[0]).c_str(), stdout);
    return 0;
  }
  const std::string ignored = sample::CppHostOnlyOptionsGiven(options);
  if (!ignored.empty())
    Print("this host does not send or receive messages; it ignores " + ignored);
  bool temporary = false;
  const std::string directory = sample::SettingsDirectory(
      options.directory, "jov_objc_sample_host", &temporary);
  if (directory.empty()) {
    Print("cannot make a temporary settings directory");
    return 1;
  }
  Print("settings directory: " + directory);
  // The library's Documents and Library/Caches folders go below it.
  jov::compat::SetHomeDirectoryOverride(@(directory.c_str()));

  V2JOVManager* manager = [V2JOVManager sharedInstance];
  Print("library version " + Text([manager getVersion]));

  JOVSampleListener* listener = [[JOVSampleListener alloc] init];
  V2JOVSDKConfig* config = [[[V2JOVSDKConfig alloc] init] autorelease];
  // The library prints its log lines from this level up on the standard
  // output ("JOV: ..."): the Objective-C interface always has it do so. A
  // logListener would hear the same lines again; this host needs none.
  config.logLevel = V2JOV_LOG_WARN;
  V2JOVServerAddress* server = [[[V2JOVServerAddress alloc] init] autorelease];
  server.ip = options.server_ip.empty() ? @"127.0.0.1"
                                        : @(options.server_ip.c_str());
  server.port = options.server_ip.empty() ? kNoServerPort : options.server_port;
  V2JOVPrivatizationInfo* privatization =
      [[[V2JOVPrivatizationInfo alloc] init] autorelease];
  privatization.serverAddressList = @[ server ];
  if (!options.public_key.empty())
    privatization.serverPublicKey = @(options.public_key.c_str());
  config.privatizationInfo = privatization;
  // The id is positive: a refusal means that no data folder can be made or
  // written below the settings directory, where every login would fail.
  JOVSampleGroupListener* groups = [[JOVSampleGroupListener alloc] init];
  if (![manager initSDK:kAppId config:config listener:listener]) {
    Print("initialisation refused: the data folder below " + directory +
          " cannot be made or written");
    [groups release];
    [listener release];
    [pool drain];
    return 1;
  }
  [manager setGroupListener:groups];

  if (!options.server_ip.empty() &&
      !RunMainQueueUntil([&] { return listener->connection_settled_; }, 60)) {
    Print("connection: not settled within 60 s (is the network down?)");
  }

  // A failed login (or one that never answers) makes the exit status 1.
  int status = 0;
  for (const auto& [user_id, user_sig] : options.logins) {
    Print("logging in " + user_id);
    Answer login("login " + user_id);
    [manager login:@(user_id.c_str())
           userSig:@(user_sig.c_str())
              succ:login.succ()
              fail:login.fail()];
    if (!login.Wait() || login.code() != 0)
      status = 1;
    PrintLoginState(manager);
  }

  if (options.operations) {
    if ([manager getLoginStatus] == V2JOV_STATUS_LOGINED)
      TryOperations(manager, groups);
    else
      Print("nobody is logged in: the operations are left out");
  }

  if (options.wait_kickout_seconds > 0) {
    Print("waiting to be forced offline by a login elsewhere");
    if (!RunMainQueueUntil([&] { return listener->forced_offline_; },
                           options.wait_kickout_seconds)) {
      Print("not forced offline within " +
            std::to_string(options.wait_kickout_seconds) + " s");
      status = 1;
    }
    PrintLoginState(manager);
  }

  if ([manager getLoginStatus] == V2JOV_STATUS_LOGINED) {
    Print("logging out " + Text([manager getLoginUser]));
    Answer logout("logout");
    [manager logout:logout.succ() fail:logout.fail()];
    logout.Wait();
    PrintLoginState(manager);
  }

  [manager unInitSDK];
  if (temporary)
    sample::RemoveTemporaryDirectory(directory, Print);
  Print("done");
  [groups release];
  [listener release];
  [pool drain];
  return status;
}
