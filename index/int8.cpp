/*
 * Orders and counts component systems kept as ascending, zero-terminated slot arrays. Count gives
 * the used length, and operator< compares that length before comparing the entries.
 */
#include "index/int8.h"

#include <algorithm>

namespace quelbar {

int8::int8(const int* list, int n) {
  // A negative n gives an empty system. An n above seven keeps only the first seven, so slot eight
  // stays zero.
  n = std::clamp(n, 0, kMaxComponents);
  std::copy(list, list + n, entries);
  std::sort(entries, entries + n);
}

int8::int8(std::set<int>::const_iterator first, std::set<int>::const_iterator last) {
  for (int i = 0; i < kMaxComponents && first != last; ++i, ++first) entries[i] = *first;
}

int int8::Count() const {
  int c = 0;
  while (c < kSlots && entries[c] != 0) ++c;
  return c;
}

bool int8::operator<(const int8& other) const {
  const int c1 = Count();
  const int c2 = other.Count();
  if (c1 != c2) return c1 < c2;
  return std::lexicographical_compare(entries, entries + c1, other.entries, other.entries + c1);
}

}  // namespace quelbar
