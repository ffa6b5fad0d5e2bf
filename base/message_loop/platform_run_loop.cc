#include "base/message_loop/platform_run_loop.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <utility>

#include "base/logging.h"
#include "base/no_destructor.h"
#include "base/threading/thread_local_storage.h"

namespace imbase {

namespace {

// Calls |fn| on each item of |items| that |pred| selects, in order. The walk
// goes over a copy of the selected pointers, so a callback may add or remove
// items; the loop keeps every item removed during a walk alive until the
// walk ends (see WalkScope), so no pointer of the copy dangles. The common
// handful of items is copied on the stack: this runs on every pass.
template <typename T, typename Pred, typename Fn>
void ForEachInSnapshot(const std::vector<scoped_refptr<T>>& items,
                       Pred pred,
                       Fn fn) {
  constexpr size_t kInlineItems = 8;
  T* inline_items[kInlineItems];
  std::vector<T*> more_items;
  size_t count = 0;
  for (const scoped_refptr<T>& item : items) {
    if (!pred(*item))
      continue;
    if (count < kInlineItems)
      inline_items[count++] = item.get();
    else
      more_items.push_back(item.get());
  }
  for (size_t i = 0; i < count; ++i)
    fn(inline_items[i]);
  for (T* item : more_items)
    fn(item);
}

// Whether |deadline| is reached; an unlimited run never reads the clock.
bool DeadlinePassed(TimeTicks deadline) {
  return !deadline.is_max() && deadline <= PlatformRunLoop::Now();
}

constexpr uint32_t kBothCallBacks =
    PlatformRunLoop::FileDescriptor::kReadCallBack |
    PlatformRunLoop::FileDescriptor::kWriteCallBack;

void ReleaseLoopAtThreadExit(void* value) {
  static_cast<PlatformRunLoop*>(value)->Release();
}

ThreadLocalStorage::Slot& CurrentLoopSlot() {
  static NoDestructor<ThreadLocalStorage::Slot> slot(&ReleaseLoopAtThreadExit);
  return *slot;
}

uint32_t CallBackTypesToEpollEvents(uint32_t types) {
  uint32_t events = 0;
  if (types & PlatformRunLoop::FileDescriptor::kReadCallBack)
    events |= EPOLLIN;
  if (types & PlatformRunLoop::FileDescriptor::kWriteCallBack)
    events |= EPOLLOUT;
  return events;
}

uint32_t EpollEventsToCallBackTypes(uint32_t events) {
  // An error or a hang-up makes both directions ready: the next read or
  // write returns at once with the condition.
  if (events & (EPOLLERR | EPOLLHUP))
    return kBothCallBacks;
  uint32_t types = 0;
  if (events & (EPOLLIN | EPOLLPRI))
    types |= PlatformRunLoop::FileDescriptor::kReadCallBack;
  if (events & EPOLLOUT)
    types |= PlatformRunLoop::FileDescriptor::kWriteCallBack;
  return types;
}

// Milliseconds for epoll_wait, rounded up so the loop never wakes before a
// due time; -1 waits without limit.
int TimeoutToMilliseconds(TimeDelta timeout) {
  if (timeout.is_max())
    return -1;
  if (timeout <= TimeDelta())
    return 0;
  const int64_t us = timeout.InMicroseconds();
  const int64_t ms = us / 1000 + (us % 1000 ? 1 : 0);
  return ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
}

}  // namespace

// static
template <typename T>
bool PlatformRunLoop::ByOrderThenSequence(const scoped_refptr<T>& a,
                                          const scoped_refptr<T>& b) {
  if (a->order() != b->order())
    return a->order() < b->order();
  return a->added_sequence_ < b->added_sequence_;
}

// Source --------------------------------------------------------------------

PlatformRunLoop::Source::Source(int order, PerformFunction perform, void* info)
    : order_(order), perform_(perform), info_(info) {}

PlatformRunLoop::Source::~Source() = default;

void PlatformRunLoop::Source::Signal() {
  signalled_.store(true, std::memory_order_release);
}

bool PlatformRunLoop::Source::IsSignalled() const {
  return signalled_.load(std::memory_order_acquire);
}

bool PlatformRunLoop::Source::TakeSignal() {
  return signalled_.exchange(false, std::memory_order_acq_rel);
}

void PlatformRunLoop::Source::Invalidate() {
  valid_ = false;
  if (loop_)
    loop_->RemoveSource(this);
}

void PlatformRunLoop::Source::Perform() {
  if (perform_)
    perform_(info_);
}

// Timer ---------------------------------------------------------------------

PlatformRunLoop::Timer::Timer(FireFunction fire, void* info)
    : fire_(fire), info_(info) {
  CHECK(fire_);
}

PlatformRunLoop::Timer::~Timer() = default;

void PlatformRunLoop::Timer::SetNextFireDate(TimeTicks date) {
  // The loop reads the date before each sleep, on this same thread.
  fire_date_ = date;
}

void PlatformRunLoop::Timer::Invalidate() {
  valid_ = false;
  if (loop_)
    loop_->RemoveTimer(this);
}

// Observer ------------------------------------------------------------------

PlatformRunLoop::Observer::Observer(uint32_t activities,
                                    bool repeats,
                                    int order,
                                    ObserveFunction observe,
                                    void* info)
    : activities_(activities),
      repeats_(repeats),
      order_(order),
      observe_(observe),
      info_(info) {
  CHECK(observe_);
}

PlatformRunLoop::Observer::~Observer() = default;

void PlatformRunLoop::Observer::Invalidate() {
  valid_ = false;
  if (loop_)
    loop_->RemoveObserver(this);
}

// FileDescriptor ------------------------------------------------------------

// The source through which a descriptor object's readiness is delivered. It
// holds its descriptor object without a reference; the object clears the
// pointer when it is invalidated, which it always is before it goes away.
class PlatformRunLoop::FileDescriptor::DescriptorSource
    : public PlatformRunLoop::Source {
 public:
  DescriptorSource(int order, FileDescriptor* descriptor)
      : Source(order, nullptr, nullptr), descriptor_(descriptor) {}

  void clear_descriptor() { descriptor_ = nullptr; }
  using Source::loop;

 private:
  ~DescriptorSource() override = default;

  void Perform() override {
    if (!descriptor_)
      return;
    // The callback may stop the watch and drop every other reference.
    scoped_refptr<FileDescriptor> keep_alive(descriptor_);
    keep_alive->Deliver();
  }
  void OnAddedToLoop() override {
    if (descriptor_)
      loop()->AttachDescriptor(descriptor_);
  }
  void OnRemovedFromLoop() override {
    if (descriptor_)
      loop()->DetachDescriptor(descriptor_);
  }

  FileDescriptor* descriptor_;
};

// static
scoped_refptr<PlatformRunLoop::FileDescriptor>
PlatformRunLoop::FileDescriptor::Create(int fd,
                                        bool close_on_invalidate,
                                        CallBack callback,
                                        void* info) {
  if (fd < 0 || !callback || fcntl(fd, F_GETFD) == -1)
    return nullptr;
  return WrapRefCounted(
      new FileDescriptor(fd, close_on_invalidate, callback, info));
}

PlatformRunLoop::FileDescriptor::FileDescriptor(int fd,
                                                bool close_on_invalidate,
                                                CallBack callback,
                                                void* info)
    : fd_(fd),
      close_on_invalidate_(close_on_invalidate),
      callback_(callback),
      info_(info) {}

PlatformRunLoop::FileDescriptor::~FileDescriptor() {
  Invalidate();
}

PlatformRunLoop* PlatformRunLoop::FileDescriptor::loop() const {
  return source_ ? source_->loop() : nullptr;
}

void PlatformRunLoop::FileDescriptor::EnableCallBacks(uint32_t callback_types) {
  if (!valid_)
    return;
  enabled_ |= callback_types & kBothCallBacks;
  if (PlatformRunLoop* run_loop = loop())
    run_loop->UpdateDescriptorInterest(fd_);
}

void PlatformRunLoop::FileDescriptor::DisableCallBacks(
    uint32_t callback_types) {
  if (!valid_)
    return;
  callback_types &= kBothCallBacks;
  enabled_ &= ~callback_types;
  // A kind seen but not yet delivered is dropped with its arming; the
  // descriptor is watched level-triggered, so re-enabling sees it again.
  pending_ &= ~callback_types;
  if (PlatformRunLoop* run_loop = loop())
    run_loop->UpdateDescriptorInterest(fd_);
}

void PlatformRunLoop::FileDescriptor::Invalidate() {
  if (!valid_)
    return;
  valid_ = false;
  enabled_ = 0;
  pending_ = 0;
  if (source_) {
    scoped_refptr<DescriptorSource> source = std::move(source_);
    // Out of the loop first (which needs the descriptor to detach it), then
    // cut the source's link.
    source->Invalidate();
    source->clear_descriptor();
  }
  if (close_on_invalidate_)
    close(fd_);
}

scoped_refptr<PlatformRunLoop::Source>
PlatformRunLoop::FileDescriptor::CreateRunLoopSource(int order) {
  if (!valid_)
    return nullptr;
  if (!source_)
    source_ = MakeRefCounted<DescriptorSource>(order, this);
  return source_;
}

bool PlatformRunLoop::FileDescriptor::MarkReady(uint32_t ready) {
  const uint32_t fired = ready & enabled_;
  if (!fired || !valid_)
    return false;
  // Each arming delivers once.
  enabled_ &= ~fired;
  pending_ |= fired;
  source_->Signal();
  return true;
}

void PlatformRunLoop::FileDescriptor::Deliver() {
  const uint32_t types = pending_;
  pending_ = 0;
  if (!types || !valid_)
    return;
  callback_(this, types, info_);
}

// PlatformRunLoop -----------------------------------------------------------

// static
scoped_refptr<PlatformRunLoop> PlatformRunLoop::GetCurrent() {
  ThreadLocalStorage::Slot& slot = CurrentLoopSlot();
  auto* loop = static_cast<PlatformRunLoop*>(slot.Get());
  if (!loop) {
    loop = new PlatformRunLoop();
    // The slot's reference, dropped when the thread ends.
    loop->AddRef();
    slot.Set(loop);
  }
  return loop;
}

// static
TimeTicks PlatformRunLoop::Now() {
  return subtle::TimeTicksNowIgnoringOverride();
}

PlatformRunLoop::PlatformRunLoop() : thread_(PlatformThread::CurrentRef()) {
  epoll_fd_ = epoll_create1(EPOLL_CLOEXEC);
  PCHECK(epoll_fd_ >= 0) << "epoll_create1";
  wakeup_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  PCHECK(wakeup_fd_ >= 0) << "eventfd";
  epoll_event event = {};
  event.events = EPOLLIN;
  event.data.fd = wakeup_fd_;
  PCHECK(epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, wakeup_fd_, &event) == 0)
      << "epoll_ctl";
}

PlatformRunLoop::~PlatformRunLoop() {
  // Whatever is still in the loop leaves it; its objects may outlive us.
  auto sources = sources_;
  for (auto& source : sources)
    RemoveSource(source.get());
  auto timers = timers_;
  for (auto& timer : timers)
    RemoveTimer(timer.get());
  auto observers = observers_;
  for (auto& observer : observers)
    RemoveObserver(observer.get());
  close(wakeup_fd_);
  close(epoll_fd_);
}

bool PlatformRunLoop::RunsOnCurrentThread() const {
  return thread_ == PlatformThread::CurrentRef();
}

void PlatformRunLoop::CheckOnLoopThread() const {
  CHECK(RunsOnCurrentThread());
}

void PlatformRunLoop::AddSource(Source* source) {
  CheckOnLoopThread();
  CHECK(source);
  if (!source->valid_ || source->loop_ == this)
    return;
  // A source belongs to one loop at a time.
  CHECK(!source->loop_);
  source->loop_ = this;
  source->added_sequence_ = next_sequence_++;
  scoped_refptr<Source> ref(source);
  sources_.insert(std::upper_bound(sources_.begin(), sources_.end(), ref,
                                   &ByOrderThenSequence<Source>),
                  ref);
  source->OnAddedToLoop();
}

void PlatformRunLoop::RemoveSource(Source* source) {
  CHECK(source);
  if (source->loop_ != this)
    return;
  auto it = std::find(sources_.begin(), sources_.end(), source);
  CHECK(it != sources_.end());
  source->OnRemovedFromLoop();
  source->loop_ = nullptr;
  // Erasing may drop the last reference.
  scoped_refptr<Source> keep_alive = std::move(*it);
  sources_.erase(it);
  if (walks_in_progress_ > 0)
    sources_removed_in_walk_.push_back(std::move(keep_alive));
}

bool PlatformRunLoop::ContainsSource(const Source* source) const {
  return source && source->loop_ == this;
}

void PlatformRunLoop::AddTimer(Timer* timer) {
  CheckOnLoopThread();
  CHECK(timer);
  if (!timer->valid_ || timer->loop_ == this)
    return;
  CHECK(!timer->loop_);
  timer->loop_ = this;
  timers_.push_back(timer);
}

void PlatformRunLoop::RemoveTimer(Timer* timer) {
  CHECK(timer);
  if (timer->loop_ != this)
    return;
  auto it = std::find(timers_.begin(), timers_.end(), timer);
  CHECK(it != timers_.end());
  timer->loop_ = nullptr;
  scoped_refptr<Timer> keep_alive = std::move(*it);
  timers_.erase(it);
}

void PlatformRunLoop::AddObserver(Observer* observer) {
  CheckOnLoopThread();
  CHECK(observer);
  if (!observer->valid_ || observer->loop_ == this)
    return;
  CHECK(!observer->loop_);
  observer->loop_ = this;
  observer->added_sequence_ = next_sequence_++;
  scoped_refptr<Observer> ref(observer);
  observers_.insert(std::upper_bound(observers_.begin(), observers_.end(), ref,
                                     &ByOrderThenSequence<Observer>),
                    ref);
  observed_activities_ |= observer->activities_;
}

void PlatformRunLoop::RemoveObserver(Observer* observer) {
  CHECK(observer);
  if (observer->loop_ != this)
    return;
  auto it = std::find(observers_.begin(), observers_.end(), observer);
  CHECK(it != observers_.end());
  observer->loop_ = nullptr;
  scoped_refptr<Observer> keep_alive = std::move(*it);
  observers_.erase(it);
  observed_activities_ = 0;
  for (const scoped_refptr<Observer>& remaining : observers_)
    observed_activities_ |= remaining->activities_;
  if (walks_in_progress_ > 0)
    observers_removed_in_walk_.push_back(std::move(keep_alive));
}

void PlatformRunLoop::Stop() {
  stop_requested_.store(true, std::memory_order_release);
  WakeUp();
}

void PlatformRunLoop::WakeUp() {
  if (RunsOnCurrentThread()) {
    // The loop is not sleeping while its own thread is here; its next wait
    // just has to return at once, as it would for a written descriptor.
    wakeup_requested_on_thread_ = true;
    return;
  }
  // A write not yet taken by the loop wakes it for this call too: the loop
  // clears the flag only after reading the descriptor, so whoever finds the
  // flag set made the call before that clear and is seen by the pass that
  // follows it.
  if (wakeup_pending_.exchange(true, std::memory_order_acq_rel))
    return;
  const uint64_t one = 1;
  // EAGAIN means the counter is already non-zero: the loop will wake anyway.
  ssize_t written;
  do {
    written = write(wakeup_fd_, &one, sizeof(one));
  } while (written < 0 && errno == EINTR);
}

bool PlatformRunLoop::IsEmpty() const {
  return sources_.empty() && timers_.empty();
}

PlatformRunLoop::RunResult PlatformRunLoop::RunInMode(
    TimeDelta limit,
    bool return_after_source_handled) {
  CheckOnLoopThread();
  if (IsEmpty())
    return RunResult::kFinished;
  // A callback may drop the last outside reference to the loop.
  scoped_refptr<PlatformRunLoop> keep_alive(this);

  const TimeTicks deadline = limit.is_max() ? TimeTicks::Max() : Now() + limit;
  ++nesting_depth_;
  NotifyObservers(kEntry);

  RunResult result;
  if (TakeStopRequest()) {
    result = RunResult::kStopped;
  } else {
    for (;;) {
      NotifyObservers(kBeforeTimers);
      NotifyObservers(kBeforeSources);
      const bool handled = DoSources();

      // After running sources the loop only polls, so that a pass which did
      // work never counts as going to sleep.
      const bool poll = handled || DeadlinePassed(deadline);
      if (!poll)
        NotifyObservers(kBeforeWaiting);

      TimeDelta timeout;
      if (!poll && !AnySourceSignalled() &&
          !stop_requested_.load(std::memory_order_acquire) &&
          !AnyAlwaysReadyInterest()) {
        const TimeTicks wake_at = std::min(EarliestFireDate(), deadline);
        timeout = wake_at.is_max() ? TimeDelta::Max() : wake_at - Now();
      }
      WaitAndDispatch(timeout);
      if (!poll)
        NotifyObservers(kAfterWaiting);
      DoTimers();

      if (handled && return_after_source_handled) {
        result = RunResult::kHandledSource;
        break;
      }
      if (DeadlinePassed(deadline)) {
        result = RunResult::kTimedOut;
        break;
      }
      if (TakeStopRequest()) {
        result = RunResult::kStopped;
        break;
      }
      if (IsEmpty()) {
        result = RunResult::kFinished;
        break;
      }
    }
  }

  NotifyObservers(kExit);
  --nesting_depth_;
  return result;
}

void PlatformRunLoop::ReleaseRemovedInWalk() {
  // Released outside the members: a destructor may call back into the loop.
  std::vector<scoped_refptr<Source>> sources;
  std::vector<scoped_refptr<Observer>> observers;
  sources.swap(sources_removed_in_walk_);
  observers.swap(observers_removed_in_walk_);
}

void PlatformRunLoop::NotifyObservers(Activity activity) {
  if (!(observed_activities_ & activity))
    return;
  WalkScope walk(this);
  ForEachInSnapshot(
      observers_,
      [activity](const Observer& observer) {
        return (observer.activities_ & activity) != 0;
      },
      [this, activity](Observer* observer) {
        // An earlier observer may have removed this one.
        if (observer->loop_ != this || !observer->valid_)
          return;
        observer->observe_(observer, activity, observer->info_);
        if (!observer->repeats_)
          observer->Invalidate();
      });
}

bool PlatformRunLoop::DoSources() {
  bool handled = false;
  WalkScope walk(this);
  ForEachInSnapshot(
      sources_, [](const Source& source) { return source.IsSignalled(); },
      [this, &handled](Source* source) {
        // An earlier source may have removed this one, or a nested
        // invocation may already have run it.
        if (source->loop_ != this || !source->valid_ || !source->TakeSignal())
          return;
        source->Perform();
        handled = true;
      });
  return handled;
}

void PlatformRunLoop::DoTimers() {
  // Unarmed timers (the common case between delayed tasks) need no clock
  // reading.
  if (EarliestFireDate().is_max())
    return;
  const TimeTicks now = Now();
  std::vector<scoped_refptr<Timer>> due;
  for (const auto& timer : timers_) {
    if (timer->fire_date_ <= now)
      due.push_back(timer);
  }
  std::sort(due.begin(), due.end(),
            [](const scoped_refptr<Timer>& a, const scoped_refptr<Timer>& b) {
              return a->fire_date_ < b->fire_date_;
            });
  for (const auto& timer : due) {
    if (timer->loop_ != this || !timer->valid_ || timer->fire_date_ > now)
      continue;
    // Fired once; a callback that wants another firing moves the date.
    timer->fire_date_ = TimeTicks::Max();
    timer->fire_(timer.get(), timer->info_);
  }
}

bool PlatformRunLoop::AnySourceSignalled() const {
  for (const auto& source : sources_) {
    if (source->IsSignalled())
      return true;
  }
  return false;
}

bool PlatformRunLoop::AnyAlwaysReadyInterest() const {
  if (always_ready_count_ == 0)
    return false;
  for (const auto& [fd, entry] : fd_entries_) {
    if (!entry.always_ready)
      continue;
    for (const FileDescriptor* watcher : entry.watchers) {
      if (watcher->enabled_)
        return true;
    }
  }
  return false;
}

TimeTicks PlatformRunLoop::EarliestFireDate() const {
  TimeTicks earliest = TimeTicks::Max();
  for (const auto& timer : timers_)
    earliest = std::min(earliest, timer->fire_date_);
  return earliest;
}

void PlatformRunLoop::WaitAndDispatch(TimeDelta timeout) {
  if (wakeup_requested_on_thread_) {
    wakeup_requested_on_thread_ = false;
    timeout = TimeDelta();
  }
  // A poll with no descriptor in the set but the wake-up descriptor, and no
  // wake-up waiting in it, would report nothing: skip the system call.
  if (!timeout.is_max() && timeout <= TimeDelta() && fd_entries_.empty() &&
      !wakeup_pending_.load(std::memory_order_acquire)) {
    return;
  }

  constexpr int kMaxEvents = 64;
  epoll_event events[kMaxEvents];
  const int count =
      epoll_wait(epoll_fd_, events, kMaxEvents, TimeoutToMilliseconds(timeout));
  if (count < 0) {
    // A signal handler ran; the caller's pass simply ends early.
    PCHECK(errno == EINTR) << "epoll_wait";
    return;
  }

  std::vector<int> touched;
  for (int i = 0; i < count; ++i) {
    const int fd = events[i].data.fd;
    if (fd == wakeup_fd_) {
      // One read takes the whole counter (the descriptor is not in
      // semaphore mode). Only then may other threads write again.
      uint64_t value;
      ssize_t rv;
      do {
        rv = read(wakeup_fd_, &value, sizeof(value));
      } while (rv < 0 && errno == EINTR);
      // Reading the flag back (not just storing) orders every wake-up that
      // found it set before the passes that follow.
      wakeup_pending_.exchange(false, std::memory_order_acq_rel);
      continue;
    }
    auto it = fd_entries_.find(fd);
    if (it == fd_entries_.end())
      continue;
    const uint32_t ready = EpollEventsToCallBackTypes(events[i].events);
    // Copy: marking never calls out, but keep the walk independent of the
    // vector anyway.
    std::vector<FileDescriptor*> watchers = it->second.watchers;
    for (FileDescriptor* watcher : watchers)
      watcher->MarkReady(ready);
    touched.push_back(fd);
  }

  if (always_ready_count_ > 0) {
    for (auto& [fd, entry] : fd_entries_) {
      if (!entry.always_ready)
        continue;
      std::vector<FileDescriptor*> watchers = entry.watchers;
      for (FileDescriptor* watcher : watchers)
        watcher->MarkReady(kBothCallBacks);
    }
  }

  // Delivered kinds are disarmed; drop them from the registrations.
  for (int fd : touched)
    UpdateDescriptorInterest(fd);
}

void PlatformRunLoop::AttachDescriptor(FileDescriptor* descriptor) {
  const int fd = descriptor->GetNativeDescriptor();
  fd_entries_[fd].watchers.push_back(descriptor);
  UpdateDescriptorInterest(fd);
}

void PlatformRunLoop::DetachDescriptor(FileDescriptor* descriptor) {
  const int fd = descriptor->GetNativeDescriptor();
  auto it = fd_entries_.find(fd);
  if (it == fd_entries_.end())
    return;
  auto& watchers = it->second.watchers;
  watchers.erase(std::remove(watchers.begin(), watchers.end(), descriptor),
                 watchers.end());
  UpdateDescriptorInterest(fd);
}

void PlatformRunLoop::UpdateDescriptorInterest(int fd) {
  auto it = fd_entries_.find(fd);
  if (it == fd_entries_.end())
    return;
  FdEntry& entry = it->second;

  uint32_t wanted = 0;
  for (const FileDescriptor* watcher : entry.watchers)
    wanted |= watcher->enabled_;
  const uint32_t events = CallBackTypesToEpollEvents(wanted);

  if (!entry.always_ready) {
    epoll_event event = {};
    event.events = events;
    event.data.fd = fd;
    if (events == 0) {
      // Nothing wanted: leave the set entirely, since a registered
      // descriptor still reports hang-ups and errors, which would keep the
      // loop from sleeping. The descriptor may be closed already.
      if (entry.registered)
        epoll_ctl(epoll_fd_, EPOLL_CTL_DEL, fd, &event);
      entry.registered = false;
      entry.registered_events = 0;
    } else if (!entry.registered || events != entry.registered_events) {
      int rv =
          epoll_ctl(epoll_fd_, entry.registered ? EPOLL_CTL_MOD : EPOLL_CTL_ADD,
                    fd, &event);
      // The kernel's view may differ from ours when a descriptor was closed
      // and its number reused while watched; trust the kernel.
      if (rv != 0 && errno == ENOENT)
        rv = epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, fd, &event);
      else if (rv != 0 && errno == EEXIST)
        rv = epoll_ctl(epoll_fd_, EPOLL_CTL_MOD, fd, &event);
      if (rv == 0) {
        entry.registered = true;
        entry.registered_events = events;
      } else if (errno == EPERM) {
        // Regular files and the like cannot block, and epoll refuses them.
        entry.always_ready = true;
        entry.registered = false;
        entry.registered_events = 0;
        ++always_ready_count_;
      } else {
        PLOG(ERROR) << "epoll_ctl fd " << fd;
        entry.registered = false;
        entry.registered_events = 0;
      }
    }
  }

  if (entry.watchers.empty() && !entry.registered) {
    if (entry.always_ready)
      --always_ready_count_;
    fd_entries_.erase(it);
  }
}

}  // namespace imbase
