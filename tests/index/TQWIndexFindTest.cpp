/*
 * Tests how TQWIndexFile answers key lookups. Find, FindSets and FindByKey2 merge entries read
 * from the index file with a scan of the sets above the file's last set, which the MemorySource
 * records as GoTo calls. Each test builds an index over some sets and appends newer ones to the
 * source. It then checks the set numbers returned and where the scan began. With no file, every
 * set is scanned from 1. With no source, only the file can answer.
 */
#include <gtest/gtest.h>

#include <cstdio>

#include "index/TQWIndexFile.h"
#include "tests/index/IndexTestSupport.h"
#include "tests/support/TempDir.h"

using quelbar::TQWIndexEntry;
using quelbar::TQWIndexFile;
using namespace quelbar::test;

namespace {

// Flattens entries into (setNumber, componentCount) pairs so gtest can compare and print them.
std::vector<std::pair<int, int>> Pairs(const std::vector<TQWIndexEntry>& entries) {
  std::vector<std::pair<int, int>> pairs;
  for (const auto& e : entries) pairs.push_back({e.setNumber, e.componentCount});
  return pairs;
}

class IndexFindTest : public IndexOverSource {};

TEST_F(IndexFindTest, FilterAndScanOfNewerSets) {
  // Set 4 names component 1 twice inside the index, set 6 twice among the newer sets.
  MemorySource source({{{1, 2, 3}, 1}, {{1, 2}, 1}, {{1, 4, 5}, 1}, {{1, 1}, 1}});
  BuildOver(source);
  // The file now covers sets 1 to 4, so sets 5 to 7 exist only in the source.
  source.sets.push_back({{6, 1, 7}, 1});
  source.sets.push_back({{1, 1}, 1});
  source.sets.push_back({{2}, 1});
  TQWIndexFile index(path, &source);
  ASSERT_EQ(index.LastSet(), 4);

  // Filter 3 keeps entries whose count is 3: sets 1 ({1,2,3}), 3 ({1,4,5}) and 5 ({6,1,7}). Set 7
  // ({2}) never appears because it lacks component 1.
  const struct {
    int filter;
    std::vector<std::pair<int, int>> expected;
  } cases[] = {
      {0, {{1, 3}, {2, 2}, {3, 3}, {4, 2}, {4, 2}, {5, 3}, {6, 2}}},
      {3, {{1, 3}, {3, 3}, {5, 3}}},
      {2, {{2, 2}, {4, 2}, {4, 2}, {6, 2}}},
      {300, {}},
      {-1, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.filter);
    source.goToCalls.clear();
    // The placeholder entry must be gone after every call, even when nothing is found.
    std::vector<TQWIndexEntry> entries{{99, 9}};  // emptied first
    EXPECT_EQ(index.Find(1, c.filter, entries), !c.expected.empty());
    EXPECT_EQ(Pairs(entries), c.expected);
    // The scan starts at LastSet() + 1 = 5.
    EXPECT_EQ(source.goToCalls, std::vector<int>{5});  // sets 1 to 4 come from the file alone
  }

  std::vector<int> sets{99};
  EXPECT_TRUE(index.FindSets(1, sets));
  EXPECT_EQ(sets, (std::vector<int>{1, 2, 3, 4, 4, 5, 6}));
  EXPECT_TRUE(index.FindSets(7, sets));
  EXPECT_EQ(sets, std::vector<int>{5});
  // A miss returns false and leaves the vector empty.
  EXPECT_FALSE(index.FindSets(8, sets));
  EXPECT_TRUE(sets.empty());
}

TEST_F(IndexFindTest, MissingIndexScansEverySet) {
  // No index is built here, so set 4, which has no components, is reachable only through its
  // second key 0.
  MemorySource source({{{1}, 1}, {{2}, 2}, {{1, 2}, 1}, {{}, 0}, {{2, 1, 3}, 3}});
  TQWIndexFile index(path, &source);
  std::vector<TQWIndexEntry> entries;
  EXPECT_TRUE(index.Find(1, 0, entries));
  EXPECT_EQ(Pairs(entries), (std::vector<std::pair<int, int>>{{1, 1}, {3, 2}, {5, 3}}));
  EXPECT_EQ(source.goToCalls, std::vector<int>{1});
  std::vector<int> sets;
  EXPECT_TRUE(index.FindByKey2(0, sets));
  EXPECT_EQ(sets, std::vector<int>{4});

  // With a null source, Find and FindSets report false, while FindByKey2 reports true with no
  // sets.
  TQWIndexFile withoutSource(path, nullptr);
  EXPECT_FALSE(withoutSource.Find(1, 0, entries));
  EXPECT_FALSE(withoutSource.FindSets(1, sets));
  EXPECT_TRUE(withoutSource.FindByKey2(1, sets));
  EXPECT_TRUE(sets.empty());
}

TEST_F(IndexFindTest, FindByKey2IsUniqueAndAscending) {
  // Updates may leave a list unordered and with repeats: here (9, 1, 9) for key 42.
  WriteWholeFile(path, I32(9) + I32(0) + I32(1) + I32(42) + I32(44) + Zeros(24) + I32(3) + I32(9) + I32(1) + I32(9));
  // The header gives lastSet 9, no component keys and one second-key record pointing at offset 44.
  // That offset is 12 header bytes, 8 bytes of record and 24 reserved bytes.
  TQWIndexFile withoutSource(path, nullptr);
  std::vector<int> sets{5};
  EXPECT_TRUE(withoutSource.FindByKey2(42, sets));
  EXPECT_EQ(sets, (std::vector<int>{1, 9}));
  EXPECT_TRUE(withoutSource.FindByKey2(43, sets));
  EXPECT_TRUE(sets.empty());

  // Sets 1 to 9 carry key 5, and sets 10 to 12 follow them. Sets 1 and 9 come from the file, while
  // 10 and 11 come from the scan that starts at 10.
  MemorySource source(std::vector<MemorySet>(9, MemorySet{{1}, 5}));
  source.sets.push_back({{1}, 42});
  source.sets.push_back({{1}, 0, {7, 42}});  // a set filed under several keys
  source.sets.push_back({{1}, 7});
  TQWIndexFile index(path, &source);
  EXPECT_TRUE(index.FindByKey2(42, sets));
  EXPECT_EQ(sets, (std::vector<int>{1, 9, 10, 11}));
  EXPECT_EQ(source.goToCalls, std::vector<int>{10});
}

TEST_F(IndexFindTest, SourceErrorsPassThrough) {
  MemorySource source({{{1}, 1}, {{1}, 1}});
  BuildOver(source);
  source.sets.push_back({{1}, 1});
  // Set 3 lies above the index, so the scan reaches it, and its error propagates unchanged.
  source.failingSet = 3;
  TQWIndexFile index(path, &source);
  std::vector<TQWIndexEntry> entries;
  EXPECT_THROW(index.Find(1, 0, entries), quelbar::TBasicKeyValueDBDatasetError);
  std::vector<int> sets;
  EXPECT_THROW(index.FindByKey2(1, sets), quelbar::TBasicKeyValueDBDatasetError);
}

}  // namespace

namespace {

// An index file that vanishes under an object must not hide the sets it covered.
TEST_F(IndexFindTest, RemovedIndexFallsBackToScanning) {
  MemorySource source({{{1}, 1}, {{1}, 1}});
  BuildOver(source);
  TQWIndexFile index(path, &source);
  ASSERT_EQ(index.LastSet(), 2);
  // Once the file is removed, ReadHeader fails and LastSet drops to 0. Lookups then scan from set
  // 1.
  ASSERT_EQ(std::remove(path.c_str()), 0);
  EXPECT_FALSE(index.ReadHeader());
  EXPECT_EQ(index.LastSet(), 0);
  std::vector<int> sets;
  EXPECT_TRUE(index.FindSets(1, sets));
  EXPECT_EQ(sets, (std::vector<int>{1, 2}));
}

}  // namespace
