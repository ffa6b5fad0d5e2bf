// Local searches through the message center, over a real message database,
// with the id conversion and the profiles answered by fakes.

#include "core/module/message/message_search.h"

#include <stdint.h>

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/common/jov_error_code.h"
#include "gtest/gtest.h"
#include "tests/core/module/message/message_operations_test_support.h"

namespace im {
namespace message {
namespace test {
namespace {

using MessageVector = std::vector<std::unique_ptr<Message>>;
using Results = std::vector<MessageSearchResult>;

BriefUserInfo Profile(const std::string& nick_name, const std::string& face) {
  BriefUserInfo profile;
  profile.nick_name = nick_name;
  profile.face_url = face;
  return profile;
}

// Both helpers wait for the callback and check that it ran exactly once, so a test built on them
// covers single delivery without checking it again. They hand back the whole answer, leaving code,
// message and value to the test, because refusals arrive through the same callback as results.
class MessageSearchTest : public MessageOperationsTest {
 protected:
  std::shared_ptr<Answer<MessageVector>> ByID(
      const std::vector<std::string>& ids) {
    auto [answer, callback] = Record<MessageVector>();
    center_->QueryLocalMessageByMessageID(ids, std::move(callback));
    Wait(answer);
    EXPECT_EQ(answer->runs, 1);
    return answer;
  }

  std::shared_ptr<Answer<const Results&>> Search(
      const MessageSearchParam& param) {
    auto [answer, callback] = Record<const Results&>();
    center_->QueryLocalMessageBySearchKey(param, std::move(callback));
    Wait(answer);
    EXPECT_EQ(answer->runs, 1);
    return answer;
  }

  // Builds a parameter that passes the checks when at least one keyword is not blank and there are
  // at most five. Field 1 is set because an empty field list is refused before anything is
  // searched.
  static MessageSearchParam Keywords(std::vector<std::string> keywords) {
    MessageSearchParam param;
    param.keyword_list = std::move(keywords);
    param.search_field_list = {1};
    return param;
  }
};

// The two numbers are taken from the right end of the id and whatever is left is the sender. In
// "a-b-c-5-6" the random is 6, the time is 5 and the sender is "a-b-c". In rows marked invalid the
// remaining columns are only fillers.
TEST(MessageIDParsingTest, Table) {
  const struct {
    const char* id;
    bool valid;
    const char* sender_user_id;
    uint64_t sender_tiny_id;
    uint64_t client_time;
    uint64_t random;
  } kCases[] = {
      {"144115188075911001-1700000000-42", true, "144115188075911001",
       144115188075911001ull, 1700000000, 42},
      {"alice-1700000000-42", true, "alice", 0, 1700000000, 42},
      // A user id that holds "-" keeps all its parts.
      {"mary-ann-1700000000-42", true, "mary-ann", 0, 1700000000, 42},
      {"a-b-c-5-6", true, "a-b-c", 0, 5, 6},
      // Digits below a valid tiny id are still read as one.
      {"9999-5-6", true, "9999", 9999, 5, 6},
      // The numbers take their base from the text.
      {"bob-0x10-010", true, "bob", 0, 16, 8},
      {"0x10-1-2", true, "0x10", 0, 1, 2},
      // An empty sender part is digits only.
      {"-5-6", true, "", 0, 5, 6},
      {"bob-5", false, "", 0, 0, 0},
      {"bob", false, "", 0, 0, 0},
      {"", false, "", 0, 0, 0},
      // A trailing separator leaves no last part.
      {"bob-5-", false, "", 0, 0, 0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.id);
    MessageKey key;
    // A wrong verdict ends the whole test, because the fields compared below mean something only
    // when parsing went as the row expects.
    ASSERT_EQ(MessageSearch::ConvertMessageIDToMessageKey(c.id, &key), c.valid);
    if (!c.valid)
      continue;
    EXPECT_EQ(key.sender_user_id, c.sender_user_id);
    EXPECT_EQ(key.sender_tiny_id, c.sender_tiny_id);
    EXPECT_EQ(key.client_time, c.client_time);
    EXPECT_EQ(key.random, c.random);
    // A message id carries neither a receiver nor a sequence, so a key made from one keeps these
    // two empty. A lookup by such a key has to work from sender, time and random.
    EXPECT_EQ(key.receiver_user_id, "");
    EXPECT_EQ(key.sequence, 0u);
  }
}

TEST_F(MessageSearchTest, ByKeyAnswersCopiesOfWhatIsStored) {
  Store(MakeMessage(MessageType::kC2C, true, 1000, 1, 11, "one"));
  Store(MakeMessage(MessageType::kGroup, false, 1001, 2, 12, "two"));
  // The third key was never stored: its time is that of the second message, but sequence 3 and
  // random 13 belong to nothing. A key without a match is left out silently, so three keys give
  // two messages and code 0.
  const std::vector<MessageKey> keys = {
      MakeMessage(MessageType::kC2C, true, 1000, 1, 11)->GetMessageKey(),
      MakeMessage(MessageType::kGroup, false, 1001, 2, 12)->GetMessageKey(),
      MakeMessage(MessageType::kGroup, false, 1001, 3, 13)->GetMessageKey()};
  auto [answer, callback] = Record<MessageVector>();
  center_->QueryLocalMessageByMessageKey(keys, std::move(callback));
  Wait(answer);
  EXPECT_EQ(answer->code, 0);
  EXPECT_EQ(answer->message, "OK");
  ASSERT_EQ(answer->value().size(), 2u);

  // An empty key list is refused as an invalid parameter, whereas keys that match nothing are not
  // an error.
  auto [none, none_callback] = Record<MessageVector>();
  center_->QueryLocalMessageByMessageKey({}, std::move(none_callback));
  Wait(none);
  EXPECT_EQ(none->code, common::ERR_INVALID_PARAMETERS);
}

TEST_F(MessageSearchTest, ByIDConvertsTinyIDsAndFillsProfiles) {
  // From the peer (named by its tiny id), from a user whose id holds "-"
  // (named by the user id) and from a user named by digits that are no
  // valid tiny id.
  IDConvertor::GetInstance()->GetStorageForTesting()->Insert(
      {{kBob + 100, "mary-ann"}, {kBob + 101, "9999"}});
  Store(MakeMessage(MessageType::kC2C, false, 1000, 1, 11));
  auto dashed = MakeMessage(MessageType::kGroup, false, 1001, 2, 12);
  dashed->sender_user_id = "mary-ann";
  Store(std::move(dashed));
  auto digits = MakeMessage(MessageType::kGroup, false, 1002, 3, 13);
  digits->sender_user_id = "9999";
  Store(std::move(digits));
  delegates_.profiles[kPeer] = Profile("Peer", "http://face/peer");
  delegates_.profiles["mary-ann"] = Profile("Mary Ann", "http://face/mary");

  // The id "bad-id" has only two parts and is dropped, while the other three are still looked up.
  // One unreadable id therefore does not fail the batch. The first id names its sender by tiny id,
  // yet the message comes back under the user id kPeer.
  auto answer = ByID({std::to_string(kBob) + "-1000-11", "mary-ann-1001-12",
                      "9999-1002-13", "bad-id"});
  EXPECT_EQ(answer->code, 0);
  // Only the valid tiny id is converted; profiles of any user are asked.
  EXPECT_EQ(
      log_.Filter("convert tiny ids"),
      (std::vector<std::string>{"convert tiny ids " + std::to_string(kBob)}));
  // The single entry also shows that one profile request served all three senders.
  EXPECT_EQ(delegates_.profile_friends_only, (std::vector<bool>{false}));
  ASSERT_EQ(answer->value().size(), 3u);
  // The messages are looked up by sender because the test does not rely on their order. The
  // pointers are borrowed from the answer, which must outlive this map.
  std::map<std::string, const Message*> by_sender;
  for (const auto& message : answer->value())
    by_sender[message->sender_user_id] = message.get();
  // Two messages under the same sender would overwrite each other here, so the count shows that
  // the three senders stayed distinct.
  ASSERT_EQ(by_sender.size(), 3u);
  EXPECT_EQ(by_sender[kPeer]->sender_user_info.nick_name, "Peer");
  EXPECT_EQ(by_sender[kPeer]->sender_user_info.face_url, "http://face/peer");
  EXPECT_EQ(by_sender["mary-ann"]->sender_user_info.nick_name, "Mary Ann");
  // No profile was set up for this user. The message is still returned, with an empty nick name,
  // rather than dropped or turned into an error.
  EXPECT_EQ(by_sender["9999"]->sender_user_info.nick_name, "");
}

// The order of the steps matters, since the stored message, the failing profile code and the
// removed delegate each stay in force for the steps after them.
TEST_F(MessageSearchTest, ByIDErrors) {
  auto empty = ByID({});
  EXPECT_EQ(empty->code, common::ERR_INVALID_PARAMETERS);
  EXPECT_EQ(empty->message, "message_id_list is empty");

  // Both ids have too few parts, so nothing is left to look up. This is reported with a different
  // message from an empty list.
  auto invalid = ByID({"a-1", "b"});
  EXPECT_EQ(invalid->code, common::ERR_INVALID_PARAMETERS);
  EXPECT_EQ(invalid->message, "no message id is valid");

  // Nothing found answers at once, without asking for profiles.
  auto nothing = ByID({"alice-1-2"});
  EXPECT_EQ(nothing->code, 0);
  EXPECT_EQ(nothing->message, "OK");
  EXPECT_TRUE(nothing->value().empty());
  EXPECT_TRUE(delegates_.profile_requests.empty());

  // Profiles are requested only once a message has been found, so the two failures below need a
  // stored one to be reached.
  Store(MakeMessage(MessageType::kC2C, true, 1000, 1, 11));
  const std::string mine = std::string(kSelf) + "-1000-11";
  // The delegate's own code is passed on unchanged, and the message that was found is withheld
  // instead of being returned without its profile.
  delegates_.profile_code = 70001;
  auto failed = ByID({mine});
  EXPECT_EQ(failed->code, 70001);
  EXPECT_TRUE(failed->value().empty());

  // With no delegate to ask, the same lookup ends in an internal error, not in the 70001 that is
  // still set on the fake.
  center_->SetRelationshipDelegate(nullptr);
  auto no_delegate = ByID({mine});
  EXPECT_EQ(no_delegate->code, common::ERR_INTERNAL_ERROR);
  EXPECT_EQ(no_delegate->message, "find message failed");
}

TEST_F(MessageSearchTest, ParametersAreChecked) {
  // Each change starts from a parameter that would be accepted, so a refusal can come only from
  // what the row altered.
  auto with = [](std::function<void(MessageSearchParam&)> change) {
    MessageSearchParam param = Keywords({"hello"});
    change(param);
    return param;
  };
  // Keywords are counted before blanks are trimmed: the row with six is refused although only four
  // would remain. Whether anything is left to search for is judged after trimming.
  const struct {
    const char* name;
    MessageSearchParam param;
    const char* refusal;  // Null: accepted.
  } kCases[] = {
      {"five keywords", Keywords({"a", "b", "c", "d", "e"}), nullptr},
      {"six keywords, blanks too", Keywords({"a", "b", "c", "d", " ", ""}),
       "keyword_list is up to 5"},
      {"six senders",
       with([](auto& p) { p.sender_list = {"a", "b", "c", "d", "e", "f"}; }),
       "sender_list is up to 5"},
      {"no field", with([](auto& p) { p.search_field_list.clear(); }),
       "search field is invalid"},
      {"unknown field", with([](auto& p) { p.search_field_list = {4}; }),
       "search field is invalid"},
      {"known and unknown field", with([](auto& p) {
         // One known field is enough, and the unknown 4 beside it is tolerated.
         p.search_field_list = {1, 4};
       }),
       nullptr},
      {"sender field", with([](auto& p) { p.search_field_list = {2}; }),
       nullptr},
      {"blank keywords", Keywords({"  ", ""}),
       "after trim, keyword_list and sender_list are empty"},
      {"blank keywords and a sender", with([](auto& p) {
         // A sender alone can carry the search when every keyword trims to nothing.
         p.keyword_list = {" "};
         p.sender_list = {" peer "};
       }),
       nullptr},
      {"type 8", with([](auto& p) {
         // Types are stricter than fields: a single bad value refuses the list even next to a
         // valid one.
         p.message_type_list = {1, 8};
       }),
       "message_type is invalid"},
      {"type 10", with([](auto& p) { p.message_type_list = {10}; }), nullptr},
      {"type 0", with([](auto& p) { p.message_type_list = {0}; }),
       "message_type is invalid"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    auto answer = Search(c.param);
    if (c.refusal) {
      EXPECT_EQ(answer->code, common::ERR_INVALID_PARAMETERS);
      EXPECT_EQ(answer->message, c.refusal);
    } else {
      // Nothing is stored in this test, so an accepted search finds no hits and still answers with
      // success.
      EXPECT_EQ(answer->code, 0) << answer->message;
      EXPECT_EQ(answer->message, "OK");
    }
  }
}

TEST_F(MessageSearchTest, KeywordsMatchLiterally) {
  // The last number before the text is the random, which serves as the message's label in the
  // expected lists below.
  Store(MakeMessage(MessageType::kC2C, true, 1000, 1, 1, "100% sure"));
  Store(MakeMessage(MessageType::kC2C, true, 1001, 2, 2, "a_b"));
  Store(MakeMessage(MessageType::kC2C, true, 1002, 3, 3, "plain abc"));
  Store(MakeMessage(MessageType::kC2C, true, 1003, 4, 4, "it's \\ here"));
  // Read as a wildcard, "%" would match all four messages, but only the first contains that
  // character. The quoted keywords must likewise stay plain text, finding nothing and causing no
  // error.
  const struct {
    const char* keyword;
    std::vector<uint64_t> randoms;  // Of the hits, newest first.
  } kCases[] = {
      {"%", {1}},           {"_", {2}},   {"a_b", {2}},
      {"'", {4}},           {"\\", {4}},  {"' or 1=1 --", {}},
      {"%' or '1'='1", {}}, {"ABC", {3}},  // ASCII letters in any case.
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.keyword);
    auto answer = Search(Keywords({c.keyword}));
    ASSERT_EQ(answer->code, 0) << answer->message;
    std::vector<uint64_t> randoms;
    // Results carry only message ids, so each id is parsed back to its random and the groups are
    // flattened into one list in the order given.
    for (const auto& result : answer->value()) {
      for (const std::string& id : result.message_id_list) {
        MessageKey key;
        ASSERT_TRUE(MessageSearch::ConvertMessageIDToMessageKey(id, &key));
        randoms.push_back(key.random);
      }
    }
    EXPECT_EQ(randoms, c.randoms);
  }
}

TEST_F(MessageSearchTest, HitsAreGroupedByConversationNewestFirst) {
  // Two hits with the peer (one sent, one received) and the newest in the
  // group; and a message that does not match.
  Store(MakeMessage(MessageType::kC2C, true, 1000, 1, 1, "find me"));
  Store(MakeMessage(MessageType::kC2C, false, 1001, 2, 2, "find me too"));
  Store(MakeMessage(MessageType::kGroup, false, 1002, 3, 3, "find me here"));
  Store(MakeMessage(MessageType::kGroup, false, 1003, 4, 4, "other"));

  auto answer = Search(Keywords({"find"}));
  EXPECT_EQ(answer->code, 0);
  const Results& results = answer->value();
  ASSERT_EQ(results.size(), 2u);
  // The group comes first because its hit at 1002 is newer than the peer's newest at 1001. The
  // later group message at 1003 does not match and plays no part.
  EXPECT_EQ(results[0].conversation_type, 2);
  EXPECT_EQ(results[0].conversation_id, kGroup);
  EXPECT_EQ(results[0].message_id_list,
            (std::vector<std::string>{std::to_string(kBob) + "-1002-3"}));
  EXPECT_EQ(results[1].conversation_type, 1);
  EXPECT_EQ(results[1].conversation_id, kPeer);
  // Within a conversation the newer hit leads, 1001 before 1000. Each id starts with the tiny id
  // of the actual sender, so one conversation mixes kBob for the received message and kMe for the
  // sent one.
  EXPECT_EQ(results[1].message_id_list,
            (std::vector<std::string>{std::to_string(kBob) + "-1001-2",
                                      std::to_string(kMe) + "-1000-1"}));

  auto nothing = Search(Keywords({"absent"}));
  EXPECT_EQ(nothing->code, 0);
  EXPECT_EQ(nothing->message, "OK");
  EXPECT_TRUE(nothing->value().empty());
}

TEST_F(MessageSearchTest, UninitAnswersWaitingQueries) {
  Store(MakeMessage(MessageType::kC2C, true, 1000, 1, 1, "find me"));
  // The queries are issued directly instead of through the helpers, which would wait for the
  // answers and leave nothing pending for Uninit to abort.
  auto [search, search_callback] = Record<const Results&>();
  center_->QueryLocalMessageBySearchKey(Keywords({"find"}),
                                        std::move(search_callback));
  auto [by_key, key_callback] = Record<MessageVector>();
  center_->QueryLocalMessageByMessageKey(
      {MakeMessage(MessageType::kC2C, true, 1000, 1, 1)->GetMessageKey()},
      std::move(key_callback));
  // The answers are checked with no wait in between, so Uninit must have run both callbacks by the
  // time it returns.
  center_->Uninit();
  EXPECT_EQ(search->runs, 1);
  EXPECT_EQ(search->code, common::ERR_PENDING_REQUEST_ABORTED);
  EXPECT_EQ(by_key->runs, 1);
  EXPECT_EQ(by_key->code, common::ERR_PENDING_REQUEST_ABORTED);
  // Starting again and draining gives any late database result a chance to arrive. The counts must
  // stay at one, because an aborted query may not be answered a second time.
  center_->Init();
  Drain();
  EXPECT_EQ(search->runs, 1);
  EXPECT_EQ(by_key->runs, 1);
}

}  // namespace
}  // namespace test
}  // namespace message
}  // namespace im
