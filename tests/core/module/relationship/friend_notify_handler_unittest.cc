// FriendNotifyHandler: the service's relationship notices posted as event
// 10003, with scripted lookups and the user table in a real database.

#include "core/module/relationship/friend_notify_handler.h"

#include <stdint.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/common/notification_center.h"
#include "core/include/im_message_element.h"
#include "core/module/relationship/friend_info_storage.h"
#include "gtest/gtest.h"
#include "tests/core/module/relationship/relationship_test_support.h"

namespace im {
namespace relationship {
namespace {

using test::TextItem;

// What the manager and the engine hear, in order, as text.
class Log {
 public:
  // An entry is the callback's word followed by the items, with one space before each. An empty
  // list leaves the bare word, so a line such as "manager.added" proves the callback ran with
  // nobody in it.
  void Add(const std::string& what, const std::vector<std::string>& items) {
    std::string text = what;
    for (const std::string& item : items)
      text += " " + item;
    lines.push_back(text);
  }
  // Gives "user_id:nick_name" per friend, in list order. Both observers use it, so the same friend
  // reads alike in the manager's and the engine's lines.
  static std::vector<std::string> Names(const std::vector<FriendInfo>& list) {
    std::vector<std::string> names;
    for (const FriendInfo& info : list)
      names.push_back(info.user_id + ":" + info.nick_name);
    return names;
  }
  std::vector<std::string> lines;
};

// Writes into the same Log as EngineHeard, so one vector comparison also checks the order between
// the two observers: the manager is expected before the engine. The Log is borrowed and must
// outlive this object.
class ManagerHeard : public FriendNotifyHandler::Observer {
 public:
  explicit ManagerHeard(Log* log) : log_(log) {}
  void OnReceiveFriendsAddedNotify(
      const std::vector<std::string>& user_ids) override {
    log_->Add("manager.added", user_ids);
  }
  void OnReceiveFriendsDeletedNotify(
      const std::vector<std::string>& user_ids) override {
    log_->Add("manager.deleted", user_ids);
  }
  void OnFriendInfoChanged(const std::vector<FriendInfo>& friends) override {
    log_->Add("manager.changed", Log::Names(friends));
  }

 private:
  Log* const log_;
};

class EngineHeard : public IMRelationshipObserver {
 public:
  explicit EngineHeard(Log* log) : log_(log) {}
  void OnSelfInfoUpdated(const UserInfo& info) override {
    // There is no list to print here, so the nick name becomes part of the word itself, as in
    // "engine.self New".
    log_->Add("engine.self " + info.nick_name, {});
  }
  void OnFriendInfoChanged(const std::vector<FriendInfo>& friends) override {
    log_->Add("engine.changed", Log::Names(friends));
  }
  void OnFriendListAdded(const std::vector<FriendInfo>& friends) override {
    log_->Add("engine.friends added", Log::Names(friends));
  }
  void OnFriendListDeleted(const std::vector<std::string>& user_ids) override {
    log_->Add("engine.friends deleted", user_ids);
  }
  void OnBlackListAdded(const std::vector<FriendInfo>& friends) override {
    log_->Add("engine.blocked", Log::Names(friends));
  }
  void OnBlackListDeleted(const std::vector<std::string>& user_ids) override {
    log_->Add("engine.unblocked", user_ids);
  }
  void OnFriendApplicationListAdded(
      const std::vector<FriendApplication>& applications) override {
    std::vector<std::string> texts;
    for (const FriendApplication& application : applications) {
      // Four fields joined by colons: user id, nick name, face url and the type as a number. An
      // empty field keeps its colon, so an applicant without a face url reads "carol:carol's::1".
      texts.push_back(
          application.user_id + ":" + application.nick_name + ":" +
          application.face_url + ":" +
          std::to_string(static_cast<int>(application.application_type)));
    }
    log_->Add("engine.applications added", texts);
  }
  void OnFriendApplicationListDeleted(
      const std::vector<std::string>& user_ids) override {
    log_->Add("engine.applications deleted", user_ids);
  }
  void OnFriendApplicationListRead() override {
    log_->Add("engine.applications read", {});
  }

 private:
  Log* const log_;
};

// An application to the user, as decoded and converted.
FriendApplication Applicant(const std::string& user_id,
                            const std::string& nick,
                            uint64_t tiny_id = 0,
                            FriendApplicationType type =
                                FriendApplicationType::kComeIn) {
  // The face url stays unset on purpose of the checks: when "bob.png" shows up in the log, it can
  // have come from nowhere but the profile lookup.
  FriendApplication application;
  application.user_id = user_id;
  application.tiny_id = tiny_id;
  application.nick_name = nick;
  application.application_type = type;
  return application;
}

// Wraps one element as a one-to-one message. A sender tiny id of 0 is how these tests write a
// notice from the service itself; tests about other senders set the field afterwards.
std::shared_ptr<Message> NoticeMessage(uint32_t sub_type,
                                       std::unique_ptr<MessageBaseElement> e,
                                       uint64_t sender_tiny_id = 0) {
  auto message = std::make_shared<Message>();
  message->message_type = MessageType::kC2C;
  message->message_sub_type = sub_type;
  message->sender_tiny_id = sender_tiny_id;
  // The message takes ownership of the element, so a test that wants to alter it later has to
  // reach it through elements[0].
  message->elements.push_back(std::move(e));
  return message;
}

// Puts the same ids into all four user lists and the same applications into both application
// lists. Whichever list the handler reads for a type, it finds the same people, and one call
// serves every row of a table.
std::shared_ptr<Message> FriendshipNotice(
    FriendshipChangeType type,
    std::vector<std::string> user_ids,
    std::vector<FriendApplication> applications = {}) {
  auto element = std::make_unique<FriendshipChangeElement>();
  element->element_type = ElementType::kFriendshipChange;
  element->friendship_change_type = type;
  element->friend_add_user_id_list = user_ids;
  element->friend_del_user_id_list = user_ids;
  element->blacklist_add_user_id_list = user_ids;
  element->blacklist_del_user_id_list = user_ids;
  element->friend_application_add_list = applications;
  element->friend_application_del_list = applications;
  // Sub type 32 goes with the friendship element and 33 with the profile element below. The
  // handler is expected to ignore other values, which a test checks with 34.
  return NoticeMessage(32, std::move(element));
}

// The user id decides which path the handler takes: "me" is the logged-in user in these tests and
// leads to the self profile, other ids are treated as friends.
std::shared_ptr<Message> ProfileNotice(const std::string& user_id,
                                       std::vector<UserInfoItem> items) {
  auto element = std::make_unique<FriendInfoChangeElement>();
  element->element_type = ElementType::kFriendInfoChange;
  element->friend_user_id = user_id;
  element->user_info_item_list = std::move(items);
  return NoticeMessage(33, std::move(element));
}

// Goes through the notification center and does not call the handler, so what Init and Uninit
// register is tested as well. The tests read the log right after this returns and therefore depend
// on delivery within the call.
void Post(std::shared_ptr<Message> message) {
  common::NotificationCenter::GetInstance()->Notify(
      common::kNotifyReceiveNotifyMessage, MessageSource::kReceiveMessage,
      std::move(message));
}

// Members are destroyed in reverse order of declaration. The handler stands last because it holds
// pointers to the services, the delegates and the manager observer, which must still exist when it
// goes.
class FriendNotifyHandlerTest : public test::DatabaseTest {
 protected:
  void SetUp() override {
    // The base comes first here and last in TearDown, so the storage and the handler work within
    // the lifetime of the test database.
    DatabaseTest::SetUp();
    storage_ = std::make_shared<FriendInfoStorage>();
    handler_.SetObserver(&manager_);
    handler_.SetDelegate(&profiles_, &friends_);
    handler_.SetRelationshipObserver(engine_);
    handler_.SetFriendInfoStorage(storage_);
    // Comes after the setters, so that the handler has its observers, delegates and storage before
    // the first notice can arrive.
    handler_.Init();
    UserInfo bob;
    bob.user_id = "bob";
    bob.nick_name = "Bob";
    bob.face_url = "bob.png";
    // Bob is known to both fakes: by his profile, and by a friend record built from it. The remark
    // "Bobby" exists in the friend record alone, so finding it in a stored row shows which of the
    // two the row was made from.
    profiles_.profiles["bob"] = bob;
    friends_.friends["bob"].SetUserInfo(bob);
    friends_.friends["bob"].remark = "Bobby";
    friends_.friends["bob"].relation_type = RelationType::kBothFriend;
  }

  void TearDown() override {
    // Stops the handler from hearing notices before the base takes the database down.
    handler_.Uninit();
    DatabaseTest::TearDown();
  }

  test::FakeServices services_;
  test::FakeUserInfoDelegate profiles_;
  test::FakeFriendInfoDelegate friends_;
  Log heard_;
  ManagerHeard manager_{&heard_};
  std::shared_ptr<EngineHeard> engine_ = std::make_shared<EngineHeard>(&heard_);
  std::shared_ptr<FriendInfoStorage> storage_;
  // Collects the events posted as 10014, kept apart from the Log so that a test can tell a posted
  // event from an observer call.
  test::UserInfoEvents events_;
  FriendNotifyHandler handler_{&services_};
};

TEST_F(FriendNotifyHandlerTest, EveryChangeType) {
  using Type = FriendshipChangeType;
  // The order of the rows matters for the checks after the loop: the application row makes the
  // first profile lookup and the black list row the second. The rows with an empty list are types
  // that nobody is to hear of.
  const struct {
    Type type;
    std::vector<std::string> heard;
  } cases[] = {
      {Type::kAddToFriendList,
       {"manager.added bob", "engine.friends added bob:Bob"}},
      {Type::kDeleteFromFriendList,
       {"manager.deleted bob", "engine.friends deleted bob"}},
      {Type::kAddApplication, {"engine.applications added bob:Bob:bob.png:1"}},
      {Type::kDeleteApplication, {"engine.applications deleted bob"}},
      {Type::kAddToBlackList, {"engine.blocked bob:Bob"}},
      {Type::kDeleteFromBlackList, {"engine.unblocked bob"}},
      {Type::kReadApplicationList, {"engine.applications read"}},
      {Type::kFriendDataUpdate, {}},
      {Type::kAddToFriendGroupList, {}},
      {Type::kNone, {}},
  };
  for (const auto& test_case : cases) {
    // Clears what was heard and nothing else; the lookups recorded by the fakes add up over all
    // rows and are counted at the end.
    heard_.lines.clear();
    // The empty user id must be dropped, as no expected line has room for it. The applicant
    // arrives as "own nick" and is expected as "Bob" with "bob.png", because the looked-up profile
    // replaces what the application carried.
    Post(FriendshipNotice(test_case.type, {"bob", ""},
                          {Applicant("bob", "own nick")}));
    EXPECT_EQ(heard_.lines, test_case.heard)
        << static_cast<int>(test_case.type);
  }
  // Lookups made for the added: friends by their records, the others by
  // profiles, looked up without force and stored.
  EXPECT_EQ(friends_.lookups, std::vector<std::vector<std::string>>{{"bob"}});
  // Must stop the test on a wrong count, since the next lines index into the vector.
  ASSERT_EQ(profiles_.lookups.size(), 2u);
  EXPECT_FALSE(profiles_.lookups[0].force_update);
  EXPECT_TRUE(profiles_.lookups[0].store);
}

// Lookups that fail still let the event go out with what they answered:
// applicants keep their own nick names.
TEST_F(FriendNotifyHandlerTest, FailedLookupsStillReachTheEngine) {
  // The code makes the lookup fail while the profile map still holds Bob. His application is
  // therefore filled in from the answer that came with the failure, and Carol, who has no profile,
  // keeps her own nick name and an empty face url.
  profiles_.code = 7010;
  friends_.code = 7010;
  // With no records left, the friend lookup has nobody to answer with. Both observers must still
  // be called, with empty lists.
  friends_.friends.clear();
  Post(FriendshipNotice(
      FriendshipChangeType::kAddApplication, {},
      {Applicant("bob", "own nick"), Applicant("carol", "carol's")}));
  Post(FriendshipNotice(FriendshipChangeType::kAddToFriendList, {"bob"}));
  // The two literals for the applications join into one line, since both applicants go out in a
  // single callback; three lines are heard in all.
  EXPECT_EQ(heard_.lines, (std::vector<std::string>{
                              "engine.applications added bob:Bob:bob.png:1 "
                              "carol:carol's::1",
                              "manager.added", "engine.friends added"}));
}

// Applications reach the engine the way the notice's decoding set them
// (to the user from the applicant or the service, sent by the user in a
// copy from the user's own account). Another user is obeyed only in
// telling of their own application; a forged one changes nothing.
TEST_F(FriendNotifyHandlerTest, ApplicationNoticesBySender) {
  constexpr uint64_t kMe = 20001, kBob = 20002, kMallory = 20003;
  // Gives the handler an own tiny id to compare the sender with. A sender of 20001 is then the
  // user's other device, and 20002 or 20003 is somebody else.
  services_.self_tiny_id = kMe;
  using Type = FriendshipChangeType;
  // The rows vary the sender against the tiny id inside the application. Sender 20002 with an
  // application of 20002 goes out; sender 20003 with the same application is dropped. The last row
  // has the matching sender too, but a type that other users may not send, so it is dropped as
  // well.
  struct Case {
    const char* name;
    uint64_t sender;
    Type type;
    FriendApplication application;
    std::vector<std::string> heard;
  } cases[] = {
      {"to the user, from the service", 0, Type::kAddApplication,
       Applicant("bob", "n", kBob),
       {"engine.applications added bob:Bob:bob.png:1"}},
      {"sent by the user, from another device", kMe, Type::kAddApplication,
       Applicant("bob", "n", kBob, FriendApplicationType::kSendOut),
       {"engine.applications added bob:Bob:bob.png:2"}},
      {"from the applicant", kBob, Type::kAddApplication,
       Applicant("bob", "n", kBob),
       {"engine.applications added bob:Bob:bob.png:1"}},
      {"in another user's name", kMallory, Type::kAddApplication,
       Applicant("bob", "n", kBob, FriendApplicationType::kSendOut), {}},
      {"a user adding a friend", kBob, Type::kAddToFriendList,
       Applicant("bob", "n", kBob), {}},
  };
  for (const Case& c : cases) {
    // Adds the row's name to a failure, which would otherwise show just the compared vectors.
    SCOPED_TRACE(c.name);
    heard_.lines.clear();
    auto notice = FriendshipNotice(c.type, {}, {c.application});
    auto& change = static_cast<FriendshipChangeElement&>(*notice->elements[0]);
    // FriendshipNotice put the application into the delete list too. Emptying it leaves the add
    // list as the sole place the expected line can come from.
    change.friend_application_del_list.clear();
    // The user ids were passed empty, so the add-friend row needs its list filled here. Without
    // Bob in it, the notice would be silent for want of names and prove nothing about the sender.
    if (c.type == Type::kAddToFriendList)
      change.friend_add_user_id_list = {"bob"};
    notice->sender_tiny_id = c.sender;
    Post(notice);
    EXPECT_EQ(heard_.lines, c.heard);
  }
}

// Each of the first notices differs in one respect from one the handler would obey: the message
// type, the sub type or the sender. The log is not cleared in between, so the checks at the end
// cover every post.
TEST_F(FriendNotifyHandlerTest, NoticesNotForTheHandlerAreIgnored) {
  auto group = FriendshipNotice(FriendshipChangeType::kReadApplicationList, {});
  group->message_type = MessageType::kGroup;
  Post(group);
  auto other_sub_type =
      FriendshipNotice(FriendshipChangeType::kReadApplicationList, {});
  other_sub_type->message_sub_type = 34;
  Post(other_sub_type);
  // A user cannot make the user's relationships change.
  auto from_user =
      FriendshipNotice(FriendshipChangeType::kDeleteFromFriendList, {"bob"});
  from_user->sender_tiny_id = 20002;
  Post(from_user);
  auto profile_from_user =
      ProfileNotice("me", {TextItem("Tag_Profile_IM_Nick", "x")});
  profile_from_user->sender_tiny_id = 20002;
  Post(profile_from_user);
  // A null message must be passed over without being read.
  Post(nullptr);
  // Without delegates, the changes that need lookups do nothing.
  handler_.SetDelegate(nullptr, nullptr);
  // These are the three types that look somebody up before telling the engine. Types such as
  // kDeleteFromFriendList pass the ids on as they came and are not part of this check.
  for (auto type : {FriendshipChangeType::kAddToFriendList,
                    FriendshipChangeType::kAddApplication,
                    FriendshipChangeType::kAddToBlackList}) {
    Post(FriendshipNotice(type, {"bob"}, {Applicant("bob", "n")}));
  }
  // Another user's profile change starts from the friend's record, so it too ends where there is
  // no delegate to ask.
  Post(ProfileNotice("bob", {TextItem("Tag_Profile_IM_Nick", "x")}));
  EXPECT_TRUE(heard_.lines.empty());
  EXPECT_TRUE(events_.events().empty());
}

// The user's own profile: merged into the stored row and the login
// profile, which keep the fields the notice does not name; no event 10014.
TEST_F(FriendNotifyHandlerTest, SelfProfileChangeMerges) {
  UserInfo self;
  self.user_id = "me";
  self.nick_name = "Me";
  self.location = "here";
  self.custom_info_string = {{"Tag_Profile_Custom_a", "1"},
                             {"Tag_Profile_Custom_b", "2"}};
  // The same profile is placed in two spots, the login profile here and the stored row below,
  // because the handler has to merge the notice into both.
  services_.login_profile = self;
  FriendInfo row;
  row.SetUserInfo(self);
  storage_->InsertFriendInfoList({row});

  // Two fields change: the nick name from "Me" to "New" and custom field b from "2" to "3".
  // Location "here" and custom field a are not named and have to survive in both copies.
  Post(ProfileNotice("me", {TextItem("Tag_Profile_IM_Nick", "New"),
                            TextItem("Tag_Profile_Custom_b", "3")}));
  EXPECT_EQ(heard_.lines, std::vector<std::string>{"engine.self New"});
  EXPECT_TRUE(events_.events().empty());
  const std::map<std::string, std::string> custom = {
      {"Tag_Profile_Custom_a", "1"}, {"Tag_Profile_Custom_b", "3"}};
  EXPECT_EQ(services_.login_profile.nick_name, "New");
  EXPECT_EQ(services_.login_profile.location, "here");
  EXPECT_EQ(services_.login_profile.custom_info_string, custom);
  std::optional<FriendInfo> stored = StoredFriend(storage_.get(), "me");
  // The optional is dereferenced below, so a missing row must end the test here.
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->nick_name, "New");
  EXPECT_EQ(stored->location, "here");
  EXPECT_EQ(stored->custom_info_string, custom);

  // An element without items changes nothing.
  Post(ProfileNotice("me", {}));
  // The log was not cleared, so a count of 1 means that the earlier "engine.self New" is still the
  // sole line.
  EXPECT_EQ(heard_.lines.size(), 1u);
}

// Another user's profile: applied to the friend's record, stored, told to
// the manager and the engine, and posted as 10014.
TEST_F(FriendNotifyHandlerTest, OtherProfileChange) {
  // Nothing was inserted for Bob beforehand. The stored row read below is the handler's own work:
  // the friend record from the lookup, with "Robert" put over "Bob" and the remark "Bobby" kept.
  Post(ProfileNotice("bob", {TextItem("Tag_Profile_IM_Nick", "Robert")}));
  EXPECT_EQ(heard_.lines,
            (std::vector<std::string>{"manager.changed bob:Robert",
                                      "engine.changed bob:Robert"}));
  EXPECT_EQ(events_.events(),
            std::vector<std::string>{"bob Tag_Profile_IM_Nick:Robert"});
  std::optional<FriendInfo> stored = StoredFriend(storage_.get(), "bob");
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->nick_name, "Robert");
  EXPECT_EQ(stored->remark, "Bobby");

  // A user the lookup does not find, or a lookup that fails: dropped.
  heard_.lines.clear();
  // Carol is in neither fake, so this lookup succeeds without finding her; the next post makes the
  // lookup itself fail for a friend who does exist.
  Post(ProfileNotice("carol", {TextItem("Tag_Profile_IM_Nick", "C")}));
  friends_.code = 7010;
  Post(ProfileNotice("bob", {TextItem("Tag_Profile_IM_Nick", "B")}));
  EXPECT_TRUE(heard_.lines.empty());
  // Still the one event from the first change, as events_ is not cleared along with the log.
  EXPECT_EQ(events_.events().size(), 1u);
}

// Lookups answered after Uninit are dropped, and notices after it are not
// heard.
TEST_F(FriendNotifyHandlerTest, NothingAfterUninit) {
  // Keeps the lookups waiting until Release. The three notices below use both delegates: friend
  // records for the new friend and the profile change, a profile for the black list.
  friends_.hold = true;
  profiles_.hold = true;
  Post(FriendshipNotice(FriendshipChangeType::kAddToFriendList, {"bob"}));
  Post(FriendshipNotice(FriendshipChangeType::kAddToBlackList, {"bob"}));
  Post(ProfileNotice("bob", {TextItem("Tag_Profile_IM_Nick", "x")}));
  handler_.Uninit();
  // Answers the waiting lookups while the handler still exists but has been shut down. The answers
  // must be dropped on the strength of Uninit alone, not because the object is gone.
  friends_.Release();
  profiles_.Release();
  Post(FriendshipNotice(FriendshipChangeType::kDeleteFromFriendList, {"bob"}));
  EXPECT_TRUE(heard_.lines.empty());
  EXPECT_TRUE(events_.events().empty());
  handler_.Init();
  Post(FriendshipNotice(FriendshipChangeType::kDeleteFromFriendList, {"bob"}));
  // The lines from the manager and the engine. Observers set before Uninit are still in place
  // after the second Init, which needed no setter to be called again.
  EXPECT_EQ(heard_.lines.size(), 2u);
}

}  // namespace
}  // namespace relationship
}  // namespace im
