/*
 * Checks when a weak pointer still yields its object, when it turns null, and on which thread it
 * may be asked. A factory inside the object, or the SupportsWeakPtr base, hands out pointers and
 * invalidates them on request or on destruction. The first real test of a pointer binds it to the
 * current thread; later tests must stay there, and so must invalidation while pointers are
 * outstanding. The death tests at the end break these rules in a child process and match the
 * message.
 */
#include "base/memory/weak_ptr.h"

#include <memory>
#include <thread>
#include <utility>

#include <gtest/gtest.h>

#include "base/bind.h"
#include "base/callback.h"

namespace imbase {
namespace {

struct Target {
  int value = 0;
  // Declared last so that it is destroyed first: weak pointers turn null before the other members
  // go away.
  WeakPtrFactory<Target> factory{this};
};

struct Mixin : SupportsWeakPtr<Mixin> {
  int value = 0;
};

// The virtual destructor and the int make this base non-empty, so a Target that follows it in a
// derived object does not share its address.
struct OtherBase {
  virtual ~OtherBase() = default;
  int other = 1;
};

// Derives from two bases, so that converting to the second base moves the
// address.
struct MultiDerived : OtherBase, Target {};

// Runs |f| on a new thread and waits for it.
template <typename F>
void RunOnOtherThread(F&& f) {
  // Joining before the return lets callers capture locals by reference and read the results
  // without further locking.
  std::thread t(std::forward<F>(f));
  t.join();
}

TEST(WeakPtrTest, NullWeakPointers) {
  WeakPtr<Target> reset_ptr;
  {
    Target target;
    reset_ptr = target.factory.GetWeakPtr();
    // Cleared while the target is still alive, so the pointer has let go before the target's death
    // could mark it as invalidated.
    reset_ptr.reset();
  }
  struct Case {
    const char* name;
    WeakPtr<Target> ptr;
  } cases[] = {
      {"default", WeakPtr<Target>()},
      {"from nullptr", nullptr},
      {"reset", reset_ptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(nullptr, c.ptr.get());
    EXPECT_FALSE(static_cast<bool>(c.ptr));
    EXPECT_FALSE(c.ptr.MaybeValid());
    // WasInvalidated() tells a pointer that never had, or gave up, its object from one whose
    // object went away; these three are of the first kind.
    EXPECT_FALSE(c.ptr.WasInvalidated());
    EXPECT_TRUE(c.ptr == nullptr);
    EXPECT_FALSE(c.ptr != nullptr);
  }
}

TEST(WeakPtrTest, FactoryOwnerDies) {
  auto target = std::make_unique<Target>();
  WeakPtr<Target> ptr = target->factory.GetWeakPtr();
  EXPECT_EQ(target.get(), ptr.get());
  EXPECT_TRUE(static_cast<bool>(ptr));
  EXPECT_TRUE(ptr.MaybeValid());
  EXPECT_FALSE(ptr.WasInvalidated());
  EXPECT_TRUE(target->factory.HasWeakPtrs());
  // Both access operators reach the live object: the value written through the arrow is read back
  // through the star.
  ptr->value = 3;
  EXPECT_EQ(3, (*ptr).value);

  target.reset();
  EXPECT_EQ(nullptr, ptr.get());
  EXPECT_FALSE(static_cast<bool>(ptr));
  EXPECT_FALSE(ptr.MaybeValid());
  // The pointer reads as null now, yet it still remembers that it once referred to an object.
  EXPECT_TRUE(ptr.WasInvalidated());
  EXPECT_TRUE(ptr == nullptr);
}

TEST(WeakPtrTest, InvalidateKillsOldPointersOnly) {
  Target target;
  WeakPtr<Target> before = target.factory.GetWeakPtr();
  WeakPtr<Target> copy_before = before;
  target.factory.InvalidateWeakPtrs();
  WeakPtr<Target> copy_after = before;  // Copied from a dead pointer.
  // The factory stays usable after an invalidation. A pointer made now is independent of the
  // earlier ones, which stay dead.
  WeakPtr<Target> after = target.factory.GetWeakPtr();

  EXPECT_EQ(nullptr, before.get());
  EXPECT_EQ(nullptr, copy_before.get());
  EXPECT_EQ(nullptr, copy_after.get());
  EXPECT_TRUE(copy_after.WasInvalidated());
  EXPECT_EQ(&target, after.get());
  EXPECT_FALSE(after.WasInvalidated());

  // Invalidated again: the newer pointer dies too, and stays dead.
  target.factory.InvalidateWeakPtrs();
  EXPECT_EQ(nullptr, after.get());
  EXPECT_EQ(&target, target.factory.GetWeakPtr().get());
}

TEST(WeakPtrTest, HasWeakPtrsFollowsOutstandingPointers) {
  Target target;
  // A factory that has handed out nothing reports no pointers, so its own hold on the shared state
  // does not count.
  EXPECT_FALSE(target.factory.HasWeakPtrs());
  {
    WeakPtr<Target> ptr = target.factory.GetWeakPtr();
    EXPECT_TRUE(target.factory.HasWeakPtrs());
  }
  EXPECT_FALSE(target.factory.HasWeakPtrs());
  WeakPtr<Target> ptr = target.factory.GetWeakPtr();
  target.factory.InvalidateWeakPtrs();
  EXPECT_FALSE(target.factory.HasWeakPtrs());  // |ptr| refers to the old flag.
}

TEST(WeakPtrTest, CopyAndMove) {
  Target target;
  WeakPtr<Target> a = target.factory.GetWeakPtr();
  WeakPtr<Target> b(a);
  WeakPtr<Target> c;
  c = b;
  EXPECT_EQ(&target, c.get());

  WeakPtr<Target> d(std::move(c));
  EXPECT_EQ(&target, d.get());
  EXPECT_EQ(nullptr, c.get());  // NOLINT(bugprone-use-after-move)
  // A moved-from pointer is empty, not invalidated, the same state as a default one.
  EXPECT_FALSE(c.WasInvalidated());
  WeakPtr<Target> e;
  e = std::move(d);
  EXPECT_EQ(&target, e.get());
  EXPECT_FALSE(d.MaybeValid());  // NOLINT(bugprone-use-after-move)
}

TEST(WeakPtrTest, ConvertsToBaseWithAddressAdjustment) {
  MultiDerived derived;
  WeakPtr<Target> as_target = derived.factory.GetWeakPtr();
  // The factory was built inside Target with Target's own this, so it returns the address of that
  // base part, not the start of the whole object.
  EXPECT_EQ(static_cast<Target*>(&derived), as_target.get());

  struct Child : Mixin {};
  Child child;
  // The free function keeps the type of its argument and gives a WeakPtr<Child>, although the base
  // class is written in terms of Mixin.
  WeakPtr<Child> as_child = AsWeakPtr(&child);
  WeakPtr<Mixin> as_mixin = as_child;
  EXPECT_EQ(&child, as_child.get());
  EXPECT_EQ(static_cast<Mixin*>(&child), as_mixin.get());
  WeakPtr<Mixin> moved_to_base = std::move(as_child);
  EXPECT_EQ(static_cast<Mixin*>(&child), moved_to_base.get());
}

TEST(WeakPtrTest, SupportsWeakPtrInvalidatesOnDestruction) {
  auto mixin = std::make_unique<Mixin>();
  WeakPtr<Mixin> ptr = mixin->AsWeakPtr();
  EXPECT_EQ(mixin.get(), ptr.get());
  mixin.reset();
  EXPECT_EQ(nullptr, ptr.get());
  EXPECT_TRUE(ptr.WasInvalidated());
}

TEST(WeakPtrTest, UntestedPointerBindsToTheThreadOfItsFirstTest) {
  Target target;
  // Getting the pointer does not bind it; the get() on the other thread does. As ptr is declared
  // after target it is destroyed first, so the target can then die on this thread with no pointer
  // outstanding.
  WeakPtr<Target> ptr = target.factory.GetWeakPtr();
  Target* seen = nullptr;
  RunOnOtherThread([&] { seen = ptr.get(); });
  EXPECT_EQ(&target, seen);
}

TEST(WeakPtrTest, ObjectMovesToAnotherThreadWhenNoPointersAreOutstanding) {
  auto target = std::make_unique<Target>();
  {
    WeakPtr<Target> ptr = target->factory.GetWeakPtr();
    EXPECT_EQ(target.get(), ptr.get());  // Bound to this thread.
  }
  // No weak pointer left: the next one binds wherever it is first tested,
  // and the object may then die there.
  bool valid_there = false;
  RunOnOtherThread([&] {
    // Nothing was outstanding, so the earlier binding no longer holds and the get() below binds to
    // this thread.
    WeakPtr<Target> there = target->factory.GetWeakPtr();
    valid_there = there.get() == target.get();
    // A weak pointer is still outstanding here, but it was bound on this same thread, so the
    // invalidation is allowed.
    target.reset();
  });
  EXPECT_TRUE(valid_there);
  EXPECT_EQ(nullptr, target);
}

TEST(WeakPtrTest, DestroyedOnAnotherThreadWithoutOutstandingPointers) {
  auto target = std::make_unique<Target>();
  WeakPtr<Target> ptr = target->factory.GetWeakPtr();
  EXPECT_TRUE(ptr);
  // Without this reset the target's destruction on the other thread would fail the check, because
  // ptr was bound here by the test above.
  ptr.reset();
  RunOnOtherThread([&] { target.reset(); });
  EXPECT_EQ(nullptr, target);
}

TEST(WeakPtrTest, MaybeValidFromAnotherThread) {
  Target target;
  WeakPtr<Target> ptr = target.factory.GetWeakPtr();
  EXPECT_TRUE(ptr);  // Bound to this thread.
  // Both results start as the opposite of what is expected, so a query that never ran would be
  // noticed.
  bool before = false;
  // Unlike get(), MaybeValid() may be called away from the bound thread.
  RunOnOtherThread([&] { before = ptr.MaybeValid(); });
  // Done on the bound thread, as it must be while ptr is outstanding.
  target.factory.InvalidateWeakPtrs();
  bool after = true;
  RunOnOtherThread([&] { after = ptr.MaybeValid(); });
  EXPECT_TRUE(before);
  EXPECT_FALSE(after);
}

TEST(WeakPtrTest, CopiedAndDestroyedOnAnotherThread) {
  Target target;
  WeakPtr<Target> ptr = target.factory.GetWeakPtr();
  EXPECT_TRUE(ptr);
  // The copy is made on this thread and dropped on the other. Neither step tests the pointer, so
  // the thread check does not apply and the original stays valid.
  RunOnOtherThread([copy = ptr]() mutable { copy.reset(); });
  EXPECT_EQ(&target, ptr.get());
}

using WeakPtrDeathTest = ::testing::Test;

TEST(WeakPtrDeathTest, TestOnAnotherThreadFails) {
  EXPECT_DEATH(
      {
        Target target;
        WeakPtr<Target> ptr = target.factory.GetWeakPtr();
        (void)ptr.get();  // Binds to this thread.
        RunOnOtherThread([&] { (void)ptr.get(); });
      },
      "Check failed: \\(sequence_checker_\\)\\.CalledOnValidSequence\\(\\)\\. "
      "WeakPtrs must be checked on the same sequenced thread\\.");
}

TEST(WeakPtrDeathTest, WeakCallbackRunOrQueriedOnAnotherThreadFails) {
  struct Receiver {
    void Method() {}
    WeakPtrFactory<Receiver> factory{this};
  };
  // Run() has to test the weak receiver before calling the method, so the first run binds the
  // pointer and the second, on another thread, fails.
  EXPECT_DEATH(
      {
        Receiver receiver;
        RepeatingClosure cb =
            BindRepeating(&Receiver::Method, receiver.factory.GetWeakPtr());
        cb.Run();  // Binds to this thread.
        RunOnOtherThread([&] { cb.Run(); });
      },
      "WeakPtrs must be checked on the same sequenced thread\\.");
  // Asking whether the callback is cancelled tests the pointer too, and so binds it and is checked
  // in the same way.
  EXPECT_DEATH(
      {
        Receiver receiver;
        RepeatingClosure cb =
            BindRepeating(&Receiver::Method, receiver.factory.GetWeakPtr());
        (void)cb.IsCancelled();
        RunOnOtherThread([&] { (void)cb.IsCancelled(); });
      },
      "WeakPtrs must be checked on the same sequenced thread\\.");
}

TEST(WeakPtrDeathTest, InvalidateOnAnotherThreadWithOutstandingPointersFails) {
  // The condition has two ways to pass: being on the bound thread, or the factory being the only
  // holder left. In both cases below ptr is bound here and still held, so neither applies.
  const char kExpected[] =
      "Check failed: sequence_checker_\\.CalledOnValidSequence\\(\\) \\|\\| "
      "HasOneRef\\(\\)\\. WeakPtrs must be invalidated on the same sequenced "
      "thread\\.";
  // Invalidation through the factory's destructor, as the target is deleted on the other thread.
  EXPECT_DEATH(
      {
        auto target = std::make_unique<Target>();
        WeakPtr<Target> ptr = target->factory.GetWeakPtr();
        (void)ptr.get();
        RunOnOtherThread([&] { target.reset(); });
      },
      kExpected);
  // The same rule for an explicit call while the target lives on.
  EXPECT_DEATH(
      {
        Target target;
        WeakPtr<Target> ptr = target.factory.GetWeakPtr();
        (void)ptr.get();
        RunOnOtherThread([&] { target.factory.InvalidateWeakPtrs(); });
      },
      kExpected);
}

TEST(WeakPtrDeathTest, DereferencingNullFails) {
  EXPECT_DEATH(
      {
        WeakPtr<Target> ptr;
        ptr->value = 1;
      },
      "Check failed: get\\(\\) != nullptr\\. ");
  // This pointer had an object, which dies at the inner brace. An invalidated pointer fails the
  // same check as the empty one above.
  EXPECT_DEATH(
      {
        WeakPtr<Target> ptr;
        {
          Target target;
          ptr = target.factory.GetWeakPtr();
        }
        (*ptr).value = 1;
      },
      "Check failed: get\\(\\) != nullptr\\. ");
}

TEST(WeakPtrDeathTest, FactoryForNullObjectFails) {
  // The constructor itself rejects null, before a weak pointer is ever requested.
  EXPECT_DEATH({ WeakPtrFactory<Target> factory(nullptr); },
               "Check failed: ptr_\\. ");
}

}  // namespace
}  // namespace imbase
