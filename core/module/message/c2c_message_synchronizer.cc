#include "core/module/message/c2c_message_synchronizer.h"

#include <algorithm>
#include <set>
#include <utility>

#include "base/bind.h"
#include "core/common/jov_error_code.h"
#include "core/common/log/logger.h"
#include "core/common/util/common_util.h"
#include "core/module/utility/message_encoder_codec.h"
#include "core/module/utility/message_sub_type.h"
#include "core/module/utility/module_util.h"

namespace im {
namespace message {

namespace {

using common::util::FormatString;

// Notices that the service keeps offline until the client removes them
// once delivered.
bool IsRemovableNotice(uint32_t sub_type) {
  switch (sub_type) {
    case ToWire(MessageSubType::kGroupTips):
    case ToWire(MessageSubType::kGroupSystem):
    case ToWire(MessageSubType::kFriendshipChange):
    case ToWire(MessageSubType::kFriendInfoChange):
    case ToWire(MessageSubType::kUploadLog):
    case 50:
    case ToWire(MessageSubType::kConversationSystem):
    case ToWire(MessageSubType::kGroupTips2):
    case ToWire(MessageSubType::kReadNotice):
    case ToWire(MessageSubType::kReceiptNotice):
    case ToWire(MessageSubType::kUserReceiveOptionChange):
      return true;
    default:
      return false;
  }
}

std::string PeerID(uint64_t tiny_id) {
  return "peer:" + std::to_string(tiny_id);
}

// Names one message of the service's store whatever its user ids.
std::string UnresolvedMessageID(const Message& message) {
  return FormatString("%llu-%llu-%llu-%llu-%llu",
                      static_cast<unsigned long long>(message.sender_tiny_id),
                      static_cast<unsigned long long>(message.receiver_tiny_id),
                      static_cast<unsigned long long>(message.sequence),
                      static_cast<unsigned long long>(message.random),
                      static_cast<unsigned long long>(message.client_time));
}

void LogGivenUp(const Message& message) {
  JOV_LOG(kError, FormatString("users of message cannot be named, given up|%s",
                               message.GetMessageKey().ToString().c_str()));
}

// Time order: message time, then sequence.
bool IsEarlier(const std::shared_ptr<Message>& a,
               const std::shared_ptr<Message>& b) {
  const uint64_t a_time = GetMessageTime(a.get());
  const uint64_t b_time = GetMessageTime(b.get());
  if (a_time != b_time)
    return a_time < b_time;
  return a->sequence < b->sequence;
}

// Drops the later copies of a message that several pages, or a page and
// an announced fetch, both carried.
MessageList WithoutRepeats(const MessageList& messages) {
  std::set<MessageKey> seen;
  MessageList unique;
  unique.reserve(messages.size());
  for (const std::shared_ptr<Message>& message : messages) {
    if (seen.insert(message->GetMessageKey()).second)
      unique.push_back(message);
  }
  return unique;
}

}  // namespace

// One peer of the run.
struct C2CMessageSynchronizer::Peer {
  C2CMessageInfo info;
  // Announced fetches not answered yet.
  size_t pending_fetches = 0;
};

// The synchronisation under way.
struct C2CMessageSynchronizer::Run {
  // Names the run in the answers of its steps.
  uint64_t id = 0;
  bool incremental = false;
  uint32_t busy_retries = 0;
  size_t pages = 0;
  C2CMessageSynchronizeCodec codec;
  std::map<uint64_t, Peer> peers;
  bool had_peers = false;
  // Set once the paging is over: the cookie to store when everything was
  // delivered, and whether the service holds more beyond it.
  std::string cookie;
  bool more = false;
  // Something of the run could not be delivered: the cookie stays.
  bool failed = false;
  // Users of the run could not be named because the id service could not
  // be asked (rather than answering it does not know them).
  bool names_unavailable = false;
};

C2CMessageSynchronizer::C2CMessageSynchronizer(MessageServices* services,
                                               const imbase::TickClock* clock)
    : services_(services),
      clock_(clock ? clock : imbase::DefaultTickClock::GetInstance()),
      cloud_message_(services),
      retry_timer_(clock_) {
  DETACH_FROM_SEQUENCE(sequence_checker_);
}

C2CMessageSynchronizer::~C2CMessageSynchronizer() = default;

void C2CMessageSynchronizer::SetObserver(Observer* observer) {
  observer_ = observer;
}

void C2CMessageSynchronizer::SetConversationDelegate(
    IConversationDelegate* delegate) {
  cloud_message_.SetConversationDelegate(delegate);
}

void C2CMessageSynchronizer::Init() {}

void C2CMessageSynchronizer::Uninit() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  weak_factory_.InvalidateWeakPtrs();
  cloud_message_.Uninit();
  retry_timer_.Stop();
  run_.reset();
  pending_ = false;
  pending_incremental_ = true;
  pending_from_engine_ = false;
  failing_since_ = imbase::TimeTicks();
  names_wait_.Stop();
  unresolved_runs_.clear();
}

void C2CMessageSynchronizer::Synchronize(bool incremental) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (run_) {
    JOV_LOG(kWarn, "synchronize request waits, last request is running");
    pending_incremental_ = (pending_ ? pending_incremental_ : true) &&
                           incremental;
    pending_ = true;
    pending_from_engine_ = true;
    return;
  }
  if (!observer_)
    return;
  // This run takes the place of a retry that was waiting.
  names_wait_.Stop();
  StartRun(incremental);
}

void C2CMessageSynchronizer::RequestSynchronization() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // The retry brings what the push left, as a run now would; a run now
  // that failed again would only cost requests.
  if (retry_timer_.IsRunning())
    return;
  if (run_) {
    pending_ = true;
    return;
  }
  if (!observer_)
    return;
  names_wait_.Stop();
  StartRun(true);
}

void C2CMessageSynchronizer::OnIDServiceAnswersAgain() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (!retry_timer_.IsRunning() || !names_wait_.BringForward())
    return;
  JOV_LOG(kInfo, "id service answers again, synchronize now");
  retry_timer_.Stop();
  Retry();
}

void C2CMessageSynchronizer::Retry() {
  names_wait_.OnRetry();
  if (run_ || !observer_)
    return;
  // What waited for the retry runs with it.
  const bool incremental = pending_ ? pending_incremental_ : true;
  StartRun(incremental);
}

bool C2CMessageSynchronizer::IsCurrentRun(uint64_t run_id) const {
  return run_ && run_->id == run_id;
}

C2CMessageSynchronizer::Peer* C2CMessageSynchronizer::FindPeer(
    uint64_t run_id,
    uint64_t tiny_id) {
  if (!IsCurrentRun(run_id))
    return nullptr;
  auto it = run_->peers.find(tiny_id);
  if (it == run_->peers.end()) {
    JOV_LOG(kError, FormatString("invalid tinyid %llu",
                                 static_cast<unsigned long long>(tiny_id)));
    return nullptr;
  }
  return &it->second;
}

void C2CMessageSynchronizer::StartRun(bool incremental) {
  retry_timer_.Stop();
  pending_ = false;
  pending_incremental_ = true;
  pending_from_engine_ = false;
  run_ = std::make_unique<Run>();
  run_->id = next_run_id_++;
  run_->incremental = incremental;
  services_->GetUserConfigString(
      kCookieKey,
      imbase::BindOnce(&C2CMessageSynchronizer::HandleSynchronizeCookieResponse,
                       weak_factory_.GetWeakPtr(), run_->id));
}

void C2CMessageSynchronizer::HandleSynchronizeCookieResponse(
    uint64_t run_id,
    const int& code,
    const std::string& message,
    const std::string& cookie) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (!IsCurrentRun(run_id))
    return;
  // A missing or unreadable cookie starts from the beginning: the service
  // delivers again what it has, and nothing is lost.
  run_->codec.SetEncodeParams(run_->incremental,
                              services_->IsReadReportEnabled(), 0,
                              code == common::ERR_SUCC ? cookie
                                                       : std::string());
  SendSynchronizeRequest();
}

void C2CMessageSynchronizer::SendSynchronizeRequest() {
  if (services_->GetLoginStatus() != LoginStatus::kLogined) {
    // The user is gone (logged out, switched or forced offline) while the
    // run was under way.
    LogFailureLine(common::ERR_NOT_LOGIN, "not login", "not login");
    // The next login synchronises again; no retry.
    run_.reset();
    return;
  }
  std::unique_ptr<basic::YRCopyOnWriteBuffer> body = run_->codec.Encode();
  if (!body) {
    AbortRun("encode request data failed");
    return;
  }
  services_->Send(
      kCommand, std::move(*body),
      imbase::BindOnce(&C2CMessageSynchronizer::HandleSynchronizedResponse,
                       weak_factory_.GetWeakPtr(), run_->id));
}

void C2CMessageSynchronizer::HandleSynchronizedResponse(
    uint64_t run_id,
    int code,
    const std::string& message,
    const basic::YRCopyOnWriteBuffer& body) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (!IsCurrentRun(run_id))
    return;
  if (code != common::ERR_SUCC) {
    AbortRun(FormatString("error_code:%d|error_message:%s", code,
                          message.c_str()));
    return;
  }
  std::unique_ptr<C2CMessageSynchronizeResult> result =
      run_->codec.Decode(body, services_->GetSelfTinyID());
  if (!result) {
    AbortRun("decode response data failed");
    return;
  }
  if (result->code == static_cast<uint32_t>(kBusyCode)) {
    if (run_->busy_retries < kMaxBusyRetries) {
      ++run_->busy_retries;
      SendSynchronizeRequest();
      return;
    }
    AbortRun(FormatString("receive error %d and retry count exceeds max limit",
                          kBusyCode));
    return;
  }
  if (result->code != 0) {
    AbortRun(FormatString("error_code:%u|error_message:%s", result->code,
                          result->error_message.c_str()));
    return;
  }

  run_->busy_retries = 0;
  ++run_->pages;
  run_->had_peers = run_->had_peers || !result->peers.empty();
  for (auto& [tiny_id, info] : result->peers) {
    auto [it, inserted] = run_->peers.try_emplace(tiny_id);
    if (inserted)
      it->second.info = std::move(info);
    else
      it->second.info.Merge(info);
  }
  if (!result->complete && run_->pages < kMaxPagesPerRun) {
    SendSynchronizeRequest();
    return;
  }
  run_->cookie = result->cookie;
  // A run stopped at its page limit is followed by another, when its pages
  // held anything at all.
  run_->more = !result->complete && run_->had_peers;
  if (run_->peers.empty()) {
    JOV_LOG(kDebug, "synchronize finish with no unread message");
    FinishRun();
    return;
  }
  ConvertTinyIDToUserID();
}

void C2CMessageSynchronizer::ConvertTinyIDToUserID() {
  std::set<uint64_t> tiny_ids;
  for (const auto& [tiny_id, peer] : run_->peers) {
    if (IsValidTinyID(tiny_id))
      tiny_ids.insert(tiny_id);
  }
  if (tiny_ids.empty()) {
    HandleConvertTinyIDResponse(run_->id, {}, {});
    return;
  }
  services_->GetUserIDByTinyIDReportingUnknown(
      std::move(tiny_ids),
      imbase::BindOnce(&C2CMessageSynchronizer::HandleConvertTinyIDResponse,
                       weak_factory_.GetWeakPtr(), run_->id));
}

void C2CMessageSynchronizer::HandleConvertTinyIDResponse(
    uint64_t run_id,
    const std::map<uint64_t, std::string>& ids,
    const std::set<uint64_t>& unknown) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (!IsCurrentRun(run_id))
    return;
  for (auto it = run_->peers.begin(); it != run_->peers.end();) {
    const uint64_t tiny_id = it->first;
    if (!IsValidTinyID(tiny_id)) {
      // The service's own notices: delivered without a peer to name.
      ++it;
      continue;
    }
    auto found = ids.find(tiny_id);
    if (found == ids.end() || found->second.empty()) {
      JOV_LOG(kError,
              FormatString("convert tinyid %llu to userid failed",
                           static_cast<unsigned long long>(tiny_id)));
      if (unknown.count(tiny_id) != 0 && GiveUpUnresolved(PeerID(tiny_id))) {
        // The cookie moves past what this peer left on the service.
        for (const std::shared_ptr<Message>& message : it->second.info.messages)
          LogGivenUp(*message);
        JOV_LOG(kError,
                FormatString("tinyid %llu given up with %u announced messages",
                             static_cast<unsigned long long>(tiny_id),
                             it->second.info.AnnouncedCount()));
      } else {
        // Kept on the service: the cookie stays, and a later run retries.
        run_->failed = true;
        run_->names_unavailable =
            run_->names_unavailable || unknown.count(tiny_id) == 0;
      }
      it = run_->peers.erase(it);
      continue;
    }
    if (!unresolved_runs_.empty())
      unresolved_runs_.erase(PeerID(tiny_id));
    it->second.info.user_id = found->second;
    ++it;
  }
  if (run_->peers.empty())
    JOV_LOG(kError, "all tinyid converted failed");
  ProcessUnreadMessageInfo();
  ProcessUnreadMessageList();
}

void C2CMessageSynchronizer::ProcessUnreadMessageInfo() {
  std::vector<C2CUnreadInfo> infos;
  for (const auto& [tiny_id, peer] : run_->peers) {
    if (peer.info.user_id.empty())
      continue;
    C2CUnreadInfo info;
    info.user_id = peer.info.user_id;
    info.tiny_id = tiny_id;
    info.message_read_timestamp = peer.info.message_read_timestamp;
    info.unread_message_count = peer.info.unread_message_count;
    infos.push_back(std::move(info));
  }
  if (observer_)
    observer_->OnSynchronizeC2CUnreadInfo(run_->incremental, infos);
}

void C2CMessageSynchronizer::ProcessUnreadMessageList() {
  if (run_->peers.empty()) {
    FinishRun();
    return;
  }
  std::vector<uint64_t> tiny_ids;
  for (const auto& [tiny_id, peer] : run_->peers)
    tiny_ids.push_back(tiny_id);
  // A step may answer at once and take its peer out (or end the run).
  const imbase::WeakPtr<C2CMessageSynchronizer> self =
      weak_factory_.GetWeakPtr();
  const uint64_t run_id = run_->id;
  for (uint64_t tiny_id : tiny_ids) {
    if (!self || !IsCurrentRun(run_id))
      return;
    auto it = run_->peers.find(tiny_id);
    if (it == run_->peers.end())
      continue;
    Peer* peer = &it->second;
    if (peer->info.AnnouncedCount() != 0)
      RequestCloudMessage(peer);
    else if (!peer->info.messages.empty())
      ConvertMessageTinyID(peer);
    else
      FinishPeer(tiny_id);
  }
}

void C2CMessageSynchronizer::RequestCloudMessage(Peer* peer) {
  const uint64_t tiny_id = peer->info.tiny_id;
  if (peer->info.user_id.empty()) {
    JOV_LOG(kError, FormatString("no user to fetch announced messages of "
                                 "tinyid %llu",
                                 static_cast<unsigned long long>(tiny_id)));
    ConvertMessageTinyID(peer);
    return;
  }
  const std::vector<C2CMessageInfo::Announced> announced = peer->info.announced;
  for (const C2CMessageInfo::Announced& entry : announced) {
    if (entry.count != 0)
      ++peer->pending_fetches;
  }
  const std::string user_id = peer->info.user_id;
  const imbase::WeakPtr<C2CMessageSynchronizer> self =
      weak_factory_.GetWeakPtr();
  const uint64_t run_id = run_->id;
  for (const C2CMessageInfo::Announced& entry : announced) {
    if (entry.count == 0)
      continue;
    if (!self || !IsCurrentRun(run_id))
      return;
    MessageListGetOption option;
    option.to_older_message = true;
    option.count = std::min(entry.count, kMaxAnnouncedPerPage);
    option.from_position = std::make_unique<MessageKey>(entry.from);
    cloud_message_.GetCloudMessage(
        user_id, option,
        imbase::BindOnce(&C2CMessageSynchronizer::HandleCloudMessageResponse,
                         self, run_id, tiny_id));
  }
}

void C2CMessageSynchronizer::HandleCloudMessageResponse(
    uint64_t run_id,
    uint64_t tiny_id,
    int code,
    const std::string& message,
    MessageList messages) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  Peer* peer = FindPeer(run_id, tiny_id);
  if (!peer)
    return;
  if (code != common::ERR_SUCC) {
    // What the pages carried is still delivered; the announced messages
    // come again with the old cookie.
    LogFailureLine(
        code, message,
        FormatString("error_code:%d|error_message:%s", code, message.c_str()));
    run_->failed = true;
  }
  peer->info.messages.insert(peer->info.messages.end(), messages.begin(),
                             messages.end());
  if (--peer->pending_fetches != 0)
    return;
  if (peer->info.messages.empty()) {
    FinishPeer(tiny_id);
    return;
  }
  ConvertMessageTinyID(peer);
}

void C2CMessageSynchronizer::ConvertMessageTinyID(Peer* peer) {
  const uint64_t tiny_id = peer->info.tiny_id;
  MessageList messages = WithoutRepeats(peer->info.messages);
  if (messages.empty()) {
    FinishPeer(tiny_id);
    return;
  }
  // The users the notices name are named once the dispatcher has taken
  // them: a notice it refuses costs no lookup of them.
  services_->ConvertMessageHeadTinyIDToUserID(
      std::move(messages),
      imbase::BindOnce(
          &C2CMessageSynchronizer::HandleConvertMessageTinyIDResponse,
          weak_factory_.GetWeakPtr(), run_->id, tiny_id));
}

void C2CMessageSynchronizer::HandleConvertMessageTinyIDResponse(
    uint64_t run_id,
    uint64_t tiny_id,
    MessageList messages,
    std::set<uint64_t> unknown) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  Peer* peer = FindPeer(run_id, tiny_id);
  if (!peer)
    return;
  JOV_LOG(kInfo, peer->info.ToString());
  // A message whose users cannot be named would be stored in the wrong
  // conversation: it is held back, and comes again with the old cookie.
  // One that could not be named in too many runs is given up.
  MessageList deliverable;
  deliverable.reserve(messages.size());
  for (std::shared_ptr<Message>& message : messages) {
    if (HasUnresolvedUserID(*message)) {
      const bool only_unknown = NamesOnlyUnknownUsers(*message, unknown);
      if (only_unknown && GiveUpUnresolved(UnresolvedMessageID(*message))) {
        LogGivenUp(*message);
      } else {
        run_->failed = true;
        run_->names_unavailable = run_->names_unavailable || !only_unknown;
      }
      continue;
    }
    if (!unresolved_runs_.empty())
      unresolved_runs_.erase(UnresolvedMessageID(*message));
    deliverable.push_back(std::move(message));
  }
  if (deliverable.size() != messages.size()) {
    JOV_LOG(kError, FormatString("%zu messages of tinyid %llu keep tiny ids",
                                 messages.size() - deliverable.size(),
                                 static_cast<unsigned long long>(tiny_id)));
  }
  if (deliverable.empty() || !observer_) {
    FinishPeer(tiny_id);
    return;
  }
  std::stable_sort(deliverable.begin(), deliverable.end(), &IsEarlier);
  std::vector<MessageKey> notices;
  for (const std::shared_ptr<Message>& message : deliverable) {
    if (IsRemovableNotice(message->message_sub_type))
      notices.push_back(message->GetMessageKey());
  }
  observer_->OnSynchronizeC2CMessage(
      deliverable,
      imbase::BindOnce(&C2CMessageSynchronizer::HandleMessageDelivered,
                       weak_factory_.GetWeakPtr(), run_->id, tiny_id,
                       std::move(notices)));
}

void C2CMessageSynchronizer::HandleMessageDelivered(
    uint64_t run_id,
    uint64_t tiny_id,
    std::vector<MessageKey> notices,
    int code) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (!IsCurrentRun(run_id))
    return;
  if (code != common::ERR_SUCC) {
    JOV_LOG(kError, FormatString("deliver messages of tinyid %llu failed|"
                                 "error code:%d",
                                 static_cast<unsigned long long>(tiny_id),
                                 code));
    run_->failed = true;
  } else {
    // Only what was dealt with leaves the service's store.
    RemoveSystemMessage(notices);
  }
  FinishPeer(tiny_id);
}

void C2CMessageSynchronizer::RemoveSystemMessage(
    const std::vector<MessageKey>& keys) {
  if (keys.empty())
    return;
  std::unique_ptr<basic::YRCopyOnWriteBuffer> body =
      MessageRemoveCodec::Encode(keys);
  if (!body)
    return;
  services_->Send(
      kRemoveCommand, std::move(*body),
      imbase::BindOnce(
          &C2CMessageSynchronizer::HandleSystemMessageRemoveResponse,
          weak_factory_.GetWeakPtr()));
}

void C2CMessageSynchronizer::HandleSystemMessageRemoveResponse(
    int code,
    const std::string& message,
    const basic::YRCopyOnWriteBuffer& body) {
  if (code != common::ERR_SUCC) {
    LogFailureLine(
        code, message,
        FormatString("error_code:%d|error_message:%s", code, message.c_str()));
  }
}

void C2CMessageSynchronizer::FinishPeer(uint64_t tiny_id) {
  if (!run_)
    return;
  run_->peers.erase(tiny_id);
  if (run_->peers.empty())
    FinishRun();
}

void C2CMessageSynchronizer::FinishRun() {
  std::unique_ptr<Run> run = std::move(run_);
  if (!run->failed) {
    services_->SetUserConfigString(kCookieKey, run->cookie);
    failing_since_ = imbase::TimeTicks();
  }
  // After a failure only the engine's request runs at once (a reconnect
  // may have mended it); the requests of pushes wait for the retry, which
  // brings what they left as well.
  const bool run_pending = pending_ && (!run->failed || pending_from_engine_);
  if (run_pending || !run->failed) {
    // Nothing waits for a retry any more.
    names_wait_.Stop();
  }
  if (run_pending || (!run->failed && run->more)) {
    StartRun(pending_ ? pending_incremental_ : true);
    return;
  }
  if (run->failed) {
    const imbase::TimeDelta delay =
        names_wait_.brought_forward()
            // This run cut the wait short: the wait goes on to its end.
            ? names_wait_.Resume(clock_->NowTicks())
            // When the id service answered again while the run went on,
            // what it could not name may be named now: the retry comes at
            // once.
            : names_wait_.Start(clock_->NowTicks(), RetryDelay(),
                                run->names_unavailable,
                                services_->IsIDServiceUnavailable());
    JOV_LOG(kWarn,
            FormatString("synchronize again in %lldms",
                         static_cast<long long>(delay.InMilliseconds())));
    retry_timer_.Start(FROM_HERE, delay,
                       imbase::BindOnce(&C2CMessageSynchronizer::Retry,
                                        weak_factory_.GetWeakPtr()));
  }
}

imbase::TimeDelta C2CMessageSynchronizer::RetryDelay() {
  const imbase::TimeTicks now = clock_->NowTicks();
  if (failing_since_.is_null())
    failing_since_ = now;
  // Half the time spent failing: the runs grow sparser as an outage goes
  // on, whatever else asks for them, and the first after its end comes
  // within half of it.
  const imbase::TimeDelta delay = imbase::TimeDelta::FromMicroseconds(
      (now - failing_since_).InMicroseconds() / 2);
  return std::clamp(delay,
                    imbase::TimeDelta::FromSeconds(kFirstRetryDelaySeconds),
                    imbase::TimeDelta::FromSeconds(kMaxRetryDelaySeconds));
}

bool C2CMessageSynchronizer::GiveUpUnresolved(const std::string& id) {
  const imbase::TimeTicks now = clock_->NowTicks();
  auto it = unresolved_runs_.find(id);
  if (it == unresolved_runs_.end()) {
    // Entries of what went away otherwise are dropped all at once.
    if (unresolved_runs_.size() >= kMaxUnresolvedTracked)
      unresolved_runs_.clear();
    it = unresolved_runs_.emplace(id, Unresolved{0, now}).first;
  }
  Unresolved& unresolved = it->second;
  if (unresolved.runs < kMaxUnresolvedRuns)
    ++unresolved.runs;
  if (unresolved.runs < kMaxUnresolvedRuns ||
      now - unresolved.first <
          imbase::TimeDelta::FromSeconds(kMinUnresolvedSeconds)) {
    return false;
  }
  unresolved_runs_.erase(it);
  return true;
}

void C2CMessageSynchronizer::AbortRun(const std::string& reason) {
  JOV_LOG(kError, reason);
  run_->peers.clear();
  run_->failed = true;
  FinishRun();
}

}  // namespace message
}  // namespace im
