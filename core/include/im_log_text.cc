/*
 * Turns enumeration values and printf-style arguments into std::string texts for logs. A typical
 * converter keeps a constant table of number and text pairs, widens its argument to int64_t and
 * lets one shared linear lookup return the matching text or that converter's fallback. The network
 * type converter uses a switch instead, because many of its codes share one text. The formatter
 * stands apart and runs vsnprintf twice, once to measure and once to write. No mutable state is
 * shared and no call depends on an earlier one. The tables hold bare numbers, so renumbering an
 * enumeration means editing its table too.
 */
#include "core/include/im_log_text.h"

#include <stdarg.h>
#include <stdio.h>

#include <string>

namespace im {
namespace log_text {

std::string FormatString(const char* format, ...) {
  // Returning before va_start leaves no va_end to match on this path.
  if (!format)
    return std::string();
  va_list args;
  va_start(args, format);
  // The arguments are walked twice, and a va_list that vsnprintf has consumed cannot be used
  // again. The measuring pass therefore gets its own copy, taken before either walk and ended
  // separately.
  va_list measure;
  va_copy(measure, args);
  // With a null buffer of size 0 nothing is written and the return value is the length without the
  // terminator: "%d-%s" with 12 and "ab" gives 5. A negative value reports a formatting error.
  const int length = vsnprintf(nullptr, 0, format, measure);
  va_end(measure);
  std::string result;
  // Zero and negative lengths both leave the result empty, so a caller cannot tell a failed format
  // from an empty text. The test also keeps a negative length from becoming a huge size_t in the
  // cast.
  if (length > 0) {
    result.resize(static_cast<size_t>(length));
    // The size is one more than the string's because vsnprintf also writes a terminating NUL. For
    // a length of 5 it fills indexes 0 to 4 and puts the NUL at index 5, the string's own
    // terminator, where no other character may be stored.
    vsnprintf(result.data(), result.size() + 1, format, args);
  }
  va_end(args);
  return result;
}

namespace {

// One table row. The 64-bit value holds both the uint32_t instance types and the converted
// enumeration values; the text points at a string literal, so a row owns nothing.
struct Name {
  int64_t value;
  const char* text;
};

// Scans from the first row and returns on the first match, so rows need no sorting and the earlier
// of two rows with the same value wins. N is deduced from the array, so a new row needs no count
// changed. The text is copied into the returned string, which lets a caller pass a fallback held
// in a local buffer. The fallback must not be null, because a std::string is built from it.
template <size_t N>
std::string Lookup(const Name (&names)[N], int64_t value, const char* other) {
  for (const Name& name : names) {
    if (name.value == value)
      return name.text;
  }
  return other;
}

// Works for scoped enumerations too, which do not convert to integers implicitly. A number that
// matches no enumerator passes through unchanged and ends at the caller's fallback.
template <typename E>
int64_t Value(E value) {
  return static_cast<int64_t>(value);
}

}  // namespace

std::string ConvertBool(bool value) {
  return value ? "true" : "false";
}

// Takes a plain uint32_t, so no Value call is needed: widening to int64_t keeps large values
// positive. The texts repeat the number, so 2004 is logged as "2004-OPPO".
std::string ConvertInstanceType(uint32_t value) {
  static const Name kNames[] = {
      {0, "0-unknown"},      {1000, "1000-iOS"},    {1001, "1001-macOS"},
      {2000, "2000-XiaoMi"}, {2001, "2001-HuaWei"}, {2003, "2003-Meizu"},
      {2004, "2004-OPPO"},   {2005, "2005-vivo"},   {2999, "2999-otherAndroid"},
  };
  return Lookup(kNames, value, ">=3000-Windows");
}

std::string ConvertIPType(IPType value) {
  static const Name kNames[] = {{1, "IPv4"}, {2, "IPv6"}, {3, "mix"}};
  return Lookup(kNames, Value(value), "unknown");
}

std::string ConvertNetworkType(NetworkType value) {
  // A switch fits better than a table here, as whole groups of codes share one text. The codes are
  // not contiguous ranges: 112 and 114 give "3G" while 113 between them gives "4G", so a new code
  // needs its own case label. Code 0 is a listed value with the text "undefined", distinct from
  // "unknown" for unlisted codes.
  switch (static_cast<int32_t>(value)) {
    case 0:
      return "undefined";
    case 1:
      return "WIFI";
    case 2:
    case 101:
    case 102:
    case 104:
    case 107:
    case 111:
      return "2G";
    case 98:
    case 99:
    case 103:
    case 105:
    case 106:
    case 108:
    case 109:
    case 110:
    case 112:
    case 114:
    case 115:
      return "3G";
    case 113:
      return "4G";
    default:
      return "unknown";
  }
}

std::string ConvertNetworkStatus(NetworkStatus value) {
  static const Name kNames[] = {{0, "network disconnected"},
                                {1, "network connecting"},
                                {2, "network connected"}};
  // The fallback is an empty text, so an unlisted status leaves nothing after its label in a log
  // line.
  return Lookup(kNames, Value(value), "");
}

std::string ConvertLogLevel(LogLevel value) {
  static const Name kNames[] = {{1, "Test"},  {2, "Verbose"}, {3, "Debug"},
                                {4, "Info"},  {5, "Warn"},    {6, "Error"},
                                {7, "Assert"}};
  // Level 0 has no row, so it reads "None", as does a number above 7.
  return Lookup(kNames, Value(value), "None");
}

std::string ConvertPlatform(Platform value) {
  static const Name kNames[] = {
      {1, "Windows"},   {2, "Android"}, {3, "iOS"}, {4, "Mac"},
      {5, "Simulator"}, {6, "restAPI"}, {7, "Web"}};
  // A value-initialised Platform is 0 and has no row, so a message whose platform was never set is
  // logged as "Other".
  return Lookup(kNames, Value(value), "Other");
}

std::string ConvertBusinessID(BusinessID value) {
  static const Name kNames[] = {{0, "default"},
                                {1, "group"},
                                {2, "c2c"},
                                {3, "user face"},
                                {4, "group face"}};
  return Lookup(kNames, Value(value), "unknown");
}

std::string ConvertConversationType(ConversationType value) {
  static const Name kNames[] = {{1, "c2c"}, {2, "group"}};
  return Lookup(kNames, Value(value), "unknown");
}

std::string ConvertMessageType(MessageType value) {
  static const Name kNames[] = {
      {1, "c2c"}, {2, "group"}, {3, "multiple synchronize"}};
  // 0, the value a new message or key starts with, has no row and reads "unknown".
  return Lookup(kNames, Value(value), "unknown");
}

std::string ConvertMessageSource(MessageSource value) {
  static const Name kNames[] = {{1, "conversation synchronize"},
                                {2, "send message"},
                                {3, "insert local message"},
                                {4, "receive message"},
                                {5, "c2c synchronize"},
                                {6, "group synchronize"},
                                {7, "c2c history message from cloud"},
                                {8, "group history message from cloud"},
                                {9, "longpolling"}};
  return Lookup(kNames, Value(value), "unknown");
}

std::string ConvertMessageStatus(MessageStatus value) {
  static const Name kNames[] = {{1, "sending"},        {2, "success"},
                                {3, "send failed"},    {4, "deleted"},
                                {5, "local imported"}, {6, "revoked"},
                                {7, "need notified"}};
  // A message starts with status 0, which has no row, so it reads "unknown" until a status is set.
  return Lookup(kNames, Value(value), "unknown");
}

std::string ConvertMessagePriority(MessagePriority value) {
  static const Name kNames[] = {
      {1, "high"}, {2, "normal"}, {3, "low"}, {4, "lowest"}};
  return Lookup(kNames, Value(value), "unknown");
}

std::string ConvertImageFormat(ImageFormat value) {
  static const Name kNames[] = {{1, "jpg"}, {2, "gif"}, {3, "png"}, {4, "bmp"}};
  return Lookup(kNames, Value(value), "unknown");
}

std::string ConvertImageCompressType(ImageCompressType value) {
  static const Name kNames[] = {{0, "origin"}, {1, "high"}, {2, "low"}};
  return Lookup(kNames, Value(value), "unknown");
}

std::string ConvertDownloadFlag(DownloadFlag value) {
  static const Name kNames[] = {{0, "request from internal download service"},
                                {1, "request from vardo"},
                                {2, "direct download"}};
  return Lookup(kNames, Value(value), "unknown");
}

std::string ConvertOfflinePushFlag(OfflinePushFlag value) {
  // Here 0 is a named value, so "unknown" appears only for numbers other than 0 and 1.
  static const Name kNames[] = {{0, "default"}, {1, "no push"}};
  return Lookup(kNames, Value(value), "unknown");
}

std::string ConvertBadgeMode(BadgeMode value) {
  static const Name kNames[] = {{0, "default"}, {1, "ignore"}};
  return Lookup(kNames, Value(value), "unknown");
}

std::string ConvertGroupInfoChangeType(GroupInfoChangeType value) {
  static const Name kNames[] = {
      {1, "name"},  {2, "introduction"}, {3, "notification"}, {4, "face url"},
      {5, "owner"}, {6, "custom"},       {7, "attribute"}};
  // No row holds 0, so "none" comes from the fallback, and an unlisted value such as 8 reads the
  // same.
  return Lookup(kNames, Value(value), "none");
}

std::string ConvertGroupAttributeChangeType(GroupAttributeChangeType value) {
  static const Name kNames[] = {
      {1, "reset"}, {2, "update"}, {3, "clear"}, {4, "delete"}};
  return Lookup(kNames, Value(value), "none");
}

std::string ConvertGroupTipsType(GroupTipsType value) {
  static const Name kNames[] = {{0, "none"},
                                {1, "member join"},
                                {2, "member quit"},
                                {3, "member kicked"},
                                {4, "grant administrator"},
                                {5, "revoke administrator"},
                                {6, "group info changed"},
                                {7, "group member info changed"}};
  // An unlisted type is logged as its number, so 9 gives "9" and stays identifiable. The string
  // must be a named local that lives through the Lookup call, since Lookup receives only a pointer
  // into it.
  const std::string other = std::to_string(static_cast<int32_t>(value));
  return Lookup(kNames, Value(value), other.c_str());
}

std::string ConvertGroupSystemType(GroupSystemType value) {
  static const Name kNames[] = {{0, "none"},
                                {1, "join group request"},
                                {2, "join group accept response"},
                                {3, "join group refuse response"},
                                {4, "kicked from group"},
                                {5, "group dismiss"},
                                {6, "group created"},
                                {7, "invited into group"},
                                {8, "quit group"},
                                {9, "grant administrator"},
                                {10, "revoke administrator"},
                                {11, "group recycled"},
                                {12, "invite into group request"},
                                {13, "invite into group accept response"},
                                {14, "invite into group refuse response"},
                                {255, "custom info"}};
  // Same numeric fallback as for the group tips: 15 has no row and gives "15", while 255 lies
  // apart from the run of 0 to 14 and has its own text.
  const std::string other = std::to_string(static_cast<int32_t>(value));
  return Lookup(kNames, Value(value), other.c_str());
}

std::string ConvertGroupAtType(GroupAtType value) {
  static const Name kNames[] = {{1, "at me"}, {2, "at all"}};
  return Lookup(kNames, Value(value), "unknown");
}

std::string ConvertGroupMemberRole(GroupMemberRole value) {
  static const Name kNames[] = {
      {200, "member"}, {300, "administrator"}, {400, "owner"}};
  // Roles are matched exactly and not as ranges, so 250 gives "unknown" rather than the nearest
  // role.
  return Lookup(kNames, Value(value), "unknown");
}

std::string ConvertGroupAddOptionString(GroupAddOption value) {
  static const Name kNames[] = {
      {1, "forbid any"}, {2, "need authentication"}, {3, "allow any"}};
  return Lookup(kNames, Value(value), "unknown");
}

std::string ConvertGroupApplicationType(GroupApplicationType value) {
  static const Name kNames[] = {{1, "join"}, {2, "invite"}};
  return Lookup(kNames, Value(value), "unknown");
}

std::string ConvertGroupResponseStatus(GroupResponseStatus value) {
  static const Name kNames[] = {
      {1, "unhandled"}, {2, "handled by other"}, {3, "handled by self"}};
  return Lookup(kNames, Value(value), "unknown");
}

std::string ConvertGroupResponseType(GroupResponseType value) {
  static const Name kNames[] = {{1, "agree"}, {2, "refuse"}};
  return Lookup(kNames, Value(value), "unknown");
}

std::string ConvertGender(Gender value) {
  static const Name kNames[] = {{1, "male"}, {2, "female"}};
  return Lookup(kNames, Value(value), "unknown");
}

std::string ConvertFriendType(FriendType value) {
  static const Name kNames[] = {{1, "single"}, {2, "both"}};
  return Lookup(kNames, Value(value), "unknown");
}

std::string ConvertFriendAllowType(FriendAllowType value) {
  static const Name kNames[] = {{0, "allow any"}, {1, "need confirm"}};
  // Only 0 and 1 have rows; 2 and any other number read "deny any", so this text does not prove
  // one particular value.
  return Lookup(kNames, Value(value), "deny any");
}

std::string ConvertFriendshipChangeType(FriendshipChangeType value) {
  static const Name kNames[] = {{0, "none"},
                                {1, "add to friend list"},
                                {2, "delete from friend list"},
                                {3, "add application for friend list"},
                                {4, "delete application for friend list"},
                                {5, "add to black list"},
                                {6, "delete from black list"},
                                {7, "read application for friend list"},
                                {8, "friend data update"},
                                {9, "add to recommend list"},
                                {10, "delete from recommend list"},
                                {11, "add to friendship response list"},
                                {12, "delete from friendship response list"},
                                {13, "read recommend list"},
                                {14, "read friendship response list"},
                                {16, "add to friend group list"},
                                {17, "delete from friend group list"}};
  // The numbering skips 15, which therefore gives "unknown" although 14 and 16 have texts.
  return Lookup(kNames, Value(value), "unknown");
}

std::string ConvertFriendApplicationType(FriendApplicationType value) {
  static const Name kNames[] = {{1, "come in"}, {2, "send out"}, {3, "both"}};
  return Lookup(kNames, Value(value), "unknown");
}

std::string ConvertRelationType(RelationType value) {
  static const Name kNames[] = {{1, "in my friend list"},
                                {2, "in other friend list"},
                                {3, "both friend"}};
  // "none" covers 0 and every other number outside 1 to 3.
  return Lookup(kNames, Value(value), "none");
}

std::string ConvertGroupMessageReceiveOptionString(
    GroupMessageReceiveOption value) {
  static const Name kNames[] = {{1, "auto receive"},
                                {2, "not receive"},
                                {3, "receive with no offlien push"}};
  return Lookup(kNames, Value(value), "unknown");
}

std::string ConvertUserMessageReceiveOptionString(
    UserMessageReceiveOption value) {
  static const Name kNames[] = {
      {1, "auto receive"}, {2, "not receive"}, {3, "receive not push"}};
  // Value 3 reads differently here than in the group version of this option, so a log search for
  // one text does not find the other.
  return Lookup(kNames, Value(value), "unknown");
}

}  // namespace log_text
}  // namespace im
