#import "platform/ios/src/v2jov_manager.h"

#include <Block.h>
#include <stdarg.h>
#include <stdio.h>
#include <sys/stat.h>

#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "base/no_destructor.h"
#include "core/common/jov_error_code.h"
#include "core/common/util/common_util.h"
#include "core/include/im_config.h"
#import "platform/ios/compat/application.h"
#import "platform/ios/compat/class_lookup.h"
#import "platform/ios/compat/device.h"
#import "platform/ios/compat/home_directory.h"
#include "platform/ios/compat/objc_call_scope.h"
#include "platform/ios/compat/once_guard.h"
#import "platform/ios/compat/user_defaults.h"
#import "platform/ios/src/jov_arguments.h"
#import "platform/ios/src/jov_completion.h"
#import "platform/ios/src/jov_convert.h"
#include "platform/ios/src/jov_engine.h"
#import "platform/ios/src/jov_engine_observer.h"
#import "platform/ios/src/jov_friendship.h"
#import "platform/ios/src/jov_log.h"
#import "platform/ios/src/jov_reachability.h"
#import "platform/ios/src/jov_terminal_info.h"
#import "platform/ios/src/v2jov_group_internal.h"
#import "platform/ios/src/v2jov_manager_internal.h"

NSString* const GroupType_Work = @"Work";
NSString* const GroupType_Public = @"Public";
NSString* const GroupType_Meeting = @"Meeting";
NSString* const GroupType_AVChatRoom = @"AVChatRoom";

NSString* const kJOVCrashReporterProductKey = @"JOVSDK";

std::string FormatIMLog(const char* format, ...) {
  char buffer[2048] = {};
  va_list arguments;
  va_start(arguments, format);
  const int length = vsnprintf(buffer, sizeof(buffer), format, arguments);
  va_end(arguments);
  if (length < 0 || length > static_cast<int>(sizeof(buffer)) - 1) {
    char failure[128] = {};
    snprintf(failure, sizeof(failure),
             "FormatIMLog failed because of too large log, length: %d",
             length);
    return failure;
  }
  return buffer;
}

namespace {

constexpr int kInvalidParameters = im::common::ERR_INVALID_PARAMETERS;

std::string Native(NSString* text) {
  return [JOVConvert convertToNativeString:text];
}

std::mutex& ManagerLock() {
  static imbase::NoDestructor<std::mutex> lock;
  return *lock;
}

V2JOVManager* g_manager = nil;

// Guards the once-per-process step of the first initialisation.
jov::compat::OnceGuard& VersionRecorded() {
  static imbase::NoDestructor<jov::compat::OnceGuard> guard;
  return *guard;
}

// Stores the library's version in the user defaults' "FenwoSDKInfos", beside
// the entries of other libraries, for the host's crash reporter.
void RecordVersionForCrashReporter() {
  id defaults = jov::compat::StandardUserDefaults();
  id stored = [defaults objectForKey:@"FenwoSDKInfos"];
  NSMutableDictionary* infos =
      [stored isKindOfClass:[NSDictionary class]]
          ? [NSMutableDictionary dictionaryWithDictionary:stored]
          : [NSMutableDictionary dictionary];
  const std::string native_version = jov::Engine::Get()->GetSDKVersion();
  NSString* version = [JOVConvert convertToOCString:&native_version] ?: @"";
  [infos setObject:version forKey:kJOVCrashReporterProductKey];
  [defaults setObject:[[infos copy] autorelease] forKey:@"FenwoSDKInfos"];
  JOV_LOG(im::LogLevel::kInfo, @"Set FenwoSDKInfos with SDK Version:%@",
          version);
}

// The device id kept in the user defaults, made and stored when there is
// none.
NSString* PersistentDeviceID() {
  id defaults = jov::compat::StandardUserDefaults();
  id stored = [defaults objectForKey:@"terminalID"];
  if ([stored isKindOfClass:[NSString class]] && [stored length] > 0)
    return stored;
  NSString* made = [JOVTerminalInfo terminalID];
  [defaults setObject:made forKey:@"terminalID"];
  if ([defaults isKindOfClass:[NSUserDefaults class]])
    [static_cast<NSUserDefaults*>(defaults) synchronize];
  return made;
}

// "moxarel&flutter", "moxarel", "flutter" or empty, by the user-interface
// layers present in the process.
std::string UIPlatform() {
  const bool moxarel = jov::compat::LookUpClass(@"Moxarel") != Nil;
  const bool flutter = jov::compat::LookUpClass(@"OndrelPelixPluginOC") != Nil;
  if (moxarel && flutter)
    return "moxarel&flutter";
  if (moxarel)
    return "moxarel";
  if (flutter)
    return "flutter";
  return std::string();
}

// Makes |path| with every missing folder above it, each open to the user
// alone (0700), as the core makes its own; folders already there are left
// as they are. A failure is left for the core to meet and report.
void MakeDirectory(NSString* path) {
  const std::string full = Native(path);
  for (size_t slash = full.find('/', 1);; slash = full.find('/', slash + 1)) {
    mkdir(full.substr(0, slash).c_str(), 0700);
    if (slash == std::string::npos)
      break;
  }
}

// The probes run on the core's thread.
float ReadUsage(float (*read)()) {
  jov::compat::ScopedObjCCall scope;
  return read();
}

void ApplyPrivatization(V2JOVPrivatizationInfo* info, im::SDKConfig* config) {
  if (info.serverAddressList) {
    std::vector<im::ServerAddress> servers;
    for (V2JOVServerAddress* entry in info.serverAddressList) {
      if (entry.ip.length == 0 || entry.port == 0) {
        JOV_LOG(im::LogLevel::kWarn, @"invalid server address");
        continue;
      }
      im::ServerAddress server;
      server.ip = Native(entry.ip);
      server.port = entry.port;
      servers.push_back(server);
    }
    config->privatization_info.server_address_list = std::move(servers);
  }
  if (info.serverPublicKey)
    config->privatization_info.server_public_key = Native(info.serverPublicKey);
}

}  // namespace

uint32_t JOVDeviceInstanceType() {
  JOVDevice* device = [JOVDevice currentDevice];
  const bool pad = [device.model isEqualToString:@"iPad"] ||
                   device.userInterfaceIdiom == JOVUserInterfaceIdiomPad;
  return static_cast<uint32_t>(pad ? im::InstanceType::kIPad
                                   : im::InstanceType::kIOS);
}

// ---- Options ----

@implementation V2JOVServerAddress

@synthesize ip = _ip;
@synthesize port = _port;

- (instancetype)init {
  if ((self = [super init])) {
    self.ip = nil;
    self.port = 0;
  }
  return self;
}

- (void)dealloc {
  [_ip release];
  [super dealloc];
}

@end

@implementation V2JOVPrivatizationInfo

@synthesize serverAddressList = _serverAddressList;
@synthesize serverPublicKey = _serverPublicKey;

- (instancetype)init {
  if ((self = [super init])) {
    self.serverAddressList = nil;
    self.serverPublicKey = nil;
  }
  return self;
}

- (void)dealloc {
  [_serverAddressList release];
  [_serverPublicKey release];
  [super dealloc];
}

@end

@implementation V2JOVSDKConfig

@synthesize logLevel = _logLevel;
@synthesize privatizationInfo = _privatizationInfo;

- (instancetype)init {
  if ((self = [super init])) {
    self.logLevel = V2JOV_LOG_DEBUG;
    self.logListener = nil;
    self.privatizationInfo = nil;
  }
  return self;
}

- (void)dealloc {
  if (_logListener)
    Block_release(_logListener);
  [_privatizationInfo release];
  [super dealloc];
}

// Blocks are kept with the blocks runtime's own copy and release: they are
// not objects on this runtime.
- (V2JOVLogListener)logListener {
  return _logListener;
}

- (void)setLogListener:(V2JOVLogListener)logListener {
  V2JOVLogListener copied = nullptr;
  if (logListener)
    copied = Block_copy(logListener);
  if (_logListener)
    Block_release(_logListener);
  _logListener = copied;
}

@end

// ---- The manager ----

@implementation V2JOVManager

@synthesize isInit = _isInit;
@synthesize networkReachability = _networkReachability;

+ (V2JOVManager*)sharedInstance {
  std::lock_guard<std::mutex> hold(ManagerLock());
  if (!g_manager)
    g_manager = [[V2JOVManager alloc] init];
  return g_manager;
}

- (instancetype)init {
  if ((self = [super init])) {
    _state = new V2JOVManagerState;
    _state->engine_observer = std::make_shared<JOVEngineObserver>();
    const std::shared_ptr<JOVEngineObserver>& bridge = _state->engine_observer;
    jov::Engine* engine = jov::Engine::Get();
    engine->SetLogObserver(std::weak_ptr<im::IMLogObserver>(bridge));
    engine->SetConnectionObserver(
        std::weak_ptr<im::IMConnectionObserver>(bridge));
    engine->SetUserStatusObserver(
        std::weak_ptr<im::IMUserStatusObserver>(bridge));
    engine->SetRelationshipObserver(
        std::weak_ptr<im::IMRelationshipObserver>(bridge));
    engine->SetGroupObserver(std::weak_ptr<im::IMGroupObserver>(bridge));
    engine->SetConversationObserver(
        std::weak_ptr<im::IMConversationObserver>(bridge));
    engine->SetMessageObserver(std::weak_ptr<im::IMMessageObserver>(bridge));
  }
  return self;
}

- (void)dealloc {
  [[NSNotificationCenter defaultCenter] removeObserver:self];
  [_networkReachability stopNotifier];
  [_networkReachability release];
  delete _state;
  [super dealloc];
}

- (std::shared_ptr<JOVEngineObserver>)engineObserver {
  return _state->engine_observer;
}

// ---- Lifecycle ----

- (BOOL)initSDK:(int)sdkAppID
         config:(V2JOVSDKConfig*)config
       listener:(id<V2JOVSDKListener>)listener {
  if (sdkAppID <= 0) {
    JOV_LOG(im::LogLevel::kError, @"invalid sdkAppID:%d", sdkAppID);
    return NO;
  }
  if (_isInit) {
    JOV_LOG(im::LogLevel::kError, @"Has initSDK");
    return YES;
  }
  VersionRecorded().Run([] { RecordVersionForCrashReporter(); });

  NSString* home = jov::compat::HomeDirectory();
  NSString* data_directory =
      [home stringByAppendingString:@"/Documents/com_ondrel_pelix_data/"];
  NSString* log_directory =
      [home stringByAppendingString:@"/Library/Caches/com_ondrel_pelix_log/"];
  // An application's container has its Documents and Library/Caches
  // folders from the start; a home folder on Linux may lack them, and the
  // core makes only the last level of its folders.
  MakeDirectory(data_directory);
  MakeDirectory(log_directory);
  im::SDKConfig core;
  core.sdk_app_id = static_cast<uint32_t>(sdkAppID);
  core.sdk_init_path = Native(data_directory);
  core.enable_test_environment = false;
  core.log_setting.enable_console_log = true;
  core.log_setting.log_file_path = Native(log_directory);
  // Every login makes the user's database in the data directory: one that
  // cannot be written would fail them all later with 7010, so the library
  // is not initialised.
  std::string why;
  if (!im::common::util::IsWritableDirectory(core.sdk_init_path, &why)) {
    JOV_LOG(im::LogLevel::kError, @"data directory %s cannot be written: %s",
            core.sdk_init_path.c_str(), why.c_str());
    return NO;
  }
  if (config) {
    core.log_setting.log_level =
        [JOVConvert convertToNativeLogLevel:config.logLevel];
    _state->engine_observer->SetLogListener(config.logListener);
  }
  core.ui_platform = UIPlatform();
  if (config.privatizationInfo)
    ApplyPrivatization(config.privatizationInfo, &core);

  core.device_info.device_id = Native(PersistentDeviceID());
  NSString* version = [JOVTerminalInfo terminalVersion];
  if (version.length > 0)
    core.device_info.system_version = Native(version);
  core.device_info.platform = im::Platform::kIOS;
  NSString* type = [JOVTerminalInfo terminalType];
  if (type.length > 0)
    core.device_info.device_type = Native(type);
  const uint32_t instance_type = JOVDeviceInstanceType();
  core.instance_type = instance_type;
  core.device_info.device_brand = instance_type;
  core.device_info.app_memory_usage = [] {
    return ReadUsage([] { return [JOVTerminalInfo appMemoryUsage]; });
  };
  core.device_info.app_cpu_usage = [] {
    return ReadUsage([] { return [JOVTerminalInfo appCpuUsage]; });
  };
  core.device_info.system_cpu_usage = [] {
    return ReadUsage([] { return [JOVTerminalInfo systemCpuUsage]; });
  };

  _state->engine_observer->SetSignalingListener(self);
  _state->engine_observer->SetSDKListener(listener);
  jov::Engine::Get()->Init(core);

  NSNotificationCenter* center = [NSNotificationCenter defaultCenter];
  [center addObserver:self
             selector:@selector(onNetworkChanged:)
                 name:kJOVReachabilityChangedNotification
               object:nil];
  JOVReachability* reachability =
      [[JOVReachability reachabilityForInternetConnection] retain];
  [_networkReachability release];
  _networkReachability = reachability;
  [_networkReachability startNotifier];
  _isInit = YES;
  [center addObserver:self
             selector:@selector(appEnterBackground)
                 name:UIApplicationDidEnterBackgroundNotification
               object:nil];
  [center addObserver:self
             selector:@selector(appEnterForeground)
                 name:UIApplicationDidBecomeActiveNotification
               object:nil];
  return YES;
}

- (void)unInitSDK {
  _state->engine_observer->SetSignalingListener(nil);
  [self startSignalingSession];
  // Every registration ends: the network's and the application state's.
  [[NSNotificationCenter defaultCenter] removeObserver:self];
  _state->reports_application_state = false;
  [_networkReachability stopNotifier];
  jov::Engine::Get()->Uninit();
  _isInit = NO;
}

- (void)appEnterBackground {
  JOV_LOG(im::LogLevel::kInfo, @"enterBackground");
}

- (void)appEnterForeground {
  JOV_LOG(im::LogLevel::kInfo, @"enterForeground");
}

- (void)onNetworkChanged:(NSNotification*)notification {
  im::NetworkInfo info;
  if ([[notification object] intValue] != 0) {
    info.network_status = im::NetworkStatus::kConnected;
    info.network_type =
        static_cast<im::NetworkType>([_networkReachability networkType]);
    info.ip_type = static_cast<im::IPType>([_networkReachability ipType]);
    info.network_id = Native([_networkReachability networkID]);
  } else {
    info.network_status = im::NetworkStatus::kDisconnected;
  }
  jov::Engine::Get()->NotifySystemNetworkChange(info);
}

- (NSString*)getVersion {
  const std::string version = jov::Engine::Get()->GetSDKVersion();
  return [JOVConvert convertToOCString:&version];
}

- (uint64_t)getServerTime {
  return jov::Engine::Get()->GetServerTime();
}

// ---- Login ----

- (void)login:(NSString*)userID
      userSig:(NSString*)userSig
         succ:(V2JOVSucc)succ
         fail:(V2JOVFail)fail {
  if (!userID) {
    JOV_LOG(im::LogLevel::kError, @"invalid userID:%@", userID);
    jov::FailNow(fail, kInvalidParameters, @"invalid userID");
    return;
  }
  if (!userSig) {
    JOV_LOG(im::LogLevel::kError, @"invalid userSig:%@", userSig);
    jov::FailNow(fail, kInvalidParameters, @"invalid userSig");
    return;
  }
  // The signaling of the user logged in now goes on until the core has
  // logged another user in: a failed login, or one of the same user, keeps
  // the open invitations. The session changes on the core's thread, before
  // the synchronisation of the new user's data begins. The user is the one
  // this login named.
  jov::compat::Weak<V2JOVManager*> weak_self(self);
  im::IMCallback<> answer = jov::MakeCompletion<>(succ, fail);
  const std::string user = Native(userID);
  jov::Engine::Get()->Login(
      user, Native(userSig),
      [weak_self, answer, user](const int& code, const std::string& message) {
        if (code == 0) {
          jov::compat::ScopedObjCCall scope;
          if (jov::compat::Retained<V2JOVManager*> manager = weak_self.Get())
            [manager.get() signalingUserLoggedIn:user];
        }
        answer(code, message);
      });
}

- (void)logout:(V2JOVSucc)succ fail:(V2JOVFail)fail {
  [self startSignalingSession];
  jov::Engine::Get()->Logout(jov::MakeCompletion<>(succ, fail));
}

- (NSString*)getLoginUser {
  const std::string user_id = jov::Engine::Get()->GetLoginUserID();
  return [JOVConvert convertToOCString:&user_id];
}

- (V2JOVLoginStatus)getLoginStatus {
  return static_cast<V2JOVLoginStatus>([JOVConvert
      convertToOCLoginStatus:static_cast<int32_t>(
                                 jov::Engine::Get()->GetLoginStatus())]);
}

// ---- Profiles and receive options ----

- (void)getUsersInfo:(NSArray<NSString*>*)userIDList
                succ:(V2JOVUserFullInfoListSucc)succ
                fail:(V2JOVFail)fail {
  if (!userIDList) {
    jov::FailNow(fail, kInvalidParameters, @"userIDList is nil");
    return;
  }
  if (userIDList.count > 0 &&
      ![[userIDList objectAtIndex:0] isKindOfClass:[NSString class]]) {
    jov::FailNow(fail, kInvalidParameters, @"invalid userIDList");
    return;
  }
  const std::vector<std::string> user_ids = jov::NonEmptyStrings(userIDList);
  if (user_ids.empty()) {
    jov::FailNow(fail, kInvalidParameters, @"empty userIDList");
    return;
  }
  jov::Engine::Get()->GetUsersInfo(
      user_ids, std::vector<std::string>(),
      jov::MakeCompletion<const std::vector<im::UserInfo>&>(
          succ, fail, [](const std::vector<im::UserInfo>& infos) {
            NSMutableArray* list =
                [NSMutableArray arrayWithCapacity:infos.size()];
            for (const im::UserInfo& info : infos) {
              JOVUserFullInfo* record =
                  [[[JOVUserFullInfo alloc] initWithNativeInfo:info]
                      autorelease];
              [list addObject:[[[V2JOVUserFullInfo alloc]
                                  initWithUserFullInfo:record] autorelease]];
            }
            return static_cast<NSArray*>(list);
          }));
}

- (void)setSelfInfo:(V2JOVUserFullInfo*)info
               succ:(V2JOVSucc)succ
               fail:(V2JOVFail)fail {
  const std::vector<im::UserInfoItem> items =
      info ? [[info getUserFullInfo] getModifyItemList]
           : std::vector<im::UserInfoItem>();
  if (items.empty()) {
    jov::FailNow(fail, kInvalidParameters, @"invalid params");
    return;
  }
  jov::Engine::Get()->SetSelfInfo(items, jov::MakeCompletion<>(succ, fail));
}

// The ids as a set: duplicates merged, ordered by their bytes.
static std::set<std::string> UserIDSet(NSArray* userIDList) {
  std::set<std::string> user_ids;
  for (id user_id in userIDList) {
    if ([user_id isKindOfClass:[NSString class]])
      user_ids.insert(Native(user_id));
  }
  return user_ids;
}

- (void)setUserReceiveMessageOpt:(NSArray<NSString*>*)userIDList
                             opt:(NSInteger)opt
                            succ:(V2JOVSucc)succ
                            fail:(V2JOVFail)fail {
  if (userIDList.count == 0) {
    jov::FailNow(fail, kInvalidParameters, @"userIDList is invalid");
    return;
  }
  jov::Engine::Get()->SetUserReceiveMessageOption(
      UserIDSet(userIDList),
      [JOVConvert convertToNativeUserMessageReceiveOption:opt],
      jov::MakeCompletion<>(succ, fail));
}

- (void)getUserReceiveMessageOpt:(NSArray<NSString*>*)userIDList
                            succ:(V2JOVUserReceiveMessageOptListSucc)succ
                            fail:(V2JOVFail)fail {
  if (userIDList.count == 0) {
    jov::FailNow(fail, kInvalidParameters, @"userIDList is invalid");
    return;
  }
  std::set<std::string> user_ids = UserIDSet(userIDList);
  jov::Engine::Get()->GetUserReceiveMessageOption(
      user_ids,
      jov::MakeCompletion<
          const std::map<std::string, im::UserMessageReceiveOption>&>(
          succ, fail,
          [user_ids](const std::map<std::string, im::UserMessageReceiveOption>&
                         options) {
            NSMutableArray* list = [NSMutableArray array];
            for (const std::string& user_id : user_ids) {
              auto found = options.find(user_id);
              if (found == options.end())
                continue;
              V2JOVUserReceiveMessageOptInfo* info =
                  [[[V2JOVUserReceiveMessageOptInfo alloc] init] autorelease];
              info.userID = [JOVConvert convertToOCString:&user_id];
              info.receiveOpt =
                  [JOVConvert convertToOCUserMessageReceiveOption:found->second];
              [list addObject:info];
            }
            return static_cast<NSArray*>(list);
          }));
}

// ---- Groups ----

- (void)setGroupListener:(id<V2JOVGroupListener>)listener {
  _state->engine_observer->SetGroupListener(listener);
}

- (void)createGroup:(NSString*)groupType
            groupID:(NSString*)groupID
          groupName:(NSString*)groupName
               succ:(V2JOVCreateGroupSucc)succ
               fail:(V2JOVFail)fail {
  if (!groupType) {
    jov::FailNow(fail, kInvalidParameters, @"invalid groupType");
    return;
  }
  if (!groupName) {
    jov::FailNow(fail, kInvalidParameters, @"invalid groupName");
    return;
  }
  im::GroupInfo info;
  info.group_name = Native(groupName);
  info.group_type = Native(groupType);
  if (groupID.length > 0)
    info.group_id = Native(groupID);
  jov::Engine::Get()->CreateGroup(
      info, std::vector<im::GroupMemberInfo>(),
      jov::MakeCompletion<const std::string&>(
          succ, fail, [](const std::string& group_id) {
            return [JOVConvert convertToOCString:&group_id];
          }));
}

- (void)joinGroup:(NSString*)groupID
              msg:(NSString*)msg
             succ:(V2JOVSucc)succ
             fail:(V2JOVFail)fail {
  if (!jov::CheckGroupID(groupID, fail))
    return;
  jov::Engine::Get()->JoinGroup(Native(groupID), Native(msg),
                                jov::MakeCompletion<bool>(succ, fail));
}

- (void)quitGroup:(NSString*)groupID succ:(V2JOVSucc)succ fail:(V2JOVFail)fail {
  if (!jov::CheckGroupID(groupID, fail))
    return;
  jov::Engine::Get()->QuitGroup(Native(groupID),
                                jov::MakeCompletion<>(succ, fail));
}

- (void)dismissGroup:(NSString*)groupID
                succ:(V2JOVSucc)succ
                fail:(V2JOVFail)fail {
  if (!jov::CheckGroupID(groupID, fail))
    return;
  jov::Engine::Get()->DeleteGroup(Native(groupID),
                                  jov::MakeCompletion<>(succ, fail));
}

@end

@implementation V2JOVManager (Testing)

+ (void)resetSharedInstanceForTesting {
  V2JOVManager* dropped = nil;
  {
    std::lock_guard<std::mutex> hold(ManagerLock());
    dropped = g_manager;
    g_manager = nil;
  }
  [dropped release];
  VersionRecorded().ResetForTesting();
}

@end
