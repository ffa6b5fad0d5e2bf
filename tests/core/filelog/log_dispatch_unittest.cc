/*
 * Drives the log entry points through a capturing handler and a fixed-size buffer. A write goes to
 * the installed handler, and Capture turns the call into an entry in g_received, which the test
 * reads back by index in call order. The handler and the level outlive a single test, so a test
 * that changes one puts it back at the end. The formatter tests go around the handler and call
 * yrf_log_formater through Format.
 */
#include "core/filelog/log_dispatch.h"

#include <string>
#include <vector>

#include "core/filelog/ptr_buffer.h"
#include "gtest/gtest.h"

namespace {

struct Received {
  bool had_info = false;
  YRFLoggerInfo info;
  std::string text;
};
std::vector<Received> g_received;

// Copies what the pointers refer to, so the checks can run after the write has returned. A null
// text is kept as "<null>", which keeps it distinct from an empty line and from the replacement
// text the test expects.
void Capture(const YRFLoggerInfo* info, const char* log) {
  Received r;
  r.had_info = info != nullptr;
  if (info)
    r.info = *info;
  r.text = log ? log : "<null>";
  g_received.push_back(r);
}

void Other(const YRFLoggerInfo*, const char*) {}

TEST(YRFLoggerDispatchTest, HandlerReceivesLines) {
  g_received.clear();
  YRFLoggerAppender before = yrf_logger_set_appender(nullptr);
  yrf_logger_write(nullptr, "dropped: nothing installed");
  EXPECT_TRUE(g_received.empty());

  EXPECT_EQ(nullptr, yrf_logger_set_appender(&Capture));
  yrf_logger_write(nullptr, "line");
  yrf_logger_write(nullptr, nullptr);
  YRFLoggerInfo info;
  info.level = kYRFLevelInfo;
  // A null text raises the delivered level from info to fatal. The call before it gets the same
  // replacement text without any info.
  yrf_logger_write(&info, nullptr);
  ASSERT_EQ(3u, g_received.size());
  EXPECT_EQ("line", g_received[0].text);
  EXPECT_FALSE(g_received[0].had_info);
  EXPECT_EQ("NULL == _log", g_received[1].text);
  EXPECT_EQ("NULL == _log", g_received[2].text);
  ASSERT_TRUE(g_received[2].had_info);
  EXPECT_EQ(kYRFLevelFatal, g_received[2].info.level);
  // Ids all -1 are filled in from the platform (0 here).
  EXPECT_EQ(0, g_received[2].info.pid);
  EXPECT_EQ(0, g_received[2].info.tid);
  EXPECT_EQ(0, g_received[2].info.maintid);

  // Setting a handler returns the one it replaces, so these two calls also confirm what was
  // installed before each of them.
  EXPECT_EQ(&Capture, yrf_logger_set_appender(&Other));
  EXPECT_EQ(&Other, yrf_logger_set_appender(before));
}

TEST(YRFLoggerDispatchTest, LevelIsStored) {
  EXPECT_EQ(6, yrf_logger_get_level());
  yrf_logger_set_level(2);
  EXPECT_EQ(2, yrf_logger_get_level());
  yrf_logger_set_level(6);
}

// Fills the first already bytes with p to use up room, then returns only what the formatter added
// after them, so expected values never include the filler.
std::string Format(const char* text, size_t max, size_t already = 0) {
  std::string area(max, '\0');
  YRCPtrBuffer out(area.data(), 0, max);
  if (already) {
    const std::string pre(already, 'p');
    out.Write(pre.data(), pre.size());
  }
  yrf_log_formater(nullptr, text, out);
  return std::string(area.data() + already, out.Length() - already);
}

TEST(YRFLogFormaterTest, AppendsOneLine) {
  struct Case {
    const char* name;
    const char* text;
    std::string expected;
  };
  const Case cases[] = {
      {"newline added", "hello", "hello\n"},
      {"newline kept", "hello\n", "hello\n"},
      {"empty text", "", "\n"},
      {"null text", nullptr, "error!! NULL==logbody\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.expected, Format(c.text, 16384));
  }
}

TEST(YRFLogFormaterTest, CutsToTheRoomLeft) {
  const std::string long_line(20000, 'a');
  // A 16384-byte line buffer keeps 16254 bytes of text.
  EXPECT_EQ(std::string(16254, 'a') + "\n", Format(long_line.c_str(), 16384));
  // Room is what remains after the bytes already there, minus 130.
  EXPECT_EQ(std::string(70, 'a') + "\n", Format(long_line.c_str(), 300, 100));
  // Fewer than 131 bytes left: nothing at all.
  EXPECT_EQ("", Format(long_line.c_str(), 230, 100));
  // 231 - 100 - 130 leaves 1 byte of text, the smallest room that yields a line; the newline is
  // not counted in it.
  EXPECT_EQ("a\n", Format(long_line.c_str(), 231, 100));
  // Never more than 65535 bytes of text.
  EXPECT_EQ(std::string(65535, 'a') + "\n",
            Format(std::string(70000, 'a').c_str(), 80000));
}

}  // namespace
