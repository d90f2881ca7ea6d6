#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "paramdb/ParameterDBAccess.h"
#include "paramdb/ReadParameterDB.h"
#include "services/TQWError.h"
#include "tests/paramdb/KeyValueDBTestSupport.h"
#include "tests/paramdb/ParameterFolders.h"
#include "tests/support/TempDir.h"

using namespace quelbar;
using namespace quelbar::test;

namespace {

class ReadParameterDBTest : public ParameterFolders {
 protected:
  // Stores the sets under 1..n of location 1.
  void Store(std::vector<TParameterDataset> sets) {
    ParameterDBAccess db(1, false);
    for (auto& ds : sets) ASSERT_NE(db.AddDataset(ds), 0);
  }
};

TEST_F(ReadParameterDBTest, EmptyDatabaseHasNoFirstSet) {
  ReadParameterDB reader(1);
  EXPECT_FALSE(reader.First());
  EXPECT_FALSE(reader.GoTo(1));
  EXPECT_FALSE(reader.GoTo(7));
  EXPECT_TRUE(reader.IsValid());
}

TEST_F(ReadParameterDBTest, ScanWalksGapsAndKeepsTheLastLoadedSetPastTheEnd) {
  Store({ParameterSet({11}, 1), ParameterSet({12, 13}, 2), ParameterSet({14}, 3), ParameterSet({15}, 4),
         ParameterSet({16, 17}, 5)});
  ParameterDBAccess(1, false).DeleteDataset(3);

  ReadParameterDB reader(1);
  ASSERT_TRUE(reader.First());
  EXPECT_EQ(reader.GetKey2(), 1);
  EXPECT_EQ(reader.GetComponents(), std::vector<int>{11});
  ASSERT_TRUE(reader.Next());
  EXPECT_EQ(reader.GetComponents(), (std::vector<int>{12, 13}));
  ASSERT_TRUE(reader.Next()) << "a deleted set is a gap, not the end";
  EXPECT_EQ(reader.GetKey2(), 0);
  EXPECT_TRUE(reader.GetComponents().empty());
  EXPECT_EQ(reader.GetKey2Set(), std::set<int>{0});
  ASSERT_TRUE(reader.Next());
  ASSERT_TRUE(reader.Next());
  EXPECT_FALSE(reader.Next());
  EXPECT_EQ(reader.GetKey2(), 5);
  EXPECT_EQ(reader.GetComponents(), (std::vector<int>{16, 17}));
}

TEST_F(ReadParameterDBTest, GoToZeroLoadsNothing) {
  Store({ParameterSet({11}, 1)});
  ReadParameterDB reader(1);
  ASSERT_TRUE(reader.First());
  EXPECT_TRUE(reader.GoTo(0));
  EXPECT_EQ(reader.GetKey2(), 0);
  EXPECT_TRUE(reader.GetComponents().empty());
}

TEST_F(ReadParameterDBTest, SetWithoutEquationIdHasKeyMinusOne) {
  Store({ParameterSet({11}, -1)});
  ReadParameterDB reader(1);
  ASSERT_TRUE(reader.First());
  EXPECT_EQ(reader.GetKey2(), -1);
  EXPECT_EQ(reader.GetKey2Set(), std::set<int>{-1});
}

TEST_F(ReadParameterDBTest, SetsAppendedAfterCreationAreNotVisited) {
  Store({ParameterSet({11}, 1)});
  ReadParameterDB reader(1);
  Store({ParameterSet({12}, 2)});
  EXPECT_TRUE(reader.First());
  EXPECT_FALSE(reader.Next());
  EXPECT_FALSE(reader.GoTo(2));
}

// Each damage makes set 2 an empty slot; the sets around it stay readable.
TEST_F(ReadParameterDBTest, UnreadableSetsAreEmptySlots) {
  struct Case {
    const char* what;
    TParameterDataset middle;
    std::int32_t patchedLength;  // 0: the record stays as written
  };
  TParameterDataset noCount = ParameterSet({12}, 2);
  noCount.RemoveKey("COUNT");
  TParameterDataset missingComponent = ParameterSet({12, 13}, 2);
  missingComponent.RemoveKey("C2");
  const Case cases[] = {
      {"no COUNT", noCount, 0},
      {"missing component key", missingComponent, 0},
      {"record length too large", ParameterSet({12}, 2), 200000},
      {"record length too small", ParameterSet({12}, 2), 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(privateFolder + "Parameter.zyr");
    Store({ParameterSet({11}, 1), c.middle, ParameterSet({14}, 3)});
    if (c.patchedLength != 0) {
      const std::string file = privateFolder + "Parameter.zyr";
      std::string bytes = ReadWholeFile(file);
      const int offset = ParameterDBAccess(1, true).GetDatasetOffset(2);
      bytes.replace(static_cast<std::size_t>(offset), 4, Word(c.patchedLength));
      WriteWholeFile(file, bytes);
    }
    ReadParameterDB reader(1);
    ASSERT_TRUE(reader.First());
    ASSERT_TRUE(reader.Next());
    EXPECT_EQ(reader.GetKey2(), 0);
    EXPECT_TRUE(reader.GetComponents().empty());
    ASSERT_TRUE(reader.Next());
    EXPECT_EQ(reader.GetComponents(), std::vector<int>{14});
    EXPECT_FALSE(reader.Next());
  }
}

TEST_F(ReadParameterDBTest, OnlyTheTwoDataBankLocations) {
  EXPECT_THROW(ReadParameterDB(2), TQWError);
  EXPECT_THROW(ReadParameterDB(-1), TQWError);
}

}  // namespace
