/*
 * Runs connect cycles: it picks a source of server addresses, tries the addresses in parallel and
 * gives the first channel that connects to the observer. ChooseBestChannel opens a cycle, the
 * chosen lists meet in ConnectIPList, and each attempt passes through DelayToConnect, DoConnect
 * and OnConnectComplete. channel_items_ holds attempts that are running or delayed, waiting_ the
 * addresses without a free place; a cycle fails once both are empty. OnCycleFailed then starts
 * another cycle or, at the limit, reports the failure. Cancel ends a cycle without a report, and
 * choosing_ tells late address lists that nobody wants them.
 */
#include "core/common/longconnection/channel_switcher.h"

#include <set>
#include <utility>

#include "base/bind.h"
#include "core/common/http/http_client.h"
#include "core/common/http/url_parser.h"
#include "core/common/jov_error_code.h"
#include "core/common/log/logger.h"
#include "core/common/longconnection/connection_report.h"
#include "core/common/status_center.h"
#include "core/common/systemconfig/system_config.h"
#include "core/common/util/common_util.h"

namespace im {
namespace common {

namespace {

std::string SourceText(IPSource source) {
  return util::ConvertIPSource(static_cast<int>(source));
}

std::string ReasonText(ConnectReason reason) {
  return util::ConvertConnectReason(static_cast<int>(reason));
}

// An unset end point becomes an empty string, which the reports and the list log take as it is.
std::string EndPointText(const imnet::IPEndPoint& end_point) {
  return end_point.address().IsValid() ? end_point.ToString() : std::string();
}

}  // namespace

ChannelSwitcher::ChannelItem::ChannelItem(const imbase::TickClock* clock)
    : timer(clock) {}
ChannelSwitcher::ChannelItem::~ChannelItem() = default;

ChannelSwitcher::ChannelSwitcher(const imbase::TickClock* clock)
    : clock_(clock ? clock : imbase::DefaultTickClock::GetInstance()),
      http_client_(std::make_unique<HttpClient>()) {
  DETACH_FROM_SEQUENCE(sequence_checker_);
}

// Cancel checks the sequence, so a switcher must be destroyed on the one it was used on.
ChannelSwitcher::~ChannelSwitcher() {
  Cancel();
}

// Null is accepted: the result of a cycle is then dropped, a connected channel included.
void ChannelSwitcher::SetObserver(IChannelSwitcherObserver* observer) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  observer_ = observer;
}

void ChannelSwitcher::SetServerAddressSettings(
    const ServerAddressSettings& settings) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  settings_ = settings;
}

// Only kServerPush changes the choice made in ChooseIPSource. The wish lasts until a cycle fails
// and is retried, which sets the value to kHttpDns.
void ChannelSwitcher::SetPriorIPSource(IPSource source) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  prior_ip_source_ = source;
}

// Starts a cycle, either for the owner or as a retry from OnCycleFailed. Attempts still running
// from an earlier cycle are not stopped here; that is what Cancel does.
void ChannelSwitcher::ChooseBestChannel(ConnectReason reason) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  choosing_ = true;
  // Channel ids start at 1, so 0 means that no pushed address has been sent ahead in this cycle.
  first_push_channel_id_ = 0;
  first_push_end_point_ = imnet::IPEndPoint();
  // Kept in the status center because OnConnectComplete and OnCycleFailed read it back, for their
  // reports and to retry with the same reason.
  StatusCenter::GetInstance()->SetIntValue(kStatusConnectReason,
                                           static_cast<int64_t>(reason));
  const IPSource source = ChooseIPSource();
  SystemConfig* config = SystemConfig::GetInstance();
  // Begins the text anew for each cycle. PrintIPList appends the address lists, and the success
  // and probe reports then carry the whole story in one line.
  choose_log_ = util::FormatString(
      "choose best channel|net_type:%s|net_id:%s|reason:%s|ip_source:%s|is_"
      "first_push_ip_prior:%s",
      util::ConvertNetworkType(config->GetNetworkType()).c_str(),
      config->GetNetworkID().c_str(), ReasonText(reason).c_str(),
      SourceText(source).c_str(),
      util::ConvertBool(config->IsFirstPushIPPrior()).c_str());
  JOV_LOG(kInfo, choose_log_);

  // The three lookups deliver their addresses through a callback; the other sources have them at
  // hand and connect right away.
  switch (source) {
    case IPSource::kHttpDns:
      GetIPListFromHttpDNS(
          imbase::BindOnce(&ChannelSwitcher::OnHttpDNSCompleted, AsWeakPtr()));
      return;
    case IPSource::kAnycast:
      GetIPListFromAnycast(
          imbase::BindOnce(&ChannelSwitcher::OnAnycastCompleted, AsWeakPtr()));
      return;
    case IPSource::kLocalDns:
      GetIPListFromLocalDNS(
          imbase::BindOnce(&ChannelSwitcher::OnLocalDNSCompleted, AsWeakPtr()));
      return;
    case IPSource::kServerPush:
      // Passed as the pushed list rather than the plain one, so the first address can get its head
      // start.
      ConnectIPList({}, GetIPListFromPush(), IPSource::kServerPush);
      return;
    case IPSource::kHardCode:
      ConnectIPList(GetIPListFromHardCode(), {}, IPSource::kHardCode);
      return;
    case IPSource::kTest:
      ConnectIPList(GetIPListFromTest(), {}, IPSource::kTest);
      return;
    case IPSource::kPrivateCloud:
      ConnectIPList(config->GetPrivateIPList(), {}, IPSource::kPrivateCloud);
      return;
  }
}

// The pushed list is fetched when the lookup answers, not when it starts, so it belongs to the
// network in use at that moment.
void ChannelSwitcher::OnHttpDNSCompleted(
    const std::vector<imnet::IPEndPoint>& list,
    IPSource source) {
  ConnectIPList(list, GetIPListFromPush(), source);
}

void ChannelSwitcher::OnAnycastCompleted(
    const std::vector<imnet::IPEndPoint>& list,
    IPSource source) {
  ConnectIPList(list, GetIPListFromPush(), source);
}

// Local DNS addresses are tried alone, without the pushed ones that the HTTP DNS and anycast
// answers are joined with.
void ChannelSwitcher::OnLocalDNSCompleted(
    const std::vector<imnet::IPEndPoint>& list,
    IPSource source) {
  ConnectIPList(list, {}, source);
}

// Drops the whole cycle without telling the observer; a closed channel does not run its connect
// callback. Clearing choosing_ stops a lookup answer that still arrives, since ConnectIPList tests
// it. retry_count_ is kept, so earlier failures still count towards the limit.
void ChannelSwitcher::Cancel() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  for (auto& entry : channel_items_) {
    entry.second->timer.Stop();
    entry.second->channel->Close();
  }
  channel_items_.clear();
  waiting_.clear();
  choosing_ = false;
  lookup_weak_factory_.InvalidateWeakPtrs();
}

// The first match wins, so the order is the rule: a private list beats everything, and an IPv6
// network uses local DNS even when pushed addresses are preferred. After a failed cycle the
// preference is kHttpDns, yet anycast still comes first where it is enabled.
IPSource ChannelSwitcher::ChooseIPSource() {
  SystemConfig* config = SystemConfig::GetInstance();
  if (!config->GetPrivateIPList().empty())
    return IPSource::kPrivateCloud;
  if (config->IsTestEnviromentEnabled())
    return IPSource::kTest;
  if (config->GetIPType() == IPType::kIPv6)
    return IPSource::kLocalDns;
  if (prior_ip_source_ == IPSource::kServerPush &&
      !config->GetPublicIPList(config->GetNetworkID()).push_list.empty()) {
    return IPSource::kServerPush;
  }
  if (config->IsAnycastEnabled())
    return IPSource::kAnycast;
  return IPSource::kHttpDns;
}

// Call it only after choose_log_ has been started for the cycle, because PrintIPList appends to
// that text.
std::vector<imnet::IPEndPoint> ChannelSwitcher::GetIPListFromPush() {
  SystemConfig* config = SystemConfig::GetInstance();
  std::vector<imnet::IPEndPoint> list =
      config->GetPublicIPList(config->GetNetworkID()).push_list;
  PrintIPList(list, IPSource::kServerPush);
  return list;
}

// Merges both lists and starts the attempts. With the push preference on, pushed addresses
// (invalid, A, B) and a list (B, C) start A at once, then B and C after kFirstPushHeadStartMs,
// with B tried once. With it off, A, B and C all start without delay.
void ChannelSwitcher::ConnectIPList(
    const std::vector<imnet::IPEndPoint>& list,
    const std::vector<imnet::IPEndPoint>& pushed,
    IPSource source) {
  if (!choosing_) {
    JOV_LOG(kWarn, "Has been canceled");
    return;
  }
  auto usable = [](const imnet::IPEndPoint& end_point) {
    if (end_point.address().IsValid())
      return true;
    JOV_LOG(kWarn, "connect ip list|drop an address that is no ip literal");
    return false;
  };

  // The set removes duplicates between the two lists; it also means attempts start in the sort
  // order of the end points, not in the order received.
  std::set<imnet::IPEndPoint> end_points;
  for (const imnet::IPEndPoint& end_point : list) {
    if (usable(end_point))
      end_points.insert(end_point);
  }
  int64_t delay_ms = 0;
  bool started_first_push = false;
  if (!pushed.empty() && SystemConfig::GetInstance()->IsFirstPushIPPrior()) {
    size_t index = 0;
    // The first usable pushed address goes ahead of the others.
    for (; index < pushed.size(); ++index) {
      if (usable(pushed[index]))
        break;
    }
    if (index < pushed.size()) {
      first_push_end_point_ = pushed[index];
      first_push_channel_id_ = DelayToConnect(first_push_end_point_, 0);
      started_first_push = true;
      delay_ms = kFirstPushHeadStartMs;
      ++index;
    }
    for (; index < pushed.size(); ++index) {
      if (usable(pushed[index]))
        end_points.insert(pushed[index]);
    }
  } else {
    for (const imnet::IPEndPoint& end_point : pushed) {
      if (usable(end_point))
        end_points.insert(end_point);
    }
  }
  // The delay reaches only the addresses that get a place now. Those that wait start later without
  // one, when another attempt has failed.
  for (const imnet::IPEndPoint& end_point : end_points)
    StartOrWait(end_point, delay_ms);

  std::string slot = SourceText(source);
  if (!pushed.empty())
    slot += "+" + SourceText(IPSource::kServerPush);
  StatusCenter::GetInstance()->SetStrValue(kStatusSsoIPSource, slot);

  if (end_points.empty() && !started_first_push && channel_items_.empty()) {
    // Nothing to try: the cycle fails like one whose channels all failed.
    JOV_LOG(kError, util::FormatString("connect ip list|no valid server "
                                       "address|ip_source:%s",
                                       SourceText(source).c_str()));
    // No attempt was made, so there is no channel to hand on; an observer told of this failure
    // receives null.
    OnCycleFailed(ERR_SOCKET_ADDRESS_INVALID, "no valid server address",
                  nullptr);
  }
}

// Even a delay of 0 goes through the timer, so DoConnect runs from a later task, when the item is
// already in the map. The timer is bound to the id and not to the item, so DoConnect looks the
// item up again.
unsigned ChannelSwitcher::DelayToConnect(const imnet::IPEndPoint& end_point,
                                         int64_t delay_ms) {
  auto item = std::make_unique<ChannelItem>(clock_);
  item->end_point = end_point;
  item->channel = std::make_unique<Channel>(clock_);
  const unsigned id = item->channel->GetID();
  item->timer.Start(
      FROM_HERE, imbase::TimeDelta::FromMilliseconds(delay_ms),
      imbase::BindOnce(&ChannelSwitcher::DoConnect, AsWeakPtr(), id));
  channel_items_[id] = std::move(item);
  return id;
}

// An item takes up a place from its creation, also while its delay is still running.
void ChannelSwitcher::StartOrWait(const imnet::IPEndPoint& end_point,
                                  int64_t delay_ms) {
  if (channel_items_.size() < kMaxParallelAttempts)
    DelayToConnect(end_point, delay_ms);
  else
    waiting_.push_back(end_point);
}

// Called once for each failed attempt, so one freed place is given to the address that has waited
// longest.
void ChannelSwitcher::StartNextWaiting() {
  if (waiting_.empty() || channel_items_.size() >= kMaxParallelAttempts)
    return;
  const imnet::IPEndPoint next = waiting_.front();
  waiting_.pop_front();
  DelayToConnect(next, 0);
}

void ChannelSwitcher::DoConnect(unsigned channel_id) {
  auto it = channel_items_.find(channel_id);
  if (it == channel_items_.end()) {
    JOV_LOG(kWarn, util::FormatString("connect interrupted|channel id:%u",
                                      channel_id));
    return;
  }
  it->second->channel->Connect(
      it->second->end_point,
      imbase::BindOnce(&ChannelSwitcher::OnConnectComplete, AsWeakPtr()));
}

void ChannelSwitcher::OnConnectComplete(unsigned channel_id,
                                        int code,
                                        const std::string& message) {
  auto it = channel_items_.find(channel_id);
  if (it == channel_items_.end()) {
    JOV_LOG(kError, "Unexpect error");
    return;
  }
  // The channel is taken out before its item is erased: this runs inside that channel's own
  // callback, and a winner must live on to be handed over. Erasing also frees the place that
  // StartNextWaiting needs.
  it->second->timer.Stop();
  std::unique_ptr<Channel> channel = std::move(it->second->channel);
  channel_items_.erase(it);

  if (code != 0) {
    channel->Close();
    // Must come before the test for remaining items. If the last running attempt fails while two
    // addresses wait, one of them starts here, the map is not empty and the cycle goes on.
    StartNextWaiting();
    if (!channel_items_.empty())
      return;  // Destroyed here; the others are still trying.
    OnCycleFailed(code, message, std::move(channel));
    return;
  }

  // The first success wins. Closing the others keeps their callbacks from running, so no second
  // result can reach the observer.
  for (auto& entry : channel_items_) {
    entry.second->timer.Stop();
    entry.second->channel->Close();
  }
  waiting_.clear();
  const std::string peer_ip = channel->GetPeerIP();
  const uint16_t peer_port = channel->GetPeerPort();
  auto status = StatusCenter::GetInstance();
  status->SetStrValue(kStatusSsoIP, peer_ip);
  status->SetIntValue(kStatusSsoPort, peer_port);
  const std::string text = util::FormatString(
      "%s|retry count:%u|successful address:%s:%hu", choose_log_.c_str(),
      retry_count_, peer_ip.c_str(), peer_port);
  JOV_LOG(kInfo, text);
  connection_report::OnlineLog(text);
  // Names the first pushed address only if that attempt won; the failure report in OnCycleFailed
  // names it whenever one was sent ahead.
  connection_report::ConnectResult(
      0, message,
      ReasonText(static_cast<ConnectReason>(
          status->GetIntValue(kStatusConnectReason))),
      channel->GetID() == first_push_channel_id_
          ? EndPointText(first_push_end_point_)
          : std::string());
  // The count and the items are reset before the observer hears of the success, because it may
  // start a new cycle from inside that call.
  retry_count_ = 0;
  channel_items_.clear();
  NotifyChooseChannel(0, message, std::move(channel));
}

// Counts failed cycles since the last success or reported failure. Below the limit a new cycle
// starts and the observer hears nothing; the failure that reaches the limit is reported. When the
// address source answers at once with an empty list, the retries nest inside each other, and this
// count is what ends them.
void ChannelSwitcher::OnCycleFailed(int code,
                                    const std::string& message,
                                    std::unique_ptr<Channel> channel) {
  const ConnectReason reason = static_cast<ConnectReason>(
      StatusCenter::GetInstance()->GetIntValue(kStatusConnectReason));
  ++retry_count_;
  if (retry_count_ >= kMaxFailedCycles) {
    // Reset before reporting, so a cycle the observer starts in response has the full number of
    // tries again.
    retry_count_ = 0;
    TestNetwork(code, message);
    connection_report::ConnectResult(code, message, ReasonText(reason),
                                     first_push_channel_id_
                                         ? EndPointText(first_push_end_point_)
                                         : std::string());
    NotifyChooseChannel(code, message, std::move(channel));
    return;
  }
  // Turns the retry away from the pushed addresses as its main source; they may still be added to
  // the HTTP DNS or anycast list.
  prior_ip_source_ = IPSource::kHttpDns;
  channel.reset();
  ChooseBestChannel(reason);
}

void ChannelSwitcher::NotifyChooseChannel(int code,
                                          const std::string& message,
                                          std::unique_ptr<Channel> channel) {
  // The observer may start the next cycle right away.
  choosing_ = false;
  if (observer_)
    observer_->OnChooseChannel(code, message, std::move(channel));
}

void ChannelSwitcher::TestNetwork(int code, const std::string& message) {
  // No probe set (empty, or the built-in name that never resolves): nothing
  // is requested.
  if (settings_.network_probe_url.empty() ||
      IsUnsetServer(settings_.network_probe_url)) {
    return;
  }
  ++probe_count_;
  // The probe serves diagnosis only: its answer is logged and has no effect on connecting. The
  // code and message are bound in, so the later log line shows which failure led to it.
  http_client_->Get(settings_.network_probe_url, HttpProgressCallback(),
                    imbase::BindOnce(&ChannelSwitcher::OnTestNetworkResponse,
                                     AsWeakPtr(), code, message));
}

void ChannelSwitcher::OnTestNetworkResponse(
    int code,
    const std::string& message,
    int http_code,
    const HttpHeaders& headers,
    std::unique_ptr<basic::YRCopyOnWriteBuffer> body) {
  std::string response;
  // At most 128 bytes of the answer are logged, and they are escaped below because a foreign page
  // may contain anything. A missing or empty body leaves the text empty.
  if (body && body->size())
    response.assign(body->cdata<char>(), std::min<size_t>(body->size(), 128));
  const std::string text =
      choose_log_ +
      util::FormatString("|error code:%d|error message:%s|url: ", code,
                         message.c_str()) +
      settings_.network_probe_url +
      util::FormatString("|http code:%d|response:%s", http_code,
                         util::EscapeForLog(response).c_str());
  JOV_LOG(kWarn, text);
  connection_report::OnlineLog(text);
}

void ChannelSwitcher::PrintIPList(const std::vector<imnet::IPEndPoint>& list,
                                  IPSource source) {
  std::vector<std::string> texts;
  texts.reserve(list.size());
  for (const imnet::IPEndPoint& end_point : list)
    texts.push_back(EndPointText(end_point));
  std::string text = "iplist by " + SourceText(source) + ":<" +
                     util::MergeString(texts, ",") + ">";
  // Limits each list to 1023 characters, so a long one loses its end. The limit applies to one
  // list; choose_log_ grows with each list added in the cycle.
  if (text.size() > 1023)
    text.resize(1023);
  choose_log_ += "|" + text;
  JOV_LOG(kInfo, text);
}

}  // namespace common
}  // namespace im
