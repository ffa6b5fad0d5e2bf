// Friendship and profiles between users end to end: the stand-in service in
// the test process, each user in a peer program of its own.

#include <stdint.h>

#include <chrono>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "message.pb.h"
#include "tests/core/peer/stand_in_peer_test.h"
#include "tests/service/message_records.h"
#include "tests/service/message_service.h"
#include "tests/service/relationship_service.h"
#include "tests/support/peer_process.h"

namespace jov_test {
namespace {

using jov_stand_in::RelationshipService;

// Adds the relationship side and the message side to the base fixture's service. A test prepares
// state directly on relationships_, drives users through peer commands, then compares the peer's
// JSON answer with what the service holds, so an error on either side shows.
class RelationshipPeerTest : public StandInPeerTest {
 protected:
  // The order matters: the base creates login_, which both sides take, and each side is attached
  // to service_ before StartService() starts it.
  void SetUp() override {
    StandInPeerTest::SetUp();
    relationships_ =
        std::make_unique<RelationshipService>(&service_, login_.get());
    messages_ =
        std::make_unique<jov_stand_in::MessageService>(&service_, login_.get());
    // The service's relationship notices travel as pushes.
    relationships_->SetNoticeSink(
        [messages = messages_.get()](
            const std::string& user_id,
            const jov::standin::MessageRecord& record) {
          messages->PushTo(user_id, record);
        });
    StartService();
  }

  // Waits until the service thread has run what was handed to it so far.
  void DrainService() {
    std::promise<void> ran;
    service_.Post([&ran] { ran.set_value(); });
    ran.get_future().wait();
  }

  // Looks through an answer whose result is an array of users. The pointer leads into the answer,
  // so the answer must outlive it; null means the user is not listed.
  static const JsonValue* FindUser(const PeerAnswer& answer,
                                   const std::string& user_id) {
    for (const JsonValue& item : answer.result.items()) {
      if (item["user_id"].text() == user_id)
        return &item;
    }
    return nullptr;
  }

  std::unique_ptr<RelationshipService> relationships_;
  std::unique_ptr<jov_stand_in::MessageService> messages_;
};

TEST_F(RelationshipPeerTest, AliceAddsBobBobAcceptsAndBothSeeEachOther) {
  PeerProcess* alice = LoggedIn("alice");
  PeerProcess* bob = LoggedIn("bob");
  // LoggedIn() returns null when a peer fails to start or log in, so the test stops here before
  // either pointer is used.
  ASSERT_TRUE(alice && bob);

  // Bob wants to confirm: an application, no friendship yet.
  const PeerAnswer added =
      alice->Command("add-friend", {"bob", "2", "Bobby", "hi", "web"});
  ASSERT_EQ(added.code, 0) << added.message;
  // The command's code tells only that the request went through. What became of the application
  // stands in result_code, so the two are checked separately.
  EXPECT_EQ(added.result["result_code"].Uint(),
            RelationshipService::kApplicationPendingCode);
  EXPECT_TRUE(relationships_->HasApplication("alice", "bob"));
  EXPECT_FALSE(relationships_->IsFriend("alice", "bob"));

  // The last argument is the remark Bob gives Alice. Together with "Bobby" from her application,
  // each side now has a remark of its own to tell apart.
  const PeerAnswer accepted =
      bob->Command("respond-friend", {"alice", "2", "Ali"});
  ASSERT_EQ(accepted.code, 0) << accepted.message;
  EXPECT_EQ(accepted.result["result_code"].Uint(), 0u);
  // Friendship is stored per direction, so both are asserted. These asserts also guard the two
  // FriendOf() results dereferenced next.
  ASSERT_TRUE(relationships_->IsFriend("alice", "bob"));
  ASSERT_TRUE(relationships_->IsFriend("bob", "alice"));
  EXPECT_EQ(relationships_->FriendOf("alice", "bob")->remark, "Bobby");
  EXPECT_EQ(relationships_->FriendOf("bob", "alice")->remark, "Ali");

  // Runs the same checks from each side with the roles swapped: Alice must see bob as "Bobby", Bob
  // must see alice as "Ali".
  for (PeerProcess* peer : {alice, bob}) {
    const std::string other = peer == alice ? "bob" : "alice";
    const std::string remark = peer == alice ? "Bobby" : "Ali";
    const PeerAnswer list = peer->Command("friend-list");
    ASSERT_EQ(list.code, 0) << list.message;
    ASSERT_EQ(list.result.items().size(), 1u) << list.result_text;
    const JsonValue* found = FindUser(list, other);
    ASSERT_TRUE(found) << list.result_text;
    EXPECT_EQ((*found)["remark"].text(), remark);
    EXPECT_EQ((*found)["relation_type"].Int(), 3);
    // The second list comes from the table, the same.
    const PeerAnswer again = peer->Command("friend-list");
    ASSERT_EQ(again.code, 0);
    // Comparing the raw text, not chosen fields, makes a difference in field or order fail as
    // well.
    EXPECT_EQ(again.result_text, list.result_text);

    const PeerAnswer checked = peer->Command("check-friends", {"2", other});
    ASSERT_EQ(checked.code, 0);
    EXPECT_EQ(checked.result[size_t{0}]["relation_type"].Int(), 3);
    EXPECT_EQ(checked.result[size_t{0}]["user_id"].text(), other);
  }

  // A remark changed on one side stays on that side.
  const PeerAnswer renamed = alice->Command(
      "set-friend-info",
      {"bob", R"([{"key":"Tag_SNS_IM_Remark","text":"Bob B."}])"});
  ASSERT_EQ(renamed.code, 0) << renamed.message;
  EXPECT_EQ(relationships_->FriendOf("alice", "bob")->remark, "Bob B.");
  EXPECT_EQ(relationships_->FriendOf("bob", "alice")->remark, "Ali");
  // "B." occurs in the new remark "Bob B." but not in the old "Bobby" nor in the id "bob", so a
  // hit proves that the search uses the changed remark.
  const PeerAnswer found = alice->Command("search-friends", {"[4]", "B."});
  ASSERT_EQ(found.code, 0);
  ASSERT_EQ(found.result.items().size(), 1u) << found.result_text;
  EXPECT_EQ(found.result[size_t{0}]["user_id"].text(), "bob");

  // Deleted both ways, on both sides.
  const PeerAnswer deleted = bob->Command("delete-friends", {"2", "alice"});
  ASSERT_EQ(deleted.code, 0);
  EXPECT_EQ(deleted.result[size_t{0}]["user_id"].text(), "alice");
  // Bob gave the order, so Alice's direction is the one that proves the deletion went both ways.
  // His own is checked through his list, which must be empty because she was his only friend.
  EXPECT_FALSE(relationships_->IsFriend("alice", "bob"));
  EXPECT_TRUE(bob->Command("friend-list").result.items().empty());
}

// Without notices, Bob's copy of Alice's profile is fresh for the
// configured lifetime, and follows her change once it is stale.
TEST_F(RelationshipPeerTest, AliceChangesHerNicknameAndBobsCopyFollows) {
  // SetUp() installed a sink that would push the change to Bob at once. Without removing it, the
  // check below that he still sees the old name could not hold.
  relationships_->SetNoticeSink(nullptr);
  // Each call writes one direction, with the remark its owner gives, so a mutual friendship takes
  // two.
  relationships_->AddToFriendList("alice", "bob", "Bobby");
  relationships_->AddToFriendList("bob", "alice", "Ali");
  PeerProcess* alice = LoggedIn("alice");
  PeerProcess* bob = LoggedIn("bob");
  ASSERT_TRUE(alice && bob);

  // Puts the nick into the JSON text as it is, so it must not contain a quote, a backslash or a
  // control character. The command's code is returned for the caller to assert on.
  auto set_nick = [alice](const std::string& nick) {
    return alice
        ->Command(
            "set-self-info",
            {R"([{"key":"Tag_Profile_IM_Nick","text":")" + nick + R"("}])"})
        .code;
  };
  // Uses EXPECT because gtest's ASSERT macros return without a value and do not compile in a
  // function that returns one.
  auto bobs_copy = [bob]() {
    const PeerAnswer users = bob->Command("users-info", {"alice"});
    EXPECT_EQ(users.code, 0) << users.message;
    return users.result[size_t{0}]["nick_name"].text();
  };
  ASSERT_EQ(set_nick("Alice One"), 0);
  EXPECT_EQ(relationships_->ProfileText("alice", "Tag_Profile_IM_Nick"),
            "Alice One");
  // This first query also gives Bob the copy whose lifetime the rest of the test is about.
  EXPECT_EQ(bobs_copy(), "Alice One");

  ASSERT_EQ(set_nick("Alice Two"), 0);
  // The service already has "Alice Two", yet Bob must still answer "Alice One": his copy is fresh
  // and nothing has told him of the change.
  EXPECT_EQ(bobs_copy(), "Alice One");

  // The service makes every stored profile stale at once.
  jov_stand_in::ControlConfig control;
  control.user_info_expired = 0;
  config_->PushControl(control);
  // This settles the service's side only. It does not show that Bob's engine has taken the push,
  // which is why the loop below polls.
  DrainService();
  // The push reaches Bob's engine on the connection, his command on another
  // road: his copy follows once his engine has taken the push.
  std::string copy = bobs_copy();
  const auto until =
      std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Ends on the new name or at the deadline, and the check after it tells which. Every round is a
  // full command to the peer, so there is no separate sleep.
  while (copy != "Alice Two" && std::chrono::steady_clock::now() < until)
    copy = bobs_copy();
  EXPECT_EQ(copy, "Alice Two");
  const PeerAnswer list = bob->Command("friend-list");
  ASSERT_EQ(list.code, 0);
  const JsonValue* friend_alice = FindUser(list, "alice");
  ASSERT_TRUE(friend_alice) << list.result_text;
  // The friend list has to follow as well, taking the new nick name from the profile while Bob's
  // own remark stays "Ali".
  EXPECT_EQ((*friend_alice)["nick_name"].text(), "Alice Two");
  EXPECT_EQ((*friend_alice)["remark"].text(), "Ali");
}

// Bob blocks Alice: his black list, hers and the service's agree, and Alice
// can no longer add him.
TEST_F(RelationshipPeerTest, BobBlocksAliceAndEveryListAgrees) {
  // Set before Bob blocks her, so that his black list can be checked for the profile name and not
  // just the id.
  relationships_->SetProfileText("alice", "Tag_Profile_IM_Nick", "Alice");
  PeerProcess* alice = LoggedIn("alice");
  PeerProcess* bob = LoggedIn("bob");
  ASSERT_TRUE(alice && bob);

  const PeerAnswer blocked = bob->Command("block", {"alice"});
  ASSERT_EQ(blocked.code, 0) << blocked.message;
  ASSERT_EQ(blocked.result.items().size(), 1u) << blocked.result_text;
  EXPECT_EQ(blocked.result[size_t{0}]["user_id"].text(), "alice");
  EXPECT_EQ(blocked.result[size_t{0}]["result_code"].Uint(), 0u);
  EXPECT_TRUE(relationships_->IsBlocked("bob", "alice"));
  EXPECT_EQ(relationships_->BlackListOf("bob"),
            std::vector<std::string>{"alice"});
  // Blocking has a direction: Alice is on Bob's list, and nothing is entered on hers.
  EXPECT_TRUE(relationships_->BlackListOf("alice").empty());

  const PeerAnswer bobs = bob->Command("black-list");
  ASSERT_EQ(bobs.code, 0) << bobs.message;
  ASSERT_EQ(bobs.result.items().size(), 1u) << bobs.result_text;
  EXPECT_EQ(bobs.result[size_t{0}]["user_id"].text(), "alice");
  EXPECT_EQ(bobs.result[size_t{0}]["nick_name"].text(), "Alice");
  const PeerAnswer alices = alice->Command("black-list");
  ASSERT_EQ(alices.code, 0) << alices.message;
  EXPECT_TRUE(alices.result.items().empty()) << alices.result_text;

  const PeerAnswer refused = alice->Command("add-friend", {"bob", "2"});
  // A refusal is not a failed command: the code stays 0 and the refusal is read from result_code.
  ASSERT_EQ(refused.code, 0) << refused.message;
  EXPECT_EQ(refused.result["result_code"].Uint(),
            RelationshipService::kBlockedCode);

  // A black list of several pages is read whole.
  login_->TinyIdOf("carol");
  // With one entry to a page, the two blocked users need two pages.
  relationships_->SetListPageSize(1);
  ASSERT_EQ(bob->Command("block", {"carol"}).code, 0);
  // Counted after the block command, so that reads made up to then do not enter the difference
  // checked below.
  const size_t reads =
      relationships_->calls(jov_stand_in::kBlackListGetCommand).size();
  const PeerAnswer paged = bob->Command("black-list");
  ASSERT_EQ(paged.code, 0) << paged.message;
  ASSERT_EQ(paged.result.items().size(), 2u) << paged.result_text;
  // Two entries at one to a page make exactly two reads. One read would lose an entry, and a third
  // would go past the last page.
  EXPECT_EQ(relationships_->calls(jov_stand_in::kBlackListGetCommand).size(),
            reads + 2);

  // Both users go in one command. The service is asked about alice, and the empty list then covers
  // carol too.
  ASSERT_EQ(bob->Command("unblock", {"alice", "carol"}).code, 0);
  EXPECT_FALSE(relationships_->IsBlocked("bob", "alice"));
  EXPECT_TRUE(bob->Command("black-list").result.items().empty());
}

// Carol applies to Alice: Alice sees the application with its unread
// count, marks the list read and deletes it.
TEST_F(RelationshipPeerTest, AliceHandlesCarolsApplication) {
  relationships_->SetProfileText("carol", "Tag_Profile_IM_Nick", "Carol");
  PeerProcess* alice = LoggedIn("alice");
  PeerProcess* carol = LoggedIn("carol");
  ASSERT_TRUE(alice && carol);
  // The arguments go by position, so the empty remark has to be there for "hello" to arrive as the
  // wording.
  ASSERT_EQ(carol->Command("add-friend", {"alice", "2", "", "hello"}).code, 0);
  ASSERT_TRUE(relationships_->HasApplication("carol", "alice"));

  const PeerAnswer listed = alice->Command("friend-applications");
  ASSERT_EQ(listed.code, 0) << listed.message;
  // The unread count is the receiver's: 1 for Alice here, while Carol, who sent the application,
  // must see 0 below.
  EXPECT_EQ(listed.result["unread_count"].Uint(), 1u) << listed.result_text;
  ASSERT_EQ(listed.result["applications"].items().size(), 1u);
  const JsonValue& application = listed.result["applications"][size_t{0}];
  EXPECT_EQ(application["user_id"].text(), "carol");
  EXPECT_EQ(application["nick_name"].text(), "Carol");
  EXPECT_EQ(application["add_wording"].text(), "hello");
  EXPECT_EQ(application["application_type"].Int(), 1);
  // Carol's side: her application went out.
  const PeerAnswer sent = carol->Command("friend-applications");
  ASSERT_EQ(sent.code, 0) << sent.message;
  EXPECT_EQ(sent.result["unread_count"].Uint(), 0u);
  // The same application has a different type on each side: 1 for Alice, who received it, and 2
  // for Carol, who sent it.
  EXPECT_EQ(sent.result["applications"][size_t{0}]["application_type"].Int(),
            2);

  ASSERT_EQ(alice->Command("read-friend-applications").code, 0);
  // The application itself stays in the list after this; only its unread count drops to 0.
  EXPECT_EQ(alice->Command("friend-applications").result["unread_count"].Uint(),
            0u);
  ASSERT_EQ(alice->Command("delete-friend-application", {"carol", "1"}).code,
            0);
  EXPECT_FALSE(relationships_->HasApplication("carol", "alice"));
  // The answer is a temporary that lives until the end of this expression, so the whole chain down
  // to empty() has to stay in it.
  EXPECT_TRUE(alice->Command("friend-applications")
                  .result["applications"]
                  .items()
                  .empty());
}

// Friend groups and receive options set on one device are there on the
// next one Alice logs in on.
TEST_F(RelationshipPeerTest, GroupsAndOptionsFollowAliceToHerNextDevice) {
  login_->TinyIdOf("bob");
  login_->TinyIdOf("carol");
  // Only Alice's direction is set up, since the test never looks at the friendship from Bob's or
  // Carol's side.
  relationships_->AddToFriendList("alice", "bob", "");
  relationships_->AddToFriendList("alice", "carol", "");
  PeerProcess* first = LoggedIn("alice");
  ASSERT_TRUE(first);
  const PeerAnswer created =
      first->Command("create-friend-group", {"work", "bob"});
  ASSERT_EQ(created.code, 0) << created.message;
  EXPECT_EQ(created.result[size_t{0}]["user_id"].text(), "bob");
  ASSERT_EQ(first->Command("add-to-friend-group", {"work", "carol"}).code, 0);
  // An empty group is created and then renamed, so the final state also shows that a group without
  // members is kept and that "family" leaves nothing behind.
  ASSERT_EQ(first->Command("create-friend-group", {"family"}).code, 0);
  ASSERT_EQ(first->Command("rename-friend-group", {"family", "home"}).code, 0);
  ASSERT_EQ(first->Command("set-receive-option", {"2", "bob"}).code, 0);
  ASSERT_EQ(first->Command("set-receive-option", {"3", "carol"}).code, 0);
  EXPECT_EQ(relationships_->ReceiveOptionOf("alice", "bob"), 2u);
  EXPECT_EQ(relationships_->ReceiveOptionOf("alice", "carol"), 3u);
  // The expected state compares whole: the map orders the groups by name, and "work" holds bob
  // from its creation, then carol, added later.
  const std::map<std::string, std::vector<std::string>> groups = {
      {"home", {}}, {"work", {"bob", "carol"}}};
  EXPECT_EQ(relationships_->FriendGroupsOf("alice"), groups);
  // The first peer must exit with 0 before the second starts, so the two never run side by side.
  // Its object stays in peers_ until TearDown().
  ASSERT_EQ(first->Stop(), 0);

  PeerProcess* second = LoggedIn("alice");
  ASSERT_TRUE(second);
  const PeerAnswer listed = second->Command("friend-groups");
  ASSERT_EQ(listed.code, 0) << listed.message;
  // The asserted size protects the two indexes below, which also fix the order: "home" first, then
  // "work" with its two members.
  ASSERT_EQ(listed.result.items().size(), 2u) << listed.result_text;
  EXPECT_EQ(listed.result[size_t{0}]["group_name"].text(), "home");
  EXPECT_EQ(listed.result[size_t{1}]["group_name"].text(), "work");
  EXPECT_EQ(listed.result[size_t{1}]["user_count"].Uint(), 2u);
  // The friend records carry their groups too.
  const PeerAnswer friends = second->Command("friend-list");
  ASSERT_EQ(friends.code, 0) << friends.message;
  const JsonValue* bob = FindUser(friends, "bob");
  ASSERT_TRUE(bob) << friends.result_text;
  EXPECT_EQ((*bob)["friend_groups"][size_t{0}].text(), "work");

  // The options come with the synchronisation after the login.
  ASSERT_TRUE(relationships_->WaitUntil(
      [this] {
        // The calls are counted over the whole test, the first device's login included, so a
        // single one would not show that the second device has asked.
        return relationships_->calls(jov_stand_in::kPeerMuteGetCommand)
                   .size() >= 2;
      },
      std::chrono::seconds(30)));
  std::string options;
  // The service having been asked does not mean that the peer has stored the reply, so the answer
  // is polled. "dave" never had an option set and must come out as 1.
  for (int attempt = 0; attempt < 1000; ++attempt) {
    const PeerAnswer answer =
        second->Command("receive-options", {"bob", "carol", "dave"});
    ASSERT_EQ(answer.code, 0) << answer.message;
    options = answer.result_text;
    if (options == R"({"bob":2,"carol":3,"dave":1})")
      break;
  }
  // Repeats the loop's condition as a check, so that running out of attempts fails and prints the
  // last answer seen.
  EXPECT_EQ(options, R"({"bob":2,"carol":3,"dave":1})");
}

// With the service's notices pushed, Alice's new nick name reaches Bob at
// once, and her own profile on her side.
TEST_F(RelationshipPeerTest, AlicesNicknameChangeReachesBobAtOnce) {
  relationships_->AddToFriendList("alice", "bob", "Bobby");
  relationships_->AddToFriendList("bob", "alice", "Ali");
  PeerProcess* alice = LoggedIn("alice");
  PeerProcess* bob = LoggedIn("bob");
  ASSERT_TRUE(alice && bob);
  // Bob holds Alice's record.
  ASSERT_EQ(bob->Command("friend-list").code, 0);

  ASSERT_EQ(
      alice
          ->Command("set-self-info",
                    {R"([{"key":"Tag_Profile_IM_Nick","text":"Alice Two"}])"})
          .code,
      0);
  // SetUp()'s sink is still in place here, so the service's notice travels as a push and Bob sends
  // no command to learn of the change.
  const std::optional<PeerEvent> changed =
      bob->WaitForEvent("relationship.OnFriendInfoChanged");
  ASSERT_TRUE(changed);
  const JsonValue& info = changed->details["infos"][size_t{0}];
  EXPECT_EQ(info["user_id"].text(), "alice");
  EXPECT_EQ(info["nick_name"].text(), "Alice Two");
  // The event carries Bob's own remark beside Alice's new name, so a listener gets the full friend
  // record and not only the changed field.
  EXPECT_EQ(info["remark"].text(), "Ali");
  // Bob's copy follows without waiting for its lifetime to pass.
  const PeerAnswer users = bob->Command("users-info", {"alice"});
  // No shorter lifetime was configured in this test, so a new name here can only come from the
  // notice.
  ASSERT_EQ(users.code, 0) << users.message;
  EXPECT_EQ(users.result[size_t{0}]["nick_name"].text(), "Alice Two");
  // The event may have come in while Bob was being queried; the wait must find it all the same.
  const std::optional<PeerEvent> own =
      alice->WaitForEvent("relationship.OnSelfInfoUpdated");
  ASSERT_TRUE(own);
  EXPECT_EQ(own->details["info"]["nick_name"].text(), "Alice Two");
}

// Blocking, friendship and applications are heard on the sides they touch.
TEST_F(RelationshipPeerTest, RelationshipNoticesReachBothSides) {
  login_->TinyIdOf("carol");
  PeerProcess* alice = LoggedIn("alice");
  PeerProcess* carol = LoggedIn("carol");
  ASSERT_TRUE(alice && carol);
  ASSERT_EQ(carol->Command("add-friend", {"alice", "2", "", "hi"}).code, 0);
  const std::optional<PeerEvent> applied =
      alice->WaitForEvent("relationship.OnFriendApplicationListAdded");
  ASSERT_TRUE(applied);
  // Each side's event names the other party: Alice's names carol with type 1, and Carol's below
  // names alice with type 2.
  EXPECT_EQ(applied->details["applications"][size_t{0}]["user_id"].text(),
            "carol");
  EXPECT_EQ(
      applied->details["applications"][size_t{0}]["application_type"].Int(),
      1);
  // Carol's own device hears of it as an application she sent.
  const std::optional<PeerEvent> sent =
      carol->WaitForEvent("relationship.OnFriendApplicationListAdded");
  ASSERT_TRUE(sent);
  EXPECT_EQ(sent->details["applications"][size_t{0}]["user_id"].text(),
            "alice");
  EXPECT_EQ(sent->details["applications"][size_t{0}]["application_type"].Int(),
            2);
  ASSERT_EQ(alice->Command("respond-friend", {"carol", "2"}).code, 0);
  const std::optional<PeerEvent> added =
      carol->WaitForEvent("relationship.OnFriendListAdded");
  ASSERT_TRUE(added);
  EXPECT_EQ(added->details["infos"][size_t{0}]["user_id"].text(), "alice");
  // Alice accepted the application herself, and her own device must report the new friend too.
  ASSERT_TRUE(alice->WaitForEvent("relationship.OnFriendListAdded"));

  ASSERT_EQ(alice->Command("block", {"carol"}).code, 0);
  const std::optional<PeerEvent> blocked =
      alice->WaitForEvent("relationship.OnBlackListAdded");
  ASSERT_TRUE(blocked);
  EXPECT_EQ(blocked->details["infos"][size_t{0}]["user_id"].text(), "carol");
}

// Another user cannot change Alice's friendships by sending her friendship
// change notices: adding themselves as her friend, deleting her friend, or
// telling of an application in someone else's name all change nothing.
// What a user may tell her, their own application, is still heard.
TEST_F(RelationshipPeerTest, FriendshipNoticesFromAnotherUserChangeNothing) {
  relationships_->AddToFriendList("alice", "carol", "");
  relationships_->AddToFriendList("carol", "alice", "");
  // The notices name users by tiny id. Dave has no peer: his notices are built in the test and
  // pushed from the service.
  const uint64_t carol_tiny_id = login_->TinyIdOf("carol");
  const uint64_t dave_tiny_id = login_->TinyIdOf("dave");
  PeerProcess* alice = LoggedIn("alice");
  ASSERT_TRUE(alice);
  // Makes Alice's engine load her friends first, so that there is a list which the notices could
  // wrongly change.
  ASSERT_EQ(alice->Command("friend-list").code, 0);

  // Raised before each use, so the five notices carry 1001 to 1005 as sequence and random, and no
  // two look like the same message.
  uint32_t sequence = 1000;
  // A sub type 32 notice from Dave to Alice, as the service relays it.
  const auto from_dave = [&](const jov::standin::FriendshipNotice& notice) {
    // The record names Dave truthfully as its sender. Only the notice inside claims more than he
    // may, so the engine has to compare the two.
    jov_stand_in::C2CAddress address;
    address.sender_tiny_id = dave_tiny_id;
    address.sender_user_id = "dave";
    address.receiver_tiny_id = login_->KnownTinyIdOf("alice");
    address.receiver_user_id = "alice";
    jov_stand_in::RecordNumbers numbers;
    numbers.sub_type = jov_stand_in::kSubTypeFriendshipChange;
    numbers.sequence = ++sequence;
    numbers.random = sequence;
    jov::standin::MessageRecord record =
        jov_stand_in::MakeC2CRecord(address, numbers);
    jov_stand_in::SetNotice(&record, jov_stand_in::kSubTypeFriendshipChange,
                            notice);
    // Goes straight to the push, past relationships_, so the service's own friendship state is not
    // touched.
    messages_->PushTo("alice", record);
  };
  // Takes the applicant apart from the sender, so the same helper builds Dave's own application
  // and one in Carol's name.
  const auto application = [](uint64_t applicant) {
    jov::standin::FriendshipNotice notice;
    notice.set_change_type(3);
    notice.mutable_applications_added()->add_applications()->set_tiny_id(
        applicant);
    return notice;
  };
  jov::standin::FriendshipNotice add_self;
  add_self.set_change_type(1);
  add_self.mutable_friends_added()->add_tiny_ids(dave_tiny_id);
  jov::standin::FriendshipNotice delete_carol;
  delete_carol.set_change_type(2);
  delete_carol.mutable_friends_deleted()->add_tiny_ids(carol_tiny_id);
  // Joins a part Dave may send, his own application, with one he may not, a new friend. The
  // permitted part must not carry the other through.
  jov::standin::FriendshipNotice mixed = application(dave_tiny_id);
  mixed.mutable_friends_added()->add_tiny_ids(dave_tiny_id);
  // The genuine application has to go last: its event then shows that the engine has got past the
  // four before it, without a timed wait.
  from_dave(add_self);
  from_dave(delete_carol);
  from_dave(application(carol_tiny_id));
  from_dave(mixed);
  // Dave's own application, heard after the forged ones.
  from_dave(application(dave_tiny_id));

  const std::optional<PeerEvent> applied =
      alice->WaitForEvent("relationship.OnFriendApplicationListAdded");
  ASSERT_TRUE(applied);
  // Had the application in Carol's name been heard, it would have come first, and this event would
  // name carol.
  ASSERT_EQ(applied->details["applications"].items().size(), 1u);
  EXPECT_EQ(applied->details["applications"][size_t{0}]["user_id"].text(),
            "dave");
  EXPECT_EQ(
      applied->details["applications"][size_t{0}]["application_type"].Int(), 1);
  const PeerAnswer friends = alice->Command("friend-list");
  ASSERT_EQ(friends.code, 0) << friends.message;
  // Carol still being listed rules out the deletion, and Dave's absence rules out both attempts to
  // add him.
  EXPECT_TRUE(FindUser(friends, "carol")) << friends.result_text;
  EXPECT_FALSE(FindUser(friends, "dave")) << friends.result_text;
  // The list could look right after a change that was undone, so the events are searched as well
  // for any report of one.
  for (const PeerEvent& event : alice->Events()) {
    EXPECT_NE(event.name, "relationship.OnFriendListAdded") << event.line;
    EXPECT_NE(event.name, "relationship.OnFriendListDeleted") << event.line;
    // Only the event already examined may have this name. A second one, with another index, would
    // mean that a further notice was heard.
    if (event.name == "relationship.OnFriendApplicationListAdded")
      EXPECT_EQ(event.index, applied->index) << event.line;
  }
}

}  // namespace
}  // namespace jov_test
