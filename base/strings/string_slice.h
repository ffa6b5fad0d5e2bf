/*
 * Passes text around as a pointer and a length, so that reading, trimming and comparing need no
 * copy. The class template holds just that pair; searching, slicing and appending go through the
 * functions declared in internal, which take StringPiece. Indexing and trimming CHECK their
 * bounds, while searches and slices accept positions past the end and answer with npos or an empty
 * view. The viewed characters need no terminator, so data() must be read together with size().
 */
#ifndef BASE_STRINGS_STRING_SLICE_H_
#define BASE_STRINGS_STRING_SLICE_H_

#include <stddef.h>
#include <string.h>

#include <iosfwd>
#include <string>

#include "base/logging.h"

namespace imbase {

template <typename CharT>
struct CharTraits;

template <>
struct CharTraits<char> {
  static size_t length(const char* s) { return ::strlen(s); }
  static int compare(const char* a, const char* b, size_t n) {
    // memcmp must not be given null pointers even for zero bytes, and a default-made view holds
    // null.
    return n == 0 ? 0 : ::memcmp(a, b, n);
  }
};

template <typename STRING_TYPE>
class BasicStringPiece;
using StringPiece = BasicStringPiece<std::string>;

namespace internal {

void AppendToString(const StringPiece& self, std::string* target);
size_t find(const StringPiece& self, char c, size_t pos);
size_t rfind(const StringPiece& self, char c, size_t pos);
size_t find_last_of(const StringPiece& self, const StringPiece& s, size_t pos);
StringPiece substr(const StringPiece& self, size_t pos, size_t n);

}  // namespace internal

// A non-owning view of characters. The viewed characters must outlive it.
template <typename STRING_TYPE>
class BasicStringPiece {
 public:
  using value_type = typename STRING_TYPE::value_type;
  using size_type = size_t;
  using const_iterator = const value_type*;
  static constexpr size_t npos = static_cast<size_t>(-1);

  constexpr BasicStringPiece() : ptr_(nullptr), length_(0) {}
  // The length ends at the first terminator, so text with embedded zeros needs the pointer and
  // length form. Null gives an empty view and never reaches strlen.
  BasicStringPiece(const value_type* str)  // NOLINT(runtime/explicit)
      : ptr_(str), length_(str ? CharTraits<value_type>::length(str) : 0) {}
  // The view points into the string's own buffer: destroying the string, or changing it so that it
  // reallocates, leaves the view dangling.
  BasicStringPiece(const STRING_TYPE& str)  // NOLINT(runtime/explicit)
      : ptr_(str.data()), length_(str.size()) {}
  constexpr BasicStringPiece(const value_type* offset, size_t len)
      : ptr_(offset), length_(len) {}

  const value_type* data() const { return ptr_; }
  size_t size() const { return length_; }
  size_t length() const { return length_; }
  bool empty() const { return length_ == 0; }
  const_iterator begin() const { return ptr_; }
  const_iterator end() const { return ptr_ + length_; }

  value_type operator[](size_t i) const {
    CHECK(i < length_);
    return ptr_[i];
  }
  void remove_prefix(size_t n) {
    // Checked first, because length_ is unsigned and would wrap to a huge value.
    CHECK(n <= length_);
    ptr_ += n;
    length_ -= n;
  }
  void remove_suffix(size_t n) {
    CHECK(n <= length_);
    length_ -= n;
  }

  int compare(BasicStringPiece x) const {
    const size_t min = length_ < x.length_ ? length_ : x.length_;
    // Compares the shared prefix as unsigned bytes; on a tie the shorter view sorts first. "ab"
    // against "abc" compares 2 characters, ties and gives -1.
    int r = CharTraits<value_type>::compare(ptr_, x.ptr_, min);
    if (r == 0) {
      if (length_ < x.length_)
        r = -1;
      else if (length_ > x.length_)
        r = 1;
    }
    return r;
  }

  operator STRING_TYPE() const { return as_string(); }
  STRING_TYPE as_string() const {
    // An empty view may hold a null pointer, so it is not handed to the string constructor.
    return empty() ? STRING_TYPE() : STRING_TYPE(data(), size());
  }
  void AppendToString(STRING_TYPE* target) const {
    internal::AppendToString(*this, target);
  }

  bool ends_with(BasicStringPiece x) const {
    // The length test must come first, as the subtraction would wrap for a longer suffix. An empty
    // suffix matches every view.
    return length_ >= x.length_ &&
           CharTraits<value_type>::compare(ptr_ + (length_ - x.length_), x.ptr_,
                                           x.length_) == 0;
  }

  size_t find(value_type c, size_t pos = 0) const {
    return internal::find(*this, c, pos);
  }
  size_t rfind(value_type c, size_t pos = npos) const {
    return internal::rfind(*this, c, pos);
  }
  size_t find_last_of(BasicStringPiece s, size_t pos = npos) const {
    return internal::find_last_of(*this, s, pos);
  }
  BasicStringPiece substr(size_t pos, size_t n = npos) const {
    return internal::substr(*this, pos, n);
  }

 private:
  const value_type* ptr_;
  size_t length_;
};

inline bool operator==(const StringPiece& x, const StringPiece& y) {
  return x.size() == y.size() && x.compare(y) == 0;
}
inline bool operator!=(const StringPiece& x, const StringPiece& y) {
  return !(x == y);
}
inline bool operator<(const StringPiece& x, const StringPiece& y) {
  return x.compare(y) < 0;
}

// Writes the viewed bytes as they are.
std::ostream& operator<<(std::ostream& o, const StringPiece& piece);

}  // namespace imbase

#endif  // BASE_STRINGS_STRING_SLICE_H_
