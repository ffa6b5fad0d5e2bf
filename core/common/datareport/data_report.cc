/*
 * Gathers two kinds of telemetry, single events and running quality counters, and passes both to
 * logic_ for sending. An event gets a common head, has the login secrets masked in its texts, and
 * is then keyed by a digest that CheckFrequency uses to limit repeats before it goes out at once.
 * Quality samples only add to counters in statistics_; a one-shot timer and then a repeating one
 * turn those counters into records and reset them. Samples therefore wait until StartQualityReport
 * has armed the timers. The counters, the frequency map and the timers have no lock, so reporting,
 * starting and stopping belong on one sequence.
 */
#include "core/common/datareport/data_report.h"

#include <ctype.h>

#include <mbedtls/md5.h>

#include <utility>
#include <vector>

#include "base/bind.h"
#include "base/location.h"
#include "base/threading/sequenced_task_runner_handle.h"
#include "core/basic/time_helper.h"
#include "core/common/log/logger.h"
#include "core/common/status_center.h"
#include "core/common/systemconfig/system_config.h"
#include "core/common/ticket.h"
#include "core/common/util/common_util.h"

namespace im {
namespace common {

namespace {

// The constructor gives slot i of statistics_ the type at position i here, so statistics_ needs at
// least this many slots. A type missing from this list finds no slot, and its samples are dropped
// by ReportQuality. The records of a cycle also go out in this order.
constexpr QualityType kStatisticsOrder[] = {QualityType::kC2CSend,
                                            QualityType::kGroupSend,
                                            QualityType::kBigGroupSend,
                                            QualityType::kSendWithUpload,
                                            QualityType::kLongConnectionRequest,
                                            QualityType::kPushLatency};

// Secrets shorter than this are not looked for: they would match ordinary
// text by chance.
constexpr size_t kMinSecretBytes = 4;
constexpr char kRedacted[] = "***";

// The MD5 digest (16 raw bytes) of |data|; false when it cannot be made.
bool CalculateMd5(const std::string& data, std::string* digest) {
  unsigned char out[16];
  mbedtls_md5_context context;
  mbedtls_md5_init(&context);
  const bool ok =
      mbedtls_md5_starts_ret(&context) == 0 &&
      mbedtls_md5_update_ret(
          &context, reinterpret_cast<const unsigned char*>(data.data()),
          data.size()) == 0 &&
      mbedtls_md5_finish_ret(&context, out) == 0;
  // Reached on success and on failure alike, since the chain above stops at the first failing step
  // without returning.
  mbedtls_md5_free(&context);
  if (ok)
    digest->assign(reinterpret_cast<const char*>(out), sizeof(out));
  return ok;
}

std::string ToUpper(std::string text) {
  // The cast to unsigned char is needed because toupper is undefined for negative values, which a
  // plain char above 127 can be.
  for (char& c : text)
    c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  return text;
}

// |text| with every secret of |ticket|, as bytes or as hexadecimal text in
// either case, replaced.
std::string RedactSecrets(const std::string& text, const Ticket* ticket) {
  // Without a logged-in user there is no ticket, so the text passes unchanged.
  if (text.empty() || !ticket)
    return text;
  std::string result = text;
  for (const std::string* secret :
       {&ticket->user_sig, &ticket->a2, &ticket->d2, &ticket->d2_key}) {
    // This also skips fields that are not set: an empty string is found at position 0 of every
    // text.
    if (secret->size() < kMinSecretBytes)
      continue;
    const std::string hex = util::Binary2String(
        reinterpret_cast<const uint8_t*>(secret->data()), secret->size());
    // The search is case-sensitive, so the byte 0xAB written as "AB" needs a form of its own
    // beside "ab".
    const std::string upper_hex = ToUpper(hex);
    for (const std::string* form : {secret, &hex, &upper_hex}) {
      if (result.find(*form) != std::string::npos)
        util::ReplaceAllSubString(result, *form, kRedacted);
    }
  }
  return result;
}

}  // namespace

DataReport::TestEnvironment::TestEnvironment() = default;
DataReport::TestEnvironment::TestEnvironment(TestEnvironment&&) = default;
DataReport::TestEnvironment::~TestEnvironment() = default;

// static
DataReport* DataReport::GetInstance() {
  // Built on the first call and not destroyed at exit, so late callers during shutdown still find
  // a live object.
  static imbase::NoDestructor<DataReport> instance(TestEnvironment{});
  return instance.get();
}

// static
std::unique_ptr<DataReport> DataReport::CreateForTesting(
    TestEnvironment environment) {
  return std::unique_ptr<DataReport>(new DataReport(std::move(environment)));
}

DataReport::DataReport(TestEnvironment environment)
    : first_report_timer_(environment.tick_clock),
      period_timer_(environment.tick_clock),
      logic_(std::make_unique<DataReportLogic>(
          environment.tick_clock,
          std::move(environment.http_client))),
      sync_time_ms_(std::move(environment.sync_time_ms)) {
  // The instance may be created on a different thread from the one that reports; detaching lets
  // the first checked call choose the sequence.
  DETACH_FROM_SEQUENCE(sequence_checker_);
  for (size_t i = 0; i < std::size(kStatisticsOrder); ++i)
    statistics_[i].type = static_cast<uint32_t>(kStatisticsOrder[i]);
}

DataReport::~DataReport() = default;

uint64_t DataReport::SyncTimeMs() const {
  // A null callback means the real synchronized clock; tests can supply their own.
  return sync_time_ms_ ? sync_time_ms_.Run() : basic::time::GetSyncTimeInMS();
}

void DataReport::FillCommonHead(ReportCommonHead* head) const {
  SystemConfig* config = SystemConfig::GetInstance();
  head->sdk_app_id = config->GetSdkAppID();
  // With nobody logged in, user_id and tiny_id keep their default values and the report still goes
  // out.
  if (scoped_refptr<Ticket> ticket = config->GetLoginUserTicket()) {
    head->user_id = ticket->user_id;
    head->tiny_id = ticket->tiny_id;
  }
  head->version = util::GetSDKVersion();
  head->platform = static_cast<uint32_t>(config->GetDevicePlatform());
  head->net_type = static_cast<uint32_t>(config->GetNetworkType());
  head->timestamp = SyncTimeMs();
  std::shared_ptr<StatusCenter> status = StatusCenter::GetInstance();
  head->sso_ip = status->GetStrValue(kStatusSsoIP);
  head->sso_ip_source = status->GetStrValue(kStatusSsoIPSource);
  head->sso_port = static_cast<uint32_t>(status->GetIntValue(kStatusSsoPort));
  head->client_ip = status->GetStrValue(kStatusClientIP);
  // Every head starts as a first, unrepeated send; CheckFrequency may set duplicate afterwards.
  head->resend_flag = false;
  head->retry = 0;
  head->duplicate = false;
  head->sdk_type = 1;
}

void DataReport::ReportIMEvent(EventType type,
                               uint32_t code,
                               const std::string& message,
                               const std::string& more_message,
                               uint64_t cost) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  auto event = imbase::MakeRefCounted<EventData>();
  FillCommonHead(&event->head);
  event->event_type = static_cast<uint32_t>(type);
  event->error_code = code;
  scoped_refptr<Ticket> ticket =
      SystemConfig::GetInstance()->GetLoginUserTicket();
  // Masking comes before the key is built, because the key is written to the log when the digest
  // fails.
  event->error_message = RedactSecrets(message, ticket.get());
  event->cost_time = cost;
  event->more_message = RedactSecrets(more_message, ticket.get());

  // Events of one type, code and message count as the same; the more
  // message and the cost do not count.
  const std::string key = std::to_string(event->event_type) +
                          std::to_string(code) + event->error_message;
  std::string digest;
  if (!CalculateMd5(key, &digest)) {
    JOV_LOG(kWarn, util::FormatString("calculate md5 failed!%s", key.c_str()));
    return;
  }
  if (!CheckFrequency(digest, SyncTimeMs() / 1000, event.get()))
    return;
  logic_->SendEventData(std::move(event));
}

bool DataReport::CheckFrequency(const std::string& digest,
                                uint64_t now_seconds,
                                EventData* event) {
  auto ended = [&](const FrequencyLimit& limit) {
    // The subtraction is unsigned. If the clock steps back, say from 105 to 100, the difference
    // wraps to a huge number and the window counts as ended, so an event kind is not blocked until
    // the clock catches up.
    return now_seconds - limit.window_start >= kFrequencyWindowSeconds;
  };
  // Windows that have ended hold nothing a later event needs: it would start
  // a new window anyway.
  if (now_seconds >= next_sweep_seconds_ ||
      frequency_map_.size() >= kMaxTrackedEvents) {
    for (auto it = frequency_map_.begin(); it != frequency_map_.end();) {
      if (ended(it->second))
        it = frequency_map_.erase(it);
      else
        ++it;
    }
    // Normally this limits the full scan to one per window length; a full map is scanned on every
    // call.
    next_sweep_seconds_ = now_seconds + kFrequencyWindowSeconds;
    if (frequency_map_.size() < kMaxTrackedEvents)
      map_full_logged_ = false;
  }

  // Looked up only after the sweep, which may have erased this very entry and would leave an
  // earlier iterator dangling.
  auto it = frequency_map_.find(digest);
  if (it == frequency_map_.end()) {
    // The map is still full of running windows. None is evicted, so kinds already tracked keep
    // their counts and only new kinds are refused; the flag keeps this to one log line until a
    // sweep makes room.
    if (frequency_map_.size() >= kMaxTrackedEvents) {
      if (!map_full_logged_) {
        map_full_logged_ = true;
        JOV_LOG(kWarn, "too many kinds of event, new kinds dropped");
      }
      return false;
    }
    FrequencyLimit limit;
    limit.count = 1;
    limit.window_start = now_seconds;
    frequency_map_.emplace(digest, limit);
    return true;
  }
  FrequencyLimit& limit = it->second;
  if (ended(limit)) {
    limit.count = 1;
    limit.window_start = now_seconds;
    return true;
  }
  if (limit.count > kFrequencyLimit)
    return false;  // Stays above the limit until the window ends.
  // With a limit of 3, for example, events 1 and 2 pass plainly, event 3 passes marked as
  // duplicate, and event 4 raises the count to 4 and is dropped. Later ones return above without
  // counting, so the count stops at one past the limit.
  ++limit.count;
  if (limit.count == kFrequencyLimit) {
    event->head.duplicate = true;
    JOV_LOG(kInfo, util::FormatString("frequencyLimit = %d",
                                      static_cast<int>(limit.count)));
  }
  return limit.count <= kFrequencyLimit;
}

void DataReport::ReportOnlineLog(const std::string& text) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // Goes through the same frequency limit as other events, so a text repeated within one window is
  // cut off too.
  ReportIMEvent(EventType::kOnlineLog, 0, text, std::string(), 0);
}

QualityStatistics* DataReport::FindStatistics(QualityType type) {
  for (QualityStatistics& statistics : statistics_) {
    if (statistics.type == static_cast<uint32_t>(type))
      return &statistics;
  }
  return nullptr;
}

const QualityStatistics* DataReport::GetStatisticsForTesting(
    QualityType type) const {
  return const_cast<DataReport*>(this)->FindStatistics(type);
}

void DataReport::ReportQuality(QualityType type,
                               uint32_t code,
                               uint32_t value) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  QualityStatistics* statistics = FindStatistics(type);
  if (!statistics)
    return;
  // A failure raises only total_count and its value is ignored. Samples (code 0, 120), (code 0,
  // 80) and (code 5, 3000) give a total of 3, 2 successes and a value_total of 200.
  ++statistics->total_count;
  // The push latency has no failure: its reporter measures only what came.
  if (type == QualityType::kPushLatency || code == 0) {
    ++statistics->success_count;
    statistics->value_total += value;
  }
}

void DataReport::StartQualityReport() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  SystemConfig* config = SystemConfig::GetInstance();
  const uint32_t first_delay = config->GetNetQualityFirstReportDelay();
  // Read here only for the log line; OnFirstReport reads it again, so the value in force at that
  // moment sets the period.
  const uint32_t interval = config->GetNetQualityReportInterval();
  JOV_LOG(kDebug,
          util::FormatString("first_report_delay: %u, report_interval: %u",
                             first_delay, interval));
  if (first_delay == 0) {
    // A zero delay would run cycles back to back: it means no cycles.
    first_report_timer_.Stop();
    period_timer_.Stop();
    JOV_LOG(kWarn, "quality report disabled, first report delay is 0");
    return;
  }
  // The timers post their tasks to the current sequence's task runner and cannot be started
  // without one.
  if (!imbase::SequencedTaskRunnerHandle::IsSet()) {
    JOV_LOG(kError, "quality report needs a thread with task runner");
    return;
  }
  // Unretained is sound because the timer is a member: destroying this object destroys the timer
  // and drops the pending task. Calling again while the first report is pending restarts the
  // delay.
  first_report_timer_.Start(
      FROM_HERE, imbase::TimeDelta::FromSeconds(first_delay),
      imbase::BindOnce(&DataReport::OnFirstReport, imbase::Unretained(this)));
}

void DataReport::StopQualityReport() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // The counters are left as they are, so samples gathered so far go into the first cycle after a
  // restart.
  first_report_timer_.Stop();
  period_timer_.Stop();
  logic_->CancelSend();
}

void DataReport::OnFirstReport() {
  // The first report goes out before the period begins: a delay of 10 and an interval of 60 send
  // at 10, 70 and 130 seconds.
  SendQualityData();
  const uint32_t interval =
      SystemConfig::GetInstance()->GetNetQualityReportInterval();
  if (interval == 0) {
    // A zero period would spin the logic thread.
    JOV_LOG(kWarn, "quality report interval is 0, no further cycles");
    return;
  }
  period_timer_.Start(FROM_HERE, imbase::TimeDelta::FromSeconds(interval),
                      imbase::BindRepeating(&DataReport::OnPeroidReport,
                                            imbase::Unretained(this)));
}

void DataReport::OnPeroidReport() {
  SendQualityData();
}

void DataReport::SendQualityData() {
  ReportCommonHead head;
  // Filled once and copied into each record, so the records of one cycle share a timestamp and
  // login state.
  FillCommonHead(&head);
  std::vector<scoped_refptr<QualityData>> records;
  for (QualityStatistics& statistics : statistics_) {
    if (statistics.total_count == 0)
      continue;
    auto record = imbase::MakeRefCounted<QualityData>();
    record->head = head;
    record->quality_type = statistics.type;
    record->report_index = report_index_;
    record->total_num = statistics.total_count;
    record->success_num = statistics.success_count;
    record->average_value = statistics.GetAverageValue();
    // Push latency counts every sample as a success, so a success rate would say nothing; percent
    // keeps its default.
    if (statistics.type != static_cast<uint32_t>(QualityType::kPushLatency))
      record->percent = statistics.GetPercent();
    records.push_back(std::move(record));
  }
  // Reset before the records are handed over, so each sample belongs to one cycle. Clear has to
  // leave type alone: only the constructor sets it, and FindStatistics depends on it.
  for (QualityStatistics& statistics : statistics_)
    statistics.Clear();
  // Advances even when the cycle had no samples and nothing is sent, so a gap in the index can
  // mean an idle cycle.
  ++report_index_;
  if (!records.empty())
    logic_->SendQualityData(std::move(records));
}

}  // namespace common
}  // namespace im
