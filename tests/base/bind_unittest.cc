/*
 * Checks how callbacks are made from functors, receivers and arguments, both at run time and at
 * compile time. The runtime tests bind one of the small fixtures, run the result and compare a
 * value, a log or a deletion counter. Tests that track lifetime keep the counter outside the bound
 * object, so it can still be read after the object is gone. The concepts and static_asserts then
 * pin down which bindings must be refused without breaking the build. The death tests at the end
 * cover bindings that compile but must stop the process while binding.
 */
#include "base/bind.h"

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "base/callback.h"
#include "base/memory/ref_counted.h"
#include "base/memory/weak_ptr.h"

namespace imbase {
namespace {

// Fixtures --------------------------------------------------------------------

int Sum3(int a, int b, int c) {
  // Gives each argument its own decimal digit, so the result shows the order in which bound and
  // unbound arguments arrived: (4, 5, 6) gives 456.
  return 100 * a + 10 * b + c;
}

// Mixes a const reference, a by-value string and a raw pointer, so the tests can see both the
// unbound parameter types and the conversions.
std::string Join(const std::string& a, std::string b, const char* c) {
  return a + b + c;
}

// Takes ownership, so a caller must give the pointer up. Null yields -1 and is a valid input.
int TakeUnique(std::unique_ptr<int> p) {
  return p ? *p : -1;
}

// Only looks at the pointer, so a repeating callback can lend it the same bound value on each run.
int PeekUnique(const std::unique_ptr<int>& p) {
  return p ? *p : -1;
}

void Increment(int& value) {
  ++value;
}

// Since C++17 noexcept is part of the function type, so this is a different functor type from a
// plain int (*)(int).
int NoexceptFunction(int x) noexcept {
  return x + 1;
}

class Base {
 public:
  virtual ~Base() = default;
  virtual int Virtual() { return 1; }
  int NonVirtual() { return 10; }
};

class Derived : public Base {
 public:
  int Virtual() override { return 2; }
};

// Inherits AsWeakPtr() for the weak receiver tests. The total and the log are public so that a
// test can read what the calls did.
class Receiver : public SupportsWeakPtr<Receiver> {
 public:
  int Add(int x) { return total += x; }
  int Get() const { return total; }
  void Record(const std::string& s) { log.push_back(s); }
  // Dereferences the pointer without a check, so the argument must not be null.
  void RecordUnique(std::unique_ptr<int> p) {
    log.push_back(std::to_string(*p));
  }
  int NoexceptMethod() noexcept { return 7; }

  int total = 0;
  std::vector<std::string> log;
};

// Reference counted receiver that reports its own deletion. The int behind the pointer belongs to
// the test and must outlive the object.
class Counted : public RefCountedThreadSafe<Counted> {
 public:
  explicit Counted(int* deletes) : deletes_(deletes) {}
  int Value() const { return 5; }
  void Poke() { ++pokes; }
  int pokes = 0;

 private:
  // The destructor is private, so this friendship is what lets the reference count delete the
  // object; a test cannot delete it or put it on the stack.
  friend class RefCountedThreadSafe<Counted>;
  ~Counted() { ++*deletes_; }
  int* deletes_;
};

// Copies and moves of a bound value, to see how arguments travel.
struct CopyMoveCounter {
  // The tallies are reached through pointers, so all copies of one counter add to the same two
  // ints. This constructor changes neither.
  CopyMoveCounter(int* copies, int* moves) : copies(copies), moves(moves) {}
  CopyMoveCounter(const CopyMoveCounter& o) : copies(o.copies), moves(o.moves) {
    ++*copies;
  }
  // Copies the pointers and leaves the source's intact, so a moved-from counter still points to
  // valid tallies.
  CopyMoveCounter(CopyMoveCounter&& o) : copies(o.copies), moves(o.moves) {
    ++*moves;
  }
  int* copies;
  int* moves;
};

// Functors --------------------------------------------------------------------

TEST(BindTest, FreeFunctionsWithPartialApplication) {
  // Each case builds its callback inside the lambda, because a once callback is used up by its
  // run. The digits in the expected value follow the argument positions.
  struct Case {
    const char* name;
    int expected;
    std::function<int()> run;
  } cases[] = {
      {"none bound", 123, [] { return BindOnce(&Sum3).Run(1, 2, 3); }},
      {"one bound", 456, [] { return BindOnce(&Sum3, 4).Run(5, 6); }},
      {"two bound", 789, [] { return BindRepeating(&Sum3, 7, 8).Run(9); }},
      {"all bound", 321, [] { return BindRepeating(&Sum3, 3, 2, 1).Run(); }},
      {"function reference", 111, [] { return BindOnce(Sum3, 1, 1).Run(1); }},
      {"noexcept function", 5,
       [] { return BindOnce(&NoexceptFunction, 4).Run(); }},
      {"rebinding a callback", 987,
       [] {
         // The partial callback is an lvalue and is copied into the new one. The arguments stack
         // up from the left: 9, then 8, then 7 gives 987.
         RepeatingCallback<int(int, int)> partial = BindRepeating(&Sum3, 9);
         return BindOnce(partial, 8).Run(7);
       }},
      {"rebinding a once callback", 654,
       [] {
         // A once callback has to be moved into the new one. The order stays the same: 6, 5, 4
         // gives 654.
         OnceCallback<int(int, int)> partial = BindOnce(&Sum3, 6);
         return BindOnce(std::move(partial), 5).Run(4);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.expected, c.run());
  }
}

// Everything here is decided at compile time. Bound parameters vanish from the front of the
// signature and the rest keep their declared types.
TEST(BindTest, UnboundRunTypeDropsBoundParameters) {
  static_assert(std::is_same_v<decltype(BindOnce(&Sum3, 1)),
                               OnceCallback<int(int, int)>>);
  // The literal fills the const reference parameter, which leaves the by-value string and the
  // pointer for Run.
  static_assert(
      std::is_same_v<decltype(BindRepeating(&Join, "a")),
                     RepeatingCallback<std::string(std::string, const char*)>>);
  // The null receiver is harmless because decltype does not evaluate its operand.
  static_assert(std::is_same_v<
                decltype(BindOnce(&Receiver::Add,
                                  Unretained(static_cast<Receiver*>(nullptr)))),
                OnceCallback<int(int)>>);
  // With no receiver bound, the receiver becomes the first parameter of Run, as a pointer.
  static_assert(std::is_same_v<decltype(BindOnce(&Receiver::Add)),
                               OnceCallback<int(Receiver*, int)>>);
  // Plain Bind yields the repeating kind.
  static_assert(
      std::is_same_v<decltype(Bind(&Sum3, 1, 2)), RepeatingCallback<int(int)>>);
}

TEST(BindTest, BoundValuesAreConvertedWhenTheCallIsMade) {
  // Join wants strings for its first two parameters, so literals must be converted on the way,
  // whether they are bound ("a", "y") or passed to Run ("b").
  EXPECT_EQ("abc", BindOnce(&Join, "a").Run("b", "c"));
  EXPECT_EQ("xyz", BindRepeating(&Join, std::string("x"), "y").Run("z"));
}

TEST(BindTest, Lambdas) {
  int base = 40;
  auto capturing = BindRepeating([base](int x) { return base + x; });
  EXPECT_EQ(42, capturing.Run(2));
  base = 0;  // Captured by value at bind time.
  EXPECT_EQ(43, capturing.Run(3));

  auto mutable_lambda = BindOnce([count = 0]() mutable { return ++count; });
  EXPECT_EQ(1, std::move(mutable_lambda).Run());

  // The captured unique_ptr makes the lambda itself move-only, so the functor must be moved into
  // the state and not copied.
  auto move_only_capture =
      BindOnce([p = std::make_unique<int>(9)] { return *p; });
  EXPECT_EQ(9, std::move(move_only_capture).Run());

  // The bound 10 becomes a and the 3 from Run becomes b, so the result is 7; swapped arguments
  // would give -7.
  auto with_bound = BindOnce([](int a, int b) { return a - b; }, 10);
  EXPECT_EQ(7, std::move(with_bound).Run(3));
}

// Receivers -------------------------------------------------------------------

TEST(BindTest, MethodsOnUnretainedReceivers) {
  Receiver r;
  // Unretained does not keep the receiver alive, so r has to outlive the callback. Both runs act
  // on the same object: 2 + 3 = 5.
  auto add = BindRepeating(&Receiver::Add, Unretained(&r));
  add.Run(2);
  add.Run(3);
  EXPECT_EQ(5, r.total);
  EXPECT_EQ(5, BindOnce(&Receiver::Get, Unretained(&r)).Run());
  // A pointer to const is enough here because Get is a const method.
  const Receiver* const_r = &r;
  EXPECT_EQ(5, BindOnce(&Receiver::Get, Unretained(const_r)).Run());
  EXPECT_EQ(7, BindOnce(&Receiver::NoexceptMethod, Unretained(&r)).Run());
  // The receiver may also be passed when the callback runs.
  EXPECT_EQ(6, BindOnce(&Receiver::Add).Run(&r, 1));
}

TEST(BindTest, VirtualAndBaseMethodsDispatchOnTheReceiver) {
  Derived d;
  // A call through a pointer to a virtual member picks the override at run time, so naming
  // Base::Virtual still yields Derived's 2.
  EXPECT_EQ(2, BindOnce(&Base::Virtual, Unretained(&d)).Run());
  EXPECT_EQ(10, BindOnce(&Base::NonVirtual, Unretained(&d)).Run());
  EXPECT_EQ(2, BindOnce(&Base::Virtual, Owned(new Derived)).Run());
}

TEST(BindTest, OwnedReceiverLivesAsLongAsTheState) {
  int deletes = 0;
  struct Tracked {
    explicit Tracked(int* d) : deletes(d) {}
    ~Tracked() { ++*deletes; }
    // The run count is part of the result, so a kept object gives 1 * 3 and then 2 * 3. A fresh
    // object for each run would give 3 twice.
    int Twice(int x) { return ++runs * x; }
    int runs = 0;
    int* deletes;
  };
  RepeatingCallback<int(int)> cb =
      BindRepeating(&Tracked::Twice, Owned(new Tracked(&deletes)));
  EXPECT_EQ(3, cb.Run(3));
  EXPECT_EQ(6, cb.Run(3));  // The same object across runs.
  EXPECT_EQ(0, deletes);
  // The callback holds the only reference to its state, so resetting it deletes the owned object
  // at once.
  cb.Reset();
  EXPECT_EQ(1, deletes);
}

TEST(BindTest, RawPointerToRefCountedReceiverIsRetained) {
  int deletes = 0;
  scoped_refptr<Counted> counted = MakeRefCounted<Counted>(&deletes);
  // Kept for reading after the scoped_refptr is cleared. It stays valid only while one of the
  // callbacks holds a reference.
  Counted* raw = counted.get();
  // Binding a raw pointer to a reference counted object takes a reference, just as binding the
  // scoped_refptr on the next line does.
  OnceClosure poke = BindOnce(&Counted::Poke, raw);
  RepeatingCallback<int()> value = BindRepeating(&Counted::Value, counted);
  EXPECT_FALSE(counted->HasOneRef());

  counted = nullptr;  // The callbacks keep the object alive.
  EXPECT_EQ(0, deletes);
  std::move(poke).Run();
  EXPECT_EQ(1, raw->pokes);
  // Running the once callback gave up its reference, which leaves the one held by the repeating
  // callback.
  EXPECT_TRUE(raw->HasOneRef());
  EXPECT_EQ(5, value.Run());
  value.Reset();
  EXPECT_EQ(1, deletes);
}

TEST(BindTest, WeakReceiverRunsOnlyWhileAlive) {
  auto r = std::make_unique<Receiver>();
  auto record = BindRepeating(&Receiver::Record, r->AsWeakPtr());
  record.Run("one");
  record.Run("two");
  EXPECT_EQ((std::vector<std::string>{"one", "two"}), r->log);

  auto record_once = BindOnce(&Receiver::Record, r->AsWeakPtr(), "bound");
  // Destroying the receiver invalidates the weak pointers in both callbacks, including the one
  // that has not run yet.
  r.reset();
  record.Run("three");  // Skipped silently.
  // The run is skipped but still consumes the callback, so it is null afterwards.
  std::move(record_once).Run();
  EXPECT_TRUE(record_once.is_null());  // NOLINT(bugprone-use-after-move)
}

TEST(BindTest, WeakReceiverOfDerivedClass) {
  struct Child : Receiver {
    void Tag() { log.push_back("child"); }
  };
  Child child;
  // Child gets weak pointer support only through Receiver. The free AsWeakPtr() is handed the
  // Child pointer, so its result can be bound to a method that Receiver lacks.
  BindOnce(&Child::Tag, AsWeakPtr(&child)).Run();
  BindOnce(&Receiver::Record, AsWeakPtr(&child), "base").Run();
  EXPECT_EQ((std::vector<std::string>{"child", "base"}), child.log);
}

// Argument passing ------------------------------------------------------------

TEST(BindTest, MoveOnlyArguments) {
  // A once callback runs a single time, so it can move the bound pointer out into the by-value
  // parameter.
  EXPECT_EQ(4, BindOnce(&TakeUnique, std::make_unique<int>(4)).Run());
  EXPECT_EQ(5, BindOnce(&TakeUnique).Run(std::make_unique<int>(5)));
  // The nullptr becomes an empty unique_ptr, for which TakeUnique returns -1.
  EXPECT_EQ(-1, BindOnce(&TakeUnique).Run(nullptr));

  // A repeating callback lends a bound move-only value by const reference.
  auto peek = BindRepeating(&PeekUnique, std::make_unique<int>(6));
  EXPECT_EQ(6, peek.Run());
  // The second run still finds 6, which shows that the first did not move the value out.
  EXPECT_EQ(6, peek.Run());
  // Unbound move-only arguments pass through a repeating callback.
  auto take = BindRepeating(&TakeUnique);
  EXPECT_EQ(7, take.Run(std::make_unique<int>(7)));

  Receiver r;
  BindOnce(&Receiver::RecordUnique, Unretained(&r), std::make_unique<int>(8))
      .Run();
  EXPECT_EQ((std::vector<std::string>{"8"}), r.log);
}

TEST(BindTest, OnceMovesBoundValuesOutRepeatingLendsThem) {
  int copies = 0;
  int moves = 0;
  CopyMoveCounter counter(&copies, &moves);
  auto by_value = [](CopyMoveCounter) {};
  auto by_ref = [](const CopyMoveCounter&) {};

  // The counter is passed as an lvalue, so storing it takes one copy.
  auto once = BindOnce(by_value, counter);
  EXPECT_EQ(1, copies);  // Copied into the state once.
  // Storing the value may itself cost moves, so the baseline is taken after binding and the check
  // below asks only for an increase.
  int moves_before = moves;
  std::move(once).Run();
  EXPECT_EQ(1, copies);  // Moved, not copied, into the call.
  EXPECT_GT(moves, moves_before);

  copies = moves = 0;
  auto repeating = BindRepeating(by_ref, std::move(counter));
  EXPECT_EQ(0, copies);
  repeating.Run();
  repeating.Run();
  EXPECT_EQ(0, copies);  // Passed by reference.

  auto repeating_by_value =
      BindRepeating(by_value, CopyMoveCounter(&copies, &moves));
  // Cleared after binding, so that the check counts copies made by the run alone.
  copies = 0;
  repeating_by_value.Run();
  EXPECT_EQ(1, copies);  // One copy per run for a by-value parameter.
}

TEST(BindTest, ReferenceWrapperBindsByReference) {
  int value = 0;
  // The wrapper holds a reference and not a copy, so both runs change the same int, which must
  // outlive the callback.
  auto inc = BindRepeating(&Increment, std::ref(value));
  inc.Run();
  inc.Run();
  EXPECT_EQ(2, value);
  int other = 0;
  // An unbound reference parameter needs no wrapper: Run passes the caller's variable straight
  // through.
  BindOnce(&Increment).Run(other);
  EXPECT_EQ(1, other);
}

TEST(BindTest, RepeatingCallbackArgumentBecomesOnceParameter) {
  int calls = 0;
  auto run_once = [](OnceClosure task) { std::move(task).Run(); };
  RepeatingClosure counter = BindRepeating([](int* c) { ++*c; }, &calls);

  // Repeating: each run converts a copy; the bound callback survives.
  auto repeating = BindRepeating(run_once, counter);
  repeating.Run();
  repeating.Run();
  // Once: the bound callback is moved out and converted.
  BindOnce(run_once, counter).Run();
  EXPECT_EQ(3, calls);
}

TEST(BindTest, OnceCallbackAsBoundArgument) {
  int calls = 0;
  // Takes one closure from the bound state and one from Run. Their steps of 1 and 10 make the sum
  // 11 show that both ran.
  auto run_twice = [](OnceClosure a, OnceClosure b) {
    std::move(a).Run();
    std::move(b).Run();
  };
  OnceClosure first = BindOnce([](int* c) { *c += 1; }, &calls);
  OnceClosure second = BindOnce([](int* c) { *c += 10; }, &calls);
  BindOnce(run_twice, std::move(first)).Run(std::move(second));
  EXPECT_EQ(11, calls);
}

TEST(BindTest, ReturnValuesAndMoveOnlyResults) {
  auto make = BindOnce([](int v) { return std::make_unique<int>(v); }, 3);
  std::unique_ptr<int> result = std::move(make).Run();
  EXPECT_EQ(3, *result);
  auto str = BindRepeating([](const std::string& s) { return s + s; });
  EXPECT_EQ("abab", str.Run("ab"));
}

TEST(BindTest, StdFunctionAsFunctor) {
  std::function<int(int)> f = [](int x) { return x * 3; };
  EXPECT_EQ(12, BindRepeating(f, 4).Run());
}

// Compile-time refusals -------------------------------------------------------

template <typename... Args>
concept CanBindOnce = requires(Args&&... args) {
  // Args carries the value category too: OnceClosure stands for an rvalue and OnceClosure& for an
  // lvalue. The concept turns false only if the call itself is ill-formed during substitution; an
  // error raised inside the body of BindOnce would not be caught here.
  BindOnce(std::forward<Args>(args)...);
};
template <typename... Args>
concept CanBindRepeating = requires(Args&&... args) {
  BindRepeating(std::forward<Args>(args)...);
};

// Supplies methods with and without a result, as the weak pointer rule below depends on the return
// type.
struct WeakTarget : SupportsWeakPtr<WeakTarget> {
  int ReturnsInt() { return 1; }
  void ReturnsVoid(int) {}
  int ConstReturnsInt() const { return 1; }
};

struct PlainObject {
  void Method() {}
};

using IntFunction = int (*)(int, int, int);

// Sanity: the detectors accept valid bindings.
static_assert(CanBindOnce<IntFunction, int>);
static_assert(CanBindRepeating<IntFunction, int, int, int>);
static_assert(CanBindOnce<OnceClosure>);
static_assert(CanBindRepeating<RepeatingClosure&>);
static_assert(CanBindOnce<void (WeakTarget::*)(int), WeakPtr<WeakTarget>>);
// A method with a result is fine on an unretained receiver, since that call is not skipped.
static_assert(CanBindOnce<int (WeakTarget::*)(),
                          internal::UnretainedWrapper<WeakTarget>>);

// A once callback cannot become a repeating one, neither as the functor nor
// as an argument that a repeating run would have to copy.
static_assert(!CanBindRepeating<OnceClosure>);
static_assert(!CanBindRepeating<OnceCallback<void(int)>, int>);
static_assert(!CanBindRepeating<void (*)(OnceClosure), OnceClosure>);
// BindOnce takes a once callback only as a non-const rvalue.
static_assert(!CanBindOnce<OnceClosure&>);
static_assert(!CanBindOnce<const OnceClosure&>);

// A method bound to a weak pointer must return void.
static_assert(!CanBindOnce<int (WeakTarget::*)(), WeakPtr<WeakTarget>>);
// A skipped call would have no int to return, so the refusal covers repeating callbacks and, on
// the next line, const methods as well.
static_assert(!CanBindRepeating<int (WeakTarget::*)(), WeakPtr<WeakTarget>>);
static_assert(!CanBindOnce<int (WeakTarget::*)() const, WeakPtr<WeakTarget>>);

// A bare pointer to an object that is not reference counted is no receiver.
static_assert(!CanBindOnce<void (PlainObject::*)(), PlainObject*>);
// The same method and object bind once the pointer is wrapped, because the caller then states that
// it manages the lifetime.
static_assert(CanBindOnce<void (PlainObject::*)(),
                          internal::UnretainedWrapper<PlainObject>>);

// Move-only values must be moved in; a repeating callback cannot hand a bound
// move-only value to a by-value parameter.
static_assert(
    !CanBindOnce<int (*)(std::unique_ptr<int>), std::unique_ptr<int>&>);
static_assert(CanBindOnce<int (*)(std::unique_ptr<int>), std::unique_ptr<int>>);
static_assert(
    !CanBindRepeating<int (*)(std::unique_ptr<int>), std::unique_ptr<int>>);
// The same bound value is accepted when the parameter is a const reference, as nothing has to
// leave the state.
static_assert(CanBindRepeating<int (*)(const std::unique_ptr<int>&),
                               std::unique_ptr<int>>);

// A bound value cannot reach a non-const reference parameter (it would only
// change the stored copy); std::ref is the way to bind a reference.
static_assert(!CanBindOnce<void (*)(int&), int&>);
static_assert(!CanBindRepeating<void (*)(int&), int&>);
static_assert(CanBindRepeating<void (*)(int&), std::reference_wrapper<int>>);

// Mismatched or surplus arguments.
static_assert(!CanBindOnce<IntFunction, int, int, int, int>);
// Too few arguments would be fine, but a string does not convert to int, so types are checked as
// well as the count.
static_assert(!CanBindOnce<IntFunction, std::string>);
static_assert(!CanBindOnce<int>);

// A callable whose operator() is not const (like a mutable lambda) only
// binds as a once callback.
struct MutableCallable {
  int operator()() { return ++n; }
  int n = 0;
};
static_assert(CanBindOnce<MutableCallable>);
static_assert(!CanBindRepeating<MutableCallable>);

// Death tests -----------------------------------------------------------------

using BindDeathTest = ::testing::Test;

// The callbacks are not run in these blocks, so the failure must come from binding. The expected
// text is a regular expression, hence the escaped parentheses and dots.
TEST(BindDeathTest, NullFunctionOrMethodFails) {
  EXPECT_DEATH(
      {
        void (*null_function)() = nullptr;
        (void)BindOnce(null_function);
      },
      "Check failed: !IsNull\\(functor_\\)\\. ");
  // The receiver is valid here, which leaves the null method pointer as the sole cause of failure.
  EXPECT_DEATH(
      {
        int (Receiver::*null_method)(int) = nullptr;
        Receiver r;
        (void)BindRepeating(null_method, Unretained(&r));
      },
      "Check failed: !IsNull\\(functor_\\)\\. ");
}

// Binding must take a reference on the receiver, so a null pointer fails at once and not at the
// later run.
TEST(BindDeathTest, NullRefCountedReceiverFails) {
  EXPECT_DEATH(
      {
        Counted* null_counted = nullptr;
        (void)BindOnce(&Counted::Poke, null_counted);
      },
      "Check failed: receiver\\. ");
}

// An object that binds itself in its constructor, before anyone holds it.
class PostsInConstructor : public RefCountedThreadSafe<PostsInConstructor> {
 public:
  // No reference exists yet during construction. If the callback took the first one, releasing it
  // could delete the object before its creator ever held it.
  PostsInConstructor() { task_ = BindOnce(&PostsInConstructor::Run, this); }
  void Run() {}

 private:
  friend class RefCountedThreadSafe<PostsInConstructor>;
  ~PostsInConstructor() = default;
  OnceClosure task_;
};

// The check fires inside the constructor, before MakeRefCounted can return. The adjacent literals
// join into one pattern.
TEST(BindDeathTest, UnownedRefCountedReceiverFails) {
  EXPECT_DEATH(MakeRefCounted<PostsInConstructor>(),
               "Check failed: receiver->HasAtLeastOneRef\\(\\)\\. "
               "base::Bind\\{Once,Repeating\\}\\(\\) refuses to create the "
               "first reference to ref-counted objects\\. That typically "
               "happens around PostTask\\(\\) in their constructor");
}

}  // namespace
}  // namespace imbase
