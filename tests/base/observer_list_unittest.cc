/*
 * Exercises ObserverList by registering observers that append their names to a shared log, walking
 * the list and comparing the log with the expected call order. An observer's action runs inside
 * its own notification, so a test can add, remove, start an inner walk or destroy the list while
 * an iterator is live. The typed tests run each scenario for both checked and unchecked entries.
 * The death tests then misuse the list and match the text of the check that stops the process.
 */
#include "base/observer_list.h"

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "base/observer_list_types.h"

namespace imbase {
namespace {

// Does not derive from CheckedObserver, which is what makes ObserverList pick
// UncheckedObserverAdapter for it.
struct UncheckedBase {
  virtual ~UncheckedBase() = default;
};

// An observer that logs its name when notified, then runs its action.
template <typename Base>
class NamedObserver : public Base {
 public:
  NamedObserver(std::string name, std::vector<std::string>* log)
      : name_(std::move(name)), log_(log) {}

  // The name is logged before the action runs, so an observer that removes itself or destroys the
  // list still shows up in the log.
  void Notify() {
    log_->push_back(name_);
    if (action_)
      action_();
  }

  // Passing nullptr leaves an empty function, which Notify() skips. An action must not replace
  // itself while it runs, since that would destroy the closure being executed.
  void set_action(std::function<void()> action) { action_ = std::move(action); }

  // The discarded branch of the if constexpr is not instantiated, so UncheckedBase needs no
  // IsInObserverList().
  bool InAnyList() const {
    if constexpr (std::is_base_of_v<CheckedObserver, Base>)
      return this->IsInObserverList();
    return false;
  }

 private:
  std::string name_;
  // Not owned; the log must outlive the last notification.
  std::vector<std::string>* log_;
  std::function<void()> action_;
};

using CheckedNamed = NamedObserver<CheckedObserver>;
using UncheckedNamed = NamedObserver<UncheckedBase>;

// Pins the default template arguments: the second one is what CheckEmptyList turns on below, the
// third what NonReentrantList turns off.
static_assert(std::is_same_v<ObserverList<CheckedNamed>,
                             ObserverList<CheckedNamed,
                                          false,
                                          true,
                                          internal::CheckedObserverAdapter>>);
static_assert(std::is_same_v<ObserverList<UncheckedNamed>,
                             ObserverList<UncheckedNamed,
                                          false,
                                          true,
                                          internal::UncheckedObserverAdapter>>);

// A range-for evaluates end() once, before the first step. Observers appended during the walk can
// still be reached, so the comparison with that end must follow the list's current size under
// ObserverListPolicy::ALL.
template <typename List>
void NotifyAll(const List& list) {
  for (auto& observer : list)
    observer.Notify();
}

// The walk semantics, for both kinds of entry.
template <typename Observer>
class ObserverListTest : public ::testing::Test {
 protected:
  using List = ObserverList<Observer>;

  ObserverListTest() : a_("a", &log_), b_("b", &log_), c_("c", &log_) {}

  void AddAll(List* list) {
    list->AddObserver(&a_);
    list->AddObserver(&b_);
    list->AddObserver(&c_);
  }

  // Leaves log_ empty but at the same address, so the observers' pointers stay valid and the next
  // walk is compared on its own.
  std::vector<std::string> TakeLog() { return std::exchange(log_, {}); }

  // Declared before the observers that hold its address, so it is built first and destroyed last.
  std::vector<std::string> log_;
  Observer a_;
  Observer b_;
  Observer c_;
};

using ObserverTypes = ::testing::Types<CheckedNamed, UncheckedNamed>;
// Instantiates every typed test once per observer type. The fixture is then a dependent base
// class, which is why its members are reached through this->.
TYPED_TEST_SUITE(ObserverListTest, ObserverTypes);

using Log = std::vector<std::string>;

TYPED_TEST(ObserverListTest, NotifiesInTheOrderAdded) {
  typename TestFixture::List list;
  EXPECT_FALSE(list.might_have_observers());
  this->AddAll(&list);
  EXPECT_TRUE(list.might_have_observers());
  EXPECT_TRUE(list.HasObserver(&this->b_));
  // Asking about null is allowed and answers false, whereas adding or removing null fails a check.
  EXPECT_FALSE(list.HasObserver(nullptr));
  NotifyAll(list);
  EXPECT_EQ((Log{"a", "b", "c"}), this->TakeLog());
}

TYPED_TEST(ObserverListTest, RemovalOutsideAWalk) {
  typename TestFixture::List list;
  this->AddAll(&list);
  list.RemoveObserver(&this->b_);
  EXPECT_FALSE(list.HasObserver(&this->b_));
  TypeParam stranger("x", &this->log_);
  list.RemoveObserver(&stranger);  // Not in the list: nothing changes.
  NotifyAll(list);
  EXPECT_EQ((Log{"a", "c"}), this->TakeLog());

  // Added again after removal: appended at the end.
  list.AddObserver(&this->b_);
  NotifyAll(list);
  EXPECT_EQ((Log{"a", "c", "b"}), this->TakeLog());
}

TYPED_TEST(ObserverListTest, ObserverRemovesItselfDuringTheWalk) {
  typename TestFixture::List list;
  this->AddAll(&list);
  bool might_have_during = false;
  this->b_.set_action([&] {
    list.RemoveObserver(&this->b_);
    // Membership turns false at once, although the entry itself is only marked until the walk
    // ends.
    EXPECT_FALSE(list.HasObserver(&this->b_));
    might_have_during = list.might_have_observers();
  });
  NotifyAll(list);
  EXPECT_EQ((Log{"a", "b", "c"}), this->TakeLog());
  EXPECT_TRUE(might_have_during);
  EXPECT_FALSE(list.HasObserver(&this->b_));
  NotifyAll(list);
  EXPECT_EQ((Log{"a", "c"}), this->TakeLog());
}

// The action belongs to "a", so each first walk logs at least "a". In the "next" case "b" is
// removed before the iterator gets to it, giving a, c. In the "all" case "a" finishes its own
// notification and nothing follows it.
TYPED_TEST(ObserverListTest, RemovalOfCurrentAndLaterObserversDuringTheWalk) {
  struct Case {
    const char* name;
    // Which observers "a" removes when notified.
    bool remove_a, remove_b, remove_c;
    Log walk;
    Log next_walk;
  } cases[] = {
      {"current", true, false, false, {"a", "b", "c"}, {"b", "c"}},
      {"next", false, true, false, {"a", "c"}, {"a", "c"}},
      {"last", false, false, true, {"a", "b"}, {"a", "b"}},
      {"all", true, true, true, {"a"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    typename TestFixture::List list;
    this->AddAll(&list);
    this->a_.set_action([&] {
      if (c.remove_a)
        list.RemoveObserver(&this->a_);
      if (c.remove_b)
        list.RemoveObserver(&this->b_);
      if (c.remove_c)
        list.RemoveObserver(&this->c_);
    });
    NotifyAll(list);
    EXPECT_EQ(c.walk, this->TakeLog());
    // The action refers to this iteration's list and would repeat the removals, so it is cleared
    // before the second walk.
    this->a_.set_action(nullptr);
    NotifyAll(list);
    EXPECT_EQ(c.next_walk, this->TakeLog());
    // With no walk running, the marked entries are gone, so the answer matches the next walk:
    // false only for the "all" case.
    EXPECT_EQ(!c.next_walk.empty(), list.might_have_observers());
  }
}

// The policy decides only whether the walk in progress reaches the new observer. "d" joins the
// list either way, so the second walk logs all four names in both cases.
TYPED_TEST(ObserverListTest, ObserverAddedDuringTheWalkFollowsThePolicy) {
  struct Case {
    ObserverListPolicy policy;
    Log walk;
  } cases[] = {
      {ObserverListPolicy::ALL, {"a", "b", "c", "d"}},
      {ObserverListPolicy::EXISTING_ONLY, {"a", "b", "c"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.policy));
    typename TestFixture::List list(c.policy);
    this->AddAll(&list);
    TypeParam d("d", &this->log_);
    this->a_.set_action([&] { list.AddObserver(&d); });
    NotifyAll(list);
    EXPECT_EQ(c.walk, this->TakeLog());
    // Left in place, the action would add "d" a second time, which fails a check.
    this->a_.set_action(nullptr);
    NotifyAll(list);
    EXPECT_EQ((Log{"a", "b", "c", "d"}), this->TakeLog());
    // "d" is declared after the list and so is destroyed first; it is taken out while both are
    // still alive.
    list.RemoveObserver(&d);
  }
}

TYPED_TEST(ObserverListTest, RemovedAndAddedAgainDuringTheWalkIsReachedAgain) {
  typename TestFixture::List list;
  this->AddAll(&list);
  // Stops the second notification of "a" from appending yet another entry, which would keep the
  // walk going without end.
  bool done = false;
  this->a_.set_action([&] {
    if (done)
      return;
    done = true;
    list.RemoveObserver(&this->a_);
    list.AddObserver(&this->a_);  // Appended behind the marked entry.
  });
  NotifyAll(list);
  EXPECT_EQ((Log{"a", "b", "c", "a"}), this->TakeLog());
  NotifyAll(list);
  EXPECT_EQ((Log{"b", "c", "a"}), this->TakeLog());
}

TYPED_TEST(ObserverListTest, NestedNotificationWalksTheWholeList) {
  typename TestFixture::List list;
  this->AddAll(&list);
  int depth = 0;
  this->a_.set_action([&] {
    // The increment happens on both paths, so the decrement below must too. The outer call sees 0
    // and starts the inner walk; the inner call sees 1 and only restores the count. Depth is back
    // at 0 after the walk, so the second NotifyAll() nests again.
    if (depth++ == 0)
      NotifyAll(list);
    --depth;
  });
  this->b_.set_action([&] { list.RemoveObserver(&this->b_); });
  NotifyAll(list);
  // Outer a, inner a b c, then the outer walk skips b (removed inside).
  EXPECT_EQ((Log{"a", "a", "b", "c", "c"}), this->TakeLog());
  NotifyAll(list);
  // "b" is gone by now: outer a, inner a and c, then outer c.
  EXPECT_EQ((Log{"a", "a", "c", "c"}), this->TakeLog());
}

TYPED_TEST(ObserverListTest, RemovedEntriesStayUntilTheOuterWalkEnds) {
  typename TestFixture::List list;
  this->AddAll(&list);
  int depth = 0;
  bool might_have_after_inner = false;
  // Builds an action that removes its observer only during the inner walk. The pointer is captured
  // by value because the parameter ends with this call, while list and depth live as long as the
  // test.
  auto remove_self_inside = [&](TypeParam* self) {
    return [&list, &depth, self] {
      if (depth > 0)
        list.RemoveObserver(self);
    };
  };
  this->b_.set_action(remove_self_inside(&this->b_));
  this->c_.set_action(remove_self_inside(&this->c_));
  this->a_.set_action([&] {
    if (depth > 0) {
      list.RemoveObserver(&this->a_);
      return;
    }
    ++depth;
    NotifyAll(list);  // Every observer removes itself in here.
    --depth;
    might_have_after_inner = list.might_have_observers();
  });
  NotifyAll(list);
  // The outer "a" logs first, the inner walk logs a, b, c as each removes itself, and the outer
  // walk then finds only marked entries to skip.
  EXPECT_EQ((Log{"a", "a", "b", "c"}), this->TakeLog());
  EXPECT_TRUE(might_have_after_inner);  // Still marked, not erased.
  EXPECT_FALSE(list.might_have_observers());
  EXPECT_TRUE(list.begin() == list.end());
}

TYPED_TEST(ObserverListTest, DestroyingTheListInsideAnObserverEndsTheWalk) {
  auto list = std::make_unique<typename TestFixture::List>();
  this->AddAll(list.get());
  // The list is on the heap so that "b" can destroy it while the loop below still holds iterators
  // into it.
  this->b_.set_action([&] { list.reset(); });
  // The loop binds *list once, so after reset() it has only its iterators to go by. They must
  // notice that the list is gone and compare equal to the end, which is why "c" is not reached.
  for (auto& observer : *list)
    observer.Notify();
  EXPECT_EQ(nullptr, list);
  EXPECT_EQ((Log{"a", "b"}), this->TakeLog());
}

TYPED_TEST(ObserverListTest, IteratorsCompareAndAdvance) {
  typename TestFixture::List list;
  EXPECT_TRUE(list.begin() == list.end());
  this->AddAll(&list);
  auto it = list.begin();
  // A copy keeps its own position: it stays at "a" while the original moves on.
  auto copy = it;
  EXPECT_TRUE(it == copy);
  EXPECT_FALSE(it == list.end());
  EXPECT_EQ(&this->a_, &*it);
  ++it;
  EXPECT_FALSE(it == copy);
  EXPECT_EQ(&this->b_, &*it);
  ++it;
  ++it;
  EXPECT_TRUE(it == list.end());
  auto end = list.end();
  ++end;  // Advancing an end iterator does nothing.
  EXPECT_TRUE(end == list.end());
}

TYPED_TEST(ObserverListTest, WalkedFromAnotherThreadBetweenWalks) {
  typename TestFixture::List list;
  this->AddAll(&list);
  NotifyAll(list);
  this->TakeLog();
  // The iteration checker is released when the last walk ends. Checked
  // entries bind their weak pointers too, so only the unchecked kind may
  // move.
  if constexpr (std::is_same_v<TypeParam, UncheckedNamed>) {
    std::thread other([&] { NotifyAll(list); });
    // Joining before the log is read orders the other thread's writes before this thread's read.
    other.join();
    EXPECT_EQ((Log{"a", "b", "c"}), this->TakeLog());
  }
  // An empty list never binds anything.
  typename TestFixture::List empty;
  // The same list is walked on one thread and then on this one, which would fail if the first walk
  // had bound the iteration checker.
  std::thread first([&] { NotifyAll(empty); });
  first.join();
  NotifyAll(empty);
}

TEST(CheckedObserverTest, ReportsMembership) {
  Log log;
  CheckedNamed observer("a", &log);
  EXPECT_FALSE(observer.InAnyList());
  {
    ObserverList<CheckedNamed> list;
    list.AddObserver(&observer);
    EXPECT_TRUE(observer.InAnyList());
    list.RemoveObserver(&observer);
    EXPECT_FALSE(observer.InAnyList());
    // Added once more so that the list's destruction, not a removal, has to end the membership.
    list.AddObserver(&observer);
  }
  // The list died with the observer still in it; nothing refers to it now.
  EXPECT_FALSE(observer.InAnyList());
}

using ObserverListDeathTest = ::testing::Test;
using NonReentrantList = ObserverList<UncheckedNamed, false, false>;
using CheckEmptyList = ObserverList<UncheckedNamed, true>;

// EXPECT_DEATH runs its statement in a child process and matches the error output against a
// regular expression. The parent's state is unchanged, and special characters in the messages have
// to be escaped.
TEST(ObserverListDeathTest, AddingTwiceFails) {
  EXPECT_DEATH(
      {
        Log log;
        CheckedNamed a("a", &log);
        ObserverList<CheckedNamed> list;
        list.AddObserver(&a);
        list.AddObserver(&a);
      },
      "Check failed: false\\. Observers can only be added once!");
}

TEST(ObserverListDeathTest, NullObserverFails) {
  EXPECT_DEATH(
      {
        ObserverList<CheckedNamed> list;
        list.AddObserver(nullptr);
      },
      "Check failed: obs\\. ");
  EXPECT_DEATH(
      {
        ObserverList<UncheckedNamed> list;
        list.RemoveObserver(nullptr);
      },
      "Check failed: obs\\. ");
}

// The inner scope destroys "doomed" while its entry is still in the list. The entry's weak pointer
// is what reveals this, so only the checked kind can be tested this way.
TEST(ObserverListDeathTest, CheckedObserverDestroyedWhileRegisteredFails) {
  EXPECT_DEATH(
      {
        Log log;
        CheckedNamed a("a", &log);
        ObserverList<CheckedNamed> list;
        list.AddObserver(&a);
        {
          CheckedNamed doomed("doomed", &log);
          list.AddObserver(&doomed);
        }
        NotifyAll(list);
      },
      "Check failed: !weak_ptr_\\.WasInvalidated\\(\\)\\. ");
}

// The walk binds the checker to the main thread, which then waits in join() while the other thread
// removes. The accesses do not overlap in time, so it is the sequence check that fails and not a
// chance race.
TEST(ObserverListDeathTest, RemovingFromAnotherThreadDuringAWalkFails) {
  EXPECT_DEATH(
      {
        Log log;
        UncheckedNamed a("a", &log);
        ObserverList<UncheckedNamed> list;
        list.AddObserver(&a);
        a.set_action([&] {
          std::thread other([&] { list.RemoveObserver(&a); });
          other.join();
        });
        NotifyAll(list);
      },
      "Check failed: \\(iteration_sequence_checker_\\)\\."
      "CalledOnValidSequence\\(\\)\\. ");
}

TEST(ObserverListDeathTest, WalkingFromAnotherThreadDuringAWalkFails) {
  EXPECT_DEATH(
      {
        Log log;
        UncheckedNamed a("a", &log);
        ObserverList<UncheckedNamed> list;
        list.AddObserver(&a);
        bool nested = false;
        a.set_action([&] {
          // Should the second walk get through, "a" returns here instead of starting threads
          // without end, and the test fails for want of a death.
          if (nested)
            return;
          nested = true;
          std::thread other([&] { NotifyAll(list); });
          other.join();
        });
        NotifyAll(list);
      },
      "Check failed: "
      "\\(list_->iteration_sequence_checker_\\)\\.CalledOnValidSequence\\(\\)"
      "\\. ");
}

// Destruction is held to the same rule as removal: while a walk is live, it must happen on the
// walking thread.
TEST(ObserverListDeathTest, DestroyingFromAnotherThreadDuringAWalkFails) {
  EXPECT_DEATH(
      {
        Log log;
        UncheckedNamed a("a", &log);
        auto list = std::make_unique<ObserverList<UncheckedNamed>>();
        list->AddObserver(&a);
        a.set_action([&] {
          std::thread other([&] { list.reset(); });
          other.join();
        });
        NotifyAll(*list);
      },
      "Check failed: \\(iteration_sequence_checker_\\)\\."
      "CalledOnValidSequence\\(\\)\\. ");
}

// The failed check is on the iterator's list pointer, so an end iterator has no list to read from.
TEST(ObserverListDeathTest, ReadingThroughEndIteratorFails) {
  EXPECT_DEATH(
      {
        ObserverList<UncheckedNamed> list;
        (void)*list.end();
      },
      "Check failed: list_\\. ");
}

// An iterator that ran off the last entry still has its list, so unlike end() it fails on the
// index. One observer gives a limit of 1 and one step moves the index from 0 to 1, hence "1 vs.
// 1".
TEST(ObserverListDeathTest, ReadingPastTheEndFails) {
  EXPECT_DEATH(
      {
        Log log;
        UncheckedNamed a("a", &log);
        ObserverList<UncheckedNamed> list;
        list.AddObserver(&a);
        auto it = list.begin();
        ++it;
        (void)*it;
      },
      "Check failed: index_ < clamped_max_index\\(\\) \\(1 vs\\. 1\\)");
}

// The outer walk alone is fine. The action starts a second one while the first iterator is still
// live, and without reentrancy an iterator must be the only one on the list.
TEST(ObserverListDeathTest, NestedWalkOfNonReentrantListFails) {
  EXPECT_DEATH(
      {
        Log log;
        UncheckedNamed a("a", &log);
        NonReentrantList list;
        list.AddObserver(&a);
        a.set_action([&] { NotifyAll(list); });
        NotifyAll(list);
      },
      "Check failed: allow_reentrancy \\|\\| list_\\.IsOnlyRemainingNode\\(\\)"
      "\\. ");
}

TEST(ObserverListDeathTest, CheckEmptyListDestroyedWithObserversFails) {
  Log log;
  UncheckedNamed a("a", &log);
  {
    // Observers removed during a walk count as gone.
    CheckEmptyList list;
    list.AddObserver(&a);
    a.set_action([&] { list.RemoveObserver(&a); });
    NotifyAll(list);
  }
  // The old action refers to the list that ended with the block above.
  a.set_action(nullptr);
  EXPECT_DEATH(
      {
        CheckEmptyList list;
        list.AddObserver(&a);
      },
      "Check failed: observers_\\.empty\\(\\)\\. ");
}

}  // namespace
}  // namespace imbase
