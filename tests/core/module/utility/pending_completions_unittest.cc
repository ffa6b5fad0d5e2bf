/*
 * Checks a registry that keeps one-shot completions under typed ids until someone answers or takes
 * them. Hold gives back an id, and Answer, AnswerFailure, Take or AnswerAll then removes the
 * entry, so a later use of that id finds nothing. The completions built here append a line to a
 * shared list, and the tests compare that list to see who ran, in what order and with which
 * values. Compile-time assertions cover misuse of an id's type, and death tests cover the mismatch
 * that only shows at run time.
 */
#include "core/module/utility/pending_completions.h"

#include <stdint.h>

#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "base/bind.h"
#include "gtest/gtest.h"

namespace im {
namespace {

// What the completions of a test heard, one line each.
using Heard = std::vector<std::string>;

// The list is bound as a raw pointer, so it must outlive the completion; the tests declare it
// before the registry for that reason.
ModuleCompletion<const std::vector<std::string>&, uint64_t> Listing(
    Heard* heard,
    const std::string& name) {
  return imbase::BindOnce(
      [](Heard* heard, const std::string& name, const int& code,
         const std::string& message, const std::vector<std::string>& items,
         uint64_t number) {
        // Only the number of items is written, not the items. Code 0, an empty message, two items
        // and the number 7 under the name "a" read "a:0::2:7".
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

using ListingId = CompletionId<const std::vector<std::string>&, uint64_t>;
using PlainId = CompletionId<>;

// Whether an id of type |Id| can take a completion with |Results|.
template <typename Id, typename... Results>
concept CanTake = requires(PendingCompletions& pending, Id id) {
  // A requires expression is only checked for whether it compiles, so nothing is taken here. With
  // no Results given, the types are deduced from the id.
  pending.Take<Results...>(id);
};
template <typename Id, typename... Results>
concept CanAnswerFailure = requires(PendingCompletions& pending, Id id) {
  pending.AnswerFailure<Results...>(id, 1, "");
};
template <typename Id>
concept CanAsk = requires(PendingCompletions& pending, Id id) {
  pending.Has(id);
};

// The result types travel with the id: taking or answering with others, or
// with a bare number, does not compile.
static_assert(CanTake<ListingId, const std::vector<std::string>&, uint64_t>);
static_assert(CanTake<ListingId>);
// The match is exact: a vector by value is not the const reference the id was made with.
static_assert(!CanTake<ListingId, std::vector<std::string>, uint64_t>);
static_assert(!CanTake<ListingId, uint64_t, const std::vector<std::string>&>);
static_assert(!CanTake<PlainId, bool>);
static_assert(!CanTake<uint64_t>);
static_assert(!CanAnswerFailure<PlainId, bool>);
static_assert(!CanAnswerFailure<uint64_t>);
static_assert(CanAnswerFailure<CompletionId<bool>, bool>);
static_assert(CanAsk<ListingId>);
static_assert(!CanAsk<uint64_t>);
// Hold derives the id's type from the completion, so a caller cannot pair them wrongly.
static_assert(std::is_same_v<decltype(std::declval<PendingCompletions&>().Hold(
                                 std::declval<ModuleCompletion<bool>>())),
                             CompletionId<bool>>);

TEST(PendingCompletionsTest, EachCompletionRunsOnce) {
  Heard heard;
  PendingCompletions pending;
  const ListingId a = pending.Hold(Listing(&heard, "a"));
  const PlainId b = pending.Hold(Plain(&heard, "b"));
  EXPECT_FALSE(a.is_null());
  // Ids of different result types come from one counter within an instance.
  EXPECT_NE(a.value, b.value);
  EXPECT_EQ(pending.size(), 2u);

  EXPECT_TRUE(pending.Answer(a, 0, "", std::vector<std::string>{"x", "y"},
                             uint64_t{7}));
  EXPECT_EQ(heard, (Heard{"a:0::2:7"}));
  EXPECT_FALSE(pending.Has(a));
  // A late answer under a taken id finds nothing.
  EXPECT_FALSE(
      pending.Answer(a, 1, "late", std::vector<std::string>{}, uint64_t{1}));
  EXPECT_FALSE(pending.AnswerFailure(a, 1, "late"));
  // Taking an id that is gone yields a null completion, which a caller must test for before
  // running it.
  EXPECT_TRUE(pending.Take(a).is_null());
  EXPECT_EQ(heard, (Heard{"a:0::2:7"}));

  ModuleCompletion<> taken = pending.Take(b);
  ASSERT_FALSE(taken.is_null());
  EXPECT_TRUE(pending.empty());
  // Take only removes the entry; running the completion is left to whoever took it.
  std::move(taken).Run(5, "taken");
  EXPECT_EQ(heard, (Heard{"a:0::2:7", "b:5:taken"}));

  // Ids are never reused, also once everything held was answered.
  EXPECT_GT(pending.Hold(Plain(&heard, "c")).value, b.value);
}

TEST(PendingCompletionsTest, AnswerFailureGivesDefaultResults) {
  Heard heard;
  PendingCompletions pending;
  const ListingId a = pending.Hold(Listing(&heard, "a"));
  EXPECT_TRUE(pending.AnswerFailure(a, 6011, "convert failed"));
  // A failure carries no results, so the listing hears an empty vector and 0, the last two fields.
  EXPECT_EQ(heard, (Heard{"a:6011:convert failed:0:0"}));
  EXPECT_TRUE(pending.empty());
}

TEST(PendingCompletionsTest, NullCompletionIsHeldAndAnsweredToNoOne) {
  Heard heard;
  PendingCompletions pending;
  const PlainId none = pending.Hold(ModuleCompletion<>());
  const PlainId kept = pending.Hold(ModuleCompletion<>());
  const PlainId plain = pending.Hold(Plain(&heard, "plain"));
  EXPECT_TRUE(pending.Has(none));
  // The return value tells whether an entry was found, not whether anything ran.
  EXPECT_TRUE(pending.Answer(none, 0, "OK"));
  EXPECT_FALSE(pending.Has(none));
  EXPECT_FALSE(pending.Answer(none, 0, "OK"));
  pending.AnswerAll(6222, "");
  EXPECT_EQ(heard, (Heard{"plain:6222:"}));
  EXPECT_FALSE(pending.Has(kept));
  EXPECT_FALSE(pending.Has(plain));
  // The null id names nothing.
  EXPECT_TRUE(PlainId().is_null());
  EXPECT_FALSE(pending.Has(PlainId()));
}

TEST(PendingCompletionsTest, AnswerAllAnswersOldestFirstWithDefaults) {
  Heard heard;
  PendingCompletions pending;
  pending.Hold(Listing(&heard, "first"));
  const PlainId second = pending.Hold(Plain(&heard, "second"));
  pending.Hold(Plain(&heard, "third"));
  // The returned completion is dropped unrun, which is why "second" is missing from the list
  // below.
  pending.Take(second);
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
        // This Hold happens while AnswerAll is still on the stack, so the registry must accept new
        // entries in the middle of answering.
        pending->Hold(Plain(heard, "inner"));
      },
      &pending, &heard)));
  // Only what was held when the call began is answered. Were new entries answered too, a
  // completion that always holds another would keep the call from ending.
  pending.AnswerAll(6222, "");
  EXPECT_EQ(heard, (Heard{"outer:6222"}));
  ASSERT_EQ(pending.size(), 1u);
  pending.AnswerAll(1, "later");
  EXPECT_EQ(heard, (Heard{"outer:6222", "inner:1:later"}));
}

// Ids count from 1 in every instance, so an id of one instance may name an
// entry of another type in another: taking it there stops the process
// rather than reading that entry as the wrong type. An entry of the same
// type, and the instance the id came from, still answer.
TEST(PendingCompletionsDeathTest, AnIdOfAnotherTypeStopsTheProcess) {
  Heard heard;
  PendingCompletions listings;
  PendingCompletions plains;
  const ListingId listing = listings.Hold(Listing(&heard, "listing"));
  const PlainId plain = plains.Hold(Plain(&heard, "plain"));
  // The death checks depend on this: each id is the first of its instance, so both are 1, the
  // number the expected message names.
  ASSERT_EQ(listing.value, plain.value);
  const char kStop[] =
      "Check failed: .*completion id 1 taken with other result types";
  // The statement runs in a child process, so the entries and the list in this process stay as
  // they were and can still be answered below.
  EXPECT_DEATH(listings.Take(plain), kStop);
  EXPECT_DEATH(listings.Answer(plain, 0, "OK"), kStop);
  EXPECT_DEATH(listings.AnswerFailure(plain, 1, "no"), kStop);
  EXPECT_DEATH(plains.AnswerFailure(listing, 1, "no"), kStop);
  EXPECT_TRUE(heard.empty());

  EXPECT_TRUE(plains.Answer(plain, 0, "OK"));
  EXPECT_TRUE(listings.AnswerFailure(listing, 2, "no"));
  EXPECT_EQ(heard, (Heard{"plain:0:OK", "listing:2:no:0:0"}));
}

}  // namespace
}  // namespace im
