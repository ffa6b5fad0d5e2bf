#ifndef BASE_STRINGS_STRING_FORMAT_H_
#define BASE_STRINGS_STRING_FORMAT_H_

#include <stdio.h>
#include <stdlib.h>

#include <string>

namespace imbase {

// printf-style formatting into a text of exactly the needed size: the length
// is measured first, then the text is formatted once into a buffer of that
// size.
template <typename... Args>
std::string StringFormat(const std::string& format, Args... args) {
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wformat-security"
#pragma clang diagnostic ignored "-Wformat-nonliteral"
  const int length = snprintf(nullptr, 0, format.c_str(), args...);
  if (length < 0)
    return std::string();
  char* buffer = static_cast<char*>(malloc(static_cast<size_t>(length) + 1));
  snprintf(buffer, static_cast<size_t>(length) + 1, format.c_str(), args...);
#pragma clang diagnostic pop
  std::string result(buffer, static_cast<size_t>(length));
  free(buffer);
  return result;
}

}  // namespace imbase

#endif  // BASE_STRINGS_STRING_FORMAT_H_
