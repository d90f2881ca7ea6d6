// Intersection of two ascending lists of distinct data-set numbers, the step that every
// system search repeats.
#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

namespace quelbar {

// The first element of [first, last) that is not below value, found by doubling steps
// from first: cheap when the answer lies near first, as it does when a short list is
// walked through a long one.
inline const int* GallopLowerBound(const int* first, const int* last, int value) {
  if (first == last || *first >= value) return first;
  const std::size_t n = static_cast<std::size_t>(last - first);
  std::size_t bound = 1;
  while (bound < n && first[bound] < value) bound *= 2;
  return std::lower_bound(first + bound / 2 + 1, first + std::min(bound, n), value);
}

// out := a and b in common, ascending. The shorter list drives; a much longer one is
// searched rather than walked. out must be neither a nor b; its capacity is kept, so
// a caller that reuses it allocates only while it grows.
inline void IntersectSorted(const std::vector<int>& a, const std::vector<int>& b, std::vector<int>& out) {
  out.clear();
  const bool aShorter = a.size() <= b.size();
  const std::vector<int>& shorter = aShorter ? a : b;
  const std::vector<int>& longer = aShorter ? b : a;
  if (shorter.empty() || shorter.back() < longer.front() || longer.back() < shorter.front()) return;
  out.reserve(shorter.size());
  const int* l = longer.data();
  const int* const lEnd = l + longer.size();
  if (longer.size() / shorter.size() >= 8) {
    for (int value : shorter) {
      l = GallopLowerBound(l, lEnd, value);
      if (l == lEnd) break;
      if (*l == value) {
        out.push_back(value);
        ++l;
      }
    }
    return;
  }
  const int* s = shorter.data();
  const int* const sEnd = s + shorter.size();
  while (s != sEnd && l != lEnd) {
    if (*s < *l) {
      ++s;
    } else if (*l < *s) {
      ++l;
    } else {
      out.push_back(*s);
      ++s;
      ++l;
    }
  }
}

}  // namespace quelbar
