#include <gtest/gtest.h>

#include <filesystem>

#include "paramdb/ParameterDBAccess.h"
#include "paramdb/ReadParameterDB.h"
#include "paramdb/TParameterIndexFile.h"
#include "services/TQWError.h"
#include "tests/index/IndexTestSupport.h"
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
  const long full = Rebuild();
  ASSERT_EQ(IndexImage(), FullScanImage());
  Add(ParameterSet({5, 5, 6}, 7));  // a component twice: two entries
  Add(ParameterSet({99}, -1));      // no equation id
  Add(ParameterSet({}, 3));
  std::vector<int> many(300);
  for (int k = 0; k < 300; ++k) many[static_cast<std::size_t>(k)] = 1000 + k;
  Add(ParameterSet(many, 4));  // a saturated count
  const long incremental = Rebuild();
  EXPECT_EQ(IndexImage(), FullScanImage());
  EXPECT_LT(incremental, full / 4) << "the covered sets are not read again";
  Add(ParameterSet({11}, 2));
  Rebuild();
  EXPECT_EQ(IndexImage(), FullScanImage()) << "and again from the index it wrote";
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
