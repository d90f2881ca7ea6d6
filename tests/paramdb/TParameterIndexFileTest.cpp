#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <numeric>
#include <string>
#include <vector>

#include "paramdb/ParameterDBAccess.h"
#include "paramdb/ReadParameterDB.h"
#include "paramdb/TParameterDBIO.h"
#include "paramdb/TParameterIndexFile.h"
#include "services/TQWError.h"
#include "tests/index/IndexTestSupport.h"
#include "tests/paramdb/KeyValueDBTestSupport.h"
#include "tests/paramdb/ParameterFolders.h"
#include "tests/support/FaultFileSystem.h"
#include "tests/support/TempDir.h"

using namespace quelbar;
using namespace quelbar::test;

namespace {

using TParameterIndexFileTest = ParameterFolders;

TEST_F(TParameterIndexFileTest, FileNameIsBesideEachLocationsDatabase) {
  EXPECT_EQ(ParameterIndexFileName(0), publicFolder + "Parameter.inx");
  EXPECT_EQ(ParameterIndexFileName(1), privateFolder + "Parameter.inx");
  TParameterIndexFile index(1, nullptr);
  EXPECT_EQ(index.GetFileName(), privateFolder + "Parameter.inx");
}

TEST_F(TParameterIndexFileTest, OtherLocationsFailWithTheConfigurationsError) {
  for (int location : {-1, 2}) {
    SCOPED_TRACE(location);
    try {
      ParameterIndexFileName(location);
      FAIL() << "no error";
    } catch (const TParameterIndexFileError&) {
      FAIL() << "the configuration's check comes first";
    } catch (const TQWError&) {
    }
    EXPECT_THROW(TParameterIndexFile(location, nullptr), TQWError);
  }
}

// Sets 1..4: an ordinary one, one whose equation id reads 0, a deleted one, one
// without components.
class IndexRebuildTest : public ParameterFolders {
 protected:
  void SetUp() override {
    ParameterFolders::SetUp();
    ParameterDBAccess db(0, false);
    TParameterDataset sets[] = {ParameterSet({5, 6}, 7), ParameterSet({5}, 0), ParameterSet({8}, 7),
                                ParameterSet({}, 9)};
    for (auto& ds : sets) ASSERT_NE(db.AddDataset(ds), 0);
    ASSERT_TRUE(db.DeleteDataset(3));
  }
};

TEST_F(IndexRebuildTest, RebuildIndexesEverySetTheScanFinds) {
  std::vector<int> scanned;
  std::vector<int> scannedKey2;
  {
    ReadParameterDB reader(0);
    TParameterIndexFile index(0, &reader);
    ASSERT_EQ(index.LastSet(), 0);
    index.FindSets(5, scanned);
    index.FindByKey2(7, scannedKey2);
  }
  ASSERT_TRUE(RebuildParameterIndex(0));
  TParameterIndexFile index(0, nullptr);
  EXPECT_EQ(index.LastSet(), 4);
  std::vector<int> sets;
  index.FindSets(5, sets);
  EXPECT_EQ(sets, scanned);
  EXPECT_EQ(sets, (std::vector<int>{1, 2})) << "a set whose equation id reads 0 is still a set";
  index.FindByKey2(7, sets);
  EXPECT_EQ(sets, scannedKey2);
  index.FindByKey2(9, sets);
  EXPECT_EQ(sets, std::vector<int>{4});
  EXPECT_FALSE(index.FindSets(8, sets)) << "the deleted set";
}

TEST_F(IndexRebuildTest, FailedRebuildRemovesTheStaleIndex) {
  ASSERT_TRUE(RebuildParameterIndex(0));
  ASSERT_TRUE(std::filesystem::exists(publicFolder + "Parameter.inx"));
  FaultFileSystem faults;
  ScopedFileSystem installed(&faults);
  faults.FailAt(FaultFileSystem::kRename, 1);
  EXPECT_FALSE(RebuildParameterIndex(0));
  EXPECT_FALSE(std::filesystem::exists(publicFolder + "Parameter.inx"));
  EXPECT_TRUE(RemoveParameterIndex(0)) << "no index is left";
}

TEST_F(IndexRebuildTest, OnlyARenumberingPackRemovesTheIndex) {
  ASSERT_TRUE(RebuildParameterIndex(0));
  const std::string index = publicFolder + "Parameter.inx";
  EXPECT_FALSE(ParameterDBAccess(0, true).PackDatabase(false)) << "read only";
  EXPECT_TRUE(std::filesystem::exists(index));
  ASSERT_TRUE(ParameterDBAccess(0, false).PackDatabase(true));
  EXPECT_TRUE(std::filesystem::exists(index)) << "numbers kept, index still right";
  ASSERT_TRUE(ParameterDBAccess(0, false).PackDatabase(false));
  EXPECT_FALSE(std::filesystem::exists(index));
}

// A rebuild may take the sets its own last index covered from that index; what it
// writes must be byte for byte what a full scan writes, whatever happened meanwhile.
class IncrementalRebuildTest : public IndexRebuildTest {
 protected:
  struct FullScanIndex : TQWIndexFile {
    explicit FullScanIndex(const std::string& path) : TQWIndexFile(path, nullptr) { skipSetsWithoutKey2 = false; }
  };

  std::string FullScanImage() {
    const std::string path = publicFolder + "full.inx";
    {
      ReadParameterDB reader(0);
      FullScanIndex index(path);
      EXPECT_TRUE(index.Build(reader));
    }
    return ReadWholeFile(path);
  }
  std::string IndexImage() { return ReadWholeFile(publicFolder + "Parameter.inx"); }

  void Add(const TParameterDataset& set) {
    ParameterDBAccess db(0, false);
    TParameterDataset copy(set);
    ASSERT_NE(db.AddDataset(copy), 0);
  }

  // Rebuilds and returns how many reads it took.
  long Rebuild() {
    FaultFileSystem counting;
    ScopedFileSystem installed(&counting);
    EXPECT_TRUE(RebuildParameterIndex(0));
    return counting.Count(FaultFileSystem::kRead);
  }
};

TEST_F(IncrementalRebuildTest, NewerSetsAreAddedToWhatTheIndexHeld) {
  for (int i = 0; i < 150; ++i) Add(ParameterSet({10 + i % 7, 20 + i % 5}, 1 + i % 3));
  Rebuild();
  ASSERT_EQ(IndexImage(), FullScanImage());
  Add(ParameterSet({5, 5, 6}, 7));  // a component twice: two entries
  Add(ParameterSet({99}, -1));      // no equation id
  Add(ParameterSet({}, 3));
  std::vector<int> many(300);
  for (int k = 0; k < 300; ++k) many[static_cast<std::size_t>(k)] = 1000 + k;
  Add(ParameterSet(many, 4));  // a saturated count
  Rebuild();
  EXPECT_EQ(IndexImage(), FullScanImage());
  Add(ParameterSet({11}, 2));
  Rebuild();
  EXPECT_EQ(IndexImage(), FullScanImage()) << "and again from the index it wrote";
}

// A full scan reads every record in a few large reads, so the number of reads no
// longer tells whether the covered sets were read again: a record edited in place
// (which no writer of the database does) does.
TEST_F(IncrementalRebuildTest, TheCoveredSetsAreNotReadAgain) {
  Rebuild();
  const std::string file = publicFolder + "Parameter.zyr";
  std::string bytes = ReadWholeFile(file);
  const auto at = bytes.find("C1=5\n", static_cast<std::size_t>(ParameterDBAccess(0, true).GetDatasetOffset(1)));
  ASSERT_NE(at, std::string::npos);
  bytes.replace(at, 5, "C1=9\n");
  WriteWholeFile(file, bytes);
  Rebuild();
  std::vector<int> sets;
  {
    TParameterIndexFile index(0, nullptr);
    index.FindSets(5, sets);
  }
  EXPECT_EQ(sets, (std::vector<int>{1, 2})) << "set 1 as the index held it";
  EXPECT_NE(IndexImage(), FullScanImage()) << "a full scan reads the edit";
}

// A store asks whether the index is sound before every store; the verdict on an image
// is kept, but only for the very same bytes.
TEST_F(IncrementalRebuildTest, SoundnessIsJudgedOnTheIndexAsItIsNow) {
  Add(ParameterSet({11, 12}, 4));
  ASSERT_TRUE(RebuildParameterIndex(0));
  {
    ParameterDBAccess db(0, true);
    ASSERT_TRUE(ParameterIndexIsSound(0, db));
    EXPECT_TRUE(ParameterIndexIsSound(0, db)) << "asked again";
  }
  const std::string file = publicFolder + "Parameter.inx";
  const std::string sound = ReadWholeFile(file);
  const std::int32_t keys = WordAt(sound, 4);
  const std::int32_t keys2 = WordAt(sound, 8);
  const std::size_t firstList = 36 + 8 * static_cast<std::size_t>(keys + keys2);
  std::string damaged = sound;
  damaged.replace(firstList + 4, 4, Word(0));  // the first entry names set 0, same size
  WriteWholeFile(file, damaged);
  {
    ParameterDBAccess db(0, true);
    EXPECT_FALSE(ParameterIndexIsSound(0, db));
  }
  WriteWholeFile(file, sound);
  ParameterDBAccess db(0, true);
  EXPECT_TRUE(ParameterIndexIsSound(0, db));
}

// The index a rebuild put in place is trusted without a read only in the state it was
// put there as: another program's change in place at once, keeping the size (and, where
// changes are stamped to the second, the ctime), is read, judged and not taken for it.
TEST_F(IncrementalRebuildTest, AnIndexChangedInPlaceAtOnceAfterItsRebuildIsReadAgain) {
  for (const bool coarse : {false, true}) {
    SCOPED_TRACE(coarse ? "changes stamped to the second" : "this machine's clock");
    FaultFileSystem files;
    files.SetCoarseChangeTimes(coarse);
    ScopedFileSystem installed(&files);
    Add(ParameterSet({11, 12}, 4));
    ASSERT_TRUE(RebuildParameterIndex(0));
    {
      ParameterDBAccess db(0, true);
      ASSERT_TRUE(ParameterIndexIsSound(0, db));
    }
    const std::string file = publicFolder + "Parameter.inx";
    const std::string sound = ReadWholeFile(file);
    const std::size_t firstList = 36 + 8 * static_cast<std::size_t>(WordAt(sound, 4) + WordAt(sound, 8));
    const int fd = ::open(file.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(::pwrite(fd, Word(0).data(), 4, static_cast<off_t>(firstList + 4)), 4);  // an entry for set 0
    ::close(fd);
    {
      ParameterDBAccess db(0, true);
      EXPECT_FALSE(ParameterIndexIsSound(0, db));
    }
    Add(ParameterSet({7}, 7));
    ASSERT_TRUE(RebuildParameterIndex(0));
    EXPECT_EQ(IndexImage(), FullScanImage());
  }
}

TEST_F(IncrementalRebuildTest, ASetChangedBehindTheIndexIsReadAgain) {
  Rebuild();
  {
    ParameterDBAccess db(0, false);
    TParameterDataset replaced = ParameterSet({42, 43}, 44);
    ASSERT_TRUE(db.WriteDataset(1, replaced, false));  // no index upkeep
  }
  Add(ParameterSet({7}, 7));
  Rebuild();
  EXPECT_EQ(IndexImage(), FullScanImage());
}

TEST_F(IncrementalRebuildTest, ADeletedSetIsReadAgain) {
  Rebuild();
  ASSERT_TRUE(ParameterDBAccess(0, false).DeleteDataset(1));
  Add(ParameterSet({7}, 7));
  Rebuild();
  EXPECT_EQ(IndexImage(), FullScanImage());
}

TEST_F(IncrementalRebuildTest, AnIndexChangedSinceIsNotTrusted) {
  Rebuild();
  {
    TParameterIndexFile index(0, nullptr);
    ASSERT_TRUE(index.RemoveEntry(5, 1));  // the index no longer describes set 1
  }
  Add(ParameterSet({7}, 7));
  Rebuild();
  EXPECT_EQ(IndexImage(), FullScanImage());
}

TEST_F(IncrementalRebuildTest, AnIndexReplacedByAnotherIsNotTrusted) {
  Rebuild();
  const std::string path = publicFolder + "Parameter.inx";
  std::string image = IndexImage();
  image[image.size() - 1] ^= 1;  // another index of the same size
  WriteWholeFile(path, image);
  Add(ParameterSet({7}, 7));
  Rebuild();
  EXPECT_EQ(IndexImage(), FullScanImage());
}

// An index that is not in the shape Extend takes (a list out of set order, which Build
// never writes), here changed on its way into place, is rebuilt as a full scan would
// write it.
TEST_F(IncrementalRebuildTest, AnImageExtendDoesNotTakeIsBuiltFromItsSets) {
  // Puts the first list's first two entries the other way round in the index a rebuild
  // writes, before it is renamed into place (and so before the rebuild remembers it).
  struct SwappingFileSystem : FaultFileSystem {
    bool Rename(const std::string& from, const std::string& to) override {
      if (armed && to == ParameterIndexFileName(0)) {
        armed = false;
        std::string image = ReadWholeFile(from);
        const auto list = static_cast<std::size_t>(WordAt(image, 16));
        EXPECT_GE(WordAt(image, list), 2);
        std::rotate(image.begin() + static_cast<std::ptrdiff_t>(list + 4),
                    image.begin() + static_cast<std::ptrdiff_t>(list + 9),
                    image.begin() + static_cast<std::ptrdiff_t>(list + 14));
        WriteWholeFile(from, image);
      }
      return FaultFileSystem::Rename(from, to);
    }
    bool armed = true;
  } swapping;
  Add(ParameterSet({6}, 2));  // takes the deleted set's number: the next one is appended
  {
    ScopedFileSystem installed(&swapping);
    ASSERT_TRUE(RebuildParameterIndex(0));
  }
  ASSERT_FALSE(swapping.armed);
  ASSERT_NE(IndexImage(), FullScanImage());
  Add(ParameterSet({5, 7}, 7));
  Rebuild();
  EXPECT_EQ(IndexImage(), FullScanImage());
}

// Before a store trusts an index, what its entries say of each set must hold together:
// entries damaged in place (the size kept) make it unsound, and an image in another
// layout that says the same, as the format's writer may leave it, stays sound.
TEST_F(TParameterIndexFileTest, EntriesThatDisagreeWithTheirSetsMakeTheIndexUnsound) {
  std::vector<int> saturated(300);
  std::iota(saturated.begin(), saturated.end(), 1000);
  {
    ParameterDBAccess db(0, false);
    TParameterDataset sets[] = {ParameterSet({5, 6}, 7), ParameterSet({5}, 0), ParameterSet({}, 9),
                                ParameterSet({6, 6, 8}, 7), ParameterSet(saturated, 4)};
    for (auto& ds : sets) ASSERT_NE(db.AddDataset(ds), 0);
  }
  ASSERT_TRUE(RebuildParameterIndex(0));
  const std::string file = ParameterIndexFileName(0);
  const std::string built = ReadWholeFile(file);
  ASSERT_EQ(WordAt(built, 0), 5);
  // Where the directory record of key lies, and the list it points at.
  auto record = [&](int key, bool second) {
    const std::int32_t keys = WordAt(built, 4);
    const std::int32_t records = second ? WordAt(built, 8) : keys;
    const std::size_t first = second ? 12 + 8 * std::size_t(keys) : 12;
    for (std::size_t r = 0; r < std::size_t(records); ++r)
      if (WordAt(built, first + 8 * r) == key) return first + 8 * r;
    ADD_FAILURE() << "no key " << key;
    return std::size_t{0};
  };
  auto list = [&](int key, bool second = false) { return std::size_t(WordAt(built, record(key, second) + 4)); };
  struct Change {
    std::size_t at;
    std::string bytes;
  };
  // Component entry i of key's list: its set, its count.
  auto entrySet = [&](int key, std::size_t i, std::int32_t n) { return Change{list(key) + 4 + 5 * i, Word(n)}; };
  auto entryCount = [&](int key, std::size_t i, unsigned char count) {
    return Change{list(key) + 8 + 5 * i, std::string(1, static_cast<char>(count))};
  };
  auto key2Set = [&](int key, std::size_t i, std::int32_t n) { return Change{list(key, true) + 4 + 4 * i, Word(n)}; };
  // Every entry of the set of 300 components given this count.
  auto saturatedCounts = [&](unsigned char count) {
    std::vector<Change> changes;
    for (int key : saturated) changes.push_back(entryCount(key, 0, count));
    return changes;
  };
  struct Case {
    const char* what;
    std::vector<Change> changes;
    bool sound;
  };
  // The lists: 5: sets 1, 2; 6: sets 1, 4, 4; 8: set 4; 1000 to 1299: set 5 (count 255);
  // equation 0: set 2; 4: set 5; 7: sets 1, 4; 9: set 3.
  const std::vector<Case> cases = {
      {"as built", {}, true},
      {"two lists of the same bytes laid out the other way round",
       {{record(1000, false) + 4, Word(std::int32_t(list(1001)))},
        {record(1001, false) + 4, Word(std::int32_t(list(1000)))}},
       true},
      {"one of a set's counts differs", {entryCount(5, 0, 3)}, false},
      {"a set's counts agree above its entries", {entryCount(5, 0, 3), entryCount(6, 0, 3)}, false},
      {"a set's counts agree below its entries", {entryCount(6, 1, 2), entryCount(6, 2, 2), entryCount(8, 0, 2)},
       false},
      {"a set's counts agree on 254 where it has 300 entries", saturatedCounts(254), false},
      {"a set of 300 components counted modulo 256", saturatedCounts(44), true},
      {"a set's counts agree on 0 where it has 300 entries", saturatedCounts(0), false},
      {"an entry names a set past the last", {entrySet(8, 0, 6)}, false},
      {"an entry names set 0", {entrySet(6, 0, 0)}, false},
      {"a list's entries out of set order", {{list(5) + 4, E(2, 1) + E(1, 2)}}, true},
      {"two sets' numbers swapped within a list, their counts not", {entrySet(5, 0, 2), entrySet(5, 1, 1)}, false},
      {"a component given twice listed once, the list's tail unreferenced", {{list(6), Word(2)}}, true},
      {"a set's only entry in a list cut off", {{list(6), Word(1)}}, false},
      {"a set's only entry given to a set without components", {entrySet(5, 1, 3)}, false},
      // Only the sets without entries are read: an image that holds together is taken.
      {"an entry moved to a set without components, counts and all",
       {entrySet(8, 0, 3), entryCount(8, 0, 1), entryCount(6, 1, 2), entryCount(6, 2, 2)},
       true},
      {"an equation entry names a set another names", {key2Set(9, 0, 1)}, false},
      {"an equation list names a set twice", {key2Set(7, 1, 1)}, false},
      {"an equation entry names a set past the last", {key2Set(0, 0, 6)}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string image = built;
    for (const Change& change : c.changes) image.replace(change.at, change.bytes.size(), change.bytes);
    ASSERT_EQ(image.size(), built.size());
    WriteWholeFile(file, image);
    ParameterDBAccess db(0, true);
    EXPECT_EQ(ParameterIndexIsSound(0, db), c.sound);
  }
}

// An index file as the format's own writer leaves it, step by step: Build packs the
// lists in key order and leaves out every set whose equation id reads 0 (a freed number
// among them); AddEntry writes a longer copy of a list at the end of the file, the new
// set last, and points the directory at it; RemoveEntry rewrites a list in place,
// shorter, its old tail left behind (a list may end with no entry). A set already
// listed is not added again, so a component given twice gets one entry.
class FormatOrderIndex {
 public:
  // sets[n - 1] is set n.
  explicit FormatOrderIndex(const std::vector<MemorySet>& sets) {
    std::map<int, std::vector<std::pair<int, std::uint8_t>>> lists;
    std::map<int, std::vector<int>> lists2;
    for (std::size_t i = 0; i < sets.size(); ++i) {
      const int n = static_cast<int>(i) + 1;
      if (sets[i].key2 == 0) continue;
      for (int c : sets[i].components) lists[c].push_back({n, static_cast<std::uint8_t>(sets[i].components.size())});
      lists2[sets[i].key2].push_back(n);
    }
    image = I32(static_cast<std::int32_t>(sets.size())) + I32(static_cast<std::int32_t>(lists.size())) +
            I32(static_cast<std::int32_t>(lists2.size()));
    std::string directories;
    std::string body;
    std::size_t at = 36 + 8 * (lists.size() + lists2.size());
    for (const auto& [key, entries] : lists) {
      directories += I32(key) + I32(static_cast<std::int32_t>(at + body.size()));
      body += I32(static_cast<std::int32_t>(entries.size()));
      for (const auto& [n, count] : entries) body += E(n, count);
    }
    for (const auto& [key, entries] : lists2) {
      directories += I32(key) + I32(static_cast<std::int32_t>(at + body.size()));
      body += I32(static_cast<std::int32_t>(entries.size()));
      for (int n : entries) body += I32(n);
    }
    image += directories + Zeros(24) + body;
  }

  bool AddEntry(int key, int n, std::uint8_t count) { return Add(false, key, E(n, count)); }
  bool AddKey2Entry(int key2, int n) { return Add(true, key2, I32(n)); }
  bool RemoveEntry(int key, int n) { return Remove(false, key, n); }
  bool RemoveKey2Entry(int key2, int n) { return Remove(true, key2, n); }

  std::string image;

 private:
  std::size_t EntrySize(bool second) const { return second ? 4 : 5; }
  // The directory record of key, or 0.
  std::size_t Record(bool second, int key) const {
    const std::size_t keys = std::size_t(WordAt(image, 4));
    const std::size_t first = second ? 12 + 8 * keys : 12;
    const std::size_t records = second ? std::size_t(WordAt(image, 8)) : keys;
    for (std::size_t r = 0; r < records; ++r)
      if (WordAt(image, first + 8 * r) == key) return first + 8 * r;
    return 0;
  }
  bool Add(bool second, int key, const std::string& entry) {
    if (WordAt(entry, 0) > WordAt(image, 0)) return true;  // above the index: found by scanning
    const std::size_t record = Record(second, key);
    if (record == 0) return false;
    const std::size_t list = std::size_t(WordAt(image, record + 4));
    const std::size_t count = std::size_t(WordAt(image, list));
    const std::string entries = image.substr(list + 4, count * EntrySize(second));
    for (std::size_t i = 0; i < count; ++i)
      if (WordAt(entries, i * EntrySize(second)) == WordAt(entry, 0)) return true;
    const std::size_t end = image.size();
    image += I32(static_cast<std::int32_t>(count + 1)) + entries + entry;
    image.replace(record + 4, 4, I32(static_cast<std::int32_t>(end)));
    return true;
  }
  bool Remove(bool second, int key, int n) {
    const std::size_t record = Record(second, key);
    if (record == 0) return false;
    const std::size_t list = std::size_t(WordAt(image, record + 4));
    const std::size_t count = std::size_t(WordAt(image, list));
    std::string kept;
    for (std::size_t i = 0; i < count; ++i) {
      const std::string entry = image.substr(list + 4 + i * EntrySize(second), EntrySize(second));
      if (WordAt(entry, 0) != n) kept += entry;
    }
    image.replace(list, 4 + kept.size(), I32(static_cast<std::int32_t>(kept.size() / EntrySize(second))) + kept);
    return true;
  }
};

// Every layout the format's own writer leaves is an index a store relies on: lists out
// of set order, a build that skipped a freed number, a component given twice with one
// entry, lists emptied by removals, bytes no directory points at. A store above such an
// index neither rebuilds nor changes it, and a search finds every set through it.
TEST_F(TParameterIndexFileTest, AnIndexInTheFormatWritersOwnLayoutIsSoundAndKept) {
  const std::string file = ParameterIndexFileName(0);
  auto sound = [] {
    ParameterDBAccess db(0, true);
    return ParameterIndexIsSound(0, db);
  };
  auto store = [](int n, const TParameterDataset& set) {
    ParameterDBAccess db(0, false);
    TParameterDataset copy(set);
    return n == 0 ? db.AddDataset(copy) != 0 : db.WriteDataset(n, copy, false);
  };
  const std::vector<std::vector<int>> components = {{5, 6}, {5}, {6}, {6, 9}, {9, 11}};
  const std::vector<int> equations = {7, 7, 8, 8, 12};
  for (std::size_t i = 0; i < components.size(); ++i) ASSERT_TRUE(store(0, ParameterSet(components[i], equations[i])));
  ASSERT_TRUE(ParameterDBAccess(0, false).DeleteDataset(3));

  std::vector<MemorySet> sets;
  for (std::size_t i = 0; i < components.size(); ++i) sets.push_back({components[i], i == 2 ? 0 : equations[i]});
  FormatOrderIndex index(sets);
  WriteWholeFile(file, index.image);
  EXPECT_TRUE(sound()) << "built over a freed number";

  // The freed number takes a set, listed last in the lists it joins.
  ASSERT_TRUE(store(0, ParameterSet({9, 5}, 7, "three")));
  ASSERT_TRUE(index.AddEntry(9, 3, 2) && index.AddEntry(5, 3, 2) && index.AddKey2Entry(7, 3));
  // Set 2 replaced by a set that gives one component twice: one entry, with count 2.
  ASSERT_TRUE(index.RemoveEntry(5, 2) && index.RemoveKey2Entry(7, 2));
  ASSERT_TRUE(store(2, ParameterSet({6, 6}, 7, "two")));
  ASSERT_TRUE(index.AddEntry(6, 2, 2) && index.AddEntry(6, 2, 2) && index.AddKey2Entry(7, 2));
  // Set 5 loses component 11: that list keeps no entry; its count changes in list 9.
  ASSERT_TRUE(index.RemoveEntry(9, 5) && index.RemoveEntry(11, 5));
  ASSERT_TRUE(store(5, ParameterSet({9}, 12, "five")));
  ASSERT_TRUE(index.AddEntry(9, 5, 1));
  WriteWholeFile(file, index.image);
  EXPECT_TRUE(sound()) << "after the entry updates";

  TParameterDBIO io;
  io.DisableLocation(1);
  const int added = io.AddDataset(0, ParameterSet({9, 5}, 7, "six"), 2);
  EXPECT_EQ(added, 6);
  EXPECT_EQ(ReadWholeFile(file), index.image) << "the store rebuilt or changed the index";
  struct Search {
    std::vector<int> system;
    int equation;
    std::vector<int> sets;
  };
  const Search searches[] = {{{5, 9}, 7, {3, 6}}, {{9}, 12, {5}}, {{5, 6}, 7, {1}}, {{6, 9}, 8, {4}}};
  for (const Search& search : searches) {
    std::vector<int> found;
    for (TParameterDataset& ds : io.FindDatasets(search.system, search.equation)) found.push_back(ds.GetSetNum());
    EXPECT_EQ(found, search.sets) << "equation " << search.equation;
  }
}

// Components and equation ids that use all four bytes, negative ones among them, go
// into the parameter index byte for byte, in signed order.
TEST_F(TParameterIndexFileTest, RebuildWritesWordsOfAllFourBytes) {
  constexpr int kLow = -0x01020304;
  constexpr int kHigh = 0x7A6B5C4D;
  {
    ParameterDBAccess db(0, false);
    TParameterDataset first = ParameterSet({kHigh, kLow}, 0x6F5E4D3C);
    TParameterDataset second = ParameterSet({kLow}, 0x1A2B3C4D);
    ASSERT_EQ(db.AddDataset(first), 1);
    ASSERT_EQ(db.AddDataset(second), 2);
  }
  ASSERT_TRUE(RebuildParameterIndex(0));
  EXPECT_EQ(ReadWholeFile(ParameterIndexFileName(0)),
            I32(2) + I32(2) + I32(2) +                                  // lastSet, K, M
                I32(kLow) + I32(68) + I32(kHigh) + I32(82) +            // components
                I32(0x1A2B3C4D) + I32(91) + I32(0x6F5E4D3C) + I32(99) +  // equation ids
                Zeros(24) +                                              // reserved
                I32(2) + E(1, 2) + E(2, 1) +                             // 68: kLow
                I32(1) + E(1, 2) +                                       // 82: kHigh
                I32(1) + I32(2) +                                        // 91: 0x1A2B3C4D
                I32(1) + I32(1));                                        // 99: 0x6F5E4D3C
  TParameterIndexFile index(0, nullptr);
  std::vector<int> sets;
  EXPECT_TRUE(index.FindSystems({kLow, kHigh}, sets, true));
  EXPECT_EQ(sets, std::vector<int>{1});
  index.FindByKey2(0x1A2B3C4D, sets);
  EXPECT_EQ(sets, std::vector<int>{2});
}

}  // namespace
