#include "core/module/utility/pending_completions.h"

#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

#include "base/bind.h"
#include "gtest/gtest.h"

namespace im {
namespace {

// What the completions of a test heard, one line each.
using Heard = std::vector<std::string>;

ModuleCompletion<const std::vector<std::string>&, uint64_t> Listing(
    Heard* heard,
    const std::string& name) {
  return imbase::BindOnce(
      [](Heard* heard, const std::string& name, const int& code,
         const std::string& message, const std::vector<std::string>& items,
         uint64_t number) {
        heard->push_back(name + ":" + std::to_string(code) + ":" + message +
                         ":" + std::to_string(items.size()) + ":" +
                         std::to_string(number));
      },
      heard, name);
}

ModuleCompletion<> Plain(Heard* heard, const std::string& name) {
  return imbase::BindOnce(
      [](Heard* heard, const std::string& name, const int& code,
         const std::string& message) {
        heard->push_back(name + ":" + std::to_string(code) + ":" + message);
      },
      heard, name);
}

using Id = PendingCompletions::Id;

TEST(PendingCompletionsTest, EachCompletionRunsOnce) {
  Heard heard;
  PendingCompletions pending;
  const Id a = pending.Hold(Listing(&heard, "a"));
  const Id b = pending.Hold(Plain(&heard, "b"));
  EXPECT_NE(a, b);
  EXPECT_EQ(pending.size(), 2u);

  pending.Answer<const std::vector<std::string>&, uint64_t>(
      a, 0, "", std::vector<std::string>{"x", "y"}, uint64_t{7});
  EXPECT_EQ(heard, (Heard{"a:0::2:7"}));
  EXPECT_FALSE(pending.Has(a));
  // A late answer under a taken id finds nothing.
  pending.Answer<const std::vector<std::string>&, uint64_t>(
      a, 1, "late", std::vector<std::string>{}, uint64_t{1});
  using ListingResults = ModuleCompletion<const std::vector<std::string>&,
                                          uint64_t>;
  ListingResults none =
      pending.Take<const std::vector<std::string>&, uint64_t>(a);
  EXPECT_TRUE(none.is_null());

  ModuleCompletion<> taken = pending.Take<>(b);
  ASSERT_FALSE(taken.is_null());
  EXPECT_TRUE(pending.empty());
  std::move(taken).Run(5, "taken");
  EXPECT_EQ(heard, (Heard{"a:0::2:7", "b:5:taken"}));

  // Ids are never reused, also once everything held was answered.
  EXPECT_GT(pending.Hold(Plain(&heard, "c")), b);
}

TEST(PendingCompletionsTest, AnswerAllAnswersOldestFirstWithDefaults) {
  Heard heard;
  PendingCompletions pending;
  pending.Hold(Listing(&heard, "first"));
  const Id second = pending.Hold(Plain(&heard, "second"));
  pending.Hold(Plain(&heard, "third"));
  pending.Take<>(second);
  pending.AnswerAll(6222, "uninit");
  EXPECT_EQ(heard, (Heard{"first:6222:uninit:0:0", "third:6222:uninit"}));
  EXPECT_TRUE(pending.empty());
  pending.AnswerAll(6222, "again");
  EXPECT_EQ(heard.size(), 2u);
}

TEST(PendingCompletionsTest, CompletionsHeldWhileAnsweringAllAreKept) {
  Heard heard;
  PendingCompletions pending;
  pending.Hold(ModuleCompletion<>(imbase::BindOnce(
      [](PendingCompletions* pending, Heard* heard, const int& code,
         const std::string&) {
        heard->push_back("outer:" + std::to_string(code));
        pending->Hold(Plain(heard, "inner"));
      },
      &pending, &heard)));
  pending.AnswerAll(6222, "");
  EXPECT_EQ(heard, (Heard{"outer:6222"}));
  ASSERT_EQ(pending.size(), 1u);
  pending.AnswerAll(1, "later");
  EXPECT_EQ(heard, (Heard{"outer:6222", "inner:1:later"}));
}

}  // namespace
}  // namespace im
