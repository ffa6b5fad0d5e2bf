/*
 * Runs the process-wide settings object through whole life cycles in a temporary directory: load
 * at Init, changes through setters, a delayed save, and Uninit. A fake clock shared with the save
 * timer decides when a save is due, and the file is then compared byte by byte or loaded again.
 * Other tests hold the writing threads at a gate to fix the order of writes, or look at how ticket
 * secrets are sealed and where their key is kept. Since the object outlives each test, the fixture
 * resets it, and tests that call Init again after Uninit mostly install a new fake timer first.
 */
#include "core/common/systemconfig/system_config.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "base/memory/scoped_refptr.h"
#include "core/basic/time_helper.h"
#include "core/common/systemconfig/secret_sealer.h"
#include "core/common/ticket.h"
#include "core/common/util/common_util.h"
#include "core/common/util/ordered_file_writer.h"
#include "gtest/gtest.h"
#include "tests/core/common/log/log_collector.h"
#include "tests/core/common/util/fake_delay_timer.h"
#include "tests/core/common/util/scoped_temp_dir.h"
#include "tests/core/common/util/test_gate.h"
#include "tests/support/net/test_io_loop.h"

namespace im {
namespace common {
namespace {

using testing::FakeClock;
using testing::FakeDelayTimer;
using testing::ScopedTempDir;

// As a varint this is 81 9C C9 9B 05, the five bytes that stand after tag 0x08 in the tickets
// written out by hand below.
constexpr uint32_t kAppId = 1400000001;

std::string Bytes(std::initializer_list<int> bytes) {
  std::string out;
  for (int b : bytes)
    out.push_back(static_cast<char>(b));
  return out;
}

// A file that cannot be opened reads as an empty string, the same as an empty file. Use Exists
// where the difference matters.
std::string ReadFile(const std::string& path) {
  std::string data;
  const int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0)
    return data;
  char buffer[65536];
  ssize_t got;
  while ((got = read(fd, buffer, sizeof(buffer))) > 0)
    data.append(buffer, got);
  close(fd);
  return data;
}

// Returns void because the ASSERT macros need it. A failed ASSERT leaves only this helper, and the
// calling test goes on. The mode 0600 applies only when the file is created here.
void WriteFile(const std::string& path, const std::string& data) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, data.data(), data.size()),
            static_cast<ssize_t>(data.size()));
  close(fd);
}

// Uses lstat, so a link counts as existing even if its target does not.
bool Exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// With an empty seed the three secrets stay empty. Nothing then has to be sealed, and the saved
// bytes can be predicted.
scoped_refptr<Ticket> MakeTicket(uint32_t app_id,
                                 const std::string& user_id,
                                 uint64_t tiny_id,
                                 const std::string& secret_seed) {
  auto ticket = imbase::MakeRefCounted<Ticket>();
  ticket->sdk_app_id = app_id;
  ticket->user_id = user_id;
  ticket->tiny_id = tiny_id;
  if (!secret_seed.empty()) {
    // The tail holds a zero byte and 0xFF, so a secret handled as a C string or as text would not
    // survive the trip through the file.
    ticket->a2 = "a2-" + secret_seed + std::string("\0\x01\xff", 3);
    ticket->d2 = "d2-" + secret_seed;
    ticket->d2_key = "d2key-" + secret_seed;
  }
  return ticket;
}

// The file of the defaults with the last log upload at second 300, written
// from the layout: fields 3, 4, 5, 6, 8, 9, 10 and the record of field 11.
const std::string kDefaultsFile = Bytes({
    0x18, 0xAC, 0x02,  // 3: log last upload time 300
    0x20, 0x00,        // 4: log auto upload false
    0x28, 0x3C,        // 5: first report delay 60
    0x30, 0x78,        // 6: report interval 120
    0x40, 0x00,        // 8: anycast enabled false
    0x48, 0x00,        // 9: anycast cache timeout 0
    0x50, 0x00,        // 10: first push prior false
    0x5A, 0x06,        // 11: server configuration, 6 bytes
    0x08, 0x00,        //   1: version 0
    0x12, 0x00,        //   2: text ""
    0x18, 0x00,        //   3: expiry 0
});

class SystemConfigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(temp_.valid());
    clock_ = std::make_shared<FakeClock>();
    // The timer is handed over to the configuration while the clock stays shared, so the test can
    // still move time forward.
    config()->SetSaveTimerForTesting(std::make_unique<FakeDelayTimer>(clock_));
    // The key gets a directory apart from the settings, which lets tests tell where a key file was
    // made.
    key_dir_ = temp_.path() + "/keys";
    mkdir(key_dir_.c_str(), 0700);
    config()->SetKeyStoreDirForTesting(key_dir_);
  }
  // Runs before the fixture's members are destroyed, so the configuration is reset while the
  // temporary directory object still exists.
  void TearDown() override { config()->ResetForTesting(); }

  static SystemConfig* config() { return SystemConfig::GetInstance(); }
  std::string FilePath() const {
    return temp_.path() + "/pelix_config_" + std::to_string(kAppId);
  }
  // The result tells whether a settings file was loaded. After false the configuration is still
  // usable, with its defaults, and saves as usual.
  bool Init() { return config()->Init(kAppId, temp_.path(), false); }
  // Writes what is pending, the way the end of the 3 s delay would.
  void Flush() { clock_->Advance(SystemConfig::kSaveDelayMs); }

  ScopedTempDir temp_;
  std::string key_dir_;
  std::shared_ptr<FakeClock> clock_;
};

TEST_F(SystemConfigTest, DefaultsWithoutAFile) {
  EXPECT_FALSE(Init());
  EXPECT_EQ(config()->GetSdkAppID(), kAppId);
  EXPECT_EQ(config()->GetSdkInitPath(), temp_.path());
  EXPECT_FALSE(config()->GetLoginUserTicket());
  EXPECT_EQ(config()->GetLogLastUploadTime(), 0u);
  EXPECT_FALSE(config()->IsLogAutoUpload());
  EXPECT_EQ(config()->GetNetQualityFirstReportDelay(), 60u);
  EXPECT_EQ(config()->GetNetQualityReportInterval(), 120u);
  EXPECT_EQ(config()->GetGroupInfoExpiredSeconds(), 3600u);
  EXPECT_EQ(config()->GetGroupMemberInfoExpiredSeconds(), 3600u);
  EXPECT_EQ(config()->GetAvChatRoomInfoExpiredSeconds(), 30u);
  EXPECT_EQ(config()->GetUserInfoExpiredSeconds(), 180u);
  EXPECT_EQ(config()->GetNetworkType(), NetworkType::kNotSet);
  EXPECT_EQ(config()->GetMemoryUsage(), 0.0f);
  // Checks only the shape of the built-in key: hex text of 98 digits, which is 49 bytes, beginning
  // with 04.
  const std::string key = config()->GetServerPublicKey();
  EXPECT_EQ(key.size(), 98u);
  EXPECT_EQ(key.substr(0, 2), "04");
  EXPECT_EQ(key.find_first_not_of("0123456789ABCDEFabcdef"), std::string::npos);
}

// No file is the normal case at a first start, worth an info line; a file
// that is there but cannot be opened is worth a warning.
TEST_F(SystemConfigTest, OnlyAFileThatCannotBeOpenedWarns) {
  struct Case {
    const char* name;
    bool looping_link;
    LogLevel level;
  };
  const Case cases[] = {
      {"no file", false, LogLevel::kInfo},
      {"a link to itself", true, LogLevel::kWarn},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Removes the link left by an earlier case. Nothing is there in the first round, and the
    // failing call does no harm.
    unlink(FilePath().c_str());
    if (c.looping_link)
      ASSERT_EQ(symlink(FilePath().c_str(), FilePath().c_str()), 0);
    // Has to exist before Init, whose message it is meant to catch.
    test::LogCollector log;
    EXPECT_FALSE(Init());
    EXPECT_EQ(log.LevelOf("open file stream failed"), c.level);
    config()->Uninit();
  }
}

// ---- The file's bytes ----

TEST_F(SystemConfigTest, SavedBytesOfASmallConfiguration) {
  Init();
  // 300 becomes the varint AC 02: the low seven bits 0x2C with the continuation bit set, then 300
  // >> 7 = 2. The setter also starts the save timer that Flush runs out.
  config()->SetLogLastUploadTime(300);
  Flush();
  EXPECT_EQ(ReadFile(FilePath()), kDefaultsFile);
}

TEST_F(SystemConfigTest, SavedBytesWithATicketAndAnAddress) {
  Init();
  config()->SetLogLastUploadTime(300);
  // A ticket without secrets: nothing to seal, so the bytes are fixed.
  config()->SetLoginUserTicket(MakeTicket(kAppId, "u1", 300, ""));
  config()->SetPushIPList("wifi", {util::MakeEndPoint("127.0.0.1", 8000)});
  Flush();
  // Fields are written in number order, so the address (1) and the ticket (2) simply precede the
  // bytes of the defaults. Port 8000 is C0 3E, since 62 * 128 + 64 = 8000. Empty secrets are still
  // written, each as a tag with length 0.
  const std::string expected =
      Bytes({
          0x0A, 0x14,  // 1: address, 20
          0x0A, 0x09, '1',  '2',  '7',  '.',  '0',
          '.',  '0',  '.',  '1',  0x10, 0xC0, 0x3E,  //   port 8000
          0x1A, 0x04, 'w',  'i',  'f',  'i',         //   network id
          0x12, 0x13,                                // 2: ticket, 19
          0x08, 0x81, 0x9C, 0xC9, 0x9B, 0x05,        //   app id
          0x12, 0x02, 'u',  '1',                     //   user id
          0x18, 0xAC, 0x02,                          //   tiny id 300
          0x22, 0x00, 0x2A, 0x00, 0x32, 0x00,        //   a2, d2, d2 key
      }) +
      kDefaultsFile;
  EXPECT_EQ(ReadFile(FilePath()), expected);
}

TEST_F(SystemConfigTest, NetworkIdsAreWrittenInByteOrder) {
  Init();
  // Set in the reverse of the expected order, so insertion order would fail. 'W' is 0x57 and 'w'
  // is 0x77, which puts "Wifi" first.
  config()->SetPushIPList("wifi", {util::MakeEndPoint("10.0.0.2", 1)});
  config()->SetPushIPList("Wifi", {util::MakeEndPoint("10.0.0.1", 1)});
  Flush();
  const std::string data = ReadFile(FilePath());
  const size_t upper = data.find("Wifi");
  const size_t lower = data.find("wifi");
  ASSERT_NE(upper, std::string::npos);
  ASSERT_NE(lower, std::string::npos);
  EXPECT_LT(upper, lower);
}

TEST_F(SystemConfigTest, SettingsFileIsPrivate) {
  Init();
  config()->SetLogAutoUpload(true);
  Flush();
  struct stat st;
  ASSERT_EQ(stat(FilePath().c_str(), &st), 0);
  // The mask leaves only the permission bits, because st_mode also holds the file type.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// ---- Loading ----

TEST_F(SystemConfigTest, LoadsAHandWrittenFile) {
  // Leaves out some fields on purpose: the push address has no network id, the ticket has no
  // application id, and the server record has no expiry. They must load as an empty text and
  // zeros.
  const std::string file = Bytes({
      0x0A, 0x0E,  // 1: push address, 14
      0x0A, 0x08, '1',  '0',  '.',  '1',  '.',  '2',
      '.',  '3',  0x10, 0xF0, 0xA2, 0x04,  //   port 70000
      0x12, 0x04, 0x12, 0x02, 'u',  '2',   // 2: ticket, user id only
      0x18, 0xAC, 0x02,                    // 3: last upload 300
      0x3A, 0x0B,                          // 7: anycast address, 11
      0x0A, 0x03, '1',  '.',  '2',         //   not an IP literal
      0x10, 0x05, 0x1A, 0x02, '4',  'g',  0x40, 0x01,  // 8: anycast on
      0x48, 0xAC, 0x02,                                // 9: timeout 300
      0x5A, 0x06,                                      // 11: version 7, "{}"
      0x08, 0x07, 0x12, 0x02, '{',  '}',  0x68, 0x07,  // 13: unknown, ignored
  });
  WriteFile(FilePath(), file);
  EXPECT_TRUE(Init());

  scoped_refptr<Ticket> ticket = config()->GetTicket("u2");
  EXPECT_FALSE(ticket);  // Its application id is 0, not this one.
  // Neither current nor the last ticket of this application.
  EXPECT_FALSE(config()->GetLoginUserTicket());
  EXPECT_FALSE(config()->GetLastLoginUserTicket());

  // Address lookup depends on the offset to the server's clock, which is not part of the
  // configuration and may have been moved by another test.
  basic::time::SetSyncTimeDiff(0);
  // The address without a network id is filed under the empty id. Its port 70000 does not fit in
  // 16 bits, and 70000 - 65536 leaves 4464.
  const AccessPointList wifi = config()->GetPublicIPList("");
  ASSERT_EQ(wifi.push_list.size(), 1u);
  EXPECT_EQ(wifi.push_list[0].ToString(), "10.1.2.3:4464");  // Low 16 bits.
  EXPECT_TRUE(config()->IsAnycastEnabled());
  EXPECT_EQ(config()->GetLogLastUploadTime(), 300u);
  EXPECT_EQ(config()->GetServerConfigVersion(), 7u);
  EXPECT_EQ(config()->GetServerConfigJson(), "{}");
  EXPECT_EQ(config()->GetServerConfigExpiredTime(), 0u);
}

TEST_F(SystemConfigTest, LoadAfterSave) {
  Init();
  basic::time::SetSyncTimeDiff(0);
  config()->SetLoginUserTicket(MakeTicket(kAppId, "alice", 10001, "a"));
  config()->SetLoginUserTicket(MakeTicket(kAppId, "bob", 10002, "b"));
  config()->SetLoginUserTicket(MakeTicket(kAppId + 1, "carol", 10003, "c"));
  config()->SetPushIPList("wifi", {util::MakeEndPoint("::1", 443),
                                   util::MakeEndPoint("127.0.0.1", 80)});
  config()->SetAnycastIPList("4g", {util::MakeEndPoint("127.0.0.2", 8080)},
                             3600);
  config()->SetAnycastEnabled(true);
  config()->SetFirstPushIPPrior(true);
  config()->SetLogAutoUpload(true);
  config()->SetLogLastUploadTime(123456);
  config()->SetDataReportConfig(30, 90);
  // The version needs more than 32 bits, so a field narrowed on the way to the file or back would
  // come out as 2.
  config()->SetServerConfig(0x100000002ull, "{\"a\":1}", 600);
  // Read before Uninit, which drops it, to have something to compare the loaded value with.
  const uint64_t expiry = config()->GetServerConfigExpiredTime();
  Flush();
  config()->Uninit();
  // The old value is gone from memory, so what is read after the next Init must come from the
  // file.
  EXPECT_EQ(config()->GetLogLastUploadTime(), 0u);

  config()->SetSaveTimerForTesting(std::make_unique<FakeDelayTimer>(clock_));
  ASSERT_TRUE(Init());
  ASSERT_TRUE(config()->GetTicket("alice"));
  scoped_refptr<Ticket> bob = config()->GetTicket("bob");
  ASSERT_TRUE(bob);
  EXPECT_EQ(bob->tiny_id, 10002u);
  // Seven bytes: the four of "a2-b" and the three binary ones added by MakeTicket. Equality shows
  // that they were sealed and opened without loss.
  EXPECT_EQ(bob->a2, std::string("a2-b\0\x01\xff", 7));
  EXPECT_EQ(bob->d2, "d2-b");
  EXPECT_EQ(bob->d2_key, "d2key-b");
  EXPECT_TRUE(bob->user_sig.empty());
  EXPECT_FALSE(config()->GetTicket("carol"));  // Another application's.
  // The current ticket outlives Uninit: the last one stored.
  EXPECT_EQ(config()->GetLoginUserTicket()->user_id, "carol");
  const AccessPointList wifi = config()->GetPublicIPList("wifi");
  ASSERT_EQ(wifi.push_list.size(), 2u);
  EXPECT_EQ(wifi.push_list[0].ToString(), "[::1]:443");
  EXPECT_EQ(wifi.push_list[1].ToString(), "127.0.0.1:80");
  const AccessPointList cellular = config()->GetPublicIPList("4g");
  ASSERT_EQ(cellular.anycast_list.size(), 1u);
  EXPECT_TRUE(config()->IsAnycastEnabled());
  EXPECT_TRUE(config()->IsFirstPushIPPrior());
  EXPECT_TRUE(config()->IsLogAutoUpload());
  EXPECT_EQ(config()->GetLogLastUploadTime(), 123456u);
  EXPECT_EQ(config()->GetNetQualityFirstReportDelay(), 30u);
  EXPECT_EQ(config()->GetNetQualityReportInterval(), 90u);
  EXPECT_EQ(config()->GetServerConfigVersion(), 0x100000002ull);
  EXPECT_EQ(config()->GetServerConfigJson(), "{\"a\":1}");
  // The file keeps the expiry as a 32-bit number, so only the low 32 bits can be expected back.
  EXPECT_EQ(config()->GetServerConfigExpiredTime(), expiry & 0xFFFFFFFFu);
}

TEST_F(SystemConfigTest, DamagedFilesAreRejectedAndDefaultsKept) {
  std::string with_ticket;
  {
    Init();
    // No secrets, so the ticket's bytes and with them the places of the cuts below are fixed. The
    // ticket is also the first field of the file.
    config()->SetLoginUserTicket(MakeTicket(kAppId, "alice", 10001, ""));
    config()->SetLogLastUploadTime(300);
    Flush();
    with_ticket = ReadFile(FilePath());
    config()->Uninit();
  }
  // The first cut keeps 9 bytes and ends right after the tag of the ticket's user id. The second
  // leaves 3 of the 6 bytes announced for field 11. 0x1F is field 3 with wire type 7, which does
  // not exist, and the last case announces 0x40 = 64 bytes but has one.
  const struct {
    const char* name;
    std::string bytes;
  } kCases[] = {
      {"cut inside a field", with_ticket.substr(0, 9)},
      {"cut inside a length", with_ticket.substr(0, with_ticket.size() - 3)},
      {"bad wire type", Bytes({0x1F, 0x01})},
      {"length past the end", Bytes({0x12, 0x40, 0x01})},
  };
  for (const auto& c : kCases) {
    WriteFile(FilePath(), c.bytes);
    config()->SetSaveTimerForTesting(std::make_unique<FakeDelayTimer>(clock_));
    EXPECT_FALSE(Init()) << c.name;
    // Fields decoded before the damage must not be taken over either: a file is loaded whole or
    // not at all.
    EXPECT_FALSE(config()->GetTicket("alice")) << c.name;
    EXPECT_EQ(config()->GetLogLastUploadTime(), 0u) << c.name;
    EXPECT_EQ(config()->GetNetQualityReportInterval(), 120u) << c.name;
    EXPECT_TRUE(Exists(FilePath())) << c.name;
    // The next save replaces the damaged file.
    config()->SetLogLastUploadTime(300);
    Flush();
    // An exact match also shows that neither the damaged file nor the ticket still current from
    // the first run finds its way into the new one.
    EXPECT_EQ(ReadFile(FilePath()), kDefaultsFile) << c.name;
    config()->Uninit();
  }
}

TEST_F(SystemConfigTest, FileSizeLimits) {
  // Empty: kept, nothing loaded.
  WriteFile(FilePath(), "");
  EXPECT_FALSE(Init());
  EXPECT_TRUE(Exists(FilePath()));
  config()->Uninit();

  // Exactly 1 MiB of a well-formed message is read: the defaults file with a
  // long server configuration text.
  const size_t kMiB = 1024 * 1024;
  // Cuts off field 11, the last 8 bytes (tag, length and 6 bytes of record), to put a longer one
  // in its place.
  const std::string head = kDefaultsFile.substr(0, kDefaultsFile.size() - 8);
  // Field 11 = tag, 3-byte length, then 08 00 12 <3-byte length> text 18 00.
  const size_t text_length = kMiB - head.size() - 4 - 2 - 4 - 2;
  // Tag and value of the version (2), tag and length of the text (4), the text, then tag and value
  // of the expiry (2). The head is 15 bytes, so the text is 1048549 bytes and the record 1048557.
  const size_t record_length = 2 + 4 + text_length + 2;
  // Writes seven bits at a time, lowest first, with the continuation bit on the first two bytes.
  // It holds for lengths from 16384 to 2097151, where a varint takes three bytes: 1048549 gives E5
  // FF 3F.
  auto varint3 = [](size_t n) {
    return Bytes({static_cast<int>(0x80 | (n & 0x7F)),
                  static_cast<int>(0x80 | ((n >> 7) & 0x7F)),
                  static_cast<int>((n >> 14) & 0x7F)});
  };
  const std::string big = head + Bytes({0x5A}) + varint3(record_length) +
                          Bytes({0x08, 0x00, 0x12}) + varint3(text_length) +
                          std::string(text_length, 'j') + Bytes({0x18, 0x00});
  ASSERT_EQ(big.size(), kMiB);
  WriteFile(FilePath(), big);
  config()->SetSaveTimerForTesting(std::make_unique<FakeDelayTimer>(clock_));
  EXPECT_TRUE(Init());
  EXPECT_EQ(config()->GetServerConfigJson().size(), text_length);
  config()->Uninit();

  // One byte more: removed, nothing loaded.
  WriteFile(FilePath(), big + "x");
  config()->SetSaveTimerForTesting(std::make_unique<FakeDelayTimer>(clock_));
  // The size alone decides here. Unlike an empty or a damaged file, one over the limit is deleted
  // at Init.
  EXPECT_FALSE(Init());
  EXPECT_FALSE(Exists(FilePath()));
}

// ---- Saving ----

TEST_F(SystemConfigTest, ChangesAreWrittenOnceThreeSecondsAfterTheLast) {
  Init();
  // Counts from here, so timer starts made during Init do not matter.
  const int starts_before = clock_->starts;
  config()->SetLogLastUploadTime(1);
  clock_->Advance(1000);
  config()->SetLogLastUploadTime(2);
  clock_->Advance(1000);
  config()->SetLogLastUploadTime(300);
  // Each change starts the delay again. The last one comes at 2000 ms, so the save is due at 5000
  // ms: 2999 ms later there is still no file, and one more millisecond writes it.
  EXPECT_EQ(clock_->starts - starts_before, 3);
  clock_->Advance(2999);
  EXPECT_FALSE(Exists(FilePath()));
  clock_->Advance(1);
  EXPECT_EQ(ReadFile(FilePath()), kDefaultsFile);
  // Nothing more is pending.
  unlink(FilePath().c_str());
  // Twenty times the delay passes without a new file, so the timer fires once and does not repeat.
  clock_->Advance(60000);
  EXPECT_FALSE(Exists(FilePath()));
}

// The timer's save writes and syncs the file on a thread of its own, so the
// saving thread goes on meanwhile; a later save is never overwritten by an
// earlier one that finishes after it.
TEST_F(SystemConfigTest, TheTimersSaveWritesOnAThreadOfItsOwn) {
  imnet::test::TestIOLoop loop;
  // Must be in place before Flush, so that the writing task is stopped at the gate before it can
  // touch the file.
  testing::ScopedBlockingTaskGate gate;
  Init();
  config()->SetLogLastUploadTime(300);
  Flush();
  ASSERT_TRUE(testing::WaitForArrivals(&loop, 1));
  // With the write still held, this thread can go on serving timers, which it could not do if the
  // save ran on it.
  EXPECT_TRUE(testing::RunsATimer(&loop));
  // Zero shows that the gate did not give up holding the task, so the missing file in the next
  // check is due to the hold.
  EXPECT_EQ(0, testing::TestGate::Get()->gave_up());
  EXPECT_FALSE(Exists(FilePath()));

  config()->SetLogLastUploadTime(301);
  Flush();
  ASSERT_TRUE(testing::WaitForArrivals(&loop, 2));
  // Lets the second write (turn 1, value 301) go first and the first one (turn 0, value 300) only
  // after it. The older write then finishes last and must not put 300 back.
  testing::TestGate::Get()->LetTurnThrough(1);
  ASSERT_TRUE(testing::WaitForBlockingTasks(&loop, 1));
  testing::TestGate::Get()->LetTurnThrough(0);
  ASSERT_TRUE(testing::WaitForBlockingTasks(&loop));

  // Loading the file again is what shows which write won. The value in memory would be 301 either
  // way.
  config()->Uninit();
  EXPECT_TRUE(Init());
  EXPECT_EQ(config()->GetLogLastUploadTime(), 301u);
}

// A host may end the process as soon as Uninit returns: by then the writes
// under way have landed, an earlier one held up on its thread and the
// pending save alike, the last change last, and nothing is left beside the
// file.
TEST_F(SystemConfigTest, UninitFinishesTheWritesUnderWay) {
  // Without a pending save, Uninit only has to wait for the held write of 300. With one, it must
  // also write 301 and make sure that this one lands last.
  for (const bool pending : {false, true}) {
    SCOPED_TRACE(pending ? "with a pending save" : "without");
    imnet::test::TestIOLoop loop;
    testing::ScopedBlockingTaskGate gate;
    Init();
    config()->SetLogLastUploadTime(300);
    Flush();
    ASSERT_TRUE(testing::WaitForArrivals(&loop, 1));
    if (pending)
      config()->SetLogLastUploadTime(301);
    // The writes go through only once Uninit waits for them.
    util::OrderedFileWriter::SetWaitHookForTesting(
        [] { testing::TestGate::Get()->LetAllThrough(); });
    config()->Uninit();
    // The hook is static and would otherwise stay set for later tests.
    util::OrderedFileWriter::SetWaitHookForTesting(nullptr);
    EXPECT_EQ(testing::TestGate::Get()->gave_up(), 0);
    EXPECT_FALSE(Exists(FilePath() + ".tmp"));
    config()->SetSaveTimerForTesting(std::make_unique<FakeDelayTimer>(clock_));
    EXPECT_TRUE(Init());
    EXPECT_EQ(config()->GetLogLastUploadTime(), pending ? 301u : 300u);
    config()->Uninit();
    // The next round must start without a file, or its Init would load this round's value.
    unlink(FilePath().c_str());
  }
}

TEST_F(SystemConfigTest, MemoryOnlySettingsDoNotSave) {
  Init();
  const int starts_before = clock_->starts;
  config()->SetGroupConfig(1, 2, 3);
  config()->SetUserInfoExpiredSeconds(4);
  config()->SetFriendInfoExpiredSeconds(5);
  // An empty key does not blank the setting but brings the built-in one back, as the last check
  // shows.
  config()->SetServerPublicKey("");
  ProxyInfo proxy;
  proxy.password = "secret";
  config()->SetProxyInfo(proxy);
  config()->SetPrivateIPList({util::MakeEndPoint("127.0.0.1", 1)});
  // No timer start means no save was asked for, so these values, the proxy password among them,
  // live in memory only.
  EXPECT_EQ(clock_->starts, starts_before);
  EXPECT_EQ(config()->GetGroupMemberInfoExpiredSeconds(), 2u);
  EXPECT_EQ(config()->GetServerPublicKey(),
            SystemConfig::GetDefaultServerPublicKey());
}

TEST_F(SystemConfigTest, UninitWritesAPendingSaveFirst) {
  Init();
  config()->SetLoginUserTicket(MakeTicket(kAppId, "alice", 10001, "x"));
  config()->SetPushIPList("wifi", {util::MakeEndPoint("127.0.0.1", 80)});
  config()->SetServerPublicKey("04ABCD");
  // There is no Flush before this call, so the file exists only if Uninit itself carried out the
  // save that the setters had scheduled.
  config()->Uninit();
  EXPECT_TRUE(Exists(FilePath()));
  EXPECT_EQ(config()->GetSdkAppID(), 0u);
  // The server key is not kept in the file, and Uninit puts the built-in one back.
  EXPECT_EQ(config()->GetServerPublicKey(),
            SystemConfig::GetDefaultServerPublicKey());
  EXPECT_FALSE(config()->GetTicket("alice"));
  // The current ticket stays current through Uninit.
  EXPECT_EQ(config()->GetLoginUserTicket()->user_id, "alice");

  config()->SetSaveTimerForTesting(std::make_unique<FakeDelayTimer>(clock_));
  EXPECT_TRUE(Init());
  ASSERT_TRUE(config()->GetTicket("alice"));
  EXPECT_EQ(config()->GetTicket("alice")->d2, "d2-x");
  EXPECT_EQ(config()->GetPublicIPList("wifi").push_list.size(), 1u);
}

TEST_F(SystemConfigTest, UninitializedSaveWritesNothing) {
  config()->SetLogAutoUpload(true);
  Flush();
  // Without Init there is neither a path nor an application id, so a save that did not check for
  // this would build exactly this name.
  EXPECT_FALSE(Exists("/pelix_config_0"));
}

// ---- Tickets ----

TEST_F(SystemConfigTest, OneTicketPerUserMostRecentLast) {
  Init();
  config()->SetLoginUserTicket(MakeTicket(kAppId, "alice", 1, ""));
  config()->SetLoginUserTicket(MakeTicket(kAppId, "bob", 2, ""));
  // The second ticket for the same user replaces the first and moves to the end, so the order
  // becomes bob, alice.
  config()->SetLoginUserTicket(MakeTicket(kAppId, "alice", 3, ""));
  // A null ticket is ignored: the current one stays, as the next check shows.
  config()->SetLoginUserTicket(nullptr);
  EXPECT_EQ(config()->GetLoginUserTicket()->tiny_id, 3u);
  EXPECT_EQ(config()->GetTicket("alice")->tiny_id, 3u);
  Flush();
  config()->Uninit();
  config()->SetSaveTimerForTesting(std::make_unique<FakeDelayTimer>(clock_));
  Init();
  // The file holds bob then alice.
  const std::string data = ReadFile(FilePath());
  EXPECT_LT(data.find("bob"), data.find("alice"));
  // First and last match at the same place mean that the name occurs once, so the replaced ticket
  // left nothing behind.
  EXPECT_EQ(data.find("alice"), data.rfind("alice"));
}

TEST_F(SystemConfigTest, LoadedTicketsAreStoredButNoneIsCurrent) {
  // Three tickets of this application (field 1, 1400000001 as a varint),
  // user ids only; nothing stored in this process before.
  WriteFile(FilePath(),
            Bytes({0x12, 0x0A, 0x08, 0x81, 0x9C, 0xC9, 0x9B, 0x05, 0x12, 0x02,
                   'u',  '1',  0x12, 0x0A, 0x08, 0x81, 0x9C, 0xC9, 0x9B, 0x05,
                   0x12, 0x02, 'u',  '2',  0x12, 0x0A, 0x08, 0x81, 0x9C, 0xC9,
                   0x9B, 0x05, 0x12, 0x02, 'u',  '3'}));
  ASSERT_TRUE(Init());
  // Nobody is logged in until a login makes a ticket current.
  EXPECT_FALSE(config()->GetLoginUserTicket());
  ASSERT_TRUE(config()->GetLastLoginUserTicket());
  // The file keeps tickets from oldest to newest, so the last one in it counts as the last login.
  EXPECT_EQ(config()->GetLastLoginUserTicket()->user_id, "u3");
  EXPECT_TRUE(config()->GetTicket("u1"));
}

TEST_F(SystemConfigTest, RemovedTicketIsNeitherCurrentNorStored) {
  Init();
  config()->SetLoginUserTicket(MakeTicket(kAppId, "alice", 7, "s"));
  config()->SetLoginUserTicket(MakeTicket(kAppId, "bob", 8, "s"));
  // Bob is both current and stored, and both go. The last login then falls back to alice, but she
  // does not become current by that.
  config()->RemoveTicket("bob");
  EXPECT_FALSE(config()->GetLoginUserTicket());
  EXPECT_FALSE(config()->GetTicket("bob"));
  EXPECT_EQ(config()->GetLastLoginUserTicket()->user_id, "alice");
  // Ends the login only. Stored tickets stay, so alice can still be looked up.
  config()->ClearLoginUserTicket();
  EXPECT_TRUE(config()->GetTicket("alice"));
  EXPECT_FALSE(config()->GetLoginUserTicket());
}

TEST_F(SystemConfigTest, StoredTicketIsNotTheCallersCopy) {
  Init();
  scoped_refptr<Ticket> login_copy = MakeTicket(kAppId, "alice", 7, "s");
  // Tickets are shared by reference, and Clean is seen by every holder. Handing over a copy keeps
  // the caller's Clean from emptying the stored ticket.
  config()->SetLoginUserTicket(imbase::MakeRefCounted<Ticket>(*login_copy));
  login_copy->Clean();
  EXPECT_EQ(config()->GetTicket("alice")->tiny_id, 7u);
}

// ---- Address lists ----

TEST_F(SystemConfigTest, AnycastTimeoutIsSharedByAllNetworks) {
  Init();
  basic::time::SetSyncTimeDiff(0);
  config()->SetAnycastIPList("A", {util::MakeEndPoint("127.0.0.1", 1)}, 600);
  // The later call sets the timeout for both networks. If A had kept its own 600 s, its address
  // would still be listed at 61 s in the check below.
  config()->SetAnycastIPList("B", {util::MakeEndPoint("127.0.0.2", 2)}, 60);
  EXPECT_EQ(config()->GetPublicIPList("A").anycast_list.size(), 1u);
  // 60 s later, by the server's clock.
  basic::time::SetSyncTimeDiff(61);
  EXPECT_TRUE(config()->GetPublicIPList("A").anycast_list.empty());
  EXPECT_TRUE(config()->GetPublicIPList("B").anycast_list.empty());
  // The offset outlives this test, so it is put back for the ones that follow.
  basic::time::SetSyncTimeDiff(0);
}

TEST_F(SystemConfigTest, UnknownNetworkGivesEmptyListsAndNoEntry) {
  Init();
  // Looking up an unknown network must not add an entry for it, which would otherwise turn up in
  // the saved file.
  EXPECT_TRUE(config()->GetPublicIPList("nowhere").push_list.empty());
  Flush();
  EXPECT_EQ(ReadFile(FilePath()).find("nowhere"), std::string::npos);
}

// ---- Sealed ticket secrets ----

TEST_F(SystemConfigTest, TicketSecretsAreSealedAtRest) {
  Init();
  config()->SetLoginUserTicket(MakeTicket(kAppId, "alice", 1, "secret"));
  Flush();
  const std::string data = ReadFile(FilePath());
  // The user id stays readable in the file, but none of the three secrets may appear there as
  // plain text.
  EXPECT_EQ(data.find("a2-secret"), std::string::npos);
  EXPECT_EQ(data.find("d2-secret"), std::string::npos);
  EXPECT_EQ(data.find("d2key-secret"), std::string::npos);
  EXPECT_NE(data.find(SecretSealer::kMarker), std::string::npos);

  // The key is kept apart from the data directory.
  EXPECT_FALSE(Exists(temp_.path() + "/pelix_config_key"));
  const std::string key_path = key_dir_ + "/pelix_config_key";
  struct stat st;
  // With lstat a link in the key's place would be reported as a link and fail the check for a
  // regular file.
  ASSERT_EQ(lstat(key_path.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(st.st_size, 32);

  // Without the key the secrets cannot be opened: they are dropped, the rest
  // of the ticket loads.
  config()->Uninit();
  // Kept in memory so that the same key can be put back later. A newly made key could not open
  // what this one sealed.
  const std::string key = ReadFile(key_path);
  unlink(key_path.c_str());
  config()->SetSaveTimerForTesting(std::make_unique<FakeDelayTimer>(clock_));
  EXPECT_TRUE(Init());
  ASSERT_TRUE(config()->GetTicket("alice"));
  EXPECT_TRUE(config()->GetTicket("alice")->a2.empty());
  // Nothing was changed in this run, so no save is pending that would replace the sealed secrets
  // on disk with the empty ones.
  config()->Uninit();

  // With it back they open.
  WriteFile(key_path, key);
  config()->SetSaveTimerForTesting(std::make_unique<FakeDelayTimer>(clock_));
  EXPECT_TRUE(Init());
  EXPECT_EQ(config()->GetTicket("alice")->d2, "d2-secret");
}

TEST_F(SystemConfigTest, AnOldFileWithPlainSecretsIsReadThenSealed) {
  // A ticket as it looks without sealing: fields 4, 5 and 6 hold their text directly. It is 27
  // bytes long, so its length fits in the single byte written in front of it.
  const std::string ticket =
      Bytes({0x08, 0x81, 0x9C, 0xC9, 0x9B, 0x05, 0x12, 0x01, 'p',
             0x18, 0x01, 0x22, 0x03, 'A',  '2',  'x',  0x2A, 0x03,
             'D',  '2',  'x',  0x32, 0x04, 'K',  'E',  'Y',  'x'});
  WriteFile(FilePath(), Bytes({0x12, static_cast<int>(ticket.size())}) +
                            ticket + kDefaultsFile);
  ASSERT_TRUE(Init());
  scoped_refptr<Ticket> loaded = config()->GetTicket("p");
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->a2, "A2x");
  EXPECT_EQ(loaded->d2, "D2x");
  EXPECT_EQ(loaded->d2_key, "KEYx");

  // The change has nothing to do with tickets, but a save writes the whole file, and that is when
  // the plain secrets get sealed.
  config()->SetLogLastUploadTime(301);
  Flush();
  const std::string data = ReadFile(FilePath());
  EXPECT_EQ(data.find("A2x"), std::string::npos);
  EXPECT_EQ(data.find("KEYx"), std::string::npos);
  config()->Uninit();
  config()->SetSaveTimerForTesting(std::make_unique<FakeDelayTimer>(clock_));
  ASSERT_TRUE(Init());
  EXPECT_EQ(config()->GetTicket("p")->d2_key, "KEYx");
}

TEST_F(SystemConfigTest, UnusableKeyFileIsNeitherUsedNorReplaced) {
  Init();
  // A shared (0644) file in the key's place is not trusted: the key goes
  // beside the settings instead.
  const std::string key_path = key_dir_ + "/pelix_config_key";
  WriteFile(key_path, std::string(32, 'k'));
  // WriteFile creates the file with 0600, so the wider mode has to be set afterwards. The size of
  // 32 is right, which leaves the mode as the only reason to refuse it.
  chmod(key_path.c_str(), 0644);
  config()->SetLoginUserTicket(MakeTicket(kAppId, "alice", 1, "secret"));
  Flush();
  const std::string data = ReadFile(FilePath());
  // The ticket is saved in spite of the refused key, with its secrets sealed under a key from the
  // other place.
  EXPECT_NE(data.find("alice"), std::string::npos);
  EXPECT_EQ(data.find("secret"), std::string::npos);
  EXPECT_EQ(ReadFile(key_path), std::string(32, 'k'));
  EXPECT_TRUE(Exists(temp_.path() + "/pelix_config_key"));

  config()->Uninit();
  config()->SetSaveTimerForTesting(std::make_unique<FakeDelayTimer>(clock_));
  ASSERT_TRUE(Init());
  // The second run has to pass over the refused file again and find the key beside the settings,
  // or the secret would have been dropped.
  EXPECT_EQ(config()->GetTicket("alice")->d2, "d2-secret");
}

TEST_F(SystemConfigTest, DefaultKeyStoreIsAPrivateDirectoryOfTheUser) {
  const std::string home = temp_.path() + "/home";
  mkdir(home.c_str(), 0755);
  setenv("HOME", home.c_str(), 1);
  unsetenv("XDG_DATA_HOME");
  // An empty directory stands for the default one, which is worked out from the environment set
  // just above.
  config()->SetKeyStoreDirForTesting("");
  Init();
  config()->SetLoginUserTicket(MakeTicket(kAppId, "alice", 1, "secret"));
  Flush();
  const std::string dir = home + "/.local/share/jov";
  struct stat st;
  ASSERT_EQ(lstat(dir.c_str(), &st), 0);
  // The directory is closed to other users even though the home directory above it was made with
  // 0755.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_TRUE(Exists(dir + "/pelix_config_key"));
  EXPECT_EQ(SecretKeyStore::DefaultDirectory(), dir);

  setenv("XDG_DATA_HOME", (temp_.path() + "/xdg").c_str(), 1);
  EXPECT_EQ(SecretKeyStore::DefaultDirectory(), temp_.path() + "/xdg/jov");
  // A relative XDG_DATA_HOME is ignored, and the path under HOME is used again.
  setenv("XDG_DATA_HOME", "relative", 1);
  EXPECT_EQ(SecretKeyStore::DefaultDirectory(), dir);
}

}  // namespace
}  // namespace common
}  // namespace im
