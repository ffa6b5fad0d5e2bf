// A host may end its process as soon as Uninit returns. A user's local
// writes asked for right before Uninit (without a logout) are then in the
// user's databases, and the databases are closed: the next Init of the
// library on the same directory reads them back.

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/service/full_stand_in.h"
#include "tests/support/peer_process.h"

namespace jov_test {
namespace {

constexpr uint32_t kAppId = 1400000001;
constexpr auto kWait = std::chrono::seconds(60);

// The files below |dir| whose names end in |suffix|.
std::vector<std::string> FilesEndingIn(const std::string& dir,
                                       const std::string& suffix) {
  std::vector<std::string> found;
  std::error_code error;
  for (const auto& entry :
       std::filesystem::recursive_directory_iterator(dir, error)) {
    const std::string name = entry.path().filename().string();
    if (name.size() >= suffix.size() &&
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0) {
      found.push_back(entry.path().string());
    }
  }
  return found;
}

class EngineUninitPeerTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(service_.Start()); }
  void TearDown() override { service_.Stop(); }

  std::unique_ptr<PeerProcess> NewPeer(const std::string& label) {
    return std::make_unique<PeerProcess>(
        label, service_.service().port(),
        service_.service().key_pair().PublicKeyHex());
  }

  std::string Sign(const std::string& user_id) {
    return service_.login().Sign(kAppId, user_id, 3600);
  }

  jov_stand_in::FullStandIn service_;
};

TEST_F(EngineUninitPeerTest, LocalWritesRightBeforeUninitOutliveTheProcess) {
  constexpr int kInserts = 200;
  service_.login().TinyIdOf("bob");
  std::unique_ptr<PeerProcess> alice = NewPeer("alice");
  ASSERT_TRUE(alice->Start());
  ASSERT_TRUE(alice->Login("alice", Sign("alice")));
  ASSERT_TRUE(alice->WaitForEvent("conversation.OnSyncConversationListFinished",
                                  0, kWait));

  // A draft is answered once its conversation is written to the store, not
  // once that write is committed.
  const PeerAnswer draft = alice->Command(
      "conversation-draft", {"c2c", "bob", "draft before uninit"});
  ASSERT_EQ(draft.code, 0) << draft.message;
  // Inserts that Uninit finds still queued for the store, then the end.
  const size_t first_event = alice->EventCount();
  for (int i = 0; i < kInserts; ++i)
    alice->Post("insert-local-text", {"bob", "local " + std::to_string(i)});
  alice->Post("uninit-exit");
  ASSERT_EQ(alice->Stop(), 0);

  std::vector<std::string> ids;
  for (const PeerEvent& event : alice->Events()) {
    if (event.index >= first_event && event.name == "peer.InsertAccepted")
      ids.push_back(event.details["id"].text());
  }
  ASSERT_EQ(ids.size(), static_cast<size_t>(kInserts));
  // Nothing went wrong: the work that Uninit cut short logged no warning
  // or error.
  for (const PeerEvent& event : alice->Events()) {
    if (event.name == "log.OnLogCallback")
      ADD_FAILURE() << event.line;
  }

  // The databases were closed: no write-ahead log is left beside them.
  EXPECT_EQ(FilesEndingIn(alice->settings_dir(), "-wal"),
            std::vector<std::string>());
  EXPECT_EQ(FilesEndingIn(alice->settings_dir(), "-shm"),
            std::vector<std::string>());

  // The next start of the library on the same directory reads them.
  std::unique_ptr<PeerProcess> again = NewPeer("alice again");
  again->UseSettingsDir(alice->settings_dir());
  ASSERT_TRUE(again->Start());
  ASSERT_TRUE(again->Login("alice", Sign("alice")));
  const PeerAnswer stored = again->Command("find-messages", ids);
  ASSERT_EQ(stored.code, 0) << stored.message;
  EXPECT_EQ(stored.result.items().size(), ids.size());
  const PeerAnswer conversation =
      again->Command("conversation", {"c2c", "bob"});
  ASSERT_EQ(conversation.code, 0) << conversation.message;
  EXPECT_TRUE(conversation.result["found"].boolean());
  EXPECT_TRUE(conversation.result["conversation"]["has_draft"].boolean())
      << conversation.result_text;
  EXPECT_EQ(again->Stop(), 0);
}

}  // namespace
}  // namespace jov_test
