// Failures and crashes injected at every step of every store through the parameter
// database's input and output, and of an index rebuild: afterwards every set stored
// before reads back byte for byte and is found by a search, a store that reported its
// number is found whole, and a failure is reported as the library's own error.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "paramdb/ParameterDBAccess.h"
#include "paramdb/TParameterDBIO.h"
#include "paramdb/TParameterIndexFile.h"
#include "services/TQWError.h"
#include "tests/paramdb/ParameterFolders.h"
#include "tests/support/FaultFileSystem.h"
#include "tests/support/FaultPoints.h"
#include "tests/support/TempDir.h"

using namespace quelbar;
using namespace quelbar::test;

namespace {


// Location 0 before a store: set 4 was deleted, the index covers sets 1 to 5.
const Contents kBefore = {
    {1, {{5}, 7, "a"}}, {2, {{5, 6}, 7, "b", true}}, {3, {{6}, 8, "c"}}, {5, {{5}, 9, "e"}}};
// The same without a free number below the index's end.
const Contents kFull = {{1, {{5}, 7, "a"}}, {2, {{5, 6}, 7, "b", true}}, {3, {{6}, 8, "c"}},
                        {4, {{9}, 7, "d"}}, {5, {{5}, 9, "e"}}};


struct Store {
  const char* name;
  Contents before;  // location 0 before, sets 1 to 5 less the missing ones, all indexed
  // The store, or the rebuild; returns the set number it reports (the rebuild: 1 for true).
  std::function<int(TParameterDBIO&)> run;
  int number;                // what a success reports
  Contents after;            // location 0 after a success
  std::vector<int> changed;  // sets that a failure may leave old or new
  // An addition into a freed number the index covers takes the number above the index
  // instead when the index cannot be brought to list it (a failure there, a lock): then
  // this is what it reports, and after, with the new set there.
  int aboveNumber = 0;
  Contents afterAbove = {};
};

void PrintTo(const Store& store, std::ostream* os) { *os << store.name; }

const SetContent kNew{{9, 10}, 7, "new"};
const SetContent kRecommended{{5, 6}, 7, "new", true};
const SetContent kUnflagged{{5, 6}, 7, "b", false};
const SetContent kFlagDropped{{5, 6}, 7, "new", false};

const Store kStores[] = {
    {"add into a freed number", kBefore, [](TParameterDBIO& io) { return io.AddDataset(0, kNew.Dataset(), 2); }, 4,
     With(kBefore, 4, kNew), {4, 6}, 6, With(kBefore, 6, kNew)},
    {"add above the index", kFull, [](TParameterDBIO& io) { return io.AddDataset(0, kNew.Dataset(), 2); }, 6,
     With(kFull, 6, kNew), {6}},
    {"add that rebuilds the index", kBefore,
     [](TParameterDBIO& io) {
       io.maxSetsNewerThanIndex = -1;
       return io.AddDataset(0, kNew.Dataset(), 2);
     },
     4, With(kBefore, 4, kNew), {4, 6}, 6, With(kBefore, 6, kNew)},
    {"replace keeping the components", kBefore,
     [](TParameterDBIO& io) { return io.StoreDataset(0, Replacing(1, {{5}, 7, "a2"}), 2, true); }, 1,
     With(kBefore, 1, {{5}, 7, "a2"}), {1}},
    {"replace with other components", kBefore,
     [](TParameterDBIO& io) { return io.StoreDataset(0, Replacing(1, {{6}, 8, "a3"}), 2, true); }, 1,
     With(kBefore, 1, {{6}, 8, "a3"}), {1}},
    {"replace with another component count", kBefore,
     [](TParameterDBIO& io) { return io.StoreDataset(0, Replacing(1, {{5, 9}, 7, "a4"}), 2, true); }, 1,
     With(kBefore, 1, {{5, 9}, 7, "a4"}), {1}},
    {"add taking the recommended flag", kBefore,
     [](TParameterDBIO& io) { return io.AddDataset(0, kRecommended.Dataset(), 2); }, 4,
     With(With(kBefore, 4, kRecommended), 2, kUnflagged), {2, 4, 6}, 6,
     With(With(kBefore, 6, kRecommended), 2, kUnflagged)},
    {"add leaving the recommended flag to another set", kBefore,
     [](TParameterDBIO& io) { return io.AddDataset(0, kRecommended.Dataset(), 1); }, 4,
     With(kBefore, 4, kFlagDropped), {4, 6}, 6, With(kBefore, 6, kFlagDropped)},
    {"rebuild the index", kBefore, [](TParameterDBIO&) { return RebuildParameterIndex(0) ? 1 : 0; }, 1, kBefore, {}},
};

class ParameterStoreFaultTest : public ParameterFolders, public ::testing::WithParamInterface<Store> {
 protected:
  void SetUp() override {
    ParameterFolders::SetUp();
    const Contents& before = GetParam().before;
    {
      ParameterDBAccess db(0, false);
      for (int n = 1; n <= 5; ++n) {
        TParameterDataset ds = before.count(n) ? before.at(n).Dataset() : ParameterSet({9}, 7, "gone");
        ASSERT_EQ(db.AddDataset(ds), n);
      }
      for (int n = 1; n <= 5; ++n) {
        if (!before.count(n)) {
          ASSERT_TRUE(db.DeleteDataset(n));
        }
      }
    }
    ASSERT_TRUE(RebuildParameterIndex(0));
    database = ReadWholeFile(DatabaseFile());
    index = ReadWholeFile(IndexFile());
    ExpectHolds(before, {});
  }

  std::string DatabaseFile() const { return publicFolder + "Parameter.zyr"; }
  std::string IndexFile() const { return publicFolder + "Parameter.inx"; }

  // Puts database and index of before back, alone in their folder.
  void Restore() {
    for (const auto& entry : std::filesystem::directory_iterator(publicFolder)) std::filesystem::remove(entry.path());
    WriteWholeFile(DatabaseFile(), database);
    WriteWholeFile(IndexFile(), index);
  }

  // Every set of contents but those in loose reads back as it was stored and is found
  // by a search for its components and equation id; no other number holds a set.
  void ExpectHolds(const Contents& contents, const std::vector<int>& loose) {
    TParameterDBIO io;
    io.DisableLocation(1);
    ParameterDBAccess db(0, true);
    for (int n = 1; n <= std::max(db.GetDatasetCount(), 6); ++n) {
      if (std::find(loose.begin(), loose.end(), n) != loose.end()) continue;
      SCOPED_TRACE("set " + std::to_string(n));
      TBasicKeyValueDBDataset stored;
      const bool present = db.ReadDataset(n, stored);
      if (!contents.count(n)) {
        EXPECT_FALSE(present);
        continue;
      }
      const SetContent& content = contents.at(n);
      ASSERT_TRUE(present);
      EXPECT_EQ(stored.GetText(), content.Text());
      bool found = false;
      for (TParameterDataset& ds : io.FindDatasets(content.components, content.eqID))
        found = found || (ds.GetSetNum() == n && ds.GetValue("Tag") == content.tag);
      EXPECT_TRUE(found) << "missing from the search";
    }
  }

  // A set a failure may have left old, new or (when new) absent.
  void ExpectOldOrNew(const Store& store, const std::vector<int>& numbers, bool torn) {
    ParameterDBAccess db(0, true);
    for (int n : numbers) {
      // A torn pointer word may leave the one slot being changed pointing anywhere.
      if (torn) continue;
      TBasicKeyValueDBDataset stored;
      if (!db.ReadDataset(n, stored)) {
        EXPECT_FALSE(store.before.count(n)) << "set " << n << " lost";
        continue;
      }
      const auto holds = [&](const Contents& contents) {
        return contents.count(n) && stored.GetText() == contents.at(n).Text();
      };
      EXPECT_TRUE(holds(store.before) || holds(store.after) || holds(store.afterAbove)) << "set " << n;
    }
  }

  // result: the number a success reported, 0 for a failure.
  void ExpectOutcome(const Store& store, int result, bool torn) {
    if (result != 0) {
      ExpectHolds(result == store.aboveNumber ? store.afterAbove : store.after, {});
    } else {
      ExpectHolds(store.before, store.changed);
      ExpectOldOrNew(store, store.changed, torn);
    }
  }

  std::string database;
  std::string index;
};

TEST_P(ParameterStoreFaultTest, NothingStoredIsLostToAFailureAtAnyStep) {
  const Store& store = GetParam();
  FaultFileSystem fs;
  ScopedFileSystem installed(&fs);
  fs.SetSyncsDoNothing(true);
  for (bool sticky : {false, true}) {
    for (const FaultKind& fault : kEveryFault) {
      SCOPED_TRACE(sticky ? "from then on" : "once");
      fs.SetTornWrites(fault.torn);
      ForEachFaultPoint(fault, [&](int k) {
        Restore();
        fs.ResetCounts();
        fs.FailAt(fault.op, k, sticky);
        int result = 0;
        bool flagUnchecked = false;
        try {
          TParameterDBIO io;
          result = store.run(io);
        } catch (const TQWError& error) {
          result = 0;
          flagUnchecked = std::string(error.what()).find("recommended flag could not be checked") != std::string::npos;
        }
        const bool injected = fs.Injected();
        fs.ResetCounts();
        EXPECT_TRUE(result == 0 || result == store.number || result == store.aboveNumber) << result;
        // Refused before anything was written.
        if (flagUnchecked) {
          EXPECT_EQ(ReadWholeFile(DatabaseFile()), database);
        }
        ExpectOutcome(store, result, fault.torn);
        EXPECT_TRUE(injected || result != 0);
        return injected;
      });
    }
  }
}

TEST_P(ParameterStoreFaultTest, NothingStoredIsLostToACrashAtAnyStep) {
  const Store& store = GetParam();
  enum { kFailed = 0, kStored = 1, kWrongNumber = 2, kStoredAbove = 3 };
  for (const FaultKind& crash : kEveryCrash) {
    ForEachFaultPoint(crash, [&](int k) {
      Restore();
      const int exitCode = RunCrashingAt(crash, k, [&] {
        int result = 0;
        try {
          TParameterDBIO io;
          result = store.run(io);
        } catch (const TQWError&) {
          return int(kFailed);
        }
        return result == store.number                               ? int(kStored)
               : store.aboveNumber != 0 && result == store.aboveNumber ? int(kStoredAbove)
                                                                       : int(kWrongNumber);
      });
      EXPECT_TRUE(exitCode == kStored || exitCode == kStoredAbove || exitCode == FaultFileSystem::kCrashExitCode)
          << exitCode;
      const bool crashed = exitCode == FaultFileSystem::kCrashExitCode;
      ExpectOutcome(store, crashed ? 0 : exitCode == kStoredAbove ? store.aboveNumber : store.number, crash.torn);
      return crashed;
    });
  }
}

INSTANTIATE_TEST_SUITE_P(Stores, ParameterStoreFaultTest, ::testing::ValuesIn(kStores),
                         [](const ::testing::TestParamInfo<Store>& info) { return CaseName(info.param.name); });

}  // namespace
