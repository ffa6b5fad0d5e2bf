#ifndef BASE_LOCATION_H_
#define BASE_LOCATION_H_

#include <string>

namespace imbase {

// The place in the code that posted a task or started a timer. The two text
// pointers are stored, never copied: posting sites pass literals.
class Location {
 public:
  Location();
  Location(const Location& other);
  Location(const char* function_name,
           const char* file_name,
           int line_number,
           const void* program_counter);
  Location& operator=(const Location& other) = default;

  bool has_source_info() const { return function_name_ && file_name_; }
  const char* function_name() const { return function_name_; }
  const char* file_name() const { return file_name_; }
  int line_number() const { return line_number_; }
  const void* program_counter() const { return program_counter_; }

  // "function@file:line", or "pc:<address>" without source information.
  std::string ToString() const;

  // Records, as program counter, the address in the caller just after this
  // call; it is a real call (never inlined) so that address names the site.
  static Location CreateFromHere(const char* function_name,
                                 const char* file_name,
                                 int line_number);

 private:
  const char* function_name_ = nullptr;
  const char* file_name_ = nullptr;
  int line_number_ = -1;
  const void* program_counter_ = nullptr;
};

}  // namespace imbase

#define FROM_HERE \
  ::imbase::Location::CreateFromHere(__func__, __FILE__, __LINE__)

#endif  // BASE_LOCATION_H_
