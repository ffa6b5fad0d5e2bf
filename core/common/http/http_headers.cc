/*
 * Keeps header fields in a sorted map that SetHeader alone fills pair by pair, so the named
 * setters share its checks and its first-value-wins rule. They drop its result, so a rejected host
 * leaves no header behind.
 */
#include "core/common/http/http_headers.h"

#include <inttypes.h>

#include "core/common/util/common_util.h"

namespace im {
namespace common {

namespace {

// Characters that would end a header line early or truncate it.
bool HoldsLineBreak(const std::string& text) {
  // The explicit length 3 keeps the NUL in the search set; built from the bare literal, the string
  // would stop before it.
  return text.find_first_of(std::string("\r\n\0", 3)) != std::string::npos;
}

}  // namespace

HttpHeaders::HttpHeaders() = default;
HttpHeaders::HttpHeaders(const HttpHeaders& other) = default;
HttpHeaders& HttpHeaders::operator=(const HttpHeaders& other) = default;
HttpHeaders::~HttpHeaders() = default;

bool HttpHeaders::SetHeader(const std::string& name, const std::string& value) {
  if (name.empty() || value.empty())
    return false;
  if (HoldsLineBreak(name) || HoldsLineBreak(value) ||
      name.find_first_of(": \t") != std::string::npos) {
    return false;
  }
  // emplace leaves an existing entry untouched, yet the result is still true.
  headers_.emplace(name, value);
  return true;
}

void HttpHeaders::SetHost(const std::string& host) {
  SetHeader("Host", host);
}

void HttpHeaders::SetContentLength(uint64_t length) {
  SetHeader("Content-Length", util::FormatString("%" PRIu64, length));
}

void HttpHeaders::SetConnection(bool keep_alive) {
  SetHeader("Connection", keep_alive ? "keep-alive" : "close");
}

std::string HttpHeaders::GetStringHeader(const std::string& name) const {
  auto it = headers_.find(name);
  return it == headers_.end() ? std::string() : it->second;
}

void HttpHeaders::Clear() {
  headers_.clear();
}

}  // namespace common
}  // namespace im
