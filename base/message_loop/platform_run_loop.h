#ifndef BASE_MESSAGE_LOOP_PLATFORM_RUN_LOOP_H_
#define BASE_MESSAGE_LOOP_PLATFORM_RUN_LOOP_H_

#include <stdint.h>

#include <atomic>
#include <map>
#include <vector>

#include "base/memory/ref_counted.h"
#include "base/memory/scoped_refptr.h"
#include "base/threading/platform_thread.h"
#include "base/time/time.h"

namespace imbase {

// The per-thread event loop under the message pumps: ordered signalable
// sources, movable timers, activity observers, nested invocations, a
// cross-thread wake-up and descriptor readiness, all dispatched on the thread
// that owns the loop. The loop sleeps in epoll_wait; an eventfd in the same
// epoll set wakes it from other threads.
//
// One loop exists per thread, made on first use by GetCurrent() and released
// when the thread ends. The loop has a single mode: everything added to it
// takes part in every invocation.
//
// Thread rules: Source::Signal(), WakeUp() and Stop() may be called from any
// thread. Everything else, including the operations of the objects added to
// the loop, belongs to the loop's thread.
class PlatformRunLoop : public RefCountedThreadSafe<PlatformRunLoop> {
 public:
  // Why RunInMode() returned.
  enum class RunResult {
    kFinished = 1,       // nothing (no source, no timer) is in the loop
    kStopped = 2,        // Stop() ended this invocation
    kTimedOut = 3,       // the time limit passed
    kHandledSource = 4,  // a source ran and the caller asked to return then
  };

  // Points of a pass that observers can be told about; one bit each.
  enum Activity : uint32_t {
    kEntry = 1u << 0,
    kBeforeTimers = 1u << 1,
    kBeforeSources = 1u << 2,
    kBeforeWaiting = 1u << 5,
    kAfterWaiting = 1u << 6,
    kExit = 1u << 7,
    kAllActivities = 0x0FFFFFFFu,
  };

  class FileDescriptor;

  // A source of work that runs when signalled. Among the signalled sources of
  // one pass, the lower order runs first (equal orders in the order they were
  // added); each runs once per signal. A source signalled while a pass runs
  // is taken up by the next pass, which then starts without sleeping.
  class Source : public RefCountedThreadSafe<Source> {
   public:
    using PerformFunction = void (*)(void* info);

    Source(int order, PerformFunction perform, void* info);
    Source(const Source&) = delete;
    Source& operator=(const Source&) = delete;

    int order() const { return order_; }

    // Marks the source for its loop's next pass. Safe from any thread; does
    // not wake a sleeping loop by itself (see PlatformRunLoop::WakeUp()).
    void Signal();
    bool IsSignalled() const;

    // Takes the source out of its loop for good; it never runs again.
    void Invalidate();
    bool IsValid() const { return valid_; }

   protected:
    friend class RefCountedThreadSafe<Source>;
    friend class PlatformRunLoop;
    virtual ~Source();

    virtual void Perform();
    virtual void OnAddedToLoop() {}
    virtual void OnRemovedFromLoop() {}

    // The loop the source is in, or null.
    PlatformRunLoop* loop() const { return loop_; }

   private:
    // Clears the signal; true when it was set.
    bool TakeSignal();

    const int order_;
    const PerformFunction perform_;
    void* const info_;
    std::atomic<bool> signalled_{false};
    bool valid_ = true;
    PlatformRunLoop* loop_ = nullptr;
    uint64_t added_sequence_ = 0;
  };

  // A timer with one fire date that can be moved at any time. When the date
  // passes, the timer fires once and its date becomes "never" until moved
  // again; a date already past fires at the next pass, without sleeping.
  class Timer : public RefCountedThreadSafe<Timer> {
   public:
    using FireFunction = void (*)(Timer* timer, void* info);

    Timer(FireFunction fire, void* info);
    Timer(const Timer&) = delete;
    Timer& operator=(const Timer&) = delete;

    // |date| is on the loop's clock (PlatformRunLoop::Now()); TimeTicks::Max()
    // means never. On the loop's thread.
    void SetNextFireDate(TimeTicks date);
    TimeTicks GetNextFireDate() const { return fire_date_; }

    // How late the timer may fire. This loop fires on time and only keeps
    // the value.
    void SetTolerance(TimeDelta tolerance) { tolerance_ = tolerance; }
    TimeDelta GetTolerance() const { return tolerance_; }

    void Invalidate();
    bool IsValid() const { return valid_; }

   private:
    friend class RefCountedThreadSafe<Timer>;
    friend class PlatformRunLoop;
    ~Timer();

    const FireFunction fire_;
    void* const info_;
    TimeTicks fire_date_ = TimeTicks::Max();
    TimeDelta tolerance_;
    bool valid_ = true;
    PlatformRunLoop* loop_ = nullptr;
  };

  // Told about the activities in its mask, lower order first. A
  // non-repeating observer is invalidated after its first call.
  class Observer : public RefCountedThreadSafe<Observer> {
   public:
    using ObserveFunction = void (*)(Observer* observer,
                                     Activity activity,
                                     void* info);

    Observer(uint32_t activities,
             bool repeats,
             int order,
             ObserveFunction observe,
             void* info);
    Observer(const Observer&) = delete;
    Observer& operator=(const Observer&) = delete;

    int order() const { return order_; }
    uint32_t activities() const { return activities_; }

    void Invalidate();
    bool IsValid() const { return valid_; }

   private:
    friend class RefCountedThreadSafe<Observer>;
    friend class PlatformRunLoop;
    ~Observer();

    const uint32_t activities_;
    const bool repeats_;
    const int order_;
    const ObserveFunction observe_;
    void* const info_;
    bool valid_ = true;
    PlatformRunLoop* loop_ = nullptr;
    uint64_t added_sequence_ = 0;
  };

  // Readiness of one descriptor. Each enabled kind is delivered once, on the
  // loop's thread through the object's source, and is then disabled until
  // enabled again. Several objects may watch the same descriptor; the loop
  // merges their interest into one epoll registration and tells each object
  // only about the kinds it enabled. An invalidated object delivers nothing
  // more. Write readiness and read readiness of one event arrive in one call.
  class FileDescriptor : public RefCountedThreadSafe<FileDescriptor> {
   public:
    enum CallBackType : uint32_t {
      kReadCallBack = 1u << 0,
      kWriteCallBack = 1u << 1,
    };
    using CallBack = void (*)(FileDescriptor* fdref,
                              uint32_t callback_types,
                              void* info);

    // Null when |fd| is not an open descriptor. With |close_on_invalidate|,
    // invalidation closes the descriptor.
    static scoped_refptr<FileDescriptor> Create(int fd,
                                                bool close_on_invalidate,
                                                CallBack callback,
                                                void* info);

    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;

    int GetNativeDescriptor() const { return fd_; }
    void EnableCallBacks(uint32_t callback_types);
    void DisableCallBacks(uint32_t callback_types);
    uint32_t enabled_callback_types() const { return enabled_; }

    bool IsValid() const { return valid_; }
    // Stops every delivery and takes the object's source out of its loop.
    void Invalidate();

    // The source that delivers this object's readiness once added to a loop.
    // One per object: later calls return the same source.
    scoped_refptr<Source> CreateRunLoopSource(int order);

   private:
    friend class RefCountedThreadSafe<FileDescriptor>;
    friend class PlatformRunLoop;
    class DescriptorSource;

    FileDescriptor(int fd,
                   bool close_on_invalidate,
                   CallBack callback,
                   void* info);
    ~FileDescriptor();

    // The loop saw |ready| (kinds) on the descriptor: disarm and queue the
    // enabled ones, and signal the source. Returns whether any was queued.
    bool MarkReady(uint32_t ready);
    // Runs the callback with the queued kinds.
    void Deliver();
    PlatformRunLoop* loop() const;

    const int fd_;
    const bool close_on_invalidate_;
    const CallBack callback_;
    void* const info_;
    uint32_t enabled_ = 0;
    uint32_t pending_ = 0;
    bool valid_ = true;
    scoped_refptr<DescriptorSource> source_;
  };

  // The calling thread's loop, made on first use.
  static scoped_refptr<PlatformRunLoop> GetCurrent();

  // The loop's clock: the real monotonic clock, which no fake clock
  // replaces, since the loop sleeps in real time.
  static TimeTicks Now();

  PlatformRunLoop(const PlatformRunLoop&) = delete;
  PlatformRunLoop& operator=(const PlatformRunLoop&) = delete;

  void AddSource(Source* source);
  void RemoveSource(Source* source);
  bool ContainsSource(const Source* source) const;
  void AddTimer(Timer* timer);
  void RemoveTimer(Timer* timer);
  void AddObserver(Observer* observer);
  void RemoveObserver(Observer* observer);

  // Runs passes until the invocation stops, times out, runs out of sources
  // and timers, or (with |return_after_source_handled|) has run a source.
  // May be called again from inside a callback: each call is one nested
  // invocation. TimeDelta::Max() means no limit.
  RunResult RunInMode(TimeDelta limit, bool return_after_source_handled);

  // Ends the innermost invocation at the end of its current pass; when none
  // runs, the next invocation returns at once. Safe from any thread.
  void Stop();
  // Makes a sleeping invocation start a pass. Safe from any thread.
  void WakeUp();

  // Whether the calling thread is the loop's.
  bool RunsOnCurrentThread() const;
  // Depth of the invocations active now.
  int nesting_depth() const { return nesting_depth_; }

 private:
  friend class RefCountedThreadSafe<PlatformRunLoop>;

  struct FdEntry {
    std::vector<FileDescriptor*> watchers;
    uint32_t registered_events = 0;  // epoll bits currently registered
    bool registered = false;
    // epoll refuses descriptors that are always ready (regular files); such
    // descriptors are treated as ready at every pass.
    bool always_ready = false;
  };

  PlatformRunLoop();
  ~PlatformRunLoop();

  template <typename T>
  static bool ByOrderThenSequence(const scoped_refptr<T>& a,
                                  const scoped_refptr<T>& b);

  void CheckOnLoopThread() const;
  bool IsEmpty() const;
  void NotifyObservers(Activity activity);
  // Runs the sources signalled at the start of the call; true if any ran.
  bool DoSources();
  void DoTimers();
  // Waits up to |timeout| (TimeDelta() polls; Max() without limit), then
  // turns descriptor readiness into signals of the descriptors' sources.
  void WaitAndDispatch(TimeDelta timeout);
  bool AnySourceSignalled() const;
  bool AnyAlwaysReadyInterest() const;
  TimeTicks EarliestFireDate() const;

  // Descriptor bookkeeping, called by FileDescriptor's source.
  void AttachDescriptor(FileDescriptor* descriptor);
  void DetachDescriptor(FileDescriptor* descriptor);
  void UpdateDescriptorInterest(int fd);

  const PlatformThreadRef thread_;
  int epoll_fd_ = -1;
  int wakeup_fd_ = -1;
  // Set by a WakeUp() from another thread that wrote (or is about to write)
  // |wakeup_fd_|; cleared by the loop after it has read the descriptor. While
  // set, further wake-ups from other threads need not write again.
  std::atomic<bool> wakeup_pending_{false};
  // A WakeUp() made on the loop's own thread: the loop cannot be asleep
  // then, so instead of the descriptor it only needs to make its next wait
  // return at once. Loop thread only.
  bool wakeup_requested_on_thread_ = false;
  std::atomic<bool> stop_requested_{false};
  // Clears and answers a pending Stop(); writes only when one is pending, so
  // the check on every pass costs a plain load.
  bool TakeStopRequest() {
    return stop_requested_.load(std::memory_order_relaxed) &&
           stop_requested_.exchange(false, std::memory_order_acq_rel);
  }
  int nesting_depth_ = 0;
  uint64_t next_sequence_ = 1;

  // Walks over the sources or observers in progress (they nest when a
  // callback runs the loop). Items removed meanwhile are kept until the
  // outermost walk ends, so the walks can hold plain pointers.
  class WalkScope {
   public:
    explicit WalkScope(PlatformRunLoop* loop) : loop_(loop) {
      ++loop_->walks_in_progress_;
    }
    ~WalkScope() {
      if (--loop_->walks_in_progress_ == 0 &&
          (!loop_->sources_removed_in_walk_.empty() ||
           !loop_->observers_removed_in_walk_.empty())) {
        loop_->ReleaseRemovedInWalk();
      }
    }
    WalkScope(const WalkScope&) = delete;
    WalkScope& operator=(const WalkScope&) = delete;

   private:
    PlatformRunLoop* const loop_;
  };
  void ReleaseRemovedInWalk();
  // The activities some observer of the loop asks for, so that a pass skips
  // the walks nobody listens to.
  uint32_t observed_activities_ = 0;
  int walks_in_progress_ = 0;
  std::vector<scoped_refptr<Source>> sources_removed_in_walk_;
  std::vector<scoped_refptr<Observer>> observers_removed_in_walk_;

  std::vector<scoped_refptr<Source>> sources_;  // by (order, sequence)
  std::vector<scoped_refptr<Timer>> timers_;
  std::vector<scoped_refptr<Observer>> observers_;  // by (order, sequence)
  std::map<int, FdEntry> fd_entries_;
  int always_ready_count_ = 0;  // entries with |always_ready| set
};

}  // namespace imbase

#endif  // BASE_MESSAGE_LOOP_PLATFORM_RUN_LOOP_H_
