/*
 * Translates reports to and from the protobuf body that uploads and the cache file share, and
 * reads the endpoint's short reply. Each item starts with a common head, which one helper writes
 * from a struct, a second from a dictionary and a third reads back; all three must agree on every
 * field number. DataReportLogic uses the overloads that take record lists: one encodes a batch for
 * sending or saving, the other restores a saved batch at load time. The dictionary overloads build
 * the same body from keyed values and turn a reply into a dictionary. Changing a number here also
 * changes how cache files already on disk are read.
 */
#include "core/common/datareport/data_report_codec.h"

#include <utility>

#include "base/bind.h"
#include "core/common/codec/value_protobuf_helper.h"

namespace im {
namespace common {

namespace k = report_key;

namespace {

// Field numbers that differ between the two kinds of item.
constexpr uint32_t kEventSdkTypeField = 21;
// In a quality item 20 is the percent, so the ext string needs a number per kind of item.
constexpr uint32_t kEventExtField = 20;
constexpr uint32_t kQualityWholePeriodField = 21;
constexpr uint32_t kQualityExtField = 22;
constexpr uint32_t kQualitySdkTypeField = 23;

// Writes the head with no test for empty or zero values. The caller passes the number for sdk_type
// because it is the one head field whose place depends on the item: an sdk_type of 7 goes to field
// 21 of an event but to field 23 of a quality item, where 21 is taken by the whole-period flag.
void EncodeHead(const ReportCommonHead& head,
                uint32_t sdk_type_field,
                basic::CPBMessageEncoder* encoder) {
  encoder->AddStr(1, head.sso_ip);
  encoder->AddStr(2, head.sso_ip_source);
  encoder->AddUInt32(3, head.sso_port);
  encoder->AddStr(4, head.client_ip);
  encoder->AddBool(5, head.resend_flag);
  encoder->AddStr(6, head.user_id);
  encoder->AddUInt64(7, head.tiny_id);
  encoder->AddStr(8, head.version);
  encoder->AddUInt64(9, head.sdk_app_id);
  encoder->AddUInt32(10, head.platform);
  encoder->AddUInt32(11, head.net_type);
  encoder->AddUInt64(12, head.timestamp);
  encoder->AddUInt32(13, head.retry);
  encoder->AddBool(14, head.duplicate);
  encoder->AddUInt32(sdk_type_field, head.sdk_type);
}

// Mirror of EncodeHead: both must be given the same sdk_type_field for a kind of item, or the type
// is read from another field.
void DecodeHead(const basic::CPBMessageDecoder& decoder,
                uint32_t sdk_type_field,
                ReportCommonHead* head) {
  head->sso_ip = decoder.GetStr(1);
  head->sso_ip_source = decoder.GetStr(2);
  head->sso_port = decoder.GetUInt32(3);
  head->client_ip = decoder.GetStr(4);
  head->resend_flag = decoder.GetBool(5);
  head->user_id = decoder.GetStr(6);
  head->tiny_id = decoder.GetUInt64(7);
  head->version = decoder.GetStr(8);
  head->sdk_app_id = decoder.GetUInt64(9);
  head->platform = decoder.GetUInt32(10);
  head->net_type = decoder.GetUInt32(11);
  head->timestamp = decoder.GetUInt64(12);
  head->retry = decoder.GetUInt32(13);
  head->duplicate = decoder.GetBool(14);
  head->sdk_type = decoder.GetUInt32(sdk_type_field);
}

// Dictionary counterpart of EncodeHead. A head field added there needs its key here as well, or
// the two forms of the body drift apart.
void EncodeHeadEntries(const imbase::Value& value,
                       uint32_t sdk_type_field,
                       basic::CPBMessageEncoder* encoder) {
  basic::EncodeString(&value, k::kSsoIP, encoder, 1);
  basic::EncodeString(&value, k::kSsoIPSource, encoder, 2);
  basic::EncodeUInt32(&value, k::kSsoPort, encoder, 3);
  basic::EncodeString(&value, k::kClientIP, encoder, 4);
  basic::EncodeBool(&value, k::kResendFlag, encoder, 5);
  basic::EncodeString(&value, k::kUserID, encoder, 6);
  basic::EncodeUInt64(&value, k::kTinyID, encoder, 7);
  basic::EncodeString(&value, k::kVersion, encoder, 8);
  basic::EncodeUInt64(&value, k::kSdkAppID, encoder, 9);
  basic::EncodeUInt32(&value, k::kPlatform, encoder, 10);
  basic::EncodeUInt32(&value, k::kNetType, encoder, 11);
  basic::EncodeUInt64(&value, k::kTimestamp, encoder, 12);
  basic::EncodeUInt32(&value, k::kRetry, encoder, 13);
  basic::EncodeBool(&value, k::kDuplicate, encoder, 14);
  basic::EncodeUInt32(&value, k::kSdkType, encoder, sdk_type_field);
}

}  // namespace

DataReportCodec::DataReportCodec() = default;
DataReportCodec::~DataReportCodec() = default;

std::unique_ptr<basic::YRCopyOnWriteBuffer> DataReportCodec::Encode(
    const imbase::Value& value) {
  basic::CPBMessageEncoder encoder;
  // The callback is a repeating one because it runs for each element of the list.
  basic::EncodeList(&value, k::kEvents, &encoder, 1,
                    imbase::BindRepeating(&DataReportCodec::EncodeEventItem));
  basic::EncodeList(&value, k::kQualities, &encoder, 2,
                    imbase::BindRepeating(&DataReportCodec::EncodeQualityItem));
  return basic::CreateBufferFromEncoder(&encoder);
}

// Reads a reply, not a report body: field 1 is a number here, while in a report it is an event
// item. OnHttpResponse takes a result key that is missing from the dictionary as 0, which counts
// as success.
std::unique_ptr<imbase::Value> DataReportCodec::Decode(
    const basic::YRCopyOnWriteBuffer& buffer) {
  std::unique_ptr<basic::CPBMessageDecoder> decoder =
      basic::CreateDecoderFromBuffer(buffer);
  if (!decoder)
    return nullptr;
  auto value = std::make_unique<imbase::Value>(imbase::Value::Type::kDict);
  basic::DecodeUInt32(decoder.get(), 1, value.get(), k::kResult);
  basic::DecodeString(decoder.get(), 2, value.get(), k::kErrorText);
  return value;
}

// Walks events first, then qualities, adding one submessage per record under field 1 or 2. Two
// events and one quality give two items of field 1 followed by one of field 2. The records are
// only read, so the caller can encode the same lists again after a failed upload.
std::unique_ptr<basic::YRCopyOnWriteBuffer> DataReportCodec::Encode(
    const std::vector<scoped_refptr<EventData>>& events,
    const std::vector<scoped_refptr<QualityData>>& qualities) {
  basic::CPBMessageEncoder encoder;
  for (const scoped_refptr<EventData>& event : events) {
    // Null entries are skipped, so a list holding nothing else adds no item, just like an empty
    // one.
    if (!event)
      continue;
    std::shared_ptr<basic::CPBMessageEncoder> item = encoder.AddSubMessage(1);
    EncodeHead(event->head, kEventSdkTypeField, item.get());
    item->AddUInt32(15, event->event_type);
    item->AddUInt32(16, event->error_code);
    item->AddStr(17, event->error_message);
    item->AddUInt64(18, event->cost_time);
    item->AddStr(19, event->more_message);
    // The ext string is written empty and is not read back by Decode.
    item->AddStr(kEventExtField, std::string());
  }
  for (const scoped_refptr<QualityData>& quality : qualities) {
    if (!quality)
      continue;
    std::shared_ptr<basic::CPBMessageEncoder> item = encoder.AddSubMessage(2);
    EncodeHead(quality->head, kQualitySdkTypeField, item.get());
    item->AddUInt32(15, quality->quality_type);
    item->AddUInt32(16, quality->report_index);
    item->AddUInt32(17, quality->total_num);
    item->AddUInt32(18, quality->success_num);
    item->AddDouble(19, quality->average_value);
    item->AddDouble(20, quality->percent);
    item->AddStr(kQualityExtField, std::string());
  }
  return basic::CreateBufferFromEncoder(&encoder);
}

// Adds to the lists without clearing them, so records the caller already holds stay in front of
// the loaded ones.
bool DataReportCodec::Decode(
    const basic::YRCopyOnWriteBuffer& buffer,
    std::vector<scoped_refptr<EventData>>& events,
    std::vector<scoped_refptr<QualityData>>& qualities) {
  std::unique_ptr<basic::CPBMessageDecoder> decoder =
      basic::CreateDecoderFromBuffer(buffer);
  // Checked before either list is touched, which keeps both unchanged on failure.
  if (!decoder)
    return false;
  const uint32_t event_count = decoder->GetRepeatSubMessageCount(1);
  for (uint32_t i = 0; i < event_count; ++i) {
    std::shared_ptr<basic::CPBMessageDecoder> item =
        decoder->GetRepeatSubMessage(1, i);
    // An item that cannot be read is left out and the rest are still taken; the result stays true.
    if (!item)
      continue;
    auto event = imbase::MakeRefCounted<EventData>();
    DecodeHead(*item, kEventSdkTypeField, &event->head);
    event->event_type = item->GetUInt32(15);
    event->error_code = item->GetUInt32(16);
    event->error_message = item->GetStr(17);
    event->cost_time = item->GetUInt64(18);
    event->more_message = item->GetStr(19);
    events.push_back(std::move(event));
  }
  const uint32_t quality_count = decoder->GetRepeatSubMessageCount(2);
  for (uint32_t i = 0; i < quality_count; ++i) {
    std::shared_ptr<basic::CPBMessageDecoder> item =
        decoder->GetRepeatSubMessage(2, i);
    if (!item)
      continue;
    auto quality = imbase::MakeRefCounted<QualityData>();
    // Must be the quality number: field 21, which events use for the type, means something else in
    // this item.
    DecodeHead(*item, kQualitySdkTypeField, &quality->head);
    quality->quality_type = item->GetUInt32(15);
    quality->report_index = item->GetUInt32(16);
    quality->total_num = item->GetUInt32(17);
    quality->success_num = item->GetUInt32(18);
    quality->average_value = item->GetDouble(19);
    quality->percent = item->GetDouble(20);
    qualities.push_back(std::move(quality));
  }
  return true;
}

// static
bool DataReportCodec::EncodeEventItem(const imbase::Value& value,
                                      basic::CPBMessageEncoder* encoder) {
  EncodeHeadEntries(value, kEventSdkTypeField, encoder);
  basic::EncodeUInt32(&value, k::kEventType, encoder, 15);
  basic::EncodeUInt32(&value, k::kErrorCode, encoder, 16);
  basic::EncodeString(&value, k::kErrorMessage, encoder, 17);
  basic::EncodeUInt64(&value, k::kCostTime, encoder, 18);
  basic::EncodeString(&value, k::kMoreMessage, encoder, 19);
  basic::EncodeString(&value, k::kExt, encoder, kEventExtField);
  // A key missing from the dictionary does not make the item fail.
  return true;
}

// static
bool DataReportCodec::EncodeQualityItem(const imbase::Value& value,
                                        basic::CPBMessageEncoder* encoder) {
  // From field 15 on the numbers are reused with other meanings than in an event, so only the head
  // can be shared between the two item encoders.
  EncodeHeadEntries(value, kQualitySdkTypeField, encoder);
  basic::EncodeUInt32(&value, k::kQualityType, encoder, 15);
  basic::EncodeUInt32(&value, k::kReportIndex, encoder, 16);
  basic::EncodeUInt32(&value, k::kTotalNum, encoder, 17);
  basic::EncodeUInt32(&value, k::kSuccessNum, encoder, 18);
  basic::EncodeDouble(&value, k::kAverageValue, encoder, 19);
  basic::EncodeDouble(&value, k::kPercent, encoder, 20);
  basic::EncodeBool(&value, k::kWholePeriod, encoder, kQualityWholePeriodField);
  basic::EncodeString(&value, k::kExt, encoder, kQualityExtField);
  return true;
}

}  // namespace common
}  // namespace im
