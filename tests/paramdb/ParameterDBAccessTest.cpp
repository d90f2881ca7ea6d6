/*
 * Checks the parameter database per location: locations 0 and 1 open Parameter.zyr in the public
 * and private folders, a read-only open reads but its AddDataset returns 0, location 2 throws
 * without creating a file, and packing leaves no Parameter.sav.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "paramdb/ParameterDBAccess.h"
#include "paramdb/TParameterDataset.h"
#include "services/TQWError.h"
#include "services/TZYRVariables.h"
#include "tests/paramdb/ParameterFolders.h"

using namespace quelbar;
using namespace quelbar::test;

namespace {

using ParameterDBAccessTest = ParameterFolders;

TEST_F(ParameterDBAccessTest, EachLocationHasItsOwnDatabase) {
  TParameterDataset ds;
  ds.SetEqID(3);
  {
    ParameterDBAccess db(0, false);
    EXPECT_EQ(db.GetFileName(), publicFolder + "Parameter.zyr");
    EXPECT_EQ(db.AddDataset(ds), 1);
  }
  ParameterDBAccess priv(1, false);
  EXPECT_EQ(priv.GetFileName(), privateFolder + "Parameter.zyr");
  EXPECT_EQ(priv.GetDatasetCount(), 0);

  ParameterDBAccess reader(0, true);
  TParameterDataset back;
  ASSERT_TRUE(reader.ReadDataset(1, back));
  EXPECT_EQ(back.GetEqID(), 3);
  EXPECT_EQ(reader.AddDataset(ds), 0) << "read-only";
}

TEST_F(ParameterDBAccessTest, OtherLocationsAreRefusedByTheConfiguration) {
  EXPECT_THROW(ParameterDBAccess(2, true), TQWError);
  EXPECT_FALSE(std::filesystem::exists("Parameter.zyr"));
}

TEST_F(ParameterDBAccessTest, PackLeavesItsCopyBesideTheDatabaseOnlyWhileRunning) {
  ParameterDBAccess db(1, false);
  TParameterDataset ds;
  ds.SetUser("u");
  ASSERT_EQ(db.AddDataset(ds), 1);
  ASSERT_TRUE(db.DeleteDataset(1));
  ASSERT_EQ(db.AddDataset(ds), 1);
  ASSERT_TRUE(db.PackDatabase(true));
  EXPECT_FALSE(std::filesystem::exists(privateFolder + "Parameter.sav"));
  // Expected size is the 516-byte empty image plus one record: a 4-byte length, the text and a
  // trailing zero, so text size plus 5.
  EXPECT_EQ(std::filesystem::file_size(privateFolder + "Parameter.zyr"), 516u + ds.ToText().size() + 5);
}

}  // namespace
