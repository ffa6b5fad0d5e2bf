#ifndef CORE_COMMON_HTTP_URL_PARSER_H_
#define CORE_COMMON_HTTP_URL_PARSER_H_

#include <string>

namespace im {
namespace common {

// Splits a URL once, at construction, into scheme, user information, host,
// path, query and fragment. It checks only the shape "scheme:/" followed by
// an authority; the scheme may be any. Callers that may only reach some
// schemes test Scheme() themselves.
class UrlParser {
 public:
  explicit UrlParser(const std::string& url);
  virtual ~UrlParser();

  bool Valid() const { return valid_; }
  const std::string& Url() const { return url_; }
  // Lower-cased.
  const std::string& Scheme() const { return scheme_; }
  const std::string& User() const { return user_; }
  const std::string& Password() const { return password_; }
  // Empty when none. An IPv6 literal keeps its brackets.
  const std::string& Host() const { return host_; }
  // "/" when the URL has none.
  const std::string& Path() const { return path_; }
  const std::string& Query() const { return query_; }
  const std::string& Fragment() const { return fragment_; }

 private:
  void Parse();

  std::string url_;
  std::string scheme_;
  std::string user_;
  std::string password_;
  std::string host_;
  std::string path_;
  std::string query_;
  std::string fragment_;
  bool valid_ = false;
};

// Whether |url| names a host in the reserved ".invalid" domain, which never
// resolves: the built-in value of a server setting, that is no server set.
// Nothing is requested from such a server.
bool IsUnsetServer(const std::string& url);

}  // namespace common
}  // namespace im

#endif  // CORE_COMMON_HTTP_URL_PARSER_H_
