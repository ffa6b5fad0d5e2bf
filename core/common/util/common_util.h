#ifndef CORE_COMMON_UTIL_COMMON_UTIL_H_
#define CORE_COMMON_UTIL_COMMON_UTIL_H_

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

struct addrinfo;

#include "core/include/im_def.h"
#include "core/include/im_log_text.h"
#include "net/base/address_list.h"
#include "net/base/ip_endpoint.h"

// Stateless helpers shared by every module of the core: the library log line,
// printf-style formatting, display texts of the data model's enumerations,
// socket-error mapping, host-name resolution and small text, hex and file
// helpers. Every function is reentrant.

namespace im {
namespace common {
namespace util {

// ---- Log line and formatting ----

// One line of the library log, ending with "\n". With |header| the line is
//   "JOV: " time " " mark " " <pid-tid, 16 wide> "|-" <file:line, 40 wide>
//   <function, 40 wide> "|" message "\n"
// without it "JOV: " <location block> "|" message "\n".
std::string FormatLog(LogLevel level,
                      const std::string& file,
                      const std::string& function,
                      int line,
                      const std::string& message,
                      bool header);

// The one-letter mark of a level ("T" ... "A"); empty for 0 and unknown
// values.
std::string GetLogLevelString(LogLevel level);

// printf-style formatting. Lines of 32768 bytes or more are replaced by an
// error text; see the implementation for the exact texts.
std::string FormatString(const char* format, ...)
    __attribute__((format(printf, 1, 2)));

// Local time of |seconds| since 1970 as "%Y%m%d%H%M%S" (14 digits).
std::string FormatUTCTimeStamp(int64_t seconds);

// ---- Version and platform ----

std::string GetSDKVersion();
uint32_t GetKeshAppID();
uint32_t GetKeshBid();

// ---- Socket errors ----

// Library error code of a transport result code.
int ConvertSocketErrorCode(int code);
// Short name of a transport result code ("OK", "ERR_...").
std::string ConvertSocketErrorMessage(int code);

// ---- Addresses ----

// The end point of an IP literal and a port; empty when |ip| is not a literal.
imnet::IPEndPoint MakeEndPoint(const std::string& ip, uint16_t port);

// Resolves |host| with the system resolver. On failure, or when nothing is
// found, the list is empty (never a made-up address).
imnet::AddressList MakeAddressList(const std::string& host, uint16_t port);

// Size of one address slot of Nslookup's array.
constexpr size_t kNslookupSlotSize = 128;

// Resolves |host| into |addresses| (|max_count| slots of kNslookupSlotSize
// bytes) and |lengths|. Returns the number of slots written; only IPv4 and
// IPv6 answers are written, packed from slot 0.
int Nslookup(const std::string& host,
             void* addresses,
             uint32_t* lengths,
             int max_count);

// The system resolver as the two functions above call it; tests replace it.
struct Resolver {
  int (*get_addr_info)(const char* host,
                       const char* service,
                       const struct addrinfo* hints,
                       struct addrinfo** answers);
  void (*free_addr_info)(struct addrinfo* answers);
};
// |resolver| must outlive its use; null restores the system resolver.
void SetResolverForTesting(const Resolver* resolver);

// ---- Text and bytes ----

bool ContainIgnoreCase(std::string text, std::string part);
// Appends the pieces of |text| between separators to |out|; a trailing empty
// piece is not appended. An empty separator appends |text| whole (when not
// empty).
void SplitString(const std::string& text,
                 std::vector<std::string>& out,
                 const std::string& separator);
std::string MergeString(const std::vector<std::string>& pieces,
                        const std::string& separator);
// Replaces every occurrence of |from| in |text|; an empty |from| leaves the
// text unchanged.
void ReplaceAllSubString(std::string& text,
                         const std::string& from,
                         const std::string& to);
std::string TrimString(const std::string& text);
// |text| from a peer, made safe for one log line: line breaks, tabs and
// every other control character (and DEL) become the escapes \r, \n, \t
// and \x1b (two hexadecimal digits), and a backslash becomes two, so the
// text can neither end the line early nor pass for an escape. Other bytes
// stay as they are.
std::string EscapeForLog(const std::string& text);
bool IsUnsignedNumber(const std::string& text);
std::string Binary2String(const uint8_t* bytes, size_t length);
size_t String2Binary(const std::string& text, uint8_t* out, size_t capacity);
int HexChar2Digit(char c);
bool IsHttpSuccess(int status);

// ---- Files ----

// Creates one directory level, private to the user (0700). True when the
// directory exists afterwards.
bool CreateDirectory(const std::string& path);
// Whether files can be made in |path|: a directory this process may write
// to and enter, or a missing last level whose parent is one (CreateDirectory
// makes it when first needed). False, with the reason in |why|, otherwise.
bool IsWritableDirectory(const std::string& path, std::string* why);
// Size of a regular file in bytes; 0 when it cannot be read.
uint64_t GetFileSize(const std::string& path);
// Reads until |length| bytes, the end of the file or an error, retrying
// interrupted reads; returns how many bytes were read.
size_t ReadFromFd(int fd, void* out, size_t length);
// Writes all |length| bytes, retrying short and interrupted writes; false
// on an error.
bool WriteToFd(int fd, const void* data, size_t length);

// Replaces the file at |path| with |length| bytes, private to the user
// (0600). The bytes go to a new file beside it ("<path>.tmp", never through
// a link), which is flushed and moved over |path| only when complete, so a
// crash or a full disk never leaves a cut-off file. On failure the old file
// stays, nothing else is left, and the error is logged: "open file stream
// failed" when the new file cannot be made, otherwise "write file failed:"
// and errno.
bool ReplaceFilePrivately(const std::string& path,
                          const void* data,
                          size_t length);
std::string GetFileName(const std::string& path);
std::string GetFileExtention(const std::string& path);

// ---- Enumeration texts ----

// The display texts of the data model's enumerations live with the data
// model; they are reachable here too.
using ::im::log_text::ConvertBadgeMode;
using ::im::log_text::ConvertBool;
using ::im::log_text::ConvertBusinessID;
using ::im::log_text::ConvertConversationType;
using ::im::log_text::ConvertDownloadFlag;
using ::im::log_text::ConvertFriendAllowType;
using ::im::log_text::ConvertFriendApplicationType;
using ::im::log_text::ConvertFriendshipChangeType;
using ::im::log_text::ConvertFriendType;
using ::im::log_text::ConvertGender;
using ::im::log_text::ConvertGroupAddOptionString;
using ::im::log_text::ConvertGroupApplicationType;
using ::im::log_text::ConvertGroupAttributeChangeType;
using ::im::log_text::ConvertGroupAtType;
using ::im::log_text::ConvertGroupInfoChangeType;
using ::im::log_text::ConvertGroupMemberRole;
using ::im::log_text::ConvertGroupMessageReceiveOptionString;
using ::im::log_text::ConvertGroupResponseStatus;
using ::im::log_text::ConvertGroupResponseType;
using ::im::log_text::ConvertGroupSystemType;
using ::im::log_text::ConvertGroupTipsType;
using ::im::log_text::ConvertImageCompressType;
using ::im::log_text::ConvertImageFormat;
using ::im::log_text::ConvertInstanceType;
using ::im::log_text::ConvertIPType;
using ::im::log_text::ConvertLogLevel;
using ::im::log_text::ConvertMessagePriority;
using ::im::log_text::ConvertMessageSource;
using ::im::log_text::ConvertMessageStatus;
using ::im::log_text::ConvertMessageType;
using ::im::log_text::ConvertNetworkStatus;
using ::im::log_text::ConvertNetworkType;
using ::im::log_text::ConvertOfflinePushFlag;
using ::im::log_text::ConvertPlatform;
using ::im::log_text::ConvertRelationType;
using ::im::log_text::ConvertUserMessageReceiveOptionString;

// Reasons for (re)connecting and sources of server addresses, as the long
// connection numbers them.
std::string ConvertConnectReason(int value);
std::string ConvertIPSource(int value);
// Login state as the login module numbers it (1 logged in ... 4 logging out).
std::string ConvertLoginStatus(int value);

// ---- Option values: the server numbers them one below the enumeration ----

int ConvertGroupAddOption(const GroupAddOption& option);
GroupAddOption ConvertGroupAddOption(const unsigned int& value);
uint32_t ConvertGroupMessageRecvOption(const GroupMessageReceiveOption& option);
GroupMessageReceiveOption ConvertGroupMessageRecvOption(
    const unsigned int& value);
int ConvertUserMessageRecvOption(const UserMessageReceiveOption& option);
UserMessageReceiveOption ConvertUserMessageRecvOption(
    const unsigned int& value);

}  // namespace util
}  // namespace common
}  // namespace im

#endif  // CORE_COMMON_UTIL_COMMON_UTIL_H_
