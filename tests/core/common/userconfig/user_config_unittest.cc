/*
 * Checks that configuration values survive a round trip through a real database, and that switches
 * kept in memory can be replaced as a whole. The storage tests open a database in a temporary
 * folder, post their calls to one shared logic thread and block the test thread on an event until
 * the answer arrives. Raw SQL helpers go around the configuration, to plant rows its setters would
 * not write and to look at what was stored. Opening has to finish before a test body starts, and
 * closing before the folder goes away.
 */
#include "core/common/userconfig/user_config.h"

#include <stdint.h>

#include <string>
#include <utility>
#include <vector>

#include "base/bind.h"
#include "base/synchronization/waitable_event.h"
#include "base/time/time.h"
#include "core/common/database/database.h"
#include "gtest/gtest.h"
#include "tests/core/common/database/db_test_util.h"
#include "tests/core/common/database/test_values.h"

namespace im {
namespace common {
namespace {

using imbase::Value;
using test::Blob;
using test::D;
using test::L;

// The thread that plays the logic thread: the first to open a database, so
// every answer comes back to it. One per process.
test::TaskThread* Logic() {
  // Allocated once and never deleted, so no destructor stops the thread while the process is
  // ending.
  static test::TaskThread* logic = new test::TaskThread("logic_thread");
  return logic;
}

// One awaited answer of a read.
template <typename T>
struct Answer {
  // Stays -1 until the callback has run, so a 0 can only have come from an answer.
  int code = -1;
  std::string message;
  T value{};
  // Counts the runs of the callback, which lets a test tell one answer from none or two.
  int count = 0;
  imbase::WaitableEvent done;

  imbase::OnceCallback<void(const int&, const std::string&, const T&)>
  Callback() {
    // The callback holds a bare pointer to this object, which therefore has to outlive the pending
    // read.
    return imbase::BindOnce(
        [](Answer* a, const int& c, const std::string& m, const T& v) {
          a->code = c;
          a->message = m;
          a->value = v;
          ++a->count;
          // Signalled last: the waiting thread reads the other fields as soon as it wakes.
          a->done.Signal();
        },
        imbase::Unretained(this));
  }
  bool Wait() { return done.TimedWait(imbase::TimeDelta::FromSeconds(20)); }
};

class UserConfigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    imbase::WaitableEvent opened;
    int code = -1;
    // Only the call is made on the logic thread. Waiting there as well would block the thread that
    // has to deliver the answer.
    Logic()->Run([&] {
      DataBase::GetInstance()->Init(
          dir_.path(), 1400000001, "alice",
          imbase::BindOnce(
              [](int* out, imbase::WaitableEvent* done, const int& c,
                 const std::string&) {
                *out = c;
                done->Signal();
              },
              &code, &opened));
    });
    ASSERT_TRUE(opened.TimedWait(imbase::TimeDelta::FromSeconds(20)));
    ASSERT_EQ(code, 0);
  }

  // Waits until the database is closed, because the folder in dir_ is destroyed right after with
  // the fixture. The result code is ignored; only the end of the closing counts.
  void TearDown() override {
    imbase::WaitableEvent closed;
    Logic()->Run([&] {
      DataBase::GetInstance()->Uninit(
          imbase::BindOnce([](imbase::WaitableEvent* done, const int&,
                              const std::string&) { done->Signal(); },
                           &closed));
    });
    EXPECT_TRUE(closed.TimedWait(imbase::TimeDelta::FromSeconds(20)));
  }

  static UserConfig* config() { return UserConfig::GetInstance(); }

  // A write reports nothing back, so tests judge it by a later read. The lambda captures the
  // arguments by reference, which relies on Run finishing it before returning.
  static void SetNumber(const std::string& key, uint64_t value) {
    Logic()->Run([&] { config()->SetNumberValue(key, value); });
  }
  static void SetString(const std::string& key, const std::string& value) {
    Logic()->Run([&] { config()->SetStringValue(key, value); });
  }

  // The assertion needs a function returning void, and on a timeout it leaves only this helper,
  // not the calling test.
  static void GetNumber(const std::string& key, Answer<uint64_t>* answer) {
    Logic()->Run([&] { config()->GetNumberValue(key, answer->Callback()); });
    ASSERT_TRUE(answer->Wait());
  }
  static void GetString(const std::string& key, Answer<std::string>* answer) {
    Logic()->Run([&] { config()->GetStringValue(key, answer->Callback()); });
    ASSERT_TRUE(answer->Wait());
  }

  // Stores a raw row behind the configuration's back.
  static void PutRow(const std::string& key, Value value) {
    imbase::WaitableEvent done;
    Logic()->Run([&] {
      DataBase::GetInstance()->AdvanceExecute(
          "insert or replace into userconfig (key, value) values (?, ?);",
          L(key, std::move(value)),
          imbase::BindOnce(
              [](imbase::WaitableEvent* done, const int& code,
                 const std::string& message) {
                EXPECT_EQ(code, 0) << message;
                done->Signal();
              },
              &done),
          false);
    });
    ASSERT_TRUE(done.TimedWait(imbase::TimeDelta::FromSeconds(20)));
  }

  // Gives the result as a list with one dictionary per row, keyed by column name: a count of 1
  // comes back as L(D("count", 1)). It returns a value, so it has to use EXPECT where the other
  // helpers use ASSERT.
  static Value Rows(const std::string& sql) {
    imbase::WaitableEvent done;
    Value rows;
    Logic()->Run([&] {
      DataBase::GetInstance()->Select(
          sql,
          imbase::BindOnce(
              [](Value* out, imbase::WaitableEvent* done, const int& code,
                 const std::string&, Value&& rows) {
                EXPECT_EQ(code, 0);
                *out = std::move(rows);
                done->Signal();
              },
              &rows, &done),
          false);
    });
    EXPECT_TRUE(done.TimedWait(imbase::TimeDelta::FromSeconds(20)));
    return rows;
  }

  // A new folder for each test, as gtest builds a new fixture each time. The tests that count rows
  // depend on starting with an empty table.
  test::TempDir dir_;
};

TEST_F(UserConfigTest, NumbersReadBackAsWritten) {
  // The same key is overwritten in each round, so the raw row read after the loop holds the last
  // value, UINT64_MAX, as eight 0xFF bytes.
  for (uint64_t value : {uint64_t{0}, uint64_t{1}, uint64_t{197121},
                         uint64_t{0x0102030405060708}, UINT64_MAX}) {
    SetNumber("number", value);
    Answer<uint64_t> answer;
    GetNumber("number", &answer);
    EXPECT_EQ(answer.code, 0) << value;
    EXPECT_EQ(answer.message, "");
    EXPECT_EQ(answer.value, value);
  }
  // Eight bytes, least significant first.
  EXPECT_EQ(
      Rows("select value from userconfig where key = 'number';"),
      L(D("value", Blob({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}))));
}

// Every string a write accepts reads back, the empty one and the longest
// included.
TEST_F(UserConfigTest, StringsReadBackAsWritten) {
  // The third text needs its explicit length of 3, or it would end at its leading zero byte. The
  // last one has exactly the largest accepted size.
  const std::string values[] = {
      "", "cookie", std::string("\0\x01\xff", 3),
      std::string(UserConfig::kMaxStringSize - 1, 'a'),
      std::string(UserConfig::kMaxStringSize, 'b')};
  for (const std::string& value : values) {
    SetString("text", value);
    Answer<std::string> answer;
    GetString("text", &answer);
    EXPECT_EQ(answer.code, 0) << value.size();
    EXPECT_EQ(answer.message, "");
    EXPECT_TRUE(answer.value == value) << value.size();
  }
}

// Setters return no error, so a refusal shows only in what is stored: the old text is still there,
// and neither write with an empty key has added a row.
TEST_F(UserConfigTest, RefusedWritesKeepTheStoredValue) {
  SetString("text", "kept");
  SetString("text", std::string(UserConfig::kMaxStringSize + 1, 'x'));
  SetString("", "nowhere");
  SetNumber("", 5);
  Answer<std::string> answer;
  GetString("text", &answer);
  EXPECT_EQ(answer.value, "kept");
  EXPECT_EQ(Rows("select count(*) as count from userconfig;"),
            L(D("count", test::U64(1))));
}

TEST_F(UserConfigTest, WritingAKeyAgainKeepsOneRow) {
  SetNumber("conversation_last_timestamp", 5);
  SetNumber("conversation_last_timestamp", 6);
  Answer<uint64_t> answer;
  GetNumber("conversation_last_timestamp", &answer);
  EXPECT_EQ(answer.value, 6u);
  EXPECT_EQ(Rows("select count(*) as count from userconfig;"),
            L(D("count", test::U64(1))));
}

// Rows that hold no usable value answer 7011 "not found".
TEST_F(UserConfigTest, UnusableRowsAreNotFound) {
  // Planted by SQL because SetNumberValue stores eight bytes and SetStringValue refuses a text
  // this long.
  PutRow("three", Blob({1, 2, 3}));
  PutRow("nine", Blob(std::vector<uint8_t>(9, 1)));
  PutRow("empty", Blob({}));
  PutRow("null", Value());
  PutRow("long", Blob(std::vector<uint8_t>(UserConfig::kMaxStringSize + 1)));

  // A blob shorter than eight bytes is still a number, with the absent high bytes taken as zero.
  Answer<uint64_t> three;
  GetNumber("three", &three);
  EXPECT_EQ(three.code, 0);
  EXPECT_EQ(three.value, 197121u);  // 3 * 65536 + 2 * 256 + 1

  for (const char* key : {"nine", "empty", "null", "missing"}) {
    Answer<uint64_t> answer;
    GetNumber(key, &answer);
    EXPECT_EQ(answer.code, 7011) << key;
    EXPECT_EQ(answer.message, "not found") << key;
    EXPECT_EQ(answer.value, 0u) << key;
  }
  // "empty" is left out here: a blob of no bytes is no number, but it is a valid empty string.
  for (const char* key : {"null", "long", "missing"}) {
    Answer<std::string> answer;
    GetString(key, &answer);
    EXPECT_EQ(answer.code, 7011) << key;
    EXPECT_EQ(answer.message, "not found") << key;
    EXPECT_EQ(answer.value, "") << key;
  }
}

// An empty key answers at once with an error instead of never.
TEST_F(UserConfigTest, AnEmptyKeyAnswersInvalidParameters) {
  Answer<uint64_t> number;
  Answer<std::string> text;
  Logic()->Run([&] {
    config()->GetNumberValue("", number.Callback());
    config()->GetStringValue("", text.Callback());
    // Checked inside the posted lambda, which proves that the callbacks ran before the getters
    // returned. That is also why no Wait is needed below.
    EXPECT_EQ(number.count, 1);
    EXPECT_EQ(text.count, 1);
  });
  EXPECT_EQ(number.code, 6017);
  EXPECT_EQ(number.message, "invalid param, empty key");
  EXPECT_EQ(text.code, 6017);
  // A null callback is simply not run.
  Logic()->Run([&] {
    config()->GetNumberValue("", UserConfig::NumberCallback());
    config()->GetStringValue("key", UserConfig::StringCallback());
  });
}

TEST_F(UserConfigTest, ReadsWithoutADatabaseAnswerItsFailure) {
  // Closes the database early. The read must still deliver an answer, or GetString would time out,
  // and SetUp at the end reopens the database so that the fixture's own TearDown has one to close.
  TearDown();
  Answer<std::string> answer;
  GetString("synchronize_c2c_cookie", &answer);
  EXPECT_EQ(answer.code, 7010);
  EXPECT_EQ(answer.message, "database is not inited");
  EXPECT_EQ(answer.value, "");
  SetUp();
}

// The preference is process-wide: each test leaves the defaults.
class UserPreferenceTest : public ::testing::Test {
 protected:
  void TearDown() override {
    UserConfig::GetInstance()->SetUserPreference(UserPreference());
  }
};

TEST_F(UserPreferenceTest, DefaultsAndReplacement) {
  UserConfig* config = UserConfig::GetInstance();
  // These defaults hold in any test order only because TearDown puts a fresh UserPreference back
  // after each test.
  EXPECT_FALSE(config->IsReadReportEnabled());
  EXPECT_TRUE(config->IsReadReceiptEnabled());
  EXPECT_TRUE(config->GerGroupCustomInfoKey().empty());

  UserPreference preference;
  preference.enable_read_report = true;
  preference.enable_read_receipt = false;
  // The two key lists differ in content and length, so mixing up group keys and member keys would
  // fail the checks below.
  preference.group_custom_info_keys = {"level"};
  preference.group_member_custom_info_keys = {"title", "badge"};
  config->SetUserPreference(preference);
  EXPECT_TRUE(config->IsReadReportEnabled());
  EXPECT_FALSE(config->IsReadReceiptEnabled());
  EXPECT_EQ(config->GerGroupCustomInfoKey(), std::vector<std::string>{"level"});
  EXPECT_EQ(config->GetGroupMemberCustomInfoKey(),
            (std::vector<std::string>{"title", "badge"}));
}

}  // namespace
}  // namespace common
}  // namespace im
