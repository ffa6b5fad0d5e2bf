// UserReceiveMessageOption over scripted services, with the user's
// configuration in a real database.

#include "core/module/relationship/user_receive_message_option.h"

#include <stdint.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/common/jov_error_code.h"
#include "core/common/notification_center.h"
#include "core/common/userconfig/user_config.h"
#include "core/include/im_message_element.h"
#include "core/module/relationship/codec/user_receive_message_option_codec.h"
#include "gtest/gtest.h"
#include "relationship.pb.h"
#include "tests/core/module/relationship/relationship_test_support.h"

namespace im {
namespace relationship {
namespace {

using test::MakeOutcome;
using test::Record;

using Options = UserReceiveMessageOption::OptionMap;
using Codec = UserReceiveMessageOptionCodec;

constexpr char kGet[] = "im_open_msg.get_peer_mute_notifications";
constexpr char kSet[] = "im_open_msg.set_peer_mute_notifications";
constexpr char kValueKey[] = "user_receive_message_option_value_key_";
constexpr char kSequenceKey[] = "user_receive_message_option_sequece_key_";

constexpr auto kReceive = UserMessageReceiveOption::kAutoReceive;
constexpr auto kNot = UserMessageReceiveOption::kNotReceive;
constexpr auto kNoPush = UserMessageReceiveOption::kReceiveNotPush;

// The service's list: peer tiny ids with options in the service's form.
std::string GetReply(uint32_t sequence,
                     const std::vector<std::pair<uint64_t, uint32_t>>& peers) {
  jov::standin::PeerMuteGetReply reply;
  reply.set_sequence(sequence);
  for (const auto& [tiny_id, option] : peers) {
    auto* peer = reply.add_peers();
    peer->set_tiny_id(tiny_id);
    peer->set_option(option);
  }
  return reply.SerializeAsString();
}

std::string SetReply(uint32_t code) {
  jov::standin::PeerMuteSetReply reply;
  reply.mutable_result()->set_code(code);
  reply.mutable_result()->set_message(code ? "refused" : "");
  reply.set_sequence(40);
  return reply.SerializeAsString();
}

// Event 10020, as the maps posted, while the object lives.
class OptionEvents {
 public:
  OptionEvents() {
    common::NotificationCenter::GetInstance()->AddObserver(
        common::kNotifyUpdateUserReceiveMessageOption, this,
        imbase::BindRepeating(&OptionEvents::Add, imbase::Unretained(this)));
  }
  ~OptionEvents() {
    common::NotificationCenter::GetInstance()->RemoveObserver(
        common::kNotifyUpdateUserReceiveMessageOption, this);
  }
  std::vector<Options> events;

 private:
  void Add(const Options& options) { events.push_back(options); }
};

// A notice of the service (or of |sender_tiny_id|) with one element of type
// 21 per entry of |changes|.
std::shared_ptr<Message> Notice(
    const std::vector<
        std::pair<std::set<std::string>, UserMessageReceiveOption>>& changes,
    uint64_t sender_tiny_id = 0) {
  auto message = std::make_shared<Message>();
  message->message_type = MessageType::kC2C;
  message->message_sub_type = 98;
  message->sender_tiny_id = sender_tiny_id;
  for (const auto& [user_ids, option] : changes) {
    auto element = std::make_unique<UserReceiveMessageOptionElement>();
    element->element_type = ElementType::kUserReceiveMessageOption;
    element->user_id_set = user_ids;
    element->receive_option = option;
    message->elements.push_back(std::move(element));
  }
  return message;
}

void Post(std::shared_ptr<Message> message) {
  common::NotificationCenter::GetInstance()->Notify(
      common::kNotifyReceiveNotifyMessage, MessageSource::kReceiveMessage,
      std::move(message));
}

class UserReceiveMessageOptionTest : public test::DatabaseTest {
 protected:
  void SetUp() override {
    DatabaseTest::SetUp();
    services_.directory = {{"alice", 20001}, {"bob", 20002}, {"carol", 20003}};
  }

  void TearDown() override {
    option_.Uninit();
    DatabaseTest::TearDown();
  }

  // Init, with the stored copy read: reads are answered in order, so once
  // a later read is answered, so is Init's.
  void Start() {
    option_.Init();
    StoredOptions();
  }

  Options Query(const std::set<std::string>& user_ids) {
    return option_.QueryUserReceiveMessageOption(user_ids);
  }

  std::shared_ptr<test::Outcome<>> Set(const std::set<std::string>& user_ids,
                                       UserMessageReceiveOption option) {
    auto outcome = MakeOutcome<>();
    option_.SetUserReceiveMessageOption(user_ids, option, Record(outcome));
    return outcome;
  }

  void SetTo(const std::set<std::string>& user_ids,
             UserMessageReceiveOption option) {
    auto outcome = Set(user_ids, option);
    services_.Reply(kSet, SetReply(0));
    ASSERT_EQ(outcome->code, 0);
  }

  // The stored copy, decoded.
  Options StoredOptions() {
    auto done = std::make_shared<bool>(false);
    std::string value;
    common::UserConfig::GetInstance()->GetStringValue(
        kValueKey,
        imbase::BindOnce(
            [](std::string* out, std::shared_ptr<bool> done, const int&,
               const std::string&, const std::string& value) {
              *out = value;
              *done = true;
              imnet::test::TestIOLoop::Wake();
            },
            &value, done));
    EXPECT_TRUE(loop_->RunUntil([done] { return *done; }));
    Options options;
    EXPECT_TRUE(Codec::DecodeOptionBlob(value, &options));
    return options;
  }

  uint64_t StoredSequence() {
    auto done = std::make_shared<bool>(false);
    uint64_t sequence = 0;
    common::UserConfig::GetInstance()->GetNumberValue(
        kSequenceKey,
        imbase::BindOnce(
            [](uint64_t* out, std::shared_ptr<bool> done, const int&,
               const std::string&, const uint64_t& value) {
              *out = value;
              *done = true;
              imnet::test::TestIOLoop::Wake();
            },
            &sequence, done));
    EXPECT_TRUE(loop_->RunUntil([done] { return *done; }));
    return sequence;
  }

  // Runs a synchronisation up to its request; the sequence it sent.
  uint64_t StartSync() {
    option_.SynchronizeUserReceiveMessageOption();
    EXPECT_TRUE(
        loop_->RunUntil([&] { return !services_.Waiting(kGet).empty(); }));
    jov::standin::PeerMuteGetRequest request;
    EXPECT_TRUE(request.ParseFromString(services_.Waiting(kGet)[0]->body));
    EXPECT_EQ(request.own_tiny_id(), 7u);
    return request.sequence();
  }

  test::FakeServices services_;
  OptionEvents events_;
  UserReceiveMessageOption option_{&services_};
};

TEST_F(UserReceiveMessageOptionTest,
       SettingSendsOnlyConvertedPeersAndKeepsThem) {
  Start();
  EXPECT_EQ(Query({"alice"}), (Options{{"alice", kReceive}}));

  auto outcome = Set({"alice", "ghost"}, kNot);
  jov::standin::PeerMuteSetRequest request;
  ASSERT_TRUE(request.ParseFromString(services_.Waiting(kSet)[0]->body));
  EXPECT_EQ(std::vector<uint64_t>(request.tiny_ids().begin(),
                                  request.tiny_ids().end()),
            std::vector<uint64_t>{20001});
  EXPECT_EQ(request.option(), 1u);
  services_.Reply(kSet, SetReply(0));
  EXPECT_EQ(outcome->code, 0);
  EXPECT_EQ(outcome->message, "OK");
  // Only the peer that was sent takes the option.
  EXPECT_EQ(events_.events, (std::vector<Options>{{{"alice", kNot}}}));
  EXPECT_EQ(Query({"alice", "ghost"}),
            (Options{{"alice", kNot}, {"ghost", kReceive}}));
  EXPECT_EQ(StoredOptions(), (Options{{"alice", kNot}}));
  // The sequence of a set is not kept.
  EXPECT_EQ(StoredSequence(), 0u);

  // Back to 1: announced, and gone from the stored copy; 1 again changes
  // nothing.
  SetTo({"alice"}, kReceive);
  SetTo({"alice"}, kReceive);
  EXPECT_EQ(events_.events.size(), 2u);
  EXPECT_EQ(events_.events[1], (Options{{"alice", kReceive}}));
  EXPECT_TRUE(StoredOptions().empty());
}

TEST_F(UserReceiveMessageOptionTest, FailedSetsChangeNothing) {
  Start();
  SetTo({"bob"}, kNoPush);
  events_.events.clear();
  const struct {
    const char* name;
    int transport;
    std::string body;
    int code;
  } cases[] = {
      {"transport", 9520, "", 9520},
      {"service", 0, SetReply(20001), 20001},
      {"not a reply", 0, "\xFF", common::ERR_DECODE_RESPONSE_FAILED},
  };
  for (const auto& test_case : cases) {
    auto outcome = Set({"bob"}, kNot);
    services_.Reply(kSet, test_case.body, test_case.transport, "down");
    EXPECT_EQ(outcome->runs, 1) << test_case.name;
    EXPECT_EQ(outcome->code, test_case.code) << test_case.name;
  }
  const size_t sent = services_.sent.size();
  auto empty = Set({}, kNot);
  EXPECT_EQ(empty->code, common::ERR_INVALID_PARAMETERS);
  EXPECT_EQ(empty->message, "invalid user list");
  auto ghost = Set({"ghost"}, kNot);
  EXPECT_EQ(ghost->code, common::ERR_INVALID_PARAMETERS);
  EXPECT_EQ(ghost->message, "convert userid to tinyid failed");
  EXPECT_EQ(services_.sent.size(), sent);
  EXPECT_TRUE(events_.events.empty());
  EXPECT_EQ(Query({"bob"}), (Options{{"bob", kNoPush}}));
}

// The service's complete list replaces the options, and its sequence is
// kept for the next synchronisation.
TEST_F(UserReceiveMessageOptionTest, SynchronisationReplacesTheOptions) {
  Start();
  SetTo({"alice"}, kNot);
  events_.events.clear();
  EXPECT_EQ(StartSync(), 0u);
  services_.Reply(kGet, GetReply(12, {{20003, 2}}));
  EXPECT_EQ(events_.events,
            (std::vector<Options>{{{"alice", kReceive}, {"carol", kNoPush}}}));
  EXPECT_EQ(Query({"alice", "carol"}),
            (Options{{"alice", kReceive}, {"carol", kNoPush}}));
  EXPECT_EQ(StoredOptions(), (Options{{"carol", kNoPush}}));
  EXPECT_EQ(StoredSequence(), 12u);

  // Nothing new: nothing changes, the sequence stays.
  EXPECT_EQ(StartSync(), 12u);
  services_.Reply(kGet, GetReply(12, {}));
  EXPECT_EQ(events_.events.size(), 1u);
  EXPECT_EQ(StoredSequence(), 12u);

  // No peer under a new sequence: every option went back to 1 elsewhere.
  EXPECT_EQ(StartSync(), 12u);
  services_.Reply(kGet, GetReply(13, {}));
  EXPECT_EQ(events_.events.back(), (Options{{"carol", kReceive}}));
  EXPECT_TRUE(StoredOptions().empty());
  EXPECT_EQ(StoredSequence(), 13u);

  // Failed synchronisations change nothing.
  for (const auto& [transport, body] :
       std::vector<std::pair<int, std::string>>{{9520, ""}, {0, "\xFF"}}) {
    StartSync();
    services_.Reply(kGet, body, transport, "down");
  }
  EXPECT_EQ(events_.events.size(), 2u);
  EXPECT_EQ(StoredSequence(), 13u);
}

// A peer the id conversion cannot name for now keeps its option, as does
// every other; the named ones are applied and the sequence stays for the
// next synchronisation. A tiny id that names no user is only skipped.
TEST_F(UserReceiveMessageOptionTest, SyncWithAFailedConversionResetsNothing) {
  Start();
  SetTo({"alice"}, kNot);
  SetTo({"bob"}, kNoPush);
  events_.events.clear();
  StartSync();
  services_.Reply(kGet, GetReply(20, {{20001, 2}, {55555, 1}}));
  EXPECT_EQ(events_.events, (std::vector<Options>{{{"alice", kNoPush}}}));
  EXPECT_EQ(Query({"alice", "bob"}),
            (Options{{"alice", kNoPush}, {"bob", kNoPush}}));
  EXPECT_EQ(StoredOptions(), (Options{{"alice", kNoPush}, {"bob", kNoPush}}));
  EXPECT_EQ(StoredSequence(), 0u);

  // Once the peer converts, the list is complete.
  services_.directory["dave"] = 55555;
  EXPECT_EQ(StartSync(), 0u);
  services_.Reply(kGet, GetReply(20, {{20001, 2}, {55555, 1}, {42, 1}}));
  EXPECT_EQ(events_.events.back(),
            (Options{{"bob", kReceive}, {"dave", kNot}}));
  EXPECT_EQ(StoredOptions(), (Options{{"alice", kNoPush}, {"dave", kNot}}));
  EXPECT_EQ(StoredSequence(), 20u);
}

// Only notices of the service are obeyed; each element is applied in turn.
TEST_F(UserReceiveMessageOptionTest, NoticesFromTheServiceOnly) {
  Start();
  Post(Notice({{{"alice"}, kNot}}, 20002));
  EXPECT_TRUE(events_.events.empty());
  Post(Notice(
      {{{"alice", "bob"}, kNot}, {{"bob"}, kNoPush}, {{"bob"}, kNoPush}}));
  EXPECT_EQ(events_.events,
            (std::vector<Options>{{{"alice", kNot}, {"bob", kNot}},
                                  {{"bob", kNoPush}}}));
  EXPECT_EQ(StoredOptions(), (Options{{"alice", kNot}, {"bob", kNoPush}}));
}

// A change that arrives before the stored copy is read is merged into it.
TEST_F(UserReceiveMessageOptionTest, EarlyChangesAreMergedIntoTheStoredCopy) {
  common::UserConfig::GetInstance()->SetStringValue(
      kValueKey, Codec::EncodeOptionBlob({{"alice", kNot}, {"bob", kNoPush}}));
  option_.Init();
  Post(Notice({{{"bob"}, kReceive}, {{"carol"}, kNot}}));
  // Announced whatever the option was.
  EXPECT_EQ(events_.events.size(), 2u);
  // Once a later read is answered, Init's has been.
  StoredOptions();
  EXPECT_EQ(Query({"alice", "bob", "carol"}),
            (Options{{"alice", kNot}, {"bob", kReceive}, {"carol", kNot}}));
  EXPECT_EQ(StoredOptions(), (Options{{"alice", kNot}, {"carol", kNot}}));
}

// The stored copy lives across logins; a large one is kept whole.
TEST_F(UserReceiveMessageOptionTest, StoredCopyAcrossLogins) {
  Start();
  Options many;
  for (int i = 0; i < 600; ++i)
    many["peer-with-a-rather-long-user-id-" + std::to_string(i)] = kNot;
  Post(Notice({{{}, kNot}}));
  std::set<std::string> ids;
  for (const auto& [user_id, option] : many)
    ids.insert(user_id);
  Post(Notice({{ids, kNot}}));
  ASSERT_GT(Codec::EncodeOptionBlob(many).size(),
            UserReceiveMessageOption::kStoredCopyLimit);
  option_.Uninit();
  EXPECT_EQ(Query({"peer-with-a-rather-long-user-id-1"}).begin()->second,
            kReceive);
  Start();
  EXPECT_EQ(Query(ids), many);
}

// Uninit answers the set under way and drops every late answer; the next
// login hears each notice once.
TEST_F(UserReceiveMessageOptionTest, NothingOfOneLoginReachesTheNext) {
  Start();
  auto outcome = Set({"alice"}, kNot);
  StartSync();
  option_.Uninit();
  EXPECT_EQ(outcome->runs, 1);
  EXPECT_EQ(outcome->code, common::ERR_PENDING_REQUEST_ABORTED);
  Start();
  services_.Reply(kSet, SetReply(0));
  services_.Reply(kGet, GetReply(9, {{20002, 1}}));
  EXPECT_EQ(outcome->runs, 1);
  EXPECT_TRUE(events_.events.empty());
  EXPECT_EQ(Query({"alice", "bob"}),
            (Options{{"alice", kReceive}, {"bob", kReceive}}));
  EXPECT_EQ(StoredSequence(), 0u);
  Post(Notice({{{"carol"}, kNot}}));
  EXPECT_EQ(events_.events.size(), 1u);
}

}  // namespace
}  // namespace relationship
}  // namespace im
