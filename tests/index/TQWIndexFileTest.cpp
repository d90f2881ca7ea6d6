#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <numeric>
#include <optional>
#include <random>
#include <sstream>

#include "index/IntersectSorted.h"
#include "index/SharedIndexImages.h"
#include "index/TQWIndexFile.h"
#include "services/FStream.h"
#include "tests/index/IndexTestSupport.h"
#include "tests/support/FaultFileSystem.h"
#include "tests/support/HeldClock.h"
#include "tests/support/TempDir.h"

using quelbar::FStream;
using quelbar::TQWIndexEntry;
using quelbar::TQWIndexFile;
using namespace quelbar::test;

namespace {

std::int32_t GetI32(const std::string& bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = value << 8 | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]);
  return static_cast<std::int32_t>(value);
}

std::string Patched(std::string bytes, std::size_t at, const std::string& with) {
  return bytes.replace(at, with.size(), with);
}

std::vector<std::string> FolderEntries(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
  return names;
}

class IndexFileTest : public ::testing::Test {
 protected:
  void BuildSample() {
    TQWIndexFile index(path, nullptr);
    MemorySource sample(SampleSets());
    ASSERT_TRUE(index.Build(sample));
    ASSERT_EQ(ReadWholeFile(path), SampleImage());
  }
  // The sample built, its settled state met and read whole: its name is then in a state
  // whose bytes the process remembers.
  void RememberSample();

  TempDir dir;
  std::string path = dir.File("Parameter.inx");
};

TEST_F(IndexFileTest, BuildWritesTheFormatByteForByte) {
  TQWIndexFile index(path, nullptr);
  EXPECT_EQ(index.LastSet(), 0);
  MemorySource sample(SampleSets());
  ASSERT_TRUE(index.Build(sample));
  EXPECT_EQ(ReadWholeFile(path), SampleImage());
  // The object describes the new file at once.
  EXPECT_EQ(index.LastSet(), 3);
  EXPECT_EQ(index.KeyCount(), 3);
  EXPECT_EQ(index.Key2Count(), 2);
  std::vector<int> sets;
  EXPECT_TRUE(index.FindSets(9, sets));
  EXPECT_EQ(sets, (std::vector<int>{1, 3}));
  EXPECT_FALSE(index.FindSets(9 + 1, sets));
}

TEST_F(IndexFileTest, EmptySourceGivesAHeaderOnly) {
  TQWIndexFile index(path, nullptr);
  MemorySource empty;
  ASSERT_TRUE(index.Build(empty));
  EXPECT_EQ(ReadWholeFile(path), Zeros(36));
  EXPECT_EQ(index.LastSet(), 0);
  EXPECT_EQ(index.LookupDirectory(0, 12, 0), 0);
  std::vector<int> sets;
  EXPECT_FALSE(index.FindSets(0, sets));
}

TEST_F(IndexFileTest, CountsSaturateAndKeysSortSigned) {
  MemorySet large({}, 5);
  for (int c = 1; c <= 300; ++c) large.components.push_back(c);
  MemorySource source({large, {{-4}, -1}, {{2}, 3, {8, -2}}});
  TQWIndexFile index(path, nullptr);
  ASSERT_TRUE(index.Build(source));
  EXPECT_EQ(index.KeyCount(), 301);
  EXPECT_EQ(index.Key2Count(), 4);  // 5, -1, 8, -2: set 3 is filed under its set of keys, not under 3
  std::vector<TQWIndexEntry> entries;
  ASSERT_TRUE(index.Find(300, 0, entries));
  EXPECT_EQ(entries[0].componentCount, 255);
  ASSERT_TRUE(index.Find(-4, 0, entries));
  EXPECT_EQ(entries[0].setNumber, 2);
  std::vector<int> sets;
  for (int key2 : {-2, 8}) {
    index.FindByKey2(key2, sets);
    EXPECT_EQ(sets, std::vector<int>{3}) << key2;
  }
  index.FindByKey2(3, sets);
  EXPECT_TRUE(sets.empty());
}

TEST_F(IndexFileTest, NewIndexFollowsTheUmask) {
  const mode_t old = ::umask(027);
  TQWIndexFile index(path, nullptr);
  MemorySource sample(SampleSets());
  const bool built = index.Build(sample);
  ::umask(old);
  ASSERT_TRUE(built);
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
}

TEST_F(IndexFileTest, BuildRefusedWhileAnotherWriterHoldsTheIndex) {
  BuildSample();
  TQWIndexFile index(path, nullptr);
  MemorySource other({{{1}, 1}});
  {
    FStream writer;
    ASSERT_TRUE(writer.Open(path.c_str(), 0, false));
    EXPECT_FALSE(index.Build(other));
    EXPECT_EQ(ReadWholeFile(path), SampleImage());
    EXPECT_EQ(index.LastSet(), 3);
  }
  EXPECT_TRUE(index.Build(other));
  EXPECT_EQ(index.LastSet(), 1);
}

// However Build fails, the old index stays byte for byte, no temporary file is left,
// and the object keeps answering from the old index.
TEST_F(IndexFileTest, FailedBuildKeepsTheOldIndex) {
  enum class Fault { SourceError, FailedWrite, FailedSync };
  for (Fault fault : {Fault::SourceError, Fault::FailedWrite, Fault::FailedSync}) {
    SCOPED_TRACE(static_cast<int>(fault));
    BuildSample();
    FaultFileSystem fs;
    fs.SetTornWrites(true);
    ScopedFileSystem installed(&fs);
    TQWIndexFile index(path, nullptr);
    MemorySource other({{{1}, 1}, {{2}, 1}, {{3}, 1}});
    if (fault == Fault::SourceError) {
      other.failingSet = 2;
      EXPECT_THROW(index.Build(other), quelbar::TBasicKeyValueDBDatasetError);
    } else {
      fs.FailAt(fault == Fault::FailedWrite ? FaultFileSystem::kWrite : FaultFileSystem::kSync, 1);
      EXPECT_FALSE(index.Build(other));
    }
    EXPECT_EQ(ReadWholeFile(path), SampleImage());
    EXPECT_EQ(FolderEntries(dir.path()), std::vector<std::string>{"Parameter.inx"});
    EXPECT_EQ(index.LastSet(), 3);
    std::vector<int> sets;
    EXPECT_TRUE(index.FindSets(7, sets));
  }
}

// A search whose reads fail says so, for each read it needs (directory records, the list
// count with a page behind it, and the entries of a list longer than that page); a
// damaged list reports nothing without counting as a failed read, and reading the header
// again starts over.
TEST_F(IndexFileTest, FailedReadsOfASearchAreReported) {
  PlainIndexReads plain;  // counts and fails the reads of the file
  WriteWholeFile(path, Patched(SampleImage(), 24, I32(5000)));  // component 7's list past the end
  std::vector<int> sets;
  {
    TQWIndexFile damaged(path, nullptr);
    EXPECT_FALSE(damaged.FindSets(7, sets));
    EXPECT_FALSE(damaged.ReadFailed());
  }
  std::vector<int> many;
  for (int n = 1; n <= 1000; ++n) many.push_back(n);
  const struct {
    const char* name;
    std::vector<MemorySet> sets;
    std::vector<int> found;
    int reads;
  } cases[] = {
      {"a short list", SampleSets(), {1, 1}, 2},
      {"a list longer than a page", std::vector<MemorySet>(1000, MemorySet({7}, 1)), many, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    {
      MemorySource source(c.sets);
      TQWIndexFile builder(path, nullptr);
      ASSERT_TRUE(builder.Build(source));
    }
    FaultFileSystem fs;
    ScopedFileSystem installed(&fs);
    for (int k = 1; k <= c.reads + 1; ++k) {
      SCOPED_TRACE(k);
      TQWIndexFile index(path, nullptr);
      fs.ResetCounts();
      fs.FailAt(FaultFileSystem::kRead, k);
      index.FindSets(7, sets);
      EXPECT_EQ(index.ReadFailed(), k <= c.reads);
      EXPECT_EQ(sets, (k <= c.reads ? std::vector<int>{} : c.found));
      fs.ResetCounts();
      ASSERT_TRUE(index.ReadHeader());
      EXPECT_FALSE(index.ReadFailed());
    }
  }
}

TEST_F(IndexFileTest, LookupIsABoundedBinarySearch) {
  PlainIndexReads plain;  // counts and fails the reads of the file
  MemorySet even({}, 1);
  for (int key = -100; key <= 100; key += 2) even.components.push_back(key);  // 101 records
  MemorySource source({even});
  {
    TQWIndexFile builder(path, nullptr);
    ASSERT_TRUE(builder.Build(source));
  }
  FaultFileSystem fs;
  ScopedFileSystem installed(&fs);
  TQWIndexFile index(path, nullptr);
  for (int key = -101; key <= 101; ++key) {
    fs.ResetCounts();
    const bool listed = index.LookupDirectory(key, 12, index.KeyCount()) != 0;
    EXPECT_EQ(listed, key % 2 == 0) << key;
    EXPECT_LE(fs.Count(FaultFileSystem::kRead), 7) << key;  // floor(log2(101)) + 1 records
  }
  // A directory of one record: exactly that record is read.
  fs.ResetCounts();
  EXPECT_NE(index.LookupDirectory(1, 12 + 8 * 101, 1), 0);
  EXPECT_EQ(fs.Count(FaultFileSystem::kRead), 1);
}

// The last steps of a lookup read the records left at once; every answer must be the
// one the record-by-record binary search gives, in order or not (a damaged directory).
TEST_F(IndexFileTest, LookupAnswersAsTheRecordByRecordSearch) {
  PlainIndexReads plain;  // counts and fails the reads of the file
  MemorySet many({}, 1);
  for (int key = 0; key < 3000; ++key) many.components.push_back(key * 3);  // 3000 records
  MemorySource source({many});
  {
    TQWIndexFile builder(path, nullptr);
    ASSERT_TRUE(builder.Build(source));
  }
  std::string image = ReadWholeFile(path);
  auto recordByRecord = [&image](int key, int count) -> std::int32_t {
    int low = 0, high = count - 1;
    while (low <= high) {
      const int middle = low + (high - low) / 2;
      const std::int32_t found = GetI32(image, 12 + 8 * static_cast<std::size_t>(middle));
      if (found == key) return std::max(GetI32(image, 16 + 8 * static_cast<std::size_t>(middle)), 0);
      if (found < key) low = middle + 1; else high = middle - 1;
    }
    return 0;
  };
  for (bool damaged : {false, true}) {
    SCOPED_TRACE(damaged ? "keys out of order" : "keys in order");
    if (damaged) {
      for (std::size_t r = 100; r < 3000; r += 7)  // swap neighbouring records
        std::swap_ranges(image.begin() + 12 + 8 * r, image.begin() + 20 + 8 * r, image.begin() + 20 + 8 * r);
      WriteWholeFile(path, image);
    }
    FaultFileSystem fs;
    ScopedFileSystem installed(&fs);
    TQWIndexFile index(path, nullptr);
    for (int key = -2; key <= 9002; ++key) {
      fs.ResetCounts();
      ASSERT_EQ(index.LookupDirectory(key, 12, 3000), recordByRecord(key, 3000)) << key;
      EXPECT_LE(fs.Count(FaultFileSystem::kRead), 4) << key;  // halving 3000 to 512, then one read
    }
  }
}

// A directory is tested only by its own count: an index without second keys still
// answers component lookups.
TEST_F(IndexFileTest, ComponentsFoundWithAnEmptySecondKeyDirectory) {
  WriteWholeFile(path, I32(1) + I32(1) + I32(0) + I32(5) + I32(44) + Zeros(24) + I32(1) + E(1, 1));
  TQWIndexFile index(path, nullptr);
  std::vector<int> sets;
  EXPECT_TRUE(index.FindSets(5, sets));
  EXPECT_EQ(sets, std::vector<int>{1});
}

// A small valid index: component 5 -> (2, 1); key 100 -> 2. Damaged copies of it must
// stay bounded and report nothing the file does not hold.
std::string Valid() {
  return I32(2) + I32(1) + I32(1) + I32(5) + I32(52) + I32(100) + I32(61) + Zeros(24) + I32(1) + E(2, 1) + I32(1) +
         I32(2);
}

struct DamagedIndex {
  const char* name;
  std::string bytes;
  bool headerValid;
  bool componentListed;
  bool key2Listed;
};

const std::vector<DamagedIndex>& DamagedIndexes() {
  static const std::vector<DamagedIndex> cases = {
      {"valid", Valid(), true, true, true},
      {"empty file", "", false, false, false},
      {"short header", I32(2) + I32(1), false, false, false},
      {"negative lastSet", Patched(Valid(), 0, I32(-1)), false, false, false},
      {"negative keyCount", Patched(Valid(), 4, I32(-1)), false, false, false},
      {"directories past the end", Patched(Valid(), 4, I32(1000)), false, false, false},
      {"huge key2Count", Patched(Valid(), 8, I32(0x7FFFFFFF)), false, false, false},
      {"list count past the end", Patched(Valid(), 52, I32(1000)), true, false, true},
      {"list count overflowing", Patched(Valid(), 52, I32(0x7FFFFFFF)), true, false, true},
      {"negative list count", Patched(Valid(), 52, I32(-3)), true, false, true},
      {"list offset past the end", Patched(Valid(), 16, I32(5000)), true, false, true},
      {"list offset into the header", Patched(Valid(), 16, I32(4)), true, false, true},
      {"negative list offset", Patched(Valid(), 16, I32(-52)), true, false, true},
      {"second-key list past the end", Patched(Valid(), 61, I32(3)), true, true, false},
      {"list cut short", Valid().substr(0, 60), true, false, false},
      {"list naming a set past lastSet", Patched(Valid(), 56, I32(3)), true, false, true},
      {"list naming set 0", Patched(Valid(), 56, I32(0)), true, false, true},
      {"second-key list longer than the sets covered", Patched(Valid() + I32(2) + I32(1), 61, I32(3)), true, true,
       false},
  };
  return cases;
}

TEST_F(IndexFileTest, DamagedFilesStayBounded) {
  for (const auto& c : DamagedIndexes()) {
    SCOPED_TRACE(c.name);
    WriteWholeFile(path, c.bytes);
    MemorySource source({{{5}, 100}, {{5}, 100}, {{5}, 100}});
    TQWIndexFile index(path, &source);
    EXPECT_EQ(index.LastSet(), c.headerValid ? 2 : 0);
    std::vector<int> sets;
    index.FindSets(5, sets);
    // A damaged index costs its lists, never the newer sets found by scanning.
    std::vector<int> expected = c.headerValid ? std::vector<int>{3} : std::vector<int>{1, 2, 3};
    if (c.componentListed) expected.insert(expected.begin(), 2);
    EXPECT_EQ(sets, expected);
    EXPECT_EQ(source.goToCalls, std::vector<int>{c.headerValid ? 3 : 1});
    index.FindByKey2(100, sets);
    expected = c.headerValid ? std::vector<int>{3} : std::vector<int>{1, 2, 3};
    if (c.key2Listed) expected.insert(expected.begin(), 2);
    EXPECT_EQ(sets, expected);

    if (!c.componentListed) {
      // Updates refuse a damaged list rather than rewrite it.
      index.AddEntry(5, {1, 1});
      EXPECT_FALSE(index.RemoveEntry(5, 2));
      EXPECT_EQ(ReadWholeFile(path), c.bytes);
    }
  }
}

// An addition that would leave a list longer than the sets it covers can hold (a list
// that already repeats a set) is refused, and the list keeps what it named.
TEST_F(IndexFileTest, AnAdditionThatWouldOverfillAListIsRefused) {
  // Set 1 twice under key 100, with lastSet 2: as many entries as sets covered.
  const std::string bytes = Patched(Valid(), 61, I32(2)) + I32(1);
  WriteWholeFile(path, Patched(bytes, 65, I32(1)));
  TQWIndexFile index(path, nullptr);
  std::vector<int> sets;
  index.FindByKey2(100, sets);
  ASSERT_EQ(sets, std::vector<int>{1});
  const std::string before = ReadWholeFile(path);
  EXPECT_FALSE(index.AddKey2Entry(100, 2));
  EXPECT_EQ(ReadWholeFile(path), before);
  index.FindByKey2(100, sets);
  EXPECT_EQ(sets, std::vector<int>{1});
}

TEST_F(IndexFileTest, AddEntryThatChangesNothing) {
  BuildSample();
  const struct {
    const char* name;
    int key;
    TQWIndexEntry entry;
    bool result;
  } cases[] = {
      {"set above lastSet", 9, {4, 1}, true},
      {"component without a list", 8, {2, 1}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TQWIndexFile index(path, nullptr);
    EXPECT_EQ(index.AddEntry(c.key, c.entry), c.result);
    EXPECT_EQ(ReadWholeFile(path), SampleImage());
  }
  TQWIndexFile index(path, nullptr);
  EXPECT_TRUE(index.AddKey2Entry(200, 4));   // above lastSet
  EXPECT_TRUE(index.AddKey2Entry(200, 3));   // already listed
  EXPECT_FALSE(index.AddKey2Entry(300, 2));  // no list
  EXPECT_EQ(ReadWholeFile(path), SampleImage());
}

TEST_F(IndexFileTest, AddEntryAppendsTheListAndRepointsTheRecord) {
  BuildSample();
  TQWIndexFile index(path, nullptr);
  ASSERT_TRUE(index.AddEntry(9, {2, 1}));
  // Record of component 9 is the third: its offset field is at 12 + 16 + 4.
  // The new entry takes its place in set order, as in a built list.
  std::string expected = Patched(SampleImage(), 32, I32(129)) + I32(3) + E(1, 3) + E(2, 1) + E(3, 2);
  EXPECT_EQ(ReadWholeFile(path), expected);
  ASSERT_TRUE(index.AddKey2Entry(200, 2));
  // Record of key 200 is the second of the second-key directory: offset field at 48.
  expected = Patched(expected, 48, I32(148)) + I32(2) + I32(2) + I32(3);
  EXPECT_EQ(ReadWholeFile(path), expected);

  std::vector<TQWIndexEntry> entries;
  ASSERT_TRUE(index.Find(9, 0, entries));
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[1].setNumber, 2);
  EXPECT_EQ(entries[1].componentCount, 1);
  std::vector<int> sets;
  index.FindByKey2(200, sets);
  EXPECT_EQ(sets, (std::vector<int>{2, 3}));
}

// A listed set whose component count changed (its number reused, its content
// replaced) gets the new count in every entry of the list; an exact search filters by it.
TEST_F(IndexFileTest, AddEntryCorrectsTheCountOfAListedSet) {
  BuildSample();
  TQWIndexFile index(path, nullptr);
  ASSERT_TRUE(index.AddEntry(7, {1, 2}));
  EXPECT_EQ(ReadWholeFile(path), Patched(SampleImage(), 24, I32(129)) + I32(2) + E(1, 2) + E(1, 2));
  std::vector<TQWIndexEntry> entries;
  EXPECT_TRUE(index.Find(7, 2, entries));
  EXPECT_FALSE(index.Find(7, 3, entries));
}

// Lists that would start past the largest offset cannot be reached: no index, whatever
// the file's size.
TEST_F(IndexFileTest, HeaderWhoseListsStartPastTheOffsetRangeIsNoIndex) {
  WriteWholeFile(path, I32(3) + I32(0x10000000) + I32(1));
  ASSERT_EQ(::truncate(path.c_str(), 0x80000100LL), 0);  // sparse
  MemorySource source({{{5}, 100}});
  TQWIndexFile index(path, &source);
  EXPECT_EQ(index.LastSet(), 0);
  EXPECT_TRUE(index.Unreadable());
  std::vector<int> sets;
  index.FindByKey2(100, sets);
  EXPECT_EQ(sets, std::vector<int>{1});
  EXPECT_FALSE(index.AddKey2Entry(100, 1));
}

TEST_F(IndexFileTest, RemoveEntryRewritesTheListInPlace) {
  BuildSample();
  TQWIndexFile index(path, nullptr);
  // Set 1 is held twice in the list of 7: both go, the key stays with an empty list.
  ASSERT_TRUE(index.RemoveEntry(7, 1));
  std::string expected = Patched(SampleImage(), 85, I32(0));
  EXPECT_EQ(ReadWholeFile(path), expected);
  EXPECT_NE(index.LookupDirectory(7, 12, index.KeyCount()), 0);
  std::vector<int> sets;
  EXPECT_FALSE(index.FindSets(7, sets));

  ASSERT_TRUE(index.RemoveEntry(9, 1));
  expected = Patched(expected, 99, I32(1) + E(3, 2));
  EXPECT_EQ(ReadWholeFile(path), expected);

  EXPECT_TRUE(index.RemoveEntry(9, 2));   // not listed: unchanged
  EXPECT_FALSE(index.RemoveEntry(8, 1));  // no list
  ASSERT_TRUE(index.RemoveKey2Entry(100, 1));
  expected = Patched(expected, 113, I32(0));
  EXPECT_TRUE(index.RemoveKey2Entry(200, 1));
  EXPECT_FALSE(index.RemoveKey2Entry(300, 1));
  EXPECT_EQ(ReadWholeFile(path), expected);
}

TEST_F(IndexFileTest, UpdatesOfAMissingIndex) {
  TQWIndexFile index(path, nullptr);
  EXPECT_TRUE(index.AddEntry(1, {1, 1}));
  EXPECT_TRUE(index.AddKey2Entry(1, 1));
  EXPECT_FALSE(index.RemoveEntry(1, 1));
  EXPECT_FALSE(index.RemoveKey2Entry(1, 1));
  EXPECT_FALSE(std::filesystem::exists(path));
}

// An update reads the header again under its lock: here another object rebuilt the
// index with a larger component directory, which moved the second-key directory.
// An object made while there was no index adds to one built since: the index now
// covers the set, so no scan would find it.
TEST_F(IndexFileTest, UpdateOfAnIndexBuiltAfterTheObject) {
  TQWIndexFile early(path, nullptr);
  BuildSample();  // covers set 2, which holds nothing yet
  ASSERT_TRUE(early.AddEntry(9, {2, 1}));
  TQWIndexFile reader(path, nullptr);
  std::vector<int> sets;
  reader.FindSets(9, sets);
  EXPECT_EQ(sets, (std::vector<int>{1, 2, 3}));
}

TEST_F(IndexFileTest, UpdateFollowsAnIndexRebuiltMeanwhile) {
  BuildSample();
  TQWIndexFile stale(path, nullptr);
  TQWIndexFile rebuilder(path, nullptr);
  MemorySource grown({{{1, 7, 9}, 100}, {{9}, 50}, {{9, 3}, 200}});
  ASSERT_TRUE(rebuilder.Build(grown));
  ASSERT_TRUE(stale.AddKey2Entry(200, 2));
  std::vector<int> sets;
  rebuilder.FindByKey2(200, sets);
  EXPECT_EQ(sets, (std::vector<int>{2, 3}));
  EXPECT_EQ(stale.KeyCount(), 4);
}

TEST_F(IndexFileTest, UpdateRefusedWhileAnotherWriterHoldsTheIndex) {
  BuildSample();
  TQWIndexFile index(path, nullptr);
  FStream writer;
  ASSERT_TRUE(writer.Open(path.c_str(), 2, false));
  EXPECT_FALSE(index.AddEntry(9, {2, 1}));
  EXPECT_FALSE(index.RemoveEntry(9, 1));
  EXPECT_EQ(ReadWholeFile(path), SampleImage());
}

TEST_F(IndexFileTest, UpdateRefusedPastThe32BitOffsetLimit) {
  BuildSample();
  ASSERT_EQ(::truncate(path.c_str(), 0x7FFFFFFF - 10), 0);  // sparse
  TQWIndexFile index(path, nullptr);
  ASSERT_EQ(index.LastSet(), 3);
  EXPECT_FALSE(index.AddEntry(9, {2, 1}));
  EXPECT_EQ(std::filesystem::file_size(path), 0x7FFFFFFFu - 10);
  EXPECT_TRUE(index.RemoveEntry(9, 1));  // in place: still allowed
}

// A failed write or flush of AddEntry leaves the directory on the old list as long as
// the new one may not be on disk; the failure is reported.
TEST_F(IndexFileTest, FailedAddEntryNeverPointsAtUnflushedBytes) {
  const struct {
    int failWrite;
    int failSync;
    bool newListVisible;
  } cases[] = {
      {1, 0, false},  // count of the new list
      {2, 0, false},  // entries of the new list
      {0, 1, false},  // flush of the new list: the record must not move
      {3, 0, false},  // the record itself
      {0, 2, true},   // flush of the record: written, but not known to be durable
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "write " << c.failWrite << " sync " << c.failSync);
    BuildSample();
    {
      FaultFileSystem fs;
      fs.SetTornWrites(true);
      fs.FailAt(FaultFileSystem::kWrite, c.failWrite);
      fs.FailAt(FaultFileSystem::kSync, c.failSync);
      ScopedFileSystem installed(&fs);
      TQWIndexFile index(path, nullptr);
      EXPECT_FALSE(index.AddEntry(9, {2, 1}));
    }
    TQWIndexFile reader(path, nullptr);
    std::vector<int> sets;
    reader.FindSets(9, sets);
    EXPECT_EQ(sets, (c.newListVisible ? std::vector<int>{1, 2, 3} : std::vector<int>{1, 3}));
    EXPECT_EQ(ReadWholeFile(path).substr(0, 129),
              c.newListVisible ? Patched(SampleImage(), 32, I32(129)) : SampleImage());
  }
}

// Everything the searches of an index say, in one text: header, lookups of every key
// with every filter, second keys, systems exact and not, groups, and failed reads.
std::string EverySearch(TQWIndexFile& index) {
  std::ostringstream out;
  out << "last " << index.LastSet() << " keys " << index.KeyCount() << " " << index.Key2Count() << " unreadable "
      << index.Unreadable() << "\n";
  std::vector<TQWIndexEntry> entries;
  std::vector<int> sets;
  for (int key = -1; key <= 12; ++key) {
    for (int filter = 0; filter <= 3; ++filter) {
      out << index.Find(key, filter, entries) << ":";
      for (const TQWIndexEntry& e : entries) out << " " << e.setNumber << "/" << int(e.componentCount);
      out << "\n";
    }
  }
  for (int key2 : {0, 1, 2, 3, 100, 200}) {
    index.FindByKey2(key2, sets);
    out << "key2 " << key2 << ":";
    for (int n : sets) out << " " << n;
    out << "\n";
  }
  const std::vector<std::vector<int>> systems = {{5}, {1, 2}, {2, 3}, {1, 2, 3}, {3, 9}, {7, 9}, {7, 7}, {4, 5, 6}};
  for (const auto& system : systems) {
    for (bool exact : {true, false}) {
      out << "system " << index.FindSystems(system, sets, exact) << ":";
      for (int n : sets) out << " " << n;
      out << "\n";
    }
  }
  const std::vector<quelbar::STLVector> groups = {{1, 2, 3}, {4, 5, 9}, {7}};
  for (const auto& [low, high] : std::vector<std::pair<int, int>>{{1, 0}, {2, 2}, {1, 3}, {3, 3}}) {
    index.FindByGroups(groups, sets, low, high);
    out << "groups " << low << "-" << high << ":";
    for (int n : sets) out << " " << n;
    out << "\n";
  }
  out << "failed " << index.ReadFailed() << "\n";
  return out.str();
}

// A built index of many sets over keys 1..9, and damaged copies of it (each list its
// own size; key 1 is in most sets).
constexpr int kComparedSets = 1500;

std::vector<std::pair<std::string, std::string>> IndexesToCompare(const std::string& path) {
  std::vector<std::pair<std::string, std::string>> indexes;
  for (const DamagedIndex& c : DamagedIndexes()) indexes.push_back({c.name, c.bytes});
  indexes.push_back({"sample", SampleImage()});
  std::mt19937 random(20);
  std::vector<MemorySet> sets;
  for (int n = 1; n <= kComparedSets; ++n) {
    std::vector<int> components;
    if (n % 3 != 0) components.push_back(1);  // a list longer than a page
    for (int k = 0; k < 1 + int(random() % 3); ++k) components.push_back(1 + int(random() % 9));
    sets.push_back({components, 1 + int(random() % 3)});
  }
  {
    MemorySource source(sets);
    TQWIndexFile builder(path, nullptr);
    EXPECT_TRUE(builder.Build(source));
  }
  const std::string built = ReadWholeFile(path);
  indexes.push_back({"built", built});
  const std::int32_t lists = 36 + 8 * (GetI32(built, 4) + GetI32(built, 8));
  std::string swapped = built;  // directory records out of order
  std::swap_ranges(swapped.begin() + 12, swapped.begin() + 20, swapped.begin() + 20);
  indexes.push_back({"records swapped", swapped});
  indexes.push_back({"a list past the end", Patched(built, 20, I32(static_cast<std::int32_t>(built.size())))});
  indexes.push_back({"a huge list count", Patched(built, static_cast<std::size_t>(lists), I32(0x7FFFFFF0))});
  indexes.push_back({"a list into the directory", Patched(built, 28, I32(12))});
  indexes.push_back({"entries out of order", Patched(built, static_cast<std::size_t>(lists) + 4, I32(1499))});
  indexes.push_back({"cut in a list", built.substr(0, built.size() - 7)});
  return indexes;
}

// A search that opens the index in a settled state met before answers from the bytes
// the process read then, with no read of its own, and says what reading the file says;
// so does one that finds its name in that state, without an open.
TEST_F(IndexFileTest, AnIndexKeptInMemoryAnswersAsTheFile) {
  for (const auto& [name, bytes] : IndexesToCompare(path)) {
    SCOPED_TRACE(name);
    WriteWholeFile(path, bytes);
    LetTheClockPassTheLastChange();
    // Sets above any of the indexes, found by scanning either way.
    std::vector<MemorySet> sets(kComparedSets, MemorySet({}, 0));
    sets.push_back({{1, 2}, 1});
    sets.push_back({{9}, 100});
    MemorySource source(sets);
    std::string fromTheFile;
    {
      PlainIndexReads plain;
      TQWIndexFile index(path, &source);
      fromTheFile = EverySearch(index);
    }
    { TQWIndexFile meetsTheState(path, &source); }
    FaultFileSystem fs;
    ScopedFileSystem installed(&fs);
    TQWIndexFile index(path, &source);  // reads the file once, whole
    fs.ResetCounts();
    EXPECT_EQ(EverySearch(index), fromTheFile);
    EXPECT_EQ(fs.Count(FaultFileSystem::kRead), 0);
    // The name is in the remembered state: the file is not even opened.
    TQWIndexFile byName(path, &source);
    EXPECT_EQ(EverySearch(byName), fromTheFile);
    EXPECT_EQ(fs.Count(FaultFileSystem::kOpen), 0);
    EXPECT_EQ(fs.Count(FaultFileSystem::kRead), 0);
  }
}

// The image answers only for the state it was read in: a change in place that keeps
// the size and the inode, or another file renamed over the name, is read anew, before
// and after the clock has passed it.
TEST_F(IndexFileTest, AnIndexKeptInMemoryIsReadAgainOnceTheFileChanged) {
  auto setsOf7 = [this] {
    TQWIndexFile index(path, nullptr);
    std::vector<int> sets;
    index.FindSets(7, sets);
    return sets;
  };
  auto keepTheImage = [&] {
    LetTheClockPassTheLastChange();
    setsOf7();
    setsOf7();
    FaultFileSystem fs;
    ScopedFileSystem installed(&fs);
    EXPECT_EQ(setsOf7(), (std::vector<int>{1, 1}));
    EXPECT_EQ(fs.Count(FaultFileSystem::kRead), 0) << "the image is kept";
  };
  struct stat before {};
  BuildSample();
  ASSERT_EQ(::stat(path.c_str(), &before), 0);
  keepTheImage();
  // Component 7's first entry names set 3 now: same size, same inode.
  ASSERT_TRUE(WriteAt(path, 89, I32(3)));
  struct stat after {};
  ASSERT_EQ(::stat(path.c_str(), &after), 0);
  ASSERT_EQ(after.st_ino, before.st_ino);
  ASSERT_EQ(after.st_size, before.st_size);
  EXPECT_EQ(setsOf7(), (std::vector<int>{3, 1}));
  LetTheClockPassTheLastChange();
  EXPECT_EQ(setsOf7(), (std::vector<int>{3, 1}));
  EXPECT_EQ(setsOf7(), (std::vector<int>{3, 1}));

  BuildSample();
  keepTheImage();
  WriteWholeFile(path + ".new", Patched(SampleImage(), 89, I32(2)));
  ASSERT_EQ(std::rename((path + ".new").c_str(), path.c_str()), 0);
  EXPECT_EQ(setsOf7(), (std::vector<int>{2, 1}));
  LetTheClockPassTheLastChange();
  EXPECT_EQ(setsOf7(), (std::vector<int>{2, 1}));
  EXPECT_EQ(setsOf7(), (std::vector<int>{2, 1}));
}

// A hand-made index over sets 1 to lastSet: lists of components 1 to 5 and of second keys
// 1 to 3, most in set order, some not, some naming a set twice with another count or
// naming sets above the index, and now and then a damaged word (a count, an offset).
std::string RandomIndex(std::mt19937& random, std::int32_t lastSet) {
  auto pick = [&random](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
  auto list = [&](bool components) {
    std::vector<std::pair<std::int32_t, std::uint8_t>> entries;
    const int count = pick(3) == 0 ? pick(80) : pick(8);
    const std::uint8_t counts[] = {1, 2, 3, 4, 255};
    for (int i = 0; i < count; ++i) entries.push_back({1 + pick(lastSet + 3), counts[pick(5)]});
    const bool inOrder = pick(4) != 0;
    if (!entries.empty() && pick(4) == 0) entries.push_back({entries[std::size_t(pick(count))].first, counts[pick(5)]});
    if (inOrder) std::stable_sort(entries.begin(), entries.end(), [](auto& a, auto& b) { return a.first < b.first; });
    std::string bytes = I32(static_cast<std::int32_t>(entries.size()));
    for (const auto& [n, c] : entries) bytes += components ? E(n, c) : I32(n);
    return bytes;
  };
  const std::vector<int> keys = {1, 2, 3, 4, 5};
  const std::vector<int> keys2 = {1, 2, 3};
  std::string directories;
  std::string lists;
  std::int32_t at = 36 + 8 * static_cast<std::int32_t>(keys.size() + keys2.size());
  for (bool components : {true, false}) {
    for (int key : components ? keys : keys2) {
      const std::string bytes = list(components);
      directories += I32(key) + I32(at);
      lists += bytes;
      at += static_cast<std::int32_t>(bytes.size());
    }
  }
  std::string image = I32(lastSet) + I32(static_cast<std::int32_t>(keys.size())) +
                      I32(static_cast<std::int32_t>(keys2.size())) + directories + Zeros(24) + lists;
  if (pick(4) == 0) {
    const std::int32_t values[] = {0, 3, -1, 1000, 0x7FFFFFF0, 1 + pick(lastSet + 3)};
    image = Patched(image, 12 + std::size_t(pick(static_cast<int>(image.size()) - 15)), I32(values[pick(6)]));
  }
  return image;
}

// The indexes the search of a system with a second key is compared over: the built and
// damaged ones and sixty hand-made ones, dealt round into groups that run as tests of
// their own, none of them long.
class SecondKeySearchTest : public IndexFileTest, public ::testing::WithParamInterface<int> {
 public:
  static constexpr int kGroups = 6;

 protected:
  static constexpr std::int32_t kRandomLastSet = 20;

  std::vector<std::pair<std::string, std::string>> Indexes() {
    std::vector<std::pair<std::string, std::string>> all = IndexesToCompare(path);
    std::mt19937 random(42);
    for (int i = 0; i < 60; ++i) all.push_back({"random " + std::to_string(i), RandomIndex(random, kRandomLastSet)});
    std::vector<std::pair<std::string, std::string>> group;
    for (std::size_t i = static_cast<std::size_t>(GetParam()); i < all.size(); i += kGroups) group.push_back(all[i]);
    return group;
  }
};

// The search of a system with a second key in one pass finds what FindSystems and
// FindByKey2 find in common, and reads as they read: over built, damaged and hand-made
// indexes, with sets above the index, from the file and from an image, and with each
// read of the file failing in turn.
TEST_P(SecondKeySearchTest, SystemWithSecondKeyFindsWhatBothSearchesFindInCommon) {
  const std::vector<std::pair<std::string, std::string>> indexes = Indexes();
  // Sets above the indexes: components repeated or not, several second keys, some of
  // them named by the hand-made lists too.
  auto sourceOver = [](std::int32_t covered) {
    std::vector<MemorySet> sets(std::size_t(covered), MemorySet({}, 0));
    sets.push_back({{1, 2}, 1});
    sets.push_back({{9}, 100});
    sets.push_back({{2, 2, 3}, 2, {2, 3}});
    sets.push_back({{1, 2, 3, 4}, 3});
    sets.push_back({{3}, 2});
    return MemorySource(sets);
  };
  std::vector<std::vector<int>> systems;
  for (int a = 1; a <= 6; ++a) {
    systems.push_back({a});
    for (int b = a; b <= 6; ++b) systems.push_back({b, a});
  }
  systems.push_back({1, 2, 3});
  systems.push_back({3, 2, 2});
  systems.push_back({1, 2, 3, 4});
  systems.push_back({});
  const std::vector<std::optional<int>> keys2 = {std::nullopt, 0, 1, 2, 3, 100, 7};

  struct Answer {
    bool found;
    std::vector<int> sets;
    bool failed;
    bool operator==(const Answer&) const = default;
  };
  auto inOnePass = [](TQWIndexFile& index, const std::vector<int>& system, bool exact, std::optional<int> key2) {
    Answer answer;
    answer.found = index.FindSystemsWithKey2(system, exact, key2, answer.sets);
    answer.failed = index.ReadFailed();
    return answer;
  };
  auto bothSearches = [](TQWIndexFile& index, const std::vector<int>& system, bool exact, std::optional<int> key2) {
    Answer answer;
    TQWIndexFile::NewerSetsSnapshot snapshot(index);
    index.FindSystems(system, answer.sets, exact);
    if (key2) {
      std::vector<int> byKey2;
      std::vector<int> common;
      index.FindByKey2(*key2, byKey2);
      quelbar::IntersectSorted(answer.sets, byKey2, common);
      answer.sets = common;
    }
    answer.found = !answer.sets.empty();
    answer.failed = index.ReadFailed();
    return answer;
  };
  auto print = [](const Answer& a) {
    std::ostringstream out;
    out << a.found << " " << a.failed << ":";
    for (int n : a.sets) out << " " << n;
    return out.str();
  };

  for (const auto& [name, bytes] : indexes) {
    SCOPED_TRACE(name);
    WriteWholeFile(path, bytes);
    MemorySource source = sourceOver(name.starts_with("random") ? kRandomLastSet : kComparedSets);
    for (bool fromImage : {false, true}) {
      SCOPED_TRACE(fromImage ? "image" : "file");
      std::optional<PlainIndexReads> plain;
      if (fromImage) {
        LetTheClockPassTheLastChange();
        TQWIndexFile meetsTheState(path, &source);
      } else {
        plain.emplace();
      }
      TQWIndexFile onePass(path, &source);
      TQWIndexFile both(path, &source);
      // The sets above the index read once for all the searches, as a location's search does.
      TQWIndexFile::NewerSetsSnapshot onePassSnapshot(onePass);
      TQWIndexFile::NewerSetsSnapshot bothSnapshot(both);
      FaultFileSystem fs;
      ScopedFileSystem installed(&fs);
      for (const auto& system : systems) {
        for (bool exact : {true, false}) {
          for (const std::optional<int>& key2 : keys2) {
            SCOPED_TRACE(::testing::PrintToString(system) + (exact ? " exact, key2 " : " inclusive, key2 ") +
                         (key2 ? std::to_string(*key2) : "none"));
            const Answer expected = bothSearches(both, system, exact, key2);
            ASSERT_EQ(print(inOnePass(onePass, system, exact, key2)), print(expected));
          }
        }
      }
      if (fromImage) {
        EXPECT_EQ(fs.Count(FaultFileSystem::kRead), 0) << "answered from the image";
      }
    }
    // Each read of the file failing in turn: the lists the searches read come in the
    // same order both ways.
    PlainIndexReads plain;
    for (int k = 1; k <= 8; ++k) {
      SCOPED_TRACE("read " + std::to_string(k) + " fails");
      for (const auto& [system, key2] : std::vector<std::pair<std::vector<int>, int>>{{{1, 2}, 1}, {{3}, 2}}) {
        Answer answers[2];
        for (int way = 0; way < 2; ++way) {
          FaultFileSystem fs;
          ScopedFileSystem installed(&fs);
          TQWIndexFile index(path, &source);
          fs.ResetCounts();
          fs.FailAt(FaultFileSystem::kRead, k);
          answers[way] = way == 0 ? inOnePass(index, system, false, key2) : bothSearches(index, system, false, key2);
        }
        EXPECT_EQ(print(answers[0]), print(answers[1]));
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Indexes, SecondKeySearchTest, ::testing::Range(0, SecondKeySearchTest::kGroups),
                         [](const ::testing::TestParamInfo<int>& info) { return "group_" + std::to_string(info.param); });

// That a long list of an image is in set order is remembered with the image, never
// with the file: changed in place to the same size and inode, and settled again, the
// list out of order is found so and intersected plainly.
TEST_F(IndexFileTest, ListOrderFoundInAnImageHoldsOnlyForThatImage) {
  // Set 50 alone carries second key 2: its list drives, set 50 is looked up in component
  // 1's list of 100 entries.
  std::vector<MemorySet> sets;
  for (int n = 1; n <= 100; ++n) sets.push_back({{1}, n == 50 ? 2 : 1});
  MemorySource source(sets);
  ASSERT_TRUE(TQWIndexFile(path, nullptr).Build(source));
  const std::int32_t entries = GetI32(ReadWholeFile(path), 16) + 4;  // component 1's list
  auto search = [&] {
    LetTheClockPassTheLastChange();
    { TQWIndexFile meetsTheState(path, &source); }
    TQWIndexFile index(path, &source);
    std::vector<int> found;
    index.FindSystemsWithKey2({1}, true, 2, found);
    return found;
  };
  EXPECT_EQ(search(), std::vector<int>{50});
  EXPECT_EQ(search(), std::vector<int>{50});
  // Sets 50 and 90 change places: a lookup of set 50 that takes the list for ordered
  // ends at set 90.
  struct stat before {};
  ASSERT_EQ(::stat(path.c_str(), &before), 0);
  ASSERT_TRUE(WriteAt(path, entries + 5 * 49, I32(90)));
  ASSERT_TRUE(WriteAt(path, entries + 5 * 89, I32(50)));
  struct stat after {};
  ASSERT_EQ(::stat(path.c_str(), &after), 0);
  ASSERT_EQ(after.st_ino, before.st_ino);
  ASSERT_EQ(after.st_size, before.st_size);
  EXPECT_EQ(search(), std::vector<int>{50});
  EXPECT_EQ(search(), std::vector<int>{50});
}

void IndexFileTest::RememberSample() {
  BuildSample();
  LetTheClockPassTheLastChange();
  { TQWIndexFile meetsTheState(path, nullptr); }
  { TQWIndexFile readsTheState(path, nullptr); }
}

// An index read by its name, the file left closed, still opens the file to update it.
TEST_F(IndexFileTest, AnIndexReadByItsNameOpensTheFileForAnUpdate) {
  RememberSample();
  FaultFileSystem fs;
  ScopedFileSystem installed(&fs);
  TQWIndexFile index(path, nullptr);
  ASSERT_EQ(fs.Count(FaultFileSystem::kOpen), 0);
  ASSERT_TRUE(index.AddEntry(9, {2, 1}));
  EXPECT_GT(fs.Count(FaultFileSystem::kOpen), 0);
  EXPECT_EQ(ReadWholeFile(path), Patched(SampleImage(), 32, I32(129)) + I32(3) + E(1, 3) + E(2, 1) + E(3, 2));
  std::vector<int> found;
  index.FindSets(9, found);
  EXPECT_EQ(found, (std::vector<int>{1, 2, 3}));
}

// The sharing rules are those of an open: an answer from the remembered bytes makes
// none, so another open that keeps readers out refuses the plain read only. It cannot
// change the bytes without giving the name another state.
TEST_F(IndexFileTest, AnExclusiveOpenElsewhereRefusesOnlyThePlainRead) {
  RememberSample();
  FStream exclusive;
  ASSERT_TRUE(exclusive.Open(path.c_str(), 3, false));
  std::vector<int> sets;
  {
    TQWIndexFile remembered(path, nullptr);
    EXPECT_FALSE(remembered.Unreadable());
    remembered.FindSets(7, sets);
    EXPECT_EQ(sets, (std::vector<int>{1, 1}));
  }
  PlainIndexReads plain;
  TQWIndexFile refused(path, nullptr);
  EXPECT_TRUE(refused.Unreadable());
  EXPECT_EQ(refused.LastSet(), 0);
}

// Any change to the file gives the name another state, whose bytes the process does
// not hold: the next search opens the file and finds what it holds now, and only once
// that state has settled and been read is the file left closed again.
TEST_F(IndexFileTest, ANameWhoseStateChangedIsOpenedAgain) {
  struct Change {
    const char* name;
    std::function<void(const std::string&)> apply;
    std::vector<int> setsOf7;
  };
  const std::vector<Change> changes = {
      {"written in place, same size", [](const std::string& p) { ASSERT_TRUE(WriteAt(p, 89, I32(3))); }, {3, 1}},
      {"another file renamed over it",
       [](const std::string& p) {
         WriteWholeFile(p + ".new", Patched(SampleImage(), 89, I32(2)));
         ASSERT_EQ(std::rename((p + ".new").c_str(), p.c_str()), 0);
       },
       {2, 1}},
      {"touched", [](const std::string& p) { ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), nullptr, 0), 0); }, {1, 1}},
  };
  auto setsOf7 = [this](long& opens) {
    FaultFileSystem fs;
    ScopedFileSystem installed(&fs);
    TQWIndexFile index(path, nullptr);
    std::vector<int> sets;
    index.FindSets(7, sets);
    opens = fs.Count(FaultFileSystem::kOpen);
    return sets;
  };
  for (const Change& change : changes) {
    SCOPED_TRACE(change.name);
    BuildSample();
    LetTheClockPassTheLastChange();
    long opens = 0;
    setsOf7(opens);
    setsOf7(opens);
    ASSERT_EQ(setsOf7(opens), (std::vector<int>{1, 1}));
    ASSERT_EQ(opens, 0) << "the remembered state";
    change.apply(path);
    EXPECT_EQ(setsOf7(opens), change.setsOf7);
    EXPECT_EQ(opens, 1);
    // Settled, the new state is met, then read whole.
    LetTheClockPassTheLastChange();
    EXPECT_EQ(setsOf7(opens), change.setsOf7);
    EXPECT_EQ(setsOf7(opens), change.setsOf7);
    EXPECT_EQ(setsOf7(opens), change.setsOf7);
    EXPECT_EQ(opens, 0) << "the new state, remembered";
  }
}

}  // namespace

// Extend lays the new image out straight from the old one's lists; it must write what
// Build writes from all the sets: keys of newer sets before, between, on and after the
// covered keys, a key twice in one set, sets without components or with a saturated
// count, second keys of 0 and several second keys for newer sets, a covered set whose
// count byte in the old image is no longer the one Build gives. Each split of the sets
// into covered and newer.
TEST(IndexExtendTest, ExtendWritesWhatBuildWritesFromAllTheSets) {
  struct KeepsEmptySets : TQWIndexFile {
    explicit KeepsEmptySets(const std::string& path) : TQWIndexFile(path, nullptr) { skipSetsWithoutKey2 = false; }
  };
  std::vector<int> saturated(300);
  std::iota(saturated.begin(), saturated.end(), 40);
  const std::vector<MemorySet> sets = {
      MemorySet({10, 20}, 3),  MemorySet({20}, 0),         MemorySet({}, 5),        MemorySet({30, 30, 10}, 3),
      MemorySet({-7, 25}, -2), MemorySet({5}, 9, {9, 1}),  MemorySet(saturated, 4), MemorySet({20, 1000}, 0),
      MemorySet({1}, 7),       MemorySet({15, 35}, 3, {3, 11}), MemorySet({}, 0),   MemorySet({-100, 10, 2000}, 12),
  };
  TempDir dir;
  const std::string full = dir.File("full.inx");
  {
    MemorySource all(sets);
    ASSERT_TRUE(KeepsEmptySets(full).Build(all));
  }
  const std::string expected = ReadWholeFile(full);
  for (std::size_t covered = 0; covered <= sets.size(); ++covered) {
    SCOPED_TRACE("covered sets: " + std::to_string(covered));
    // Only sets with one second key can be covered; Extend refuses other images.
    const bool oneKey2Each = std::all_of(sets.begin(), sets.begin() + static_cast<std::ptrdiff_t>(covered),
                                         [](const MemorySet& s) { return s.key2Set.empty(); });
    const std::string path = dir.File("extended" + std::to_string(covered) + ".inx");
    {
      MemorySource first(std::vector<MemorySet>(sets.begin(), sets.begin() + static_cast<std::ptrdiff_t>(covered)));
      ASSERT_TRUE(KeepsEmptySets(path).Build(first));
    }
    std::string image = ReadWholeFile(path);
    // A count byte that no longer matches: Extend recounts it as Build would.
    if (covered > 0 && GetI32(image, 4) > 0) image[static_cast<std::size_t>(GetI32(image, 16)) + 8] ^= 0x40;
    KeepsEmptySets index(path);
    MemorySource all(sets);
    const TQWIndexFile::ExtendResult result = index.Extend(image, all);
    if (!oneKey2Each) {
      EXPECT_EQ(result, TQWIndexFile::ExtendResult::kNotApplicable);
      continue;
    }
    ASSERT_EQ(result, TQWIndexFile::ExtendResult::kWritten);
    EXPECT_EQ(ReadWholeFile(path), expected);
    EXPECT_EQ(index.TakeWrittenImage(), expected);
  }
}

// Extend takes only an image whose entries could be Build's: every covered set in one
// second-key list, entries within the covered sets and in set order. Any other is left
// to a rebuild from the sets, and nothing is written.
TEST(IndexExtendTest, EntriesBuildWouldNotWriteAreNotExtended) {
  struct KeepsEmptySets : TQWIndexFile {
    explicit KeepsEmptySets(const std::string& path) : TQWIndexFile(path, nullptr) { skipSetsWithoutKey2 = false; }
  };
  const std::vector<MemorySet> sets = {MemorySet({10, 20}, 3), MemorySet({20}, 0), MemorySet({}, 5),
                                       MemorySet({30, 30, 10}, 3), MemorySet({20, 40}, 3)};
  TempDir dir;
  const std::string path = dir.File("covered.inx");
  {
    MemorySource first(std::vector<MemorySet>(sets.begin(), sets.begin() + 4));
    ASSERT_TRUE(KeepsEmptySets(path).Build(first));
  }
  const std::string built = ReadWholeFile(path);
  // The lists: components 10: sets 1, 4; 20: sets 1, 2; 30: sets 4, 4; equations 0: set
  // 2; 3: sets 1, 4; 5: set 3. Entry i of the list of the directory record r.
  ASSERT_EQ(GetI32(built, 4), 3);
  ASSERT_EQ(GetI32(built, 8), 3);
  auto entry = [&](std::size_t r, std::size_t i) {
    const auto list = static_cast<std::size_t>(GetI32(built, 12 + 8 * r + 4));
    return list + 4 + (r < 3 ? 5 : 4) * i;
  };
  struct Case {
    const char* what;
    std::vector<std::pair<std::size_t, std::int32_t>> words;  // where, what
  };
  const std::vector<Case> cases = {
      {"an equation entry names a set another names", {{entry(5, 0), 1}}},
      {"an equation list names a set twice", {{entry(4, 1), 1}}},
      {"an equation entry names a set past the covered ones", {{entry(5, 0), 5}}},
      {"an equation entry names set 0", {{entry(3, 0), 0}}},
      {"a component entry names set 0", {{entry(0, 0), 0}}},
      {"a component entry names a set past the covered ones", {{entry(2, 1), 5}}},
      {"component entries out of set order", {{entry(0, 0), 4}, {entry(0, 1), 1}}},
      {"the header covers one set more", {{0, 5}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string image = built;
    for (const auto& [at, word] : c.words) image.replace(at, 4, I32(word));
    WriteWholeFile(path, built);
    KeepsEmptySets index(path);
    MemorySource all(sets);
    EXPECT_EQ(index.Extend(image, all), TQWIndexFile::ExtendResult::kNotApplicable);
    EXPECT_EQ(index.TakeWrittenImage(), "");
    EXPECT_EQ(ReadWholeFile(path), built);
  }
  // The image as built is extended as Build writes all the sets.
  const std::string full = dir.File("full.inx");
  {
    MemorySource all(sets);
    ASSERT_TRUE(KeepsEmptySets(full).Build(all));
  }
  KeepsEmptySets index(path);
  MemorySource all(sets);
  ASSERT_EQ(index.Extend(built, all), TQWIndexFile::ExtendResult::kWritten);
  EXPECT_EQ(ReadWholeFile(path), ReadWholeFile(full));
}
