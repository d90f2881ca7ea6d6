#include <gtest/gtest.h>

#include "index/ReadWriteKMX_PV.h"
#include "tests/index/IndexTestSupport.h"

using quelbar::test::MemorySource;

// The default second-key set must take the derived source's key through the virtual call.
TEST(ReadWriteKMX_PV, DefaultKey2SetHoldsTheCurrentKeyAlone) {
  MemorySource source({{{1, 2}, 7}, {{}, 0}, {{3}, 9}});
  quelbar::ReadWriteKMX_PV& base = source;
  ASSERT_TRUE(base.GoTo(3));
  EXPECT_EQ(base.GetKey2Set(), std::set<int>{9});
  ASSERT_TRUE(base.GoTo(2));  // a set without data
  EXPECT_TRUE(base.GetComponents().empty());
  EXPECT_EQ(base.GetKey2Set(), std::set<int>{0});
}
