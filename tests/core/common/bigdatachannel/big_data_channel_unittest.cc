/*
 * Runs BigDataChannel against local services: a long connection that answers key requests, an
 * apply server that turns a uuid into a URL, and an object storage server that serves the content.
 * A download passes through these in order: Init fetches a ticket, a key and a server list, the
 * apply exchange uses them to get a URL, and the file is then fetched from it. The tests check
 * what is sent at each stage and how a failure there reaches the caller's result callback. Before
 * a key answer has been stored, and after Uninit, requests for a URL fail at once.
 */
#include "core/common/bigdatachannel/big_data_channel.h"

#include <time.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "base/bind.h"
#include "core/common/http/http_transport_error.h"
#include "core/common/jov_error_code.h"
#include "core/common/systemconfig/system_config.h"
#include "gtest/gtest.h"
#include "tests/core/common/log/log_file_reader.h"
#include "tests/core/common/longconnection/long_connection_fixture.h"
#include "tests/service/big_data_service.h"
#include "tests/service/object_storage_server.h"

namespace im {
namespace common {
namespace {

using imnet::test::TestIOLoop;
using jov_stand_in::BigDataService;

// Collects what the callbacks of one request deliver. The text is the URL for GetDownloadUrl and
// the file path for DownloadFile, and stays empty on failure. The number of runs shows whether the
// result has come.
struct Answer {
  int runs = 0;
  int code = 0;
  std::string message;
  std::string text;
  // Pairs of bytes done and total bytes, in the order they were reported.
  std::vector<std::pair<uint64_t, uint64_t>> progress;
};

// Builds the services, a logged-in connection and the channel afresh for each test. The channel
// holds plain pointers to the connection and the loop's clock, so it is created last and destroyed
// first.
class BigDataChannelTest : public testing::LongConnectionTestBase {
 protected:
  // This is 2^57 + 1. Cutting it to 32 bits would leave 1 and passing it through a double would
  // lose the final 1, so either loss would show in the tests that compare the id.
  static constexpr uint64_t kTinyId = 144115188075855873ull;

  BigDataChannelTest()
      : LongConnectionTestBase(TestIOLoop::TimeSource::kSystemTime) {}

  void SetUp() override {
    LongConnectionTestBase::SetUp();
    // A fatal failure in the base SetUp returns from that function alone, so it has to be checked
    // here before its members are used.
    if (HasFatalFailure())
      return;
    big_data_ = std::make_unique<BigDataService>(service_.get());
    // The conditions given to the loop read the service's state, so a change there has to wake the
    // loop for them to be looked at again.
    big_data_->SetOnChange(&TestIOLoop::Wake);
    ASSERT_TRUE(big_data_->Start());
    storage_ = std::make_unique<jov_stand_in::ObjectStorageServer>();
    ASSERT_TRUE(storage_->Start());
    // The same ticket data goes to both sides: to the client through UseTicket and to the service
    // as a session, which lets the service check the a2 it receives.
    UseTicket(kTinyId, a2_, d2_, d2_key_);
    service_->AddSession({kTinyId, a2_, d2_, d2_key_});
    DeviceInfo device;
    device.device_id = "dev";
    device.platform = Platform::kAndroid;
    SystemConfig::GetInstance()->SetDeviceInfo(device);
    ASSERT_TRUE(OpenAndConnect());
    channel_ =
        std::make_unique<BigDataChannel>(connection_.get(), loop_->clock());
  }

  // The channel goes before the connection that the base class takes down, and the services are
  // stopped before that but destroyed after it. The null checks matter because SetUp may have
  // stopped halfway.
  void TearDown() override {
    channel_.reset();
    if (big_data_)
      big_data_->Stop();
    if (storage_)
      storage_->Stop();
    LongConnectionTestBase::TearDown();
    big_data_.reset();
    storage_.reset();
  }

  // Asks for the key and waits until the channel holds the answer.
  bool InitAndWait() {
    // The count is taken before Init, so an answer from an earlier call cannot satisfy the wait.
    // The ticket is compared as well, because the service has issued its answer before the channel
    // has read it. Init takes no callback, so the state is polled.
    const size_t issued = big_data_->issued().size();
    channel_->Init();
    return RunUntilPolled([this, issued] {
      return big_data_->issued().size() > issued &&
             channel_->key_and_address_for_testing().ticket ==
                 big_data_->issued().back().first;
    });
  }

  // Everything the service answered on the connection before now has
  // been read: an echo sent now comes back after it.
  bool Drain() {
    auto result = Send(kEcho, "drain");
    return WaitForResult(result);
  }

  // The fixed values come back in the apply test: business id 2 is expected there as 2, and kImage
  // as download type 1.
  static DownloadParam Param(const std::string& uuid,
                             const std::string& path = std::string()) {
    DownloadParam param;
    param.download_flag = static_cast<DownloadFlag>(0);
    param.business_id = static_cast<BusinessID>(2);
    param.uuid = uuid;
    param.download_type = FileType::kImage;
    param.file_path = path;
    return param;
  }

  // The callback shares ownership of the answer, so it may run after the test has let go of its
  // own pointer. It wakes the loop because WaitFor depends on the number of runs.
  static BigDataChannel::ResultCallback Record(std::shared_ptr<Answer> answer) {
    return imbase::BindOnce(
        [](std::shared_ptr<Answer> answer, const int& code,
           const std::string& message, const std::string& text) {
          ++answer->runs;
          answer->code = code;
          answer->message = message;
          answer->text = text;
          TestIOLoop::Wake();
        },
        answer);
  }

  // The callback may run inside the call, so the returned answer can already be filled in.
  std::shared_ptr<Answer> GetUrl(const std::string& uuid) {
    auto answer = std::make_shared<Answer>();
    channel_->GetDownloadUrl(Param(uuid), Record(answer));
    return answer;
  }

  std::shared_ptr<Answer> Download(const std::string& uuid,
                                   const std::string& path) {
    auto answer = std::make_shared<Answer>();
    channel_->DownloadFile(
        Param(uuid, path),
        imbase::BindRepeating(
            [](std::shared_ptr<Answer> answer, uint64_t done, uint64_t total) {
              answer->progress.emplace_back(done, total);
            },
            answer),
        Record(answer));
    return answer;
  }

  // Succeeds as soon as the callback has run, even with an error code, so tests check the code
  // themselves.
  bool WaitFor(const std::shared_ptr<Answer>& answer) {
    return loop_->RunUntil([answer] { return answer->runs > 0; });
  }

  const std::string a2_ = std::string(24, 'a');
  const std::string d2_ = std::string(24, 'd');
  const std::string d2_key_ = "fedcba9876543210";
  std::unique_ptr<BigDataService> big_data_;
  std::unique_ptr<jov_stand_in::ObjectStorageServer> storage_;
  std::unique_ptr<BigDataChannel> channel_;
};

TEST_F(BigDataChannelTest, TheKeyRequestCarriesTheTicketAndItsAnswerIsKept) {
  ASSERT_TRUE(InitAndWait());
  const auto queries = big_data_->key_queries();
  // A single Init sends a single query.
  ASSERT_EQ(1u, queries.size());
  EXPECT_EQ(std::to_string(kTinyId), queries[0].tiny_id);
  EXPECT_EQ(35u, queries[0].type);
  EXPECT_EQ(kAppId, queries[0].sdk_app_id);
  EXPECT_TRUE(queries[0].a2_matches_session);
  EXPECT_EQ(3u, queries[0].fourth);
  EXPECT_EQ((std::vector<uint32_t>{1, 2, 4}), queries[0].service_types);
  EXPECT_EQ(537050854u, queries[0].kesh_app_id);

  const DownloadKeyAndAddress& kept = channel_->key_and_address_for_testing();
  // Each issued entry is a pair: the ticket comes first and the key second.
  EXPECT_EQ(big_data_->issued()[0].second, kept.key);
  const auto servers = big_data_->DefaultServers();
  ASSERT_EQ(servers.size(), kept.servers.size());
  for (size_t i = 0; i < servers.size(); ++i) {
    EXPECT_EQ(servers[i].service_type, kept.servers[i].service_type);
    ASSERT_EQ(servers[i].addresses.size(), kept.servers[i].addresses.size());
    // Only the first address of each server is compared.
    EXPECT_EQ(servers[i].addresses[0].ip, kept.servers[i].addresses[0].ip);
    EXPECT_EQ(servers[i].addresses[0].port, kept.servers[i].addresses[0].port);
  }
}

TEST_F(BigDataChannelTest, NoUrlBeforeTheKeyAnswer) {
  auto answer = GetUrl("anything");
  // The loop has not run since the call, so a count of 1 means the refusal was delivered before
  // GetDownloadUrl returned.
  EXPECT_EQ(1, answer->runs);
  EXPECT_EQ(ERR_INTERNAL_ERROR, answer->code);
  EXPECT_EQ("invalid server address list", answer->message);
  EXPECT_EQ("", answer->text);
  // No connection reached the apply server either.
  EXPECT_EQ(0, big_data_->accepted());
}

TEST_F(BigDataChannelTest, TheApplyExchangeGivesTheUrl) {
  big_data_->SetResource("pic-1", "http://127.0.0.1:1/pic-1.jpg");
  ASSERT_TRUE(InitAndWait());
  // Taken before the request, this is the lower bound for the low 32 bits of the nonce checked
  // below, which are compared as seconds.
  const uint64_t before = static_cast<uint64_t>(time(nullptr));
  auto answer = GetUrl("pic-1");
  ASSERT_TRUE(WaitFor(answer));
  EXPECT_EQ(0, answer->code);
  EXPECT_EQ("OK", answer->message);
  EXPECT_EQ("http://127.0.0.1:1/pic-1.jpg", answer->text);

  const auto applies = big_data_->applies();
  ASSERT_EQ(1u, applies.size());
  const BigDataService::Apply& apply = applies[0];
  EXPECT_TRUE(apply.framed);
  // The frame has a four-byte field after the head length that must be sent as zero.
  EXPECT_EQ(0u, apply.zero_field);
  EXPECT_EQ(kAppId, apply.sdk_app_id);
  EXPECT_EQ(std::to_string(kTinyId), apply.tiny_id);
  EXPECT_EQ("IMBRENTH.ApplyDownload", apply.command);
  EXPECT_EQ("5.0.0", apply.version);
  EXPECT_EQ(a2_, apply.a2);
  // The ticket must be the one from the key answer, while a2 comes from the login.
  EXPECT_EQ(big_data_->issued()[0].first, apply.ticket);
  EXPECT_EQ(1u, apply.platform);  // Android.
  ASSERT_TRUE(apply.body_opened);
  EXPECT_GE(apply.nonce & 0xFFFFFFFFu, before & 0xFFFFFFFFu);
  EXPECT_EQ(2u, apply.business_id);
  EXPECT_EQ(1u, apply.download_type);
  EXPECT_EQ("pic-1", apply.uuid);
  // The default list's type 4 server: 7, bytes 01 02 ab, 10.0.0.4.
  EXPECT_EQ(7u, apply.extra_first);
  EXPECT_EQ("0102ab", apply.extra_data);
  EXPECT_EQ(BigDataService::WireAddress("10.0.0.4"), apply.extra_ip);
  // The socket is gone once the answer is in.
  loop_->RunUntilIdle();
  EXPECT_EQ(0u, channel_->pending_requests_for_testing());
}

TEST_F(BigDataChannelTest, TheServiceRefusingAnApplyIsAnswered) {
  big_data_->SetResource("pic-1", "http://127.0.0.1:1/pic-1.jpg");
  ASSERT_TRUE(InitAndWait());
  // The refusal applies to one apply, so the second request fails for its own reason, the unknown
  // uuid. In both cases the service's code and message reach the caller unchanged.
  big_data_->FailNextApply(4321, "not today");
  auto refused = GetUrl("pic-1");
  ASSERT_TRUE(WaitFor(refused));
  auto missing = GetUrl("unknown");
  ASSERT_TRUE(WaitFor(missing));
  EXPECT_EQ(4321, refused->code);
  EXPECT_EQ("not today", refused->message);
  EXPECT_EQ("", refused->text);
  EXPECT_EQ(static_cast<int>(BigDataService::kNoResourceResult), missing->code);
  EXPECT_EQ("no such resource", missing->message);
}

TEST_F(BigDataChannelTest, HowTheApplyServerAnswers) {
  big_data_->SetResource("pic-1", "http://127.0.0.1:1/pic-1.jpg");
  ASSERT_TRUE(InitAndWait());
  struct Case {
    const char* name;
    BigDataService::Answering answering;
    int code;
    std::string message;
  };
  // An answer in two parts has to be gathered until the frame is complete. A connection closed
  // without an answer must still end the request, here with a socket error.
  const Case kCases[] = {
      {"in two parts", BigDataService::Answering::kInTwoParts, 0, "OK"},
      {"not at all", BigDataService::Answering::kClose, ERR_SOCKET_ERROR,
       "ERR_SOCKS_CONNECTION_FAILED"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    big_data_->SetAnswering(c.answering);
    auto answer = GetUrl("pic-1");
    ASSERT_TRUE(WaitFor(answer));
    EXPECT_EQ(c.code, answer->code);
    EXPECT_EQ(c.message, answer->message);
  }
}

TEST_F(BigDataChannelTest, OnlyTheFirstServerOfTheApplyTypeCounts) {
  // The service puts ports and addresses in their wire form, so the lists below hold converted
  // numbers and not plain ones.
  const uint32_t wire_port = BigDataService::WirePort(big_data_->port());
  const uint32_t loopback = BigDataService::WireAddress("127.0.0.1");
  struct Case {
    const char* name;
    std::vector<BigDataService::Server> servers;
  };
  // Each server is a service type with its addresses, and each address is a kind, an ip and a
  // port. In the first case the usable address sits in a second server of type 1, and the search
  // must not go on to it. The value 0x30000 is not zero as a whole, but its low 16 bits are, so
  // the port has to be judged after narrowing.
  const Case kCases[] = {
      {"its first address of the right kind is in a later server",
       {{1, {{2, loopback, wire_port}}}, {1, {{1, loopback, wire_port}}}}},
      {"no server of the type", {{4, {{1, loopback, wire_port}}}}},
      {"address 0", {{1, {{1, 0, wire_port}}}}},
      {"port 0", {{1, {{1, loopback, 0x30000}}}}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    big_data_->SetServers(c.servers);
    // A new key answer is needed for each case, since the channel uses the list it stored last.
    ASSERT_TRUE(InitAndWait());
    auto answer = GetUrl("pic-1");
    EXPECT_EQ(1, answer->runs);
    EXPECT_EQ(ERR_INTERNAL_ERROR, answer->code);
    EXPECT_EQ("invalid server address list", answer->message);
  }
  EXPECT_EQ(0, big_data_->accepted());
}

TEST_F(BigDataChannelTest, EachKeyAnswerReplacesTheServers) {
  // First a list that names a dead port, then the service's own.
  uint16_t dead_port = 0;
  // The descriptor stays in scope to the end of the test, which keeps the refusing port reserved.
  imnet::test::ScopedFd dead =
      imnet::test::ReserveRefusingPort(false, &dead_port);
  BigDataService::Server stale;
  stale.service_type = 1;
  stale.addresses.push_back({1, BigDataService::WireAddress("127.0.0.1"),
                             BigDataService::WirePort(dead_port)});
  big_data_->SetServers({stale});
  ASSERT_TRUE(InitAndWait());
  // An empty list makes the service return to its default servers.
  big_data_->SetServers({});
  ASSERT_TRUE(InitAndWait());
  // The default list has two servers. Had the new answer been added to the stale one, there would
  // be three.
  EXPECT_EQ(2u, channel_->key_and_address_for_testing().servers.size());
  EXPECT_EQ(big_data_->issued()[1].second,
            channel_->key_and_address_for_testing().key);
  big_data_->SetResource("pic-1", "http://127.0.0.1:1/pic-1.jpg");
  auto answer = GetUrl("pic-1");
  ASSERT_TRUE(WaitFor(answer));
  // Success shows that the dead port from the first list was not used.
  EXPECT_EQ(0, answer->code);
  EXPECT_EQ(big_data_->issued()[1].first, big_data_->applies()[0].ticket);
}

TEST_F(BigDataChannelTest, LogoutForgetsTheKeyAndServers) {
  ASSERT_TRUE(InitAndWait());
  channel_->Uninit();
  const DownloadKeyAndAddress& kept = channel_->key_and_address_for_testing();
  EXPECT_TRUE(kept.ticket.empty());
  EXPECT_TRUE(kept.key.empty());
  EXPECT_TRUE(kept.servers.empty());
  auto answer = GetUrl("pic-1");
  EXPECT_EQ(ERR_INTERNAL_ERROR, answer->code);

  // An answer asked for before the logout and arriving after it is dropped.
  channel_->Init();
  // The loop does not run between these two calls, so the logout comes before the answer can be
  // read.
  channel_->Uninit();
  // The count is 2 because the first InitAndWait already had one ticket issued.
  ASSERT_TRUE(
      loop_->RunUntil([this] { return big_data_->issued().size() == 2; }));
  // The echo returns after the late key answer, so the empty list that follows means the answer
  // was dropped and not merely still on its way.
  ASSERT_TRUE(Drain());
  EXPECT_TRUE(channel_->key_and_address_for_testing().servers.empty());
}

TEST_F(BigDataChannelTest, AFailedKeyRequestStoresNothing) {
  big_data_->FailNextKey(20005, "busy");
  channel_->Init();
  // InitAndWait does not fit here, since it waits for a stored ticket and this request stores
  // none. The wait is for the query to arrive, and Drain then lets the refusal be read.
  ASSERT_TRUE(
      loop_->RunUntil([this] { return big_data_->key_queries().size() == 1; }));
  ASSERT_TRUE(Drain());
  EXPECT_TRUE(channel_->key_and_address_for_testing().servers.empty());
  SystemConfig::GetInstance()->ClearTicketsForTesting();
  channel_->Init();  // No ticket: nothing is asked.
  ASSERT_TRUE(Drain());
  // The count is still 1, from the refused request, so the second Init sent nothing.
  EXPECT_EQ(1u, big_data_->key_queries().size());
}

TEST_F(BigDataChannelTest, DownloadsTheResourceEndToEnd) {
  // 716803 bytes, chosen here as three more than 700 KiB, so the content does not end on a round
  // block size.
  const std::string content(700 * 1024 + 3, 'r');
  storage_->PutObject("res.bin", content);
  big_data_->SetResource("res-1", storage_->ObjectUrl("res.bin"));
  ASSERT_TRUE(InitAndWait());
  const std::string path = temp_.path() + "/res.bin";
  auto answer = Download("res-1", path);
  ASSERT_TRUE(WaitFor(answer));
  EXPECT_EQ(0, answer->code);
  // A finished download has an empty message, whereas a URL request that succeeds reports "OK".
  EXPECT_EQ("", answer->message);
  EXPECT_EQ(path, answer->text);
  EXPECT_EQ(content, testing::ReadWholeFile(path));
  ASSERT_FALSE(answer->progress.empty());
  // The last progress report must reach the full size; the total it names is not checked.
  EXPECT_EQ(content.size(), answer->progress.back().first);
  loop_->RunUntilIdle();
  EXPECT_EQ(0u, channel_->pending_requests_for_testing());
}

TEST_F(BigDataChannelTest, FailedDownloadsLeaveNothingAtThePath) {
  const std::string secret = temp_.path() + "/secret";
  {
    FILE* file = fopen(secret.c_str(), "w");
    ASSERT_TRUE(file);
    fputs("private", file);
    fclose(file);
  }
  big_data_->SetResource("absent", storage_->ObjectUrl("absent.bin"));
  big_data_->SetResource("local", "file://" + secret);
  big_data_->SetResource("no url", "");
  ASSERT_TRUE(InitAndWait());
  struct Case {
    const char* uuid;
    int code;
    std::string message;
  };
  const Case kCases[] = {
      {"absent", 404, ""},
      {"local", ERR_HTTP_REQUEST_REFUSED, ""},
      {"no url", ERR_INTERNAL_ERROR, "invalid download url"},
      {"unknown", static_cast<int>(BigDataService::kNoResourceResult),
       "no such resource"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.uuid);
    // The cases share one path, so a file left behind by one would also show up in the next.
    const std::string path = temp_.path() + "/target";
    auto answer = Download(c.uuid, path);
    ASSERT_TRUE(WaitFor(answer));
    EXPECT_EQ(c.code, answer->code);
    EXPECT_EQ(c.message, answer->message);
    EXPECT_EQ("", answer->text);
    EXPECT_FALSE(testing::ReadWholeFile(path).size());
    // Reading alone cannot tell an empty file from a missing one, so this makes sure that not even
    // an empty file was created.
    EXPECT_NE(0, access(path.c_str(), F_OK));
  }
}

}  // namespace
}  // namespace common
}  // namespace im
