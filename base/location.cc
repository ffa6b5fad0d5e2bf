/*
 * Builds and prints the record of a call site; CreateFromHere joins the caller's names and line
 * number to its own return address.
 */
#include "base/location.h"

#include "base/strings/string_format.h"

namespace imbase {

Location::Location() = default;
Location::Location(const Location& other) = default;

Location::Location(const char* function_name,
                   const char* file_name,
                   int line_number,
                   const void* program_counter)
    : function_name_(function_name),
      file_name_(file_name),
      line_number_(line_number),
      program_counter_(program_counter) {}

std::string Location::ToString() const {
  if (has_source_info()) {
    return std::string(function_name_) + "@" + file_name_ + ":" +
           std::to_string(line_number_);
  }
  return StringFormat("pc:%p", program_counter_);
}

__attribute__((noinline)) Location Location::CreateFromHere(
    const char* function_name,
    const char* file_name,
    int line_number) {
  return Location(function_name, file_name, line_number,
                  __builtin_extract_return_addr(__builtin_return_address(0)));
}

}  // namespace imbase
