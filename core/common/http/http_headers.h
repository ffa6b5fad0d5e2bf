#ifndef CORE_COMMON_HTTP_HTTP_HEADERS_H_
#define CORE_COMMON_HTTP_HTTP_HEADERS_H_

#include <stdint.h>

#include <map>
#include <string>

namespace im {
namespace common {

// The header fields of one HTTP request or response: names map to values,
// ordered by plain byte comparison of the names (names are case-sensitive
// keys). A name keeps the first value it was given.
class HttpHeaders {
 public:
  using HeaderMap = std::map<std::string, std::string>;

  HttpHeaders();
  HttpHeaders(const HttpHeaders& other);
  HttpHeaders& operator=(const HttpHeaders& other);
  virtual ~HttpHeaders();

  // Inserts the pair unless the name is already present. False, changing
  // nothing, for an empty name or value, and for a name or value that holds
  // a line break or a NUL (it could start a header of its own on the wire),
  // or a name that holds a ':', a space or a tab.
  bool SetHeader(const std::string& name, const std::string& value);

  // "Host", "Content-Length" (decimal) and "Connection" ("keep-alive" or
  // "close"); each keeps a value already present.
  void SetHost(const std::string& host);
  void SetContentLength(uint64_t length);
  void SetConnection(bool keep_alive);

  // The value of |name|; empty when absent.
  std::string GetStringHeader(const std::string& name) const;

  const HeaderMap& GetData() const { return headers_; }
  void Clear();

 private:
  HeaderMap headers_;
};

}  // namespace common
}  // namespace im

#endif  // CORE_COMMON_HTTP_HTTP_HEADERS_H_
