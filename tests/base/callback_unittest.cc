/*
 * Checks the life of a callback after it has been bound: moving, copying, converting, running,
 * resetting and cancelling. Most tests bind an object that reports its own destruction, then drop
 * callbacks one by one and watch when the report arrives. This shows that copies of a repeating
 * callback share one counted state, while running a once callback gives up its reference. Other
 * tests let a callback destroy its own owner, release it on other threads, or take its weak
 * receiver away. The death tests cover null callbacks and an invalid query mode.
 */
#include "base/callback.h"

#include <memory>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "base/bind.h"
#include "base/callback_helpers.h"
#include "base/memory/ref_counted.h"
#include "base/memory/weak_ptr.h"

namespace imbase {
namespace {

// A callback is one pointer to a state without a virtual table.
static_assert(sizeof(OnceClosure) == sizeof(void*));
// The signature exists only in the type, so it adds nothing to the size.
static_assert(sizeof(RepeatingCallback<int(int, std::string)>) ==
              sizeof(void*));
static_assert(!std::is_polymorphic_v<internal::BindStateBase>);
static_assert(!std::is_copy_constructible_v<OnceClosure>);
static_assert(std::is_copy_constructible_v<RepeatingClosure>);
// Conversion goes one way: a repeating callback can serve as a once callback, but a once callback
// cannot promise more than one run.
static_assert(std::is_constructible_v<OnceClosure, RepeatingClosure>);
static_assert(!std::is_constructible_v<RepeatingClosure, OnceClosure>);
static_assert(std::is_same_v<Closure, RepeatingClosure>);
static_assert(IsBaseCallback<OnceCallback<int(char)>>::value);
// The trait must see through const and references, so that it also works on deduced argument
// types.
static_assert(IsBaseCallback<const RepeatingClosure&>::value);
static_assert(!IsBaseCallback<void (*)()>::value);
static_assert(IsOnceCallback<OnceClosure>::value);
static_assert(!IsOnceCallback<RepeatingClosure>::value);

// Records its own destruction in a counter owned by the test.
class DeleteCounter {
 public:
  // The int must outlive the object, because the destructor writes to it.
  explicit DeleteCounter(int* deletes) : deletes_(deletes) {}
  ~DeleteCounter() { ++*deletes_; }
  void Touch() { ++touches; }
  int touches = 0;

 private:
  int* deletes_;
};

// Receives an Owned argument as a plain pointer. The bound state keeps ownership, so this function
// must not delete it.
void TouchOwned(DeleteCounter* counter) {
  counter->Touch();
}

TEST(CallbackTest, DefaultIsNull) {
  OnceClosure once;
  RepeatingClosure repeating;
  EXPECT_TRUE(once.is_null());
  EXPECT_FALSE(static_cast<bool>(once));
  EXPECT_TRUE(repeating.is_null());
  EXPECT_FALSE(static_cast<bool>(repeating));
}

TEST(CallbackTest, MoveLeavesSourceNullAndMoveAssignReleasesOldState) {
  int deletes_a = 0;
  int deletes_b = 0;
  // Two separate tallies tell which of the two states was released.
  OnceClosure a = BindOnce(&TouchOwned, Owned(new DeleteCounter(&deletes_a)));
  OnceClosure b = BindOnce(&TouchOwned, Owned(new DeleteCounter(&deletes_b)));

  OnceClosure moved(std::move(a));
  EXPECT_TRUE(a.is_null());  // NOLINT(bugprone-use-after-move)
  EXPECT_FALSE(moved.is_null());

  moved = std::move(b);  // Releases the state that held counter a.
  EXPECT_EQ(1, deletes_a);
  EXPECT_EQ(0, deletes_b);
  EXPECT_TRUE(b.is_null());  // NOLINT(bugprone-use-after-move)

  RepeatingClosure r1 =
      BindRepeating(&TouchOwned, Owned(new DeleteCounter(&deletes_a)));
  // The move has to take over r1's reference. Sharing it, as a copy would, leaves r1 non-null.
  RepeatingClosure r2(std::move(r1));
  EXPECT_TRUE(r1.is_null());  // NOLINT(bugprone-use-after-move)
  EXPECT_FALSE(r2.is_null());
}

TEST(CallbackTest, ResetReleasesStateAndMakesNull) {
  int deletes = 0;
  RepeatingClosure cb =
      BindRepeating(&TouchOwned, Owned(new DeleteCounter(&deletes)));
  RepeatingClosure copy = cb;
  // Gives up this callback's reference only; the owned object goes with the last one.
  cb.Reset();
  EXPECT_TRUE(cb.is_null());
  EXPECT_EQ(0, deletes);  // |copy| still shares the state.
  copy.Reset();
  EXPECT_EQ(1, deletes);
}

TEST(CallbackTest, CopiesShareTheStateAndOutliveEachOther) {
  int deletes = 0;
  // The raw pointer is kept to read the touches. It is valid only while a callback holds the
  // state, so it is not used after the last release.
  DeleteCounter* counter = new DeleteCounter(&deletes);
  RepeatingClosure original = BindRepeating(&TouchOwned, Owned(counter));
  RepeatingClosure copy = original;
  original.Run();
  copy.Run();
  EXPECT_EQ(2, counter->touches);  // The same bound object, not a copy.

  // Assigning an empty callback releases the old state just as Reset() does.
  original = RepeatingClosure();
  EXPECT_EQ(0, deletes);
  copy.Run();
  copy.Run();
  EXPECT_EQ(4, counter->touches);
  copy = RepeatingClosure();
  EXPECT_EQ(1, deletes);
}

TEST(CallbackTest, CopyAssignmentSharesAndSelfAssignmentKeepsState) {
  int deletes = 0;
  RepeatingClosure a =
      BindRepeating(&TouchOwned, Owned(new DeleteCounter(&deletes)));
  RepeatingClosure b;
  b = a;
  // Going through a reference makes the next line a self-assignment that compilers do not warn
  // about.
  const RepeatingClosure& alias = b;
  b = alias;
  // Now b is the sole holder. A count of 0 here shows that the self-assignment dropped no
  // reference, and the 1 at the end shows that it leaked none.
  a.Reset();
  EXPECT_EQ(0, deletes);
  b.Run();
  b.Reset();
  EXPECT_EQ(1, deletes);
}

TEST(CallbackTest, OnceRunConsumesAndDestroysStateBeforeReturning) {
  int deletes = 0;
  OnceClosure cb = BindOnce(&TouchOwned, Owned(new DeleteCounter(&deletes)));
  // The state is destroyed before Run returns, although cb itself is still in scope.
  std::move(cb).Run();
  EXPECT_TRUE(cb.is_null());  // NOLINT(bugprone-use-after-move)
  EXPECT_EQ(1, deletes);
}

TEST(CallbackTest, OnceIsNullWhileItRuns) {
  OnceClosure cb;
  bool was_null_inside = false;
  // The callback must exist before it is bound, since its own address is one of the arguments.
  cb = BindOnce([](OnceClosure* self, bool* out) { *out = self->is_null(); },
                Unretained(&cb), Unretained(&was_null_inside));
  // Run takes the state out of cb before making the call. That is why a running callback may
  // safely find, reassign or destroy the variable it came from.
  std::move(cb).Run();
  EXPECT_TRUE(was_null_inside);
}

TEST(CallbackTest, OwnedObjectDiesWithTheLastUnrunCallback) {
  int deletes = 0;
  {
    // This callback is not run, so its destructor alone must free the owned object.
    OnceClosure cb = BindOnce(&TouchOwned, Owned(new DeleteCounter(&deletes)));
    EXPECT_EQ(0, deletes);
  }
  EXPECT_EQ(1, deletes);

  {
    // Owned also accepts a unique_ptr and takes over its object.
    RepeatingClosure cb = BindRepeating(
        &TouchOwned, Owned(std::make_unique<DeleteCounter>(&deletes)));
    RepeatingClosure copy = cb;
    cb.Reset();
    // The 1 is left over from the first block. The copy still holds the second object until the
    // scope ends, which brings the count to 2.
    EXPECT_EQ(1, deletes);
  }
  EXPECT_EQ(2, deletes);
}

TEST(CallbackTest, OnceMadeFromRepeatingCopySharesTheState) {
  int deletes = 0;
  DeleteCounter* counter = new DeleteCounter(&deletes);
  RepeatingClosure repeating = BindRepeating(&TouchOwned, Owned(counter));
  // The implicit conversion takes another reference to the same state, so touches from either
  // callback reach one counter.
  OnceClosure once = repeating;  // A copy: |repeating| stays usable.
  std::move(once).Run();
  EXPECT_EQ(1, counter->touches);
  EXPECT_EQ(0, deletes);  // Still referenced by |repeating|.
  repeating.Run();
  EXPECT_EQ(2, counter->touches);

  // Converting from an rvalue hands the reference over, so the once callback becomes the only
  // holder.
  OnceClosure from_move = std::move(repeating);
  EXPECT_TRUE(repeating.is_null());  // NOLINT(bugprone-use-after-move)
  std::move(from_move).Run();
  EXPECT_EQ(1, deletes);  // Last reference went with the run.

  OnceClosure assigned;
  RepeatingClosure source = BindRepeating([] {});
  assigned = source;
  EXPECT_FALSE(assigned.is_null());
  EXPECT_FALSE(source.is_null());
}

TEST(CallbackTest, RepeatingRunLeavesCallbackIntact) {
  int calls = 0;
  RepeatingClosure cb = BindRepeating([](int* c) { ++*c; }, &calls);
  cb.Run();
  // std::move is just a cast here. Running a repeating callback as an rvalue does not take its
  // state, so all three runs count.
  std::move(cb).Run();  // Not consumed either.
  cb.Run();
  EXPECT_EQ(3, calls);
  EXPECT_FALSE(cb.is_null());  // NOLINT(bugprone-use-after-move)
}

// An object that owns a once callback which destroys the object. Running the
// callback must not touch the dead owner's storage, and the bound arguments
// must outlive the call.
class SelfDestroyer {
 public:
  explicit SelfDestroyer(std::string* seen) : seen_(seen) {
    // Unretained fits because the callback deletes the object itself. The string is bound so that
    // there is something to read after the deletion.
    task_ = BindOnce(&SelfDestroyer::DestroyAndRead, Unretained(this),
                     std::string("still alive"));
  }
  // The object is gone when Run returns, so no member may be used after this call.
  void RunTask() { std::move(task_).Run(); }

 private:
  void DestroyAndRead(const std::string& bound) {
    // Copied to a local first, because the member can no longer be read after the deletion.
    std::string* seen = seen_;
    delete this;
    *seen = bound;  // |bound| lives in the bound state, not in |this|.
  }

  std::string* seen_;
  // Destroyed together with the object while its own callback is running, so it must already have
  // given up its state by then.
  OnceClosure task_;
};

TEST(CallbackTest, OnceCallbackMayDestroyItsReceiverAndOwner) {
  std::string seen;
  (new SelfDestroyer(&seen))->RunTask();
  EXPECT_EQ("still alive", seen);
}

// A repeating callback that destroys its owner is run from a copy, which
// keeps the state alive through the call.
TEST(CallbackTest, RepeatingCallbackRunFromCopyMayDestroyItsOwner) {
  struct Owner {
    RepeatingCallback<void(Owner*)> cb;
  };
  std::string seen;
  auto* owner = new Owner;
  owner->cb = BindRepeating(
      [](std::string* out, const std::string& bound, Owner* o) {
        // This also destroys the owner's callback and its reference. The copy made by the caller
        // holds the other reference and keeps the bound string alive for the next line.
        delete o;
        *out = bound;
      },
      &seen, std::string("bound"));
  RepeatingCallback<void(Owner*)> copy = owner->cb;
  copy.Run(owner);
  EXPECT_EQ("bound", seen);
}

// Bound arguments die on the thread that drops the last reference.
TEST(CallbackTest, BoundArgumentsDieOnThreadThatReleasesLastReference) {
  // Its destructor stores the id of the thread it runs on, which reveals where the state was
  // destroyed.
  struct ThreadRecorder {
    explicit ThreadRecorder(std::thread::id* out) : out(out) {}
    ~ThreadRecorder() { *out = std::this_thread::get_id(); }
    std::thread::id* out;
  };
  std::thread::id died_on;
  RepeatingClosure cb = BindRepeating([](ThreadRecorder*) {},
                                      Owned(new ThreadRecorder(&died_on)));
  RepeatingClosure copy = cb;
  // Moving the copy in leaves cb as the only holder on the main thread. The lambda is mutable
  // because Reset() changes the captured callback.
  std::thread other([moved = std::move(copy)]() mutable { moved.Reset(); });
  // The id must be read before join(), since a joined thread reports the default id.
  std::thread::id other_id = other.get_id();
  other.join();
  EXPECT_EQ(std::thread::id(), died_on);  // Main still holds a reference.

  // This moves the last reference away, so the destructor has to run on the new thread.
  std::thread last([moved = std::move(cb)]() mutable { moved.Reset(); });
  other_id = last.get_id();
  last.join();
  EXPECT_EQ(other_id, died_on);
}

// Copies released together from many threads destroy the shared state
// exactly once, whichever release turns out to be the last.
TEST(CallbackTest, ConcurrentReleasesDestroyTheStateOnce) {
  constexpr int kThreads = 8;
  constexpr int kRounds = 200;
  for (int round = 0; round < kRounds; ++round) {
    // A plain int is enough: it is read only after all threads have been joined, and join() makes
    // their writes visible.
    int deletes = 0;
    // The original and the eight captured copies make nine references to one state.
    RepeatingClosure cb = BindRepeating([](DeleteCounter*) {},
                                        Owned(new DeleteCounter(&deletes)));
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
      threads.emplace_back([copy = cb]() mutable { copy.Reset(); });
    // The main thread releases its reference while the others may still be releasing theirs, so
    // any of the nine can be the last.
    cb.Reset();
    for (std::thread& thread : threads)
      thread.join();
    // A 0 would mean a leaked state and a 2 a double deletion. ASSERT ends the test at the first
    // bad round.
    ASSERT_EQ(1, deletes) << "round " << round;
  }
}

class Target : public SupportsWeakPtr<Target> {
 public:
  void Method() {}
  void ConstMethod() const {}
};

class CountedTarget : public RefCountedThreadSafe<CountedTarget> {
 public:
  void Method() {}

 private:
  friend class RefCountedThreadSafe<CountedTarget>;
  ~CountedTarget() = default;
};

void FreeFunction() {}

// Only a method bound to a weak receiver can be cancelled.
TEST(CallbackTest, IsCancelledFalseUnlessReceiverIsWeak) {
  // Declared before the cases, so it outlives the callback that holds it unretained.
  Target target;
  auto counted = MakeRefCounted<CountedTarget>();
  struct Case {
    const char* name;
    RepeatingClosure cb;
  } cases[] = {
      {"unretained", BindRepeating(&Target::Method, Unretained(&target))},
      {"owned", BindRepeating(&Target::ConstMethod, Owned(new Target))},
      {"retained", BindRepeating(&CountedTarget::Method, counted.get())},
      {"retained scoped_refptr",
       BindRepeating(&CountedTarget::Method, counted)},
      {"free function", BindRepeating(&FreeFunction)},
      {"lambda", BindRepeating([] {})},
      {"live weak", BindRepeating(&Target::Method, target.AsWeakPtr())},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(c.cb.IsCancelled());
    EXPECT_TRUE(c.cb.MaybeValid());
    // The answer must survive the conversion to a once callback.
    OnceClosure once = c.cb;
    EXPECT_FALSE(once.IsCancelled());
  }
}

TEST(CallbackTest, WeakReceiverCancelsForGood) {
  struct Case {
    const char* name;
    bool destroy;  // Otherwise invalidate through the factory.
  } cases[] = {{"factory destroyed", true}, {"weak ptrs invalidated", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The factory comes last, so it is destroyed first and its weak pointers turn invalid before
    // the other members go away.
    struct Receiver {
      void Count() { ++calls; }
      int calls = 0;
      WeakPtrFactory<Receiver> factory{this};
    };
    int calls_seen = 0;
    auto receiver = std::make_unique<Receiver>();
    RepeatingClosure cb =
        BindRepeating(&Receiver::Count, receiver->factory.GetWeakPtr());
    cb.Run();
    cb.Run();
    EXPECT_EQ(2, receiver->calls);
    EXPECT_FALSE(cb.IsCancelled());
    EXPECT_TRUE(cb.MaybeValid());

    if (c.destroy) {
      // Saved now because the receiver cannot be read after the reset.
      calls_seen = receiver->calls;
      receiver.reset();
    } else {
      receiver->factory.InvalidateWeakPtrs();
    }
    EXPECT_TRUE(cb.IsCancelled());
    EXPECT_FALSE(cb.MaybeValid());
    cb.Run();  // Does nothing.
    cb.Run();
    // The receiver is null in the destroyed case, so only the invalidated one can go on to bind
    // again.
    if (receiver) {
      EXPECT_EQ(2, receiver->calls);
      // A callback bound after the invalidation works again.
      RepeatingClosure fresh =
          BindRepeating(&Receiver::Count, receiver->factory.GetWeakPtr());
      fresh.Run();
      // The total goes from 2 to 3, so the two cancelled runs added nothing.
      EXPECT_EQ(3, receiver->calls);
      // New weak pointers from the same factory do not bring the old callback back to life.
      EXPECT_TRUE(cb.IsCancelled());
    } else {
      EXPECT_EQ(2, calls_seen);
    }
  }
}

TEST(CallbackTest, DoNothingConvertsToAnyVoidCallback) {
  // DoNothing takes on the signature of the callback it is assigned to and ignores the arguments,
  // including move-only ones.
  OnceCallback<void(int, const std::string&)> once = DoNothing();
  std::move(once).Run(1, "x");
  RepeatingCallback<void(std::unique_ptr<int>)> repeating = DoNothing();
  repeating.Run(std::make_unique<int>(3));
  repeating.Run(nullptr);
  // Here the parameter types are spelled out, and the empty list gives a closure.
  OnceClosure closure = DoNothing::Once<>();
  EXPECT_FALSE(closure.IsCancelled());
  std::move(closure).Run();
}

using CallbackDeathTest = ::testing::Test;

TEST(CallbackDeathTest, RunningNullCallbackFails) {
  // Both kinds must stop on a null state and not jump through it.
  EXPECT_DEATH(
      {
        OnceClosure cb;
        std::move(cb).Run();
      },
      "Check failed: ptr_\\. ");
  EXPECT_DEATH(
      {
        RepeatingCallback<int(int)> cb;
        cb.Run(1);
      },
      "Check failed: ptr_\\. ");
}

// The query needs a state to ask, so a null callback has no answer and fails. Its message names a
// different member from the one seen when running.
TEST(CallbackDeathTest, IsCancelledOnNullCallbackFails) {
  EXPECT_DEATH(
      {
        OnceClosure cb;
        (void)cb.IsCancelled();
      },
      "Check failed: bind_state_\\. ");
}

// The cast forces a mode that the function does not handle. It must stop there and not return an
// arbitrary answer.
TEST(CallbackDeathTest, UnknownCancellationQueryModeFails) {
  EXPECT_DEATH(
      internal::QueryCancellationTraitsForNonCancellables(
          nullptr,
          static_cast<internal::BindStateBase::CancellationQueryMode>(2)),
      "Check failed: false\\. ");
}

}  // namespace
}  // namespace imbase
