#import "platform/ios/src/v2jov_manager_apns.h"

#include <stdint.h>

#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "base/bind.h"
#include "core/common/jov_error_code.h"
#include "core/include/im_config.h"
#import "platform/ios/compat/application.h"
#import "platform/ios/compat/main_queue.h"
#include "platform/ios/compat/objc_call_scope.h"
#import "platform/ios/compat/retained.h"
#import "platform/ios/compat/weak.h"
#import "platform/ios/src/jov_completion.h"
#import "platform/ios/src/jov_convert.h"
#include "platform/ios/src/jov_engine.h"
#import "platform/ios/src/jov_log.h"
#import "platform/ios/src/v2jov_manager_internal.h"

using jov::compat::Retained;
using jov::compat::Weak;

namespace {

constexpr int kInvalidParameters = im::common::ERR_INVALID_PARAMETERS;

// Logs a failed report, on the main queue.
void LogFailureLater(int code, const std::string& message) {
  jov::compat::ScopedObjCCall scope;
  Retained<NSString*> text = jov::MakeDrained<NSString*>(
      [&] { return [JOVConvert convertToOCString:&message]; });
  jov::compat::MainQueue::GetInstance()->Post(imbase::BindOnce(
      [](int code, const Retained<NSString*>& text) {
        JOV_LOG(im::LogLevel::kError, @"error code:%d|error message:%@", code,
                text.get());
      },
      code, std::move(text)));
}

// The background task that keeps the application running while the report
// of a change to the background goes out. Main queue only.
class BackgroundTask {
 public:
  BackgroundTask() = default;
  BackgroundTask(const BackgroundTask&) = delete;
  BackgroundTask& operator=(const BackgroundTask&) = delete;

  // Begins the task |task| is this one's. The handler holds it until the
  // task has ended.
  void Begin(std::shared_ptr<BackgroundTask> task) {
    // The system may take the time back first: the task ends then.
    id_ = [[JOVApplication sharedApplication]
        beginBackgroundTaskWithExpirationHandler:^{
          task->End();
        }];
  }
  // Ends the task, once.
  void End() {
    if (id_ == JOVBackgroundTaskInvalid)
      return;
    [[JOVApplication sharedApplication] endBackgroundTask:id_];
    id_ = JOVBackgroundTaskInvalid;
  }

 private:
  JOVBackgroundTaskIdentifier id_ = JOVBackgroundTaskInvalid;
};

// Ends |task|, when there is one, on the main queue.
void EndLater(std::shared_ptr<BackgroundTask> task) {
  if (!task)
    return;
  jov::compat::MainQueue::GetInstance()->Post(imbase::BindOnce(
      [](const std::shared_ptr<BackgroundTask>& task) { task->End(); },
      std::move(task)));
}

// The completion of a report: success is not passed on. Once answered, the
// background task |task| (if any) that waited for the report ends.
im::IMCallback<> ReportCompletion(
    std::shared_ptr<BackgroundTask> task = nullptr) {
  return [task](const int& code, const std::string& message) {
    if (code != 0)
      LogFailureLater(code, message);
    EndLater(task);
  };
}

}  // namespace

@implementation V2JOVAPNSConfig

@synthesize businessID = _businessID;
@synthesize token = _token;

- (void)dealloc {
  [_token release];
  [super dealloc];
}

@end

@interface V2JOVManager (APNSReports)
// Sets the icon badge to |count| and reports it to the service with the
// change to the background; |task| ends once the report is answered.
- (void)handleEnterBackground:(uint32_t)count
                         task:(std::shared_ptr<BackgroundTask>)task;
@end

@implementation V2JOVManager (APNS)

- (id<V2JOVAPNSListener>)apnsListener {
  Weak<id> listener;
  {
    std::lock_guard<std::mutex> hold(_state->apns_lock);
    listener = _state->apns_listener;
  }
  return [[listener.Get().get() retain] autorelease];
}

- (void)setAPNSListener:(id<V2JOVAPNSListener>)apnsListener {
  Weak<id> listener(apnsListener);
  std::lock_guard<std::mutex> hold(_state->apns_lock);
  std::swap(_state->apns_listener, listener);
}

- (void)setAPNS:(V2JOVAPNSConfig*)config
           succ:(V2JOVSucc)succ
           fail:(V2JOVFail)fail {
  if (!config || config.businessID == 0 || !config.token) {
    jov::FailNow(fail, kInvalidParameters, @"config is invalid");
    return;
  }
  im::OfflinePushToken token;
  token.business_id = static_cast<uint32_t>(config.businessID);
  token.device_token = [JOVConvert convertToNativeData:config.token];
  token.device_brand = JOVDeviceInstanceType();
  jov::Engine::Get()->SetOfflinePushToken(token,
                                          jov::MakeCompletion<>(succ, fail));
  // Whatever the registration's result, the changes of the application's
  // state are reported from now on; once per change, however often the
  // token is registered.
  if (_state->reports_application_state.exchange(true))
    return;
  NSNotificationCenter* center = [NSNotificationCenter defaultCenter];
  [center addObserver:self
             selector:@selector(enterBackground)
                 name:UIApplicationDidEnterBackgroundNotification
               object:nil];
  [center addObserver:self
             selector:@selector(becomeActive)
                 name:UIApplicationDidBecomeActiveNotification
               object:nil];
}

- (void)enterBackground {
  // The task keeps the application running while the report goes out; it
  // ends when the report is answered (or nothing is reported), or when the
  // system takes the time back first.
  auto task = std::make_shared<BackgroundTask>();
  task->Begin(task);

  id<V2JOVAPNSListener> listener = self.apnsListener;
  if ([listener respondsToSelector:@selector(onSetAPPUnreadCount)]) {
    [self handleEnterBackground:[listener onSetAPPUnreadCount] task:task];
    return;
  }
  Weak<V2JOVManager*> weak_self(self);
  jov::Engine::Get()->GetTotalUnreadMessageCount(
      [weak_self, task](const int& code, const std::string& message,
                        const uint64_t& count) {
        jov::compat::ScopedObjCCall scope;
        if (code != 0) {
          LogFailureLater(code, message);
          EndLater(task);
          return;
        }
        jov::compat::MainQueue::GetInstance()->Post(imbase::BindOnce(
            [](const Weak<V2JOVManager*>& weak_self,
               const std::shared_ptr<BackgroundTask>& task, uint32_t count) {
              if (Retained<V2JOVManager*> manager = weak_self.Get())
                [manager.get() handleEnterBackground:count task:task];
              else
                task->End();
            },
            weak_self, task, static_cast<uint32_t>(count)));
      });
}

- (void)handleEnterBackground:(uint32_t)count
                         task:(std::shared_ptr<BackgroundTask>)task {
  [JOVApplication sharedApplication].applicationIconBadgeNumber = count;
  im::EnterBackgroundParam param;
  param.unread_count = count;
  jov::Engine::Get()->DoEnterBackground(param, ReportCompletion(task));
}

- (void)becomeActive {
  jov::Engine::Get()->DoEnterForeground(im::EnterForegroundParam(),
                                        ReportCompletion());
}

@end
