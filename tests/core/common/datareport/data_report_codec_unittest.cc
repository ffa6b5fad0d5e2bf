/*
 * Checks DataReportCodec against bodies spelled out byte by byte, and the arithmetic of
 * QualityStatistics. GoldenEvent and GoldenQuality build records whose encoding GoldenEventItem
 * and GoldenQualityItem give by hand, so encoding and decoding are compared with fixed bytes and
 * not merely with each other. A body is a run of tagged, length-prefixed items, field 1 for an
 * event and field 2 for a quality record. A change to a golden record therefore needs the same
 * change in its item and in the length byte that the tests put before it. Further tests cover long
 * lists, malformed input, the dictionary form and the server's reply.
 */
#include "core/common/datareport/data_report_codec.h"

#include <initializer_list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "gtest/gtest.h"
#include "tests/core/common/datareport/report_test_util.h"

namespace im {
namespace common {
namespace {

using testing::Bytes;
using testing::ExpectSameEvent;
using testing::ExpectSameQuality;
using testing::ToString;

// An event with every head field set, and its item written by hand from the
// layout: each field's tag (field number << 3 | wire type), then the value.
scoped_refptr<EventData> GoldenEvent() {
  // Each call makes a new record, so a test may change the one it gets without touching another.
  auto event = imbase::MakeRefCounted<EventData>();
  event->head.sso_ip = "1.2.3.4";
  event->head.sso_ip_source = "dns";
  event->head.sso_port = 443;
  event->head.client_ip = "5.6.7.8";
  event->head.resend_flag = false;
  event->head.user_id = "alice";
  event->head.tiny_id = 10001;
  event->head.version = "5.0.0";
  event->head.sdk_app_id = 300;
  event->head.platform = 3;
  event->head.net_type = 1;
  // Above the 32-bit range, so the six value bytes of field 12 also show that the time is not cut
  // to 32 bits.
  event->head.timestamp = 1700000000123;
  event->head.retry = 0;
  event->head.duplicate = true;
  event->event_type = 4;
  event->error_code = 0;
  event->error_message = "hello";
  event->cost_time = 230;
  // Empty on purpose: like the zero retry and error code, it still takes a tag and a zero byte in
  // the item.
  event->more_message = "";
  return event;
}

std::string GoldenEventItem() {
  // Numbers are varints, seven bits a byte with the lowest first and the high bit set on all but
  // the last: 443 is 3 * 128 + 59, so 0xBB 0x03. From field 16 on the tag itself needs two bytes,
  // as 16 << 3 is 128, written 0x80 0x01. Fields 20 and 21 are in the item although GoldenEvent
  // sets neither.
  return Bytes({0x0A, 0x07}) + "1.2.3.4" +                    // 1 sso ip
         Bytes({0x12, 0x03}) + "dns" +                        // 2 ip source
         Bytes({0x18, 0xBB, 0x03}) +                          // 3 port 443
         Bytes({0x22, 0x07}) + "5.6.7.8" +                    // 4 client ip
         Bytes({0x28, 0x00}) +                                // 5 resend false
         Bytes({0x32, 0x05}) + "alice" +                      // 6 user id
         Bytes({0x38, 0x91, 0x4E}) +                          // 7 tiny id 10001
         Bytes({0x42, 0x05}) + "5.0.0" +                      // 8 version
         Bytes({0x48, 0xAC, 0x02}) +                          // 9 app id 300
         Bytes({0x50, 0x03}) +                                // 10 platform
         Bytes({0x58, 0x01}) +                                // 11 net type
         Bytes({0x60, 0xFB, 0xD0, 0x95, 0xFF, 0xBC, 0x31}) +  // 12 time
         Bytes({0x68, 0x00}) +                                // 13 retry
         Bytes({0x70, 0x01}) +                                // 14 duplicate
         Bytes({0x78, 0x04}) +                                // 15 event type
         Bytes({0x80, 0x01, 0x00}) +                          // 16 code
         Bytes({0x8A, 0x01, 0x05}) + "hello" +                // 17 message
         Bytes({0x90, 0x01, 0xE6, 0x01}) +                    // 18 cost 230
         Bytes({0x9A, 0x01, 0x00}) +                          // 19 more message
         Bytes({0xA2, 0x01, 0x00}) +                          // 20 ext
         Bytes({0xA8, 0x01, 0x01});                           // 21 sdk type
}

// A quality record of 4 samples, 3 of them successful with a total of 30,
// on an otherwise empty head.
scoped_refptr<QualityData> GoldenQuality() {
  auto quality = imbase::MakeRefCounted<QualityData>();
  quality->head.version = "5.0.0";
  quality->head.sdk_app_id = 300;
  quality->head.timestamp = 1000;
  quality->quality_type = 4;
  quality->report_index = 2;
  quality->total_num = 4;
  quality->success_num = 3;
  // The average is over the successes, 30 / 3, and the percent over all samples, 3 / 4. Both are
  // plain stored fields here; nothing recomputes them from the counts.
  quality->average_value = 10;
  quality->percent = 75;
  return quality;
}

std::string GoldenQualityItem() {
  // The unset head fields are written out as zero or empty, not skipped. The two doubles have wire
  // type 1, so the tag of field 19 is 19 << 3 | 1 = 153, or 0x99 0x01, followed by eight bytes.
  // Field 21 gets no bytes in this form.
  return Bytes({0x0A, 0x00, 0x12, 0x00, 0x18, 0x00, 0x22, 0x00, 0x28, 0x00,
                0x32, 0x00, 0x38, 0x00}) +  // 1 to 7, empty and zero
         Bytes({0x42, 0x05}) +
         "5.0.0" +                          // 8 version
         Bytes({0x48, 0xAC, 0x02}) +        // 9 app id 300
         Bytes({0x50, 0x00, 0x58, 0x00}) +  // 10, 11
         Bytes({0x60, 0xE8, 0x07}) +        // 12 time 1000
         Bytes({0x68, 0x00, 0x70, 0x00}) +  // 13, 14
         Bytes({0x78, 0x04}) +              // 15 quality type
         Bytes({0x80, 0x01, 0x02}) +        // 16 report index
         Bytes({0x88, 0x01, 0x04}) +        // 17 total
         Bytes({0x90, 0x01, 0x03}) +        // 18 successes
         // 19 average 10.0 and 20 percent 75.0, 64-bit little-endian.
         Bytes({0x99, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x24, 0x40}) +
         Bytes({0xA1, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0xC0, 0x52, 0x40}) +
         Bytes({0xB2, 0x01, 0x00}) +  // 22 ext
         Bytes({0xB8, 0x01, 0x01});   // 23 sdk type
}

TEST(DataReportCodecTest, RecordsEncodeToTheHandWrittenBody) {
  // The bodies below carry these sizes as literal length bytes, 89 and 72. Both are under 128 and
  // so fit one byte; an item grown past 127 would need a two-byte length.
  ASSERT_EQ(GoldenEventItem().size(), 0x59u);
  ASSERT_EQ(GoldenQualityItem().size(), 0x48u);
  const std::string event_item = Bytes({0x0A, 0x59}) + GoldenEventItem();
  const std::string quality_item = Bytes({0x12, 0x48}) + GoldenQualityItem();
  struct Case {
    const char* name;
    std::vector<scoped_refptr<EventData>> events;
    std::vector<scoped_refptr<QualityData>> qualities;
    std::string body;
  };
  // Events come before quality records in the body, and two equal events are written twice, not
  // merged.
  const Case cases[] = {
      {"both", {GoldenEvent()}, {GoldenQuality()}, event_item + quality_item},
      {"events only",
       {GoldenEvent(), GoldenEvent()},
       {},
       event_item + event_item},
      // No field 1 at all without events.
      {"quality only", {}, {GoldenQuality()}, quality_item},
  };
  DataReportCodec codec;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<basic::YRCopyOnWriteBuffer> body =
        codec.Encode(c.events, c.qualities);
    // Encode returns null when it has nothing to write, so this must hold before the buffer is
    // read.
    ASSERT_TRUE(body);
    EXPECT_EQ(ToString(*body), c.body);
  }
  // With both lists empty there is no body at all, rather than an empty one.
  EXPECT_FALSE(codec.Encode({}, {}));
}

TEST(DataReportCodecTest, HandWrittenBodyDecodesToItsRecords) {
  // The same bytes as in the encoding test, now as input, so a mistake made alike in both
  // directions would still show.
  const std::string body = Bytes({0x0A, 0x59}) + GoldenEventItem() +
                           Bytes({0x12, 0x48}) + GoldenQualityItem();
  DataReportCodec codec;
  std::vector<scoped_refptr<EventData>> events;
  std::vector<scoped_refptr<QualityData>> qualities;
  ASSERT_TRUE(codec.Decode(basic::YRCopyOnWriteBuffer(body.data(), body.size()),
                           events, qualities));
  ASSERT_EQ(events.size(), 1u);
  ASSERT_EQ(qualities.size(), 1u);
  ExpectSameEvent(*events[0], *GoldenEvent());
  // Checked against a literal as well as through the helper; 230 takes two varint bytes, 0xE6
  // 0x01.
  EXPECT_EQ(events[0]->cost_time, 230u);
  ExpectSameQuality(*qualities[0], *GoldenQuality());
}

TEST(DataReportCodecTest, ListsRoundTripInOrderAndAppend) {
  std::vector<scoped_refptr<EventData>> events;
  std::vector<scoped_refptr<QualityData>> qualities;
  for (uint32_t i = 0; i < 30; ++i) {
    auto event = GoldenEvent();
    event->error_code = i;
    // Lengths run from 0 to 203, so both one-byte and two-byte length prefixes occur: 18 * 7 = 126
    // fits one byte, 19 * 7 = 133 does not. The item's own length passes 127 earlier, from i = 6
    // on.
    event->error_message = std::string(i * 7, 'x');
    // Values near the top of the 64-bit range take the longest varint, ten bytes.
    event->head.timestamp = UINT64_MAX - i;
    events.push_back(event);
    auto quality = GoldenQuality();
    quality->report_index = i;
    // Thirds have mostly no exact binary form, so the double has to travel bit for bit to compare
    // equal.
    quality->average_value = i / 3.0;
    qualities.push_back(quality);
  }
  DataReportCodec codec;
  std::unique_ptr<basic::YRCopyOnWriteBuffer> body =
      codec.Encode(events, qualities);
  ASSERT_TRUE(body);

  // What is there stays, and the body's records follow it.
  std::vector<scoped_refptr<EventData>> read_events = {GoldenEvent()};
  std::vector<scoped_refptr<QualityData>> read_qualities;
  ASSERT_TRUE(codec.Decode(*body, read_events, read_qualities));
  ASSERT_EQ(read_events.size(), 31u);
  ASSERT_EQ(read_qualities.size(), 30u);
  for (size_t i = 0; i < 30; ++i) {
    SCOPED_TRACE(i);
    // Shifted by one because the event that was there before decoding keeps index 0.
    ExpectSameEvent(*read_events[i + 1], *events[i]);
    ExpectSameQuality(*read_qualities[i], *qualities[i]);
  }
}

// Decoding is all or nothing: a body that fails anywhere leaves the caller's lists as they were.
TEST(DataReportCodecTest, MalformedBodiesAppendNothing) {
  const std::string good = Bytes({0x0A, 0x59}) + GoldenEventItem();
  // The fourth body is the telling one. Its first item is whole and valid, and only then does a
  // quality item announce five bytes with one left, so records may not be handed over while
  // parsing is still going on. In the last, 0x0F is field 1 with wire type 7, a type the wire
  // format does not define.
  const std::string bodies[] = {
      "",
      good.substr(0, good.size() - 1),   // cut inside the item
      Bytes({0x0A, 0x80}),               // unfinished length
      good + Bytes({0x12, 0x05, 0x78}),  // second item cut
      Bytes({0x0F, 0x00}),               // wire type 7
  };
  DataReportCodec codec;
  for (const std::string& body : bodies) {
    SCOPED_TRACE(testing::Hex(body));
    // Starts with one event, so the check below catches a cleared list as well as an added record.
    std::vector<scoped_refptr<EventData>> events = {GoldenEvent()};
    std::vector<scoped_refptr<QualityData>> qualities;
    EXPECT_FALSE(
        codec.Decode(basic::YRCopyOnWriteBuffer(body.data(), body.size()),
                     events, qualities));
    EXPECT_EQ(events.size(), 1u);
    EXPECT_TRUE(qualities.empty());
  }
}

TEST(DataReportCodecTest, DictionaryFormWritesOnlyTheKeysPresent) {
  imbase::Value event(imbase::Value::Type::kDict);
  event.SetUint32Key(report_key::kEventType, 4);
  event.SetStringKey(report_key::kErrorMessage, "hi");
  // The same key goes to field 21 in an event but to field 23 in a quality record, where 21 is the
  // whole period flag.
  event.SetUint32Key(report_key::kSdkType, 1);
  imbase::Value quality(imbase::Value::Type::kDict);
  quality.SetUint32Key(report_key::kQualityType, 3);
  quality.SetBoolKey(report_key::kWholePeriod, true);
  // A key that is present with an empty value still gets its bytes, 0xB2 0x01 0x00; only absent
  // keys are left out.
  quality.SetStringKey(report_key::kExt, "");
  quality.SetUint32Key(report_key::kSdkType, 1);
  // Set last but expected first: the bytes follow the field numbers, not the order in which keys
  // were set.
  quality.SetUint64Key(report_key::kTinyID, 10001);
  imbase::Value events(imbase::Value::Type::kList);
  events.Append(std::move(event));
  imbase::Value qualities(imbase::Value::Type::kList);
  qualities.Append(std::move(quality));
  imbase::Value body(imbase::Value::Type::kDict);
  body.SetKey(report_key::kEvents, std::move(events));
  body.SetKey(report_key::kQualities, std::move(qualities));

  DataReportCodec codec;
  std::unique_ptr<basic::YRCopyOnWriteBuffer> encoded = codec.Encode(body);
  ASSERT_TRUE(encoded);
  // The item lengths add up from the parts: 2 + 5 + 3 = 10 for the event and 3 + 2 + 3 + 3 + 3 =
  // 14 for the quality record.
  const std::string expected = Bytes({0x0A, 0x0A}) +  // event item, 10 bytes
                               Bytes({0x78, 0x04}) +  // 15 type
                               Bytes({0x8A, 0x01, 0x02}) + "hi" +  // 17 message
                               Bytes({0xA8, 0x01, 0x01}) +  // 21 sdk type
                               Bytes({0x12, 0x0E}) +  // quality item, 14 bytes
                               Bytes({0x38, 0x91, 0x4E}) +  // 7 tiny id
                               Bytes({0x78, 0x03}) +        // 15 type
                               Bytes({0xA8, 0x01, 0x01}) +  // 21 whole period
                               Bytes({0xB2, 0x01, 0x00}) +  // 22 ext
                               Bytes({0xB8, 0x01, 0x01});   // 23 sdk type
  EXPECT_EQ(ToString(*encoded), expected);

  // A dictionary without either list gives null, as two empty record lists do.
  EXPECT_FALSE(codec.Encode(imbase::Value(imbase::Value::Type::kDict)));
}

TEST(DataReportCodecTest, ReplyDecodes) {
  struct Case {
    std::string body;
    bool decodes;
    std::optional<uint32_t> result;
    const char* message;
  };
  // Field 1 is the result and field 2 the text, and either may be missing: its key is then absent
  // from the reply rather than zero or empty. An empty body is no reply. The start of an HTML page
  // fails too, since '<' is 0x3C, which reads as field 7 with wire type 4, the end of a group
  // never begun.
  const Case cases[] = {
      {Bytes({0x08, 0x00, 0x12, 0x02}) + "ok", true, 0u, "ok"},
      {Bytes({0x08, 0x91, 0x4E}), true, 10001u, nullptr},
      {Bytes({0x12, 0x03}) + "bad", true, std::nullopt, "bad"},
      {"", false, std::nullopt, nullptr},
      {"<html>", false, std::nullopt, nullptr},
  };
  DataReportCodec codec;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Hex(c.body));
    std::unique_ptr<imbase::Value> reply =
        codec.Decode(basic::YRCopyOnWriteBuffer(c.body.data(), c.body.size()));
    // Compared before the null check, so that a reply that wrongly fails to decode is reported and
    // not skipped by the continue.
    ASSERT_EQ(reply != nullptr, c.decodes);
    if (!reply)
      continue;
    EXPECT_EQ(reply->FindUint32Key(report_key::kResult), c.result);
    const std::string* message = reply->FindStringKey(report_key::kErrorText);
    if (c.message) {
      ASSERT_TRUE(message);
      EXPECT_EQ(*message, c.message);
    } else {
      EXPECT_FALSE(message);
    }
  }
}

TEST(QualityStatisticsTest, AverageAndPercent) {
  struct Case {
    uint32_t total;
    uint32_t success;
    uint32_t value_total;
    double average;
    double percent;
  };
  // The average is value_total / success_count and the percent 100 * success_count / total_count.
  // A zero divisor gives 0, not NaN: with 5 samples and no success both results are 0. The last
  // row would fail under integer division, as 10 / 3 must keep its fraction.
  const Case cases[] = {
      {4, 3, 30, 10, 75},
      {0, 0, 0, 0, 0},
      {5, 0, 0, 0, 0},
      {3, 3, 10, 10.0 / 3, 100},
  };
  for (const Case& c : cases) {
    QualityStatistics statistics(4);
    statistics.total_count = c.total;
    statistics.success_count = c.success;
    statistics.value_total = c.value_total;
    EXPECT_DOUBLE_EQ(statistics.GetAverageValue(), c.average);
    EXPECT_DOUBLE_EQ(statistics.GetPercent(), c.percent);
    // Clear resets the counters but keeps the type, so the same object can go on collecting for
    // the next period.
    statistics.Clear();
    EXPECT_EQ(statistics.type, 4u);
    EXPECT_EQ(statistics.total_count + statistics.success_count +
                  statistics.value_total,
              0u);
  }
}

}  // namespace
}  // namespace common
}  // namespace im
