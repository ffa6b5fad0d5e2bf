#ifndef CORE_MODULE_RELATIONSHIP_USER_RECEIVE_MESSAGE_OPTION_H_
#define CORE_MODULE_RELATIONSHIP_USER_RECEIVE_MESSAGE_OPTION_H_

#include <stddef.h>
#include <stdint.h>

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "base/callback.h"
#include "base/memory/weak_ptr.h"
#include "base/sequence_checker.h"
#include "core/basic/yr_copy_on_write_buffer.h"
#include "core/include/im_def.h"
#include "core/include/im_message.h"
#include "core/module/utility/pending_completions.h"

namespace im {
namespace relationship {

class RelationshipServices;

// The logged-in user's receive option for each one-to-one peer: receive
// (1), do not receive (2), receive without offline push (3). Only options
// other than 1 are held; a peer not held has option 1. The options live in
// memory for synchronous queries, with a copy in the user's configuration
// (value key kValueKey, synchronisation sequence kSequenceKey).
//
// They change in three ways, each announced with event 10020 (the peers
// whose option changes, with their new option) before the map changes:
// - SetUserReceiveMessageOption: the peers are converted to tiny ids and
//   the option is set on the service; once it took it, the peers that were
//   sent take the option (peers that did not convert are left as they are).
//   Answers 0 "OK"; 6017 "invalid user list" for no peer; 6017 "convert
//   userid to tinyid failed" when none converts (nothing is sent); or the
//   transport's or the service's failure (nothing changes).
// - SynchronizeUserReceiveMessageOption (after login and reconnect): the
//   service answers, for the stored sequence, the complete list of peers
//   with an option other than 1 and a new sequence, or no peer and the
//   same sequence when nothing changed. A complete list replaces the
//   options and its sequence is stored with them. When a peer of the list
//   cannot be named by a user id for now, the named peers are applied one
//   by one, nobody else loses an option, and the sequence stays, so that
//   the next synchronisation asks again. A newer synchronisation supersedes
//   an older one still waiting.
// - A change made on another device arrives as a notice whose element
//   (type 21) names peers and their new option; only notices from the
//   service are obeyed.
//
// Init reads the stored copy. A change that comes before it is read is
// applied at once (and announced whatever the option was) and merged into
// the stored copy when it arrives; the stored copy is written only from
// then on, so that it is never replaced by a partial one. A copy whose
// encoding passes kStoredCopyLimit bytes is logged, and stored all the same
// when the configuration takes it (up to its string limit).
//
// Uninit forgets the options, answers a set under way with 6222 and drops
// every late answer: nothing of one login reaches the next.
//
// Owned by the relationship manager; logic thread only.
class UserReceiveMessageOption {
 public:
  using OptionMap = std::map<std::string, UserMessageReceiveOption>;
  using ResultCallback =
      imbase::OnceCallback<void(const int& code, const std::string& message)>;

  static constexpr char kGetCommand[] =
      "im_open_msg.get_peer_mute_notifications";
  static constexpr char kSetCommand[] =
      "im_open_msg.set_peer_mute_notifications";
  static constexpr char kValueKey[] = "user_receive_message_option_value_key_";
  static constexpr char kSequenceKey[] =
      "user_receive_message_option_sequece_key_";
  static constexpr size_t kStoredCopyLimit = 10240;

  // |services| must outlive the object.
  explicit UserReceiveMessageOption(RelationshipServices* services);
  UserReceiveMessageOption(const UserReceiveMessageOption&) = delete;
  UserReceiveMessageOption& operator=(const UserReceiveMessageOption&) = delete;
  virtual ~UserReceiveMessageOption();

  void Init();
  void Uninit();

  void SynchronizeUserReceiveMessageOption();
  void SetUserReceiveMessageOption(const std::set<std::string>& user_ids,
                                   UserMessageReceiveOption option,
                                   ResultCallback callback);
  // One entry per user id.
  OptionMap QueryUserReceiveMessageOption(
      const std::set<std::string>& user_ids) const;

 private:
  void OnGetLocalMessageReceiveOption(const int& code,
                                      const std::string& message,
                                      const std::string& value);
  void OnUserReceiveMessageOptionNotify(MessageSource source,
                                        std::shared_ptr<Message> message);

  void OnGetLocalMessageReceiveOptionSequence(uint64_t sync,
                                              const int& code,
                                              const std::string& message,
                                              const uint64_t& sequence);
  void HandleGetMessageReceiveOptionResponse(
      uint64_t sync,
      uint64_t sent_sequence,
      int code,
      const std::string& message,
      const basic::YRCopyOnWriteBuffer& body);
  void HandleTinyIDConvertResponse(
      uint64_t sync,
      uint64_t sequence,
      std::map<uint64_t, UserMessageReceiveOption> options,
      const std::map<uint64_t, std::string>& user_ids);
  // The service's complete list.
  void ReplaceLocalMessageReceiveOption(uint64_t sequence,
                                        const OptionMap& options);

  void HandleUserIDConvertResponse(
      CompletionId<> id,
      UserMessageReceiveOption option,
      const std::map<std::string, uint64_t>& tiny_ids);
  void HandleSetMessageReceiveOptionResponse(
      CompletionId<> id,
      OptionMap sent,
      int code,
      const std::string& message,
      const basic::YRCopyOnWriteBuffer& body);

  // A partial change.
  void UpdateLocalMessageReceiveOption(const OptionMap& options);
  // Event 10020 with |changes|, when there are any.
  static void Announce(const OptionMap& changes);
  // Writes the options (and |sequence|, when given) to the configuration.
  void Store(std::optional<uint64_t> sequence);

  RelationshipServices* const services_;
  bool inited_ = false;
  // Whether the stored copy of this login has been read.
  bool loaded_ = false;
  OptionMap options_;
  // Before the stored copy is read: the changes made since Init, to lay
  // over it.
  OptionMap changed_before_load_;
  // Names the latest synchronisation.
  uint64_t sync_ = 0;
  PendingCompletions set_callbacks_;

  SEQUENCE_CHECKER(sequence_checker_);
  imbase::WeakPtrFactory<UserReceiveMessageOption> weak_factory_{this};
};

}  // namespace relationship
}  // namespace im

#endif  // CORE_MODULE_RELATIONSHIP_USER_RECEIVE_MESSAGE_OPTION_H_
