// The index file at the edges of its words: set numbers, keys, counts and offsets
// that use all four bytes (negative keys too), written and read byte for byte, and the
// limits of the exact search and of the file's offsets from both sides.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <numeric>
#include <string>
#include <vector>

#include "index/TQWIndexFile.h"
#include "tests/index/IndexTestSupport.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/WorkBound.h"
#include "tests/support/TempDir.h"

using quelbar::ReadWriteKMX_PV;
using quelbar::TQWIndexEntry;
using quelbar::TQWIndexFile;
using namespace quelbar::test;

namespace {

// Data sets 1..count of which only a few hold anything: a source of more than 2^24 sets
// without their memory.
class SparseSource : public ReadWriteKMX_PV {
 public:
  SparseSource(std::int32_t count, std::map<int, MemorySet> sets) : count(count), sets(std::move(sets)) {}
  bool GoTo(int n) override {
    if (n < 1 || n > count) return false;
    current = n;
    return true;
  }
  bool First() override { return GoTo(1); }
  bool Next() override { return current < count && GoTo(current + 1); }
  int GetKey2() override {
    const auto it = sets.find(current);
    return it == sets.end() ? 0 : it->second.key2;
  }
  std::vector<int> GetComponents() override {
    const auto it = sets.find(current);
    return it == sets.end() ? std::vector<int>{} : it->second.components;
  }
  bool IsValid() override { return true; }

 private:
  std::int32_t count;
  std::map<int, MemorySet> sets;
  int current = 0;
};

std::string Patched(std::string bytes, std::size_t at, const std::string& with) {
  return bytes.replace(at, with.size(), with);
}

constexpr std::int32_t kSetA = 0x01020301;
constexpr std::int32_t kSetB = 0x01020304;  // the last set
constexpr std::int32_t kKeyA = -0x12345678;
constexpr std::int32_t kKeyB = 0x7F6E5D4C;
constexpr std::int32_t kKey2A = 0x2A3B4C5D;
constexpr std::int32_t kKey2B = -0x5A6B7C8D;

SparseSource WideSource() {
  return SparseSource(kSetB, {{kSetA, MemorySet({kKeyA, kKeyB}, kKey2A)}, {kSetB, MemorySet({kKeyA}, kKey2B)}});
}

// The index of WideSource, from the format table.
std::string WideImage() {
  return I32(kSetB) + I32(2) + I32(2) +                      // lastSet, K, M
         I32(kKeyA) + I32(68) + I32(kKeyB) + I32(82) +       // component directory
         I32(kKey2B) + I32(91) + I32(kKey2A) + I32(99) +     // second-key directory (signed order)
         Zeros(24) +                                         // reserved
         I32(2) + E(kSetA, 2) + E(kSetB, 1) +                // 68: kKeyA
         I32(1) + E(kSetA, 2) +                              // 82: kKeyB
         I32(1) + I32(kSetB) +                               // 91: kKey2B
         I32(1) + I32(kSetA);                                // 99: kKey2A
}

class IndexFormatTest : public ::testing::Test {
 protected:
  TempDir dir;
  std::string path = dir.File("Parameter.inx");
};

TEST_F(IndexFormatTest, BuildWritesWordsOfAllFourBytes) {
  SparseSource source = WideSource();
  TQWIndexFile index(path, nullptr);
  ASSERT_TRUE(index.Build(source));
  EXPECT_EQ(ReadWholeFile(path), WideImage());
  EXPECT_EQ(index.LastSet(), kSetB);
  std::vector<int> sets;
  EXPECT_TRUE(index.FindSets(kKeyA, sets));
  EXPECT_EQ(sets, (std::vector<int>{kSetA, kSetB}));
  std::vector<TQWIndexEntry> entries;
  ASSERT_TRUE(index.Find(kKeyA, 2, entries));
  EXPECT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].setNumber, kSetA);
  index.FindByKey2(kKey2B, sets);
  EXPECT_EQ(sets, std::vector<int>{kSetB});
  EXPECT_TRUE(index.FindSystems({kKeyB, kKeyA}, sets, true));
  EXPECT_EQ(sets, std::vector<int>{kSetA});
}

// Updates of lists at offsets above 2^24 (a file grown by a hole) write the offset, the
// count and the entries byte for byte, and what they wrote reads back.
TEST_F(IndexFormatTest, UpdatesWriteWordsOfAllFourBytes) {
  {
    SparseSource source = WideSource();
    ASSERT_TRUE(TQWIndexFile(path, nullptr).Build(source));
  }
  const std::int32_t end = 0x01C3D5E7;
  ASSERT_EQ(::truncate(path.c_str(), end), 0);
  TQWIndexFile index(path, nullptr);
  ASSERT_TRUE(index.AddEntry(kKeyA, {kSetA + 1, 255}));
  ASSERT_TRUE(index.AddKey2Entry(kKey2A, kSetA + 2));
  ASSERT_TRUE(index.RemoveEntry(kKeyA, kSetB));
  const std::string expected = Patched(Patched(WideImage(), 16, I32(end)), 40, I32(end + 19)) +
                               Zeros(end - WideImage().size()) +
                               I32(2) + E(kSetA, 2) + E(kSetA + 1, 255) + E(kSetB, 1) +  // kKeyA, shortened in place
                               I32(2) + I32(kSetA) + I32(kSetA + 2);                      // kKey2A
  EXPECT_EQ(FirstDifference(ReadWholeFile(path), expected), -1);

  TQWIndexFile reader(path, nullptr);
  std::vector<int> sets;
  reader.FindSets(kKeyA, sets);
  EXPECT_EQ(sets, (std::vector<int>{kSetA, kSetA + 1}));
  std::vector<TQWIndexEntry> entries;
  ASSERT_TRUE(reader.Find(kKeyA, 255, entries));
  EXPECT_EQ(entries[0].setNumber, kSetA + 1);
  reader.FindByKey2(kKey2A, sets);
  EXPECT_EQ(sets, (std::vector<int>{kSetA, kSetA + 2}));
}

// Directory counts above 2^24 (a directory of 128 MiB, nearly all of it a hole), lists
// far behind it: every byte of the header's words and of the records is read.
TEST_F(IndexFormatTest, ReadsWordsOfAllFourBytesFromHandMadeBytes) {
  const std::int32_t keys = 0x01000003;
  const std::int64_t key2Directory = 12 + 8 * std::int64_t{keys};
  const std::int32_t list = 0x08A1B2C3;
  WriteWholeFile(path, I32(0x7F000000) + I32(keys) + I32(1));
  // The last component record; the records before it are zero: key 0 without a list.
  ASSERT_TRUE(WriteAt(path, key2Directory - 8, I32(0x7F000001) + I32(list) + I32(-5) + I32(list + 9)));
  ASSERT_TRUE(WriteAt(path, list, I32(1) + E(0x01F2E3D4, 7) + I32(1) + I32(0x01F2E3D5)));

  TQWIndexFile index(path, nullptr);
  EXPECT_EQ(index.LastSet(), 0x7F000000);
  EXPECT_EQ(index.KeyCount(), keys);
  std::vector<int> sets;
  EXPECT_TRUE(index.FindSets(0x7F000001, sets));
  EXPECT_EQ(sets, std::vector<int>{0x01F2E3D4});
  std::vector<TQWIndexEntry> entries;
  EXPECT_TRUE(index.Find(0x7F000001, 7, entries));
  EXPECT_FALSE(index.Find(0x7F000001, 8, entries));
  index.FindByKey2(-5, sets);
  EXPECT_EQ(sets, std::vector<int>{0x01F2E3D5});
  EXPECT_FALSE(index.FindSets(0, sets));
  EXPECT_FALSE(index.ReadFailed());
}

// Component counts saturate at 255, so an exact search can tell sets apart up to 254
// components and no further; a search that need not be exact goes on.
TEST_F(IndexFormatTest, ExactSearchUpTo254Components) {
  auto upTo = [](int n) {
    std::vector<int> components(n);
    std::iota(components.begin(), components.end(), 1);
    return components;
  };
  for (const bool indexed : {true, false}) {
    SCOPED_TRACE(indexed ? "sets in the index" : "sets found by scanning");
    MemorySource source({{upTo(253), 1}, {upTo(254), 1}, {upTo(255), 1}, {upTo(256), 1}});
    std::filesystem::remove(path);
    if (indexed) {
      ASSERT_TRUE(TQWIndexFile(path, nullptr).Build(source));
    }
    TQWIndexFile index(path, &source);
    std::vector<int> sets;
    EXPECT_TRUE(index.FindSystems(upTo(253), sets, true));
    EXPECT_EQ(sets, std::vector<int>{1});
    EXPECT_TRUE(index.FindSystems(upTo(254), sets, true));
    EXPECT_EQ(sets, std::vector<int>{2});
    EXPECT_FALSE(index.FindSystems(upTo(255), sets, true));
    EXPECT_TRUE(sets.empty());
    EXPECT_TRUE(index.FindSystems(upTo(255), sets, false));
    EXPECT_EQ(sets, (std::vector<int>{3, 4}));
    std::vector<TQWIndexEntry> entries;
    ASSERT_TRUE(index.Find(1, 0, entries));
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_EQ(entries[1].componentCount, 254);
    EXPECT_EQ(entries[2].componentCount, 255);
    EXPECT_EQ(entries[3].componentCount, 255);
  }
}

// An added list must end within the largest offset: a file that leaves room for
// exactly the new list takes it.
TEST_F(IndexFormatTest, AddedListsUpToTheLargestOffset) {
  const std::int64_t newList = 4 + 3 * 5;  // component 9 of the sample had two entries
  for (const std::int64_t size : {0x7FFFFFFF - newList, 0x7FFFFFFF - newList + 1}) {
    SCOPED_TRACE(size);
    const bool fits = size + newList <= 0x7FFFFFFF;
    {
      MemorySource sample(SampleSets());
      ASSERT_TRUE(TQWIndexFile(path, nullptr).Build(sample));
    }
    ASSERT_EQ(::truncate(path.c_str(), size), 0);
    TQWIndexFile index(path, nullptr);
    EXPECT_EQ(index.AddEntry(9, {2, 1}), fits);
    EXPECT_EQ(std::filesystem::file_size(path), fits ? size + newList : size);
    std::vector<int> sets;
    index.FindSets(9, sets);
    EXPECT_EQ(sets, (fits ? std::vector<int>{1, 2, 3} : std::vector<int>{1, 3}));
  }
}

// Each list offset or count that is wrong by itself, the rest of the file plausible:
// only the check of that value can refuse it, and it does so as damage.
TEST_F(IndexFormatTest, EachWrongListOffsetOrCountIsRefusedByItsOwnCheck) {
  // Component 5 -> set 2, then five more bytes; lists begin at 44.
  const std::string valid = I32(2) + I32(1) + I32(0) + I32(5) + I32(44) + Zeros(24) + I32(1) + E(2, 1) + Zeros(5);
  // Its list emptied, and the last reserved byte 1: read from 43, the list would be one
  // entry long.
  const std::string emptied = Patched(Patched(valid, 44, I32(0)), 43, std::string(1, '\1'));
  const struct {
    const char* what;
    std::string bytes;
    std::vector<int> found;
  } cases[] = {
      {"valid", valid, {2}},
      {"offset into the header, where a count and an entry would read", Patched(valid, 16, I32(4)), {}},
      {"offset into the directory", Patched(valid, 16, I32(12)), {}},
      {"emptied list", emptied, {}},
      {"offset one byte before the lists", Patched(emptied, 16, I32(43)), {}},
      {"offset past the end", Patched(valid, 16, I32(0x00FFFFFF)), {}},
      {"negative offset", Patched(valid, 16, I32(-44)), {}},
      {"count that ends at the end of the file", Patched(Patched(valid, 44, I32(2)), 53, E(1, 1)), {2, 1}},
      {"count that ends at the end of the file, over zeros that name no set", Patched(valid, 44, I32(2)), {}},
      {"count one entry further", Patched(valid, 44, I32(3)), {}},
      {"negative count", Patched(valid, 44, I32(-1)), {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WriteWholeFile(path, c.bytes);
    TQWIndexFile index(path, nullptr);
    ASSERT_EQ(index.LastSet(), 2);
    std::vector<int> sets;
    index.FindSets(5, sets);
    EXPECT_EQ(sets, c.found);
    EXPECT_FALSE(index.ReadFailed());
  }
}

// A list whose count claims what a sparse file of 2^31 - 1 bytes could hold, behind 3,000
// sound entries, in an index that covers every set number: its entries are read in
// pieces that grow with the sound ones before them, and the first piece of zeros (which
// name no set) ends the read as damage, at the cost of those entries, not of the claim.
TEST_F(IndexFormatTest, AListClaimingMoreThanTheFileHoldsCostsItsSoundEntries) {
  constexpr std::int64_t kSparseSize = 0x7FFFFFFF;
  std::string sound;
  for (int n = 1; n <= 3000; ++n) sound += E(n, 1);
  const auto claim = static_cast<std::int32_t>((kSparseSize - 48) / 5);
  WriteWholeFile(path, I32(0x7FFFFFFF) + I32(1) + I32(0) + I32(5) + I32(44) + Zeros(24) + I32(claim) + sound);
  ASSERT_EQ(::truncate(path.c_str(), kSparseSize), 0);
  PlainIndexReads plain;
  const int result = RunInChildWithin(60000, [this] {
    CapAddressSpaceGrowth(std::size_t{1} << 30);
    std::vector<int> sets{1};
    const long growthKib = PeakGrowthKib([&] { TQWIndexFile(path, nullptr).FindSets(5, sets); });
    if (!sets.empty()) return 1;
    return growthKib < 16 * 1024 ? 0 : 2;
  });
  EXPECT_EQ(result, 0) << "1: entries reported, 2: over the memory bound, 120: an exception, -1: a signal";
}

}  // namespace
