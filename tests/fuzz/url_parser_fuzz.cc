// The URL parser on any text (URLs come from servers' answers and from
// received messages): it never reads out of bounds, and a URL it calls
// valid has a lower-case scheme, a host without "/" and a path that starts
// with "/".

#include <ctype.h>
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include <string>

#include "core/common/http/url_parser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string url(reinterpret_cast<const char*>(data), size);
  const im::common::UrlParser parser(url);
  if (parser.Url() != url)
    abort();
  if (!parser.Valid())
    return 0;
  for (char c : parser.Scheme()) {
    if (isupper(static_cast<unsigned char>(c)) || c == ':')
      abort();
  }
  if (parser.Host().find('/') != std::string::npos)
    abort();
  if (parser.Path().empty() || parser.Path()[0] != '/')
    abort();
  return 0;
}
