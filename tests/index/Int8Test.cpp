/*
 * Checks that int8 keeps up to seven components sorted ascending in its kSlots slots with zero
 * padding, and that its ordering compares by count first and then slot by slot. Of and Slots turn
 * vectors into the pointer-and-count constructor's arguments and back into a full slot vector, so
 * each expectation names every slot.
 */
#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "index/int8.h"

namespace {

using quelbar::int8;

// An empty vector may give a null data() with a count of zero, and the test expects that to equal
// the default value.
int8 Of(std::vector<int> components) { return int8(components.data(), static_cast<int>(components.size())); }

// Reads every slot, padding included, so a test sees the zeros past Count() as well as the sorted
// prefix.
std::vector<int> Slots(const int8& value) { return std::vector<int>(value.entries, value.entries + int8::kSlots); }

TEST(Int8, ConstructorsSortAndPad) {
  EXPECT_EQ(Slots(int8()), (std::vector<int>{0, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(Slots(Of({3, 1, 2})), (std::vector<int>{1, 2, 3, 0, 0, 0, 0, 0}));
  EXPECT_EQ(Slots(Of({2, 1, 2})), (std::vector<int>{1, 2, 2, 0, 0, 0, 0, 0}));  // repeats stay
  // Eight inputs, nine down to two: the first seven given (9 to 3) are kept and sorted, the eighth
  // (2) is dropped, and the last slot stays 0.
  EXPECT_EQ(Slots(Of({9, 8, 7, 6, 5, 4, 3, 2})), (std::vector<int>{3, 4, 5, 6, 7, 8, 9, 0}));  // seven at most
  EXPECT_EQ(Slots(Of({})), Slots(int8()));

  const std::set<int> work{4, 2, 9};
  EXPECT_EQ(Slots(int8(work.begin(), work.end())), (std::vector<int>{2, 4, 9, 0, 0, 0, 0, 0}));
  const std::set<int> many{1, 2, 3, 4, 5, 6, 7, 8, 9};
  EXPECT_EQ(Slots(int8(many.begin(), many.end())), (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 0}));

  EXPECT_EQ(Of({}).Count(), 0);
  EXPECT_EQ(Of({5, 6}).Count(), 2);
  EXPECT_EQ(Of({1, 2, 3, 4, 5, 6, 7}).Count(), 7);
}

TEST(Int8, OrderBySizeThenSlots) {
  struct Case {
    std::vector<int> left, right;
    bool less, greater;
  };
  // {5} before {1, 2} although 5 > 1 shows that a shorter value sorts first whatever its slots;
  // equal counts fall back to a signed slot comparison.
  const Case cases[] = {
      {{5}, {1, 2}, true, false},
      {{1, 2}, {1, 3}, true, false},
      {{1, 3}, {2, 3}, true, false},
      {{1, 2}, {1, 2}, false, false},
      {{}, {}, false, false},
      {{}, {1}, true, false},
      {{-3}, {2}, true, false},  // signed comparison
      {{1, 2, 3, 4, 5, 6, 7}, {1, 2, 3, 4, 5, 6, 8}, true, false},
      {{2, 2}, {2, 3}, true, false},
  };
  for (const auto& c : cases) {
    const int8 a = Of(c.left), b = Of(c.right);
    EXPECT_EQ(a < b, c.less) << ::testing::PrintToString(c.left) << " < " << ::testing::PrintToString(c.right);
    EXPECT_EQ(b < a, c.greater) << ::testing::PrintToString(c.right) << " < " << ::testing::PrintToString(c.left);
    // Equality is expected exactly when neither order holds, so == and < must agree.
    EXPECT_EQ(a == b, !c.less && !c.greater);
  }
}

}  // namespace
