/*
 * Replaces the engine's modules with subclasses that write called operations into one shared
 * CallLog and then decide how the caller hears back. An operation may be refused with
 * kUnscriptedCode, answered from what the test set up beforehand, kept waiting in a queue, or
 * passed on to the real base class. Prepared answers go through PostAnswer, so they arrive as a
 * later task on the calling sequence, while requests still queued in a fake are run inline by its
 * Uninit. Tests prepare answers before the engine makes the call, then read the log, the queues
 * and the delegate pointers left in public fields. The fakes hold the log by raw pointer, so it
 * has to outlive them.
 */
#ifndef TESTS_CORE_MODULE_ENGINE_RECORDING_MODULES_H_
#define TESTS_CORE_MODULE_ENGINE_RECORDING_MODULES_H_

#include <stdint.h>

#include <atomic>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/bind.h"
#include "base/location.h"
#include "base/threading/sequenced_task_runner_handle.h"
#include "core/common/jov_error_code.h"
#include "tests/core/module/engine/unscripted_answer.h"
#include "core/module/conversation/conversation_manager.h"
#include "core/module/group/group_manager.h"
#include "core/module/login/im_login.h"
#include "core/module/message/message_center.h"
#include "core/module/offlinepush/offline_push_manager.h"
#include "core/module/relationship/relationship_manager.h"
#include "core/module/serverconfig/server_config.h"

// Stand-ins of the engine's seven modules. Each records the operations the
// engine calls, in one call log shared with the services, and otherwise
// answers kUnscriptedCode, except where a test scripts an answer.

namespace im {
namespace test {

// The calls the engine made, in order, from any thread.
class CallLog {
 public:
  // The text is the whole record: a name, sometimes followed by arguments. Calls from different
  // threads are ordered by who takes the mutex first.
  void Add(const std::string& call) {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.push_back(call);
  }
  // Hands out a copy made under the lock, so a test can walk the result while other threads go on
  // adding calls.
  std::vector<std::string> calls() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
  }
  // The calls whose text starts with |prefix|, in order.
  std::vector<std::string> Filter(const std::string& prefix) const {
    // Works on the snapshot from calls() and takes no lock itself. mutex_ is not recursive, so
    // locking it here and then calling calls() would deadlock.
    std::vector<std::string> found;
    for (const std::string& call : calls()) {
      // compare() clamps the length to the call's own size, so a call shorter than the prefix
      // simply differs. An empty prefix matches every call. The match ignores word ends:
      // "GroupManager::SetGroup" finds SetGroupInfo as well as SetGroupOwner.
      if (call.compare(0, prefix.size(), prefix) == 0)
        found.push_back(call);
    }
    return found;
  }
  // Compares the full text, arguments included. After Login("u", "s") the log holds
  // "IMLogin::Login u s", so Count("IMLogin::Login") is 0 while Filter("IMLogin::Login") finds the
  // call.
  size_t Count(const std::string& call) const {
    size_t count = 0;
    for (const std::string& made : calls())
      count += made == call ? 1 : 0;
    return count;
  }
  // Forgets the calls made so far, so that a test can look at one phase alone. Scripted answers
  // and waiting callbacks live in the fakes and are not touched.
  void Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.clear();
  }

 private:
  // Mutable because the const reader calls() has to lock it too.
  mutable std::mutex mutex_;
  std::vector<std::string> calls_;
};

// Posts |task| to the calling sequence, as a module's answer comes.
inline void PostAnswer(imbase::OnceClosure task) {
  // Needs a caller that runs on a sequence with a task runner handle. Because the task is queued
  // and not run here, the caller returns before it hears the answer, and answers posted from one
  // sequence keep their order.
  imbase::SequencedTaskRunnerHandle::Get()->PostTask(FROM_HERE,
                                                     std::move(task));
}

// The login module. Logins, automatic logins and logouts wait in pending_
// unless an answer was scripted; a scripted answer behaves as the real
// module does: on success the module holds the user, then the caller hears,
// then the observer.
class FakeLogin : public login::IMLogin {
 public:
  explicit FakeLogin(CallLog* log) : log_(log) {}

  // The answer of the next login; |user_id| is held on success.
  void ScriptLoginAnswer(int code, const std::string& message) {
    // Answers queue up and are used first in, first out, by Login and AutoLogin alike. Scripting
    // {0, "OK"} and then {5, "bad"} makes the first login succeed, the second fail and a third
    // wait in pending_.
    std::lock_guard<std::mutex> lock(mutex_);
    login_answers_.push_back({code, message});
  }
  void set_user_id(const std::string& user_id) {
    // Called by the test to preset a user and by the posted login answer on success. The lock
    // matches the one in GetLoginUserID, which may run on another thread.
    std::lock_guard<std::mutex> lock(mutex_);
    user_id_ = user_id;
  }
  // The status is wholly the test's to set: neither a successful login answer nor Logout changes
  // it here.
  void set_status(LoginStatus status) { status_ = status; }
  // Logic thread: the requests waiting for an answer.
  std::deque<Callback>& pending() { return pending_; }

  void Init() override { log_->Add("IMLogin::Init"); }
  // As the module does, the requests still waiting are answered 7009 at
  // once.
  void Uninit() override {
    log_->Add("IMLogin::Uninit");
    // The queue is emptied into a local before any callback runs. A callback that starts another
    // login or logout then appends to the fresh pending_ instead of changing the deque being
    // walked, and that new request stays waiting.
    std::deque<Callback> waiting;
    waiting.swap(pending_);
    for (Callback& callback : waiting)
      std::move(callback).Run(7009, "login request interrupted by uninit");
  }
  void Login(const std::string& user_id,
             const std::string& user_sig,
             Callback callback) override {
    // The signature is part of the text, so a test can check which one the engine passed.
    // AutoLogin has none and logs the user alone.
    log_->Add("IMLogin::Login " + user_id + " " + user_sig);
    AnswerLogin(user_id, std::move(callback));
  }
  void AutoLogin(const std::string& user_id, Callback callback) override {
    log_->Add("IMLogin::AutoLogin " + user_id);
    AnswerLogin(user_id, std::move(callback));
  }
  void Logout(Callback callback) override {
    // Takes no scripted answer: a logout waits in the same queue as the unanswered logins, in
    // order of arrival, until the test runs it or Uninit does. The user id stays as it was.
    log_->Add("IMLogin::Logout");
    // A logout without a callback is logged but not queued, since running a null callback later
    // would crash in the test or in Uninit.
    if (callback.is_null())
      return;
    pending_.push_back(std::move(callback));
  }
  LoginStatus GetLoginStatus() const override { return status_; }
  std::string GetLoginUserID() const override {
    // Returns a copy made under the lock, because a posted login answer may be writing the id at
    // the same time.
    std::lock_guard<std::mutex> lock(mutex_);
    return user_id_;
  }

 private:
  // Shared tail of Login and AutoLogin: takes the next scripted answer and posts it, or parks the
  // bare callback when there is none.
  void AnswerLogin(const std::string& user_id, Callback callback) {
    std::pair<int, std::string> answer;
    {
      // The lock covers the check and the pop together, so that two logins cannot both take the
      // same answer. It ends with the block, before the answer is posted.
      std::lock_guard<std::mutex> lock(mutex_);
      if (login_answers_.empty()) {
        // Just the caller's callback is kept. Running it from pending() therefore skips the steps
        // of the posted answer below: no user id is stored and the observer is not told, so a test
        // that needs those does them itself.
        pending_.push_back(std::move(callback));
        return;
      }
      answer = login_answers_.front();
      // One answer serves one login. Without the pop, the first scripted answer would repeat for
      // later logins.
      login_answers_.pop_front();
    }
    // The posted task carries copies of the user id, code and message, but a bare pointer to this
    // fake, so the fake must still exist when the task runs.
    PostAnswer(imbase::BindOnce(
        [](FakeLogin* self, std::string user_id, int code, std::string message,
           Callback callback) {
          // Done before anyone is told, so that an observer or callback asking GetLoginUserID()
          // already sees the new user. A failing code leaves the earlier id in place.
          if (code == 0)
            self->set_user_id(user_id);
          // The observer is told twice, around the caller's callback: OnLoginCompleted comes
          // before it and OnLoginAnswered after it. Tests that check the order of events rely on
          // this sequence.
          if (self->observer())
            self->observer()->OnLoginCompleted(code, message);
          std::move(callback).Run(code, message);
          // Asked for again rather than kept from above, because the callback that just ran could
          // have changed or removed the observer.
          if (self->observer())
            self->observer()->OnLoginAnswered(code, message);
        },
        imbase::Unretained(this), user_id, answer.first, answer.second,
        std::move(callback)));
  }

  // Borrowed from the test, which owns it.
  CallLog* const log_;
  // Guards user_id_ and login_answers_. Mutable for the const GetLoginUserID().
  mutable std::mutex mutex_;
  std::string user_id_;
  std::deque<std::pair<int, std::string>> login_answers_;
  // Atomic, so a test thread can change it while the engine reads it without taking mutex_.
  std::atomic<LoginStatus> status_{LoginStatus::kUnLogined};
  // Logout and Uninit touch this queue without mutex_, so it must stay on the logic thread,
  // whatever AnswerLogin locks while it appends.
  std::deque<Callback> pending_;
};

// The relationship module's operations answer kUnscriptedCode here: the
// engine's tests see the engine alone, without the module reaching the
// process's services.
class FakeRelationshipManager : public relationship::RelationshipManager {
 public:
  explicit FakeRelationshipManager(CallLog* log) : log_(log) {}

  // Init and Uninit stop at the log and do not start or stop the base class, unlike those of
  // FakeGroupManager.
  void Init() override { log_->Add("RelationshipManager::Init"); }
  void Uninit() override { log_->Add("RelationshipManager::Uninit"); }
  void SetObserver(std::weak_ptr<IMRelationshipObserver> observer) override {
    log_->Add("RelationshipManager::SetObserver");
    // The base class still receives the observer. Since the other operations here are cut short,
    // this and QueryUserReceiveMessageOption are the calls that go through to it.
    relationship::RelationshipManager::SetObserver(std::move(observer));
  }
  std::map<std::string, BriefUserInfo> SynchronizeGetBriefUserInfo(
      const std::vector<std::string>& user_ids) override {
    log_->Add("RelationshipManager::SynchronizeGetBriefUserInfo");
    // The empty map means that none of the requested users is known. The caller has no code to
    // look at, so it must cope with missing ids.
    return {};
  }
  void AsynchronizeGetBriefUserInfo(
      const std::vector<std::string>& user_ids,
      bool is_friend,
      Callback<const std::map<std::string, BriefUserInfo>&> callback) override {
    // As with the majority of operations here, the log gets the name without the arguments: a test
    // can tell that the call was made and how often, not for which users.
    log_->Add("RelationshipManager::AsynchronizeGetBriefUserInfo");
    AnswerUnscripted(std::move(callback));
  }
  void SynchronizeUserReceiveMessageOption() override {
    // There is no callback to answer, so the log entry is the sole effect.
    log_->Add("RelationshipManager::SynchronizeUserReceiveMessageOption");
  }
  void SetUserReceiveMessageOption(const std::set<std::string>& user_ids,
                                   UserMessageReceiveOption option,
                                   Callback<> callback) override {
    log_->Add("RelationshipManager::SetUserReceiveMessageOption");
    // The options are dropped and do not reach the base class, so a later
    // QueryUserReceiveMessageOption through this fake does not reflect them.
    AnswerUnscripted(std::move(callback));
  }
  void GetFriendList(
      Callback<const std::vector<FriendInfo>&> callback) override {
    log_->Add("RelationshipManager::GetFriendList");
    AnswerUnscripted(std::move(callback));
  }
  void GetFriendsInfo(
      const std::vector<std::string>& user_ids,
      Callback<const std::vector<FriendInfoGetResult>&> callback) override {
    log_->Add("RelationshipManager::GetFriendsInfo");
    AnswerUnscripted(std::move(callback));
  }
  void SetFriendInfo(const std::string& user_id,
                     const std::vector<UserInfoItem>& items,
                     Callback<> callback) override {
    log_->Add("RelationshipManager::SetFriendInfo");
    AnswerUnscripted(std::move(callback));
  }
  void SearchFriends(
      const FriendSearchParam& param,
      Callback<const std::vector<FriendInfo>&> callback) override {
    log_->Add("RelationshipManager::SearchFriends");
    AnswerUnscripted(std::move(callback));
  }
  void AddFriend(const AddFriendParam& param,
                 Callback<const FriendOperationResult&> callback) override {
    log_->Add("RelationshipManager::AddFriend");
    AnswerUnscripted(std::move(callback));
  }
  void DeleteFriends(
      const std::vector<std::string>& user_ids,
      FriendType type,
      Callback<const std::vector<FriendOperationResult>&> callback) override {
    log_->Add("RelationshipManager::DeleteFriends");
    AnswerUnscripted(std::move(callback));
  }
  void CheckFriends(
      const std::vector<std::string>& user_ids,
      FriendType type,
      Callback<const std::vector<FriendCheckResult>&> callback) override {
    log_->Add("RelationshipManager::CheckFriends");
    AnswerUnscripted(std::move(callback));
  }
  void RespondFriendAppliction(
      const FriendResponse& response,
      Callback<const FriendOperationResult&> callback) override {
    // The text spells the name exactly as the method does, and a test has to search for the same
    // letters.
    log_->Add("RelationshipManager::RespondFriendAppliction");
    AnswerUnscripted(std::move(callback));
  }
  void SetSelfInfo(const std::vector<UserInfoItem>& items,
                   Callback<> callback) override {
    log_->Add("RelationshipManager::SetSelfInfo");
    AnswerUnscripted(std::move(callback));
  }
  void GetFriendApplicationList(
      Callback<uint64_t, const std::vector<FriendApplication>&> callback)
      override {
    log_->Add("RelationshipManager::GetFriendApplicationList");
    AnswerUnscripted(std::move(callback));
  }
  void SetFriendApplicationListRead(Callback<> callback) override {
    log_->Add("RelationshipManager::SetFriendApplicationListRead");
    AnswerUnscripted(std::move(callback));
  }
  void DeleteFriendApplication(const std::string& user_id,
                               FriendApplicationType type,
                               Callback<> callback) override {
    log_->Add("RelationshipManager::DeleteFriendApplication");
    AnswerUnscripted(std::move(callback));
  }
  void GetBlackList(
      Callback<const std::vector<FriendInfo>&> callback) override {
    log_->Add("RelationshipManager::GetBlackList");
    AnswerUnscripted(std::move(callback));
  }
  void AddToBlackList(
      const std::vector<std::string>& user_ids,
      Callback<const std::vector<FriendOperationResult>&> callback) override {
    log_->Add("RelationshipManager::AddToBlackList");
    AnswerUnscripted(std::move(callback));
  }
  void DeleteFromBlackList(
      const std::vector<std::string>& user_ids,
      Callback<const std::vector<FriendOperationResult>&> callback) override {
    log_->Add("RelationshipManager::DeleteFromBlackList");
    AnswerUnscripted(std::move(callback));
  }
  void GetFriendGroups(
      const std::vector<std::string>& group_names,
      Callback<const std::vector<FriendGroup>&> callback) override {
    log_->Add("RelationshipManager::GetFriendGroups");
    AnswerUnscripted(std::move(callback));
  }
  void CreateFriendGroup(
      const std::string& group_name,
      const std::vector<std::string>& user_ids,
      Callback<const std::vector<FriendOperationResult>&> callback) override {
    log_->Add("RelationshipManager::CreateFriendGroup");
    AnswerUnscripted(std::move(callback));
  }
  void DeleteFriendGroup(const std::vector<std::string>& group_names,
                         Callback<> callback) override {
    log_->Add("RelationshipManager::DeleteFriendGroup");
    AnswerUnscripted(std::move(callback));
  }
  void RenameFriendGroup(const std::string& old_name,
                         const std::string& new_name,
                         Callback<> callback) override {
    log_->Add("RelationshipManager::RenameFriendGroup");
    AnswerUnscripted(std::move(callback));
  }
  void AddFriendsToFriendGroup(
      const std::string& group_name,
      const std::vector<std::string>& user_ids,
      Callback<const std::vector<FriendOperationResult>&> callback) override {
    log_->Add("RelationshipManager::AddFriendsToFriendGroup");
    AnswerUnscripted(std::move(callback));
  }
  void DeleteFriendsFromFriendGroup(
      const std::string& group_name,
      const std::vector<std::string>& user_ids,
      Callback<const std::vector<FriendOperationResult>&> callback) override {
    log_->Add("RelationshipManager::DeleteFriendsFromFriendGroup");
    AnswerUnscripted(std::move(callback));
  }
  std::map<std::string, UserMessageReceiveOption> QueryUserReceiveMessageOption(
      const std::set<std::string>& user_ids) override {
    log_->Add("RelationshipManager::QueryUserReceiveMessageOption");
    // Returns what the real class knows, where its neighbours refuse. The engine gets this result
    // directly and not through a callback.
    return relationship::RelationshipManager::QueryUserReceiveMessageOption(
        user_ids);
  }
  void GetUsersInfo(const std::vector<std::string>& user_ids,
                    const std::vector<std::string>& custom_keys,
                    bool force_update,
                    Callback<const std::vector<UserInfo>&> callback) override {
    // The flag is put in the text so that tests can tell a forced fetch from a plain one:
    // force_update true gives "RelationshipManager::GetUsersInfo force=1", false ends in
    // "force=0".
    log_->Add(std::string("RelationshipManager::GetUsersInfo force=") +
              (force_update ? "1" : "0"));
    AnswerUnscripted(std::move(callback));
  }

 private:
  CallLog* const log_;
};

// Records each operation and answers kUnscriptedCode with default results,
// so that the engine's tests do not depend
// on what the group module does.
class FakeGroupManager : public group::GroupManager {
 public:
  explicit FakeGroupManager(CallLog* log) : log_(log) {}

  // The answer of the next joined-group fetches; none: kUnscriptedCode.
  void ScriptJoinedGroups(int code, const std::vector<GroupInfo>& groups) {
    // The three fields change under one lock, so a fetch on another thread cannot see the new code
    // with the old groups. The script is not used up: later fetches get the same answer until it
    // is replaced.
    std::lock_guard<std::mutex> lock(mutex_);
    joined_code_ = code;
    joined_groups_ = groups;
    joined_scripted_ = true;
  }

  void Init() override {
    // Logged before the base class runs, so that the entry stands ahead of whatever the real Init
    // leads to. The base Init and Uninit are both run and have to stay paired.
    log_->Add("GroupManager::Init");
    group::GroupManager::Init();
  }
  void Uninit() override {
    log_->Add("GroupManager::Uninit");
    group::GroupManager::Uninit();
  }
  void SetObserver(std::weak_ptr<IMGroupObserver> observer) override {
    log_->Add("GroupManager::SetObserver");
    // Passed on so that the base class holds the observer as it would in the real module.
    group::GroupManager::SetObserver(std::move(observer));
  }
  void GetBriefGroupInfo(const std::vector<std::string>& group_ids,
                         bool flag,
                         Callback<const std::map<std::string, BriefGroupInfo>&>
                             callback) override {
    // From here on the operations do not reach the base class: the arguments are ignored and the
    // caller gets kUnscriptedCode. GetJoinedGroupList and SetRelationshipDelegate below are the
    // exceptions.
    log_->Add("GroupManager::GetBriefGroupInfo");
    AnswerUnscripted(std::move(callback));
  }
  void CreateGroup(const GroupInfo& info,
                   const std::vector<GroupMemberInfo>& members,
                   Callback<const std::string&> callback) override {
    log_->Add("GroupManager::CreateGroup");
    // The caller is given a default string in place of a group id, so it must look at the code
    // before using the id.
    AnswerUnscripted(std::move(callback));
  }
  void DeleteGroup(const std::string& group_id, Callback<> callback) override {
    log_->Add("GroupManager::DeleteGroup");
    AnswerUnscripted(std::move(callback));
  }
  void JoinGroup(const std::string& group_id,
                 const std::string& message,
                 Callback<bool> callback) override {
    log_->Add("GroupManager::JoinGroup");
    AnswerUnscripted(std::move(callback));
  }
  void QuitGroup(const std::string& group_id, Callback<> callback) override {
    log_->Add("GroupManager::QuitGroup");
    AnswerUnscripted(std::move(callback));
  }
  void InviteGroupMembers(
      const std::string& group_id,
      const std::vector<std::string>& user_ids,
      const std::string& message,
      Callback<const std::vector<GroupMemberOperationResult>&> callback)
      override {
    log_->Add("GroupManager::InviteGroupMembers");
    AnswerUnscripted(std::move(callback));
  }
  void DeleteGroupMembers(
      const std::string& group_id,
      const std::vector<std::string>& user_ids,
      const std::string& message,
      Callback<const std::vector<GroupMemberOperationResult>&> callback)
      override {
    log_->Add("GroupManager::DeleteGroupMembers");
    AnswerUnscripted(std::move(callback));
  }
  void GetGroupsInfo(
      const std::vector<std::string>& group_ids,
      Callback<const std::vector<GroupInfoGetResult>&> callback) override {
    log_->Add("GroupManager::GetGroupsInfo");
    AnswerUnscripted(std::move(callback));
  }
  void SearchGroups(const GroupSearchParam& param,
                    Callback<const std::vector<GroupInfo>&> callback) override {
    log_->Add("GroupManager::SearchGroups");
    AnswerUnscripted(std::move(callback));
  }
  void SetGroupInfo(const GroupInfoModifyParam& param,
                    Callback<> callback) override {
    log_->Add("GroupManager::SetGroupInfo");
    AnswerUnscripted(std::move(callback));
  }
  void SetGroupOwner(const std::string& group_id,
                     const std::string& user_id,
                     Callback<> callback) override {
    log_->Add("GroupManager::SetGroupOwner");
    AnswerUnscripted(std::move(callback));
  }
  void GetGroupMemberList(
      const std::string& group_id,
      const GroupMemberFilterFlag& filter,
      const uint64_t& next_sequence,
      Callback<const uint64_t&, const std::vector<GroupMemberInfo>&> callback)
      override {
    log_->Add("GroupManager::GetGroupMemberList");
    // The sequence and the member list come back as default values, so a caller that pages through
    // members must stop on the code and not on the sequence.
    AnswerUnscripted(std::move(callback));
  }
  void GetGroupMembersInfo(
      const std::string& group_id,
      const std::vector<std::string>& user_ids,
      Callback<const std::vector<GroupMemberInfo>&> callback) override {
    log_->Add("GroupManager::GetGroupMembersInfo");
    AnswerUnscripted(std::move(callback));
  }
  void SetGroupMemberInfo(const GroupMemberInfoModifyParam& param,
                          Callback<> callback) override {
    log_->Add("GroupManager::SetGroupMemberInfo");
    AnswerUnscripted(std::move(callback));
  }
  void SearchGroupMembers(
      const GroupMemberSearchParam& param,
      Callback<const std::map<std::string, std::vector<GroupMemberInfo>>&>
          callback) override {
    log_->Add("GroupManager::SearchGroupMembers");
    AnswerUnscripted(std::move(callback));
  }
  void GetGroupOnlineMemberCount(const std::string& group_id,
                                 Callback<uint32_t> callback) override {
    log_->Add("GroupManager::GetGroupOnlineMemberCount");
    AnswerUnscripted(std::move(callback));
  }
  void GetGroupApplicationList(
      Callback<uint64_t, uint64_t, const std::vector<GroupApplication>&>
          callback) override {
    log_->Add("GroupManager::GetGroupApplicationList");
    AnswerUnscripted(std::move(callback));
  }
  void SetGroupApplicationListRead(Callback<> callback) override {
    log_->Add("GroupManager::SetGroupApplicationListRead");
    AnswerUnscripted(std::move(callback));
  }
  void ResponseGroupApplication(const GroupApplication& application,
                                Callback<> callback) override {
    log_->Add("GroupManager::ResponseGroupApplication");
    AnswerUnscripted(std::move(callback));
  }
  void InitGroupAttributes(const std::string& group_id,
                           const std::map<std::string, std::string>& attributes,
                           Callback<> callback) override {
    log_->Add("GroupManager::InitGroupAttributes");
    AnswerUnscripted(std::move(callback));
  }
  void UpdateGroupAttributes(
      const std::string& group_id,
      const std::map<std::string, std::string>& attributes,
      Callback<> callback) override {
    log_->Add("GroupManager::UpdateGroupAttributes");
    AnswerUnscripted(std::move(callback));
  }
  void DeleteGroupAttributes(const std::string& group_id,
                             const std::vector<std::string>& keys,
                             Callback<> callback) override {
    log_->Add("GroupManager::DeleteGroupAttributes");
    AnswerUnscripted(std::move(callback));
  }
  void GetGroupAttributes(
      const std::string& group_id,
      const std::vector<std::string>& keys,
      Callback<const std::map<std::string, std::string>&> callback) override {
    log_->Add("GroupManager::GetGroupAttributes");
    AnswerUnscripted(std::move(callback));
  }
  void SetRelationshipDelegate(IRelationshipDelegate* delegate) override {
    // Kept for the test to call the engine back through, and also handed to the base class. This
    // step writes no log entry, so a test checks the field instead.
    relationship_delegate = delegate;
    group::GroupManager::SetRelationshipDelegate(delegate);
  }
  void GetJoinedGroupList(
      bool force_update,
      Callback<const std::vector<GroupInfo>&> callback) override {
    log_->Add(std::string("GroupManager::GetJoinedGroupList force=") +
              (force_update ? "1" : "0"));
    // Held until the method returns, so the callback must not run inside it: a callback that
    // fetched the groups again would wait for a mutex its own thread holds.
    std::lock_guard<std::mutex> lock(mutex_);
    if (!joined_scripted_) {
      AnswerUnscripted(std::move(callback));
      return;
    }
    // BindOnce copies the code and the groups while the lock is held, so scripting anew does not
    // alter an answer already posted. Script code 0 with one group and the callback gets 0, "OK"
    // and that group; script code 7 and it gets 7, "failed" and whatever groups were scripted
    // along with it.
    PostAnswer(imbase::BindOnce(std::move(callback), joined_code_,
                                std::string(joined_code_ ? "failed" : "OK"),
                                joined_groups_));
  }

  // Not owned, and null until the engine sets it.
  IRelationshipDelegate* relationship_delegate = nullptr;

 private:
  CallLog* const log_;
  std::mutex mutex_;
  // Tells "nothing scripted" from a scripted success with no groups. The code and the list alone
  // could not, as their defaults are 0 and empty, the very values of that success.
  bool joined_scripted_ = false;
  int joined_code_ = 0;
  std::vector<GroupInfo> joined_groups_;
};

// Records each operation and answers kUnscriptedCode with default results,
// so that the engine's tests do not depend
// on what the conversation module does.
class FakeConversationManager : public conversation::ConversationManager {
 public:
  explicit FakeConversationManager(CallLog* log) : log_(log) {}

  // A stored conversation GetConversation answers with, by its id.
  void AddConversation(std::unique_ptr<Conversation> conversation) {
    // The conversation must not be null, since its key is read here. The map takes ownership, and
    // a second conversation with the same id replaces the first.
    std::lock_guard<std::mutex> lock(mutex_);
    std::string id = conversation->GetConversationKey().conversation_id;
    conversations_[id] = std::move(conversation);
  }
  // Logic thread: the synchronisations waiting for an answer.
  std::deque<Callback<>>& sync_callbacks() { return sync_callbacks_; }

  void Init() override { log_->Add("ConversationManager::Init"); }
  // As the real module does, Uninit answers the synchronisations still
  // waiting with 6222, there and then.
  void Uninit() override {
    log_->Add("ConversationManager::Uninit");
    // Swapped out first, so a callback that asks for another synchronisation adds to the emptied
    // queue and not to the one being run. The new request is left waiting.
    std::deque<Callback<>> waiting;
    waiting.swap(sync_callbacks_);
    for (Callback<>& callback : waiting)
      std::move(callback).Run(6222, "interrupted by uninit");
  }
  void SetObserver(std::weak_ptr<IMConversationObserver> observer) override {
    log_->Add("ConversationManager::SetObserver");
    // The base class gets the observer, while the delegates set below are kept in this fake alone.
    conversation::ConversationManager::SetObserver(std::move(observer));
  }
  void GetConversationList(uint64_t order_key,
                           uint32_t count,
                           Callback<std::vector<std::unique_ptr<Conversation>>,
                                    const uint64_t&,
                                    const bool&> callback) override {
    log_->Add("ConversationManager::GetConversationList");
    // The caller gets an empty list with default values for the position and the flag, so
    // AddConversation has no effect on this call, nor on GetConversations.
    AnswerUnscripted(std::move(callback));
  }
  void GetConversations(
      const std::vector<ConversationKey>& keys,
      Callback<std::vector<std::unique_ptr<Conversation>>> callback) override {
    log_->Add("ConversationManager::GetConversations");
    AnswerUnscripted(std::move(callback));
  }
  void PinConversation(const ConversationKey& key,
                       bool pin,
                       Callback<> callback) override {
    log_->Add("ConversationManager::PinConversation");
    AnswerUnscripted(std::move(callback));
  }
  void SetDraftMessage(const ConversationKey& key,
                       std::unique_ptr<DraftMessage> draft,
                       Callback<> callback) override {
    // The draft is owned by this call and is destroyed with it: nothing is stored for a later
    // GetConversation.
    log_->Add("ConversationManager::SetDraftMessage");
    AnswerUnscripted(std::move(callback));
  }
  void GetTotalUnreadMessageCount(Callback<const uint64_t&> callback) override {
    log_->Add("ConversationManager::GetTotalUnreadMessageCount");
    AnswerUnscripted(std::move(callback));
  }
  void SetRelationshipDelegate(IRelationshipDelegate* delegate) override {
    // Recorded without a log entry and, unlike in FakeGroupManager, not passed to the base class.
    relationship_delegate = delegate;
  }
  void SetGroupDelegate(IGroupDelegate* delegate) override {
    group_delegate = delegate;
  }
  void SetMessageDelegate(IMessageDelegate* delegate) override {
    message_delegate = delegate;
  }
  void SynchronizeConversationList(Callback<> callback) override {
    log_->Add("ConversationManager::SynchronizeConversationList");
    // Not answered here. The callback waits until the test takes it from sync_callbacks() and runs
    // it, or until Uninit ends it, which lets a test hold the engine in the middle of a
    // synchronisation.
    sync_callbacks_.push_back(std::move(callback));
  }
  void GetConversation(
      const ConversationKey& key,
      Callback<bool, std::unique_ptr<Conversation>> callback) override {
    // The key's text is logged whether or not a conversation is stored, so the entry alone does
    // not show which answer was given.
    log_->Add("ConversationManager::GetConversation " + key.ToString());
    std::unique_ptr<Conversation> stored;
    {
      // Looks up by conversation_id alone; nothing else in the key is compared. The callback takes
      // ownership of its result, so it gets a clone and the stored original can answer again.
      // Cloning under the lock keeps AddConversation from replacing the original meanwhile.
      std::lock_guard<std::mutex> lock(mutex_);
      auto it = conversations_.find(key.conversation_id);
      if (it != conversations_.end())
        stored = it->second->Clone();
    }
    // An unknown id is refused like an unscripted operation, not reported as a success without a
    // conversation. The lock has been released by now.
    if (!stored) {
      AnswerUnscripted(std::move(callback));
      return;
    }
    // Code 0 and true go with the clone, whose ownership passes through the bound task to the
    // callback.
    PostAnswer(imbase::BindOnce(std::move(callback), 0, std::string(), true,
                                std::move(stored)));
  }
  void DeleteConversation(const ConversationKey& key,
                          bool clear_cloud_message,
                          Callback<> callback) override {
    // The suffix is there when the cloud messages are to go too, and absent otherwise. Count tells
    // the two apart, whereas Filter with the shorter text finds both.
    log_->Add("ConversationManager::DeleteConversation " + key.ToString() +
              (clear_cloud_message ? " clear_cloud" : ""));
    // The conversation stays in conversations_, so GetConversation goes on returning it after this
    // call.
    AnswerUnscripted(std::move(callback));
  }

  // These three are borrowed pointers, null until the engine sets them. A test calls through them
  // to act as the module asking the engine for something.
  IRelationshipDelegate* relationship_delegate = nullptr;
  IGroupDelegate* group_delegate = nullptr;
  IMessageDelegate* message_delegate = nullptr;

 private:
  CallLog* const log_;
  // Guards conversations_ alone. sync_callbacks_ has no lock and relies on staying on the logic
  // thread.
  std::mutex mutex_;
  std::map<std::string, std::unique_ptr<Conversation>> conversations_;
  std::deque<Callback<>> sync_callbacks_;
};

// Records each operation and answers kUnscriptedCode with default results,
// unless it says otherwise, so that the
// engine's tests do not depend on what the message module does.
class FakeMessageCenter : public message::MessageCenter {
 public:
  explicit FakeMessageCenter(CallLog* log) : log_(log) {}

  // The code the read marks answer with (kUnscriptedCode until set).
  void set_read_mark_code(int code) { read_mark_code_ = code; }
  // While set, sends stay unanswered until Uninit ends them, as the sender
  // does: 6222 with the message failed, on the logic thread inside Uninit.
  void set_hold_sends(bool hold) { hold_sends_ = hold; }

  void Init() override {
    // The base Init is not called, and Uninit leaves the base out too, so the real message module
    // is neither started nor stopped.
    log_->Add("MessageCenter::Init");
  }
  void Uninit() override {
    log_->Add("MessageCenter::Uninit");
    // Moved to a local first, because a callback may send again. While sends are still held, the
    // new message lands in the emptied held_sends_ and waits there, and the loop is not disturbed.
    std::vector<std::pair<std::unique_ptr<Message>, MessageCallback>> held;
    held.swap(held_sends_);
    for (auto& [message, callback] : held) {
      // Must come before Run, which moves the message away. The callback then sees the failed
      // status on the message it receives.
      message->message_status = MessageStatus::kSendFailed;
      std::move(callback).Run(common::ERR_PENDING_REQUEST_ABORTED,
                              "message sending aborted", std::move(message));
    }
  }
  void SetObserver(std::weak_ptr<IMMessageObserver> observer) override {
    log_->Add("MessageCenter::SetObserver");
    message::MessageCenter::SetObserver(std::move(observer));
  }
  void CancelSendingMessage(const std::string& message_id,
                            MessageCallback callback) override {
    log_->Add("MessageCenter::CancelSendingMessage");
    // Does not look at the held sends: a message kept by set_hold_sends stays there and is still
    // answered as aborted by Uninit.
    AnswerUnscripted(std::move(callback));
  }
  void UpdateLocalMessageContent(std::unique_ptr<Message> message,
                                 Callback<> callback) override {
    log_->Add("MessageCenter::UpdateLocalMessageContent");
    // The message was passed by ownership and is not returned, so it is gone once the call ends.
    // DownloadRelayMessageList treats its message the same way.
    AnswerUnscripted(std::move(callback));
  }
  void GetC2CLastLocalMessage(const std::string& user_id,
                              LastMessageCallback callback) override {
    log_->Add("MessageCenter::GetC2CLastLocalMessage");
    AnswerUnscripted(std::move(callback));
  }
  void GetGroupLastLocalMessage(const std::string& group_id,
                                LastMessageCallback callback) override {
    log_->Add("MessageCenter::GetGroupLastLocalMessage");
    AnswerUnscripted(std::move(callback));
  }
  void GetC2CHistoryMessageList(const std::string& user_id,
                                const MessageListGetOption& option,
                                MessageListCallback callback) override {
    log_->Add("MessageCenter::GetC2CHistoryMessageList");
    AnswerUnscripted(std::move(callback));
  }
  void GetGroupHistoryMessageList(const std::string& group_id,
                                  const MessageListGetOption& option,
                                  MessageListCallback callback) override {
    log_->Add("MessageCenter::GetGroupHistoryMessageList");
    AnswerUnscripted(std::move(callback));
  }
  void RevokeMessage(const MessageKey& key, Callback<> callback) override {
    log_->Add("MessageCenter::RevokeMessage");
    AnswerUnscripted(std::move(callback));
  }
  void QueryLocalMessageByMessageKey(const std::vector<MessageKey>& keys,
                                     MessageListCallback callback) override {
    log_->Add("MessageCenter::QueryLocalMessageByMessageKey");
    AnswerUnscripted(std::move(callback));
  }
  void QueryLocalMessageByMessageID(const std::vector<std::string>& message_ids,
                                    MessageListCallback callback) override {
    log_->Add("MessageCenter::QueryLocalMessageByMessageID");
    AnswerUnscripted(std::move(callback));
  }
  void QueryLocalMessageBySearchKey(
      const MessageSearchParam& param,
      Callback<const std::vector<MessageSearchResult>&> callback) override {
    log_->Add("MessageCenter::QueryLocalMessageBySearchKey");
    AnswerUnscripted(std::move(callback));
  }
  void DeleteCloudMessageList(const std::vector<MessageKey>& keys,
                              Callback<> callback) override {
    log_->Add("MessageCenter::DeleteCloudMessageList");
    AnswerUnscripted(std::move(callback));
  }
  void DownloadMessageElement(const DownloadParam& param,
                              DownloadProgressCallback progress,
                              Callback<> callback) override {
    log_->Add("MessageCenter::DownloadMessageElement");
    // The progress callback is dropped without being run, so the caller hears just the final code.
    AnswerUnscripted(std::move(callback));
  }
  void DownloadRelayMessageList(std::unique_ptr<Message> message,
                                MessageListCallback callback) override {
    log_->Add("MessageCenter::DownloadRelayMessageList");
    AnswerUnscripted(std::move(callback));
  }
  void SetRelationshipDelegate(IRelationshipDelegate* delegate) override {
    // The delegate setters here leave the pointer in a public field and do nothing more: no log
    // entry and no call to the base class.
    relationship_delegate = delegate;
  }
  void SetGroupDelegate(IGroupDelegate* delegate) override {
    group_delegate = delegate;
  }
  void SetConversationDelegate(IConversationDelegate* delegate) override {
    conversation_delegate = delegate;
  }
  // Answers 0 "OK" with the message, or holds it (set_hold_sends).
  void SendMessage(std::unique_ptr<Message> message,
                   SendMessageProgress progress,
                   MessageCallback callback) override {
    // Read before the message is moved on, so it must not be null. A message with random 42 is
    // logged as "MessageCenter::SendMessage random=42", which lets a test match a send to its
    // message.
    log_->Add("MessageCenter::SendMessage random=" +
              std::to_string(message->random));
    // Decided at the time of the send. Switching the hold off affects later sends only; messages
    // already held wait on for Uninit. The progress callback is not kept in either case.
    if (hold_sends_) {
      held_sends_.emplace_back(std::move(message), std::move(callback));
      return;
    }
    // The message goes back as it came: this fake does not set its status or any other field on
    // success.
    PostAnswer(imbase::BindOnce(std::move(callback), 0, std::string("OK"),
                                std::move(message)));
  }
  // Answers 0 "OK" with the message.
  void InsertLocalMessage(std::unique_ptr<Message> message,
                          MessageCallback callback) override {
    // Logs the sequence where SendMessage logs the random. The insert is not subject to
    // set_hold_sends and is answered even while sends are held.
    log_->Add("MessageCenter::InsertLocalMessage sequence=" +
              std::to_string(message->sequence));
    PostAnswer(imbase::BindOnce(std::move(callback), 0, std::string("OK"),
                                std::move(message)));
  }
  void DeleteLocalMessage(const MessageKey& key) override {
    // The overload without a callback has "(key)" in its text to tell it from the one below. A key
    // with random 5 gives "MessageCenter::DeleteLocalMessage(key) random=5".
    log_->Add("MessageCenter::DeleteLocalMessage(key) random=" +
              std::to_string(key.random));
  }
  void DeleteLocalMessage(const MessageKey& key, Callback<> callback) override {
    // This text is also the beginning of the other overload's entry: Filter with it returns both
    // kinds, Count just this one.
    log_->Add("MessageCenter::DeleteLocalMessage");
    AnswerUnscripted(std::move(callback));
  }
  void SetC2CMessageRead(const std::string& user_id,
                         uint64_t read_time,
                         Callback<> callback) override {
    // User and time follow the name, separated by spaces: reading "u" up to 100 is logged as
    // "MessageCenter::SetC2CMessageRead u 100".
    log_->Add("MessageCenter::SetC2CMessageRead " + user_id + " " +
              std::to_string(read_time));
    // The code is loaded now and bound by value, so a set_read_mark_code made before the posted
    // task runs does not change this answer.
    PostAnswer(imbase::BindOnce(std::move(callback), read_mark_code_.load(),
                                std::string("read mark")));
  }
  void SetGroupMessageRead(const std::string& group_id,
                           uint64_t read_sequence,
                           Callback<> callback) override {
    // Same form as the C2C mark, but the number is a sequence and not a time. Both kinds of mark
    // share one scripted code.
    log_->Add("MessageCenter::SetGroupMessageRead " + group_id + " " +
              std::to_string(read_sequence));
    PostAnswer(imbase::BindOnce(std::move(callback), read_mark_code_.load(),
                                std::string("read mark")));
  }
  void ClearC2CLocalMessage(const std::string& user_id,
                            Callback<> callback) override {
    // The id is logged so that a test can see whose messages the engine cleared, although the
    // answer is a refusal.
    log_->Add("MessageCenter::ClearC2CLocalMessage " + user_id);
    AnswerUnscripted(std::move(callback));
  }
  void ClearGroupLocalMessage(const std::string& group_id,
                              Callback<> callback) override {
    log_->Add("MessageCenter::ClearGroupLocalMessage " + group_id);
    AnswerUnscripted(std::move(callback));
  }
  void SynchronizeC2CMessage(bool is_reconnect) override {
    // The three synchronise calls have no callback. The fake records them and does nothing else,
    // so any messages that should follow must be delivered by the test.
    log_->Add(std::string("MessageCenter::SynchronizeC2CMessage reconnect=") +
              (is_reconnect ? "1" : "0"));
  }
  void SynchronizeGroupMessage(const std::string& group_id,
                               uint64_t count) override {
    log_->Add("MessageCenter::SynchronizeGroupMessage " + group_id + " " +
              std::to_string(count));
  }
  void SynchronizeGroupRevokeMessage(const std::string& group_id,
                                     uint64_t from_time,
                                     uint64_t to_time) override {
    // Logs the start before the end, so a group "g" with the range 10 to 20 ends in "g 10 20".
    // Swapped bounds would show up in the text.
    log_->Add("MessageCenter::SynchronizeGroupRevokeMessage " + group_id + " " +
              std::to_string(from_time) + " " + std::to_string(to_time));
  }

  // Not owned, and null until the engine sets them.
  IRelationshipDelegate* relationship_delegate = nullptr;
  IGroupDelegate* group_delegate = nullptr;
  IConversationDelegate* conversation_delegate = nullptr;

 private:
  CallLog* const log_;
  // Atomic because the test sets it from its own thread while the engine marks messages on
  // another. Until then, read marks are refused like unscripted operations.
  std::atomic<int> read_mark_code_{kUnscriptedCode};
  // Read by SendMessage and not reset by Uninit, so a fake that is initialised again still holds
  // its sends.
  std::atomic<bool> hold_sends_{false};
  // Logic thread.
  std::vector<std::pair<std::unique_ptr<Message>, MessageCallback>> held_sends_;
};

// Records the calls and leaves the work to the real push module: each operation is logged and then
// handed to the base class with its callback. Answers are thus the real ones, not kUnscriptedCode,
// and what a test sees depends on that module's own state and on the services it reaches.
class FakeOfflinePushManager : public offlinepush::OfflinePushManager {
 public:
  explicit FakeOfflinePushManager(CallLog* log) : log_(log) {}

  void Init() override {
    // The entry is written first, so that anything the base class causes to be logged follows it.
    // The other overrides of this class keep the same order.
    log_->Add("OfflinePushManager::Init");
    offlinepush::OfflinePushManager::Init();
  }
  void Uninit() override {
    log_->Add("OfflinePushManager::Uninit");
    offlinepush::OfflinePushManager::Uninit();
  }
  void SetOfflinePushToken(const OfflinePushToken& token,
                           Callback<> callback) override {
    // The token itself is not logged, so a test that needs its content has to look at what the
    // real module does with it.
    log_->Add("OfflinePushManager::SetOfflinePushToken");
    offlinepush::OfflinePushManager::SetOfflinePushToken(token,
                                                         std::move(callback));
  }
  void SetOfflinePushConfig(const OfflinePushConfig& config,
                            Callback<> callback) override {
    log_->Add("OfflinePushManager::SetOfflinePushConfig");
    offlinepush::OfflinePushManager::SetOfflinePushConfig(config,
                                                          std::move(callback));
  }
  void GetOfflinePushConfig(
      Callback<const OfflinePushConfig&> callback) override {
    log_->Add("OfflinePushManager::GetOfflinePushConfig");
    offlinepush::OfflinePushManager::GetOfflinePushConfig(std::move(callback));
  }
  void EnterBackground(const EnterBackgroundParam& param,
                       Callback<> callback) override {
    // The parameter is passed on unread and unlogged. Callback and result are entirely the base
    // class's affair.
    log_->Add("OfflinePushManager::EnterBackground");
    offlinepush::OfflinePushManager::EnterBackground(param,
                                                     std::move(callback));
  }
  void EnterForeground(const EnterForegroundParam& param,
                       Callback<> callback) override {
    log_->Add("OfflinePushManager::EnterForeground");
    offlinepush::OfflinePushManager::EnterForeground(param,
                                                     std::move(callback));
  }

 private:
  CallLog* const log_;
};

// Logs the three calls it overrides and then runs the real server configuration, so the engine
// works with that class's actual behaviour and a test can still see when it was started, asked and
// stopped.
class FakeServerConfig : public ServerConfig {
 public:
  explicit FakeServerConfig(CallLog* log) : log_(log) {}

  void Init() override {
    log_->Add("ServerConfig::Init");
    ServerConfig::Init();
  }
  void Uninit() override {
    log_->Add("ServerConfig::Uninit");
    ServerConfig::Uninit();
  }
  void RequestServerConfig() override {
    // Entries that the request leads to in the shared log come after this one, which lets a test
    // check that the engine asked before anything was fetched.
    log_->Add("ServerConfig::RequestServerConfig");
    ServerConfig::RequestServerConfig();
  }

 private:
  // Borrowed, like the log pointer of the other fakes; the base class's work must not outlast it
  // where it calls back into this object.
  CallLog* const log_;
};

}  // namespace test
}  // namespace im

#endif  // TESTS_CORE_MODULE_ENGINE_RECORDING_MODULES_H_
