/*
 * Cuts a URL into its parts in one left-to-right pass made by the constructor, and tests hosts for
 * the reserved domain on top of that. An early return leaves the object invalid, possibly with the
 * scheme already filled in. Validity does not promise a host, which may be empty.
 */
#include "core/common/http/url_parser.h"

#include <ctype.h>

#include <algorithm>

namespace im {
namespace common {

UrlParser::UrlParser(const std::string& url) : url_(url) {
  Parse();
}

UrlParser::~UrlParser() = default;

void UrlParser::Parse() {
  const size_t colon = url_.find(':');
  if (colon == std::string::npos)
    return;
  scheme_ = url_.substr(0, colon);
  for (char& c : scheme_)
    c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  // "mailto:a" stops here with its scheme set but still invalid.
  if (colon + 1 >= url_.size() || url_[colon + 1] != '/')
    return;

  // The two characters after the ':' are the "//"; only the first is
  // required to be one.
  const size_t authority_begin = std::min(colon + 3, url_.size());
  // The clamped start keeps substr in range: for "http:/" it is 6, not 7, and the authority is
  // empty.
  size_t authority_end = url_.find('/', authority_begin);
  if (authority_end == std::string::npos)
    authority_end = url_.size();
  std::string authority =
      url_.substr(authority_begin, authority_end - authority_begin);

  const size_t at = authority.find('@');
  if (at != std::string::npos) {
    const std::string user_info = authority.substr(0, at);
    const size_t separator = user_info.find(':');
    if (separator != std::string::npos) {
      user_ = user_info.substr(0, separator);
      password_ = user_info.substr(separator + 1);
    }
    authority = authority.substr(at + 1);
  }

  if (!authority.empty() && authority[0] == '[') {
    // An IPv6 literal: its colons are not the port's.
    const size_t close = authority.find(']');
    host_ =
        close == std::string::npos ? authority : authority.substr(0, close + 1);
  } else {
    // Without a ':' find gives npos and substr takes the whole authority; a port is cut off and
    // not stored.
    host_ = authority.substr(0, authority.find(':'));
  }

  size_t fragment_begin = url_.rfind('#');
  if (fragment_begin != std::string::npos)
    fragment_ = url_.substr(fragment_begin + 1);
  // A '#' inside the authority ends nothing after it.
  if (fragment_begin == std::string::npos || fragment_begin < authority_end)
    fragment_begin = url_.size();

  size_t query_begin = url_.find('?', authority_end);
  if (query_begin != std::string::npos && query_begin < fragment_begin)
    query_ = url_.substr(query_begin + 1, fragment_begin - query_begin - 1);
  else
    query_begin = fragment_begin;

  if (authority_end < url_.size())
    path_ = url_.substr(authority_end, query_begin - authority_end);
  if (path_.empty())
    path_ = "/";

  valid_ = true;
}

bool IsUnsetServer(const std::string& url) {
  UrlParser parser(url);
  if (!parser.Valid())
    return false;
  std::string host = parser.Host();
  for (char& c : host)
    c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  // A fully qualified name may end in a dot, so "a.invalid." must match too.
  if (!host.empty() && host.back() == '.')
    host.pop_back();
  constexpr char kReserved[] = ".invalid";
  const size_t length = sizeof(kReserved) - 1;
  // The size test keeps the subtraction from wrapping on short hosts. The leading dot in the
  // suffix keeps "myinvalid" from matching.
  return host == "invalid" ||
         (host.size() > length &&
          host.compare(host.size() - length, length, kReserved) == 0);
}

}  // namespace common
}  // namespace im
