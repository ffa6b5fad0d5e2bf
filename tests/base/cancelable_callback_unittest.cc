/*
 * Exercises cancelable callbacks: a wrapper holds one callback and hands out forwarders through
 * callback(), and a forwarder reaches the held callback only while the wrapper still holds it. The
 * tests break that link by running a forwarder, by a second Reset(), by Cancel() and by destroying
 * the wrapper, then run a stale forwarder to show that it does nothing. The fixture's two counters
 * tell which callback ran.
 */
#include "base/cancelable_callback.h"

#include <memory>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "base/bind.h"
#include "base/callback.h"

namespace imbase {
namespace {

class CancelableCallbackTest : public ::testing::Test {
 protected:
  // The closure keeps a bare pointer, so the counter must outlive every run; the fixture's members
  // do.
  OnceClosure Counter(int* count) {
    return BindOnce([](int* c) { ++*c; }, Unretained(count));
  }

  int a_runs_ = 0;
  int b_runs_ = 0;
  CancelableOnceClosure cancelable_;
};

TEST_F(CancelableCallbackTest, NullBeforeAnyReset) {
  EXPECT_TRUE(cancelable_.callback().is_null());
  EXPECT_TRUE(cancelable_.IsCancelled());
}

TEST_F(CancelableCallbackTest, ForwarderRunsTheCallbackOnce) {
  cancelable_.Reset(Counter(&a_runs_));
  EXPECT_FALSE(cancelable_.IsCancelled());
  OnceClosure first = cancelable_.callback();
  OnceClosure second = cancelable_.callback();
  EXPECT_FALSE(first.IsCancelled());

  std::move(first).Run();
  EXPECT_EQ(1, a_runs_);
  // The first run invalidated every other forwarder.
  EXPECT_TRUE(second.IsCancelled());
  // Running a cancelled forwarder is allowed and leaves the count at 1.
  std::move(second).Run();
  EXPECT_EQ(1, a_runs_);
  // Nothing is held any more.
  EXPECT_TRUE(cancelable_.IsCancelled());
  EXPECT_TRUE(cancelable_.callback().is_null());
}

TEST_F(CancelableCallbackTest, ResetCancelsEarlierForwarders) {
  cancelable_.Reset(Counter(&a_runs_));
  OnceClosure old_forwarder = cancelable_.callback();
  cancelable_.Reset(Counter(&b_runs_));
  OnceClosure new_forwarder = cancelable_.callback();

  EXPECT_TRUE(old_forwarder.IsCancelled());
  std::move(old_forwarder).Run();
  EXPECT_EQ(0, a_runs_);
  EXPECT_EQ(0, b_runs_);
  std::move(new_forwarder).Run();
  EXPECT_EQ(0, a_runs_);
  EXPECT_EQ(1, b_runs_);
}

TEST_F(CancelableCallbackTest, CancelInvalidatesForwardersAndDropsCallback) {
  int deletes = 0;
  struct Tracked {
    explicit Tracked(int* d) : deletes(d) {}
    ~Tracked() { ++*deletes; }
    int* deletes;
  };
  // Owned() ties the Tracked object to the bound state, so the delete count shows when that state
  // is destroyed even though the callback never runs.
  cancelable_.Reset(BindOnce([](Tracked*) {}, Owned(new Tracked(&deletes))));
  OnceClosure forwarder = cancelable_.callback();
  cancelable_.Cancel();
  EXPECT_EQ(1, deletes);  // The wrapped callback's state is gone.
  EXPECT_TRUE(cancelable_.callback().is_null());
  EXPECT_TRUE(forwarder.IsCancelled());
  std::move(forwarder).Run();

  // The wrapper can be used again.
  cancelable_.Reset(Counter(&a_runs_));
  cancelable_.callback().Run();
  EXPECT_EQ(1, a_runs_);
}

TEST_F(CancelableCallbackTest, ForwarderOutlivingTheWrapperDoesNothing) {
  // Declared outside the inner scope so that it is still alive after the wrapper is gone.
  OnceClosure forwarder;
  {
    CancelableOnceClosure scoped(Counter(&a_runs_));
    forwarder = scoped.callback();
  }
  EXPECT_TRUE(forwarder.IsCancelled());
  std::move(forwarder).Run();
  EXPECT_EQ(0, a_runs_);
}

TEST_F(CancelableCallbackTest, CallbackMayDestroyTheWrapper) {
  auto owned = std::make_unique<CancelableOnceClosure>();
  // The callback resets the unique_ptr that owns the wrapper, so the wrapper dies during the run
  // of its own forwarder. The count is raised only afterwards, which shows that the bound
  // arguments stay usable until the callback returns.
  owned->Reset(BindOnce(
      [](std::unique_ptr<CancelableOnceClosure>* wrapper, int* runs) {
        wrapper->reset();
        ++*runs;
      },
      Unretained(&owned), Unretained(&a_runs_)));
  owned->callback().Run();
  EXPECT_EQ(1, a_runs_);
  EXPECT_EQ(nullptr, owned);
}

TEST_F(CancelableCallbackTest, ForwardsArguments) {
  CancelableOnceCallback<void(int, std::unique_ptr<std::string>)> with_args;
  std::string seen;
  with_args.Reset(BindOnce(
      [](std::string* out, int n, std::unique_ptr<std::string> s) {
        *out = std::to_string(n) + *s;
      },
      Unretained(&seen)));
  // The bound pointer comes first and the run-time arguments follow; the unique_ptr can only be
  // moved through.
  OnceCallback<void(int, std::unique_ptr<std::string>)> forwarder =
      with_args.callback();
  std::move(forwarder).Run(4, std::make_unique<std::string>("x"));
  EXPECT_EQ("4x", seen);
}

using CancelableCallbackDeathTest = ::testing::Test;

TEST(CancelableCallbackDeathTest, ResetWithNullCallbackFails) {
  EXPECT_DEATH(
      {
        CancelableOnceClosure cancelable;
        cancelable.Reset(OnceClosure());
      },
      "Check failed: callback\\. ");
}

}  // namespace
}  // namespace imbase
