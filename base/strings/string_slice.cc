/*
 * Searches, slices and prints character views without copying the characters. find, rfind, substr
 * and AppendToString forward to templates over the string type, while find_last_of scans with its
 * own lookup table. Searches return an index counted from the start of the view, or npos, and a
 * slice points into the same characters as the view it came from.
 */
#include "base/strings/string_slice.h"

#include <algorithm>
#include <ostream>

namespace imbase {

std::ostream& operator<<(std::ostream& o, const StringPiece& piece) {
  o.write(piece.data(), static_cast<std::streamsize>(piece.size()));
  return o;
}

namespace internal {
namespace {

template <typename STR>
void AppendToStringT(const BasicStringPiece<STR>& self, STR* target) {
  if (!self.empty())
    target->append(self.data(), self.size());
}

template <typename STR>
size_t findT(const BasicStringPiece<STR>& self,
             typename STR::value_type c,
             size_t pos) {
  if (pos >= self.size())
    return BasicStringPiece<STR>::npos;
  const auto* result = std::find(self.begin() + pos, self.end(), c);
  return result != self.end() ? static_cast<size_t>(result - self.begin())
                              : BasicStringPiece<STR>::npos;
}

template <typename STR>
size_t rfindT(const BasicStringPiece<STR>& self,
              typename STR::value_type c,
              size_t pos) {
  if (self.size() == 0)
    return BasicStringPiece<STR>::npos;
  // Clamping the start to the last index lets npos mean the whole view. The loop has no condition
  // because i is unsigned: it must leave at 0, before --i wraps.
  for (size_t i = std::min(pos, self.size() - 1);; --i) {
    if (self.data()[i] == c)
      return i;
    if (i == 0)
      break;
  }
  return BasicStringPiece<STR>::npos;
}

void BuildLookupTable(const StringPiece& characters_wanted, bool* table) {
  // The cast keeps bytes above 127 from becoming negative indexes where char is signed.
  for (size_t i = 0; i < characters_wanted.size(); ++i)
    table[static_cast<unsigned char>(characters_wanted.data()[i])] = true;
}

template <typename STR>
BasicStringPiece<STR> substrT(const BasicStringPiece<STR>& self,
                              size_t pos,
                              size_t n) {
  if (pos > self.size())
    pos = self.size();
  // Compares by subtraction, since pos + n could overflow when n is npos. With size 5, pos 3 and n
  // npos, n becomes 2; a pos of 9 is first cut to 5 and gives an empty view.
  if (n > self.size() - pos)
    n = self.size() - pos;
  return BasicStringPiece<STR>(self.data() + pos, n);
}

}  // namespace

void AppendToString(const StringPiece& self, std::string* target) {
  AppendToStringT(self, target);
}

size_t find(const StringPiece& self, char c, size_t pos) {
  return findT(self, c, pos);
}

size_t rfind(const StringPiece& self, char c, size_t pos) {
  return rfindT(self, c, pos);
}

size_t find_last_of(const StringPiece& self, const StringPiece& s, size_t pos) {
  if (self.size() == 0 || s.size() == 0)
    return StringPiece::npos;
  if (s.size() == 1)
    return rfind(self, s.data()[0], pos);
  bool lookup[256] = {false};
  BuildLookupTable(s, lookup);
  for (size_t i = std::min(pos, self.size() - 1);; --i) {
    if (lookup[static_cast<unsigned char>(self.data()[i])])
      return i;
    if (i == 0)
      break;
  }
  return StringPiece::npos;
}

StringPiece substr(const StringPiece& self, size_t pos, size_t n) {
  return substrT(self, pos, n);
}

}  // namespace internal
}  // namespace imbase
