/*
 * Lets a test play the core towards the Objective-C layer. A call comes in through an Engine
 * override, and its arguments and completion belong in the FakeOperation member of matching name;
 * the test reads the arguments with last() and answers with Complete, which runs the layer's
 * completion on the thread that calls it. Args is what is recorded, and Results is what the
 * completion takes after code and message. The operations have a mutex apiece, separate from the
 * engine's own. The engine holds observers weakly, so the layer must own them.
 */
#ifndef TESTS_PLATFORM_IOS_SUPPORT_FAKE_ENGINE_H_
#define TESTS_PLATFORM_IOS_SUPPORT_FAKE_ENGINE_H_

#include <stddef.h>
#include <stdint.h>

#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "gtest/gtest.h"
#include "platform/ios/src/jov_engine.h"

// A stand-in of the core's facade for the Objective-C layer's tests. It
// installs itself for its lifetime. It records every call with its
// arguments, keeps each completion until the test completes it (on the
// test's thread or any other, as the core does on its logic thread),
// answers the synchronous calls from values the test sets, and keeps the
// observers the layer registers, so a test can raise their events from any
// thread. Thread-safe.

namespace jov {
namespace testing {

// The calls of one asynchronous operation: their arguments, and the
// completions not yet called, oldest first.
template <typename Args, typename... Results>
class FakeOperation {
 public:
  // Both containers change under one hold of the lock, so a thread that sees the new call in
  // calls() also finds its completion waiting, unless it has been completed since. An empty
  // completion is accepted here and reported by Complete.
  void Record(Args args, im::IMCallback<Results...> completion) {
    std::lock_guard<std::mutex> hold(lock_);
    args_.push_back(std::move(args));
    waiting_.push_back(std::move(completion));
  }

  // Completed calls still count: after two calls to Record and one to Complete this gives 2, while
  // waiting() gives 1.
  size_t calls() const {
    std::lock_guard<std::mutex> hold(lock_);
    return args_.size();
  }
  // The arguments of the latest call.
  Args last() const {
    std::lock_guard<std::mutex> hold(lock_);
    // EXPECT is used because ASSERT returns without a value, which does not compile in a function
    // that returns Args. The failure is recorded and a default Args comes back, so Args has to be
    // default constructible as well as copyable.
    EXPECT_FALSE(args_.empty());
    return args_.empty() ? Args() : args_.back();
  }
  size_t waiting() const {
    std::lock_guard<std::mutex> hold(lock_);
    return waiting_.size();
  }

  // Calls the oldest waiting completion on the calling thread.
  template <typename... Values>
  void Complete(int code, const std::string& message, Values&&... results) {
    // Declared outside the inner block so that the callback outlives the lock. Calling it under
    // the lock would deadlock as soon as the layer reacts to the result by starting the same
    // operation, because Record takes this non-recursive mutex.
    im::IMCallback<Results...> completion;
    {
      std::lock_guard<std::mutex> hold(lock_);
      // ASSERT leaves only this function. The test that called Complete goes on after the failure
      // unless it checks for one itself.
      ASSERT_FALSE(waiting_.empty()) << "no completion waits";
      completion = std::move(waiting_.front());
      // Removed before the call, so a nested Complete from inside the callback takes the next
      // completion and not this one again.
      waiting_.pop_front();
    }
    // The entry is already off the queue, so an empty completion fails once and does not block the
    // ones behind it.
    ASSERT_TRUE(completion) << "the layer handed in an empty completion";
    // Forwarding lets a move-only result, such as a std::unique_ptr to a message, be moved through
    // to the layer. The results must be given even with a failure code. A container has to be a
    // typed object, because a bare braced list gives Values nothing to deduce from.
    completion(code, message, std::forward<Values>(results)...);
  }

 private:
  mutable std::mutex lock_;
  // Only grows, so recorded messages and progress functions stay alive after the completion has
  // run.
  std::vector<Args> args_;
  // Record appends at the back and Complete takes from the front, so a test cannot answer a later
  // call of one operation before an earlier one.
  std::deque<im::IMCallback<Results...>> waiting_;
};

// Answers take two routes. A synchronous query returns a stored value at once, so the test sets
// that value before the layer asks; the completion of an asynchronous call waits until the test
// calls Complete, after the layer has made the call.
class FakeEngine : public Engine {
 public:
  // One message handed to SendMessage, as the fake stamped it, and its
  // progress function (which a test may call from any thread).
  struct SentMessage {
    // Shared and const because last() copies the record, and a struct with a std::unique_ptr could
    // not be copied. The copies refer to one message. Check for null before reading it.
    std::shared_ptr<const im::Message> message;
    // Stays callable after the completion has run, which lets a test send progress that arrives
    // late.
    im::SendMessageProgress progress;
  };

  struct LogLine {
    im::LogLevel level = im::LogLevel::kNone;
    std::string file;
    std::string function;
    int line = 0;
    std::string text;
  };

  FakeEngine();
  ~FakeEngine() override;
  // Declaring the copy deleted leaves no move either, so the installed engine and the one the test
  // inspects stay the same object.
  FakeEngine(const FakeEngine&) = delete;
  FakeEngine& operator=(const FakeEngine&) = delete;

  // ---- What the layer did ----
  // Names of the calls in order ("Init", "SetLogObserver", "Login", ...);
  // WriteLog is left out (see log_lines).
  std::vector<std::string> calls() const;
  size_t CountCalls(const std::string& name) const;
  std::vector<im::SDKConfig> init_configs() const;
  std::vector<im::NetworkInfo> network_changes() const;
  std::vector<LogLine> log_lines() const;
  // The texts of the log lines at |level|.
  std::vector<std::string> LogTexts(im::LogLevel level) const;

  // ---- Answers of the synchronous calls ----
  void set_login_user_id(const std::string& user_id);
  // Stored apart from the user id, so a test that wants a consistent logged-in state sets both.
  void set_login_status(im::LoginStatus status);
  void set_sdk_version(const std::string& version);
  // Set this before a message is sent or inserted, because the stamped times are taken from this
  // value; it is 0 until then.
  void set_server_time(uint64_t time);
  // The logged-in user's tiny id and profile that SendMessage stamps and
  // returns.
  void set_login_tiny_id(uint64_t tiny_id);
  void set_login_profile(const im::UserInfo& profile);
  void set_self_read(bool read);
  // One flag serves whatever key is asked about, so a test learns which message was meant from the
  // recorded queries and not from the answer.
  void set_peer_read(bool read);
  // The keys IsMessageSelfRead and IsMessagePeerRead were asked about.
  std::vector<im::MessageKey> self_read_queries() const;
  std::vector<im::MessageKey> peer_read_queries() const;

  // ---- The observers the layer registered ----
  std::shared_ptr<im::IMLogObserver> log_observer() const;
  // The observer accessors turn stored weak pointers into shared ones, so the result is null when
  // none is registered or the observer is gone. While the test holds the result the observer stays
  // alive; let go of it before checking that the layer released it.
  std::shared_ptr<im::IMConnectionObserver> connection_observer() const;
  std::shared_ptr<im::IMUserStatusObserver> user_status_observer() const;
  std::shared_ptr<im::IMRelationshipObserver> relationship_observer() const;
  std::shared_ptr<im::IMGroupObserver> group_observer() const;
  std::shared_ptr<im::IMConversationObserver> conversation_observer() const;
  std::shared_ptr<im::IMMessageObserver> message_observer() const;

  // ---- Asynchronous operations ----
  FakeOperation<std::tuple<std::string, std::string>> login;
  // An empty tuple records just that the call happened, and with no Results the completion takes
  // only code and message: logout.Complete(0, "").
  FakeOperation<std::tuple<>> logout;
  // The tuple holds user ids and custom keys, both string vectors, so the types do not catch a
  // mix-up. The result is a const reference: the vector given to Complete has to live only as long
  // as that call.
  FakeOperation<std::tuple<std::vector<std::string>, std::vector<std::string>>,
                const std::vector<im::UserInfo>&>
      get_users_info;
  // An operation with one argument records it bare, so last() gives the vector itself and no
  // std::get is needed.
  FakeOperation<std::vector<im::UserInfoItem>> set_self_info;
  // The set sorts the ids and drops duplicates: b, a, b is recorded as a, b. Expectations on order
  // or on repeated ids cannot be written against it.
  FakeOperation<std::tuple<std::set<std::string>, im::UserMessageReceiveOption>>
      set_user_receive_message_option;
  FakeOperation<std::set<std::string>,
                const std::map<std::string, im::UserMessageReceiveOption>&>
      get_user_receive_message_option;
  FakeOperation<std::tuple<im::GroupInfo, std::vector<im::GroupMemberInfo>>,
                const std::string&>
      create_group;
  // The bool result has to be passed on failure too, as in join_group.Complete(code, text, false).
  FakeOperation<std::tuple<std::string, std::string>, bool> join_group;
  FakeOperation<std::string> quit_group;
  FakeOperation<std::string> delete_group;
  FakeOperation<std::tuple<>, const std::vector<im::FriendInfo>&>
      get_friend_list;
  FakeOperation<std::vector<std::string>,
                const std::vector<im::FriendInfoGetResult>&>
      get_friends_info;
  FakeOperation<std::tuple<std::string, std::vector<im::UserInfoItem>>>
      set_friend_info;
  FakeOperation<im::FriendSearchParam, const std::vector<im::FriendInfo>&>
      search_friends;
  FakeOperation<im::AddFriendParam, const im::FriendOperationResult&>
      add_friend;
  FakeOperation<std::tuple<std::vector<std::string>, im::FriendType>,
                const std::vector<im::FriendOperationResult>&>
      delete_friends;
  FakeOperation<std::tuple<std::vector<std::string>, im::FriendType>,
                const std::vector<im::FriendCheckResult>&>
      check_friends;
  // Results go in this order, the number first and then the list; an int literal such as 2
  // converts to uint64_t on the way to the completion.
  FakeOperation<std::tuple<>,
                uint64_t,
                const std::vector<im::FriendApplication>&>
      get_friend_application_list;
  FakeOperation<std::tuple<>> set_friend_application_list_read;
  FakeOperation<im::FriendResponse, const im::FriendOperationResult&>
      respond_friend_application;
  FakeOperation<std::tuple<std::string, im::FriendApplicationType>>
      delete_friend_application;
  FakeOperation<std::tuple<>, const std::vector<im::FriendInfo>&>
      get_black_list;
  FakeOperation<std::vector<std::string>,
                const std::vector<im::FriendOperationResult>&>
      add_to_black_list;
  FakeOperation<std::vector<std::string>,
                const std::vector<im::FriendOperationResult>&>
      delete_from_black_list;
  FakeOperation<std::vector<std::string>, const std::vector<im::FriendGroup>&>
      get_friend_groups;
  FakeOperation<std::tuple<std::string, std::vector<std::string>>,
                const std::vector<im::FriendOperationResult>&>
      create_friend_group;
  FakeOperation<std::vector<std::string>> delete_friend_group;
  // Both elements are strings, so the types cannot tell the old name from the new;
  // RenameFriendGroup takes the old name first.
  FakeOperation<std::tuple<std::string, std::string>> rename_friend_group;
  FakeOperation<std::tuple<std::string, std::vector<std::string>>,
                const std::vector<im::FriendOperationResult>&>
      add_friends_to_friend_group;
  FakeOperation<std::tuple<std::string, std::vector<std::string>>,
                const std::vector<im::FriendOperationResult>&>
      delete_friends_from_friend_group;
  FakeOperation<std::tuple<>, const std::vector<im::GroupInfo>&>
      get_joined_group_list;
  FakeOperation<std::vector<std::string>,
                const std::vector<im::GroupInfoGetResult>&>
      get_groups_info;
  FakeOperation<im::GroupSearchParam, const std::vector<im::GroupInfo>&>
      search_groups;
  FakeOperation<im::GroupInfoModifyParam> set_group_info;
  FakeOperation<std::tuple<std::string, std::string>> set_group_owner;
  // The filter and the sequence are stored by value although the override gets references, so
  // last() does not depend on variables of the caller. The number handed to the completion is a
  // separate value from the recorded one.
  FakeOperation<std::tuple<std::string, im::GroupMemberFilterFlag, uint64_t>,
                const uint64_t&,
                const std::vector<im::GroupMemberInfo>&>
      get_group_member_list;
  FakeOperation<std::tuple<std::string, std::vector<std::string>>,
                const std::vector<im::GroupMemberInfo>&>
      get_group_members_info;
  FakeOperation<im::GroupMemberInfoModifyParam> set_group_member_info;
  FakeOperation<im::GroupMemberSearchParam,
                const std::map<std::string, std::vector<im::GroupMemberInfo>>&>
      search_group_members;
  FakeOperation<std::tuple<std::string, std::vector<std::string>, std::string>,
                const std::vector<im::GroupMemberOperationResult>&>
      invite_group_members;
  FakeOperation<std::tuple<std::string, std::vector<std::string>, std::string>,
                const std::vector<im::GroupMemberOperationResult>&>
      delete_group_members;
  FakeOperation<std::string, uint32_t> get_group_online_member_count;
  // Two numbers of the same type precede the list, so swapping them compiles; a test should use
  // different values for the two to notice a mix-up.
  FakeOperation<std::tuple<>,
                uint64_t,
                uint64_t,
                const std::vector<im::GroupApplication>&>
      get_group_application_list;
  FakeOperation<std::tuple<>> set_group_application_list_read;
  FakeOperation<im::GroupApplication> response_group_application;
  FakeOperation<std::tuple<std::string, std::map<std::string, std::string>>>
      init_group_attributes;
  // Same record type as init_group_attributes, so only the member that holds the call tells the
  // two requests apart.
  FakeOperation<std::tuple<std::string, std::map<std::string, std::string>>>
      update_group_attributes;
  FakeOperation<std::tuple<std::string, std::vector<std::string>>>
      delete_group_attributes;
  FakeOperation<std::tuple<std::string, std::vector<std::string>>,
                const std::map<std::string, std::string>&>
      get_group_attributes;
  // Stamped as the core does on the caller's thread: client time from the
  // server time, a new random value, the iOS platform and the logged-in
  // user as sender. A null message is recorded as null.
  FakeOperation<SentMessage, std::unique_ptr<im::Message>> send_message;
  // The override receives a std::unique_ptr, while the record keeps the message as shared and
  // const, because last() needs something it can copy.
  FakeOperation<std::shared_ptr<const im::Message>>
      update_local_message_content;
  FakeOperation<im::MessageKey> revoke_message;
  FakeOperation<std::tuple<std::string, uint64_t>> set_c2c_message_read;
  // The number is a read sequence here and a read time in set_c2c_message_read; both are uint64_t,
  // so a mix-up compiles.
  FakeOperation<std::tuple<std::string, uint64_t>> set_group_message_read;
  FakeOperation<im::MessageKey> delete_local_message;
  FakeOperation<std::vector<im::MessageKey>> delete_cloud_message_list;
  // Stamped as the core does on the caller's thread: client and server
  // time from the server time, a new random value, imported locally, and
  // the user's own when the sender is the logged-in user.
  FakeOperation<std::shared_ptr<const im::Message>,
                std::unique_ptr<im::Message>>
      insert_local_message;
  // One download handed to DownloadMessageElement, and its progress
  // function (which a test may call from any thread).
  struct Download {
    im::DownloadParam param;
    // Separate from the completion: calling it leaves the download waiting until
    // download_message_element.Complete is called.
    im::DownloadProgress progress;
  };
  FakeOperation<Download> download_message_element;
  FakeOperation<im::DownloadParam, const std::string&> get_download_url;
  // The result is a vector of std::unique_ptr taken by value, so it cannot be copied and the test
  // has to pass it with std::move. From then on the test no longer owns the messages.
  FakeOperation<std::shared_ptr<const im::Message>,
                std::vector<std::unique_ptr<im::Message>>>
      download_relay_message_list;

  // History, lookup and search.
  FakeOperation<std::tuple<std::string, im::MessageListGetOption>,
                std::vector<std::unique_ptr<im::Message>>>
      get_c2c_history_message_list;
  FakeOperation<std::tuple<std::string, im::MessageListGetOption>,
                std::vector<std::unique_ptr<im::Message>>>
      get_group_history_message_list;
  FakeOperation<std::vector<std::string>,
                std::vector<std::unique_ptr<im::Message>>>
      query_local_message_by_message_id;
  // These results come as a const reference, so a named vector can be passed without std::move and
  // reused afterwards.
  FakeOperation<im::MessageSearchParam,
                const std::vector<im::MessageSearchResult>&>
      query_local_message_by_search_key;

  // Conversations. A draft is recorded as handed over (null clears).
  FakeOperation<std::tuple<uint64_t, uint32_t>,
                std::vector<std::unique_ptr<im::Conversation>>,
                const uint64_t&,
                const bool&>
      get_conversation_list;
  // Two results are needed even when there is no conversation: Complete(code, text, false,
  // nullptr) hands over an empty pointer.
  FakeOperation<im::ConversationKey, bool, std::unique_ptr<im::Conversation>>
      get_conversation_info;
  FakeOperation<std::vector<im::ConversationKey>,
                std::vector<std::unique_ptr<im::Conversation>>>
      get_conversation_info_list;
  FakeOperation<std::tuple<im::ConversationKey, bool>> delete_conversation;
  // Copies from last() share the one draft. Check the pointer before reading it, since null is a
  // valid record and not a sign of a lost call.
  FakeOperation<
      std::tuple<im::ConversationKey, std::shared_ptr<const im::DraftMessage>>>
      set_draft_message;
  // Pinning and unpinning both land here, so calls() alone does not tell them apart; the bool
  // does.
  FakeOperation<std::tuple<im::ConversationKey, bool>> pin_conversation;
  FakeOperation<std::tuple<>, const uint64_t&> get_total_unread_message_count;

  // Offline push and the application's state.
  FakeOperation<im::OfflinePushToken> set_offline_push_token;
  FakeOperation<im::EnterBackgroundParam> do_enter_background;
  FakeOperation<im::EnterForegroundParam> do_enter_foreground;

  // ---- Engine ----
  void Init(const im::SDKConfig& config) override;
  void Uninit() override;
  void NotifySystemNetworkChange(const im::NetworkInfo& info) override;
  // Registering through a weak pointer does not keep the observer alive; the caller has to keep
  // its own reference for as long as it wants events.
  void SetLogObserver(std::weak_ptr<im::IMLogObserver> observer) override;
  void SetConnectionObserver(
      std::weak_ptr<im::IMConnectionObserver> observer) override;
  void SetUserStatusObserver(
      std::weak_ptr<im::IMUserStatusObserver> observer) override;
  void SetRelationshipObserver(
      std::weak_ptr<im::IMRelationshipObserver> observer) override;
  void SetGroupObserver(std::weak_ptr<im::IMGroupObserver> observer) override;
  void SetConversationObserver(
      std::weak_ptr<im::IMConversationObserver> observer) override;
  void SetMessageObserver(
      std::weak_ptr<im::IMMessageObserver> observer) override;
  void Login(const std::string& user_id,
             const std::string& user_sig,
             im::IMCallback<> completion) override;
  void Logout(im::IMCallback<> completion) override;
  std::string GetLoginUserID() override;
  im::LoginStatus GetLoginStatus() override;
  // Left out of calls(), so a new log line in the layer does not upset a test that compares the
  // order of calls.
  void WriteLog(im::LogLevel level,
                const std::string& file,
                const std::string& function,
                int line,
                const std::string& text) override;
  std::string GetSDKVersion() override;
  uint64_t GetServerTime() override;
  bool IsMessageSelfRead(const im::MessageKey& key) override;
  bool IsMessagePeerRead(const im::MessageKey& key) override;
  // The layer gives up the message and gets its answer by two routes: the MessageResult at once,
  // and the completion only when the test calls send_message.Complete. The message given to that
  // completion is a separate argument, chosen by the test.
  im::MessageResult SendMessage(
      std::unique_ptr<im::Message> message,
      im::SendMessageProgress progress,
      im::IMCallback<std::unique_ptr<im::Message>> completion) override;
  void UpdateLocalMessageContent(std::unique_ptr<im::Message> message,
                                 im::IMCallback<> completion) override;
  void RevokeMessage(const im::MessageKey& key,
                     im::IMCallback<> completion) override;
  void SetC2CMessageRead(const std::string& user_id,
                         const uint64_t& read_time,
                         im::IMCallback<> completion) override;
  void SetGroupMessageRead(const std::string& group_id,
                           const uint64_t& read_sequence,
                           im::IMCallback<> completion) override;
  void DeleteLocalMessage(const im::MessageKey& key,
                          im::IMCallback<> completion) override;
  void DeleteCloudMessageList(const std::vector<im::MessageKey>& keys,
                              im::IMCallback<> completion) override;
  im::MessageResult InsertLocalMessage(
      std::unique_ptr<im::Message> message,
      im::IMCallback<std::unique_ptr<im::Message>> completion) override;
  // The completion is run once and then gone from the queue, while the progress function stays in
  // the record and can be called repeatedly.
  void DownloadMessageElement(const im::DownloadParam& param,
                              im::DownloadProgress progress,
                              im::IMCallback<> completion) override;
  void GetDownloadUrl(const im::DownloadParam& param,
                      im::IMCallback<const std::string&> completion) override;
  void DownloadRelayMessageList(
      std::unique_ptr<im::Message> message,
      im::IMCallback<std::vector<std::unique_ptr<im::Message>>> completion)
      override;

  void GetC2CHistoryMessageList(
      const std::string& user_id,
      const im::MessageListGetOption& option,
      im::IMCallback<std::vector<std::unique_ptr<im::Message>>> completion)
      override;
  void GetGroupHistoryMessageList(
      const std::string& group_id,
      const im::MessageListGetOption& option,
      im::IMCallback<std::vector<std::unique_ptr<im::Message>>> completion)
      override;
  void QueryLocalMessageByMessageID(
      const std::vector<std::string>& message_ids,
      im::IMCallback<std::vector<std::unique_ptr<im::Message>>> completion)
      override;
  void QueryLocalMessageBySearchKey(
      const im::MessageSearchParam& param,
      im::IMCallback<const std::vector<im::MessageSearchResult>&> completion)
      override;
  void GetConversationList(
      uint64_t next_seq,
      uint32_t count,
      im::IMCallback<std::vector<std::unique_ptr<im::Conversation>>,
                     const uint64_t&,
                     const bool&> completion) override;
  void GetConversationInfo(
      const im::ConversationKey& key,
      im::IMCallback<bool, std::unique_ptr<im::Conversation>> completion)
      override;
  void GetConversationInfoList(
      const std::vector<im::ConversationKey>& keys,
      im::IMCallback<std::vector<std::unique_ptr<im::Conversation>>> completion)
      override;
  void DeleteConversation(const im::ConversationKey& key,
                          bool clear_cloud_messages,
                          im::IMCallback<> completion) override;
  void SetDraftMessage(const im::ConversationKey& key,
                       std::unique_ptr<im::DraftMessage> draft,
                       im::IMCallback<> completion) override;
  void PinConversation(const im::ConversationKey& key,
                       bool pin,
                       im::IMCallback<> completion) override;
  void GetTotalUnreadMessageCount(
      im::IMCallback<const uint64_t&> completion) override;
  void SetOfflinePushToken(const im::OfflinePushToken& token,
                           im::IMCallback<> completion) override;
  void DoEnterBackground(const im::EnterBackgroundParam& param,
                         im::IMCallback<> completion) override;
  void DoEnterForeground(const im::EnterForegroundParam& param,
                         im::IMCallback<> completion) override;
  void GetUsersInfo(
      const std::vector<std::string>& user_ids,
      const std::vector<std::string>& custom_keys,
      im::IMCallback<const std::vector<im::UserInfo>&> completion) override;
  void SetSelfInfo(const std::vector<im::UserInfoItem>& items,
                   im::IMCallback<> completion) override;
  void SetUserReceiveMessageOption(std::set<std::string> user_ids,
                                   im::UserMessageReceiveOption option,
                                   im::IMCallback<> completion) override;
  void GetUserReceiveMessageOption(
      std::set<std::string> user_ids,
      im::IMCallback<const std::map<std::string, im::UserMessageReceiveOption>&>
          completion) override;
  void CreateGroup(const im::GroupInfo& info,
                   const std::vector<im::GroupMemberInfo>& members,
                   im::IMCallback<const std::string&> completion) override;
  void JoinGroup(const std::string& group_id,
                 const std::string& message,
                 im::IMCallback<bool> completion) override;
  void QuitGroup(const std::string& group_id,
                 im::IMCallback<> completion) override;
  void DeleteGroup(const std::string& group_id,
                   im::IMCallback<> completion) override;

  // An override and its FakeOperation change together: the completion's parameter types here have
  // to fit the Results of the member, or Record will not accept the completion.
  void GetFriendList(
      im::IMCallback<const std::vector<im::FriendInfo>&> completion) override;
  void GetFriendsInfo(
      const std::vector<std::string>& user_ids,
      im::IMCallback<const std::vector<im::FriendInfoGetResult>&> completion)
      override;
  void SetFriendInfo(const std::string& user_id,
                     const std::vector<im::UserInfoItem>& items,
                     im::IMCallback<> completion) override;
  void SearchFriends(
      const im::FriendSearchParam& param,
      im::IMCallback<const std::vector<im::FriendInfo>&> completion) override;
  void AddFriend(
      const im::AddFriendParam& param,
      im::IMCallback<const im::FriendOperationResult&> completion) override;
  void DeleteFriends(
      const std::vector<std::string>& user_ids,
      const im::FriendType& type,
      im::IMCallback<const std::vector<im::FriendOperationResult>&> completion)
      override;
  void CheckFriends(const std::vector<std::string>& user_ids,
                    const im::FriendType& type,
                    im::IMCallback<const std::vector<im::FriendCheckResult>&>
                        completion) override;
  void GetFriendApplicationList(
      im::IMCallback<uint64_t, const std::vector<im::FriendApplication>&>
          completion) override;
  void SetFriendApplicationListRead(im::IMCallback<> completion) override;
  void RespondFriendAppliction(
      const im::FriendResponse& response,
      im::IMCallback<const im::FriendOperationResult&> completion) override;
  void DeleteFriendApplication(const std::string& user_id,
                               const im::FriendApplicationType& type,
                               im::IMCallback<> completion) override;
  void GetBlackList(
      im::IMCallback<const std::vector<im::FriendInfo>&> completion) override;
  void AddToBlackList(
      const std::vector<std::string>& user_ids,
      im::IMCallback<const std::vector<im::FriendOperationResult>&> completion)
      override;
  void DeleteFromBlackList(
      const std::vector<std::string>& user_ids,
      im::IMCallback<const std::vector<im::FriendOperationResult>&> completion)
      override;
  void GetFriendGroups(
      const std::vector<std::string>& group_names,
      im::IMCallback<const std::vector<im::FriendGroup>&> completion) override;
  void CreateFriendGroup(
      const std::string& group_name,
      const std::vector<std::string>& user_ids,
      im::IMCallback<const std::vector<im::FriendOperationResult>&> completion)
      override;
  void DeleteFriendGroup(const std::vector<std::string>& group_names,
                         im::IMCallback<> completion) override;
  void RenameFriendGroup(const std::string& old_name,
                         const std::string& new_name,
                         im::IMCallback<> completion) override;
  void AddFriendsToFriendGroup(
      const std::string& group_name,
      const std::vector<std::string>& user_ids,
      im::IMCallback<const std::vector<im::FriendOperationResult>&> completion)
      override;
  void DeleteFriendsFromFriendGroup(
      const std::string& group_name,
      const std::vector<std::string>& user_ids,
      im::IMCallback<const std::vector<im::FriendOperationResult>&> completion)
      override;

  void GetJoinedGroupList(
      im::IMCallback<const std::vector<im::GroupInfo>&> completion) override;
  void GetGroupsInfo(const std::vector<std::string>& group_ids,
                     im::IMCallback<const std::vector<im::GroupInfoGetResult>&>
                         completion) override;
  void SearchGroups(
      const im::GroupSearchParam& param,
      im::IMCallback<const std::vector<im::GroupInfo>&> completion) override;
  void SetGroupInfo(const im::GroupInfoModifyParam& param,
                    im::IMCallback<> completion) override;
  void SetGroupOwner(const std::string& group_id,
                     const std::string& user_id,
                     im::IMCallback<> completion) override;
  void GetGroupMemberList(
      const std::string& group_id,
      const im::GroupMemberFilterFlag& filter,
      const uint64_t& next_seq,
      im::IMCallback<const uint64_t&, const std::vector<im::GroupMemberInfo>&>
          completion) override;
  void GetGroupMembersInfo(
      const std::string& group_id,
      const std::vector<std::string>& user_ids,
      im::IMCallback<const std::vector<im::GroupMemberInfo>&> completion)
      override;
  void SetGroupMemberInfo(const im::GroupMemberInfoModifyParam& param,
                          im::IMCallback<> completion) override;
  void SearchGroupMembers(
      const im::GroupMemberSearchParam& param,
      im::IMCallback<
          const std::map<std::string, std::vector<im::GroupMemberInfo>>&>
          completion) override;
  void InviteGroupMembers(
      const std::string& group_id,
      const std::vector<std::string>& user_ids,
      const std::string& message,
      im::IMCallback<const std::vector<im::GroupMemberOperationResult>&>
          completion) override;
  // InviteGroupMembers takes the same parameter types, so recording one call in the other's
  // operation would compile.
  void DeleteGroupMembers(
      const std::string& group_id,
      const std::vector<std::string>& user_ids,
      const std::string& message,
      im::IMCallback<const std::vector<im::GroupMemberOperationResult>&>
          completion) override;
  void GetGroupOnlineMemberCount(const std::string& group_id,
                                 im::IMCallback<uint32_t> completion) override;
  void GetGroupApplicationList(
      im::IMCallback<uint64_t,
                     uint64_t,
                     const std::vector<im::GroupApplication>&> completion)
      override;
  void SetGroupApplicationListRead(im::IMCallback<> completion) override;
  void ResponseGroupApplication(const im::GroupApplication& application,
                                im::IMCallback<> completion) override;
  void InitGroupAttributes(const std::string& group_id,
                           const std::map<std::string, std::string>& attributes,
                           im::IMCallback<> completion) override;
  void UpdateGroupAttributes(
      const std::string& group_id,
      const std::map<std::string, std::string>& attributes,
      im::IMCallback<> completion) override;
  void DeleteGroupAttributes(const std::string& group_id,
                             const std::vector<std::string>& keys,
                             im::IMCallback<> completion) override;
  // The completion receives a reference to the test's map, valid during the call; the layer has to
  // copy what it keeps.
  void GetGroupAttributes(
      const std::string& group_id,
      const std::vector<std::string>& keys,
      im::IMCallback<const std::map<std::string, std::string>&> completion)
      override;

 private:
  void Note(const char* name);

  // For the engine's own state, and mutable for the const accessors. The operations do not use it,
  // so Complete does not take it.
  mutable std::mutex lock_;
  std::vector<std::string> calls_;
  std::vector<im::SDKConfig> init_configs_;
  std::vector<im::NetworkInfo> network_changes_;
  std::vector<LogLine> log_lines_;
  std::string login_user_id_;
  // The engine starts logged out with an empty user id, so a test of logged-in behavior has to
  // change both.
  im::LoginStatus login_status_ = im::LoginStatus::kUnLogined;
  std::string sdk_version_ = "5.0.0";
  uint64_t server_time_ = 0;
  uint64_t login_tiny_id_ = 0;
  im::UserInfo login_profile_;
  // A stored value and not a random source, so the values stamped on messages can repeat from run
  // to run.
  uint64_t next_random_ = 1;
  bool self_read_ = false;
  bool peer_read_ = false;
  std::vector<im::MessageKey> self_read_queries_;
  std::vector<im::MessageKey> peer_read_queries_;
  // Weak, so that a test can see an observer go when the layer lets it go; a shared pointer here
  // would hide that.
  std::weak_ptr<im::IMLogObserver> log_observer_;
  std::weak_ptr<im::IMConnectionObserver> connection_observer_;
  std::weak_ptr<im::IMUserStatusObserver> user_status_observer_;
  std::weak_ptr<im::IMRelationshipObserver> relationship_observer_;
  std::weak_ptr<im::IMGroupObserver> group_observer_;
  std::weak_ptr<im::IMConversationObserver> conversation_observer_;
  std::weak_ptr<im::IMMessageObserver> message_observer_;
};

}  // namespace testing
}  // namespace jov

#endif  // TESTS_PLATFORM_IOS_SUPPORT_FAKE_ENGINE_H_
