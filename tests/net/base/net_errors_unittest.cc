/*
 * Guards the numbering and naming of the network error codes and the translation of errno values
 * into them. The full set is drawn from the shared error list by macro and checked for uniqueness,
 * sign, size and grouping, while hand-written tables fix chosen names and numbers independently of
 * that list. Values that belong to no code must be fatal when a name is asked for. An errno
 * without a mapping, by contrast, only gives a warning and a general failure.
 */
#include "net/base/net_errors.h"

#include <errno.h>

#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace imnet {
namespace {

struct ErrorEntry {
  int value;
  const char* name;
};

// Includes the list with NET_ERROR defined to emit one table row per entry, so new codes are
// picked up without editing this function. The label is turned into text without the ERR_ prefix.
// The vector is static, built on the first call, and the returned reference stays valid
// afterwards.
const std::vector<ErrorEntry>& AllErrors() {
  static const std::vector<ErrorEntry> errors = {
#define NET_ERROR(label, value) {value, #label},
#include "net/base/net_error_list.h"
#undef NET_ERROR
  };
  return errors;
}

TEST(NetErrorsTest, TheSetOfCodes) {
  const std::vector<ErrorEntry>& errors = AllErrors();
  // Adding or removing a code must be matched here and in the group table below.
  EXPECT_EQ(224u, errors.size());
  std::set<int> values;
  std::set<std::string> names;
  for (const ErrorEntry& error : errors) {
    // OK is 0 and is not part of the list; every listed code has to be negative, which lets
    // callers return byte counts and errors in one int.
    EXPECT_LT(error.value, 0) << error.name;
    values.insert(error.value);
    names.insert(error.name);
    EXPECT_EQ(std::string("ERR_") + error.name,
              ErrorToShortString(error.value));
  }
  // Sets drop duplicates, so equal sizes mean that no number and no name occurs twice.
  EXPECT_EQ(errors.size(), values.size());
  EXPECT_EQ(errors.size(), names.size());
  // Group sizes: each group counts down from its first value, with gaps.
  struct Group {
    int first;
    int last;
    size_t count;
  } const groups[] = {{-1, -29, 28},    {-100, -181, 71}, {-200, -217, 16},
                      {-300, -380, 62}, {-400, -413, 14}, {-501, -505, 5},
                      {-601, -607, 7},  {-701, -714, 13}, {-800, -807, 8}};
  size_t total = 0;
  for (const Group& group : groups) {
    size_t count = 0;
    for (int value : values) {
      // Codes count downwards, so first is the upper bound and last the lower one. The range -1 to
      // -29 has 29 places but 28 codes, because -28 is unused.
      if (value <= group.first && value >= group.last)
        ++count;
    }
    EXPECT_EQ(group.count, count) << group.first;
    total += count;
  }
  // The ranges do not overlap, so a sum of 28 + 71 + 16 + 62 + 14 + 5 + 7 + 13 + 8 = 224 shows
  // that no code lies outside them.
  EXPECT_EQ(errors.size(), total);
}

// The names are spelled out in full here, since the test above takes its expectations from the
// same list as the code and would not notice a renamed label. Zero is written "OK", without the
// prefix.
TEST(NetErrorsTest, ShortNames) {
  struct Case {
    int value;
    const char* text;
  } const cases[] = {
      {0, "OK"},
      {-1, "ERR_IO_PENDING"},
      {-2, "ERR_FAILED"},
      {-7, "ERR_TIMED_OUT"},
      {-9, "ERR_UNEXPECTED"},
      {-15, "ERR_SOCKET_NOT_CONNECTED"},
      {-27, "ERR_BLOCKED_BY_RESPONSE"},
      {-29, "ERR_CLEARTEXT_NOT_PERMITTED"},
      {-101, "ERR_CONNECTION_RESET"},
      {-102, "ERR_CONNECTION_REFUSED"},
      {-104, "ERR_CONNECTION_FAILED"},
      {-108, "ERR_ADDRESS_INVALID"},
      {-109, "ERR_ADDRESS_UNREACHABLE"},
      {-118, "ERR_CONNECTION_TIMED_OUT"},
      {-120, "ERR_SOCKS_CONNECTION_FAILED"},
      {-127, "ERR_PROXY_AUTH_REQUESTED"},
      {-129, "ERR_SSL_WEAK_SERVER_EPHEMERAL_DH_KEY"},
      {-138, "ERR_NETWORK_ACCESS_DENIED"},
      {-142, "ERR_MSG_TOO_BIG"},
      {-147, "ERR_ADDRESS_IN_USE"},
      {-174, "ERR_READ_IF_READY_NOT_IMPLEMENTED"},
      {-176, "ERR_NO_BUFFER_SPACE"},
      {-181, "ERR_SSL_KEY_USAGE_INCOMPATIBLE"},
      {-200, "ERR_CERT_COMMON_NAME_INVALID"},
      {-217, "ERR_CERT_END"},
      {-300, "ERR_INVALID_URL"},
      {-310, "ERR_TOO_MANY_REDIRECTS"},
      {-331, "ERR_NETWORK_IO_SUSPENDED"},
      {-380, "ERR_QUIC_CERT_ROOT_NOT_KNOWN"},
      {-413, "ERR_CACHE_OPEN_OR_CREATE_FAILURE"},
      {-505, "ERR_INVALID_BUNDLED_EXCHANGES"},
      {-607, "ERR_FTP_BAD_COMMAND_SEQUENCE"},
      {-712, "ERR_PRIVATE_KEY_EXPORT_FAILED"},
      {-714, "ERR_CERT_DATABASE_CHANGED"},
      {-800, "ERR_DNS_MALFORMED_RESPONSE"},
      {-807, "ERR_DNS_HTTP_FAILED"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.text, ErrorToShortString(c.value)) << c.value;
}

// Ties the enum constants to literal numbers, which the checks by list and by name do not touch.
TEST(NetErrorsTest, Symbols) {
  EXPECT_EQ(0, OK);
  EXPECT_EQ(-1, ERR_IO_PENDING);
  EXPECT_EQ(-120, ERR_SOCKS_CONNECTION_FAILED);
  EXPECT_EQ(-331, ERR_NETWORK_IO_SUSPENDED);
  EXPECT_EQ(-807, ERR_DNS_HTTP_FAILED);
}

TEST(NetErrorsDeathTest, ValuesOutsideTheSet) {
  // Takes unused numbers from inside the groups as well as outside them. For example, -701 to -714
  // has 14 places for 13 codes and -711 is the free one, while -808 lies just past the last group.
  for (int value : {-28, -128, -209, -304, -711, -808, -3000, 1}) {
    EXPECT_DEATH(ErrorToShortString(value), "Check failed") << value;
  }
}

// Many errno values share one result, so the mapping cannot be reversed. ETIMEDOUT becomes the
// general ERR_TIMED_OUT, not ERR_CONNECTION_TIMED_OUT. EINPROGRESS ends as ERR_FAILED, so code
// that regards a started connect as pending has to test for it before mapping. EAGAIN and
// EWOULDBLOCK are the same number on Linux but may differ elsewhere, hence both rows.
TEST(NetErrorsTest, MapSystemError) {
  struct Case {
    int os_error;
    Error expected;
  } const cases[] = {
      {0, OK},
      {EAGAIN, ERR_IO_PENDING},
      {EWOULDBLOCK, ERR_IO_PENDING},
      {ECANCELED, ERR_ABORTED},
      {E2BIG, ERR_INVALID_ARGUMENT},
      {EFAULT, ERR_INVALID_ARGUMENT},
      {ENODEV, ERR_INVALID_ARGUMENT},
      {EINVAL, ERR_INVALID_ARGUMENT},
      {EBADF, ERR_INVALID_HANDLE},
      {ENOENT, ERR_FILE_NOT_FOUND},
      {ENOTDIR, ERR_FILE_NOT_FOUND},
      {ETIMEDOUT, ERR_TIMED_OUT},
      {EFBIG, ERR_FILE_TOO_BIG},
      {EPERM, ERR_ACCESS_DENIED},
      {EACCES, ERR_ACCESS_DENIED},
      {EISDIR, ERR_ACCESS_DENIED},
      {ETXTBSY, ERR_ACCESS_DENIED},
      {EROFS, ERR_ACCESS_DENIED},
      {ENOPROTOOPT, ERR_NOT_IMPLEMENTED},
      {ENOTSUP, ERR_NOT_IMPLEMENTED},
      {ENOSYS, ERR_NOT_IMPLEMENTED},
      {EDEADLK, ERR_INSUFFICIENT_RESOURCES},
      {EBUSY, ERR_INSUFFICIENT_RESOURCES},
      {ENFILE, ERR_INSUFFICIENT_RESOURCES},
      {EMFILE, ERR_INSUFFICIENT_RESOURCES},
      {EUSERS, ERR_INSUFFICIENT_RESOURCES},
      {ENOLCK, ERR_INSUFFICIENT_RESOURCES},
      {ENOMEM, ERR_OUT_OF_MEMORY},
      {ENOTCONN, ERR_SOCKET_NOT_CONNECTED},
      {EEXIST, ERR_FILE_EXISTS},
      {ENAMETOOLONG, ERR_FILE_PATH_TOO_LONG},
      {ENOSPC, ERR_FILE_NO_SPACE},
      {EDQUOT, ERR_FILE_NO_SPACE},
      {EISCONN, ERR_SOCKET_IS_CONNECTED},
      {EPIPE, ERR_CONNECTION_RESET},
      {ENETRESET, ERR_CONNECTION_RESET},
      {ECONNRESET, ERR_CONNECTION_RESET},
      {ECONNREFUSED, ERR_CONNECTION_REFUSED},
      {ECONNABORTED, ERR_CONNECTION_ABORTED},
      {ENETDOWN, ERR_INTERNET_DISCONNECTED},
      {EADDRNOTAVAIL, ERR_ADDRESS_INVALID},
      {EAFNOSUPPORT, ERR_ADDRESS_UNREACHABLE},
      {ENETUNREACH, ERR_ADDRESS_UNREACHABLE},
      {EHOSTDOWN, ERR_ADDRESS_UNREACHABLE},
      {EHOSTUNREACH, ERR_ADDRESS_UNREACHABLE},
      {EMSGSIZE, ERR_MSG_TOO_BIG},
      {EADDRINUSE, ERR_ADDRESS_IN_USE},
      {ENOBUFS, ERR_NO_BUFFER_SPACE},
      {EINTR, ERR_FAILED},
      {EINPROGRESS, ERR_FAILED},
      {ENOTSOCK, ERR_FAILED},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.expected, MapSystemError(c.os_error)) << c.os_error;
}

TEST(NetErrorsTest, UnknownErrnoWarns) {
  testing::internal::CaptureStderr();
  EXPECT_EQ(ERR_FAILED, MapSystemError(EINTR));
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(std::string::npos, log.find("Unknown error "));
  // Only the number and the fixed wording are matched; what stands between them is left open.
  EXPECT_NE(std::string::npos, log.find(" (" + std::to_string(EINTR) +
                                        ") mapped to net::ERR_FAILED"));

  // A known value logs nothing at the default verbosity.
  testing::internal::CaptureStderr();
  EXPECT_EQ(ERR_CONNECTION_REFUSED, MapSystemError(ECONNREFUSED));
  // Demands a completely silent stderr, so any other output during the call would fail the test
  // too.
  EXPECT_EQ("", testing::internal::GetCapturedStderr());
}

}  // namespace
}  // namespace imnet
