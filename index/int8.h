// One component system as a value: up to seven component numbers in ascending
// order, the remaining slots 0. Component number 0 names no component and ends
// the list, so the eighth slot is always 0.
#pragma once

#include <set>

namespace quelbar {

class int8 {
 public:
  static constexpr int kSlots = 8;
  static constexpr int kMaxComponents = kSlots - 1;

  int entries[kSlots] = {};

  int8() = default;
  // The first n components of list (at most seven), sorted; repeats stay.
  int8(const int* list, int n);
  // The elements of [first, last), in their ascending order, at most seven.
  int8(std::set<int>::const_iterator first, std::set<int>::const_iterator last);

  // The number of leading non-zero slots: the components of the system.
  int Count() const;

  // A system with fewer components sorts first; systems of equal size compare
  // slot by slot from the left.
  bool operator<(const int8& other) const;
  bool operator==(const int8& other) const { return !(*this < other) && !(other < *this); }
};

}  // namespace quelbar
