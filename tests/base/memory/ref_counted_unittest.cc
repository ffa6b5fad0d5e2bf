/*
 * Checks how an intrusive reference count and the smart pointer that drives it keep objects alive
 * and destroy them once. The test objects that report their end hold a plain pointer to a Record
 * on the test's stack, and their destructors or traits write to it, so it can be read after the
 * object is gone. That needs the Record to outlive the last reference. The tests go from the bare
 * counter through copies, moves and assignments to releases on other threads and adoption. The
 * death tests at the end run misuse in a child process and match the failed check's text.
 */
#include "base/memory/ref_counted.h"

#include <atomic>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "base/memory/scoped_refptr.h"
#include "base/threading/platform_thread.h"

namespace imbase {
namespace {

// What happened to the objects of one test.
struct Record {
  std::atomic<int> destroyed{0};
  std::atomic<int> derived_destroyed{0};
  std::atomic<PlatformThreadId> destroyed_on{0};
};

// The destructor is protected, so outside code has to go through Release, and the friend
// declaration lets the base class delete the object. It is virtual because a Derived held as a
// Counted is deleted through this type.
class Counted : public RefCountedThreadSafe<Counted> {
 public:
  explicit Counted(Record* record) : record_(record) {}
  int value = 0;

 protected:
  friend class RefCountedThreadSafe<Counted>;
  virtual ~Counted() {
    record_->destroyed++;
    // Destructors run on the thread that drops the last reference, so this is the id of the
    // releasing thread.
    record_->destroyed_on = PlatformThread::CurrentId();
  }

  Record* record_;
};

class Derived : public Counted {
 public:
  explicit Derived(Record* record) : Counted(record) {}

 private:
  ~Derived() override { record_->derived_destroyed++; }
};

// Destroyed through traits of its own.
class Traced;
// Destruct is only declared here: its body reads a member of Traced and deletes it, which needs
// the complete class, while Traced in turn needs this type as a template argument.
struct TracedTraits {
  static void Destruct(const Traced* traced);
};
class Traced : public RefCountedThreadSafe<Traced, TracedTraits> {
 public:
  explicit Traced(Record* record) : record_(record) {}

 private:
  friend struct TracedTraits;
  ~Traced() = default;
  Record* record_;
};
// The record is written before the delete, since record_ is read through the object. The const on
// the pointer covers the object, not the Record it points to.
void TracedTraits::Destruct(const Traced* traced) {
  traced->record_->destroyed++;
  traced->record_->destroyed_on = PlatformThread::CurrentId();
  delete traced;
}

// Starts with one reference that must be adopted.
class NeedsAdoption : public RefCountedThreadSafe<NeedsAdoption> {
 public:
  REQUIRE_ADOPTION_FOR_REFCOUNTED_TYPE();
  explicit NeedsAdoption(Record* record) : record_(record) {}

 private:
  friend class RefCountedThreadSafe<NeedsAdoption>;
  ~NeedsAdoption() { record_->destroyed++; }
  Record* record_;
};

TEST(AtomicRefCountTest, IncrementReturnsThePreviousValue) {
  AtomicRefCount count;
  EXPECT_TRUE(count.IsZero());
  EXPECT_FALSE(count.IsOne());
  EXPECT_EQ(0, count.Increment());
  EXPECT_TRUE(count.IsOne());
  // Increment hands back the count before the addition, so this yields 1 and leaves 4. The three
  // decrements that follow bring it to 3, 2 and 1.
  EXPECT_EQ(1, count.Increment(3));
  EXPECT_FALSE(count.IsOne());
  // Decrement answers whether the count is still non-zero afterwards.
  EXPECT_TRUE(count.Decrement());  // 3
  EXPECT_TRUE(count.Decrement());  // 2
  EXPECT_TRUE(count.Decrement());  // 1
  EXPECT_TRUE(count.IsOne());
  EXPECT_FALSE(count.Decrement());  // 0
  EXPECT_TRUE(count.IsZero());

  AtomicRefCount one(1);
  EXPECT_TRUE(one.IsOne());
}

TEST(RefCountedTest, MakeRefCountedGivesOneReference) {
  // Declared outside the inner scope because the destructor writes to it when ref goes away at the
  // closing brace.
  Record record;
  {
    scoped_refptr<Counted> ref = MakeRefCounted<Counted>(&record);
    EXPECT_TRUE(ref->HasOneRef());
    EXPECT_TRUE(ref->HasAtLeastOneRef());
    EXPECT_EQ(0, record.destroyed);
  }
  EXPECT_EQ(1, record.destroyed);
}

TEST(RefCountedTest, CopiesCountAndTheLastOneDestroys) {
  Record record;
  scoped_refptr<Counted> ref = MakeRefCounted<Counted>(&record);
  {
    scoped_refptr<Counted> copy = ref;
    EXPECT_FALSE(ref->HasOneRef());
    { scoped_refptr<Counted> another(copy); }
    EXPECT_FALSE(ref->HasOneRef());
  }
  EXPECT_TRUE(ref->HasOneRef()) << "a copy's reference was not given back";

  // Ten copies plus ref make eleven references. The reset leaves ten, resize(1) drops nine, and
  // clear() drops the one that keeps the object alive.
  std::vector<scoped_refptr<Counted>> copies(10, ref);
  ref.reset();
  EXPECT_FALSE(ref);
  copies.resize(1);
  EXPECT_EQ(0, record.destroyed);
  EXPECT_TRUE(copies[0]->HasOneRef());
  copies.clear();
  EXPECT_EQ(1, record.destroyed);
}

TEST(RefCountedTest, MovesLeaveTheSourceEmptyAndTheCountAlone) {
  Record record;
  scoped_refptr<Counted> source = MakeRefCounted<Counted>(&record);
  Counted* raw = source.get();

  scoped_refptr<Counted> constructed(std::move(source));
  EXPECT_EQ(nullptr, source.get());
  EXPECT_FALSE(source);
  EXPECT_EQ(raw, constructed.get());
  EXPECT_TRUE(constructed->HasOneRef());

  scoped_refptr<Counted> assigned;
  assigned = std::move(constructed);
  // The moved-from pointer must be empty; if it still held the address, its destructor would
  // release a reference it no longer owns.
  EXPECT_FALSE(constructed);
  EXPECT_EQ(raw, assigned.get());
  EXPECT_TRUE(assigned->HasOneRef());
  assigned.reset();
  EXPECT_EQ(1, record.destroyed);

  // From a derived type: moved without counting, copied with counting, and
  // destroyed through the virtual destructor.
  Record derived_record;
  scoped_refptr<Derived> derived = MakeRefCounted<Derived>(&derived_record);
  // The count is 2 from here on. The move below hands over derived's reference without changing
  // that, so only base_copy.reset() brings it to 1.
  scoped_refptr<Counted> base_copy = derived;
  EXPECT_FALSE(derived->HasOneRef());
  scoped_refptr<Counted> base_moved = std::move(derived);
  EXPECT_FALSE(derived);
  EXPECT_FALSE(base_moved->HasOneRef());
  base_copy.reset();
  EXPECT_TRUE(base_moved->HasOneRef());
  base_moved.reset();
  EXPECT_EQ(1, derived_record.destroyed);
  // The last reference was typed as Counted, so this count shows that the destructor of Derived
  // ran as well.
  EXPECT_EQ(1, derived_record.derived_destroyed);
}

TEST(RefCountedTest, AssigningTheHeldObjectKeepsItAlive) {
  Record record;
  scoped_refptr<Counted> ref = MakeRefCounted<Counted>(&record);
  Counted* raw = ref.get();

  // A second name for the same pointer, which makes the next line a true self-assignment.
  scoped_refptr<Counted>& alias = ref;
  // The count is 1 here. Dropping the old reference before taking the new one would reach 0 and
  // destroy the object that is being assigned.
  ref = alias;
  EXPECT_EQ(raw, ref.get());
  EXPECT_TRUE(ref->HasOneRef());
  // Same hazard through a raw pointer: the assignment adds a reference for the argument and gives
  // the old one back, for a net change of zero.
  ref = ref.get();
  EXPECT_EQ(raw, ref.get());
  EXPECT_TRUE(ref->HasOneRef());
  // A self-move must not end with an empty pointer, although a move normally clears its source.
  ref = std::move(alias);
  EXPECT_EQ(raw, ref.get());
  EXPECT_TRUE(ref->HasOneRef());
  EXPECT_EQ(0, record.destroyed);

  // With a second owner the count stays at two.
  scoped_refptr<Counted> second = ref;
  // Each of these two assignments takes one reference and drops one, so after ref.reset() exactly
  // one is left.
  second = ref.get();
  second = ref;
  ref.reset();
  EXPECT_TRUE(second->HasOneRef());
  EXPECT_EQ(0, record.destroyed);
}

TEST(RefCountedTest, AssigningAnotherObjectReleasesTheOldOne) {
  Record first, second, third;
  scoped_refptr<Counted> ref = MakeRefCounted<Counted>(&first);
  ref = MakeRefCounted<Counted>(&second);
  EXPECT_EQ(1, first.destroyed);
  EXPECT_TRUE(ref->HasOneRef());
  // A new Counted starts at zero references, and the assignment takes its first. The previous
  // object loses its only reference and dies in the same statement.
  ref = new Counted(&third);
  EXPECT_EQ(1, second.destroyed);
  EXPECT_TRUE(ref->HasOneRef());
  ref = nullptr;
  EXPECT_EQ(1, third.destroyed);
  EXPECT_FALSE(ref);
}

TEST(RefCountedTest, WrappingAnObjectThatStartsFromZero) {
  Record record;
  Counted* raw = new Counted(&record);
  // Nothing owns the object yet; it would leak if no scoped_refptr took it up.
  EXPECT_FALSE(raw->HasAtLeastOneRef());
  scoped_refptr<Counted> wrapped = WrapRefCounted(raw);
  EXPECT_TRUE(raw->HasOneRef());
  {
    // The count lives in the object itself, so a second pointer built from the raw address joins
    // the same count: 2 inside this scope, 1 after it.
    scoped_refptr<Counted> from_raw(raw);
    EXPECT_FALSE(raw->HasOneRef());
  }
  EXPECT_TRUE(raw->HasOneRef());
  wrapped.reset();
  EXPECT_EQ(1, record.destroyed);
}

TEST(RefCountedTest, EmptyReferencesTouchNoObject) {
  scoped_refptr<Counted> empty;
  scoped_refptr<Counted> from_null(nullptr);
  scoped_refptr<Counted> copy = empty;
  scoped_refptr<Counted> moved = std::move(copy);
  moved = empty;
  moved.reset();
  // Swapping two empty pointers must leave both empty.
  swap(empty, from_null);
  EXPECT_FALSE(empty);
  EXPECT_EQ(nullptr, from_null.get());
  EXPECT_TRUE(empty == nullptr);
  EXPECT_FALSE(empty != nullptr);
}

TEST(RefCountedTest, SwapExchangesWithoutCounting) {
  Record a_record, b_record;
  scoped_refptr<Counted> a = MakeRefCounted<Counted>(&a_record);
  scoped_refptr<Counted> b = MakeRefCounted<Counted>(&b_record);
  Counted* raw_a = a.get();
  Counted* raw_b = b.get();
  a.swap(b);
  EXPECT_EQ(raw_b, a.get());
  EXPECT_EQ(raw_a, b.get());
  swap(a, b);
  EXPECT_EQ(raw_a, a.get());
  EXPECT_TRUE(a->HasOneRef());
  EXPECT_TRUE(b->HasOneRef());
  EXPECT_TRUE(a != b);
  // Comparison goes by address, against another scoped_refptr or a raw pointer.
  EXPECT_TRUE(a == raw_a);
}

TEST(RefCountedTest, TraitsDestructOnceOnTheReleasingThread) {
  Record record;
  scoped_refptr<Traced> ref = MakeRefCounted<Traced>(&record);
  scoped_refptr<Traced> copy = ref;
  // Two references existed, so this release leaves one and must not reach the traits.
  copy.reset();
  EXPECT_EQ(0, record.destroyed);

  PlatformThreadId worker_id = 0;
  // The only reference is moved into the closure, leaving none on this thread. The lambda is
  // mutable because reset() changes the captured pointer.
  std::thread worker([last = std::move(ref), &worker_id]() mutable {
    worker_id = PlatformThread::CurrentId();
    last.reset();
  });
  worker.join();
  EXPECT_EQ(1, record.destroyed);
  // worker_id is a plain variable; reading it here is sound because join() orders it after the
  // worker's write.
  EXPECT_EQ(worker_id, record.destroyed_on);
  EXPECT_NE(PlatformThread::CurrentId(), record.destroyed_on);
}

// Many threads copy and drop references to one object; it is destroyed
// exactly once, by whichever thread lets go last, and that thread sees every
// plain write the others made before letting go.
class Shared : public RefCountedThreadSafe<Shared> {
 public:
  static constexpr int kThreads = 8;
  explicit Shared(Record* record) : record_(record) {}
  // Plain ints on purpose: each thread writes only its own slot, and the destructor's reads depend
  // on the ordering that the count's releases provide.
  int written[kThreads] = {};
  // Points outside the object so that the result survives it. It must be set before the last
  // reference goes, because the destructor writes through it.
  std::atomic<bool>* all_written = nullptr;

 private:
  friend class RefCountedThreadSafe<Shared>;
  ~Shared() {
    // Slot i must hold i + 1, so slot 0 expects 1 and slot 7 expects 8. The zero that the slots
    // start with therefore counts as a missing write, even for thread 0.
    bool all = true;
    for (int i = 0; i < kThreads; ++i)
      all = all && written[i] == i + 1;
    *all_written = all;
    record_->destroyed++;
  }
  Record* record_;
};

TEST(RefCountedTest, ConcurrentCopiesAndReleases) {
  Record record;
  std::atomic<bool> all_written{false};
  std::atomic<bool> go{false};
  scoped_refptr<Shared> ref = MakeRefCounted<Shared>(&record);
  ref->all_written = &all_written;

  std::vector<std::thread> threads;
  for (int i = 0; i < Shared::kThreads; ++i) {
    // The closure's copy is taken on this thread, so each worker owns a reference before it
    // starts. With the eight workers and ref the count is 9 after the loop.
    threads.emplace_back([mine = ref, i, &go]() mutable {
      // Holds the workers back until they have been created, so that their counting overlaps.
      while (!go.load())
        std::this_thread::yield();
      for (int n = 0; n < 1000; ++n) {
        // One reference is added by the copy, passed on by the move and dropped at the end of the
        // pass, so a pass leaves the count as it was.
        scoped_refptr<Shared> copy = mine;
        scoped_refptr<Shared> moved = std::move(copy);
      }
      // The write must come before the reset: after it another thread may destroy the object.
      mine->written[i] = i + 1;
      mine.reset();
    });
  }
  // Dropped before the workers are let go, so the count falls to 8 and the final release happens
  // on a worker.
  ref.reset();
  go = true;
  for (std::thread& thread : threads)
    thread.join();
  EXPECT_EQ(1, record.destroyed);
  EXPECT_TRUE(all_written);
}

TEST(RefCountedTest, AdoptionTakesTheFirstReference) {
  Record record;
  {
    // The object already counts one reference, and MakeRefCounted takes that one over instead of
    // adding a second.
    scoped_refptr<NeedsAdoption> made = MakeRefCounted<NeedsAdoption>(&record);
    EXPECT_TRUE(made->HasOneRef());
    scoped_refptr<NeedsAdoption> copy = made;
    EXPECT_FALSE(made->HasOneRef());
    copy.reset();
    EXPECT_TRUE(made->HasOneRef());
  }
  EXPECT_EQ(1, record.destroyed);

  Record adopted_record;
  {
    scoped_refptr<NeedsAdoption> adopted =
        AdoptRef(new NeedsAdoption(&adopted_record));
    EXPECT_TRUE(adopted->HasOneRef());
  }
  EXPECT_EQ(1, adopted_record.destroyed);
}

// With a public destructor the object can be deleted directly or placed on the stack, which the
// tests below use to get around Release().
class PublicDestructor : public RefCountedThreadSafe<PublicDestructor> {
 public:
  ~PublicDestructor() = default;
};

// By the time the destructor runs the count has dropped to zero, so a new reference could not keep
// the object alive; the check on in_dtor_ rejects it.
class AddRefInDestructor : public RefCountedThreadSafe<AddRefInDestructor> {
 private:
  friend class RefCountedThreadSafe<AddRefInDestructor>;
  ~AddRefInDestructor() { AddRef(); }
};

class ReleaseInDestructor : public RefCountedThreadSafe<ReleaseInDestructor> {
 private:
  friend class RefCountedThreadSafe<ReleaseInDestructor>;
  ~ReleaseInDestructor() { Release(); }
};

// EXPECT_DEATH takes a regular expression, hence the escaped periods.
constexpr char kNotAdoptedText[] =
    "Check failed: !needs_adopt_ref_\\. This RefCounted object is created "
    "with non-zero reference count\\. The first reference to such a object "
    "has to be made by AdoptRef or MakeRefCounted\\.";

TEST(RefCountedDeathTest, AdoptionRules) {
  // The statements of the death tests run in a child process, so this record stays unchanged here
  // and can be shared.
  Record record;
  EXPECT_DEATH(scoped_refptr<NeedsAdoption>(new NeedsAdoption(&record)),
               kNotAdoptedText);
  EXPECT_DEATH(WrapRefCounted(new NeedsAdoption(&record)), kNotAdoptedText);
  // The cast gives the template a type to deduce, which a bare nullptr would not.
  EXPECT_DEATH(AdoptRef(static_cast<NeedsAdoption*>(nullptr)),
               "Check failed: obj\\. ");
  // Two references exist, so the object cannot be adopted as if its first reference were still
  // unclaimed.
  EXPECT_DEATH(
      {
        scoped_refptr<NeedsAdoption> made =
            MakeRefCounted<NeedsAdoption>(&record);
        scoped_refptr<NeedsAdoption> copy = made;
        AdoptRef(made.get());
      },
      "Check failed: obj->HasOneRef\\(\\)\\. ");
  // Here the count is 1, as adoption wants, but MakeRefCounted has already adopted the object, so
  // the flag check fails instead.
  EXPECT_DEATH(
      {
        scoped_refptr<NeedsAdoption> made =
            MakeRefCounted<NeedsAdoption>(&record);
        AdoptRef(made.get());
      },
      "Check failed: needs_adopt_ref_\\. ");
}

TEST(RefCountedDeathTest, CountRules) {
  Record record;
  // The count is still zero, so there is no reference to give back.
  EXPECT_DEATH((new Counted(&record))->Release(),
               "Check failed: !ref_count_\\.IsZero\\(\\)\\. ");
  // A direct delete skips Release(), which is what would have set in_dtor_ before the destructor.
  EXPECT_DEATH(delete new PublicDestructor,
               "Check failed: in_dtor_\\. RefCountedThreadSafe object deleted "
               "without calling Release\\(\\)");
  EXPECT_DEATH({ PublicDestructor on_stack; },
               "Check failed: in_dtor_\\. RefCountedThreadSafe object deleted "
               "without calling Release\\(\\)");
  // The returned temporary holds the only reference and dies at the end of the statement, which
  // runs the destructor under test.
  EXPECT_DEATH(MakeRefCounted<AddRefInDestructor>(),
               "Check failed: !in_dtor_\\. ");
  EXPECT_DEATH(MakeRefCounted<ReleaseInDestructor>(),
               "Check failed: !in_dtor_\\. ");
}

TEST(RefCountedDeathTest, EmptyReferenceAccess) {
  scoped_refptr<Counted> empty;
  // Both ways of reaching the object, the arrow here and the star below, check for an empty
  // pointer first.
  EXPECT_DEATH(empty->value = 1, "Check failed: ptr_\\. ");
  EXPECT_DEATH((void)*empty, "Check failed: ptr_\\. ");
}

}  // namespace
}  // namespace imbase
