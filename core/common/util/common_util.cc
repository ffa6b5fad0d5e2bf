/*
 * Provides free functions for log lines and formatting, socket errors, name lookup, text and hex,
 * files, and option values. FormatLog assembles a line from the small append helpers, while
 * MakeAddressList and Nslookup share Resolve. State is limited to per-thread caches for the log
 * header, a fork counter that outdates one of them, and a replaceable resolver. Failures come back
 * as values such as false, 0, an empty result or a message text.
 */
#include "core/common/util/common_util.h"

#include <ctype.h>
#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <pthread.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <new>
#include <system_error>

#include "core/common/jov_error_code.h"
#include "core/common/log/logger.h"
#include "core/include/im_log_text.h"
#include "net/base/ip_address.h"
#include "net/base/net_errors.h"

namespace im {
namespace common {
namespace util {

namespace {

// Library error codes that socket errors map to.
constexpr int kErrInternalError = ERR_INTERNAL_ERROR;
constexpr int kErrSocketError = ERR_SOCKET_ERROR;
constexpr int kErrSocketConnectTimeout = ERR_SOCKET_CONNECT_TIMEOUT;
constexpr int kErrSocketConnectionRefused = ERR_SOCKET_CONNECTION_REFUSED;
constexpr int kErrSocketAddressUnreachable = ERR_SOCKET_ADDRESS_UNREACHABLE;
constexpr int kErrSocketNoBufferSpace = ERR_SOCKET_NO_BUFFER_SPACE;
constexpr int kErrSocketNotConnected = ERR_SOCKET_NOT_CONNECTED;
constexpr int kErrSocketAddressInvalid = ERR_SOCKET_ADDRESS_INVALID;
constexpr int kErrSocketConnectionReset = ERR_SOCKET_CONNECTION_RESET;

// FormatString tries the small buffer on the stack and turns to the large one on the heap when
// that fails. Both sizes include the terminator, so the longest text it can return has 32767
// characters.
constexpr size_t kSmallFormatBuffer = 1024;
constexpr size_t kLargeFormatBuffer = 32768;

// Appends |text| left-aligned in a field of |width| characters; never cuts.
void AppendPadded(std::string& out, const std::string& text, size_t width) {
  out += text;
  if (text.size() < width)
    out.append(width - text.size(), ' ');
}

// Appends the local time "YYYY-mm-dd HH:MM:SS.mmm". The text of the
// seconds is kept per thread and made again only when the second changes,
// since every log line carries it.
void AppendLocalTime(std::string& out) {
  struct timeval tv;
  time_t seconds;
  int millis = 0;
  if (gettimeofday(&tv, nullptr) == 0) {
    seconds = tv.tv_sec;
    millis = static_cast<int>(tv.tv_usec / 1000);
  } else {
    seconds = time(nullptr);
  }
  // One cache per thread needs no lock, and two threads cannot overwrite each other's text.
  thread_local time_t t_second = -1;
  thread_local char t_stamp[64] = {0};
  if (seconds != t_second) {
    struct tm local;
    // Emptied first, so that a failed conversion leaves no text rather than the stamp of an
    // earlier second.
    t_stamp[0] = '\0';
    if (localtime_r(&seconds, &local))
      strftime(t_stamp, sizeof(t_stamp), "%Y-%m-%d %H:%M:%S", &local);
    t_second = seconds;
  }
  out += t_stamp;
  // The milliseconds lie between 0 and 999, so three digits do: 45 gives 45 / 100 = 0, 45 / 10 %
  // 10 = 4 and 45 % 10 = 5, which reads ".045".
  const char fraction[5] = {'.', static_cast<char>('0' + millis / 100),
                            static_cast<char>('0' + millis / 10 % 10),
                            static_cast<char>('0' + millis % 10), '\0'};
  out += fraction;
}

// Forks seen by this process: a thread's cached process and thread ids are
// those of the process it was cached in.
std::atomic<int> g_fork_generation{0};

// "<pid>-<tid>" of the calling thread, read once per thread (and again in
// a forked child).
const std::string& ProcessAndThreadText() {
  // A static initialiser runs once, so the handler is registered a single time however many
  // threads log. It is passed as the third argument, the one that runs in the child after a fork.
  static const bool registered = [] {
    pthread_atfork(nullptr, nullptr, [] { ++g_fork_generation; });
    return true;
  }();
  (void)registered;
  // Starts at -1 while the counter starts at 0, so the first call on a thread finds a difference
  // and fills the text.
  thread_local int t_generation = -1;
  thread_local std::string t_text;
  const int generation = g_fork_generation.load(std::memory_order_relaxed);
  if (t_generation != generation) {
    const int32_t tid = static_cast<int32_t>(
        static_cast<uint32_t>(static_cast<uint64_t>(gettid())));
    t_text = std::to_string(getpid()) + "-" + std::to_string(tid);
    t_generation = generation;
  }
  return t_text;
}

// Appends "|-", the file's base name (with ":<line>" unless the line is 0)
// in 40 characters and the function in 40.
void AppendLocationBlock(std::string& out,
                         const std::string& file,
                         const std::string& function,
                         int line) {
  size_t start = 0;
  const size_t slash = file.find_last_of("\\/");
  if (slash != std::string::npos)
    start = slash + 1;
  const size_t before = out.size();
  out += "|-";
  out.append(file, start, std::string::npos);
  if (line != 0) {
    out += ':';
    out += std::to_string(line);
  }
  // Leaves out the two characters of "|-", so the 40 covers the name and line number alone. A
  // longer name is kept whole and pushes the function to the right.
  const size_t name = out.size() - before - 2;
  if (name < 40)
    out.append(40 - name, ' ');
  AppendPadded(out, function, 40);
}

const Resolver kSystemResolver = {&getaddrinfo, &freeaddrinfo};
std::atomic<const Resolver*> g_resolver{&kSystemResolver};

// Remembers which resolver made the list, so the list is released by the matching function even if
// g_resolver has been changed in the meantime.
struct AddrinfoDeleter {
  const Resolver* resolver;
  void operator()(struct addrinfo* info) const {
    resolver->free_addr_info(info);
  }
};
using ScopedAddrinfo = std::unique_ptr<struct addrinfo, AddrinfoDeleter>;

int Resolve(const std::string& host, const char* service, ScopedAddrinfo* out) {
  struct addrinfo hints;
  memset(&hints, 0, sizeof(hints));
  // Asks for IPv4 and IPv6 alike. Fixing the socket type and protocol keeps one address from being
  // listed again for each kind of socket.
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  struct addrinfo* answers = nullptr;
  // Loaded once, so the lookup and the later release use the same resolver.
  const Resolver* resolver = g_resolver.load();
  int rc = resolver->get_addr_info(host.c_str(), service, &hints, &answers);
  // On failure out is left alone, so the caller's holder stays empty.
  if (rc != 0) {
    JOV_LOG(kWarn, FormatString("getaddrinfo failed: %s", gai_strerror(rc)));
    return rc;
  }
  *out = ScopedAddrinfo(answers, AddrinfoDeleter{resolver});
  return 0;
}

}  // namespace

// ---- Log line and formatting ----

std::string GetLogLevelString(LogLevel level) {
  switch (level) {
    case LogLevel::kTest:
      return "T";
    case LogLevel::kVerbose:
      return "V";
    case LogLevel::kDebug:
      return "D";
    case LogLevel::kInfo:
      return "I";
    case LogLevel::kWarn:
      return "W";
    case LogLevel::kError:
      return "E";
    case LogLevel::kAssert:
      return "A";
    // A level outside the list gives no letter, so in FormatLog the two spaces around it stand
    // side by side.
    default:
      return std::string();
  }
}

std::string FormatLog(LogLevel level,
                      const std::string& file,
                      const std::string& function,
                      int line,
                      const std::string& message,
                      bool header) {
  std::string out;
  // With the header, the fixed text and padding come to about 131 characters: 5 of prefix, 42 of
  // header, 82 of location block and 2 more. 200 therefore leaves slack, and the line is normally
  // built in a single allocation.
  out.reserve(200 + file.size() + function.size() + message.size());
  out += "JOV: ";
  if (header) {
    AppendLocalTime(out);
    out += ' ';
    out += GetLogLevelString(level);
    out += ' ';
    // "1234-1240" has 9 characters and gets 7 spaces; ids longer than the field are kept whole,
    // since cutting them would lose digits.
    AppendPadded(out, ProcessAndThreadText(), 16);
  }
  // The block is at least 82 characters: wider than its field of 60.
  AppendLocationBlock(out, file, function, line);
  out += '|';
  out += message;
  out += '\n';
  return out;
}

std::string FormatString(const char* format, ...) {
  if (!format)
    return std::string();
  va_list args;
  va_start(args, format);
  // The first vsnprintf uses up args, so a second attempt needs a copy taken beforehand. Every
  // path from here on has to end both lists.
  va_list again;
  va_copy(again, args);
  char small[kSmallFormatBuffer];
  int length = vsnprintf(small, sizeof(small), format, args);
  va_end(args);
  // The length excludes the terminator: 1023 characters fit the small buffer, while 1024 were cut
  // and must be formatted again.
  if (length >= 0 && static_cast<size_t>(length) < kSmallFormatBuffer) {
    va_end(again);
    return std::string(small, static_cast<size_t>(length));
  }
  // The nothrow form gives null when memory runs out, so formatting a message ends in a fixed text
  // instead of an exception.
  std::unique_ptr<char[]> large(new (std::nothrow) char[kLargeFormatBuffer]);
  if (!large) {
    va_end(again);
    return "Alloc log buffer failed";
  }
  length = vsnprintf(large.get(), kLargeFormatBuffer, format, again);
  va_end(again);
  // Text that does not fit is replaced by this message, not cut short. A negative length, which
  // means that formatting itself failed, ends here too and is printed as it is.
  if (length < 0 || static_cast<size_t>(length) >= kLargeFormatBuffer) {
    char failure[128];
    snprintf(failure, sizeof(failure),
             "FormatString failed because of log line too large: %d", length);
    return failure;
  }
  return std::string(large.get(), static_cast<size_t>(length));
}

std::string FormatUTCTimeStamp(int64_t seconds) {
  time_t t = static_cast<time_t>(seconds);
  struct tm local;
  // Zero-filled, so a time that cannot be converted gives an empty string. Otherwise the result is
  // date and time in the process's time zone without separators, such as 20240305070809.
  char out[32] = {0};
  if (localtime_r(&t, &local))
    strftime(out, sizeof(out), "%Y%m%d%H%M%S", &local);
  return out;
}

// ---- Version and platform ----

namespace {
// The device check of the platform layer; no tablet runs this build.
bool IsTablet() {
  return false;
}
constexpr uint32_t kKeshAppIDTablet = 537050857;
constexpr uint32_t kKeshAppIDPhone = 537050854;
constexpr uint32_t kKeshBid = 1023;
}  // namespace

std::string GetSDKVersion() {
  return "5.0.0";
}

uint32_t GetKeshAppID() {
  // IsTablet answers false, so the phone value is the one returned.
  return IsTablet() ? kKeshAppIDTablet : kKeshAppIDPhone;
}

uint32_t GetKeshBid() {
  return kKeshBid;
}

// ---- Socket errors ----

int ConvertSocketErrorCode(int code) {
  // Takes the negative codes of the network library. A pending operation maps to 0 just like
  // success, so the result alone does not tell a caller that the operation has completed.
  switch (code) {
    case 0:   // OK
    case -1:  // IO_PENDING
      return 0;
    case -7:  // TIMED_OUT
      return kErrSocketConnectTimeout;
    case -9:  // UNEXPECTED
      return kErrInternalError;
    case -15:  // SOCKET_NOT_CONNECTED
      return kErrSocketNotConnected;
    case -101:  // CONNECTION_RESET
      return kErrSocketConnectionReset;
    case -102:  // CONNECTION_REFUSED
      return kErrSocketConnectionRefused;
    case -108:  // ADDRESS_INVALID
      return kErrSocketAddressInvalid;
    case -109:  // ADDRESS_UNREACHABLE
      return kErrSocketAddressUnreachable;
    case -176:  // NO_BUFFER_SPACE
      return kErrSocketNoBufferSpace;
    // Shares the default on purpose of the result: this code and every unlisted one become the
    // general socket error, so an unfamiliar failure is still reported as one.
    case -106:  // INTERNET_DISCONNECTED
    default:
      return kErrSocketError;
  }
}

std::string ConvertSocketErrorMessage(int code) {
  return imnet::ErrorToShortString(code);
}

// ---- Addresses ----

imnet::IPEndPoint MakeEndPoint(const std::string& ip, uint16_t port) {
  imnet::IPAddress address;
  // Accepts an address literal and does no lookup; a host name gives a default-constructed end
  // point, which the caller has to check for.
  if (!address.AssignFromIPLiteral(ip))
    return imnet::IPEndPoint();
  return imnet::IPEndPoint(address, port);
}

void SetResolverForTesting(const Resolver* resolver) {
  // Storing the system resolver in place of null means that Resolve can use the pointer unchecked.
  // The pointer is not owned: the object must outlive its use here and the lists it has made.
  g_resolver.store(resolver ? resolver : &kSystemResolver);
}

imnet::AddressList MakeAddressList(const std::string& host, uint16_t port) {
  // A failed lookup gives an empty list: a stand-in address such as 0.0.0.0
  // would reach this host instead of the service.
  ScopedAddrinfo answers(nullptr, AddrinfoDeleter{nullptr});
  // The port goes to the resolver as decimal text, for example "443", and comes back inside each
  // address, so it need not be filled in afterwards.
  const std::string service = std::to_string(port);
  if (Resolve(host, service.c_str(), &answers) != 0)
    return imnet::AddressList();
  return imnet::AddressList::CreateFromAddrinfo(answers.get());
}

int Nslookup(const std::string& host,
             void* addresses,
             uint32_t* lengths,
             int max_count) {
  // The caller provides max_count slots of kNslookupSlotSize bytes and max_count lengths. With
  // either array absent or no room, nothing is looked up.
  if (!addresses || !lengths || max_count <= 0)
    return 0;
  // The null resolver in the deleter does no harm: unique_ptr does not call its deleter for a null
  // pointer, and Resolve assigns a deleter together with the list.
  ScopedAddrinfo answers(nullptr, AddrinfoDeleter{nullptr});
  if (Resolve(host, nullptr, &answers) != 0)
    return 0;
  uint8_t* slots = static_cast<uint8_t*>(addresses);
  int count = 0;
  for (const struct addrinfo* it = answers.get(); it && count < max_count;
       it = it->ai_next) {
    // Skipped entries do not advance count, so the filled slots stay adjacent: an IPv4 entry, one
    // of another family and an IPv6 entry fill slots 0 and 1.
    if (it->ai_family != AF_INET && it->ai_family != AF_INET6)
      continue;
    // A longer address would run over into the next slot, or past the end of the array from the
    // last one.
    if (!it->ai_addr || it->ai_addrlen > kNslookupSlotSize)
      continue;
    memcpy(slots + static_cast<size_t>(count) * kNslookupSlotSize, it->ai_addr,
           it->ai_addrlen);
    // Records the real length, since an IPv4 address fills less of its slot than an IPv6 one and
    // the remaining bytes are left as they were.
    lengths[count] = static_cast<uint32_t>(it->ai_addrlen);
    ++count;
  }
  return count;
}

// ---- Text and bytes ----

bool ContainIgnoreCase(std::string text, std::string part) {
  // Both strings are copies, so changing them in place does not touch the caller's. The cast is
  // needed because toupper is undefined for negative values, which a plain char above 0x7F may
  // have. An empty part is found in any text.
  for (char& c : text)
    c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  for (char& c : part)
    c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  return text.find(part) != std::string::npos;
}

void SplitString(const std::string& text,
                 std::vector<std::string>& out,
                 const std::string& separator) {
  // Searching for an empty separator would match without moving forward, so the text is passed on
  // as a single piece.
  if (separator.empty()) {
    if (!text.empty())
      out.push_back(text);
    return;
  }
  // Pieces are added after whatever out already holds. Empty pieces are kept except at the very
  // end: ",a,,b," split at "," adds "", "a", "" and "b".
  size_t start = 0;
  while (true) {
    const size_t pos = text.find(separator, start);
    if (pos == std::string::npos)
      break;
    out.push_back(text.substr(start, pos - start));
    start = pos + separator.size();
  }
  if (start < text.size())
    out.push_back(text.substr(start));
}

std::string MergeString(const std::vector<std::string>& pieces,
                        const std::string& separator) {
  std::string out;
  for (size_t i = 0; i < pieces.size(); ++i) {
    // The separator goes before each piece but the first, so none is left at either end. Empty
    // pieces still get theirs: "a", "" and "b" joined with "," give "a,,b".
    if (i)
      out += separator;
    out += pieces[i];
  }
  return out;
}

void ReplaceAllSubString(std::string& text,
                         const std::string& from,
                         const std::string& to) {
  // An empty pattern is found at every position, and the loop below would not end.
  if (from.empty())
    return;
  size_t pos = 0;
  while ((pos = text.find(from, pos)) != std::string::npos) {
    text.replace(pos, from.size(), to);
    // Steps over the inserted text so that it is not searched again; replacing "a" with "aa" would
    // otherwise go on forever. "ba" becomes "baa" and the search stops.
    pos += to.size();
  }
}

std::string TrimString(const std::string& text) {
  // Only spaces count; tabs and line breaks stay.
  const size_t first = text.find_first_not_of(' ');
  if (first == std::string::npos)
    return std::string();
  // Some character other than a space exists by now, so this search succeeds. For "  a b " first
  // is 2 and last is 4, which gives the 3 characters "a b".
  const size_t last = text.find_last_not_of(' ');
  return text.substr(first, last - first + 1);
}

std::string EscapeForLog(const std::string& text) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    const unsigned char byte = static_cast<unsigned char>(c);
    switch (byte) {
      // The backslash is escaped as well, so that a backslash in the text cannot be mistaken for
      // the start of an escape made here.
      case '\\':
        out += "\\\\";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        // Other control characters turn into a hex escape, so 0x1B ends in the digits 1b. Bytes
        // from 0x80 up pass unchanged, which leaves UTF-8 text intact.
        if (byte < 0x20 || byte == 0x7F) {
          out += "\\x";
          out.push_back(kHex[byte >> 4]);
          out.push_back(kHex[byte & 0x0F]);
        } else {
          out.push_back(c);
        }
    }
  }
  return out;
}

bool IsUnsignedNumber(const std::string& text) {
  // Empty text passes, as there is nothing to reject. The length is not limited either, so true
  // does not promise that the value fits an integer type.
  for (char c : text) {
    if (c < '0' || c > '9')
      return false;
  }
  return true;
}

std::string Binary2String(const uint8_t* bytes, size_t length) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  if (!bytes)
    return out;
  out.reserve(length * 2);
  for (size_t i = 0; i < length; ++i) {
    // High half first, so 0xAF becomes "af" and String2Binary can turn it back.
    out += kDigits[bytes[i] >> 4];
    out += kDigits[bytes[i] & 0x0f];
  }
  return out;
}

size_t String2Binary(const std::string& text, uint8_t* out, size_t capacity) {
  if (!out)
    return 0;
  // Two characters make a byte, so an odd last one is ignored: "0a1" gives the single byte 0x0a.
  // Bytes beyond the capacity are dropped, and the returned count shows how many were written.
  size_t count = text.size() / 2;
  if (count > capacity)
    count = capacity;
  for (size_t i = 0; i < count; ++i) {
    // The first character is the high half: "1f" gives 1 * 16 + 15 = 31.
    out[i] = static_cast<uint8_t>(HexChar2Digit(text[2 * i]) * 16 +
                                  HexChar2Digit(text[2 * i + 1]));
  }
  return count;
}

int HexChar2Digit(char c) {
  if (c >= '0' && c <= '9')
    return c - '0';
  // The offsets make a letter follow the digits: 'A' is 65 and 65 - 55 = 10, 'a' is 97 and 97 - 87
  // = 10. Anything that is neither digit nor letter gives 0, the same as '0', so bad input is not
  // reported.
  if (c >= 'A' && c <= 'Z')
    return c - 55;
  if (c >= 'a' && c <= 'z')
    return c - 87;
  return 0;
}

bool IsHttpSuccess(int status) {
  return status >= 200 && status <= 299;
}

// ---- Files ----

bool CreateDirectory(const std::string& path) {
  if (path.empty())
    return false;
  // Makes the last part of the path only, so the parent must exist. The mode gives access to the
  // owner alone.
  if (mkdir(path.c_str(), 0700) == 0)
    return true;
  // A path that is already there counts as success, provided that stat finds a directory and not,
  // say, a regular file.
  if (errno != EEXIST)
    return false;
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

namespace {

// The reason an existing |path| cannot take new files; empty when it can.
std::string WhyNotWritableDirectory(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0)
    return std::generic_category().message(errno);
  if (!S_ISDIR(st.st_mode))
    return std::generic_category().message(ENOTDIR);
  // Creating an entry takes both write and search permission on the directory, so both are asked
  // for.
  if (access(path.c_str(), W_OK | X_OK) != 0)
    return std::generic_category().message(errno);
  return std::string();
}

}  // namespace

bool IsWritableDirectory(const std::string& path, std::string* why) {
  if (path.empty()) {
    *why = "no directory given";
    return false;
  }
  std::string directory = path;
  // Trailing slashes would make the search for the parent return the directory itself: "/a/b/"
  // must become "/a/b" before its parent "/a" can be found. The size test keeps "/" from becoming
  // empty.
  while (directory.size() > 1 && directory.back() == '/')
    directory.pop_back();
  struct stat st;
  // Only a missing directory is judged by its parent, and only one level up. On any other error
  // the path itself is checked below, which puts the reason into why.
  if (stat(directory.c_str(), &st) != 0 && errno == ENOENT) {
    // Made on first use, under its parent.
    const size_t slash = directory.rfind('/');
    directory = slash == std::string::npos ? "."
                : slash == 0               ? "/"
                                           : directory.substr(0, slash);
  }
  *why = WhyNotWritableDirectory(directory);
  return why->empty();
}

size_t ReadFromFd(int fd, void* out, size_t length) {
  uint8_t* bytes = static_cast<uint8_t*>(out);
  size_t done = 0;
  // One read may deliver less than was asked for, as from a pipe, so it is repeated until the
  // buffer is full.
  while (done < length) {
    const ssize_t got = read(fd, bytes + done, length - done);
    // A signal arrived before any data did, so nothing is lost by trying again.
    if (got < 0 && errno == EINTR)
      continue;
    // End of file and a read error both stop here; the caller sees just a count below length and
    // cannot tell them apart.
    if (got <= 0)
      break;
    done += static_cast<size_t>(got);
  }
  return done;
}

bool WriteToFd(int fd, const void* data, size_t length) {
  const uint8_t* bytes = static_cast<const uint8_t*>(data);
  size_t done = 0;
  while (done < length) {
    const ssize_t put = write(fd, bytes + done, length - done);
    if (put < 0 && errno == EINTR)
      continue;
    // A write of 0 bytes counts as failure too, since repeating it could loop without progress.
    // Part of the data may already be written by then.
    if (put <= 0)
      return false;
    done += static_cast<size_t>(put);
  }
  return true;
}

bool ReplaceFilePrivately(const std::string& path,
                          const void* data,
                          size_t length) {
  const std::string temp = path + ".tmp";
  // A file left by an interrupted run would make the exclusive open below fail. The result is
  // ignored because the file is normally absent.
  unlink(temp.c_str());
  // O_EXCL insists on a new file, so the mode 0600 applies from the start and no existing file or
  // link is written through.
  const int fd = open(
      temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    JOV_LOG(kError, "open file stream failed");
    return false;
  }
  bool ok = WriteToFd(fd, data, length);
  // The call stands before "&& ok" here and in the next line so that it runs even after a failed
  // write; the other way round, the descriptor would stay open. Syncing before the rename keeps
  // the final name from pointing at data that has not reached the disk.
  ok = fsync(fd) == 0 && ok;
  ok = close(fd) == 0 && ok;
  // The rename replaces the old file in one step, so a reader finds the old content or the new but
  // no mixture. If anything failed before it, the old file is left untouched.
  if (!ok || rename(temp.c_str(), path.c_str()) != 0) {
    JOV_LOG(kError, FormatString("write file failed:%d", errno));
    unlink(temp.c_str());
    return false;
  }
  return true;
}

uint64_t GetFileSize(const std::string& path) {
  struct stat st;
  // A missing path, a directory and an empty file all give 0, so the result cannot serve as a test
  // for existence.
  if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0)
    return 0;
  return static_cast<uint64_t>(st.st_size);
}

std::string GetFileName(const std::string& path) {
  // The backslash is tried only when there is no slash. A path with neither gives an empty string:
  // "dir/a.txt" gives "a.txt", but "a.txt" alone gives "".
  size_t pos = path.rfind('/');
  if (pos == std::string::npos)
    pos = path.rfind('\\');
  if (pos == std::string::npos)
    return std::string();
  return path.substr(pos + 1);
}

std::string GetFileExtention(const std::string& path) {
  const size_t slash = path.rfind('/');
  const size_t backslash = path.rfind('\\');
  size_t start = 0;
  if (slash != std::string::npos)
    start = slash + 1;
  if (backslash != std::string::npos && backslash + 1 > start)
    start = backslash + 1;
  const size_t dot = path.rfind('.');
  // A dot before the last separator belongs to a directory, so "v1.2/readme" has no extension. The
  // result includes the dot and starts at the last one: "a.tar.gz" gives ".gz".
  if (dot == std::string::npos || dot < start)
    return std::string();
  return path.substr(dot);
}

// ---- Enumeration texts ----

std::string ConvertConnectReason(int value) {
  switch (value) {
    case 0:
      return "first connect";
    case 1:
      return "system network change";
    case 2:
      return "packet send timeout";
    case 3:
      return "server overload";
    case 4:
      return "socket close by peer";
    // An unlisted value gives an empty string, so a caller that prints the result shows no reason
    // at all.
    default:
      return std::string();
  }
}

std::string ConvertIPSource(int value) {
  switch (value) {
    case 0:
      return "http dns";
    case 1:
      return "anycast";
    case 2:
      return "local dns";
    case 3:
      return "server push";
    case 4:
      return "hard code";
    case 5:
      return "test";
    case 6:
      return "private cloud";
    default:
      return std::string();
  }
}

std::string ConvertLoginStatus(int value) {
  switch (value) {
    case 1:
      return "Logined";
    case 2:
      return "Logining";
    case 3:
      return "UnLogined";
    case 4:
      return "Logouting";
    // Unlike the two converters above, this one has a word for unlisted values, 0 among them.
    default:
      return "unknown";
  }
}

// ---- Option values ----

int ConvertGroupAddOption(const GroupAddOption& option) {
  const int value = static_cast<int>(option);
  // The enumeration is one ahead of the plain number: 1 to 3 become 0 to 2, and anything else,
  // including the enumerator value 0, becomes -1.
  return value >= 1 && value <= 3 ? value - 1 : -1;
}

GroupAddOption ConvertGroupAddOption(const unsigned int& value) {
  // The way back: 0 to 2 become 1 to 3, and larger numbers become 0. A -1 from the function above
  // arrives here as a large unsigned number and so ends at 0 as well.
  return static_cast<GroupAddOption>(value <= 2 ? value + 1 : 0);
}

uint32_t ConvertGroupMessageRecvOption(
    const GroupMessageReceiveOption& option) {
  const int value = static_cast<int>(option);
  // The return type has no negative values, so all bits set takes the place of the -1 used by the
  // other converters.
  return value >= 1 && value <= 3 ? static_cast<uint32_t>(value - 1)
                                  : 0xFFFFFFFFu;
}

GroupMessageReceiveOption ConvertGroupMessageRecvOption(
    const unsigned int& value) {
  return static_cast<GroupMessageReceiveOption>(value <= 2 ? value + 1 : 0);
}

int ConvertUserMessageRecvOption(const UserMessageReceiveOption& option) {
  const int value = static_cast<int>(option);
  // Same shift by one as for the group options; a caller has to check for -1 before using the
  // result as an unsigned number.
  return value >= 1 && value <= 3 ? value - 1 : -1;
}

UserMessageReceiveOption ConvertUserMessageRecvOption(
    const unsigned int& value) {
  // The range test comes before the addition, so the largest unsigned value does not wrap around
  // and gives 0 by the else branch.
  return static_cast<UserMessageReceiveOption>(value <= 2 ? value + 1 : 0);
}

}  // namespace util
}  // namespace common
}  // namespace im
