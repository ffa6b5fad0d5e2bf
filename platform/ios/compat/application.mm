#import "platform/ios/compat/application.h"

#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/ios/compat/block_holder.h"

NSString* const UIApplicationDidEnterBackgroundNotification =
    @"UIApplicationDidEnterBackgroundNotification";
NSString* const UIApplicationDidBecomeActiveNotification =
    @"UIApplicationDidBecomeActiveNotification";

const JOVBackgroundTaskIdentifier JOVBackgroundTaskInvalid = 0;

struct JOVApplicationState {
  std::mutex lock;
  JOVBackgroundTaskIdentifier next_task = 1;
  // Ordered by identifier, which is the order of opening.
  std::map<JOVBackgroundTaskIdentifier, jov::compat::BlockHolder<void()>>
      open_tasks;
  NSInteger badge = 0;
};

@implementation JOVApplication

+ (JOVApplication*)sharedApplication {
  // Made once and never freed, like the system's.
  static JOVApplication* application = [[JOVApplication alloc] init];
  return application;
}

- (instancetype)init {
  if ((self = [super init]))
    _state = new JOVApplicationState;
  return self;
}

- (void)dealloc {
  delete _state;
  [super dealloc];
}

- (JOVBackgroundTaskIdentifier)beginBackgroundTaskWithExpirationHandler:
    (void (^)(void))handler {
  jov::compat::BlockHolder<void()> held(handler);
  std::lock_guard<std::mutex> hold(_state->lock);
  const JOVBackgroundTaskIdentifier task = _state->next_task++;
  _state->open_tasks.emplace(task, std::move(held));
  return task;
}

- (void)endBackgroundTask:(JOVBackgroundTaskIdentifier)identifier {
  jov::compat::BlockHolder<void()> handler;
  std::lock_guard<std::mutex> hold(_state->lock);
  auto found = _state->open_tasks.find(identifier);
  if (found == _state->open_tasks.end())
    return;
  handler = std::move(found->second);
  _state->open_tasks.erase(found);
}

- (NSInteger)applicationIconBadgeNumber {
  std::lock_guard<std::mutex> hold(_state->lock);
  return _state->badge;
}

- (void)setApplicationIconBadgeNumber:(NSInteger)number {
  std::lock_guard<std::mutex> hold(_state->lock);
  _state->badge = number;
}

- (NSArray<NSNumber*>*)openBackgroundTasks {
  NSMutableArray* tasks = [NSMutableArray array];
  std::lock_guard<std::mutex> hold(_state->lock);
  for (const auto& task : _state->open_tasks)
    [tasks addObject:[NSNumber numberWithUnsignedInteger:task.first]];
  return tasks;
}

- (void)expireBackgroundTasks {
  // The handlers run outside the lock: they end their tasks.
  std::vector<jov::compat::BlockHolder<void()>> handlers;
  {
    std::lock_guard<std::mutex> hold(_state->lock);
    for (const auto& task : _state->open_tasks)
      handlers.push_back(task.second);
  }
  for (const auto& handler : handlers) {
    if (handler)
      handler();
  }
}

- (void)resetForTesting {
  std::map<JOVBackgroundTaskIdentifier, jov::compat::BlockHolder<void()>>
      dropped;
  std::lock_guard<std::mutex> hold(_state->lock);
  std::swap(dropped, _state->open_tasks);
  _state->next_task = 1;
  _state->badge = 0;
}

@end
