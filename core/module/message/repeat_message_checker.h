#ifndef CORE_MODULE_MESSAGE_REPEAT_MESSAGE_CHECKER_H_
#define CORE_MODULE_MESSAGE_REPEAT_MESSAGE_CHECKER_H_

#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <set>
#include <string>

#include "base/callback.h"
#include "base/memory/weak_ptr.h"
#include "base/sequence_checker.h"
#include "core/include/im_message.h"

namespace im {
namespace message {

class MessageStorage;

// Tells whether a message that arrives from the service was seen before:
// from the newest client and server times seen (watermarks), a set of the
// keys seen recently, and, for what neither settles, the stored rows.
//
// A message newer on both times than everything seen is new without a look
// at the database (once the newest stored times are loaded; the first check
// after Init starts that load and does not wait for it). A message from
// long polling is settled by the watermarks and the key set alone. Every
// key checked is added to the set right after its check starts, so that a
// second copy that comes before the database answers is found there. The
// set holds at most 999 keys: at 1000 the first 500 in key order go.
//
// Keys are the same message when neither orders before the other
// (MessageKeyComparator): a group message of the user's own is known by its
// client time, random and group id, as its sender registers it before the
// service has given it a sequence.
//
// Logic thread only.
class RepeatMessageChecker {
 public:
  using CheckCallback = imbase::OnceCallback<
      void(const int& code, const std::string& message, bool repeated)>;

  // The order of keys, and so which keys name the same message.
  struct MessageKeyComparator {
    bool operator()(const MessageKey& a, const MessageKey& b) const;
  };

  // The set is cut back when it reaches this many keys ...
  static constexpr size_t kMaxKeys = 1000;
  // ... to this many.
  static constexpr size_t kKeptKeys = 500;

  RepeatMessageChecker();
  RepeatMessageChecker(const RepeatMessageChecker&) = delete;
  RepeatMessageChecker& operator=(const RepeatMessageChecker&) = delete;
  virtual ~RepeatMessageChecker();

  // Both forget every key and time, and answers of loads started before.
  void Init();
  void Uninit();
  void SetMessageStorage(std::weak_ptr<MessageStorage> storage);

  // Answers |callback| exactly once (at once, or when the database has
  // answered); a storage that is gone answers 7010 "invalid MessageStorage"
  // and not repeated.
  void IsRepeatMessage(const MessageKey& key,
                       CheckCallback callback,
                       bool from_long_polling);
  // Registers a key as seen: the sender does so for every message it sends,
  // so that the service's copy of it is recognised.
  void AppendMessage(const MessageKey& key);
  // Forgets a key, for a message whose storing failed: a later delivery of
  // it is then not taken for a copy of a stored one.
  void RemoveMessage(const MessageKey& key);

  bool ContainsForTesting(const MessageKey& key) const {
    return keys_.count(key) != 0;
  }
  size_t KeyCountForTesting() const { return keys_.size(); }
  bool IsLoadedForTesting() const { return loaded_; }

 private:
  void AppendMessageKey(const MessageKey& key);
  void IsMessageExist(const MessageKey& key, CheckCallback callback);
  static void NotifyResult(CheckCallback callback,
                           const int& code,
                           const std::string& message,
                           bool repeated);
  void GetNewestMessageTime();
  void HandleGetNewestMessageTimeResponse(const int& code,
                                          const std::string& message,
                                          uint64_t newest_client_time,
                                          uint64_t newest_server_time);
  bool IsNewerThanSeen(const MessageKey& key) const;

  uint64_t newest_client_time_ = 0;
  uint64_t newest_server_time_ = 0;
  bool loaded_ = false;
  bool loading_ = false;
  std::set<MessageKey, MessageKeyComparator> keys_;
  std::weak_ptr<MessageStorage> storage_;
  SEQUENCE_CHECKER(sequence_checker_);
  // Invalidated by Init and Uninit: loads of another login are dropped.
  imbase::WeakPtrFactory<RepeatMessageChecker> weak_factory_{this};
};

}  // namespace message
}  // namespace im

#endif  // CORE_MODULE_MESSAGE_REPEAT_MESSAGE_CHECKER_H_
