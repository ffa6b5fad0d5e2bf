#ifndef CORE_COMMON_DATAREPORT_DATA_REPORT_CODEC_H_
#define CORE_COMMON_DATAREPORT_DATA_REPORT_CODEC_H_

#include <memory>
#include <vector>

#include "base/memory/scoped_refptr.h"
#include "base/values.h"
#include "core/basic/pbcodec/pb_message_decoder.h"
#include "core/basic/pbcodec/pb_message_encoder.h"
#include "core/basic/yr_copy_on_write_buffer.h"
#include "core/common/codec/codec_interface.h"
#include "core/common/datareport/report_data.h"

namespace im {
namespace common {

// Keys of the report body's dictionary form, with their field numbers.
namespace report_key {
// Report body.
constexpr char kEvents[] = "rpt_report_event";       // 1
constexpr char kQualities[] = "rpt_report_quality";  // 2
// Head, in event and quality items alike.
constexpr char kSsoIP[] = "string_sso_ip";            // 1
constexpr char kSsoIPSource[] = "string_sso_ip_src";  // 2
constexpr char kSsoPort[] = "uint32_sso_port";        // 3
constexpr char kClientIP[] = "string_client_ip";      // 4
constexpr char kResendFlag[] = "bool_resend_flag";    // 5
constexpr char kUserID[] = "string_user_id";          // 6
constexpr char kTinyID[] = "uint64_tiny_id";          // 7
constexpr char kVersion[] = "string_version";         // 8
constexpr char kSdkAppID[] = "uint64_sdk_app_id";     // 9
constexpr char kPlatform[] = "uint32_platform";       // 10
constexpr char kNetType[] = "uint32_net_type";        // 11
constexpr char kTimestamp[] = "uint64_timestamp";     // 12
constexpr char kRetry[] = "uint32_retry";             // 13
constexpr char kDuplicate[] = "bool_duplicate";       // 14
constexpr char kSdkType[] = "uint32_sdk_type";        // 21 event, 23 quality
// Event item.
constexpr char kEventType[] = "uint32_event_type";    // 15
constexpr char kErrorCode[] = "uint32_error_code";    // 16
constexpr char kErrorMessage[] = "string_error_msg";  // 17
constexpr char kCostTime[] = "uint64_cost_time";      // 18
constexpr char kMoreMessage[] = "string_more_msg";    // 19
constexpr char kExt[] = "string_ext";                 // 20 event, 22 quality
// Quality item.
constexpr char kQualityType[] = "uint32_quality_type";  // 15
constexpr char kReportIndex[] = "uint32_report_index";  // 16
constexpr char kTotalNum[] = "uint32_total_num";        // 17
constexpr char kSuccessNum[] = "uint32_success_num";    // 18
constexpr char kAverageValue[] = "double_avr_value";    // 19
constexpr char kPercent[] = "double_percent";           // 20
constexpr char kWholePeriod[] = "bool_whole_period";    // 21
// Reply of the endpoint.
constexpr char kResult[] = "uint32_result";      // 1
constexpr char kErrorText[] = "string_err_msg";  // 2
}  // namespace report_key

// The report body, which is both what an upload sends and what the cache
// file holds:
//   1: repeated event item, 2: repeated quality item
// Every item holds the head (fields 1 to 14) and its own fields, each once;
// strings are written also when empty and numbers also when zero. The codec
// also reads the endpoint's reply {1: uint32 result, 2: error text}. Holds
// no state.
class DataReportCodec : public basic::ICodec {
 public:
  DataReportCodec();
  ~DataReportCodec() override;

  // The body from its dictionary form: each key present in an item is
  // written to its field. Null when nothing is written.
  std::unique_ptr<basic::YRCopyOnWriteBuffer> Encode(
      const imbase::Value& value) override;
  // The reply as a dictionary; null when |buffer| is not a well-formed body.
  std::unique_ptr<imbase::Value> Decode(
      const basic::YRCopyOnWriteBuffer& buffer) override;

  // The body of |events| and |qualities|, in list order; null when both are
  // empty.
  std::unique_ptr<basic::YRCopyOnWriteBuffer> Encode(
      const std::vector<scoped_refptr<EventData>>& events,
      const std::vector<scoped_refptr<QualityData>>& qualities);
  // Appends one record per item of |buffer|, in body order. False, appending
  // nothing, when |buffer| is not a well-formed body.
  bool Decode(const basic::YRCopyOnWriteBuffer& buffer,
              std::vector<scoped_refptr<EventData>>& events,
              std::vector<scoped_refptr<QualityData>>& qualities);

 private:
  static bool EncodeEventItem(const imbase::Value& value,
                              basic::CPBMessageEncoder* encoder);
  static bool EncodeQualityItem(const imbase::Value& value,
                                basic::CPBMessageEncoder* encoder);
};

}  // namespace common
}  // namespace im

#endif  // CORE_COMMON_DATAREPORT_DATA_REPORT_CODEC_H_
