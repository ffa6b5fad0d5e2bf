// Classes confined to one sequence stop the process when they are called on
// another: a representative of each kind of thread the core confines work
// to (the logic thread's connection, settings, notification center and
// HTTP client; the database thread's store; a socket watched by its
// thread's IO pump) and of each module whose parts live on the logic
// thread (messages, conversations, relationships).

#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "base/callback_helpers.h"
#include "base/memory/scoped_refptr.h"
#include "core/common/database/sqlite_store.h"
#include "core/common/http/http_client.h"
#include "core/common/longconnection/long_connection.h"
#include "core/common/notification_center.h"
#include "core/common/proxy/socks5_proxy_socket.h"
#include "core/common/status_center.h"
#include "core/module/conversation/conversation_info_supplement.h"
#include "core/module/message/repeat_message_checker.h"
#include "core/module/relationship/friend_application_logic.h"
#include "gtest/gtest.h"
#include "tests/core/common/util/scoped_temp_dir.h"
#include "tests/support/net/test_io_loop.h"

namespace im {
namespace common {
namespace {

constexpr char kWrongSequence[] =
    "Check failed: \\(sequence_checker_\\)\\.CalledOnValidSequence\\(\\)";

void OnOtherThread(const std::function<void()>& call) {
  std::thread(call).join();
}

// Each case makes its object, binds it with a first call on this thread and
// hands back the call that the test then makes on another thread.
struct Case {
  const char* name;
  std::function<std::function<void()>()> bind;
};

class SequenceConfinementDeathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::testing::GTEST_FLAG(death_test_style) = "threadsafe";
  }
};

TEST_F(SequenceConfinementDeathTest, ACallOnAnotherThreadIsCaught) {
  const Case kCases[] = {
      {"long connection",
       [] {
         auto connection = std::make_shared<LongConnection>();
         connection->IsAvailable();
         return [connection] { connection->IsAvailable(); };
       }},
      {"notification center",
       [] {
         NotificationCenter* center = NotificationCenter::GetInstance();
         static int owner;
         center->AddObserver(kNotifyConnectionStatusChanged, &owner,
                             NotificationCallback<
                                 kNotifyConnectionStatusChanged.kValue>());
         return [center] {
           center->RemoveObserver(kNotifyConnectionStatusChanged, &owner);
         };
       }},
      {"status center",
       [] {
         std::shared_ptr<StatusCenter> center = StatusCenter::GetInstance();
         center->SetIntValue(kStatusSsoIPSource, 1);
         return [center] { center->GetIntValue(kStatusSsoIPSource); };
       }},
      {"http client",
       [] {
         auto client = std::make_shared<HttpClient>();
         client->Cancel();
         return [client] { client->Cancel(); };
       }},
      {"database store",
       [] {
         auto dir = std::make_shared<testing::ScopedTempDir>();
         scoped_refptr<SqliteStore> store =
             imbase::MakeRefCounted<SqliteStore>();
         store->Open(dir->path() + "/store.db");
         return [dir, store] {
           imbase::Value rows;
           store->Select("select 1;", rows);
         };
       }},
      {"proxy socket",
       [] {
         auto socket = std::make_shared<Socks5ProxySocket>(
             "service.invalid", 80, "127.0.0.1", 1080, "", "");
         socket->IsConnected();
         return [socket] { socket->IsConnected(); };
       }},
      {"message repeat checker",
       [] {
         auto checker = std::make_shared<message::RepeatMessageChecker>();
         checker->AppendMessage(MessageKey());
         return [checker] { checker->RemoveMessage(MessageKey()); };
       }},
      {"conversation information supplement",
       [] {
         auto supplement =
             std::make_shared<conversation::ConversationInfoSupplement>();
         supplement->SupplyConversationInfo({}, false, imbase::DoNothing());
         return [supplement] {
           supplement->SupplyConversationInfo({}, false, imbase::DoNothing());
         };
       }},
      {"friend applications",
       [] {
         auto logic =
             std::make_shared<relationship::FriendApplicationLogic>(nullptr);
         logic->Init();
         return [logic] { logic->Uninit(); };
       }},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_DEATH(
        {
          imnet::test::TestIOLoop loop;
          OnOtherThread(c.bind());
        },
        kWrongSequence);
  }
}

// A process-wide object that was reset binds again to the next thread that
// uses it: the notification center once its last registration is gone.
TEST(SequenceConfinementTest, AnEmptiedNotificationCenterMayMove) {
  NotificationCenter* center = NotificationCenter::GetInstance();
  static int owner;
  const auto add = [center] {
    center->AddObserver(
        kNotifyConnectionStatusChanged, &owner,
        NotificationCallback<kNotifyConnectionStatusChanged.kValue>());
  };
  const auto remove = [center] {
    center->RemoveObserver(kNotifyConnectionStatusChanged, &owner);
  };
  OnOtherThread([&] {
    add();
    remove();
  });
  add();
  EXPECT_EQ(1u, center->GetObserverCount(kNotifyConnectionStatusChanged));
  remove();
  EXPECT_EQ(0u, center->GetObserverCount(kNotifyConnectionStatusChanged));
}

}  // namespace
}  // namespace common
}  // namespace im
