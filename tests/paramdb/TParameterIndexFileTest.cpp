#include <gtest/gtest.h>

#include <filesystem>

#include "paramdb/ParameterDBAccess.h"
#include "paramdb/ReadParameterDB.h"
#include "paramdb/TParameterIndexFile.h"
#include "services/TQWError.h"
#include "tests/paramdb/ParameterFolders.h"
#include "tests/support/FaultFileSystem.h"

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

}  // namespace
