// Every operation of the engine's tables: its guard, its module, and exactly
// one answer.

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <type_traits>
#include <vector>

#include <gtest/gtest.h>

#include "core/common/jov_error_code.h"
#include "tests/core/module/engine/engine_test_support.h"

namespace im {
namespace test {
namespace {

// Whether |value| is what a default-constructed result holds.
template <typename T>
bool IsDefault(const T& value) {
  // The branches are tried in this order and the first that fits T decides, so strings, vectors
  // and maps count as default when empty. As this is if constexpr in a template, the branches not
  // taken are never instantiated, which lets a number or a smart pointer through without an
  // empty() of its own.
  if constexpr (requires { value.empty(); }) {
    return value.empty();
  } else if constexpr (std::is_arithmetic_v<T>) {
    // T is deduced without const or reference, so a completion declared with const uint64_t& still
    // arrives here as uint64_t. Counters must be 0 and a bool must be false.
    return value == T();
  } else if constexpr (requires { value.get(); }) {
    // Owning pointers have get() but no empty(), and they count as default only when they hold
    // nothing.
    return value == nullptr;
  } else {
    // The fallback compares printed forms instead of needing operator==. A type that reaches it
    // must be default-constructible and have ToString(), and a field that ToString() leaves out
    // goes unchecked.
    return value.ToString() == T().ToString();
  }
}

// A completion that records its answer and checks that a failure comes with
// default results.
template <typename... Results>
IMCallback<Results...> Expect(Answers* answers) {
  // The lambda keeps only the raw pointer, so the Answers object must outlive every run of the
  // completion. Results are taken exactly as the operation's signature declares them, which also
  // allows move-only values such as a vector of unique_ptr passed by value.
  return [answers](const int& code, const std::string& message,
                   Results... results) {
    // Only failures are checked here. On success the results are the module's own and may hold
    // anything.
    if (code != common::ERR_SUCC) {
      // The fold ands IsDefault over the whole pack. For Expect<>() the pack is empty, the fold
      // yields true and the check passes. A non-fatal EXPECT is needed: an ASSERT would leave the
      // lambda before the answer is added, and the waiting test would then see no answer at all.
      EXPECT_TRUE((IsDefault(results) && ...)) << "code " << code;
    }
    // Adding the answer comes last, because it is what lets the waiting test thread go on. The
    // check of the results has finished by then.
    answers->Add(code, message);
  };
}

// Builds a message addressed to bob with no sender set, and with a group id only for the group
// type. Rows call it inside their lambdas, so each run hands the engine a new message and a row
// can be invoked again although the message is moved away.
std::unique_ptr<Message> MakeMessage(MessageType type) {
  auto message = std::make_unique<Message>();
  message->message_type = type;
  message->receiver_user_id = "bob";
  message->group_id = type == MessageType::kGroup ? "g1" : "";
  return message;
}

// One row of the tables: how to start an operation and which log entry proves that it got to its
// module. The tests run the same rows in different login states, so a row holds nothing that
// depends on being logged in or out.
struct OperationCase {
  // Used only to label failed expectations, so that a failure inside the loop can be traced to its
  // row.
  const char* name;
  // The first call the operation makes (a prefix of the call log entry).
  const char* module_call;
  // Starts the operation with a completion that reports to the given Answers. It must add exactly
  // one answer whatever the outcome, since RunOnce waits for the first and fails on a second.
  std::function<void(IMEngineImpl*, Answers*)> invoke;
};

using E = IMEngineImpl;
using A = Answers;
using Strings = std::vector<std::string>;
using Results = std::vector<FriendOperationResult>;
using Members = std::vector<GroupMemberOperationResult>;
using Messages = std::vector<std::unique_ptr<Message>>;
using Conversations = std::vector<std::unique_ptr<Conversation>>;
using Attributes = std::map<std::string, std::string>;

// The operations that need a logged-in user.
std::vector<OperationCase> LoginGuardedCases() {
  // The rows capture this key by value. They are invoked after this function has returned, when a
  // reference to the local would dangle.
  const ConversationKey bob(ConversationType::kC2C, "bob");
  // The order of the rows carries no meaning, as the tests clear the call log before each one. A
  // new guarded operation belongs here and not in UnguardedCases(), because this list alone is
  // expected to answer "not login" and its size is the expected number of error lines.
  return {
      // Offline push and background.
      {"SetOfflinePushToken", "OfflinePushManager::SetOfflinePushToken",
       [](E* e, A* a) { e->SetOfflinePushToken({}, Expect<>(a)); }},
      {"SetOfflinePushConfig", "OfflinePushManager::SetOfflinePushConfig",
       [](E* e, A* a) { e->SetOfflinePushConfig({}, Expect<>(a)); }},
      {"GetOfflinePushConfig", "OfflinePushManager::GetOfflinePushConfig",
       [](E* e, A* a) {
         e->GetOfflinePushConfig(Expect<const OfflinePushConfig&>(a));
       }},
      {"DoEnterBackground", "OfflinePushManager::EnterBackground",
       [](E* e, A* a) { e->DoEnterBackground({}, Expect<>(a)); }},
      {"DoEnterForeground", "OfflinePushManager::EnterForeground",
       [](E* e, A* a) { e->DoEnterForeground({}, Expect<>(a)); }},
      // Conversations.
      {"SetDraftMessage", "ConversationManager::SetDraftMessage",
       [bob](E* e, A* a) { e->SetDraftMessage(bob, nullptr, Expect<>(a)); }},
      {"PinConversation", "ConversationManager::PinConversation",
       [bob](E* e, A* a) { e->PinConversation(bob, true, Expect<>(a)); }},
      {"DeleteConversation", "MessageCenter::SetC2CMessageRead bob 0",
       [bob](E* e, A* a) { e->DeleteConversation(bob, false, Expect<>(a)); }},
      // Relationships.
      {"GetFriendList", "RelationshipManager::GetFriendList",
       [](E* e, A* a) {
         e->GetFriendList(Expect<const std::vector<FriendInfo>&>(a));
       }},
      {"GetFriendsInfo", "RelationshipManager::GetFriendsInfo",
       [](E* e, A* a) {
         e->GetFriendsInfo({"bob"},
                           Expect<const std::vector<FriendInfoGetResult>&>(a));
       }},
      {"SetFriendInfo", "RelationshipManager::SetFriendInfo",
       [](E* e, A* a) { e->SetFriendInfo("bob", {}, Expect<>(a)); }},
      {"SearchFriends", "RelationshipManager::SearchFriends",
       [](E* e, A* a) {
         e->SearchFriends({}, Expect<const std::vector<FriendInfo>&>(a));
       }},
      {"GetUsersInfo", "RelationshipManager::GetUsersInfo force=0",
       [](E* e, A* a) {
         // The row's prefix includes force=0, so the argument is checked along with the call: an
         // entry logged with another force value would not match, and the row would count zero
         // calls.
         e->GetUsersInfo({"bob"}, {}, Expect<const std::vector<UserInfo>&>(a));
       }},
      {"SetSelfInfo", "RelationshipManager::SetSelfInfo",
       [](E* e, A* a) { e->SetSelfInfo({}, Expect<>(a)); }},
      {"AddFriend", "RelationshipManager::AddFriend",
       [](E* e, A* a) {
         e->AddFriend({}, Expect<const FriendOperationResult&>(a));
       }},
      {"DeleteFriends", "RelationshipManager::DeleteFriends",
       [](E* e, A* a) {
         e->DeleteFriends({"bob"}, FriendType::kBoth,
                          Expect<const Results&>(a));
       }},
      {"CheckFriends", "RelationshipManager::CheckFriends",
       [](E* e, A* a) {
         e->CheckFriends({"bob"}, FriendType::kSingle,
                         Expect<const std::vector<FriendCheckResult>&>(a));
       }},
      {"GetFriendApplicationList",
       "RelationshipManager::GetFriendApplicationList",
       [](E* e, A* a) {
         // Both results are checked on a refusal: the number must be 0 and the list empty.
         e->GetFriendApplicationList(
             Expect<uint64_t, const std::vector<FriendApplication>&>(a));
       }},
      {"SetFriendApplicationListRead",
       "RelationshipManager::SetFriendApplicationListRead",
       [](E* e, A* a) { e->SetFriendApplicationListRead(Expect<>(a)); }},
      {"RespondFriendAppliction",
       "RelationshipManager::RespondFriendAppliction",
       [](E* e, A* a) {
         // The spelling of this name is the same in the engine's method and in the logged call.
         // The prefix is compared character by character, so renaming one without the other makes
         // the row fail.
         e->RespondFriendAppliction({},
                                    Expect<const FriendOperationResult&>(a));
       }},
      {"DeleteFriendApplication",
       "RelationshipManager::DeleteFriendApplication",
       [](E* e, A* a) {
         e->DeleteFriendApplication("bob", FriendApplicationType::kComeIn,
                                    Expect<>(a));
       }},
      {"GetBlackList", "RelationshipManager::GetBlackList",
       [](E* e, A* a) {
         e->GetBlackList(Expect<const std::vector<FriendInfo>&>(a));
       }},
      {"AddToBlackList", "RelationshipManager::AddToBlackList",
       [](E* e, A* a) {
         e->AddToBlackList({"bob"}, Expect<const Results&>(a));
       }},
      {"DeleteFromBlackList", "RelationshipManager::DeleteFromBlackList",
       [](E* e, A* a) {
         e->DeleteFromBlackList({"bob"}, Expect<const Results&>(a));
       }},
      {"GetFriendGroups", "RelationshipManager::GetFriendGroups",
       [](E* e, A* a) {
         e->GetFriendGroups({}, Expect<const std::vector<FriendGroup>&>(a));
       }},
      {"CreateFriendGroup", "RelationshipManager::CreateFriendGroup",
       [](E* e, A* a) {
         e->CreateFriendGroup("work", {"bob"}, Expect<const Results&>(a));
       }},
      {"DeleteFriendGroup", "RelationshipManager::DeleteFriendGroup",
       [](E* e, A* a) { e->DeleteFriendGroup({"work"}, Expect<>(a)); }},
      {"RenameFriendGroup", "RelationshipManager::RenameFriendGroup",
       [](E* e, A* a) { e->RenameFriendGroup("work", "job", Expect<>(a)); }},
      {"AddFriendsToFriendGroup",
       "RelationshipManager::AddFriendsToFriendGroup",
       [](E* e, A* a) {
         e->AddFriendsToFriendGroup("work", {"bob"}, Expect<const Results&>(a));
       }},
      {"DeleteFriendsFromFriendGroup",
       "RelationshipManager::DeleteFriendsFromFriendGroup",
       [](E* e, A* a) {
         e->DeleteFriendsFromFriendGroup("work", {"bob"},
                                         Expect<const Results&>(a));
       }},
      {"SetUserReceiveMessageOption",
       "RelationshipManager::SetUserReceiveMessageOption",
       [](E* e, A* a) {
         e->SetUserReceiveMessageOption(
             {"bob"}, UserMessageReceiveOption::kNotReceive, Expect<>(a));
       }},
      {"GetUserReceiveMessageOption",
       "RelationshipManager::QueryUserReceiveMessageOption",
       [](E* e, A* a) {
         // The module logs this call under a different name, QueryUserReceiveMessageOption, so the
         // prefix can't be derived from the operation's name. The operation also answers with code
         // 0 instead of kUnscriptedCode, which is one reason the logged-in test doesn't demand a
         // single code from the whole table.
         e->GetUserReceiveMessageOption(
             {"bob"},
             Expect<const std::map<std::string, UserMessageReceiveOption>&>(a));
       }},
      // Groups.
      {"CreateGroup", "GroupManager::CreateGroup",
       [](E* e, A* a) {
         e->CreateGroup({}, {}, Expect<const std::string&>(a));
       }},
      {"DeleteGroup", "GroupManager::DeleteGroup",
       [](E* e, A* a) { e->DeleteGroup("g1", Expect<>(a)); }},
      {"JoinGroup", "GroupManager::JoinGroup",
       [](E* e, A* a) { e->JoinGroup("g1", "hi", Expect<bool>(a)); }},
      {"QuitGroup", "GroupManager::QuitGroup",
       [](E* e, A* a) { e->QuitGroup("g1", Expect<>(a)); }},
      {"InviteGroupMembers", "GroupManager::InviteGroupMembers",
       [](E* e, A* a) {
         e->InviteGroupMembers("g1", {"bob"}, "", Expect<const Members&>(a));
       }},
      {"DeleteGroupMembers", "GroupManager::DeleteGroupMembers",
       [](E* e, A* a) {
         e->DeleteGroupMembers("g1", {"bob"}, "", Expect<const Members&>(a));
       }},
      {"GetJoinedGroupList", "GroupManager::GetJoinedGroupList force=0",
       [](E* e, A* a) {
         e->GetJoinedGroupList(Expect<const std::vector<GroupInfo>&>(a));
       }},
      {"GetGroupsInfo", "GroupManager::GetGroupsInfo",
       [](E* e, A* a) {
         e->GetGroupsInfo({"g1"},
                          Expect<const std::vector<GroupInfoGetResult>&>(a));
       }},
      {"SearchGroups", "GroupManager::SearchGroups",
       [](E* e, A* a) {
         e->SearchGroups({}, Expect<const std::vector<GroupInfo>&>(a));
       }},
      {"SetGroupInfo", "GroupManager::SetGroupInfo",
       [](E* e, A* a) { e->SetGroupInfo({}, Expect<>(a)); }},
      {"SetGroupOwner", "GroupManager::SetGroupOwner",
       [](E* e, A* a) { e->SetGroupOwner("g1", "bob", Expect<>(a)); }},
      {"GetGroupMemberList", "GroupManager::GetGroupMemberList",
       [](E* e, A* a) {
         // The first result is a const reference to a number. IsDefault strips the reference and
         // treats it like the plain uint64_t results of other rows.
         e->GetGroupMemberList(
             "g1", GroupMemberFilterFlag::kAll, 7,
             Expect<const uint64_t&, const std::vector<GroupMemberInfo>&>(a));
       }},
      {"GetGroupMembersInfo", "GroupManager::GetGroupMembersInfo",
       [](E* e, A* a) {
         e->GetGroupMembersInfo("g1", {"bob"},
                                Expect<const std::vector<GroupMemberInfo>&>(a));
       }},
      {"SetGroupMemberInfo", "GroupManager::SetGroupMemberInfo",
       [](E* e, A* a) { e->SetGroupMemberInfo({}, Expect<>(a)); }},
      {"SearchGroupMembers", "GroupManager::SearchGroupMembers",
       [](E* e, A* a) {
         e->SearchGroupMembers(
             {},
             Expect<const std::map<std::string, std::vector<GroupMemberInfo>>&>(
                 a));
       }},
      {"GetGroupOnlineMemberCount", "GroupManager::GetGroupOnlineMemberCount",
       [](E* e, A* a) {
         e->GetGroupOnlineMemberCount("g1", Expect<uint32_t>(a));
       }},
      {"GetGroupApplicationList", "GroupManager::GetGroupApplicationList",
       [](E* e, A* a) {
         // Three results come back here, and a refusal must leave both numbers at 0 and the list
         // empty.
         e->GetGroupApplicationList(
             Expect<uint64_t, uint64_t, const std::vector<GroupApplication>&>(
                 a));
       }},
      {"SetGroupApplicationListRead",
       "GroupManager::SetGroupApplicationListRead",
       [](E* e, A* a) { e->SetGroupApplicationListRead(Expect<>(a)); }},
      {"ResponseGroupApplication", "GroupManager::ResponseGroupApplication",
       [](E* e, A* a) { e->ResponseGroupApplication({}, Expect<>(a)); }},
      {"InitGroupAttributes", "GroupManager::InitGroupAttributes",
       [](E* e, A* a) { e->InitGroupAttributes("g1", {}, Expect<>(a)); }},
      {"UpdateGroupAttributes", "GroupManager::UpdateGroupAttributes",
       [](E* e, A* a) { e->UpdateGroupAttributes("g1", {}, Expect<>(a)); }},
      {"DeleteGroupAttributes", "GroupManager::DeleteGroupAttributes",
       [](E* e, A* a) { e->DeleteGroupAttributes("g1", {}, Expect<>(a)); }},
      {"GetGroupAttributes", "GroupManager::GetGroupAttributes",
       [](E* e, A* a) {
         e->GetGroupAttributes("g1", {}, Expect<const Attributes&>(a));
       }},
      // Messages.
      {"CancelSendingMessage", "MessageCenter::CancelSendingMessage",
       [](E* e, A* a) {
         // A refused cancel must hand back a null pointer, unlike the send and insert rows below,
         // where a null message is the failure.
         e->CancelSendingMessage("id", Expect<std::unique_ptr<Message>>(a));
       }},
      {"RevokeMessage", "MessageCenter::RevokeMessage",
       [](E* e, A* a) { e->RevokeMessage({}, Expect<>(a)); }},
      {"SetC2CMessageRead", "MessageCenter::SetC2CMessageRead bob 5",
       [](E* e, A* a) { e->SetC2CMessageRead("bob", 5, Expect<>(a)); }},
      {"SetGroupMessageRead", "MessageCenter::SetGroupMessageRead g1 9",
       [](E* e, A* a) { e->SetGroupMessageRead("g1", 9, Expect<>(a)); }},
      {"UpdateLocalMessageContent", "MessageCenter::UpdateLocalMessageContent",
       [](E* e, A* a) {
         e->UpdateLocalMessageContent(MakeMessage(MessageType::kC2C),
                                      Expect<>(a));
       }},
      {"DeleteLocalMessage", "MessageCenter::DeleteLocalMessage",
       [](E* e, A* a) { e->DeleteLocalMessage({}, Expect<>(a)); }},
      {"DeleteCloudMessageList", "MessageCenter::DeleteCloudMessageList",
       [](E* e, A* a) { e->DeleteCloudMessageList({{}}, Expect<>(a)); }},
      {"ClearC2CLocalMessage", "MessageCenter::ClearC2CLocalMessage bob",
       [](E* e, A* a) { e->ClearC2CLocalMessage("bob", Expect<>(a)); }},
      {"ClearGroupLocalMessage", "MessageCenter::ClearGroupLocalMessage g1",
       [](E* e, A* a) { e->ClearGroupLocalMessage("g1", Expect<>(a)); }},
      {"DownloadMessageElement", "MessageCenter::DownloadMessageElement",
       [](E* e, A* a) { e->DownloadMessageElement({}, nullptr, Expect<>(a)); }},
      {"DownloadRelayMessageList", "MessageCenter::DownloadRelayMessageList",
       [](E* e, A* a) {
         e->DownloadRelayMessageList(MakeMessage(MessageType::kC2C),
                                     Expect<Messages>(a));
       }},
      {"GetDownloadUrl", "Services::GetDownloadUrl",
       [](E* e, A* a) {
         // This call is logged under Services and not MessageCenter, although the row stands among
         // the message operations.
         e->GetDownloadUrl({}, Expect<const std::string&>(a));
       }},
      {"SendMessage", "MessageCenter::SendMessage",
       [](E* e, A* a) {
         // Expect can't be used for this row. It would demand a null message on failure, while a
         // refused send gives the caller's message back, so the lambda checks the opposite.
         e->SendMessage(MakeMessage(MessageType::kC2C), nullptr,
                        [a](const int& code, const std::string& message,
                            std::unique_ptr<Message> sent) {
                          // The message always comes back.
                          EXPECT_NE(sent, nullptr);
                          a->Add(code, message);
                        });
       }},
      {"InsertLocalMessage", "MessageCenter::InsertLocalMessage",
       [](E* e, A* a) {
         e->InsertLocalMessage(MakeMessage(MessageType::kC2C),
                               [a](const int& code, const std::string& message,
                                   std::unique_ptr<Message> inserted) {
                                 // As with a send, this must hold both when the insert is refused
                                 // for want of a login and when the module answers it.
                                 EXPECT_NE(inserted, nullptr);
                                 a->Add(code, message);
                               });
       }},
  };
}

// The operations without a guard: they reach their module while nobody is
// logged in.
std::vector<OperationCase> UnguardedCases() {
  return {
      {"GetConversationList", "ConversationManager::GetConversationList",
       [](E* e, A* a) {
         // The conversations arrive by value in a move-only vector. IsDefault only reads them
         // through a const reference, so checking takes nothing out of the result.
         e->GetConversationList(
             5, 10, Expect<Conversations, const uint64_t&, const bool&>(a));
       }},
      {"GetConversationInfoList", "ConversationManager::GetConversations",
       [](E* e, A* a) {
         // The module's entry for this row is GetConversations, which begins with the prefix of
         // the next row, GetConversation. The two don't disturb each other only because the log is
         // cleared before each row.
         e->GetConversationInfoList({}, Expect<Conversations>(a));
       }},
      {"GetConversationInfo", "ConversationManager::GetConversation",
       [](E* e, A* a) {
         // A failure must report false together with a null conversation.
         e->GetConversationInfo({},
                                Expect<bool, std::unique_ptr<Conversation>>(a));
       }},
      {"GetTotalUnreadMessageCount",
       "ConversationManager::GetTotalUnreadMessageCount",
       [](E* e, A* a) {
         e->GetTotalUnreadMessageCount(Expect<const uint64_t&>(a));
       }},
      {"GetC2CHistoryMessageList", "MessageCenter::GetC2CHistoryMessageList",
       [](E* e, A* a) {
         e->GetC2CHistoryMessageList("bob", {}, Expect<Messages>(a));
       }},
      {"GetGroupHistoryMessageList",
       "MessageCenter::GetGroupHistoryMessageList",
       [](E* e, A* a) {
         e->GetGroupHistoryMessageList("g1", {}, Expect<Messages>(a));
       }},
      {"QueryLocalMessageByMessageKey",
       "MessageCenter::QueryLocalMessageByMessageKey",
       [](E* e, A* a) {
         e->QueryLocalMessageByMessageKey({}, Expect<Messages>(a));
       }},
      {"QueryLocalMessageByMessageID",
       "MessageCenter::QueryLocalMessageByMessageID",
       [](E* e, A* a) {
         e->QueryLocalMessageByMessageID({"id"}, Expect<Messages>(a));
       }},
      {"QueryLocalMessageBySearchKey",
       "MessageCenter::QueryLocalMessageBySearchKey",
       [](E* e, A* a) {
         e->QueryLocalMessageBySearchKey(
             {}, Expect<const std::vector<MessageSearchResult>&>(a));
       }},
  };
}

// Runs table rows one at a time against the engine. The tests differ in how far they bring the
// engine up beforehand, and each clears the call log before a row so that the entries found belong
// to that row alone.
class EngineOperationTableTest : public EngineTest {
 protected:
  // Runs |operation| from this thread and returns its one answer, after
  // letting the logic thread settle so that a second answer would show.
  Answers::Answer RunOnce(const OperationCase& operation) {
    // The completion holds the address of this local, so it has to have run before the function
    // returns. The wait and the flush below see to that for an operation that answers in time.
    Answers answers;
    operation.invoke(engine(), &answers);
    // A non-fatal check lets a row that never answers be reported by name while the remaining rows
    // still run.
    EXPECT_TRUE(answers.WaitFor(1)) << operation.name;
    Flush();
    EXPECT_EQ(answers.size(), 1u) << operation.name;
    // If the wait ran out there is no answer to read, so a default one is returned instead of
    // indexing an empty list.
    return answers.size() ? answers.at(0) : Answers::Answer();
  }
};

// Initialized but logged out, each guarded row must be refused with the same code and text, and
// the call log must stay empty, which shows that the guard stands before the module call.
TEST_F(EngineOperationTableTest, LoggedOutGuardedOperationsAnswerNotLogin) {
  InitEngine();
  for (const OperationCase& operation : LoginGuardedCases()) {
    log_.Clear();
    const Answers::Answer answer = RunOnce(operation);
    EXPECT_EQ(answer.code, common::ERR_NOT_LOGIN) << operation.name;
    EXPECT_EQ(answer.message, "not login") << operation.name;
    // The streamed text is evaluated only when the expectation fails, which is when the log holds
    // at least one call. That is why front() is never taken from an empty list here.
    EXPECT_TRUE(log_.calls().empty())
        << operation.name << " reached " << log_.calls().front();
  }
  // Unlike log_, the captured text isn't cleared between rows, so this is the total over the loop:
  // one line for each refused row. A guard that refuses without logging, or logs twice, changes
  // the sum.
  EXPECT_EQ(log_capture_.Count("error code:6014|error message:not login"),
            LoginGuardedCases().size());
}

TEST_F(EngineOperationTableTest, LoggedInEveryOperationReachesItsModuleOnce) {
  InitEngine();
  // The engine's current user too: a send goes out in its name.
  CompleteLogin("alice");
  // Both tables are joined because being logged in must not block the unguarded operations either.
  std::vector<OperationCase> operations = LoginGuardedCases();
  for (OperationCase& operation : UnguardedCases())
    operations.push_back(std::move(operation));
  for (const OperationCase& operation : operations) {
    log_.Clear();
    const Answers::Answer answer = RunOnce(operation);
    // Only the refusal is ruled out. The codes differ between rows: most come from fakes without a
    // scripted answer, while GetUserReceiveMessageOption gives 0.
    EXPECT_NE(answer.code, common::ERR_NOT_LOGIN) << operation.name;
    // Matching entries are counted instead of the whole log, since one operation may make several
    // calls. Deleting bob's conversation logs SetC2CMessageRead bob 0, then ClearC2CLocalMessage
    // bob, then DeleteConversation c2c_bob; only the first begins with the row's prefix, so the
    // count is 1.
    size_t reached = 0;
    for (const std::string& call : log_.calls()) {
      // With a start position of 0, rfind can match only at the beginning, so this is a prefix
      // test. A module name further inside an entry doesn't count.
      reached += call.rfind(operation.module_call, 0) == 0 ? 1 : 0;
    }
    EXPECT_EQ(reached, 1u) << operation.name;
  }
}

// InitEngine() isn't called here, so these rows run on an engine that is not even initialized, and
// still have to reach their module.
TEST_F(EngineOperationTableTest, UnguardedOperationsReachTheirModuleLoggedOut) {
  for (const OperationCase& operation : UnguardedCases()) {
    log_.Clear();
    const Answers::Answer answer = RunOnce(operation);
    // The exact code can be required here: it is the fake module's answer, so seeing it shows that
    // the engine passed the module's failure on instead of making up its own.
    EXPECT_EQ(answer.code, kUnscriptedCode) << operation.name;
    EXPECT_EQ(log_.Filter(operation.module_call).size(), 1u) << operation.name;
  }
}

// Without InitEngine() the three login operations must be answered by the engine itself, each
// exactly once, and none may get to the login module.
TEST_F(EngineOperationTableTest,
       LoginOperationsBeforeInitAnswerNotInitialized) {
  Answers answers;
  engine()->Login("alice", "sig", answers.Make<>(), false);
  engine()->AutoLogin("alice", answers.Make<>());
  engine()->Logout(answers.Make<>());
  ASSERT_TRUE(answers.WaitFor(3));
  // The three expected answers are already in. Flushing gives a surplus one time to arrive before
  // the size is checked.
  Flush();
  ASSERT_EQ(answers.size(), 3u);
  // The order of the answers doesn't matter, as all three must carry the same code and text.
  for (size_t i = 0; i < answers.size(); ++i) {
    EXPECT_EQ(answers.at(i).code, common::ERR_SDK_NOT_INITIALIZED);
    EXPECT_EQ(answers.at(i).message, "not initialized");
  }
  EXPECT_TRUE(log_.Filter("IMLogin::").empty());
  EXPECT_EQ(log_capture_.Count("error code:6013|error message:not initialized"),
            3u);
}

// The results of the module reach the caller unchanged: codes, texts and
// owned values.
TEST_F(EngineOperationTableTest, GetUserReceiveMessageOptionAnswersAtOnce) {
  InitEngine();
  // Setting the login module's user is enough to pass this guard. A send needs the engine's
  // current user as well, which is why the test over both tables uses CompleteLogin() instead.
  SetLoginModuleUser("alice");
  std::map<std::string, UserMessageReceiveOption> options;
  Answers answers;
  engine()->GetUserReceiveMessageOption(
      {"bob", "carol"},
      [&](const int& code, const std::string& message,
          const std::map<std::string, UserMessageReceiveOption>& answered) {
        // The map is copied because the argument is only a reference, and before the answer is
        // added, because the test reads options as soon as WaitFor(1) returns.
        options = answered;
        answers.Add(code, message);
      });
  ASSERT_TRUE(answers.WaitFor(1));
  EXPECT_EQ(answers.at(0).code, 0);
  EXPECT_EQ(answers.at(0).message, "");
  // Comparing whole maps also rejects an extra or a missing user, not just a wrong option for bob
  // or carol.
  EXPECT_EQ(options, (std::map<std::string, UserMessageReceiveOption>{
                         {"bob", UserMessageReceiveOption::kAutoReceive},
                         {"carol", UserMessageReceiveOption::kAutoReceive}}));
}

// Checks the text that operations write to the log on entry: how id lists, member lists, empty
// lists and null arguments are printed. The calls are all made first and the captured text is
// searched afterwards.
TEST_F(EngineOperationTableTest, EntryLogsOfTheFamilies) {
  InitEngine();
  SetLoginModuleUser("alice");
  Answers answers;
  engine()->DeleteFriends({"bob", "carol"}, FriendType::kBoth,
                          answers.Make<const Results&>());
  GroupInfo info;
  info.group_name = "team";
  GroupMemberInfo member;
  member.user_id = "bob";
  // The same member is passed twice on purpose. The log must show <bob,bob>, so the list is
  // printed as given, with duplicates kept.
  engine()->CreateGroup(info, {member, member},
                        answers.Make<const std::string&>());
  // An empty member list must still be printed, as <>, and not left out.
  engine()->CreateGroup(info, {}, answers.Make<const std::string&>());
  engine()->InviteGroupMembers("g1", {"bob", "carol"}, "come",
                               answers.Make<const Members&>());
  engine()->AddToBlackList({"bob", "carol"}, answers.Make<const Results&>());
  // There is no completion here, so this call adds no answer. It is the reason that seven calls
  // are followed by a wait for six answers.
  engine()->GetConversationList(5, 10, nullptr);
  engine()->SetDraftMessage(ConversationKey(ConversationType::kC2C, "bob"),
                            nullptr, answers.Make<>());
  ASSERT_TRUE(answers.WaitFor(6));
  EXPECT_TRUE(log_capture_.Contains("user_id_list:bob,carol|delete_type:both"));
  // The group part is taken from ToBriefString() so that the expectation follows its format, and
  // only the member list is spelled out.
  EXPECT_TRUE(
      log_capture_.Contains(info.ToBriefString() + "|member_list:<bob,bob>"));
  EXPECT_TRUE(log_capture_.Contains(info.ToBriefString() + "|member_list:<>"));
  EXPECT_TRUE(log_capture_.Contains(
      "group_id:g1|member_list:bob,carol|invite_message:come"));
  // The newline matters. DeleteFriends also logs user_id_list:bob,carol, but follows it with
  // |delete_type, so only a line that ends right after the ids, as for AddToBlackList, can match.
  EXPECT_TRUE(log_capture_.Contains("user_id_list:bob,carol\n"));
  EXPECT_TRUE(log_capture_.Contains("last_sequence:5|count:10"));
  // A null draft is printed as the word null, and the key as its type and id joined, c2c_bob.
  EXPECT_TRUE(log_capture_.Contains("conversation_key:c2c_bob|null"));
}

}  // namespace
}  // namespace test
}  // namespace im
