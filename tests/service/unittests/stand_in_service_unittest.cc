#include "tests/service/stand_in_service.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <zlib.h>

#include "gtest/gtest.h"
#include "tests/service/blocking_client.h"
#include "tests/service/stand_in_cipher.h"
#include "transport.pb.h"

namespace jov_stand_in {
namespace {

using std::chrono::milliseconds;

std::string B(std::initializer_list<int> bytes) {
  std::string out;
  for (int b : bytes)
    out.push_back(static_cast<char>(b));
  return out;
}

// The ping a client sends: "OS.Hello", sequence 42.
std::string ClientPing() {
  return B({0x00, 0x00, 0x00, 0x1A,  // 18 + 8
            0x01, 0x34, 0x61, 0xCD,  // magic 20210125
            0x00, 0x00, 0x00, 0x2A,  // sequence
            0x09}) +                 // 8 + 1
         "OS.Hello" +
         B({0x01, 0x00, 0x00, 0x00, 0x00});
}

// The inner part of a request: sequence 7, framework id 537050854, app id
// 1400000001, unknown network, command |command| (at most 15 bytes
// here, device id "dev", body |body| (under 252 bytes).
std::string RequestInner(const std::string& command, const std::string& body) {
  const int head = 32 + 16 + static_cast<int>(command.size()) + 3 + 5;
  return B({0,    0,    0,    head,
            0,    0,    0,    7,
            0x20, 0x02, 0xBE, 0xE6,
            0x53, 0x72, 0x4E, 0x01,
            0xFF, 0,    0,    0,
            0,    0,    0,    0,
            0,    0,    0,    0,
            0,    0,    0,    4,
            0,    0,    0,    static_cast<int>(command.size()) + 4}) +
         command + B({0, 0, 0, 4, 0, 0, 0, 7}) + "dev" + B({0, 0, 0, 4, 0, 5}) +
         "||A" + B({0, 0, 0, static_cast<int>(body.size()) + 4}) + body;
}

// The outer head (no user number) around an inner part as sent.
std::string RequestFrame(int type,
                         const std::string& ticket,
                         const std::string& sealed) {
  const int total = 4 + 22 + static_cast<int>(ticket.size() + sealed.size());
  return B({0, 0, total >> 8, total & 0xFF, 0x00, 0x00, 0x0F, 0xA0, type, 0, 0,
            0, static_cast<int>(ticket.size()) + 4}) +
         ticket + B({20, 0, 0, 0, 4, 0, 0, 0, 4, 0, 0, 0, 3}) + sealed;
}

class StandInServiceTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(service_.Start()); }

  std::unique_ptr<BlockingClient> Connect() {
    auto client = std::make_unique<BlockingClient>();
    EXPECT_TRUE(client->Connect(service_.port()));
    return client;
  }

  // The next frame, or empty.
  static std::string Next(BlockingClient* client) {
    std::string frame;
    return client->ReadFrame(&frame) ? frame : std::string();
  }

  static std::string PingReply() {
    return B({0x00, 0x00, 0x00, 0x1A, 0x01, 0x34, 0x61, 0xCD, 0x00, 0x00, 0x00,
              0x2A, 0x09}) +
           "OS.Hello" + B({0x01, 0x7F, 0x00, 0x00, 0x01});
  }

  StandInService service_;
};

TEST_F(StandInServiceTest, AnswersThePingWithTheClientAddress) {
  auto client = Connect();
  ASSERT_TRUE(client->Send(ClientPing()));
  EXPECT_EQ(Next(client.get()), PingReply());
}

TEST_F(StandInServiceTest, ServesAPlainRequestAndAnswersByTheTable) {
  Request seen;
  service_.RegisterHandler("heartbeat.alive",
                           [&seen](const Request& request, Responder& r) {
                             seen = request;
                             r.Reply(B({0x10, 0x02}));
                           });
  auto client = Connect();
  ASSERT_TRUE(client->Send(
      RequestFrame(0, "", RequestInner("heartbeat.alive", B({0x08, 0x01})))));

  const std::string expected =
      B({0,    0, 0, 0x3F, 0x00, 0x00, 0x0F, 0xA0, 0x00,
         0x00, 0, 0, 0,    4,    0,    0,    0,    0x2B,  // head length
         0,    0, 0, 7,      // sequence of the request
         0,    0, 0, 0,      // code
         0,    0, 0, 4,      // message
         0,    0, 0, 19}) +  // command
      "heartbeat.alive" +
      B({0, 0, 0, 4,  // further string
         0, 0, 0, 0,  // flags
         0, 0, 0, 6, 0x10, 0x02});
  EXPECT_EQ(Next(client.get()), expected);
  EXPECT_EQ(seen.command, "heartbeat.alive");
  EXPECT_EQ(seen.seq, 7u);
  EXPECT_EQ(seen.body, B({0x08, 0x01}));
  EXPECT_EQ(seen.device_id, "dev");
  EXPECT_EQ(seen.kesh_app_id, 537050854u);
  EXPECT_EQ(seen.sdk_app_id, 1400000001u);
  EXPECT_EQ(seen.network_type, 0xFF);
}

TEST_F(StandInServiceTest, UnknownCommandAnswersWithoutHandlerCode) {
  auto client = Connect();
  ASSERT_TRUE(
      client->Send(RequestFrame(0, "", RequestInner("nobody.home", ""))));
  const std::string frame = Next(client.get());
  ASSERT_GE(frame.size(), 26u);
  // Code at offset 14 + 8 of the plain inner part.
  EXPECT_EQ(frame.substr(22, 4), B({0x00, 0x00, 0x4E, 0x20}));
}

// Type 2 frames use the shared fixed key, type 1 frames the session's d2
// key; answers of type 1 name the user by the decimal tiny id.
TEST_F(StandInServiceTest, DecryptsAndEncryptsByType) {
  Session session;
  session.tiny_id = 144115188075855873ull;
  session.d2 = "d2-ticket";
  session.d2_key = "0123456789abcdefEXTRA";
  service_.AddSession(session);
  std::vector<Request> seen;
  auto echo = [&seen](const Request& request, Responder& r) {
    seen.push_back(request);
    r.Reply(request.body);
  };
  service_.RegisterHandler("sorvane64.trans_emp", echo);
  service_.RegisterHandler("im_open_msg.msg_send", echo);
  auto client = Connect();

  const std::string fixed = StandInService::DefaultFixedKey();
  ASSERT_TRUE(client->Send(RequestFrame(
      2, "", SealBody(RequestInner("sorvane64.trans_emp", "login"), fixed))));
  std::string frame = Next(client.get());
  ASSERT_GT(frame.size(), 14u);
  EXPECT_EQ(frame[8], 2);
  std::string inner;
  ASSERT_TRUE(OpenBody(frame.substr(14), fixed, &inner));
  EXPECT_EQ(inner.substr(inner.size() - 5), "login");

  const std::string key = "0123456789abcdef";
  ASSERT_TRUE(client->Send(
      RequestFrame(1, "d2-ticket",
                   SealBody(RequestInner("im_open_msg.msg_send", "hi"), key))));
  frame = Next(client.get());
  const std::string user = "144115188075855873";
  ASSERT_GT(frame.size(), 14 + user.size());
  EXPECT_EQ(frame[8], 1);
  EXPECT_EQ(frame.substr(10, 4), B({0, 0, 0, 22}));
  EXPECT_EQ(frame.substr(14, user.size()), user);
  ASSERT_TRUE(OpenBody(frame.substr(14 + user.size()), key, &inner));
  EXPECT_EQ(inner.substr(inner.size() - 2), "hi");

  ASSERT_EQ(seen.size(), 2u);
  EXPECT_FALSE(seen[0].session);
  ASSERT_TRUE(seen[1].session);
  EXPECT_EQ(seen[1].session->tiny_id, session.tiny_id);
}

TEST_F(StandInServiceTest, DropsFramesItCannotReadAndGoesOn) {
  auto client = Connect();
  // A ticket this service never issued, then a body under the wrong key.
  ASSERT_TRUE(client->Send(RequestFrame(
      1, "stolen", SealBody(RequestInner("x.y", ""), std::string(16, 'k')))));
  ASSERT_TRUE(client->Send(RequestFrame(
      2, "", SealBody(RequestInner("x.y", ""), std::string(16, 'k')))));
  ASSERT_TRUE(client->Send(ClientPing()));
  EXPECT_EQ(Next(client.get()), PingReply());
  EXPECT_EQ(service_.bad_frames(), 2u);
}

TEST_F(StandInServiceTest, LengthBelowTheSmallestFrameClosesTheConnection) {
  const std::string cases[] = {
      B({0, 0, 0, 0}),
      B({0, 0, 0, 3}),
      // A request head of 20 bytes cannot hold its own fields.
      B({0, 0, 0, 20, 0x00, 0x00, 0x0F, 0xA0}) + std::string(12, '\0'),
      // Neither ping magic nor request tag.
      B({0, 0, 0, 30, 0x12, 0x34, 0x56, 0x78}) + std::string(22, '\0'),
  };
  for (const std::string& bytes : cases) {
    auto client = Connect();
    ASSERT_TRUE(client->Send(bytes));
    EXPECT_TRUE(client->WaitForClose());
  }
  EXPECT_EQ(service_.bad_frames(), 4u);
}

TEST_F(StandInServiceTest, CutsFramesFromAnyWriteBoundaries) {
  const std::string ping = ClientPing();
  const std::string three = ping + ping + ping;
  // Where the writes end: byte by byte; all at once; and a frame and a half,
  // then the rest, so that a read leaves handled frames before a partial one.
  std::vector<std::vector<size_t>> cuts;
  cuts.emplace_back();
  for (size_t at = 1; at < three.size(); ++at)
    cuts.back().push_back(at);
  cuts.push_back({});
  cuts.push_back({ping.size() + ping.size() / 2});
  for (const std::vector<size_t>& ends : cuts) {
    SCOPED_TRACE(ends.size());
    auto client = Connect();
    size_t from = 0;
    for (size_t end : ends) {
      ASSERT_TRUE(client->Send(three.substr(from, end - from)));
      from = end;
    }
    ASSERT_TRUE(client->Send(three.substr(from)));
    for (int i = 0; i < 3; ++i)
      EXPECT_EQ(Next(client.get()), PingReply());
  }
}

TEST_F(StandInServiceTest, HoldsSeveralConnectionsAndPushes) {
  std::vector<std::unique_ptr<BlockingClient>> clients;
  for (int i = 0; i < 3; ++i)
    clients.push_back(Connect());
  ASSERT_TRUE(service_.WaitForConnections(3, milliseconds(10000)));
  const std::vector<uint64_t> ids = service_.ConnectionIds();
  ASSERT_EQ(ids.size(), 3u);

  jov::standin::FreezeOrder order;
  order.set_command("im_open_msg.msg_send");
  order.set_seconds(60);
  service_.PushToAll("OverLoadPush.notify2", order.SerializeAsString());
  service_.Push(ids[1], "only.one", "x");

  for (size_t i = 0; i < clients.size(); ++i) {
    const std::string push = Next(clients[i].get());
    ASSERT_GT(push.size(), 40u);
    EXPECT_NE(push.find("OverLoadPush.notify2"), std::string::npos);
    EXPECT_NE(push.find(order.SerializeAsString()), std::string::npos);
  }
  EXPECT_NE(Next(clients[1].get()).find("only.one"), std::string::npos);
  // Nothing else is on the way: the next frame is the answer to a ping.
  for (size_t i = 0; i < clients.size(); ++i) {
    ASSERT_TRUE(clients[i]->Send(ClientPing()));
    EXPECT_EQ(Next(clients[i].get()), PingReply()) << i;
  }
}

TEST_F(StandInServiceTest, HookDropsDelaysAndCloses) {
  std::atomic<int> served{0};
  service_.RegisterHandler("a.b", [&served](const Request&, Responder& r) {
    ++served;
    r.Reply("served");
  });
  std::atomic<int> mode{0};
  std::atomic<bool> close_after{false};
  service_.SetRequestHook([&mode, &close_after](const Request&) {
    Action action;
    action.kind = static_cast<Action::Kind>(mode.load());
    action.delay = milliseconds(50);
    action.close_after = close_after.load();
    return action;
  });
  auto client = Connect();
  const std::string request = RequestFrame(0, "", RequestInner("a.b", ""));

  mode = Action::kDrop;
  ASSERT_TRUE(client->Send(request + ClientPing()));
  EXPECT_EQ(Next(client.get()), PingReply());

  mode = Action::kDelay;
  ASSERT_TRUE(client->Send(request + ClientPing()));
  EXPECT_EQ(Next(client.get()), PingReply());
  EXPECT_NE(Next(client.get()).find("served"), std::string::npos);

  // Served, but the answer is lost: the ping's answer is the next frame.
  mode = Action::kServeUnanswered;
  served = 0;
  ASSERT_TRUE(client->Send(request + ClientPing()));
  EXPECT_EQ(Next(client.get()), PingReply());
  EXPECT_EQ(served.load(), 1);

  mode = Action::kClose;
  ASSERT_TRUE(client->Send(request));
  EXPECT_TRUE(client->WaitForClose());

  // Served, its answer lost with the connection.
  auto second = Connect();
  mode = Action::kServeUnanswered;
  close_after = true;
  served = 0;
  ASSERT_TRUE(second->Send(request));
  // Nothing comes before the end of the connection.
  EXPECT_EQ(Next(second.get()), "");
  EXPECT_EQ(served.load(), 1);
}

// No frame longer than the client takes goes either way: a longer answer
// or push is not written, a longer request ends the connection.
TEST_F(StandInServiceTest, CarriesNoFrameLongerThanTheClientTakes) {
  constexpr size_t kMax = StandInService::kMaxFrameLength;
  std::atomic<size_t> body_length{0};
  service_.RegisterHandler("big.push",
                           [&body_length](const Request&, Responder& r) {
                             r.Push("big.push", std::string(body_length, 'p'));
                           });
  auto client = Connect();
  const std::string request = RequestFrame(0, "", RequestInner("big.push", ""));

  // The longest push the bound lets through is written, and the bound is
  // close to the frame.
  size_t longest = kMax;
  while (StandInService::PushFrameLength("big.push", longest) > kMax)
    --longest;
  body_length = longest;
  ASSERT_TRUE(client->Send(request));
  const std::string frame = Next(client.get());
  EXPECT_LE(frame.size(), kMax);
  EXPECT_GE(frame.size() + 40, kMax);

  body_length = kMax;
  ASSERT_TRUE(client->Send(request + ClientPing()));
  EXPECT_EQ(Next(client.get()), PingReply());
  EXPECT_EQ(service_.oversized_frames(), 1u);

  // 3 MiB and one.
  ASSERT_TRUE(client->Send(B({0x00, 0x30, 0x00, 0x01, 0x00, 0x00, 0x0F, 0xA0})));
  EXPECT_TRUE(client->WaitForClose());
  EXPECT_EQ(service_.bad_frames(), 1u);
}

TEST_F(StandInServiceTest, CompressesOnRequest) {
  const std::string body(3000, 'z');
  service_.RegisterHandler("big.body", [&body](const Request&, Responder& r) {
    ReplyOptions options;
    options.compress = true;
    r.Reply(body, options);
  });
  auto client = Connect();
  ASSERT_TRUE(client->Send(RequestFrame(0, "", RequestInner("big.body", ""))));
  const std::string frame = Next(client.get());
  // Flags after "big.body" and the empty further string.
  const size_t flags_at = 14 + 4 + 4 + 4 + 4 + 4 + 8 + 4;
  ASSERT_GT(frame.size(), flags_at + 8);
  EXPECT_EQ(frame.substr(flags_at, 4), B({0, 0, 0, 1}));
  const std::string compressed = frame.substr(flags_at + 8);
  std::string out(body.size(), '\0');
  uLongf length = out.size();
  ASSERT_EQ(uncompress(reinterpret_cast<Bytef*>(out.data()), &length,
                       reinterpret_cast<const Bytef*>(compressed.data()),
                       compressed.size()),
            Z_OK);
  EXPECT_EQ(out.substr(0, length), body);
}

}  // namespace
}  // namespace jov_stand_in
