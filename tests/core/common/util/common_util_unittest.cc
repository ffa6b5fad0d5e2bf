/*
 * Pins down the exact results of the shared helpers: log lines, formatted text, error and
 * enumeration tables, string and hex conversion, file operations and address lookup. Most tests
 * walk a table of inputs and expected outputs, with the boundary cases in the same table. File
 * tests work inside a temporary folder of their own. Where the process itself matters, a forked
 * child does the work and reports through a pipe or its exit status. The resolver tests swap in a
 * double with static state, which the fixture resets before each test and removes afterwards.
 */
#include "core/common/util/common_util.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sched.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "tests/core/common/util/scoped_temp_dir.h"

namespace im {
namespace common {
namespace util {
namespace {

using testing::ScopedTempDir;

// Fills up with spaces on the right and never cuts, so a text already at the width or beyond comes
// back unchanged.
std::string Pad(const std::string& text, size_t width) {
  return text.size() >= width ? text
                              : text + std::string(width - text.size(), ' ');
}

// Describes the caller, so it has to run on the very thread, or in the very child, whose log line
// it is compared with.
std::string PidTid() {
  return std::to_string(getpid()) + "-" +
         std::to_string(static_cast<int32_t>(gettid()));
}

// ---- FormatLog ----

// The time stamp is the only part not known in advance.
constexpr char kStamp[] = R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{3})";

// Puts a backslash before each character that has a meaning in a regular expression, so
// "logger.cpp" matches a real dot and not just any character. In the replacement, $& stands for
// the character found.
std::string RegexEscape(const std::string& text) {
  static const std::regex kSpecial(R"([.^$|()\[\]{}*+?\\])");
  return std::regex_replace(text, kSpecial, R"(\$&)");
}

TEST(UtilFormatLogTest, HeaderLineLayout) {
  const std::string line =
      FormatLog(LogLevel::kInfo, "/a/b/logger.cpp", "Init", 12, "hello", true);
  // "|-" + "logger.cpp:12" in 40 + "Init" in 40, then "|" message "\n".
  const std::string location =
      "|-logger.cpp:12" + std::string(27, ' ') + "Init" + std::string(36, ' ');
  // Only the time stamp is matched as a pattern; the ids and the location are escaped and have to
  // match literally.
  const std::string expected = "JOV: " + std::string(kStamp) + " I " +
                               RegexEscape(Pad(PidTid(), 16)) +
                               RegexEscape(location) + R"(\|hello\n)";
  EXPECT_TRUE(std::regex_match(line, std::regex(expected))) << line;
  // 2 for "|-" plus two columns of 40: "logger.cpp:12" is 13 characters and 27 spaces, "Init" is 4
  // and 36.
  EXPECT_EQ(location.size(), 82u);
}

// Lines carry the ids of the thread and process that write them, also when
// a thread, or a forked child, writes after another.
TEST(UtilFormatLogTest, EachWriterCarriesItsOwnIds) {
  // The ids start at 5 + 23 + 3 = 31.
  auto ids_of = [](const std::string& line) {
    // "JOV: " and 23 characters of time, " I ", then the ids in 16.
    return line.substr(31, 16);
  };
  const std::string here =
      FormatLog(LogLevel::kInfo, "f.cc", "g", 1, "x", true);
  EXPECT_EQ(ids_of(here), Pad(PidTid(), 16));
  std::string there;
  std::string expected;
  // The expected ids are taken inside the thread too, since gettid answers for its caller. Both
  // strings are read only after the join.
  std::thread writer([&] {
    there = FormatLog(LogLevel::kInfo, "f.cc", "g", 1, "x", true);
    expected = Pad(PidTid(), 16);
  });
  writer.join();
  EXPECT_EQ(ids_of(there), expected);
  // The process id is the same in both lines, so the difference has to come from the thread id.
  EXPECT_NE(ids_of(there), ids_of(here));

  // A failed expectation in the child would not reach the parent's test result, so the child sends
  // its verdict as one byte through this pipe.
  int pipe_fds[2];
  ASSERT_EQ(0, pipe(pipe_fds));
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const bool same =
        ids_of(FormatLog(LogLevel::kInfo, "f.cc", "g", 1, "x", true)) ==
        Pad(PidTid(), 16);
    const char answer = same ? 'y' : 'n';
    (void)!write(pipe_fds[1], &answer, 1);
    // Ends the child at once. A plain return would carry on with the remaining tests in a second
    // process, and exit would run the handlers and flush the buffers inherited from the parent.
    _exit(0);
  }
  char answer = 0;
  EXPECT_EQ(1, read(pipe_fds[0], &answer, 1));
  EXPECT_EQ('y', answer);
  int status = 0;
  // Collects the child so that it does not stay behind as a zombie.
  waitpid(child, &status, 0);
  close(pipe_fds[0]);
  close(pipe_fds[1]);
}

// Without the header, the time, level and ids are all left out, while "JOV: " and both columns
// stay: 6 + 34 for "x.cc:3" and 1 + 39 for "F".
TEST(UtilFormatLogTest, WithoutHeader) {
  EXPECT_EQ(FormatLog(LogLevel::kError, "x.cc", "F", 3, "m", false),
            "JOV: |-x.cc:3" + std::string(34, ' ') + "F" +
                std::string(39, ' ') + "|m\n");
}

// The name starts after the last separator of either kind, even when a path mixes both. A line
// number of 0 means none, and then the colon is left out as well.
TEST(UtilFormatLogTest, FileNameForms) {
  struct Case {
    const char* file;
    int line;
    const char* shown;
  } const kCases[] = {
      {"C:\\src\\dir\\file.cc", 0, "file.cc"},
      {"/a/b/c.cc", 0, "c.cc"},
      {"mixed\\dir/sub/name.cc", 7, "name.cc:7"},
      {"bare.cc", 1, "bare.cc:1"},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(FormatLog(LogLevel::kInfo, c.file, "f", c.line, "", false),
              "JOV: |-" + Pad(c.shown, 40) + Pad("f", 40) + "|\n")
        << c.file;
  }
}

// 40 is a minimum width. Names of 50 and 45 characters get no padding, so they stand directly next
// to each other.
TEST(UtilFormatLogTest, LongNamesAreNotCut) {
  const std::string file(50, 'f');
  const std::string function(45, 'g');
  EXPECT_EQ(FormatLog(LogLevel::kInfo, file, function, 0, "m", false),
            "JOV: |-" + file + function + "|m\n");
}

// Levels 1 to 7 have a one-letter mark and all others an empty one.
TEST(UtilFormatLogTest, LevelMarks) {
  const struct {
    int level;
    const char* mark;
  } kMarks[] = {{0, ""},  {1, "T"}, {2, "V"}, {3, "D"}, {4, "I"},
                {5, "W"}, {6, "E"}, {7, "A"}, {8, ""},  {-1, ""}};
  for (const auto& m : kMarks) {
    const LogLevel level = static_cast<LogLevel>(m.level);
    EXPECT_EQ(GetLogLevelString(level), m.mark) << m.level;
    const std::string line = FormatLog(level, "f.cc", "g", 1, "x", true);
    // "JOV: " + 23 characters of time, then " <mark> ".
    EXPECT_EQ(line.substr(28, 2 + strlen(m.mark)),
              " " + std::string(m.mark) + " ")
        << m.level;
  }
}

// Built with an explicit length because the literal would otherwise end at its zero byte.
// Searching for the std::string compares all five bytes.
TEST(UtilFormatLogTest, MessageWithZeroByteIsKeptWhole) {
  const std::string message("ab\0cd", 5);
  const std::string line =
      FormatLog(LogLevel::kInfo, "f.cc", "g", 1, message, false);
  EXPECT_NE(line.find(message), std::string::npos);
}

// ---- FormatString ----

TEST(UtilFormatStringTest, SizeLimits) {
  // With the closing zero counted, 1023 characters fill 1024 bytes exactly and 1024 need one more.
  // In the same way 32767 is the longest text that fits into 32768 bytes. Beyond that the caller
  // gets a message with the length the text would have had, not a shortened text.
  const struct {
    size_t length;
    bool fits;
  } kCases[] = {{0, true},     {1023, true},   {1024, true},
                {32767, true}, {32768, false}, {40000, false}};
  for (const auto& c : kCases) {
    const std::string text(c.length, 'x');
    const std::string result = FormatString("%s", text.c_str());
    if (c.fits) {
      EXPECT_EQ(result, text) << c.length;
    } else {
      EXPECT_EQ(result, "FormatString failed because of log line too large: " +
                            std::to_string(c.length));
    }
  }
}

TEST(UtilFormatStringTest, FormatsArgumentsAndNullFormat) {
  EXPECT_EQ(FormatString("exec sql failed! code:%d|%s", 7, "x"),
            "exec sql failed! code:7|x");
  // A null format is answered with an empty text (not formatted at all).
  const char* null_format = nullptr;
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wformat-security"
  EXPECT_EQ(FormatString(null_format), "");
#pragma clang diagnostic pop
  // Arguments survive the second formatting pass of a long line.
  const std::string long_text(2000, 'y');
  // The 2 after the long text is the telling part: an argument list already used up by a first
  // pass would give a wrong value there.
  EXPECT_EQ(FormatString("%d:%s:%d", 1, long_text.c_str(), 2),
            "1:" + long_text + ":2");
}

TEST(UtilFormatStringTest, TimeStampIsLocalFourteenDigits) {
  // The digits are in local time, so the zone is fixed to make the result the same on every
  // machine. tzset makes the C library take up the changed variable.
  setenv("TZ", "UTC", 1);
  tzset();
  EXPECT_EQ(FormatUTCTimeStamp(0), "19700101000000");
  EXPECT_EQ(FormatUTCTimeStamp(1700000000), "20231114221320");
}

// ---- Version ----

TEST(UtilVersionTest, Constants) {
  // These values are pinned on purpose of the check: changing a constant means changing it here
  // too.
  EXPECT_EQ(GetSDKVersion(), "5.0.0");
  EXPECT_EQ(GetKeshAppID(), 537050854u);
  EXPECT_EQ(GetKeshBid(), 1023u);
}

// ---- Socket errors ----

TEST(UtilSocketErrorTest, CodeMap) {
  // 0 and -1 both map to 0, so a pending operation does not count as a failure. Codes without an
  // entry of their own, such as -3 or 12345, fall back to 9508; their null name means that the
  // text is not checked.
  const struct {
    int code;
    int library;
    const char* name;
  } kCases[] = {
      {0, 0, "OK"},
      {-1, 0, "ERR_IO_PENDING"},
      {-7, 9510, "ERR_TIMED_OUT"},
      {-9, 7012, "ERR_UNEXPECTED"},
      {-15, 9515, "ERR_SOCKET_NOT_CONNECTED"},
      {-101, 9517, "ERR_CONNECTION_RESET"},
      {-102, 9511, "ERR_CONNECTION_REFUSED"},
      {-106, 9508, "ERR_INTERNET_DISCONNECTED"},
      {-108, 9516, "ERR_ADDRESS_INVALID"},
      {-109, 9512, "ERR_ADDRESS_UNREACHABLE"},
      {-176, 9513, "ERR_NO_BUFFER_SPACE"},
      {-3, 9508, nullptr},
      {-100, 9508, nullptr},
      {12345, 9508, nullptr},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(ConvertSocketErrorCode(c.code), c.library) << c.code;
    if (c.name)
      EXPECT_EQ(ConvertSocketErrorMessage(c.code), c.name) << c.code;
  }
}

// ---- Enumeration texts ----

TEST(UtilEnumTextTest, Tables) {
  // Besides ordinary entries, the table holds values outside the known range, because the fallback
  // differs by function: an empty text, "unknown", "Other", or the number itself, as with 9 and
  // 20. Texts are compared letter by letter, so "offlien" has to stay as it is unless the function
  // changes with it.
  const struct {
    std::string actual;
    const char* expected;
  } kCases[] = {
      {ConvertConnectReason(0), "first connect"},
      {ConvertConnectReason(1), "system network change"},
      {ConvertConnectReason(2), "packet send timeout"},
      {ConvertConnectReason(3), "server overload"},
      {ConvertConnectReason(4), "socket close by peer"},
      {ConvertConnectReason(5), ""},
      {ConvertIPSource(0), "http dns"},
      {ConvertIPSource(1), "anycast"},
      {ConvertIPSource(2), "local dns"},
      {ConvertIPSource(3), "server push"},
      {ConvertIPSource(4), "hard code"},
      {ConvertIPSource(5), "test"},
      {ConvertIPSource(6), "private cloud"},
      {ConvertIPSource(7), ""},
      {ConvertLoginStatus(1), "Logined"},
      {ConvertLoginStatus(2), "Logining"},
      {ConvertLoginStatus(3), "UnLogined"},
      {ConvertLoginStatus(4), "Logouting"},
      {ConvertLoginStatus(0), "unknown"},
      {ConvertBool(true), "true"},
      {ConvertBool(false), "false"},
      {ConvertInstanceType(1000), "1000-iOS"},
      {ConvertInstanceType(3001), ">=3000-Windows"},
      {ConvertNetworkType(static_cast<NetworkType>(113)), "4G"},
      {ConvertNetworkType(static_cast<NetworkType>(101)), "2G"},
      {ConvertNetworkType(static_cast<NetworkType>(115)), "3G"},
      {ConvertNetworkStatus(static_cast<NetworkStatus>(9)), ""},
      {ConvertLogLevel(LogLevel::kWarn), "Warn"},
      {ConvertLogLevel(LogLevel::kNone), "None"},
      {ConvertPlatform(Platform::kIOS), "iOS"},
      {ConvertPlatform(static_cast<Platform>(0)), "Other"},
      {ConvertGroupTipsType(static_cast<GroupTipsType>(9)), "9"},
      {ConvertGroupSystemType(static_cast<GroupSystemType>(255)),
       "custom info"},
      {ConvertGroupSystemType(static_cast<GroupSystemType>(20)), "20"},
      {ConvertFriendshipChangeType(static_cast<FriendshipChangeType>(15)),
       "unknown"},
      {ConvertFriendshipChangeType(static_cast<FriendshipChangeType>(17)),
       "delete from friend group list"},
      {ConvertFriendAllowType(static_cast<FriendAllowType>(2)), "deny any"},
      {ConvertRelationType(static_cast<RelationType>(0)), "none"},
      {ConvertGroupMessageReceiveOptionString(
           static_cast<GroupMessageReceiveOption>(3)),
       "receive with no offlien push"},
      {ConvertUserMessageReceiveOptionString(
           static_cast<UserMessageReceiveOption>(3)),
       "receive not push"},
      {ConvertGroupMemberRole(static_cast<GroupMemberRole>(300)),
       "administrator"},
      {ConvertGroupInfoChangeType(static_cast<GroupInfoChangeType>(0)), "none"},
  };
  for (const auto& c : kCases)
    EXPECT_EQ(c.actual, c.expected);
}

// The server counts from 0 and the enumerations from 1, with 0 for a value not known. Going out, 3
// becomes 2, and both 0 and 4 become -1; coming back, 2 becomes 3, and anything above 2 becomes 0.
TEST(UtilEnumTextTest, OptionValueMappings) {
  const struct {
    int enumeration;
    int server;
  } kToServer[] = {{1, 0}, {2, 1}, {3, 2}, {0, -1}, {4, -1}};
  for (const auto& c : kToServer) {
    EXPECT_EQ(ConvertGroupAddOption(static_cast<GroupAddOption>(c.enumeration)),
              c.server);
    EXPECT_EQ(ConvertUserMessageRecvOption(
                  static_cast<UserMessageReceiveOption>(c.enumeration)),
              c.server);
    // This one returns an unsigned number, so its -1 appears as 0xFFFFFFFF, which the table below
    // maps back to 0.
    EXPECT_EQ(ConvertGroupMessageRecvOption(
                  static_cast<GroupMessageReceiveOption>(c.enumeration)),
              static_cast<uint32_t>(c.server));
  }
  const struct {
    unsigned int server;
    int enumeration;
  } kFromServer[] = {{0, 1}, {1, 2}, {2, 3}, {3, 0}, {0xFFFFFFFFu, 0}};
  for (const auto& c : kFromServer) {
    // The argument type picks the direction: an enumeration gives the server's number, and an
    // unsigned number gives the enumeration.
    EXPECT_EQ(static_cast<int>(ConvertGroupAddOption(c.server)), c.enumeration);
    EXPECT_EQ(static_cast<int>(ConvertGroupMessageRecvOption(c.server)),
              c.enumeration);
    EXPECT_EQ(static_cast<int>(ConvertUserMessageRecvOption(c.server)),
              c.enumeration);
  }
}

// ---- Text and bytes ----

TEST(UtilTextTest, SplitString) {
  // A leading or doubled separator produces an empty piece, but a trailing one does not: "a,,b,"
  // gives "a", "" and "b". An empty separator leaves the text in one piece, and an empty text
  // gives no piece at all.
  const struct {
    const char* text;
    const char* separator;
    std::vector<std::string> pieces;
  } kCases[] = {
      {"a,,b,", ",", {"a", "", "b"}}, {"", ",", {}},
      {",a", ",", {"", "a"}},         {"a--b--c", "--", {"a", "b", "c"}},
      {"abc", "", {"abc"}},           {"", "", {}},
  };
  for (const auto& c : kCases) {
    // Starts with an entry to show that the pieces are appended and the vector is not cleared.
    std::vector<std::string> out = {"kept"};
    SplitString(c.text, out, c.separator);
    std::vector<std::string> expected = {"kept"};
    expected.insert(expected.end(), c.pieces.begin(), c.pieces.end());
    EXPECT_EQ(out, expected) << c.text << " / " << c.separator;
  }
}

TEST(UtilTextTest, MergeString) {
  EXPECT_EQ(MergeString({}, ","), "");
  EXPECT_EQ(MergeString({"a"}, ","), "a");
  // Empty pieces keep their separators, so three pieces always have two.
  EXPECT_EQ(MergeString({"a", "", "b"}, ", "), "a, , b");
}

TEST(UtilTextTest, ReplaceAllSubString) {
  const struct {
    const char* text;
    const char* from;
    const char* to;
    const char* result;
  } kCases[] = {
      {"aaa", "a", "aa", "aaaaaa"},  // A replacement is never searched again.
      {"a.b.c", ".", "", "abc"},
      {"abc", "", "x", "abc"},  // Empty pattern: unchanged, and it ends.
      {"abcabc", "bc", "BC", "aBCaBC"},
      {"", "a", "b", ""},
  };
  for (const auto& c : kCases) {
    std::string text = c.text;
    // Works in place and goes on searching behind the text just inserted, so each of the three
    // letters in "aaa" is replaced once, which makes six.
    ReplaceAllSubString(text, c.from, c.to);
    EXPECT_EQ(text, c.result);
  }
}

TEST(UtilTextTest, TrimAndNumbers) {
  EXPECT_EQ(TrimString("  a b  "), "a b");
  // Only spaces are trimmed. The leading tab stays and also shields the space behind it.
  EXPECT_EQ(TrimString("\t a "), "\t a");
  EXPECT_EQ(TrimString("   "), "");
  // An empty text passes because it holds no character that is not a digit. Callers that need an
  // actual number have to check for emptiness themselves.
  EXPECT_TRUE(IsUnsignedNumber(""));
  EXPECT_TRUE(IsUnsignedNumber("0123"));
  EXPECT_FALSE(IsUnsignedNumber("-1"));
  EXPECT_FALSE(IsUnsignedNumber("1 "));
  EXPECT_TRUE(ContainIgnoreCase("Hello World", "o w"));
  EXPECT_TRUE(ContainIgnoreCase("abc", ""));
  EXPECT_FALSE(ContainIgnoreCase("abc", "abcd"));
  EXPECT_FALSE(IsHttpSuccess(199));
  EXPECT_TRUE(IsHttpSuccess(200));
  EXPECT_TRUE(IsHttpSuccess(299));
  EXPECT_FALSE(IsHttpSuccess(300));
}

// Peer text in a log line: nothing in it may end the line or pass for an
// escape; printable text and other bytes stay as they are.
TEST(UtilTextTest, EscapeForLog) {
  // Line breaks and tabs get their short escapes, other control bytes and 0x7f become \x with two
  // hex digits. The backslash is doubled, so a backslash and an n sent by the peer cannot be
  // mistaken for an escaped line break. Bytes from 0x80 up pass unchanged, which keeps UTF-8 text
  // readable.
  const struct {
    std::string text;
    std::string logged;
  } cases[] = {
      {"", ""},
      {"plain text: 200 OK", "plain text: 200 OK"},
      {"HTTP/1.1 407\r\nX: y\r\n\r\n", "HTTP/1.1 407\\r\\nX: y\\r\\n\\r\\n"},
      {"tab\there", "tab\\there"},
      {std::string("nul\0bell\a", 9), "nul\\x00bell\\x07"},
      {"esc\x1b[31m del\x7f", "esc\\x1b[31m del\\x7f"},
      {"a\\nb", "a\\\\nb"},
      {"\xe4\xb8\xad \xff", "\xe4\xb8\xad \xff"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(EscapeForLog(c.text), c.logged) << c.logged;
}

TEST(UtilTextTest, Hex) {
  const uint8_t bytes[] = {0x00, 0x0f, 0xab, 0xff};
  // Each byte gives two lower-case digits, so 0x0f keeps its leading zero.
  EXPECT_EQ(Binary2String(bytes, 4), "000fabff");
  EXPECT_EQ(Binary2String(nullptr, 4), "");
  EXPECT_EQ(Binary2String(bytes, 0), "");

  uint8_t out[10] = {0};
  // Two digits make a byte, so the odd "c" at the end is dropped. The result is the number of
  // bytes written.
  EXPECT_EQ(String2Binary("abc", out, 10), 1u);
  EXPECT_EQ(out[0], 0xab);
  EXPECT_EQ(String2Binary("0102030405", out, 2), 2u);
  EXPECT_EQ(out[0], 1);
  EXPECT_EQ(out[1], 2);
  // Still zero from the initialisation, because the call before wrote only the first byte.
  EXPECT_EQ(out[2], 0);  // Capacity respected.

  // Letters count on past F up to 35 for Z, in either case. Any other character gives 0, the same
  // as the digit '0', so the result alone does not show whether the input was a hex digit.
  const struct {
    char c;
    int value;
  } kDigits[] = {{'0', 0},  {'9', 9},  {'A', 10}, {'F', 15}, {'G', 16},
                 {'Z', 35}, {'a', 10}, {'z', 35}, {'!', 0},  {' ', 0}};
  for (const auto& d : kDigits)
    EXPECT_EQ(HexChar2Digit(d.c), d.value) << d.c;
}

// ---- Files ----

TEST(UtilFileTest, CreateDirectoryReportsTheOutcome) {
  ScopedTempDir temp;
  ASSERT_TRUE(temp.valid());
  const std::string dir = temp.path() + "/logs";
  EXPECT_TRUE(CreateDirectory(dir));
  struct stat st;
  ASSERT_EQ(stat(dir.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_TRUE(CreateDirectory(dir));  // Already there.
  // Only the last level is created; a missing parent makes the call fail.
  EXPECT_FALSE(CreateDirectory(temp.path() + "/missing/child"));
  const std::string file = temp.path() + "/file";
  close(open(file.c_str(), O_CREAT | O_WRONLY, 0600));
  // A name that already exists is a success only if it is a directory, and here it is a regular
  // file.
  EXPECT_FALSE(CreateDirectory(file));
  EXPECT_FALSE(CreateDirectory(""));
}

TEST(UtilFileTest, IsWritableDirectoryNamesWhatStandsInTheWay) {
  ScopedTempDir temp;
  ASSERT_TRUE(temp.valid());
  const std::string file = temp.path() + "/file";
  close(open(file.c_str(), O_CREAT | O_WRONLY, 0600));
  const std::string read_only = temp.path() + "/read_only";
  // Mode 0500 lets the owner list and enter the folder but create nothing in it.
  ASSERT_EQ(mkdir(read_only.c_str(), 0500), 0);
  struct Case {
    std::string path;
    std::string why;  // Empty when writable.
  };
  // A path that does not exist yet is judged by its parent: "/data" passes because it could be
  // created there, while "/missing/data" has no parent to hold it.
  std::vector<Case> cases = {
      {temp.path(), ""},
      {temp.path() + "/", ""},
      // Made by CreateDirectory when first needed.
      {temp.path() + "/data", ""},
      {temp.path() + "/missing/data", "No such file or directory"},
      {file, "Not a directory"},
      {file + "/data", "Not a directory"},
      {"", "no directory given"},
  };
  // The superuser writes into any folder.
  if (geteuid() != 0) {
    cases.push_back({read_only, "Permission denied"});
    cases.push_back({read_only + "/data", "Permission denied"});
  }
  for (const Case& c : cases) {
    // Filled beforehand, so the comparison also proves that the reason is cleared when the
    // directory is writable.
    std::string why = "unchanged";
    EXPECT_EQ(IsWritableDirectory(c.path, &why), c.why.empty()) << c.path;
    EXPECT_EQ(why, c.why) << c.path;
  }
}

TEST(UtilFileTest, GetFileSizeIs64Bit) {
  ScopedTempDir temp;
  ASSERT_TRUE(temp.valid());
  const std::string path = temp.path() + "/big";
  const int fd = open(path.c_str(), O_CREAT | O_WRONLY, 0600);
  ASSERT_GE(fd, 0);
  // 5368709123 bytes. Cut to 32 bits this would read as 1073741827, so a narrow type anywhere on
  // the way shows up.
  const off_t size = (5LL << 30) + 3;  // Sparse: no disk space used.
  ASSERT_EQ(ftruncate(fd, size), 0);
  close(fd);
  EXPECT_EQ(GetFileSize(path), static_cast<uint64_t>(size));
  // A missing file and a directory both give 0, which a caller cannot tell from an empty file.
  EXPECT_EQ(GetFileSize(temp.path() + "/missing"), 0u);
  EXPECT_EQ(GetFileSize(temp.path()), 0u);  // A directory.
}

TEST(UtilFileTest, ReplaceFilePrivatelyWritesWholeFilesForTheUserOnly) {
  ScopedTempDir temp;
  ASSERT_TRUE(temp.valid());
  // Reads at most 64 bytes, enough for the short texts used here. A file that cannot be opened
  // gives an empty string.
  auto contents = [](const std::string& path) {
    std::string data(64, '\0');
    const int fd = open(path.c_str(), O_RDONLY);
    const ssize_t got = fd < 0 ? -1 : ::read(fd, data.data(), data.size());
    if (fd >= 0)
      close(fd);
    data.resize(got < 0 ? 0 : static_cast<size_t>(got));
    return data;
  };
  const std::string path = temp.path() + "/state";
  EXPECT_TRUE(ReplaceFilePrivately(path, "first", 5));
  EXPECT_TRUE(ReplaceFilePrivately(path, "second", 6));
  EXPECT_EQ(contents(path), "second");
  struct stat st;
  ASSERT_EQ(lstat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // The bytes go to a ".tmp" file beside the target first, and after a success that name must be
  // gone.
  EXPECT_NE(lstat((path + ".tmp").c_str(), &st), 0);

  // A link planted at the name is replaced, never written through; so is
  // one at the temporary name.
  const std::string target = temp.path() + "/target";
  ASSERT_TRUE(ReplaceFilePrivately(target, "kept", 4));
  const std::string linked = temp.path() + "/linked";
  // Both names lead to the same target, so writing through either link would change "kept".
  ASSERT_EQ(symlink(target.c_str(), linked.c_str()), 0);
  ASSERT_EQ(symlink(target.c_str(), (linked + ".tmp").c_str()), 0);
  EXPECT_TRUE(ReplaceFilePrivately(linked, "new", 3));
  EXPECT_EQ(contents(target), "kept");
  EXPECT_EQ(contents(linked), "new");
  // lstat looks at the name itself and does not follow a link, so a regular file here means the
  // link is gone.
  ASSERT_EQ(lstat(linked.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));

  EXPECT_FALSE(ReplaceFilePrivately(temp.path() + "/missing/state", "x", 1));
  // The name is a directory: the bytes are written but cannot take its
  // place, and nothing is left behind.
  const std::string dir = temp.path() + "/dir";
  // A file cannot be renamed over a directory, so this fails only at the last step, after the
  // temporary file has been created.
  ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
  EXPECT_FALSE(ReplaceFilePrivately(dir, "x", 1));
  EXPECT_NE(lstat((dir + ".tmp").c_str(), &st), 0);
}

TEST(UtilFileTest, NamesAndExtensions) {
  EXPECT_EQ(GetFileName("/a/b/c.txt"), "c.txt");
  EXPECT_EQ(GetFileName("dir\\file.txt"), "file.txt");
  // Without a separator the result is empty, unlike in FormatLog, which shows a bare name as it
  // is. A path ending in a separator has no file name either.
  EXPECT_EQ(GetFileName("bare.txt"), "");
  EXPECT_EQ(GetFileName("/a/b/"), "");
  // The dot belongs to the folder, so it does not count. The extension runs from the last dot of
  // the file name and includes that dot, which is why "name." gives ".".
  EXPECT_EQ(GetFileExtention("/d.x/file"), "");
  EXPECT_EQ(GetFileExtention("a.tar.gz"), ".gz");
  EXPECT_EQ(GetFileExtention("c:\\x.y\\name"), "");
  EXPECT_EQ(GetFileExtention("/p/name."), ".");
}

// ---- Addresses ----

TEST(UtilAddressTest, MakeEndPoint) {
  EXPECT_EQ(MakeEndPoint("127.0.0.1", 80).ToString(), "127.0.0.1:80");
  EXPECT_EQ(MakeEndPoint("::1", 443).ToString(), "[::1]:443");
  // Only numeric addresses are accepted and no name is looked up. On failure the port is dropped
  // too: 0, not 80.
  const imnet::IPEndPoint bad = MakeEndPoint("example", 80);
  EXPECT_TRUE(bad.address().empty());
  EXPECT_EQ(bad.port(), 0);
}

TEST(UtilAddressTest, NumericHostsResolveWithoutNetwork) {
  const imnet::AddressList v4 = MakeAddressList("127.0.0.1", 8080);
  ASSERT_EQ(v4.size(), 1u);
  EXPECT_EQ(v4[0].ToString(), "127.0.0.1:8080");
  const imnet::AddressList v6 = MakeAddressList("::1", 9);
  ASSERT_EQ(v6.size(), 1u);
  EXPECT_EQ(v6[0].ToString(), "[::1]:9");

  // Each answer gets a slot of fixed size, and the lengths array tells how many bytes of it are in
  // use.
  uint8_t slots[2 * kNslookupSlotSize];
  uint32_t lengths[2] = {0, 0};
  ASSERT_EQ(Nslookup("127.0.0.1", slots, lengths, 2), 1);
  EXPECT_EQ(lengths[0], sizeof(sockaddr_in));
  const sockaddr_in* in = reinterpret_cast<const sockaddr_in*>(slots);
  EXPECT_EQ(in->sin_family, AF_INET);
  // The address is stored in network byte order while INADDR_LOOPBACK is in host order, hence the
  // conversion.
  EXPECT_EQ(ntohl(in->sin_addr.s_addr), INADDR_LOOPBACK);
}

// The *.invalid names never resolve; the lookup runs in a child with a
// network namespace of its own, so not even a name query leaves the host.
TEST(UtilAddressTest, InvalidNameGivesNoAddress) {
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Moves only this child into an empty network namespace; doing it in the parent would cut off
    // the tests that follow. Exit status 2 means that this was refused, 1 a wrong result and 0
    // success.
    if (unshare(CLONE_NEWNET) != 0)
      _exit(2);
    const imnet::AddressList list = MakeAddressList("jov-test.invalid", 80);
    uint8_t slots[kNslookupSlotSize];
    uint32_t lengths[1];
    const int count = Nslookup("jov-test.invalid", slots, lengths, 1);
    _exit(list.empty() && count == 0 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  // Tested first, so a machine that does not permit the namespace skips the test and does not fail
  // it.
  if (WEXITSTATUS(status) == 2)
    GTEST_SKIP() << "no permission for a private network namespace";
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// A resolver double that answers with a fixed list.
struct FakeAnswers {
  // The list belongs to the fixture, which is why FreeAddrInfo below only counts its calls and
  // releases nothing.
  static addrinfo* head;
  static int error;
  static int freed;
  static int GetAddrInfo(const char*,
                         const char*,
                         const addrinfo*,
                         addrinfo** out) {
    // As with the real getaddrinfo, a non-zero code is the failure itself, and the output pointer
    // is left alone.
    if (error)
      return error;
    *out = head;
    return 0;
  }
  static void FreeAddrInfo(addrinfo* answers) { ++freed; }
};
addrinfo* FakeAnswers::head = nullptr;
int FakeAnswers::error = 0;
int FakeAnswers::freed = 0;
// The table takes plain function pointers, which cannot carry an object. That is why the double
// keeps its state in static members.
const Resolver kFakeResolver = {&FakeAnswers::GetAddrInfo,
                                &FakeAnswers::FreeAddrInfo};

class UtilResolverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Static members outlive a test, so each one starts by clearing what the previous test left.
    FakeAnswers::head = nullptr;
    FakeAnswers::error = 0;
    FakeAnswers::freed = 0;
    SetResolverForTesting(&kFakeResolver);
  }
  // Without this, later tests would be answered from vectors already destroyed with the fixture.
  void TearDown() override { SetResolverForTesting(nullptr); }

  // Links |count| answers: v4, unix, v6, v4 ... by the pattern given.
  void Chain(const std::vector<int>& families) {
    // All vectors get their full size before any address is taken. Growing them inside the loop
    // could move the elements and leave ai_addr and ai_next pointing to freed memory.
    infos_.assign(families.size(), addrinfo());
    v4_.assign(families.size(), sockaddr_in());
    v6_.assign(families.size(), sockaddr_in6());
    un_.assign(families.size(), sockaddr_un());
    for (size_t i = 0; i < families.size(); ++i) {
      addrinfo& info = infos_[i];
      info.ai_family = families[i];
      if (families[i] == AF_INET) {
        v4_[i].sin_family = AF_INET;
        v4_[i].sin_addr.s_addr = htonl(0x7f000001 + static_cast<int>(i));
        info.ai_addr = reinterpret_cast<sockaddr*>(&v4_[i]);
        info.ai_addrlen = sizeof(sockaddr_in);
      } else if (families[i] == AF_INET6) {
        v6_[i].sin6_family = AF_INET6;
        v6_[i].sin6_addr = in6addr_loopback;
        info.ai_addr = reinterpret_cast<sockaddr*>(&v6_[i]);
        info.ai_addrlen = sizeof(sockaddr_in6);
      } else {
        // Stands for an answer that is no internet address, which the lookups have to pass over.
        un_[i].sun_family = AF_UNIX;
        info.ai_addr = reinterpret_cast<sockaddr*>(&un_[i]);
        info.ai_addrlen = sizeof(sockaddr_un);
      }
      info.ai_next = i + 1 < families.size() ? &infos_[i + 1] : nullptr;
    }
    FakeAnswers::head = infos_.empty() ? nullptr : &infos_[0];
  }

  // The linked list points into these vectors, so they must stay untouched until the lookup is
  // done.
  std::vector<addrinfo> infos_;
  std::vector<sockaddr_in> v4_;
  std::vector<sockaddr_in6> v6_;
  std::vector<sockaddr_un> un_;
};

TEST_F(UtilResolverTest, NslookupCountsOnlyTheAnswersItWrote) {
  // The addresses sit at positions 1, 3 and 4 and must land in slots 0, 1 and 2, without gaps for
  // the two skipped answers.
  Chain({AF_UNIX, AF_INET, AF_UNIX, AF_INET6, AF_INET});
  uint8_t slots[3 * kNslookupSlotSize];
  // Fills the slots with a pattern that is no valid family, so a slot left unwritten fails the
  // checks.
  memset(slots, 0xEE, sizeof(slots));
  uint32_t lengths[3] = {0, 0, 0};
  ASSERT_EQ(Nslookup("host", slots, lengths, 3), 3);
  EXPECT_EQ(reinterpret_cast<sockaddr*>(slots)->sa_family, AF_INET);
  EXPECT_EQ(lengths[0], sizeof(sockaddr_in));
  EXPECT_EQ(reinterpret_cast<sockaddr*>(slots + kNslookupSlotSize)->sa_family,
            AF_INET6);
  EXPECT_EQ(lengths[1], sizeof(sockaddr_in6));
  EXPECT_EQ(
      reinterpret_cast<sockaddr*>(slots + 2 * kNslookupSlotSize)->sa_family,
      AF_INET);
  // The whole list is released by a single call, however many of its answers were used.
  EXPECT_EQ(FakeAnswers::freed, 1);

  // Only non-address answers: nothing written, nothing counted.
  Chain({AF_UNIX, AF_UNIX});
  EXPECT_EQ(Nslookup("host", slots, lengths, 3), 0);
  // The maximum bounds the slots written.
  Chain({AF_INET, AF_INET, AF_INET});
  // Three usable answers but room for two: the result is the number written, not the number found.
  EXPECT_EQ(Nslookup("host", slots, lengths, 2), 2);
}

TEST_F(UtilResolverTest, FailureAndEmptyAnswerGiveAnEmptyList) {
  FakeAnswers::error = EAI_NONAME;
  EXPECT_TRUE(MakeAddressList("host", 80).empty());
  uint8_t slots[kNslookupSlotSize];
  uint32_t lengths[1];
  EXPECT_EQ(Nslookup("host", slots, lengths, 1), 0);

  // Answers of no address family: never the made-up 0.0.0.0:80.
  FakeAnswers::error = 0;
  // The lookup itself succeeds here, but nothing in its answer can be used, so the list has to be
  // as empty as after an error.
  Chain({AF_UNIX});
  EXPECT_TRUE(MakeAddressList("host", 80).empty());
}

}  // namespace
}  // namespace util
}  // namespace common
}  // namespace im
