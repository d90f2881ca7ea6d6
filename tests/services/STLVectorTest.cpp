/*
 * Checks that copying an STLVector carries its numbers but not its text: a copy starts with empty
 * text, an assigned target keeps its own, and self-assignment changes nothing.
 */
#include <gtest/gtest.h>

#include "services/STLVector.h"

using quelbar::STLVector;

TEST(STLVector, CopiesCarryNumbersNotText) {
  STLVector v{3, 1, 2};
  v.text = "water";
  STLVector copy(v);
  EXPECT_EQ(copy, (std::vector<int>{3, 1, 2}));
  EXPECT_EQ(copy.text, "");

  STLVector target(2, 7);
  target.text = "kept";
  target = v;
  EXPECT_EQ(target, v);
  EXPECT_EQ(target.text, "kept");

  STLVector& self = v;
  v = self;
  EXPECT_EQ(v, (std::vector<int>{3, 1, 2}));
  EXPECT_EQ(v.text, "water");
}
