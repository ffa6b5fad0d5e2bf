/*
 * Reads and writes group attributes through the service and keeps a cache of them per group. A
 * call from the host needs a member key from the delegate and room in the frequency window before
 * its request goes out; the cache changes only once the reply reports success. Change notices are
 * turned into internal reads or direct cache edits, after which the observer is told the group's
 * whole set. An entry is created only from a full set, by an init or a full read, and partial
 * results are merged only into an entry that exists. Uninit drops the cache and answers whatever
 * still waits.
 */
#include "core/module/group/group_attribute_logic.h"

#include <utility>

#include "base/bind.h"
#include "core/common/jov_error_code.h"
#include "core/common/log/logger.h"
#include "core/module/group/codec/group_codec_util.h"
#include "core/module/group/group_util.h"

namespace im {
namespace group {

namespace {

constexpr char kNoKey[] = "no recent member key";
constexpr char kFrequencyLimit[] = "api call exceeds frequency limit";

}  // namespace

GroupAttributeLogic::GroupAttribute::GroupAttribute() = default;
GroupAttributeLogic::GroupAttribute::GroupAttribute(
    const GroupAttribute& other) = default;
GroupAttributeLogic::GroupAttribute::~GroupAttribute() = default;

GroupAttributeLogic::GroupAttributeLogic(GroupServices* services)
    : services_(services) {
  DETACH_FROM_SEQUENCE(sequence_checker_);
}

GroupAttributeLogic::~GroupAttributeLogic() = default;

// Starting runs the same cleanup as stopping, so no entry or waiting call of an earlier login is
// carried into the new one.
void GroupAttributeLogic::Init() {
  Uninit();
}

void GroupAttributeLogic::Uninit() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // Invalidating first keeps late replies from refilling the cache after it is cleared. It also
  // disarms the reads started by notices: their callbacks are bound to weak pointers, so AnswerAll
  // does not lead to a call of the observer.
  weak_factory_.InvalidateWeakPtrs();
  DeleteAllGroupAttributes();
  completions_.AnswerAll(common::ERR_PENDING_REQUEST_ABORTED,
                         kAbortedByUninitMessage);
}

void GroupAttributeLogic::SetDelegate(Delegate* delegate) {
  delegate_ = delegate;
}

void GroupAttributeLogic::SetGroupObserver(
    std::weak_ptr<IMGroupObserver> observer) {
  group_observer_ = std::move(observer);
}

// The pointer leads into the cache and is valid only until the entry is replaced or erased.
const GroupAttributeLogic::Attributes* GroupAttributeLogic::CachedForTesting(
    const std::string& group_id) const {
  auto it = cache_.find(group_id);
  return it == cache_.end() ? nullptr : &it->second.attributes;
}

bool GroupAttributeLogic::GetKey(const std::string& group_id,
                                 std::string* key) {
  // The key is left empty on every failure, and an empty key from the delegate counts as one, so
  // callers need to test only the return value.
  key->clear();
  if (!delegate_ || !delegate_->GetRecentMemberKey(group_id, key) ||
      key->empty()) {
    key->clear();
    return false;
  }
  return true;
}

// Counts calls in a fixed window, with separate windows for reads and writes that are shared by
// all groups. The references pick the pair to update, so the code below serves both kinds.
bool GroupAttributeLogic::CheckFrequencyLimit(bool read) {
  uint64_t& start = read ? read_window_start_ : write_window_start_;
  uint32_t& count = read ? read_count_ : write_count_;
  const uint32_t limit = read ? kMaxReadsPerWindow : kMaxWritesPerWindow;
  const uint64_t now = services_->GetSyncTimeInMS();
  // The first call opens the window at its own time and then falls through to be counted below,
  // taking the count from 0 to 1.
  if (start == 0)
    start = now;
  // The call that finds the window over opens the next one and is its first, hence a count of 1
  // and not 0. For a window opened at time s, this happens from s + kLimitWindowMs on, that moment
  // included.
  if (now >= start + kLimitWindowMs) {
    start = now;
    count = 1;
    return true;
  }
  // A refused call is not counted and does not move the window, so retrying does not extend the
  // wait.
  if (count >= limit)
    return false;
  ++count;
  return true;
}

// ---- Writes ----

void GroupAttributeLogic::InitGroupAttributes(const std::string& group_id,
                                              const Attributes& attributes,
                                              GroupCallback<> callback) {
  SendWrite(Write::kInit, group_id, attributes, {}, std::move(callback));
}

void GroupAttributeLogic::UpdateGroupAttributes(const std::string& group_id,
                                                const Attributes& attributes,
                                                GroupCallback<> callback) {
  SendWrite(Write::kUpdate, group_id, attributes, {}, std::move(callback));
}

void GroupAttributeLogic::DeleteGroupAttributes(
    const std::string& group_id,
    const std::vector<std::string>& keys,
    GroupCallback<> callback) {
  // An empty key list means all attributes: it is sent as a clear, not as a delete that names
  // nothing.
  SendWrite(keys.empty() ? Write::kClear : Write::kDelete, group_id, {}, keys,
            std::move(callback));
}

void GroupAttributeLogic::SendWrite(Write write,
                                    const std::string& group_id,
                                    const Attributes& attributes,
                                    const std::vector<std::string>& keys,
                                    GroupCallback<> callback) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  std::string key;
  // The key is checked before the limit, so a call for a group without a key uses up none of the
  // window. Both refusals run the callback directly, as it is not yet held in completions_.
  if (!GetKey(group_id, &key)) {
    std::move(callback).Run(kServerNotGroupMember, kNoKey);
    return;
  }
  if (!CheckFrequencyLimit(false)) {
    std::move(callback).Run(common::ERR_API_FREQUENCY_LIMIT, kFrequencyLimit);
    return;
  }
  std::unique_ptr<basic::YRCopyOnWriteBuffer> body;
  // Init and update share this command and differ in the body; the two deleting cases replace it.
  const char* command = kSetAttributeCommand;
  switch (write) {
    case Write::kInit:
      body = codec_.EncodeInitRequest(group_id, key, attributes);
      break;
    case Write::kUpdate:
      body = codec_.EncodeUpdateRequest(group_id, key, attributes);
      break;
    case Write::kDelete:
      command = kDeleteAttributeCommand;
      body = codec_.EncodeDeleteRequest(group_id, key, keys);
      break;
    case Write::kClear:
      command = kDeleteAttributeCommand;
      body = codec_.EncodeClearRequest(group_id, key);
      break;
  }
  const auto completion = completions_.Hold(std::move(callback));
  // The attributes and keys travel with the callback because the reply handler applies them to the
  // cache; the reply is decoded for its result only.
  services_->Send(
      command, std::move(*body),
      imbase::BindOnce(&GroupAttributeLogic::HandleWriteResponse,
                       weak_factory_.GetWeakPtr(), write, group_id, attributes,
                       keys, completion));
}

void GroupAttributeLogic::HandleWriteResponse(
    Write write,
    std::string group_id,
    Attributes attributes,
    std::vector<std::string> keys,
    CompletionId<> completion,
    int code,
    const std::string& message,
    const basic::YRCopyOnWriteBuffer& body) {
  const ReplyOutcome outcome = ReadReply(
      code, message, [&] { return codec_.DecodeResultResponse(body); });
  // A failed write leaves the cache as it was.
  if (outcome.code != 0) {
    completions_.Answer<>(completion, outcome.code, outcome.message);
    return;
  }
  // The entry is looked up now and not when the request was sent, since notices, other replies or
  // a local delete may have changed the cache in between.
  auto it = cache_.find(group_id);
  switch (write) {
    case Write::kInit: {
      // The written set replaces whatever was cached, so names missing from it disappear. This
      // case also creates an entry where there was none.
      GroupAttribute entry;
      entry.group_id = group_id;
      entry.attributes = std::move(attributes);
      cache_[group_id] = std::move(entry);
      break;
    }
    case Write::kUpdate:
      // A group that is not cached stays so: an entry made from the updated names alone would
      // later pass for the full set.
      if (it != cache_.end()) {
        for (const auto& [name, value] : attributes)
          it->second.attributes[name] = value;
      }
      break;
    case Write::kDelete:
      if (it != cache_.end()) {
        for (const std::string& name : keys)
          it->second.attributes.erase(name);
      }
      break;
    case Write::kClear:
      if (it != cache_.end())
        cache_.erase(it);
      break;
  }
  // The cache is brought up to date first, so a callback that calls back in meets the new state.
  completions_.Answer<>(completion, 0, kOKMessage);
}

// ---- Reads ----

void GroupAttributeLogic::GetGroupAttributes(
    const std::string& group_id,
    const std::vector<std::string>& keys,
    AttributesCallback callback,
    bool internal) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  std::string key;
  if (!GetKey(group_id, &key)) {
    std::move(callback).Run(kServerNotGroupMember, kNoKey, Attributes());
    return;
  }
  // Reads caused by notices neither fail at the limit nor count towards it, which leaves the
  // window to the host's calls.
  if (!internal && !CheckFrequencyLimit(true)) {
    std::move(callback).Run(common::ERR_API_FREQUENCY_LIMIT, kFrequencyLimit,
                            Attributes());
    return;
  }
  auto it = cache_.find(group_id);
  const uint64_t number = it == cache_.end() ? 0 : it->second.number;
  // The flag is bound to the reply as well, because the full and the selective read have different
  // decoders and different effects on the cache.
  const bool all = keys.empty();
  std::unique_ptr<basic::YRCopyOnWriteBuffer> body =
      all ? codec_.EncodeGetAllAttributeRequest(group_id, key, number)
          : codec_.EncodeGetSpecialAttributeRequest(group_id, key, number,
                                                    keys);
  const auto completion = completions_.Hold(std::move(callback));
  services_->Send(
      kGetAttributeCommand, std::move(*body),
      imbase::BindOnce(&GroupAttributeLogic::HandleGroupAttributesGetResponse,
                       weak_factory_.GetWeakPtr(), group_id, all, completion));
}

void GroupAttributeLogic::HandleGroupAttributesGetResponse(
    std::string group_id,
    bool all,
    CompletionId<const Attributes&> completion,
    int code,
    const std::string& message,
    const basic::YRCopyOnWriteBuffer& body) {
  Attributes attributes;
  const ReplyOutcome outcome = ReadReply(code, message, [&] {
    return all ? codec_.DecodeGetAllAttributeResponse(body, &attributes)
               : codec_.DecodeGetSpecialAttributeResponse(body, &attributes);
  });
  if (outcome.code != 0) {
    completions_.Answer<const Attributes&>(completion, outcome.code,
                                           outcome.message, Attributes());
    return;
  }
  // A full read replaces the entry. A selective one is merged: with a=1 and b=2 cached, a reply of
  // b=3 gives a=1 and b=3. If the group is not cached, the values go to the caller only.
  if (all) {
    GroupAttribute entry;
    entry.group_id = group_id;
    // Copied and not moved, as the completion below still needs the attributes.
    entry.attributes = attributes;
    cache_[group_id] = std::move(entry);
  } else if (auto it = cache_.find(group_id); it != cache_.end()) {
    for (const auto& [name, value] : attributes)
      it->second.attributes[name] = value;
  }
  completions_.Answer<const Attributes&>(completion, 0, kOKMessage,
                                         attributes);
}

// ---- The cache ----

void GroupAttributeLogic::DeleteGroupAttributes(const std::string& group_id) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // Only the local entry goes and nothing is sent to the service, unlike the overload that takes
  // keys. The next notice for this group then leads to a full read.
  cache_.erase(group_id);
}

void GroupAttributeLogic::DeleteAllGroupAttributes() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  cache_.clear();
}

// ---- Notices ----

void GroupAttributeLogic::ProcessGroupAttributeNotify(
    const std::string& group_id,
    GroupAttributeChangeType type,
    uint64_t number,
    const std::vector<std::string>& keys) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  auto it = cache_.find(group_id);
  // Without an entry there is nothing to edit, so any type of notice leads to a full read, as a
  // reset does. Past this block the iterator is known to be valid.
  if (it == cache_.end() || type == GroupAttributeChangeType::kReset) {
    GetGroupAttributes(group_id, {},
                       imbase::BindOnce(&GroupAttributeLogic::OnGetGroupAttributes,
                                        weak_factory_.GetWeakPtr(), group_id),
                       true);
    return;
  }
  switch (type) {
    case GroupAttributeChangeType::kUpdate:
      // The notice names the changed keys without their values, so these are fetched. Empty keys
      // make this a full read.
      GetGroupAttributes(
          group_id, keys,
          imbase::BindOnce(&GroupAttributeLogic::OnGetGroupAttributes,
                           weak_factory_.GetWeakPtr(), group_id),
          true);
      break;
    case GroupAttributeChangeType::kClear:
      // The iterator is dead after the erase, so the observer is given a fresh empty set.
      cache_.erase(it);
      NotifyAttributeChanged(group_id, Attributes());
      break;
    case GroupAttributeChangeType::kDelete: {
      for (const std::string& name : keys)
        it->second.attributes.erase(name);
      // A copy is passed on because the observer may call back in and change or erase the entry
      // while it still uses the set.
      const Attributes remaining = it->second.attributes;
      NotifyAttributeChanged(group_id, remaining);
      break;
    }
    // Other types change nothing and are not reported.
    default:
      break;
  }
}

void GroupAttributeLogic::OnGetGroupAttributes(std::string group_id,
                                               const int& code,
                                               const std::string& message,
                                               const Attributes& attributes) {
  // A failed read is not reported to the observer, and the cache keeps its earlier values.
  if (code != 0)
    return;
  // The read's reply has been merged into the cache before this runs, so the entry gives the whole
  // set even when only some keys were fetched. If the entry is gone by then, for example after a
  // clear, nothing is reported.
  auto it = cache_.find(group_id);
  if (it == cache_.end())
    return;
  const Attributes all = it->second.attributes;
  NotifyAttributeChanged(group_id, all);
}

void GroupAttributeLogic::NotifyAttributeChanged(const std::string& group_id,
                                                 const Attributes& attributes) {
  // The observer is not owned here. Locking keeps it alive for the length of the call, and one
  // that no longer exists is skipped.
  if (std::shared_ptr<IMGroupObserver> observer = group_observer_.lock())
    observer->OnGroupAttributeChanged(group_id, attributes);
}

}  // namespace group
}  // namespace im
