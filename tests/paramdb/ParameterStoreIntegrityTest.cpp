// What a store promises whatever state the location's files are in: a set it
// acknowledges is found by the next search, at most one set of a component set and
// equation id carries the recommended mark, and damaged words make no work unbounded.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "index/SharedIndexImages.h"
#include "paramdb/ParameterDBAccess.h"
#include "paramdb/TParameterDBIO.h"
#include "paramdb/TParameterIndexFile.h"
#include "tests/support/FaultFileSystem.h"
#include "services/TQWError.h"
#include "tests/paramdb/KeyValueDBTestSupport.h"
#include "tests/paramdb/ParameterFolders.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/WorkBound.h"
#include "tests/support/TempDir.h"
#include "tests/support/Unprivileged.h"

using namespace quelbar;
using namespace quelbar::test;

namespace {

TParameterDataset WithSetNumber(TParameterDataset ds, int setNumber) {
  ds.SetSetNum(setNumber);
  return ds;
}

std::vector<int> SetNumbers(std::vector<TParameterDataset> sets) {
  std::vector<int> numbers;
  for (auto& ds : sets) numbers.push_back(ds.GetSetNum());
  return numbers;
}

std::vector<int> Sorted(std::vector<int> values) {
  std::sort(values.begin(), values.end());
  return values;
}

// What a scan of every record of the database says: for each set number that can be
// read, its content.
struct StoredSet {
  std::vector<int> components;
  int eqID = 0;
  bool recommended = false;
};

std::map<int, StoredSet> ScanDatabase(int location) {
  std::map<int, StoredSet> sets;
  ParameterDBAccess db(location, true);
  for (int n : db.GetDatasetNumbers()) {
    TParameterDataset ds;
    try {
      if (!db.ReadDataset(n, ds)) continue;
      StoredSet stored{Sorted(ds.GetComponents()), ds.GetEqID(), ds.GetAutoSelect() == 1};
      sets[n] = stored;
    } catch (const TQWError&) {
    }
  }
  return sets;
}

// The sets that FindDatasets must give for components and eqID, by brute force: exactly
// these components, or with none asked for, every set of the equation id.
std::vector<int> Expected(const std::map<int, StoredSet>& sets, const std::vector<int>& components, int eqID) {
  std::vector<int> numbers;
  if (components.empty() && eqID <= 0) return numbers;
  for (const auto& [n, set] : sets)
    if ((components.empty() || set.components == Sorted(components)) && (eqID <= 0 || set.eqID == eqID))
      numbers.push_back(n);
  return numbers;
}

// "components/eqID" of every pair that has more than one recommended set.
std::vector<std::string> DoublyRecommended(const std::map<int, StoredSet>& sets) {
  std::map<std::pair<std::vector<int>, int>, int> marks;
  for (const auto& [n, set] : sets)
    if (set.recommended) ++marks[{set.components, set.eqID}];
  std::vector<std::string> doubled;
  for (const auto& [key, count] : marks) {
    if (count < 2) continue;
    std::string text;
    for (int c : key.first) text += std::to_string(c) + " ";
    doubled.push_back(text + "/" + std::to_string(key.second));
  }
  return doubled;
}

class ParameterStoreIntegrityTest : public ParameterFolders {
 protected:
  TParameterDBIO io;

  std::string IndexFile() const { return Folder(0) + "Parameter.inx"; }
  std::string DatabaseFile() const { return Folder(0) + "Parameter.zyr"; }
  void Delete(int n) { ASSERT_TRUE(ParameterDBAccess(0, false).DeleteDataset(n)); }
  std::vector<int> Find(const std::vector<int>& components, int eqID) {
    return SetNumbers(io.FindDatasets(components, eqID));
  }
  // {1,2}, {3,4} and 38 more sets of equation 7, stored so that the index gets built.
  void FortySets() {
    ASSERT_EQ(io.AddDataset(0, ParameterSet({1, 2}, 7), 2), 1);
    ASSERT_EQ(io.AddDataset(0, ParameterSet({3, 4}, 7), 2), 2);
    for (int i = 3; i <= 40; ++i) ASSERT_EQ(io.AddDataset(0, ParameterSet({100 + i}, 7), 2), i);
    ASSERT_GT(TParameterIndexFile(0, nullptr).LastSet(), 2);
  }
};

TEST_F(ParameterStoreIntegrityTest, ASetStoredIntoAFreedNumberIsFound) {
  FortySets();
  Delete(1);
  ASSERT_EQ(io.AddDataset(0, ParameterSet({1, 3, 4}, 7), 2), 1);
  EXPECT_EQ(Find({1, 3, 4}, 7), std::vector<int>{1});
  EXPECT_TRUE(Find({1, 2}, 7).empty());
  EXPECT_EQ(Find({3, 4}, 7), std::vector<int>{2});
}

TEST_F(ParameterStoreIntegrityTest, AReplacedDeletedOrUnreadableSetIsFoundByItsNewContent) {
  FortySets();
  Delete(2);
  ASSERT_EQ(io.StoreDataset(0, WithSetNumber(ParameterSet({3, 4, 5}, 7), 2), 2, true), 2);
  EXPECT_EQ(Find({3, 4, 5}, 7), std::vector<int>{2});
  EXPECT_TRUE(Find({3, 4}, 7).empty());

  // Set 1's record gets a length no record can have: it cannot be read.
  std::string bytes = ReadWholeFile(DatabaseFile());
  bytes.replace(static_cast<std::size_t>(ParameterDBAccess(0, true).GetDatasetOffset(1)), 4, Word(200000));
  WriteWholeFile(DatabaseFile(), bytes);
  ASSERT_EQ(io.StoreDataset(0, WithSetNumber(ParameterSet({1}, 7), 1), 2, true), 1);
  EXPECT_EQ(Find({1}, 7), std::vector<int>{1});
}

TEST_F(ParameterStoreIntegrityTest, ASecondRecommendedSetIsRefusedAfterANumberWasReused) {
  FortySets();
  Delete(1);
  ASSERT_EQ(io.AddDataset(0, Recommended(ParameterSet({1, 3, 4}, 7)), 0), 1);
  EXPECT_THROW(io.AddDataset(0, Recommended(ParameterSet({1, 3, 4}, 7)), 0), TParameterDBIOError);
  EXPECT_TRUE(DoublyRecommended(ScanDatabase(0)).empty());
}

// Whether the set numbered n is among those a search for its own components and equation
// id finds.
bool FoundByItsOwnList(TParameterDBIO& io, int n, const StoredSet& set) {
  const std::vector<int> found = SetNumbers(io.FindDatasets(set.components, set.eqID));
  return std::find(found.begin(), found.end(), n) != found.end();
}

// The numbers of the location's sets that a search for their own components and
// equation id misses.
std::vector<int> HiddenSets(TParameterDBIO& io, int location) {
  std::vector<int> hidden;
  for (const auto& [n, set] : ScanDatabase(location))
    if (!FoundByItsOwnList(io, n, set)) hidden.push_back(n);
  return hidden;
}

std::vector<int> Distinct(int count, int from) {
  std::vector<int> components;
  for (int i = 0; i < count; ++i) components.push_back(from + i);
  return components;
}

// What a store acknowledges, a search for its own list finds, added at the end or over a
// set the index covers; a set no search could find (more components than an index entry
// counts, a component listed twice, neither components nor an equation id) is refused
// before anything is written, saying why.
TEST_F(ParameterStoreIntegrityTest, EveryStoredSetIsFoundByItsOwnList) {
  FortySets();
  const std::string noSearch =
      "The data set has neither components nor an equation id above 0: no search can find it.";
  const struct {
    const char* what;
    std::vector<int> components;
    int eqID;
    std::string refusal;
  } cases[] = {
      {"one component", {77}, 7, ""},
      {"253 components", Distinct(253, 1000), 7, ""},
      {"254 components", Distinct(254, 2000), 7, ""},
      {"255 components", Distinct(255, 3000), 7, ""},
      {"256 components", Distinct(256, 4000), 7,
       "The data set has 256 components, more than the 255 a search can match."},
      {"300 components", Distinct(300, 5000), 7,
       "The data set has 300 components, more than the 255 a search can match."},
      {"a component twice", {3, 3}, 7, "The data set lists component 3 more than once: no search can match it."},
      {"a component three times among others", {4, 9, 4, 4}, 7,
       "The data set lists component 4 more than once: no search can match it."},
      {"no components, an equation", {}, 9, ""},
      {"no components, no equation", {}, -1, noSearch},
      {"no components, equation 0", {}, 0, noSearch},
  };
  ASSERT_GE(TParameterIndexFile(0, nullptr).LastSet(), 5);
  for (const auto& c : cases) {
    for (bool replace : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (replace ? ", over set 5" : ", added"));
      const std::string before = ReadWholeFile(DatabaseFile());
      TParameterDataset set = ParameterSet(c.components, c.eqID, c.what);
      if (replace) set.SetSetNum(5);
      int stored = 0;
      std::string message;
      try {
        stored = io.StoreDataset(0, set, 2, replace);
      } catch (const TQWError& e) {
        message = e.what();
      }
      if (!c.refusal.empty()) {
        EXPECT_EQ(message, c.refusal + (replace ? " Error replacing dataset '5' at location '0'!"
                                                : " Error storing dataset at location '0'!"));
        EXPECT_EQ(FirstDifference(ReadWholeFile(DatabaseFile()), before), -1) << "nothing written";
        continue;
      }
      ASSERT_NE(stored, 0) << message;
      const StoredSet own{Sorted(c.components), c.eqID};
      EXPECT_TRUE(FoundByItsOwnList(io, stored, own)) << "set " << stored;
      ASSERT_TRUE(RebuildParameterIndex(0));
      EXPECT_TRUE(FoundByItsOwnList(io, stored, own)) << "set " << stored << ", the index rebuilt";
    }
  }
  EXPECT_EQ(HiddenSets(io, 0), std::vector<int>{});
}

// Whether path names a location's parameter index (not a scratch file beside it).
bool NamesTheIndex(const std::string& path) {
  const std::string name = "Parameter.inx";
  return path.size() >= name.size() && path.compare(path.size() - name.size(), name.size(), name) == 0;
}

// The file system as a user meets it who may neither write the index nor replace or
// remove it (another user's file in a folder with the sticky bit): every open of the
// index for writing, every rename onto it and its removal are refused.
class IndexKeptFromUs : public FaultFileSystem {
 public:
  std::unique_ptr<platform::File> Open(const std::string& path, int mode, bool create, int& errorCode) override {
    platform::OpenMode access;
    if (NamesTheIndex(path) && platform::DescribeMode(mode, access) && access.write) {
      errorCode = EACCES;
      return nullptr;
    }
    return FaultFileSystem::Open(path, mode, create, errorCode);
  }
  bool Rename(const std::string& from, const std::string& to) override {
    return !NamesTheIndex(to) && FaultFileSystem::Rename(from, to);
  }
  bool RenameNoReplace(const std::string& from, const std::string& to) override {
    return !NamesTheIndex(to) && FaultFileSystem::RenameNoReplace(from, to);
  }
  bool Remove(const std::string& path) override { return !NamesTheIndex(path) && FaultFileSystem::Remove(path); }
};

// A store the index cannot take (nor a rebuild bring into it) goes where searches scan,
// above the index's last set, or is refused before anything is written; never into a
// number the index covers without listing it.
TEST_F(ParameterStoreIntegrityTest, ASetTheIndexCannotTakeIsStoredWhereTheScanFindsIt) {
  FortySets();
  Delete(2);
  const std::int32_t lastSet = TParameterIndexFile(0, nullptr).LastSet();
  const std::string index = ReadWholeFile(IndexFile());
  {
    IndexKeptFromUs kept;
    ScopedFileSystem installed(&kept);
    int added = 0;
    try {
      added = io.AddDataset(0, Recommended(ParameterSet({3, 4, 5}, 7, "new")), 2);
    } catch (const TParameterDBIOError& e) {
      ADD_FAILURE() << e.what();
    }
    EXPECT_GT(added, lastSet) << "not into the freed number 2";

    const std::string before = ReadWholeFile(DatabaseFile());
    std::string message;
    try {
      io.StoreDataset(0, WithSetNumber(ParameterSet({4242}, 7), 5), 2, true);
    } catch (const TParameterDBIOError& e) {
      message = e.what();
    }
    EXPECT_EQ(message, "The parameter index '" + IndexFile() +
                           "' lists set 5 and can be neither updated nor rebuilt. "
                           "Error replacing dataset '5' at location '0'!");
    EXPECT_EQ(FirstDifference(ReadWholeFile(DatabaseFile()), before), -1);
    // A replace that keeps the set's components and equation needs no change of the index.
    EXPECT_EQ(io.StoreDataset(0, WithSetNumber(ParameterSet({105}, 7, "same"), 5), 2, true), 5);
  }
  EXPECT_EQ(FirstDifference(ReadWholeFile(IndexFile()), index), -1);
  EXPECT_EQ(HiddenSets(io, 0), std::vector<int>{});
  EXPECT_TRUE(DoublyRecommended(ScanDatabase(0)).empty());
}

// The same as another user meets it: in a folder with the sticky bit, the index belongs
// to root and only the database may be written by everyone.
TEST_F(ParameterStoreIntegrityTest, ASetAnotherUsersIndexCannotTakeIsStoredWhereTheScanFindsIt) {
  if (!RunningAsRoot()) GTEST_SKIP() << "the index must belong to another user than the one storing";
  FortySets();
  Delete(2);
  const std::int32_t lastSet = TParameterIndexFile(0, nullptr).LastSet();
  OpenToEveryone(locations.root());
  ASSERT_EQ(::chmod(Folder(0).c_str(), 01777), 0);
  ASSERT_EQ(::chmod(DatabaseFile().c_str(), 0666), 0);
  ASSERT_EQ(::chmod(IndexFile().c_str(), 0644), 0);
  const int result = RunUnprivileged([&] {
    TParameterDBIO child;
    int added = 0;
    try {
      added = child.AddDataset(0, ParameterSet({3, 4, 5}, 7, "new"), 2);
    } catch (const TParameterDBIOError& e) {
      std::fprintf(stderr, "%s\n", e.what().c_str());
      return 1;
    }
    if (added <= lastSet) return 2;
    return HiddenSets(child, 0).empty() ? 0 : 3;
  });
  if (result == kNoUnprivilegedUser) GTEST_SKIP() << "no user without special rights to store as";
  EXPECT_EQ(result, 0) << "1: refused (above); 2: stored into a number the index covers; 3: a set hidden";
  EXPECT_EQ(HiddenSets(io, 0), std::vector<int>{});
}

// The index file system's rename of a new index into place runs hook first, once.
class IndexPlacementHook : public FaultFileSystem {
 public:
  std::function<void()> hook;
  bool Rename(const std::string& from, const std::string& to) override {
    if (hook && NamesTheIndex(to)) {
      const std::function<void()> once = std::move(hook);
      hook = nullptr;
      once();
    }
    return FaultFileSystem::Rename(from, to);
  }
};

// A rebuild holds the database's writer lock from its first read to the new index in
// place, whoever calls it: another process's store in between is refused, never lost
// from the index by a rebuild that read the sets before it; and a rebuild is refused
// while another writer holds the database, the index left as it was.
TEST_F(ParameterStoreIntegrityTest, ARebuildHoldsTheWritersLockForItsWholeRun) {
  FortySets();
  IndexPlacementHook hooked;
  int other = -1;
  hooked.hook = [&] {
    other = RunInChild([this] {
      try {
        TParameterDBIO child;
        return child.StoreDataset(0, WithSetNumber(ParameterSet({99}, 7), 1), 2, true) == 1 ? 0 : 1;
      } catch (const TParameterDBIOError& e) {
        if (std::string(e.what()).find("another writer holds it") != std::string::npos) return 3;
        std::fprintf(stderr, "%s\n", e.what().c_str());
        return 2;
      }
    });
  };
  {
    ScopedFileSystem installed(&hooked);
    EXPECT_TRUE(RebuildParameterIndex(0));
  }
  ASSERT_NE(other, -1) << "the rebuild put no index in place";
  if (other == 0) {
    EXPECT_EQ(Find({99}, 7), std::vector<int>{1}) << "acknowledged, then hidden by the rebuild";
  }
  EXPECT_EQ(other, 3) << "0: stored meanwhile; 1, 2: failed otherwise (above)";
  EXPECT_EQ(HiddenSets(io, 0), std::vector<int>{});

  const std::string index = ReadWholeFile(IndexFile());
  {
    ParameterDBAccess otherWriter(0, false);
    ASSERT_TRUE(otherWriter.IsOpen());
    EXPECT_FALSE(RebuildParameterIndex(0));
  }
  EXPECT_EQ(FirstDifference(ReadWholeFile(IndexFile()), index), -1);
}

// The index file laid open: header words and directory records, by position.
struct IndexLayout {
  explicit IndexLayout(const std::string& bytes) : bytes(bytes) {
    keyCount = WordAt(bytes, 4);
    key2Count = WordAt(bytes, 8);
  }
  // Offset of the directory record of key in the first (or second) directory.
  std::size_t Record(int key, bool second = false) const {
    const std::size_t start = 12 + (second ? 8 * std::size_t(keyCount) : 0);
    const int records = second ? key2Count : keyCount;
    for (int i = 0; i < records; ++i)
      if (WordAt(bytes, start + 8 * i) == key) return start + 8 * i;
    ADD_FAILURE() << "no record of key " << key;
    return 0;
  }
  std::int32_t ListOffset(int key, bool second = false) const { return WordAt(bytes, Record(key, second) + 4); }

  std::string bytes;
  std::int32_t keyCount = 0;
  std::int32_t key2Count = 0;
};

TEST_F(ParameterStoreIntegrityTest, AListPointedAtAnotherKeysListHidesNoRecommendedSet) {
  ASSERT_EQ(io.AddDataset(0, Recommended(ParameterSet({3}, 5)), 2), 1);
  ASSERT_EQ(io.AddDataset(0, ParameterSet({7}, 5), 2), 2);
  ASSERT_TRUE(RebuildParameterIndex(0));
  IndexLayout index(ReadWholeFile(IndexFile()));
  WriteWholeFile(IndexFile(), index.bytes.replace(index.Record(3) + 4, 4, Word(index.ListOffset(7))));
  // A search meets set 2 where it looks for component 3: it scans instead.
  EXPECT_EQ(Find({3}, 5), std::vector<int>{1});

  EXPECT_THROW(io.AddDataset(0, Recommended(ParameterSet({3}, 5)), 0), TParameterDBIOError);
  EXPECT_EQ(Find({3}, 5), std::vector<int>{1});
  EXPECT_TRUE(DoublyRecommended(ScanDatabase(0)).empty());
}

TEST_F(ParameterStoreIntegrityTest, AnIndexDamagedInPlaceAfterItsVerdictWasKeptIsJudgedAgain) {
  ASSERT_EQ(io.AddDataset(0, Recommended(ParameterSet({3}, 5)), 2), 1);
  ASSERT_EQ(io.AddDataset(0, ParameterSet({7}, 5), 2), 2);
  ASSERT_TRUE(RebuildParameterIndex(0));
  // Once the clock has passed the index's last change, a store keeps the verdict on
  // that state of the file, and the next store takes it without reading the file.
  LetTheClockPassTheLastChange();
  ASSERT_EQ(io.AddDataset(0, ParameterSet({9}, 5), 2), 3);
  ASSERT_EQ(io.AddDataset(0, ParameterSet({11}, 5), 2), 4);
  // Damaged in place, the file keeps its inode and size: only its state tells.
  const std::string before = ReadWholeFile(IndexFile());
  IndexLayout index(before);
  const std::string damaged = index.bytes.replace(index.Record(3) + 4, 4, Word(index.ListOffset(7)));
  ASSERT_EQ(damaged.size(), before.size());
  WriteAt(IndexFile(), 0, damaged);
  LetTheClockPassTheLastChange();  // a settled state, other than the one judged
  EXPECT_THROW(io.AddDataset(0, Recommended(ParameterSet({3}, 5)), 0), TParameterDBIOError);
  EXPECT_EQ(Find({3}, 5), std::vector<int>{1});
  EXPECT_TRUE(DoublyRecommended(ScanDatabase(0)).empty());
}

// The image a store's check read of an index in a settled state is the one searches of
// that state take: the next search reads nothing of the index, and finds what it holds.
TEST_F(ParameterStoreIntegrityTest, SearchesTakeTheIndexAStoreJudgedInASettledState) {
  ASSERT_EQ(io.AddDataset(0, ParameterSet({3}, 5), 2), 1);
  ASSERT_EQ(io.AddDataset(0, ParameterSet({7}, 5), 2), 2);
  ASSERT_TRUE(RebuildParameterIndex(0));
  LetTheClockPassTheLastChange();
  ForgetAllIndexImages();  // nothing from the searches and updates so far
  ASSERT_EQ(io.AddDataset(0, ParameterSet({9}, 5), 2), 3);  // above the index: the index stays as it is
  FaultFileSystem fs;
  ScopedFileSystem installed(&fs);
  TParameterIndexFile index(0, nullptr);
  std::vector<int> sets;
  EXPECT_TRUE(index.FindSets(7, sets));
  EXPECT_EQ(sets, std::vector<int>{2});
  EXPECT_EQ(fs.Count(FaultFileSystem::kRead), 0);
}

// The body runs in a child that an alarm ends: a hang is a failure, not a stalled run.
int RunBounded(unsigned seconds, const std::function<int()>& body) {
  return RunInChild([&] {
    alarm(seconds);
    return body();
  });
}

TEST_F(ParameterStoreIntegrityTest, ADamagedCountWordMakesNoWorkUnbounded) {
  for (int i = 1; i <= 3; ++i) ASSERT_EQ(io.AddDataset(0, ParameterSet({5}, 7), 2), i);
  std::string bytes = ReadWholeFile(DatabaseFile());
  WriteWholeFile(DatabaseFile(), bytes.replace(0, 4, Word(0x7fffffff)));

  const int result = RunBounded(20, [] {
    TParameterDBIO child;
    if (SetNumbers(child.FindDatasets({5}, 7)) != std::vector<int>{1, 2, 3}) return 1;
    if (child.AddDataset(0, Recommended(ParameterSet({6}, 7)), 0) != 4) return 2;
    if (SetNumbers(child.FindDatasets({6}, 7)) != std::vector<int>{4}) return 3;
    if (!RebuildParameterIndex(0)) return 4;
    if (SetNumbers(child.FindDatasets({5}, 7)) != std::vector<int>{1, 2, 3}) return 5;
    if (ParameterDBAccess(0, true).GetDatasetNumbers() != STLVector{1, 2, 3, 4}) return 6;
    return 0;
  });
  EXPECT_EQ(result, 0) << "-1: ended by the alarm";
}

// An index made sparse, 2^31 - 1 bytes of which a few pages hold data, with one list
// claiming as many entries as would fill it: a search, a find and a store each cost
// what the file holds, not what it claims, and the store puts a sound index in place.
TEST_F(ParameterStoreIntegrityTest, ASparseIndexCostsWhatItHoldsNotWhatItClaims) {
  FortySets();
  ASSERT_TRUE(RebuildParameterIndex(0));
  const IndexLayout index(ReadWholeFile(IndexFile()));
  const std::string database = ReadWholeFile(DatabaseFile());
  constexpr std::int64_t kSparseSize = 0x7FFFFFFF;
  const struct {
    const char* name;
    std::int32_t list;
    std::int64_t entrySize;
    bool headerCoversEveryNumber;
  } claims[] = {
      {"a component list", index.ListOffset(3), 5, false},
      {"an equation list", index.ListOffset(7, true), 4, false},
      {"a component list, the header covering every number", index.ListOffset(3), 5, true},
  };
  for (const auto& claim : claims) {
    SCOPED_TRACE(claim.name);
    WriteWholeFile(DatabaseFile(), database);
    std::string bytes = index.bytes;
    bytes.replace(claim.list, 4, Word(static_cast<std::int32_t>((kSparseSize - claim.list - 4) / claim.entrySize)));
    if (claim.headerCoversEveryNumber) bytes.replace(0, 4, Word(0x7FFFFFFF));
    WriteWholeFile(IndexFile(), bytes);
    ASSERT_EQ(::truncate(IndexFile().c_str(), kSparseSize), 0);

    const int result = RunInChildWithin(60000, [] {
      CapAddressSpaceGrowth(std::size_t{1} << 30);
      TParameterDBIO child;
      int stored = 0;
      const long growthKib = PeakGrowthKib([&] {
        child.FindDatasets({3, 4}, 7);
        child.SearchLocationAlternatives(0, {3, 4}, 7, true);
        stored = child.AddDataset(0, ParameterSet({1, 2}, 7), 2);
      });
      if (stored != 41) return 1;
      return growthKib < 32 * 1024 ? 0 : 2;
    });
    EXPECT_EQ(result, 0) << "1: not stored, 2: over the memory bound, 120: an exception, -1: a signal";
    EXPECT_LT(std::filesystem::file_size(IndexFile()), 1u << 20) << "the store rebuilt the index";
    EXPECT_EQ(Find({3, 4}, 7), std::vector<int>{2});
  }
}

// A database of 40 tiles whose 5,080 slots all lead to one record of 99 KB. No two slots
// of a file the library writes lead into one record: each of them is damage, a set that
// reads as having none, whatever call reads it, and the call costs what the file holds.
// A pack refuses the file, as it refuses any damaged set.
TEST_F(ParameterStoreIntegrityTest, SlotsLeadingToOneRecordCostWhatTheFileHolds) {
  constexpr int kTiles = 40;
  constexpr int kSlots = kTiles * 127;
  const std::string database = [] {
    std::string bytes = Word(kSlots);
    for (int t = 0; t < kTiles; ++t)
      bytes += Tile(std::vector<std::int32_t>(127, 4 + kTiles * 512), t + 1 < kTiles ? 4 + (t + 1) * 512 : 0);
    return bytes + Record("@BEGIN\nC1=5\nCOUNT=1\nEQID=7\nFill=" + std::string(99000, 'x') + "\n@END\n");
  }();
  WriteWholeFile(DatabaseFile(), database);

  const int result = RunInChildWithin(60000, [] {
    CapAddressSpaceGrowth(std::size_t{256} << 20);
    TParameterDBIO child;
    auto loadEverySet = [&child] {
      std::vector<TParameterDataset> loaded;
      child.LoadDatasets(0, ParameterDBAccess(0, true).GetDatasetNumbers(), loaded);
      return loaded;
    };
    int failed = 0;
    const long growthKib = PeakGrowthKib([&] {
      if (!child.FindDatasets({5}, 7).empty()) failed = 1;
      else if (!child.SearchLocationAlternatives(0, {5}, 7, true).empty()) failed = 2;
      else if (!loadEverySet().empty()) failed = 3;
      else if (ParameterDBAccess(0, false).PackDatabase(true)) failed = 4;
      else if (child.AddDataset(0, ParameterSet({6}, 7), 2) != kSlots + 1) failed = 5;  // and rebuilds the index
      else if (SetNumbers(child.FindDatasets({6}, 7)) != std::vector<int>{kSlots + 1}) failed = 6;
      // The store's check of the index reads the sets without entries.
      else if (child.AddDataset(0, Recommended(ParameterSet({5}, 7)), 2) != kSlots + 2) failed = 7;
      else if (SetNumbers(child.FindDatasets({5}, 7)) != std::vector<int>{kSlots + 2}) failed = 8;
    });
    if (failed != 0) return failed;
    return growthKib < 32 * 1024 ? 0 : 9;
  });
  EXPECT_EQ(result, 0) << "1-8: a call's answer, 9: over the memory bound, 120: an exception, -1: a signal";
}

// A database of 40 tiles made sparse, 2^31 - 1 bytes, whose 5,080 slots lead into the
// hole, each to its own place: a search's scan, a rebuild and a pack read a few pages for
// each slot, never a window's worth of zeros.
TEST_F(ParameterStoreIntegrityTest, SlotsLeadingIntoAHoleCostAFewPagesEach) {
  constexpr int kTiles = 40;
  constexpr int kSlots = kTiles * 127;
  std::string bytes = Word(kSlots);
  for (int t = 0; t < kTiles; ++t) {
    std::vector<std::int32_t> slots;
    for (int s = 0; s < 127; ++s) slots.push_back(0x40000000 + (t * 127 + s) * 65536);
    bytes += Tile(slots, t + 1 < kTiles ? 4 + (t + 1) * 512 : 0);
  }
  WriteWholeFile(DatabaseFile(), bytes);
  ASSERT_EQ(::truncate(DatabaseFile().c_str(), 0x7FFFFFFF), 0);

  const int result = RunInChildWithin(60000, [] {
    TParameterDBIO child;
    bool answered = true;
    const std::uint64_t read = BytesReadOver([&] {
      answered = child.FindDatasets({5}, 7).empty() && RebuildParameterIndex(0);
      try {
        answered = answered && !ParameterDBAccess(0, false).PackDatabase(true);
      } catch (const TBasicKeyValueDBDatasetError&) {  // "Wrong set size": a pack refuses it too
      }
    });
    if (!answered) return 1;
    return read < std::uint64_t{kSlots} * 32768 ? 0 : 2;
  });
  EXPECT_EQ(result, 0) << "1: a call's answer, 2: over the bound of reads, 120: an exception, -1: a signal";
}

TEST_F(ParameterStoreIntegrityTest, ATruncatedRecordIsAnUnreadableSetNotAFailedRead) {
  for (int i = 1; i <= 3; ++i) ASSERT_EQ(io.AddDataset(0, ParameterSet({5}, 7), 2), i);
  std::filesystem::resize_file(DatabaseFile(), std::filesystem::file_size(DatabaseFile()) - 1);
  {
    ParameterDBAccess db(0, true);
    TParameterDataset truncated;
    EXPECT_FALSE(db.ReadDataset(3, truncated));
    EXPECT_FALSE(db.StreamFailed()) << "damage, not a failed read";
  }
  EXPECT_EQ(Find({5}, 7), (std::vector<int>{1, 2}));

  EXPECT_EQ(io.AddDataset(0, Recommended(ParameterSet({6}, 7)), 0), 4);
  EXPECT_EQ(Find({6}, 7), std::vector<int>{4});
}

// A database cut short, the records of its last three sets lost while their slots still
// lead past the end: a set stored afterwards lands where those records were, yet no two
// slots may lead to one record; it is found, and the three stay unreadable.
TEST_F(ParameterStoreIntegrityTest, ASetStoredAfterTheFileWasCutShortIsFound) {
  for (int i = 1; i <= 10; ++i) ASSERT_EQ(io.AddDataset(0, ParameterSet({5}, 7), 2), i);
  const auto eighth = static_cast<std::uintmax_t>(ParameterDBAccess(0, true).GetDatasetOffset(8));
  std::filesystem::resize_file(DatabaseFile(), eighth);
  EXPECT_EQ(io.AddDataset(0, Recommended(ParameterSet({6}, 7)), 0), 11);
  EXPECT_EQ(Find({6}, 7), std::vector<int>{11});
  EXPECT_EQ(Find({5}, 7), (std::vector<int>{1, 2, 3, 4, 5, 6, 7}));
  ASSERT_TRUE(RebuildParameterIndex(0));
  EXPECT_EQ(Find({6}, 7), std::vector<int>{11});
  EXPECT_EQ(Find({5}, 7), (std::vector<int>{1, 2, 3, 4, 5, 6, 7}));
}

// Every header word, list offset and list count of an index set to values that do not
// hold: no store then acknowledges a set a search misses, nor leaves two recommended sets.
TEST_F(ParameterStoreIntegrityTest, DamagedIndexWordsNeitherHideSetsNorDoubleTheMark) {
  ASSERT_EQ(io.AddDataset(0, Recommended(ParameterSet({3}, 5)), 2), 1);
  ASSERT_EQ(io.AddDataset(0, ParameterSet({7}, 5), 2), 2);
  ASSERT_EQ(io.AddDataset(0, Recommended(ParameterSet({3, 7}, 5)), 2), 3);
  ASSERT_EQ(io.AddDataset(0, ParameterSet({9}, 6), 2), 4);
  ASSERT_EQ(io.AddDataset(0, Recommended(ParameterSet({7}, 6)), 2), 5);
  ASSERT_TRUE(RebuildParameterIndex(0));
  const std::string database = ReadWholeFile(DatabaseFile());
  const IndexLayout index(ReadWholeFile(IndexFile()));
  const auto size = static_cast<std::int32_t>(index.bytes.size());

  struct Damage {
    std::string name;
    std::size_t at;
    std::int32_t value;
  };
  std::vector<Damage> damages;
  const std::vector<std::pair<std::string, std::int32_t>> wild = {
      {"0", 0}, {"-1", -1}, {"past the end", size}, {"largest", 0x7fffffff}, {"into the directory", 12}};
  for (const auto& [name, value] : wild) {
    damages.push_back({"lastSet " + name, 0, value});
    damages.push_back({"keyCount " + name, 4, value});
    damages.push_back({"key2Count " + name, 8, value});
  }
  damages.push_back({"lastSet one more", 0, WordAt(index.bytes, 0) + 1});
  damages.push_back({"keyCount one less", 4, index.keyCount - 1});
  damages.push_back({"key2Count one less", 8, index.key2Count - 1});
  const std::vector<std::pair<int, bool>> keys = {{3, false}, {7, false}, {9, false}, {5, true}, {6, true}};
  for (const auto& [key, second] : keys) {
    const std::string name = (second ? "equation " : "component ") + std::to_string(key);
    const std::size_t record = index.Record(key, second);
    const std::int32_t list = index.ListOffset(key, second);
    for (const auto& [what, value] : wild) damages.push_back({name + " list offset " + what, record + 4, value});
    for (const auto& [otherKey, otherSecond] : keys)
      if (otherKey != key || otherSecond != second)
        damages.push_back({name + " list offset to the list of " + std::to_string(otherKey), record + 4,
                           index.ListOffset(otherKey, otherSecond)});
    for (const auto& [what, value] : wild) damages.push_back({name + " list count " + what, std::size_t(list), value});
    damages.push_back({name + " list count one more", std::size_t(list), WordAt(index.bytes, list) + 1});
    damages.push_back({name + " list count one less", std::size_t(list), WordAt(index.bytes, list) - 1});
  }

  struct Store {
    const char* name;
    TParameterDataset set;
    std::uint8_t mode;
    bool replace;
  };
  const std::vector<Store> stores = {
      {"recommended {3} mode 0", Recommended(ParameterSet({3}, 5)), 0, false},
      {"recommended {3 7} mode 1", Recommended(ParameterSet({3, 7}, 5)), 1, false},
      {"recommended {7} mode 2", Recommended(ParameterSet({7}, 6)), 2, false},
      {"set 2 replaced by recommended {3}", WithSetNumber(Recommended(ParameterSet({3}, 5)), 2), 0, true},
      {"set 4 replaced by {3 9}", WithSetNumber(ParameterSet({3, 9}, 5), 4), 2, true},
  };
  for (const Damage& damage : damages) {
    for (const Store& store : stores) {
      SCOPED_TRACE(damage.name + ", " + store.name);
      WriteWholeFile(DatabaseFile(), database);
      std::string damaged = index.bytes;
      WriteWholeFile(IndexFile(), damaged.replace(damage.at, 4, Word(damage.value)));
      int stored = 0;
      try {
        stored = io.StoreDataset(0, store.set, store.mode, store.replace);
      } catch (const TParameterDBIOError&) {
      }
      const std::map<int, StoredSet> sets = ScanDatabase(0);
      EXPECT_EQ(DoublyRecommended(sets), std::vector<std::string>{});
      if (stored != 0) {
        const StoredSet& set = sets.at(stored);
        const std::vector<int> found = Find(set.components, set.eqID);
        EXPECT_NE(std::find(found.begin(), found.end(), stored), found.end()) << "set " << stored;
      }
      for (const auto& [components, eqID] : std::vector<std::pair<std::vector<int>, int>>{
               {{3}, 5}, {{7}, 5}, {{3, 7}, 5}, {{9}, 6}, {{7}, 6}, {{3, 9}, 5}})
        EXPECT_EQ(Find(components, eqID), Expected(sets, components, eqID)) << components.size() << "/" << eqID;
    }
  }
}

// Adds, replaces, deletes, packs and rebuilds in random order; after every step every
// component set in play is searched and compared with a scan of the database. The sets
// stored have 0, 1 to 3 or 253 to 300 components, now and then one listed twice, and
// modes outside 0 to 2 come up too: every store acknowledged is found by its own list
// at once, and no components and equation id ever have two recommended sets.
class ParameterStoreModelTest : public ParameterStoreIntegrityTest, public ::testing::WithParamInterface<bool> {};

TEST_P(ParameterStoreModelTest, SearchesAgreeWithAScanAfterEveryStep) {
  const bool withIndex = GetParam();
  io.maxSetsNewerThanIndex = withIndex ? 3 : 1 << 30;
  const std::vector<int> equations = {7, 8};
  for (unsigned seed = 1; seed <= 3; ++seed) {
    std::filesystem::remove(DatabaseFile());
    std::filesystem::remove(IndexFile());
    std::mt19937 random(seed);
    auto pick = [&random](std::size_t n) { return static_cast<std::size_t>(random() % n); };
    // The lists searched after each step, and those stored besides (a component twice).
    std::vector<std::vector<int>> systems = {{1}, {2}, {1, 2}, {2, 3}, {1, 2, 3}, {3, 4}, {1, 3, 4}, {}};
    for (int large = 0; large < 3; ++large) {
      const int count = 253 + static_cast<int>(large == 0 ? pick(3) : pick(48));
      std::vector<int> system = Distinct(count, 10 + 1000 * large);
      std::shuffle(system.begin(), system.end(), random);
      systems.push_back(system);
    }
    std::vector<std::vector<int>> stores = systems;
    stores.insert(stores.end(), {{3, 3}, {1, 2, 1}});
    for (int step = 0; step < 60; ++step) {
      const std::size_t action = pick(10);
      const std::vector<int>& system = stores[pick(stores.size())];
      const int eqID = equations[pick(equations.size())];
      TParameterDataset set = ParameterSet(system, eqID, "s" + std::to_string(step));
      if (pick(2) == 0) set.SetAutoSelect(1);
      const auto mode = static_cast<std::uint8_t>(pick(8) == 0 ? 3 + pick(253) : pick(3));
      const int count = ParameterDBAccess(0, true).GetDatasetCount();
      std::string what;
      int stored = 0;
      try {
        if (action < 4 || count == 0) {
          what = "add";
          stored = io.AddDataset(0, set, mode);
        } else if (action < 7) {
          const int n = 1 + static_cast<int>(pick(static_cast<std::size_t>(count)));
          what = "replace " + std::to_string(n);
          stored = io.StoreDataset(0, WithSetNumber(set, n), mode, true);
        } else if (action == 7) {
          const int n = 1 + static_cast<int>(pick(static_cast<std::size_t>(count)));
          what = "delete " + std::to_string(n);
          Delete(n);
        } else if (action == 8) {
          const bool keep = pick(2) == 0;
          what = keep ? "pack" : "renumbering pack";
          ASSERT_TRUE(ParameterDBAccess(0, false).PackDatabase(keep));
        } else if (withIndex) {
          what = "rebuild";
          ASSERT_TRUE(RebuildParameterIndex(0));
        }
      } catch (const TParameterDBIOError&) {
        // A refused second mark, set or mode; nothing was written.
      }
      SCOPED_TRACE("seed " + std::to_string(seed) + " step " + std::to_string(step) + ": " + what + " of " +
                   std::to_string(system.size()) + " components, mode " + std::to_string(mode));
      const std::map<int, StoredSet> sets = ScanDatabase(0);
      ASSERT_EQ(DoublyRecommended(sets), std::vector<std::string>{});
      if (stored != 0) {
        ASSERT_EQ(sets.count(stored), 1u) << "set " << stored << " acknowledged but not stored";
        ASSERT_TRUE(FoundByItsOwnList(io, stored, sets.at(stored))) << "set " << stored;
      }
      for (const std::vector<int>& searched : systems)
        for (int searchedEqID : equations)
          ASSERT_EQ(Find(searched, searchedEqID), Expected(sets, searched, searchedEqID))
              << searched.size() << " components, equation " << searchedEqID;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(WithAndWithoutIndex, ParameterStoreModelTest, ::testing::Bool());

}  // namespace
