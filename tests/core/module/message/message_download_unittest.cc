// Downloads through the message center: element files through scripted
// transfers, merged-forward lists through a scripted service and a real
// message database.

#include "core/module/message/message_download.h"

#include <stdint.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/common/jov_error_code.h"
#include "core/include/im_message_element.h"
#include "core/module/message/codec/message_relay_codec.h"
#include "gtest/gtest.h"
#include "tests/core/module/message/message_operations_test_support.h"

namespace im {
namespace message {
namespace test {
namespace {

using MessageVector = std::vector<std::unique_ptr<Message>>;

constexpr char kRelayGetCommand[] = "im_long_msg.get_relay_pb_msg";

// The progress reports a caller got.
struct Reports {
  std::vector<std::pair<uint64_t, uint64_t>> counts;
  // A report with code 0 but some text counts here as well, so 0 means that no report carried
  // either.
  int nonzero_codes = 0;
};

// Repeating, because one download may report many times. The bound reports are the lambda's first
// argument, and the callback holds a share of them, so a late report still writes into live
// memory.
MessageDownload::DownloadProgressCallback ReportInto(
    std::shared_ptr<Reports> reports) {
  return imbase::BindRepeating(
      [](std::shared_ptr<Reports> reports, const int& code,
         const std::string& message, const uint64_t& current,
         const uint64_t& total) {
        if (code != 0 || !message.empty())
          ++reports->nonzero_codes;
        reports->counts.emplace_back(current, total);
      },
      reports);
}

DownloadParam Direct(const std::string& url) {
  DownloadParam param;
  param.download_flag = DownloadFlag::kDirectDownload;
  param.url = url;
  param.file_path = "/tmp/saved";
  return param;
}

// A list of two text messages, encoded.
std::string EncodedList() {
  MessageVector list;
  list.push_back(MakeMessage(MessageType::kC2C, true, 900, 1, 1, "first"));
  list.push_back(MakeMessage(MessageType::kC2C, false, 901, 2, 2, "second"));
  auto buffer = MessageRelayCodec().EncodeMessageList(list);
  return common::testing::Str(*buffer);
}

// A message whose relay element carries what the caller sets.
std::unique_ptr<Message> RelayMessage(RelayElement** relay) {
  // The caller sets the element through |relay| before passing the message on. The element belongs
  // to the message, so the pointer is good for as long as the message keeps it.
  auto message = MakeMessage(MessageType::kC2C, false, 1000, 5, 55, "cover");
  auto element = std::make_unique<RelayElement>();
  element->title = "merged";
  *relay = element.get();
  message->elements.push_back(std::move(element));
  return message;
}

// The reply of a list fetch: 1 code, 2 message, 3 the list.
std::string ListReply(const std::string& list) {
  // 0x1a is field 3 with a length before its bytes (3 << 3 | 2). Code and message are left out,
  // which the fetch reads as success.
  std::string reply = "\x1a";
  // Writes the length as a varint, seven bits at a time from the low end, with the high bit set
  // while more follows. A length of 300 gives 0xac (44 | 0x80) and then 0x02.
  for (size_t size = list.size();; size >>= 7) {
    if (size < 0x80) {
      reply += static_cast<char>(size);
      break;
    }
    reply += static_cast<char>((size & 0x7f) | 0x80);
  }
  return reply + list;
}

class MessageDownloadTest : public MessageOperationsTest {
 protected:
  std::shared_ptr<Answer<>> Element(const DownloadParam& param,
                                    std::shared_ptr<Reports> reports) {
    auto [answer, callback] = Record<>();
    center_->DownloadMessageElement(param, ReportInto(reports),
                                    std::move(callback));
    return answer;
  }

  // A stored message whose relay element carries only a key; a copy.
  std::unique_ptr<Message> StoreKeyedRelayMessage() {
    // The key is set before the clone is stored, so the row and the returned message agree. With
    // neither a list nor a buffer in the element, the list has to be fetched.
    RelayElement* relay = nullptr;
    auto message = RelayMessage(&relay);
    relay->relay_pb_key = "relay-pb-1";
    Store(message->Clone());
    return message;
  }

  // Takes the message over; a test that needs it again passes a clone.
  std::shared_ptr<Answer<MessageVector>> Relay(
      std::unique_ptr<Message> message) {
    auto [answer, callback] = Record<MessageVector>();
    center_->DownloadRelayMessageList(std::move(message), std::move(callback));
    return answer;
  }
};

// ---- Element files ----

TEST_F(MessageDownloadTest, OnlyWebURLsAreFetched) {
  // The scheme is compared without regard to case, in both directions: FILE is refused like file,
  // HTTPS accepted like http. An http URL without a host is refused too.
  const struct {
    const char* url;
    bool fetched;
  } kCases[] = {
      {"file:///etc/passwd", false},
      {"FILE:///etc/passwd", false},
      {"ftp://127.0.0.1/file", false},
      {"javascript:alert(1)", false},
      {"/etc/passwd", false},
      {"", false},
      {"http:///no-host", false},
      {"http://127.0.0.1:8080/objects/a", true},
      {"HTTPS://example.com/a?b=c", true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.url);
    const size_t before = services_->downloads.size();
    auto answer = Element(Direct(c.url), std::make_shared<Reports>());
    if (c.fetched) {
      ASSERT_EQ(services_->downloads.size(), before + 1);
      EXPECT_EQ(services_->downloads.back().url, c.url);
      EXPECT_EQ(services_->downloads.back().path, "/tmp/saved");
      // No answer yet: that comes with the end of the transfer, which this test does not script. A
      // refused URL is answered within the call.
      EXPECT_EQ(answer->runs, 0);
    } else {
      EXPECT_EQ(services_->downloads.size(), before);
      EXPECT_EQ(answer->runs, 1);
      EXPECT_EQ(answer->code, common::ERR_INVALID_PARAMETERS);
    }
  }
}

TEST_F(MessageDownloadTest, TransfersByFlagReportProgressAndTheirEnd) {
  const struct {
    DownloadFlag flag;
    // Two of the flags go through the big-data transfer, which gets the param and its uuid; the
    // direct download does not use it.
    bool big_data;
  } kCases[] = {
      {DownloadFlag::kFromDownloadService, true},
      {DownloadFlag::kFromVardo, true},
      {DownloadFlag::kDirectDownload, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(static_cast<int>(c.flag));
    DownloadParam param = Direct("https://example.com/a");
    param.download_flag = c.flag;
    param.uuid = "uuid-1";
    auto reports = std::make_shared<Reports>();
    auto answer = Element(param, reports);
    const size_t index = services_->downloads.size() - 1;
    EXPECT_EQ(services_->downloads[index].big_data, c.big_data);
    if (c.big_data)
      EXPECT_EQ(services_->downloads[index].param.uuid, "uuid-1");
    // Counts beyond 32 bits reach the caller whole (files over 4 GiB).
    services_->ProgressDownload(index, (uint64_t{1} << 32) + 10,
                                (uint64_t{5} << 32) + 20);
    services_->FinishDownload(index, 6010, "refused");
    // Cut to 32 bits these counts would be 10 and 20, so equality here shows that neither was
    // narrowed on the way.
    EXPECT_EQ(reports->counts,
              (std::vector<std::pair<uint64_t, uint64_t>>{
                  {(uint64_t{1} << 32) + 10, (uint64_t{5} << 32) + 20}}));
    EXPECT_EQ(reports->nonzero_codes, 0);
    EXPECT_EQ(answer->runs, 1);
    EXPECT_EQ(answer->code, 6010);
    EXPECT_EQ(answer->message, "refused");
  }
}

TEST_F(MessageDownloadTest, UninitAnswersWaitingDownloadsAndDropsTheirReports) {
  auto reports = std::make_shared<Reports>();
  auto answer = Element(Direct("https://example.com/a"), reports);
  center_->Uninit();
  EXPECT_EQ(answer->runs, 1);
  EXPECT_EQ(answer->code, common::ERR_PENDING_REQUEST_ABORTED);
  center_->Init();
  // Index 0 is the download started before Uninit. Its progress and its end arrive in the next
  // login and must reach neither callback.
  services_->ProgressDownload(0, 1, 2);
  services_->FinishDownload(0, 0, "");
  EXPECT_EQ(answer->runs, 1);
  EXPECT_TRUE(reports->counts.empty());
}

// ---- Merged-forward lists ----

TEST_F(MessageDownloadTest, ListsAnsweredFromTheMessage) {
  RelayElement* relay = nullptr;

  // The answers in this test are read without Wait: whatever the message itself can settle is
  // answered within the call.
  auto no_relay = Relay(MakeMessage(MessageType::kC2C, true, 1, 1, 1));
  EXPECT_EQ(no_relay->code, common::ERR_INVALID_PARAMETERS);
  EXPECT_EQ(no_relay->message, "no relay element exist");

  // Too deep wins over a list it carries.
  auto deep = RelayMessage(&relay);
  relay->layer_over_limit = true;
  relay->message_list.push_back(MakeMessage(MessageType::kC2C, true, 1, 1, 1));
  auto deep_answer = Relay(std::move(deep));
  EXPECT_EQ(deep_answer->code, 8005);
  EXPECT_EQ(deep_answer->message, "merger message layers over limit");
  EXPECT_TRUE(deep_answer->value().empty());

  // A list and a buffer: the list.
  auto both = RelayMessage(&relay);
  relay->message_list.push_back(
      MakeMessage(MessageType::kC2C, true, 1, 1, 1, "from the list"));
  relay->relay_buffer = EncodedList();
  auto both_answer = Relay(std::move(both));
  EXPECT_EQ(both_answer->code, 0);
  // The buffer holds two messages and the list one, so the size already tells which was used.
  ASSERT_EQ(both_answer->value().size(), 1u);
  EXPECT_EQ(TextOf(*both_answer->value()[0]), "from the list");

  // Only a buffer: decoded, in order; bytes that do not parse give none.
  auto buffered = RelayMessage(&relay);
  relay->relay_buffer = EncodedList();
  auto buffered_answer = Relay(std::move(buffered));
  EXPECT_EQ(buffered_answer->code, 0);
  ASSERT_EQ(buffered_answer->value().size(), 2u);
  EXPECT_EQ(TextOf(*buffered_answer->value()[0]), "first");
  EXPECT_EQ(TextOf(*buffered_answer->value()[1]), "second");
  auto garbage = RelayMessage(&relay);
  // Two bytes that begin a tag without ending it. Unreadable content is answered as success with
  // an empty list, not as an error.
  relay->relay_buffer = "\xff\xff";
  auto garbage_answer = Relay(std::move(garbage));
  EXPECT_EQ(garbage_answer->code, 0);
  EXPECT_TRUE(garbage_answer->value().empty());

  // Nothing to answer from.
  auto empty = RelayMessage(&relay);
  auto empty_answer = Relay(std::move(empty));
  // No list, no buffer and no key. The missing key is reported without a request going out, as the
  // count below confirms.
  EXPECT_EQ(empty_answer->code, common::ERR_INTERNAL_ERROR);
  EXPECT_EQ(empty_answer->message, "invalid relay key");
  EXPECT_EQ(Unanswered(), 0u);
}

TEST_F(MessageDownloadTest, AFetchedListIsAnsweredFromStorageTheSecondTime) {
  auto message = StoreKeyedRelayMessage();
  // Taken before the message is moved away in the next call.
  const MessageKey key = message->GetMessageKey();

  auto first = Relay(std::move(message));
  const std::string list = EncodedList();
  // The request is field 1 with ten bytes, the key itself: 0x0a for the field, 0x0a for the length
  // of "relay-pb-1".
  EXPECT_EQ(Reply(kRelayGetCommand, ListReply(list)), "\x0a\x0arelay-pb-1");
  Wait(first);
  EXPECT_EQ(first->code, 0);
  ASSERT_EQ(first->value().size(), 2u);
  EXPECT_EQ(TextOf(*first->value()[1]), "second");

  // The stored copy now carries the list.
  std::shared_ptr<Message> stored = Stored(key);
  ASSERT_TRUE(stored);
  auto second = Relay(stored->Clone());
  Wait(second);
  EXPECT_EQ(second->code, 0);
  ASSERT_EQ(second->value().size(), 2u);
  EXPECT_EQ(TextOf(*second->value()[0]), "first");
  // Reply was called once; a second fetch would have left a request waiting and shown here.
  EXPECT_EQ(Unanswered(), 0u);
}

TEST_F(MessageDownloadTest, AFailedFetchCachesNothing) {
  auto message = StoreKeyedRelayMessage();
  const MessageKey key = message->GetMessageKey();

  auto refused = Relay(message->Clone());
  // 1 code 20004, 2 "gone".
  Reply(kRelayGetCommand, std::string("\x08\xa4\x9c\x01\x12\x04gone"));
  Wait(refused);
  // The code's bytes a4 9c 01 read as 36 + (28 << 7) + (1 << 14), which is 20004.
  EXPECT_EQ(refused->code, 20004);
  EXPECT_EQ(refused->message, "gone");
  EXPECT_TRUE(refused->value().empty());

  // A fetch whose answer comes after Uninit is answered 6222 and not kept.
  auto late = Relay(message->Clone());
  center_->Uninit();
  EXPECT_EQ(late->runs, 1);
  EXPECT_EQ(late->code, common::ERR_PENDING_REQUEST_ABORTED);
  center_->Init();
  // A good list, so that nothing but the ended login keeps it from being stored.
  Reply(kRelayGetCommand, ListReply(EncodedList()));
  Drain();
  EXPECT_EQ(late->runs, 1);

  std::shared_ptr<Message> stored = Stored(key);
  ASSERT_TRUE(stored);
  // Without this flag the test would pass on a stored message that had lost its relay element,
  // since the check inside the loop would not run.
  bool found = false;
  for (const auto& element : stored->elements) {
    if (element->element_type == ElementType::kRelay) {
      found = true;
      EXPECT_TRUE(
          static_cast<RelayElement*>(element.get())->relay_buffer.empty());
    }
  }
  EXPECT_TRUE(found);
}

}  // namespace
}  // namespace test
}  // namespace message
}  // namespace im
