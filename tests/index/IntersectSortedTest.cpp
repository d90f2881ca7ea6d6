/*
 * Checks IntersectSorted against std::set_intersection over strictly increasing random lists, for
 * every pair of lengths and in both argument orders, and GallopLowerBound against
 * std::lower_bound.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <random>
#include <set>
#include <vector>

#include "index/IntersectSorted.h"

namespace {

// Draws distinct values from [-range, range] until size of them are held, so the loop ends only if
// the range has at least size values; the set hands them back ascending.
std::vector<int> RandomList(std::mt19937& random, int size, int range) {
  std::set<int> values;
  std::uniform_int_distribution<int> pick(-range, range);
  while (static_cast<int>(values.size()) < size) values.insert(pick(random));
  return {values.begin(), values.end()};
}

// Lists of very different lengths take the searching path, lists of similar length the
// walking one; both must agree with the plain merge.
TEST(IntersectSortedTest, AgreesWithSetIntersection) {
  std::mt19937 random(7);
  const int sizes[] = {0, 1, 2, 3, 7, 8, 9, 40, 500};
  // out starts non-empty and is reused by every call, so each call must replace its contents
  // rather than append.
  std::vector<int> out{42};
  for (int a : sizes) {
    for (int b : sizes) {
      for (int range : {a + b, 4 * (a + b) + 4, 1000}) {
        // Guards RandomList against a range with fewer than max(a, b) distinct values, where its
        // loop would never stop.
        if (range * 2 + 1 < std::max(a, b)) continue;
        const std::vector<int> left = RandomList(random, a, range);
        const std::vector<int> right = RandomList(random, b, range);
        std::vector<int> expected;
        std::set_intersection(left.begin(), left.end(), right.begin(), right.end(), std::back_inserter(expected));
        quelbar::IntersectSorted(left, right, out);
        EXPECT_EQ(out, expected) << a << " x " << b << " in " << range;
        quelbar::IntersectSorted(right, left, out);
        EXPECT_EQ(out, expected) << b << " x " << a << " in " << range;
      }
    }
  }
}

TEST(IntersectSortedTest, GallopFindsTheFirstNotBelow) {
  const std::vector<int> list{1, 3, 5, 7, 9, 11, 13, 15, 17};
  // Values 0 to 18 cover below the first element, every present and absent value between, and past
  // the last, where lower_bound gives index 9.
  for (int value = 0; value <= 18; ++value) {
    const int* found = quelbar::GallopLowerBound(list.data(), list.data() + list.size(), value);
    EXPECT_EQ(found - list.data(), std::lower_bound(list.begin(), list.end(), value) - list.begin()) << value;
  }
}

}  // namespace
