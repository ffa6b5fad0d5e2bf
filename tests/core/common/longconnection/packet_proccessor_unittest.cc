// The send queue without a socket, on mock time: refusals, the retry table,
// time-out codes, and the received stream cut into frames written by hand
// from the response layout.

#include "core/common/longconnection/packet_proccessor.h"

#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

#include "base/bind.h"
#include "core/basic/hash/qs_crypt.h"
#include "core/common/jov_error_code.h"
#include "core/common/longconnection/packet.h"
#include "core/common/systemconfig/system_config.h"
#include "gtest/gtest.h"
#include "net/base/io_buffer.h"
#include "tests/base/test/test_task_environment.h"
#include "tests/core/common/log/log_collector.h"
#include "tests/core/common/log/log_lines.h"
#include "tests/core/common/longconnection/system_config_fixture.h"

namespace im {
namespace common {
namespace {

using imbase::TimeDelta;

// ---- A response frame written from its layout ----
//   u32 total length | u32 tag | u8 type | u8 unused | lp4 user number |
//   inner: u32 head length | u32 seq | i32 code | lp4 message | lp4 command
//          | lp4 further | u32 flags | u32 body length + 4 | body
// where lp4 is a u32 holding the text's length + 4, then the text. Type 1
// (the requests' own, with no ticket current) is sealed under the zero key
// and addressed to user "0" unless another is given; type 2 under the fixed
// key; type 0 is clear; other types are sealed under the fixed key.
void U32(std::string* out, uint32_t value) {
  out->push_back(static_cast<char>(value >> 24));
  out->push_back(static_cast<char>(value >> 16));
  out->push_back(static_cast<char>(value >> 8));
  out->push_back(static_cast<char>(value));
}

void Lp4(std::string* out, const std::string& text) {
  U32(out, static_cast<uint32_t>(text.size() + 4));
  *out += text;
}

std::string ResponseFrame(uint32_t seq,
                          const std::string& command,
                          int32_t code,
                          const std::string& body,
                          uint8_t type = 1,
                          const std::string& user_number = "0") {
  std::string inner;
  U32(&inner, static_cast<uint32_t>(28 + command.size()));  // head length
  U32(&inner, seq);
  U32(&inner, static_cast<uint32_t>(code));
  Lp4(&inner, "");
  Lp4(&inner, command);
  Lp4(&inner, "");
  U32(&inner, 0);  // flags
  Lp4(&inner, body);
  if (type != 0) {
    const std::string key = type == 1
                                ? std::string(16, '\0')
                                : SystemConfig::GetInstance()->GetFixedKey();
    basic::QSCrypt crypt;
    crypt.SetKey(reinterpret_cast<const uint8_t*>(key.data()), 16);
    crypt.SetArith(0, 0);
    std::string sealed(crypt.FindEncryptSize(inner.size()), '\0');
    size_t length = 0;
    crypt.Encrypt(reinterpret_cast<const uint8_t*>(inner.data()), inner.size(),
                  reinterpret_cast<uint8_t*>(sealed.data()), length);
    sealed.resize(length);
    inner = sealed;
  }
  std::string outer;
  U32(&outer, 4000);
  outer.push_back(static_cast<char>(type));
  outer.push_back('\0');
  Lp4(&outer, type == 1 ? user_number : "");
  std::string frame;
  U32(&frame, static_cast<uint32_t>(4 + outer.size() + inner.size()));
  return frame + outer + inner;
}

struct Completion {
  int runs = 0;
  int code = 0;
  std::string message;
  std::string body;
};

class RecordingObserver : public IPacketProccessorObserver {
 public:
  void OnChannelDisconnected(int code, const std::string& message) override {
    disconnects.push_back(code);
  }
  void OnPacketEnqueue() override { ++enqueued; }
  void OnPacketSent(size_t bytes, uint64_t cost_ms) override {}
  void OnPacketAck(size_t bytes, uint64_t rtt_ms) override { ++acks; }
  void OnPacketTimeout(bool is_ping) override { timeouts.push_back(is_ping); }
  void OnUserSigExpired() override { events.push_back("sig expired"); }
  void OnServerOverload() override { events.push_back("overload"); }
  void OnRecvS2CPacket(size_t bytes,
                       const std::string& command,
                       const basic::YRCopyOnWriteBuffer& body) override {
    events.push_back("push " + command);
  }

  std::vector<int> disconnects;
  int enqueued = 0;
  int acks = 0;
  std::vector<bool> timeouts;
  std::vector<std::string> events;
};

class PacketProccessorTest : public testing::SystemConfigFixture {
 protected:
  void SetUp() override {
    SystemConfigFixture::SetUp();
    processor_ = std::make_unique<PacketProccessor>(env_.clock());
    processor_->SetObserver(&observer_);
  }
  void TearDown() override {
    processor_.reset();
    SystemConfigFixture::TearDown();
  }

  std::shared_ptr<Completion> Send(const std::string& command,
                                   uint32_t* seq = nullptr,
                                   bool ping = false) {
    auto packet = std::make_unique<Packet>(ping);
    packet->SetCommand(command);
    if (seq)
      *seq = packet->GetSeq();
    auto completion = std::make_shared<Completion>();
    processor_->Send(std::move(packet),
                     imbase::BindOnce(
                         [](std::shared_ptr<Completion> c, int code,
                            const std::string& message,
                            const basic::YRCopyOnWriteBuffer& body) {
                           ++c->runs;
                           c->code = code;
                           c->message = message;
                           c->body.assign(
                               body.cdata<char>() ? body.cdata<char>() : "",
                               body.size());
                         },
                         completion));
    return completion;
  }

  void Feed(const std::string& bytes) {
    processor_->OnRead(reinterpret_cast<const uint8_t*>(bytes.data()),
                       bytes.size());
  }

  imbase::test::TestTaskEnvironment env_;
  RecordingObserver observer_;
  std::unique_ptr<PacketProccessor> processor_;
};

TEST_F(PacketProccessorTest, TheQueueIsBoundedWhileDisconnected) {
  std::vector<std::shared_ptr<Completion>> accepted;
  for (int i = 0; i < 1001; ++i)
    accepted.push_back(Send("test.queue"));
  for (const auto& c : accepted)
    EXPECT_EQ(0, c->runs);
  // More than 1000 are queued now: the next one is refused at once.
  auto refused = Send("test.queue");
  EXPECT_EQ(1, refused->runs);
  EXPECT_EQ(ERR_REQUEST_QUEUE_FULL, refused->code);
  EXPECT_EQ(1001u, processor_->GetQueueSizeForTesting());
}

TEST_F(PacketProccessorTest, ADuplicateSequenceIsRefused) {
  const uint32_t base = Packet::GetBaseSequenceForTesting();
  uint32_t first = 0;
  auto queued = Send("test.one", &first);
  Packet::SetBaseSequenceForTesting(base);
  uint32_t second = 0;
  auto duplicate = Send("test.two", &second);
  ASSERT_EQ(first, second);
  EXPECT_EQ(0, queued->runs);
  EXPECT_EQ(1, duplicate->runs);
  EXPECT_EQ(ERR_INVALID_PARAMETERS, duplicate->code);
  EXPECT_EQ("send duplicate packets", duplicate->message);
}

TEST_F(PacketProccessorTest, TimeOutsFollowTheRetryTable) {
  struct Case {
    const char* command;
    bool ping;
    int64_t timeout_ms;
    int attempts;
  };
  const Case kCases[] = {
      {"sorvane64.trans_emp", false, 10000, 3},
      {"im_open_msg.msg_send", false, 5000, 3},
      {"group_open_svc.group_msg_send", false, 5000, 3},
      {"im_open_status.stat_reg", false, 5000, 3},
      {"OS.Hello", true, 3000, 1},
      {"test.other", false, 15000, 1},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.command);
    observer_.timeouts.clear();
    auto completion = Send(c.command, nullptr, c.ping);
    for (int attempt = 1; attempt <= c.attempts; ++attempt) {
      env_.FastForwardBy(TimeDelta::FromMilliseconds(c.timeout_ms - 1));
      EXPECT_EQ(static_cast<size_t>(attempt - 1), observer_.timeouts.size());
      env_.FastForwardBy(TimeDelta::FromMilliseconds(1));
      ASSERT_EQ(static_cast<size_t>(attempt), observer_.timeouts.size());
      EXPECT_EQ(c.ping, observer_.timeouts.back());
      EXPECT_EQ(attempt == c.attempts ? 1 : 0, completion->runs);
    }
    // Never written (no channel), with the system network down.
    EXPECT_EQ(ERR_WAIT_SEND_TIMEOUT_NO_NETWORK, completion->code);
    EXPECT_EQ("waiting for send timeout", completion->message);
    EXPECT_EQ(0u, processor_->GetQueueSizeForTesting());
  }
}

TEST_F(PacketProccessorTest, ResponsesCompleteOnlyTheirOwnRequest) {
  uint32_t seq = 0;
  auto request = Send("test.ask", &seq);
  // Same sequence, another command: a push that completes nothing.
  Feed(ResponseFrame(seq, "test.other", 0, "push body"));
  EXPECT_EQ(0, request->runs);
  // An unknown sequence: a push.
  Feed(ResponseFrame(seq + 1000, "test.note", 0, ""));
  EXPECT_EQ(std::vector<std::string>({"push test.other", "push test.note"}),
            observer_.events);
  // The answer, split over three reads.
  const std::string answer = ResponseFrame(seq, "test.ask", 0, "the answer");
  Feed(answer.substr(0, 3));
  Feed(answer.substr(3, 10));
  EXPECT_EQ(0, request->runs);
  Feed(answer.substr(13));
  EXPECT_EQ(1, request->runs);
  EXPECT_EQ(0, request->code);
  EXPECT_EQ("the answer", request->body);
  EXPECT_EQ(1, observer_.acks);
  // A second answer of the same request is dropped, not pushed.
  Feed(answer);
  EXPECT_EQ(2u, observer_.events.size());
  EXPECT_EQ(1, request->runs);
}

// The service may answer in a weaker encryption when it cannot use the
// request's key (a refused ticket, say), but then only with a refusal: a
// nonzero code and no body. Anything else in a weaker encryption is dropped,
// and the request still takes its real answer.
TEST_F(PacketProccessorTest, AnAnswerWeakerThanItsRequestIsOnlyARefusal) {
  struct Case {
    const char* name;
    const char* command;  // its request's encryption type follows from it
    uint8_t answer_type;
    int32_t code;
    const char* body;
    bool accepted;
  };
  const Case kCases[] = {
      {"session key, clear refusal", "test.ask", 0, -10001, "", true},
      {"session key, clear success", "test.ask", 0, 0, "", false},
      {"session key, clear refusal with a body", "test.ask", 0, -10001,
       "forged", false},
      {"session key, fixed-key success", "test.ask", 2, 0, "forged", false},
      {"session key, fixed-key refusal", "test.ask", 2, -10003, "", true},
      {"fixed key, clear success", "sorvane64.trans_emp", 0, 0, "forged",
       false},
      {"fixed key, clear refusal", "sorvane64.trans_emp", 0, 5, "", true},
      {"fixed key, session-key success", "sorvane64.trans_emp", 1, 0, "ok",
       true},
      {"clear, clear success", "heartbeat.alive", 0, 0, "beat", true},
      {"clear, session-key success", "heartbeat.alive", 1, 0, "beat", true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    uint32_t seq = 0;
    auto request = Send(c.command, &seq);
    Feed(ResponseFrame(seq, c.command, c.code, c.body, c.answer_type));
    if (c.accepted) {
      EXPECT_EQ(1, request->runs);
      EXPECT_EQ(c.code, request->code);
      EXPECT_EQ(c.body, request->body);
      continue;
    }
    EXPECT_EQ(0, request->runs);
    // The real answer, in the request's own encryption, still completes it.
    Packet same_command;
    same_command.SetCommand(c.command);
    Feed(ResponseFrame(seq, c.command, 0, "genuine",
                       same_command.GetEncryptionType()));
    EXPECT_EQ(1, request->runs);
    EXPECT_EQ("genuine", request->body);
  }
  // Nothing dropped became a push, and no verdict came from a dropped frame.
  EXPECT_EQ(std::vector<std::string>({"sig expired", "sig expired"}),
            observer_.events);
}

// An answer addressed to another user than the current one, for a user who
// logged out or made way for another while it travelled, is the normal
// course: dropped at info level. A frame that does not decode is an error.
TEST_F(PacketProccessorTest, AnAnswerForAUserWhoIsGoneIsDroppedQuietly) {
  test::LogCollector log;
  uint32_t seq = 0;
  auto request = Send("test.ask", &seq);
  Feed(ResponseFrame(seq, "test.ask", 0, "late", 1, "20001"));
  EXPECT_EQ(0, request->runs);
  EXPECT_TRUE(observer_.events.empty());
  EXPECT_EQ(LogLevel::kInfo,
            log.LevelOf("receiver packet|drop answer for a user who is no "
                        "longer logged in|user number:20001"))
      << log.All();
  EXPECT_EQ(LogLevel::kNone, log.LevelOf("decode packet failed"));

  // An unknown encryption type cannot be read at all.
  Feed(ResponseFrame(seq, "test.ask", 0, "garbled", 7));
  EXPECT_EQ(0, request->runs);
  EXPECT_EQ(LogLevel::kError,
            log.LevelOf("receiver packet|decode packet failed"));
  // The request still takes its own answer.
  Feed(ResponseFrame(seq, "test.ask", 0, "mine"));
  EXPECT_EQ(1, request->runs);
  EXPECT_EQ("mine", request->body);
}

TEST_F(PacketProccessorTest, VerdictsAreReportedAfterTheCompletion) {
  uint32_t seq = 0;
  auto request = Send("test.ask", &seq);
  // Two frames in one read: an expired-signature answer, then a push
  // carrying the overload verdict.
  Feed(ResponseFrame(seq, "test.ask", -10003, "") +
       ResponseFrame(seq + 1000, "test.note", -10114, ""));
  EXPECT_EQ(1, request->runs);
  EXPECT_EQ(-10003, request->code);
  EXPECT_EQ(
      std::vector<std::string>({"sig expired", "push test.note", "overload"}),
      observer_.events);
}

TEST_F(PacketProccessorTest, FrameLengthsOutOfRangeBreakTheStream) {
  struct Case {
    const char* name;
    uint32_t length;
    bool breaks;
    // The message ending the log line, when it breaks.
    const char* log;
  };
  const Case kCases[] = {
      {"zero", 0, true, "error msg:sso packet size invalid|length:0"},
      {"three", 3, true, "error msg:sso packet size invalid|length:3"},
      {"below the smallest frame", 14, true,
       "error msg:sso packet size invalid|length:14"},
      {"3 MiB", 3145728, false, ""},
      {"3 MiB and one", 3145729, true,
       "error msg:sso packet size out of limit(1MB)"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    testing::LogLines log(LogLevel::kError);
    observer_.disconnects.clear();
    std::string head;
    U32(&head, c.length);
    U32(&head, 4000);
    Feed(head);
    EXPECT_EQ(c.breaks ? std::vector<int>({ERR_PACKET_TOO_LARGE})
                       : std::vector<int>(),
              observer_.disconnects);
    if (c.breaks) {
      // The whole message, from its start to the end of the line.
      const std::string expected =
          " |receiver packet|error code:9522|" + std::string(c.log) + "\n";
      ASSERT_EQ(1u, log.lines.size());
      const std::string& line = log.lines[0];
      ASSERT_GE(line.size(), expected.size());
      EXPECT_EQ(expected, line.substr(line.size() - expected.size()));
    }
    processor_->SetChannel(nullptr);  // a new stream
  }
}

// The counter wraps from 4294967295 to 0, and 0 is a number like any
// other: its frame is written once, and its answer completes it.
TEST_F(PacketProccessorTest, SequenceZeroIsAnOrdinaryNumber) {
  Packet::SetBaseSequenceForTesting(0xFFFFFFFE);
  uint32_t last = 0;
  uint32_t zero = 1;
  auto before = Send("test.before", &last);
  auto request = Send("test.zero", &zero);
  ASSERT_EQ(0xFFFFFFFFu, last);
  ASSERT_EQ(0u, zero);

  // Both frames go out in one buffer and are written completely.
  scoped_refptr<imnet::DrainableIOBuffer> batch = processor_->OnCanWrite();
  ASSERT_TRUE(batch);
  processor_->OnWrite(static_cast<size_t>(batch->BytesRemaining()));
  EXPECT_EQ(0u, processor_->GetSendQueueHeapUpCount());
  // Nothing is left to write: the frame of 0 is not written again.
  EXPECT_FALSE(processor_->OnCanWrite());

  Feed(ResponseFrame(0, "test.zero", 0, "answer to zero"));
  EXPECT_EQ(1, request->runs);
  EXPECT_EQ("answer to zero", request->body);
  EXPECT_EQ(0, before->runs);
}

// A frame whose request ends while the channel still holds it: its bytes,
// when written, count for no one, and the frames behind it are accounted
// as usual.
TEST_F(PacketProccessorTest, BytesOfAnEndedRequestCountForNoOne) {
  Packet::SetBaseSequenceForTesting(0xFFFFFFFF);
  uint32_t zero = 1;
  uint32_t one = 0;
  auto cancelled = Send("test.cancelled", &zero);
  auto kept = Send("test.kept", &one);
  ASSERT_EQ(0u, zero);
  scoped_refptr<imnet::DrainableIOBuffer> batch = processor_->OnCanWrite();
  ASSERT_TRUE(batch);
  // The ticket changes while both frames are with the channel.
  processor_->NotifyTicketChange();
  EXPECT_EQ(1, cancelled->runs);
  EXPECT_EQ(1, kept->runs);
  auto next = Send("test.next");
  processor_->OnWrite(static_cast<size_t>(batch->BytesRemaining()));
  // The new request was not written by those bytes.
  EXPECT_EQ(1u, processor_->GetSendQueueHeapUpCount());
  EXPECT_TRUE(processor_->OnCanWrite());
}

TEST_F(PacketProccessorTest, ATicketChangeSparesPingsAndTicketRequests) {
  UseTicket(20001, "a2", "d2", "0123456789abcdef");
  auto ping = Send("OS.Hello", nullptr, true);
  auto login = Send("sorvane64.trans_emp");
  auto login_test = Send("sorvane64.trans_emp_test");
  auto other = Send("test.other");
  processor_->NotifyTicketChange();
  EXPECT_EQ(0, ping->runs);
  EXPECT_EQ(0, login->runs);
  EXPECT_EQ(0, login_test->runs);
  EXPECT_EQ(1, other->runs);
  EXPECT_EQ(ERR_REQUEST_INTERRUPTED, other->code);
  EXPECT_EQ("send packet interupt because of relogin, login ticket has changed",
            other->message);
  processor_->Clear();
  for (const auto& c : {ping, login, login_test, other})
    EXPECT_EQ(1, c->runs);
  EXPECT_EQ(ERR_REQUEST_INTERRUPTED, ping->code);
}

// Without a ticket the user the queued requests were made for is gone (a
// logout, or a login that failed): they end as theirs, at info level, not
// as a relogin's. So do those that the close of the connection at Uninit
// ends.
TEST_F(PacketProccessorTest, ADroppedTicketEndsTheQueuedRequestsQuietly) {
  struct Case {
    const char* name;
    bool ticket;
    bool close;
    const char* message;
    LogLevel level;
  };
  const Case cases[] = {
      {"another login's ticket", true, false,
       "send packet interupt because of relogin, login ticket has changed",
       LogLevel::kWarn},
      {"no ticket", false, false,
       "send packet interupt because the login ticket was dropped",
       LogLevel::kInfo},
      {"closed", true, true, "send packet interupt because of uninit",
       LogLevel::kInfo},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SystemConfig::GetInstance()->ClearLoginUserTicket();
    if (c.ticket)
      UseTicket(20002, "a2", "d2", "0123456789abcdef");
    test::LogCollector log;
    auto request = Send("test.ask");
    if (c.close)
      processor_->Clear();
    else
      processor_->NotifyTicketChange();
    EXPECT_EQ(1, request->runs);
    EXPECT_EQ(ERR_REQUEST_INTERRUPTED, request->code);
    EXPECT_EQ(c.message, request->message);
    EXPECT_EQ(c.level, log.LevelOf(c.message)) << log.All();
  }
}

}  // namespace
}  // namespace common
}  // namespace im
