#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "index/IntersectSorted.h"
#include "index/SharedIndexImages.h"
#include "paramdb/ParameterDBAccess.h"
#include "paramdb/ReadParameterDB.h"
#include "paramdb/SharedTileCache.h"
#include "paramdb/TPCPEquationParameterDataset.h"
#include "paramdb/TParameterDBIO.h"
#include "paramdb/TParameterIndexFile.h"
#include "platform/registry/KeyStore.h"
#include "services/TQWError.h"
#include "tests/paramdb/KeyValueDBTestSupport.h"
#include "tests/paramdb/ParameterFolders.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/FaultFileSystem.h"
#include "tests/support/TempDir.h"
#include "tests/support/Unprivileged.h"

using namespace quelbar;
using namespace quelbar::test;

namespace {

// "location:set:tag" of each found set, in result order.
std::vector<std::string> Found(std::vector<TParameterDataset> sets) {
  std::vector<std::string> out;
  for (auto& ds : sets)
    out.push_back(std::to_string(ds.GetLocation()) + ":" + std::to_string(ds.GetSetNum()) + ":" + ds.GetValue("Tag"));
  return out;
}

class TParameterDBIOTest : public ParameterFolders {
 protected:
  TParameterDBIO io;

  std::string IndexFile(int location) const { return Folder(location) + "Parameter.inx"; }
  std::string DatabaseFile(int location) const { return Folder(location) + "Parameter.zyr"; }

  // The set as its record holds it.
  TParameterDataset Stored(int location, int n) {
    TParameterDataset ds;
    EXPECT_TRUE(ParameterDBAccess(location, true).ReadDataset(n, ds)) << "set " << n;
    return ds;
  }
  int Count(int location) { return ParameterDBAccess(location, true).GetDatasetCount(); }
  // Writes sets straight into the database, past every check of the store.
  void Raw(int location, std::vector<TParameterDataset> sets) {
    ParameterDBAccess db(location, false);
    for (auto& ds : sets) ASSERT_NE(db.AddDataset(ds), 0);
  }
  std::vector<std::string> Find(const std::vector<int>& components, int eqID) {
    return Found(io.FindDatasets(components, eqID));
  }
  template <class F>
  std::string MessageOf(F&& f) {
    try {
      f();
    } catch (const TQWError& e) {
      return e.what();
    }
    return "";
  }
};

TEST_F(TParameterDBIOTest, StoredSetsAreFoundWithTheirNumberAndLocation) {
  TParameterDataset carried = ParameterSet({5}, 7, "pub");
  carried.SetSetNumAndLocation(99, 1);
  EXPECT_EQ(io.AddDataset(0, carried, 2), 1);
  EXPECT_EQ(io.AddDataset(1, ParameterSet({5}, 7, "priv1"), 2), 1);
  EXPECT_EQ(io.AddDataset(1, ParameterSet({5}, 7, "priv2"), 2), 2);
  EXPECT_EQ(io.AddDataset(0, ParameterSet({5}, 8, "other equation"), 2), 2);

  EXPECT_EQ(Find({5}, 7), (std::vector<std::string>{"0:1:pub", "1:1:priv1", "1:2:priv2"}));
  EXPECT_EQ(carried.GetSetNum(), 99) << "the caller's set is not changed";
  for (int location : {0, 1}) {
    for (int n = 1; n <= Count(location); ++n) {
      TParameterDataset ds = Stored(location, n);
      EXPECT_FALSE(ds.HasKey("SETNUM"));
      EXPECT_FALSE(ds.HasKey("LOCATION"));
    }
  }
}

TEST_F(TParameterDBIOTest, WhatASearchFinds) {
  Raw(0, {ParameterSet({5}, 7, "a"), ParameterSet({5, 6}, 7, "b"), ParameterSet({6, 5}, 8, "c"),
          ParameterSet({6}, -1, "d"), ParameterSet({5}, 0, "e")});
  Raw(1, {ParameterSet({5}, 7, "f")});
  struct Case {
    std::vector<int> components;
    int eqID;
    std::vector<std::string> found;
  } cases[] = {
      {{5}, 7, {"0:1:a", "1:1:f"}},
      {{5}, 0, {"0:1:a", "0:5:e", "1:1:f"}},  // no equation id: only the components count
      {{5, 6}, 0, {"0:2:b", "0:3:c"}},        // component order does not matter
      {{6, 5}, 8, {"0:3:c"}},
      {{6}, 7, {}},  // exact: a set with more components does not match
      {{}, 7, {"0:1:a", "0:2:b", "1:1:f"}},
      {{}, 0, {}},
      {{}, -1, {}},
      {{9}, 7, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.components) + " eq " + std::to_string(c.eqID));
    EXPECT_EQ(Find(c.components, c.eqID), c.found) << "scanning";
  }
  ASSERT_TRUE(RebuildParameterIndex(0));
  ASSERT_TRUE(RebuildParameterIndex(1));
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.components) + " eq " + std::to_string(c.eqID));
    EXPECT_EQ(Find(c.components, c.eqID), c.found) << "indexed";
  }
}

TEST_F(TParameterDBIOTest, OnlyEnabledLocationsAreSearched) {
  Raw(0, {ParameterSet({5}, 7, "a")});
  Raw(1, {ParameterSet({5}, 7, "b")});
  io.DisableLocation(0);
  EXPECT_EQ(Find({5}, 7), std::vector<std::string>{"1:1:b"});
  io.DisableLocation(1);
  EXPECT_TRUE(io.FindDatasets({5}, 7).empty());
  io.EnableLocation(0);
  EXPECT_EQ(Find({5}, 7), std::vector<std::string>{"0:1:a"});
}

TEST_F(TParameterDBIOTest, UnsupportedLocationsAreRefusedBeforeAnythingChanges) {
  for (int location : {-1, 2}) {
    const std::string message = "Unsupported location '" + std::to_string(location) + "'!";
    EXPECT_EQ(MessageOf([&] { io.EnableLocation(location); }), message);
    EXPECT_EQ(MessageOf([&] { io.DisableLocation(location); }), message);
    EXPECT_EQ(MessageOf([&] { io.AddDataset(location, ParameterSet({5}, 7), 2); }), message);
    EXPECT_THROW(io.CheckLocation(location), TParameterDBIOError);
  }
  Raw(0, {ParameterSet({5}, 7, "a")});
  EXPECT_EQ(Find({5}, 7), std::vector<std::string>{"0:1:a"}) << "no bit changed";
}

// Set 1 is a recommended set of components {5} and equation 7; the new recommended
// set meets it.
TEST_F(TParameterDBIOTest, ModesDecideBetweenTwoRecommendedSets) {
  struct Case {
    std::uint8_t mode;
    bool refused;
    bool oldKeepsFlag;
    bool newKeepsFlag;
  } cases[] = {{0, true, true, false}, {1, false, true, false}, {2, false, false, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.mode));
    std::filesystem::remove(DatabaseFile(0));
    std::filesystem::remove(IndexFile(0));
    ASSERT_EQ(io.AddDataset(0, Recommended(ParameterSet({5}, 7, "old")), c.mode), 1);
    const TParameterDataset fresh = Recommended(ParameterSet({5}, 7, "new"));
    if (c.refused) {
      EXPECT_EQ(MessageOf([&] { io.AddDataset(0, fresh, c.mode); }),
                "Duplicate recommended flag found, replace failed!");
      EXPECT_EQ(Count(0), 1) << "nothing written";
    } else {
      ASSERT_EQ(io.AddDataset(0, fresh, c.mode), 2);
      EXPECT_EQ(Stored(0, 2).GetAutoSelect(), c.newKeepsFlag ? 1 : 0);
      EXPECT_EQ(TParameterDataset(fresh).GetAutoSelect(), 1) << "the caller's set keeps its flag";
    }
    EXPECT_EQ(Stored(0, 1).GetAutoSelect(), c.oldKeepsFlag ? 1 : 0);
  }
}

TEST_F(TParameterDBIOTest, RecommendedSetsOfOtherSystemsDoNotCompete) {
  Raw(0, {Recommended(ParameterSet({5}, 8)), Recommended(ParameterSet({5, 6}, 7)), Recommended(ParameterSet({6}, 7))});
  EXPECT_EQ(io.AddDataset(0, Recommended(ParameterSet({5}, 7)), 0), 4);
}

TEST_F(TParameterDBIOTest, ModeTwoTakesTheFlagFromTheLowestRecommendedSetOnly) {
  Raw(0, {ParameterSet({5}, 7), Recommended(ParameterSet({5}, 7)), Recommended(ParameterSet({5}, 7))});
  ASSERT_EQ(io.AddDataset(0, Recommended(ParameterSet({5}, 7)), 2), 4);
  EXPECT_EQ(Stored(0, 2).GetAutoSelect(), 0);
  EXPECT_EQ(Stored(0, 3).GetAutoSelect(), 1);
  EXPECT_EQ(Stored(0, 4).GetAutoSelect(), 1);
}

TEST_F(TParameterDBIOTest, WithoutEquationIdEveryEquationOfTheComponentsCompetes) {
  Raw(0, {Recommended(ParameterSet({5}, 9))});
  ASSERT_EQ(io.AddDataset(0, Recommended(ParameterSet({5}, -1)), 2), 2);
  EXPECT_EQ(Stored(0, 1).GetAutoSelect(), 0);
}

TEST_F(TParameterDBIOTest, AReplaceDoesNotCompeteWithItself) {
  ASSERT_EQ(io.AddDataset(0, Recommended(ParameterSet({5}, 7, "v1")), 2), 1);
  TParameterDataset update = Recommended(ParameterSet({5}, 7, "v2"));
  update.SetSetNum(1);
  EXPECT_EQ(io.StoreDataset(0, update, 0, true), 1);
  EXPECT_EQ(Stored(0, 1).GetValue("Tag"), "v2");
  EXPECT_EQ(Stored(0, 1).GetAutoSelect(), 1);
  EXPECT_EQ(Count(0), 1);
}

TEST_F(TParameterDBIOTest, ReplaceRefusesUnknownNumbersBeforeWriting) {
  TParameterDataset ds = ParameterSet({5}, 7);
  EXPECT_EQ(MessageOf([&] { io.StoreDataset(0, ds, 2, true); }), "Dataset number not known, replace failed!");
  ds.SetSetNum(0);
  EXPECT_EQ(MessageOf([&] { io.StoreDataset(0, ds, 2, true); }), "Dataset number not known, replace failed!");
  EXPECT_FALSE(std::filesystem::exists(DatabaseFile(0))) << "not even opened";

  ASSERT_EQ(io.AddDataset(1, ParameterSet({5}, 7), 2), 1);
  const std::string before = ReadWholeFile(DatabaseFile(1));
  ds.SetSetNum(3);
  EXPECT_EQ(MessageOf([&] { io.StoreDataset(1, ds, 2, true); }),
            "The parameter database '" + DatabaseFile(1) + "' holds no set 3: its numbers end at 1. " +
                "Error replacing dataset '3' at location '1'!");
  EXPECT_EQ(ReadWholeFile(DatabaseFile(1)), before);
}

TEST_F(TParameterDBIOTest, SetsThatCannotBeStoredAreRefusedBeforeWriting) {
  Raw(0, {Recommended(ParameterSet({5}, 7))});
  const std::string before = ReadWholeFile(DatabaseFile(0));
  TParameterDataset noCount = Recommended(ParameterSet({5}, 7));
  noCount.RemoveKey("COUNT");
  TParameterDataset missingComponent = ParameterSet({5, 6}, 7);
  missingComponent.RemoveKey("C2");
  TParameterDataset tooLarge = Recommended(ParameterSet({5}, 7));
  tooLarge.SetValue("Comment", std::string(100000, 'x'));
  TParameterDataset badKey = Recommended(ParameterSet({5}, 7));
  badKey.SetValue("a=b", "1");
  TParameterDataset noCountPlain = noCount;
  noCountPlain.RemoveAutoSelect();

  EXPECT_THROW(io.AddDataset(0, noCount, 2), TParameterDatasetError);
  EXPECT_THROW(io.AddDataset(0, noCountPlain, 2), TParameterDatasetError);
  EXPECT_THROW(io.AddDataset(0, missingComponent, 2), TParameterDatasetError);
  EXPECT_EQ(MessageOf([&] { io.AddDataset(0, tooLarge, 2); }),
            "The data set's record would hold 100057 bytes, more than the 100000 a record can hold. "
            "Error storing dataset at location '0'!");
  EXPECT_EQ(MessageOf([&] { io.AddDataset(0, badKey, 2); }),
            "The key 'a=b' holds '=', which a record cannot carry. Error storing dataset at location '0'!");
  EXPECT_EQ(ReadWholeFile(DatabaseFile(0)), before) << "the other set keeps its flag";
}

// The store's own message stays whole at the end; the sentence before it says which file
// could not be opened and why, so a caller can tell a folder set wrong, or another
// writer that a retry may outwait, from a fault in the data.
TEST_F(TParameterDBIOTest, AStoreThatCannotOpenTheDatabaseNamesTheFileAndTheReason) {
  TParameterDataset numbered = ParameterSet({5}, 7);
  numbered.SetSetNum(1);
  const struct {
    const char* what;
    std::function<void()> store;
    std::string message;
  } cases[] = {
      {"recommended", [&] { io.AddDataset(1, Recommended(ParameterSet({5}, 7)), 2); },
       "Error storing dataset at location '1'!"},
      {"plain", [&] { io.AddDataset(1, ParameterSet({5}, 7), 2); }, "Error storing dataset at location '1'!"},
      {"replace", [&] { io.StoreDataset(1, numbered, 2, true); }, "Error replacing dataset '1' at location '1'!"},
      {"equation-parameter record",
       [&] {
         TPCPEquationParameterDataset fit(7, {"A"});
         fit.SetParameters({1.0});
         fit.SetTemperatureRange(250.0, 400.0);
         fit.SetSource("fit");
         fit.Store(5, 1);
       },
       "Error storing dataset at location '1'!"},
  };

  const std::string missing = privateFolder + "missing/";
  TZYRVariables::Instance()->overrides["ZYRPRV"] = missing;
  for (const auto& c : cases)
    EXPECT_EQ(MessageOf(c.store), "The parameter database '" + missing +
                                      "Parameter.zyr' could not be opened for writing (No such file or directory). " +
                                      c.message)
        << c.what;

  TZYRVariables::Instance()->overrides["ZYRPRV"] = privateFolder;
  ParameterDBAccess otherWriter(1, false);
  for (const auto& c : cases)
    EXPECT_EQ(MessageOf(c.store), "The parameter database '" + DatabaseFile(1) +
                                      "' could not be opened for writing (another writer holds it). " + c.message)
        << c.what;
}

// A refused store says why before its own message, names the file where one is involved,
// and leaves the database as it was.
TEST_F(TParameterDBIOTest, EveryRefusalNamesItsCause) {
  const std::string database = DatabaseFile(1);
  const std::string storing = "Error storing dataset at location '1'!";
  auto with = [](const std::string& key, const std::string& value) {
    TParameterDataset ds = ParameterSet({5}, 7);
    ds.SetValue(key, value);
    return ds;
  };
  TParameterDataset missing = ParameterSet({5}, 7);
  missing.SetSetNum(999);
  std::string text;
  while (text.size() < 2000) text += "These lines are not a parameter database.\n";
  const std::optional<std::string> stored;  // the database as one store of a set leaves it
  struct Case {
    const char* what;
    std::optional<std::string> database;  // the bytes of the database file before the store
    TParameterDataset set;
    std::uint8_t mode;
    bool replace;
    std::string message;
  } cases[] = {
      {"a record over 100000 bytes", stored, with("Comment", std::string(100000, 'x')), 2, false,
       "The data set's record would hold 100041 bytes, more than the 100000 a record can hold. " + storing},
      {"a line feed in a value", stored, with("Source", "two\nlines"), 2, false,
       "The value of key 'Source' holds a line feed, which a record cannot carry. " + storing},
      {"'=' in a key", stored, with("a=b", "1"), 2, false,
       "The key 'a=b' holds '=', which a record cannot carry. " + storing},
      {"'@' opening a key", stored, with("@x", "1"), 2, false,
       "The key '@x' begins with '@', which a record cannot carry. " + storing},
      {"a mode outside 0 to 2", stored, Recommended(ParameterSet({5}, 7)), 9, false,
       "Store mode 9 is none of 0, 1 and 2. " + storing},
      {"a replaced number that does not exist", stored, missing, 2, true,
       "The parameter database '" + database + "' holds no set 999: its numbers end at 1. " +
           "Error replacing dataset '999' at location '1'!"},
      {"a text file as the database", text, ParameterSet({5}, 7), 2, false,
       "The parameter database '" + database +
           "' is not a database file or is damaged: its pointer tiles cannot be followed. " + storing},
      {"a short text file as the database", "hello\n", ParameterSet({5}, 7), 2, false,
       "The parameter database '" + database +
           "' is not a database file: it holds 6 bytes, fewer than the 516 of an empty one. " + storing},
      {"an empty file as the database", std::string(), ParameterSet({5}, 7), 2, false,
       "The parameter database '" + database +
           "' is not a database file: it holds 0 bytes, fewer than the 516 of an empty one. " + storing},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(database);
    if (c.database) {
      WriteWholeFile(database, *c.database);
    } else {
      ASSERT_EQ(io.AddDataset(1, ParameterSet({5}, 7), 2), 1);
    }
    const std::string before = ReadWholeFile(database);
    EXPECT_EQ(MessageOf([&] { io.StoreDataset(1, c.set, c.mode, c.replace); }), c.message);
    EXPECT_EQ(FirstDifference(ReadWholeFile(database), before), -1);
  }
}

// A value far over the record's limit is refused from its length alone: the set is not
// copied nor its record built (a child measures its own peak memory around the store).
TEST_F(TParameterDBIOTest, AnOverLongValueIsRefusedBeforeItsRecordIsBuilt) {
  const int result = RunInChild([] {
    constexpr std::size_t kValueBytes = std::size_t{64} << 20;
    TParameterDataset huge = ParameterSet({5}, 7);
    huge.GetKeyValuePairs()["Comment"].assign(kValueBytes, 'x');
    struct rusage before {};
    ::getrusage(RUSAGE_SELF, &before);
    std::string message;
    try {
      TParameterDBIO child;
      child.AddDataset(1, huge, 2);
    } catch (const TQWError& e) {
      message = e.what();
    }
    struct rusage after {};
    ::getrusage(RUSAGE_SELF, &after);
    const long grownKiB = after.ru_maxrss - before.ru_maxrss;
    if (std::size_t(grownKiB) * 1024 > kValueBytes / 4) return 1;
    return message.find("more than the 100000 a record can hold") == std::string::npos ? 2 : 0;
  });
  EXPECT_EQ(result, 0) << "1: the store took memory of the value's size; 2: not refused for its size";
}

// The first reason an open failed is the one told: a folder the user may not write
// refuses the new file, and the open after that finds no file. Run as a user without
// special rights (root may write anywhere).
TEST_F(TParameterDBIOTest, AStoreIntoAFolderTheUserMayNotWriteSaysSo) {
  const std::string readOnly = privateFolder + "readonly/";
  std::filesystem::create_directories(readOnly);
  ASSERT_EQ(::chmod(readOnly.c_str(), 0555), 0);
  OpenToEveryone(locations.root());
  OpenToEveryone(privateFolder);
  TZYRVariables::Instance()->overrides["ZYRPRV"] = readOnly;
  const std::string expected = "The parameter database '" + readOnly +
                               "Parameter.zyr' could not be opened for writing (Permission denied). "
                               "Error storing dataset at location '1'!";
  const int result = RunUnprivileged([&] {
    try {
      TParameterDBIO child;
      child.AddDataset(1, ParameterSet({5}, 7), 2);
    } catch (const TQWError& e) {
      if (e.what() == expected) return 0;
      std::fprintf(stderr, "%s\n", e.what().c_str());
      return 1;
    }
    return 2;
  });
  if (result == kNoUnprivilegedUser) GTEST_SKIP() << "no user without special rights to store as";
  EXPECT_EQ(result, 0) << "1: another message (above); 2: stored";
  EXPECT_FALSE(std::filesystem::exists(readOnly + "Parameter.zyr"));
}

// A folder value longer than 511 characters names its folder; a value no path can have
// is an error naming the variable, and nothing goes into the current folder instead. In
// a child whose current folder is an empty one of its own.
TEST_F(TParameterDBIOTest, AStoreFindsItsFolderWhateverTheLengthOfItsName) {
  std::string deep = locations.root();
  while (deep.size() < 700) deep += "/" + std::string(100, 'd');
  std::filesystem::create_directories(deep);
  deep += "/";
  const std::string current = locations.root() + "/current";
  std::filesystem::create_directories(current);
  TZYRVariables::Instance()->overrides.erase("ZYRPRV");
  const std::string tooLong = deep + std::string(kMaxConfigValueLength, 'x') + "/";
  const int result = RunInChild([&] {
    if (::chdir(current.c_str()) != 0) return 9;
    TParameterDBIO child;
    locations.SetEnv("@ZYRPRV", deep);
    if (child.AddDataset(1, ParameterSet({5}, 7, "deep"), 2) != 1) return 1;
    if (!std::filesystem::exists(deep + "Parameter.zyr")) return 2;
    if (Found(child.FindDatasets({5}, 7)) != std::vector<std::string>{"1:1:deep"}) return 3;
    locations.SetEnv("@ZYRPRV", tooLong);
    std::string message;
    try {
      child.AddDataset(1, ParameterSet({5}, 7), 2);
    } catch (const TQWError& e) {
      message = e.what();
    }
    if (message != "The configuration variable 'ZYRPRV' holds " + std::to_string(tooLong.size()) +
                       " characters, more than the " + std::to_string(kMaxConfigValueLength) +
                       " of a path on this system.")
      return 4;
    return std::filesystem::is_empty(current) ? 0 : 5;
  });
  EXPECT_EQ(result, 0) << "1: not stored; 2: stored elsewhere; 3: not found; 4: another message; "
                          "5: a file in the current folder";
}

// Two locations whose folders lead to one database file hold one set of sets: a search
// reports each once, under the first enabled location.
TEST_F(TParameterDBIOTest, BothLocationsInOneFileReportEachSetOnce) {
  const std::string linked = locations.root() + "/linked";
  std::filesystem::create_directory_symlink(locations.root() + "/public", linked);
  const struct {
    const char* what;
    std::string privateFolder;
  } cases[] = {{"one folder", publicFolder}, {"one folder, the private one through a link", linked + "/"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(DatabaseFile(0));
    std::filesystem::remove(IndexFile(0));
    TZYRVariables::Instance()->overrides["ZYRPRV"] = c.privateFolder;
    ASSERT_EQ(io.AddDataset(1, ParameterSet({5}, 7, "a"), 2), 1);
    ASSERT_EQ(io.AddDataset(0, ParameterSet({5}, 7, "b"), 2), 2);
    EXPECT_EQ(Find({5}, 7), (std::vector<std::string>{"0:1:a", "0:2:b"}));
    EXPECT_EQ(Find({}, 7), (std::vector<std::string>{"0:1:a", "0:2:b"}));
    io.DisableLocation(0);
    EXPECT_EQ(Find({5}, 7), (std::vector<std::string>{"1:1:a", "1:2:b"}));
    io.EnableLocation(0);
  }

  // Both folders unset: both name "Parameter.zyr" in the current folder (a child's own).
  const std::string current = locations.root() + "/current";
  std::filesystem::create_directories(current);
  TZYRVariables::Instance()->overrides.clear();
  const int result = RunInChild([&] {
    if (::chdir(current.c_str()) != 0) return 9;
    TParameterDBIO child;
    if (child.AddDataset(1, ParameterSet({5}, 7, "a"), 2) != 1) return 1;
    return Found(child.FindDatasets({5}, 7)) == std::vector<std::string>{"0:1:a"} ? 0 : 2;
  });
  EXPECT_EQ(result, 0) << "1: not stored; 2: not found once";
}

TEST_F(TParameterDBIOTest, AReplaceKeepsTheSetFindableByItsNewContentOnly) {
  struct Case {
    const char* what;
    std::vector<int> newComponents;
    int newEqID;
    std::vector<int> oldQuery;
    int oldEqID;
  } cases[] = {
      {"a component swapped", {5, 8}, 7, {5, 6}, 7},
      {"count changed", {9}, 7, {5, 6}, 7},
      {"equation changed", {5, 6}, 4, {5, 6}, 7},
      {"new component unknown to the index", {5, 4242}, 7, {5, 6}, 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(DatabaseFile(0));
    std::filesystem::remove(IndexFile(0));
    Raw(0, {ParameterSet({5, 6}, 7, "other"), ParameterSet({5, 6}, 7, "old"), ParameterSet({5, 8}, 4),
            ParameterSet({9}, 4)});
    ASSERT_TRUE(RebuildParameterIndex(0));
    TParameterDataset update = ParameterSet(c.newComponents, c.newEqID, "new");
    update.SetSetNum(2);
    ASSERT_EQ(io.StoreDataset(0, update, 2, true), 2);

    EXPECT_EQ(Find(c.oldQuery, c.oldEqID), std::vector<std::string>{"0:1:other"});
    std::vector<std::string> found = Find(c.newComponents, c.newEqID);
    EXPECT_NE(std::find(found.begin(), found.end(), "0:2:new"), found.end());
    // Also by what the index alone says, stale entries left aside.
    const STLVector old = io.SearchLocationAlternatives(0, c.oldQuery, c.oldEqID, true);
    EXPECT_EQ(old, STLVector{1});
  }
}

TEST_F(TParameterDBIOTest, AFailedReplaceLeavesSetAndIndexAsTheyWere) {
  Raw(0, {ParameterSet({5}, 7, "a"), ParameterSet({6}, 7, "b")});
  ASSERT_TRUE(RebuildParameterIndex(0));
  const std::string index = ReadWholeFile(IndexFile(0));
  TParameterDataset update = ParameterSet({5}, 7, "new");
  update.SetSetNum(2);
  {
    FaultFileSystem faults;
    ScopedFileSystem installed(&faults);
    faults.FailAt(FaultFileSystem::kWrite, 1);
    EXPECT_EQ(MessageOf([&] { io.StoreDataset(0, update, 2, true); }),
              "The parameter database '" + DatabaseFile(0) + "' could not be written. " +
                  "Error replacing dataset '2' at location '0'!");
  }
  EXPECT_EQ(ReadWholeFile(IndexFile(0)), index);
  EXPECT_EQ(Find({6}, 7), std::vector<std::string>{"0:2:b"});
}

TEST_F(TParameterDBIOTest, AReusedSetNumberIsFoundByItsNewComponent) {
  Raw(0, {ParameterSet({5}, 7), ParameterSet({6}, 7), ParameterSet({5}, 7)});
  ASSERT_TRUE(RebuildParameterIndex(0));
  ASSERT_TRUE(ParameterDBAccess(0, false).DeleteDataset(2));
  ASSERT_EQ(io.AddDataset(0, ParameterSet({4242}, 31, "reused"), 2), 2);
  EXPECT_EQ(Find({4242}, 31), std::vector<std::string>{"0:2:reused"});
  EXPECT_TRUE(io.FindDatasets({6}, 7).empty());
}

TEST_F(TParameterDBIOTest, StaleIndexEntriesNeitherMatchNorLoseAnotherSetsFlag) {
  Raw(0, {Recommended(ParameterSet({5}, 7, "stale")), Recommended(ParameterSet({5}, 7, "rival"))});
  ASSERT_TRUE(RebuildParameterIndex(0));
  // Set 1 changes behind the index's back: its entries under 5 and 7 stay.
  TParameterDataset changed = Recommended(ParameterSet({6}, 3, "changed"));
  ASSERT_TRUE(ParameterDBAccess(0, false).WriteDataset(1, changed, false));

  EXPECT_EQ(Find({5}, 7), std::vector<std::string>{"0:2:rival"});
  ASSERT_EQ(io.AddDataset(0, Recommended(ParameterSet({5}, 7, "new")), 2), 3);
  EXPECT_EQ(Stored(0, 1).GetAutoSelect(), 1) << "not a set of these components any more";
  EXPECT_EQ(Stored(0, 2).GetAutoSelect(), 0);
}

// Entries of a deleted set and of a set changed behind the index's back are stale, not
// unreadable: a recommended store passes them over instead of refusing.
TEST_F(TParameterDBIOTest, StaleIndexEntriesDoNotStopARecommendedStore) {
  Raw(0, {Recommended(ParameterSet({5}, 7, "deleted")), Recommended(ParameterSet({5}, 7, "changed"))});
  ASSERT_TRUE(RebuildParameterIndex(0));
  ASSERT_TRUE(ParameterDBAccess(0, false).DeleteDataset(1));
  TParameterDataset changed = Recommended(ParameterSet({6}, 3, "other"));
  ASSERT_TRUE(ParameterDBAccess(0, false).WriteDataset(2, changed, false));

  const int stored = io.AddDataset(0, Recommended(ParameterSet({5}, 7, "new")), 0);
  ASSERT_GT(stored, 0);
  EXPECT_EQ(Stored(0, stored).GetAutoSelect(), 1);
  EXPECT_EQ(Stored(0, 2).GetAutoSelect(), 1);
}

TEST_F(TParameterDBIOTest, ALocationWithoutIndexIsScannedUntilEnoughStoresBuildIt) {
  io.maxSetsNewerThanIndex = 3;
  for (int i = 1; i <= 3; ++i) ASSERT_EQ(io.AddDataset(1, ParameterSet({100, i}, 7, std::to_string(i)), 2), i);
  EXPECT_FALSE(std::filesystem::exists(IndexFile(1)));
  EXPECT_EQ(Find({100, 2}, 7), std::vector<std::string>{"1:2:2"});

  ASSERT_EQ(io.AddDataset(1, ParameterSet({100, 4}, 7, "4"), 2), 4);
  EXPECT_EQ(TParameterIndexFile(1, nullptr).LastSet(), 4);
  for (int i = 1; i <= 4; ++i) {
    const std::string n = std::to_string(i);
    EXPECT_EQ(Find({100, i}, 7), std::vector<std::string>{"1:" + n + ":" + n});
  }
  EXPECT_EQ(Find({100}, 0).size(), 0u);

  // Further stores enter the index or are scanned, until it is rebuilt again.
  for (int i = 5; i <= 9; ++i) ASSERT_EQ(io.AddDataset(1, ParameterSet({100, i}, 7, std::to_string(i)), 2), i);
  EXPECT_EQ(TParameterIndexFile(1, nullptr).LastSet(), 8);
  for (int i = 1; i <= 9; ++i) EXPECT_EQ(Find({i, 100}, 7).size(), 1u) << i;
}

// The bound as it stands: 32 sets above the index are scanned, the 33rd brings a rebuild.
TEST_F(TParameterDBIOTest, TheIndexIsRebuiltOnceMoreThan32SetsLieAboveIt) {
  ASSERT_EQ(io.maxSetsNewerThanIndex, 32);
  for (int i = 1; i <= 32; ++i) ASSERT_EQ(io.AddDataset(1, ParameterSet({100, i}, 7), 2), i);
  EXPECT_FALSE(std::filesystem::exists(IndexFile(1)));
  ASSERT_EQ(io.AddDataset(1, ParameterSet({100, 33}, 7), 2), 33);
  EXPECT_EQ(TParameterIndexFile(1, nullptr).LastSet(), 33);
  EXPECT_EQ(Find({100, 33}, 7), std::vector<std::string>{"1:33:"});
}

TEST_F(TParameterDBIOTest, AnIndexCoveringSetsTheDatabaseLacksIsRebuilt) {
  Raw(0, {ParameterSet({5}, 7), ParameterSet({5}, 7), ParameterSet({5}, 7)});
  ASSERT_TRUE(RebuildParameterIndex(0));
  std::filesystem::remove(DatabaseFile(0));
  // Its entries are all in the index already; only the index's range betrays it. The
  // store rebuilds it from the empty database before it writes.
  ASSERT_EQ(io.AddDataset(0, ParameterSet({5}, 7, "new"), 2), 1);
  EXPECT_TRUE(std::filesystem::exists(IndexFile(0)));
  EXPECT_EQ(TParameterIndexFile(0, nullptr).LastSet(), 0);
  EXPECT_EQ(Find({5}, 7), std::vector<std::string>{"0:1:new"});
}

TEST_F(TParameterDBIOTest, AFailedRebuildLeavesNoStaleIndex) {
  Raw(0, {ParameterSet({5}, 7), ParameterSet({6}, 7)});
  ASSERT_TRUE(RebuildParameterIndex(0));
  ASSERT_TRUE(ParameterDBAccess(0, false).DeleteDataset(1));
  FaultFileSystem faults;
  ScopedFileSystem installed(&faults);
  faults.FailAt(FaultFileSystem::kRename, 1, true);
  ASSERT_EQ(io.AddDataset(0, ParameterSet({4242}, 7, "reused"), 2), 1) << "the store still succeeds";
  EXPECT_FALSE(std::filesystem::exists(IndexFile(0)));
  EXPECT_EQ(Find({4242}, 7), std::vector<std::string>{"0:1:reused"});
}

TEST_F(TParameterDBIOTest, ADamagedRecordDoesNotStopTheSearchOfItsLocation) {
  Raw(0, {ParameterSet({5}, 7, "a"), ParameterSet({5}, 7, "b"), ParameterSet({5}, 7, "c")});
  TParameterDataset noCount = ParameterSet({5}, 7, "d");
  noCount.RemoveKey("COUNT");
  Raw(0, {noCount});
  std::string bytes = ReadWholeFile(DatabaseFile(0));
  bytes.replace(static_cast<std::size_t>(ParameterDBAccess(0, true).GetDatasetOffset(2)), 4, Word(200000));
  WriteWholeFile(DatabaseFile(0), bytes);

  EXPECT_EQ(Find({5}, 7), (std::vector<std::string>{"0:1:a", "0:3:c"}));
  EXPECT_EQ(Find({}, 7), (std::vector<std::string>{"0:1:a", "0:3:c"}));
  ASSERT_TRUE(RebuildParameterIndex(0));
  EXPECT_EQ(Find({5}, 7), (std::vector<std::string>{"0:1:a", "0:3:c"}));
  EXPECT_EQ(io.AddDataset(0, Recommended(ParameterSet({5}, 7, "e")), 0), 5);
}

TEST_F(TParameterDBIOTest, SkippingIndexUpdatesLeavesTheIndexAlone) {
  TParameterDBIO quiet(true);
  quiet.maxSetsNewerThanIndex = 0;
  Raw(0, {ParameterSet({5}, 7), ParameterSet({6}, 7)});
  ASSERT_TRUE(RebuildParameterIndex(0));
  ASSERT_TRUE(ParameterDBAccess(0, false).DeleteDataset(1));
  const std::string before = ReadWholeFile(IndexFile(0));
  ASSERT_EQ(quiet.AddDataset(0, ParameterSet({6}, 8), 2), 1);
  ASSERT_EQ(quiet.AddDataset(0, ParameterSet({6}, 8), 2), 3);
  EXPECT_EQ(ReadWholeFile(IndexFile(0)), before);
  EXPECT_EQ(Find({6}, 8), std::vector<std::string>{"0:3:"}) << "set 1 is not in the index, set 3 is scanned";
}

TEST_F(TParameterDBIOTest, UpdateIndexEntersAndRemovesOneSet) {
  Raw(0, {ParameterSet({5, 6}, 7), ParameterSet({5}, 7)});
  ASSERT_TRUE(RebuildParameterIndex(0));
  TParameterDataset first = ParameterSet({5, 6}, 7);
  EXPECT_TRUE(io.UpdateIndex(0, 1, first, 1));
  EXPECT_EQ(io.SearchLocation(0, {{5}}, 7, 1, 0), STLVector{2});
  EXPECT_TRUE(io.UpdateIndex(0, 1, first, 2)) << "no operation";
  EXPECT_TRUE(io.UpdateIndex(0, 1, first, 0));
  EXPECT_EQ(io.SearchLocation(0, {{5}}, 7, 1, 0), (STLVector{1, 2}));
  TParameterDataset unknown = ParameterSet({4242}, 7);
  EXPECT_FALSE(io.UpdateIndex(0, 2, unknown, 0)) << "no list for the component";
  EXPECT_TRUE(io.UpdateIndex(0, 3, unknown, 0)) << "above the index: found by scanning";
  TParameterDataset noCount;
  EXPECT_THROW(io.UpdateIndex(0, 2, noCount, 0), TParameterDatasetError);
}

TEST_F(TParameterDBIOTest, SearchLocationIntersectsSystemsAndEquation) {
  Raw(0, {ParameterSet({5, 6}, 7), ParameterSet({5, 8}, 7), ParameterSet({5, 6}, 9), ParameterSet({6, 8}, 7)});
  const std::vector<STLVector> fiveWithSixOrEight{{5}, {6, 8}};
  EXPECT_EQ(io.SearchLocation(0, fiveWithSixOrEight, 7, 2, 2), (STLVector{1, 2}));
  EXPECT_EQ(io.SearchLocation(0, fiveWithSixOrEight, 0, 2, 2), (STLVector{1, 2, 3}));
  EXPECT_EQ(io.SearchLocation(0, {}, 7, 0, 0), (STLVector{1, 2, 4}));
  EXPECT_TRUE(io.SearchLocation(0, {}, 0, 0, 0).empty());
  EXPECT_EQ(io.SearchLocationAlternatives(0, {5}, 7, false), (STLVector{1, 2}));
  EXPECT_TRUE(io.SearchLocationAlternatives(0, {5}, 7, true).empty());
}

// Counts the opens of each file.
class OpenCounter : public FaultFileSystem {
 public:
  std::map<std::string, int> opens;
  std::unique_ptr<platform::File> Open(const std::string& path, int mode, bool create, int& errorCode) override {
    ++opens[path];
    return FaultFileSystem::Open(path, mode, create, errorCode);
  }
};

TEST_F(TParameterDBIOTest, ASearchReadsTheSetsAboveTheIndexAndTheFoundOnesThroughOneOpen) {
  for (int location : {0, 1}) {
    Raw(location, {ParameterSet({5}, 7, "indexed"), ParameterSet({6}, 7, "other")});
    ASSERT_TRUE(RebuildParameterIndex(location));
    Raw(location, {ParameterSet({5}, 7, "newer"), ParameterSet({5}, 8, "other equation")});
  }
  OpenCounter counter;
  {
    ScopedFileSystem installed(&counter);
    EXPECT_EQ(Find({5}, 7), (std::vector<std::string>{"0:1:indexed", "0:3:newer", "1:1:indexed", "1:3:newer"}));
  }
  for (int location : {0, 1}) EXPECT_EQ(counter.opens[DatabaseFile(location)], 1) << location;

  counter.opens.clear();
  {
    ScopedFileSystem installed(&counter);
    // The rival of a recommended set is looked for and read through the store's own open.
    EXPECT_EQ(io.AddDataset(0, Recommended(ParameterSet({5}, 7, "recommended")), 2), 5);
  }
  EXPECT_EQ(counter.opens[DatabaseFile(0)], 1);
  EXPECT_EQ(Find({5}, 7).size(), 5u);
}

// Once the index is in a settled state the process has read, a search leaves it closed
// and finds what the plain reads find; a store changes its state, and the searches that
// follow open it again until the new state is remembered in turn.
TEST_F(TParameterDBIOTest, ASearchOfAnIndexInARememberedStateLeavesItClosed) {
  std::vector<TParameterDataset> sets;
  for (int n = 0; n < 40; ++n) sets.push_back(ParameterSet({5 + n % 3, 9}, 7 + n % 2, "set" + std::to_string(n)));
  Raw(0, sets);
  ASSERT_TRUE(RebuildParameterIndex(0));
  Raw(0, {ParameterSet({5}, 7, "newer")});
  io.DisableLocation(1);
  auto everything = [this] {
    std::vector<std::string> all;
    for (const auto& [components, eqID] : std::vector<std::pair<std::vector<int>, int>>{
             {{5}, 7}, {{6}, 8}, {{5, 9}, 7}, {{9}, 0}, {{7, 9}, 8}, {{}, 8}}) {
      const std::vector<std::string> found = Find(components, eqID);
      all.insert(all.end(), found.begin(), found.end());
      all.push_back("|");
    }
    return all;
  };
  auto compare = [&] {
    LetTheClockPassTheLastChange();
    SetIndexImagesEnabled(false);
    const std::vector<std::string> plain = everything();
    SetIndexImagesEnabled(true);
    everything();
    everything();
    OpenCounter counter;
    ScopedFileSystem installed(&counter);
    EXPECT_EQ(everything(), plain);
    EXPECT_EQ(counter.opens[IndexFile(0)], 0);
  };
  compare();
  {
    OpenCounter counter;
    ScopedFileSystem installed(&counter);
    ASSERT_EQ(io.AddDataset(0, ParameterSet({6}, 8, "stored"), 2), 42);
    // A set the index covers, replaced: its entries are updated in the file.
    TParameterDataset replaced = ParameterSet({9}, 8, "replaced");
    replaced.SetSetNum(3);
    ASSERT_EQ(io.StoreDataset(0, replaced, 2, true), 3);
    EXPECT_GT(counter.opens[IndexFile(0)], 0);
  }
  compare();
  EXPECT_EQ(Find({6}, 8).back(), "0:42:stored");
  const std::vector<std::string> nine = Find({9}, 8);
  EXPECT_NE(std::find(nine.begin(), nine.end(), "0:3:replaced"), nine.end());
}

// Once the database is in a settled state the process remembers, every kind of search
// and load leaves it closed and finds what searches without any memory find (every file
// opened at once, nothing recalled), with sound, damaged and unindexed sets among those
// found; any change sends the next search to the file.
TEST_F(TParameterDBIOTest, SearchesOfADatabaseInARememberedStateLeaveItClosed) {
  std::vector<TParameterDataset> sets;
  for (int i = 0; i < 300; ++i)
    sets.push_back(ParameterSet(i % 3 == 0 ? std::vector<int>{5} : std::vector<int>{5, 6 + i % 2}, 7 + i % 2,
                                "set " + std::to_string(i)));
  Raw(0, sets);
  ASSERT_TRUE(RebuildParameterIndex(0));
  TParameterDataset noCount = ParameterSet({5}, 7, "no count");
  noCount.RemoveKey("COUNT");
  Raw(0, {ParameterSet({5}, 7, "above the index"), noCount, ParameterSet({5, 6}, 7, "damaged")});
  io.DisableLocation(1);

  auto everything = [this] {
    std::vector<std::string> all;
    auto add = [&all](const STLVector& numbers) {
      for (int n : numbers) all.push_back(std::to_string(n));
      all.push_back("|");
    };
    for (const auto& [components, eqID] : std::vector<std::pair<std::vector<int>, int>>{
             {{5}, 7}, {{5}, 0}, {{5, 6}, 7}, {{6, 5}, 0}, {{5, 7}, 8}, {{}, 7}, {{9}, 1}}) {
      for (TParameterDataset& ds : io.FindDatasets(components, eqID))
        all.push_back(std::to_string(ds.GetSetNum()) + ":" + ds.ToText());
      all.push_back("|");
      add(io.SearchLocationAlternatives(0, components, eqID, true));
      add(io.SearchLocationAlternatives(0, components, eqID, false));
    }
    add(io.SearchLocation(0, {STLVector{5}, STLVector{6, 7}}, 0, 2, 2));
    add(io.SearchLocation(0, {STLVector{5, 6}}, 8, 1, 3));
    std::vector<TParameterDataset> loaded;
    io.LoadDatasets(0, STLVector{1, 4, 150, 200, 301, 302, 303, 304, 400}, loaded);
    for (TParameterDataset& ds : loaded) all.push_back(std::to_string(ds.GetSetNum()) + ":" + ds.ToText());
    return all;
  };
  auto withoutMemory = [&] {
    RecordsKeptOff off;
    SetIndexImagesEnabled(false);
    SetOpenByNameEnabled(false);
    ForgetAllTiles();
    std::vector<std::string> plain = everything();
    ForgetAllTiles();
    SetOpenByNameEnabled(true);
    SetIndexImagesEnabled(true);
    return plain;
  };
  // A damaged record is never kept: a search that meets one reads it from the file.
  auto compare = [&](const char* what, bool damaged) {
    SCOPED_TRACE(what);
    LetTheClockPassTheLastChange();
    const std::vector<std::string> plain = withoutMemory();
    OpenCounter counter;
    ScopedFileSystem installed(&counter);
    EXPECT_EQ(everything(), plain);
    EXPECT_GT(counter.opens[DatabaseFile(0)], 0) << "a state not remembered yet";
    everything();
    counter.opens.clear();
    EXPECT_EQ(everything(), plain);
    if (!damaged) {
      EXPECT_EQ(counter.opens[DatabaseFile(0)], 0);
    }
    return plain;
  };
  compare("as written", false);
  std::string bytes = ReadWholeFile(DatabaseFile(0));
  for (int n : {4, 200, 303})
    bytes.replace(static_cast<std::size_t>(ParameterDBAccess(0, true).GetDatasetOffset(n)), 4, Word(200000));
  WriteWholeFile(DatabaseFile(0), bytes);
  compare("damaged", true);
  // Each change, then a search straight away: its first open tells the new state.
  struct Change {
    const char* what;
    std::function<void()> make;
    bool changesAnswers = true;
  };
  const std::vector<Change> changes = {
      {"a store", [&] { ASSERT_NE(io.AddDataset(0, ParameterSet({5}, 7, "stored"), 2), 0); }},
      {"a record written over in place", [&] {
         std::string file = ReadWholeFile(DatabaseFile(0));
         const auto at = static_cast<std::size_t>(ParameterDBAccess(0, true).GetDatasetOffset(1));
         file.replace(file.find("set 0", at), 5, "set X");
         WriteWholeFile(DatabaseFile(0), file);
       }},
      {"a touch", [&] { ASSERT_EQ(::utimensat(AT_FDCWD, DatabaseFile(0).c_str(), nullptr, 0), 0); }, false},
      {"another file renamed over the name", [&] {
         const std::string other = DatabaseFile(0) + ".new";
         std::string file = ReadWholeFile(DatabaseFile(0));
         file.replace(file.find("set 30"), 6, "set Y0");
         WriteWholeFile(other, file);
         ASSERT_EQ(std::rename(other.c_str(), DatabaseFile(0).c_str()), 0);
       }},
      {"the file deleted", [&] { ASSERT_TRUE(std::filesystem::remove(DatabaseFile(0))); }},
  };
  for (const Change& change : changes) {
    SCOPED_TRACE(change.what);
    const std::vector<std::string> before = withoutMemory();
    LetTheClockPassTheLastChange();
    everything();
    everything();
    change.make();
    OpenCounter counter;
    ScopedFileSystem installed(&counter);
    const std::vector<std::string> after = everything();
    EXPECT_GT(counter.opens[DatabaseFile(0)], 0);
    if (change.changesAnswers) {
      EXPECT_NE(after, before) << "the change is seen";
    }
    {
      ScopedFileSystem plainFileSystem(nullptr);
      EXPECT_EQ(after, withoutMemory());
    }
    compare(change.what, true);
  }
}

// Runs replace once, the moment before the first open of path: another process changing
// the file between a search's look at its name and its open of it.
class ChangeBeforeOpen : public FaultFileSystem {
 public:
  std::string path;
  std::function<void()> replace;
  std::unique_ptr<platform::File> Open(const std::string& name, int mode, bool create, int& errorCode) override {
    if (name == path && replace) std::exchange(replace, nullptr)();
    return FaultFileSystem::Open(name, mode, create, errorCode);
  }
};

TEST_F(TParameterDBIOTest, ASearchWhoseDatabaseChangedBeforeItsLateOpenAnswersForTheNewFile) {
  std::vector<TParameterDataset> sets;
  for (int i = 0; i < 300; ++i) sets.push_back(ParameterSet({5 + i % 4}, 7 + i % 2, "set " + std::to_string(i)));
  Raw(0, sets);
  ASSERT_TRUE(RebuildParameterIndex(0));
  io.DisableLocation(1);
  // The same numbers, written backwards with other texts: an offset of the old file leads
  // into the middle of some record of the new one.
  const std::string other = DatabaseFile(0) + ".other";
  {
    ParameterDBAccess old(0, true);
    TKeyValueDBAccess copy(other, 9, 0);  // a location but 0 and 1: the name as it is
    for (int n = 300; n >= 1; --n) {
      TParameterDataset ds;
      ASSERT_TRUE(old.ReadDataset(n, ds));
      ds.SetValue("REM", std::string(static_cast<std::size_t>(n % 7) * 13, 'x'));
      ASSERT_TRUE(copy.WriteDataset(n, ds, true));
    }
  }
  const std::string oldBytes = ReadWholeFile(DatabaseFile(0));
  const std::string newBytes = ReadWholeFile(other);
  auto text = [](std::vector<TParameterDataset> found) {
    std::vector<std::string> all;
    for (TParameterDataset& ds : found) all.push_back(std::to_string(ds.GetSetNum()) + ":" + ds.ToText());
    return all;
  };
  // Each kind of operation that reads records, first after the change. (A search that needs
  // no record answers from memory, as the file was at its look at the name.)
  const std::vector<std::pair<const char*, std::function<std::vector<std::string>()>>> operations = {
      {"FindDatasets", [&] { return text(io.FindDatasets({6}, 8)); }},
      {"LoadDatasets", [&] {
         std::vector<TParameterDataset> loaded;
         io.LoadDatasets(0, STLVector{1, 50, 299}, loaded);
         return text(std::move(loaded));
       }},
  };
  for (const auto& [what, operation] : operations) {
    SCOPED_TRACE(what);
    WriteWholeFile(DatabaseFile(0), oldBytes);
    WriteWholeFile(other, newBytes);
    LetTheClockPassTheLastChange();
    for (int i = 0; i < 2; ++i)
      for (const auto& warm : operations) warm.second();  // the state met twice: in memory now
    ChangeBeforeOpen changing;
    changing.path = DatabaseFile(0);
    changing.replace = [&] { ASSERT_EQ(std::rename(other.c_str(), DatabaseFile(0).c_str()), 0); };
    std::vector<std::string> got;
    {
      RecordsKeptOff off;  // a record must be read: the operation opens the file
      ScopedFileSystem installed(&changing);
      got = operation();
    }
    ASSERT_FALSE(changing.replace) << "the file was replaced before an open";
    RecordsKeptOff off;
    SetOpenByNameEnabled(false);
    ForgetAllTiles();
    EXPECT_EQ(got, operation()) << "the answers are the new file's";
    SetOpenByNameEnabled(true);
  }
}

// What SearchLocation finds by generating the systems of one group per component.
STLVector ByGroups(int location, const std::vector<int>& components, int eqID, bool& complete) {
  ParameterDBAccess database(location, true);
  ReadParameterDB reader(database);
  TParameterIndexFile index(location, &reader);
  TQWIndexFile::NewerSetsSnapshot snapshot(index);
  std::vector<STLVector> groups;
  for (int component : components) groups.push_back(STLVector{component});
  const int n = static_cast<int>(components.size());
  std::vector<int> bySystems;
  std::vector<int> byEqID;
  index.FindByGroups(groups, bySystems, n, n);
  STLVector result;
  if (eqID > 0) {
    index.FindByKey2(eqID, byEqID);
    IntersectSorted(bySystems, byEqID, result);
  } else {
    result.assign(bySystems.begin(), bySystems.end());
  }
  complete = !index.ReadFailed() && !reader.MissedSets();
  return result;
}

// An exact search of distinct components names one system, searched straight; it must
// find what the search by groups finds, on sound and damaged indexes alike.
TEST_F(TParameterDBIOTest, AnExactSearchOfOneSystemFindsWhatTheSearchByGroupsFinds) {
  std::vector<TParameterDataset> sets;
  for (int n = 0; n < 120; ++n) {
    std::vector<int> components;
    for (int k = 0; k <= n % 4; ++k) components.push_back(1 + (n * 7 + k * 3) % 6);
    sets.push_back(ParameterSet(components, 1 + n % 3));
  }
  sets.push_back(ParameterSet({1, 1}, 1));  // a component twice
  std::vector<int> many;
  for (int c = 1; c <= 300; ++c) many.push_back(c);
  sets.push_back(ParameterSet(many, 2));  // a count stored as 255
  Raw(0, sets);
  ASSERT_TRUE(RebuildParameterIndex(0));
  Raw(0, {ParameterSet({2, 3}, 1), ParameterSet({4}, 2), ParameterSet({1, 1}, 1)});  // above the index
  const std::string sound = ReadWholeFile(IndexFile(0));
  // Where component c's list lies in the sound index, and how many entries it has.
  auto word = [&sound](std::size_t at) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(sound[at + static_cast<std::size_t>(i)]);
    return static_cast<std::int32_t>(v);
  };
  auto listOf = [&](int c) -> std::size_t {
    for (std::int32_t r = 0; r < word(4); ++r)
      if (word(12 + 8 * std::size_t(r)) == c) return std::size_t(word(16 + 8 * std::size_t(r)));
    ADD_FAILURE() << c;
    return 0;
  };
  auto patched = [&](std::size_t at, const std::string& with) {
    return std::string(sound).replace(at, with.size(), with);
  };
  auto entrySwapped = [&](int c) {
    std::string bytes = sound;
    const std::size_t first = listOf(c) + 4;
    std::swap_ranges(bytes.begin() + first, bytes.begin() + first + 5, bytes.begin() + first + 5);
    return bytes;
  };
  const std::string twice = sound.substr(listOf(2) + 4, 4);  // set number of 2's first entry
  const std::vector<std::pair<std::string, std::string>> indexes = {
      {"sound", sound},
      {"another count", patched(listOf(3) + 8, std::string(1, '\x02'))},
      {"entries out of order", entrySwapped(2)},
      {"a set listed twice", patched(listOf(2) + 9, twice)},
      {"a list past the end", patched(listOf(4), std::string("\xff\xff\x00\x00", 4))},
      {"cut short", sound.substr(0, sound.size() - 40)},
      {"no index", ""},
  };
  const std::vector<int> first255(many.begin(), many.begin() + 255);  // as many as a count can tell apart
  const std::vector<std::vector<int>> queries = {{1}, {2}, {6}, {1, 2}, {2, 1}, {3, 4, 5}, {1, 1}, {2, 3},
                                                 {7},  {1, 2, 3, 4}, first255, many};
  for (const auto& [name, bytes] : indexes) {
    SCOPED_TRACE(name);
    if (bytes.empty()) {
      std::filesystem::remove(IndexFile(0));
    } else {
      WriteWholeFile(IndexFile(0), bytes);
    }
    for (const auto& components : queries) {
      for (int eqID : {0, 1, 2}) {
        SCOPED_TRACE(testing::Message() << components.size() << " components from " << components[0] << ", eq "
                                        << eqID);
        bool complete = false;
        const STLVector expected = ByGroups(0, components, eqID, complete);
        EXPECT_TRUE(complete);
        EXPECT_EQ(io.SearchLocationAlternatives(0, components, eqID, true), expected);
      }
    }
  }
}

// A search names its database and its index from one reading of the folders; the next
// search reads them again, so a folder or a file replacement changed between two
// searches is used by the second.
TEST_F(TParameterDBIOTest, EachSearchReadsTheConfiguredFoldersAgain) {
  const std::string other = locations.root() + "/other/";
  std::filesystem::create_directories(other);
  EXPECT_EQ(io.AddDataset(0, ParameterSet({5}, 7, "public"), 2), 1);
  TZYRVariables::Instance()->overrides["ZYRPTH"] = other;
  EXPECT_EQ(io.AddDataset(0, ParameterSet({5}, 7, "other"), 2), 1);
  EXPECT_EQ(io.AddDataset(0, ParameterSet({5}, 7, "other 2"), 2), 2);
  ASSERT_TRUE(RebuildParameterIndex(0));

  TZYRVariables::Instance()->overrides["ZYRPTH"] = publicFolder;
  EXPECT_EQ(Find({5}, 7), std::vector<std::string>{"0:1:public"});
  EXPECT_EQ(io.SearchLocation(0, {{5}}, 7, 1, 1), STLVector{1});
  TZYRVariables::Instance()->overrides["ZYRPTH"] = other;
  EXPECT_EQ(Find({5}, 7), (std::vector<std::string>{"0:1:other", "0:2:other 2"}));
  EXPECT_EQ(io.SearchLocation(0, {{5}}, 7, 1, 1), (STLVector{1, 2}));

  // The user's file replacements (overrides bypass them): the public folder's files
  // replaced by the other folder's between two searches.
  TZYRVariables::Instance()->overrides.erase("ZYRPTH");
  locations.SetEnv("@ZYRPTH", publicFolder);
  EXPECT_EQ(Find({5}, 7), std::vector<std::string>{"0:1:public"});
  const char replacements[] = "Software\\KELVO GmbH\\ZYRFileReplacements";
  for (const char* name : {"Parameter.zyr", "Parameter.inx"})
    ASSERT_TRUE(platform::SetKeyValue(platform::KeyRoot::CurrentUser, replacements, publicFolder + name, other + name));
  EXPECT_EQ(Find({5}, 7), (std::vector<std::string>{"0:1:other", "0:2:other 2"}));
  EXPECT_EQ(io.SearchLocation(0, {{5}}, 7, 1, 1), (STLVector{1, 2}));
  ASSERT_TRUE(platform::DeleteKey(platform::KeyRoot::CurrentUser, replacements));
  EXPECT_EQ(Find({5}, 7), std::vector<std::string>{"0:1:public"});
  EXPECT_EQ(io.SearchLocation(0, {{5}}, 7, 1, 1), STLVector{1});
}

// A search of a state that earlier searches remembered (tile offsets, count and tiles,
// the sets above the index; one look at the file for the search and the loading of what
// it found) finds what a search finds where nothing is remembered (a folder whose changes
// another machine's clock stamps), and sees a change of the same size at once, within the
// clock tick of the last change and after it.
TEST_F(TParameterDBIOTest, SearchesOfARememberedStateFindWhatSearchesWithoutMemoryFind) {
  Raw(0, {ParameterSet({5}, 7, "a"), ParameterSet({5}, 7, "b"), ParameterSet({6}, 7, "c")});
  ASSERT_TRUE(RebuildParameterIndex(0));
  Raw(0, {ParameterSet({5}, 7, "newer"), ParameterSet({5}, 8, "other equation")});
  io.DisableLocation(1);
  auto withoutMemory = [&] {
    FaultFileSystem network;
    network.SetStampedByAnotherClock(true);
    ScopedFileSystem installed(&network);
    return Find({5}, 7);
  };
  auto expectFound = [&](const std::vector<std::string>& expected, const char* what) {
    SCOPED_TRACE(what);
    EXPECT_EQ(withoutMemory(), expected);
    EXPECT_EQ(Find({5}, 7), expected) << "within the tick of the change";
    LetTheClockPassTheLastChange();
    for (int search = 0; search < 3; ++search) EXPECT_EQ(Find({5}, 7), expected) << search;
    EXPECT_EQ(withoutMemory(), expected);
  };
  expectFound({"0:1:a", "0:2:b", "0:4:newer"}, "as stored");
  ASSERT_TRUE(ParameterDBAccess(0, false).DeleteDataset(2));  // the file keeps its size
  expectFound({"0:1:a", "0:4:newer"}, "an indexed set deleted");
  const int recordOf4 = ParameterDBAccess(0, true).GetDatasetOffset(4);
  ASSERT_TRUE(ParameterDBAccess(0, false).DeleteDataset(4));
  expectFound({"0:1:a"}, "a set above the index deleted");
  // Its slot pointed at its record again by a write in place: same size, another ctime.
  ASSERT_TRUE(WriteAt(DatabaseFile(0), DBPointerTile::kFirstTileOffset + 4 * 3, Word(recordOf4)));
  expectFound({"0:1:a", "0:4:newer"}, "a freed slot pointed at its record again in place");
  // Set 1 changed behind the index's back: the index no longer describes the database,
  // and the location is scanned.
  TParameterDataset changed = ParameterSet({6}, 7, "changed");
  ASSERT_TRUE(ParameterDBAccess(0, false).WriteDataset(1, changed, false));
  Raw(0, {ParameterSet({5}, 7, "added")});
  expectFound({"0:2:added", "0:4:newer"}, "a set changed behind the index and one added in a freed number");
}

// On a folder whose changes another machine's clock stamps (a network folder's server),
// no state settles: nothing a search or a store reads is remembered for the next search,
// however long ago the last change was. On a local folder the second search reads less.
TEST_F(TParameterDBIOTest, NothingIsRememberedWhereAnotherMachinesClockStampsTheChanges) {
  std::vector<TParameterDataset> sets{ParameterSet({5}, 7, "indexed"), ParameterSet({6}, 7, "other")};
  for (int i = 0; i < 300; ++i) sets.push_back(ParameterSet({100 + i % 50}, 1));  // three tiles
  {
    FaultFileSystem unsynced;
    unsynced.SetSyncsDoNothing(true);
    ScopedFileSystem installed(&unsynced);
    Raw(0, sets);
  }
  ASSERT_TRUE(RebuildParameterIndex(0));
  Raw(0, {ParameterSet({5}, 7, "newer"), ParameterSet({5}, 8, "other equation")});
  io.DisableLocation(1);
  for (bool anotherClock : {true, false}) {
    SCOPED_TRACE(anotherClock ? "another machine's clock" : "this machine's clock");
    ForgetAllTiles();
    FaultFileSystem counting;
    counting.SetStampedByAnotherClock(anotherClock);
    ScopedFileSystem installed(&counting);
    {
      // A writer whose last change the clock has passed before it closes.
      ParameterDBAccess writer(0, false);
      TParameterDataset ds = ParameterSet({9}, 9, anotherClock ? "stored there" : "stored here");
      ASSERT_NE(writer.AddDataset(ds), 0);
      LetTheClockPassTheLastChange();
    }
    std::vector<long> reads;
    for (int search = 0; search < 3; ++search) {
      counting.ResetCounts();
      EXPECT_EQ(Find({5}, 7), (std::vector<std::string>{"0:1:indexed", "0:303:newer"}));
      reads.push_back(counting.Count(FaultFileSystem::kRead));
    }
    if (anotherClock) {
      EXPECT_EQ(reads[1], reads[0]);
      EXPECT_EQ(reads[2], reads[0]);
    } else {
      EXPECT_LT(reads[1], reads[0]);
    }
  }
}

// Searches of a settled state answer from the records earlier searches loaded: the same
// sets, every pair of them, as searches that read every record (records kept off), with
// sound, damaged and unindexed sets among those found; and no record is read again.
TEST_F(TParameterDBIOTest, SearchesAnsweredFromKeptRecordsFindWhatPlainReadsFind) {
  std::vector<TParameterDataset> sets;
  for (int i = 0; i < 60; ++i)
    sets.push_back(ParameterSet(i % 3 == 0 ? std::vector<int>{5} : std::vector<int>{5, 6 + i % 2}, 7 + i % 2,
                                "set " + std::to_string(i) + std::string(static_cast<std::size_t>(i * 40), 'x')));
  Raw(0, sets);
  Raw(1, {ParameterSet({5}, 7, "private")});
  ASSERT_TRUE(RebuildParameterIndex(0));
  TParameterDataset noCount = ParameterSet({5}, 7, "no count");
  noCount.RemoveKey("COUNT");
  Raw(0, {ParameterSet({5}, 7, "above the index"), noCount, ParameterSet({5}, 7, "damaged")});
  std::string bytes = ReadWholeFile(DatabaseFile(0));
  for (int n : {4, 63})
    bytes.replace(static_cast<std::size_t>(ParameterDBAccess(0, true).GetDatasetOffset(n)), 4, Word(200000));
  WriteWholeFile(DatabaseFile(0), bytes);
  LetTheClockPassTheLastChange();

  const std::vector<std::pair<std::vector<int>, int>> queries = {
      {{5}, 7}, {{5}, 0}, {{5, 6}, 7}, {{6, 5}, 0}, {{5, 7}, 8}, {{}, 7}};
  auto searchAll = [&] {
    std::vector<std::string> found;
    for (const auto& [components, eqID] : queries)
      for (TParameterDataset& ds : io.FindDatasets(components, eqID))
        found.push_back(std::to_string(ds.GetLocation()) + ":" + std::to_string(ds.GetSetNum()) + ":" + ds.ToText());
    return found;
  };
  FaultFileSystem counting;
  ScopedFileSystem installed(&counting);
  std::vector<std::string> plain;
  long plainReads = 0;
  {
    RecordsKeptOff off;
    plain = searchAll();
    EXPECT_EQ(searchAll(), plain);
    counting.ResetCounts();
    EXPECT_EQ(searchAll(), plain);
    plainReads = counting.Count(FaultFileSystem::kRead);
  }
  ASSERT_GT(plain.size(), 40u);
  EXPECT_EQ(searchAll(), plain) << "records read and kept";
  counting.ResetCounts();
  EXPECT_EQ(searchAll(), plain) << "records kept";
  EXPECT_LE(counting.Count(FaultFileSystem::kRead) + static_cast<long>(plain.size()), plainReads)
      << "a read fewer per set found";
  RecordMemory::Shared().Forget();
}

}  // namespace
