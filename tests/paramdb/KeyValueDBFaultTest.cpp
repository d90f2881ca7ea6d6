// Failures injected through the file layer at every step of every changing operation:
// whatever fails, each data set stored before stays readable, and an operation that
// reports success has done all it says.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>

#include "paramdb/TKeyValueDBAccess.h"
#include "tests/paramdb/KeyValueDBTestSupport.h"
#include "tests/support/FaultFileSystem.h"
#include "tests/support/FaultPoints.h"
#include "tests/support/TempDir.h"

using namespace quelbar;
using namespace quelbar::test;

namespace {

constexpr int kPlainLocation = 9;

using Texts = std::map<int, std::string>;

struct Operation {
  const char* name;
  int sets;                    // the database before: sets 1..sets
  std::vector<int> deleted;    // ... less these
  int changed;                 // the set the operation may change, 0 for none known
  std::function<bool(TKeyValueDBAccess&, int& result)> run;
  // What the database holds after a success, given what it held before.
  std::function<Texts(const Texts& before, int result)> after;
  bool wholeFile;  // a failure leaves the file byte for byte as it was
};

void PrintTo(const Operation& op, std::ostream* os) { *os << op.name; }

TCustomParameterDataset Fresh() { return Numbered(777, "new"); }

Texts ReadAll(TKeyValueDBAccess& db) {
  Texts texts;
  for (int n : db.GetDatasetNumbers()) {
    TBasicKeyValueDBDataset ds;
    texts[n] = db.ReadDataset(n, ds) ? ds.GetText() : "<unreadable>";
  }
  return texts;
}

Texts With(Texts texts, int n, const std::string& text) {
  texts[n] = text;
  return texts;
}

Texts Without(Texts texts, int n) {
  texts.erase(n);
  return texts;
}

Texts Renumbered(const Texts& texts) {
  Texts out;
  int n = 0;
  for (const auto& [number, text] : texts) out[++n] = text;
  return out;
}

const Operation kOperations[] = {
    {"add into a hole", 10, {4}, 4,
     [](TKeyValueDBAccess& db, int& r) {
       auto ds = Fresh();
       return (r = db.AddDataset(ds)) != 0;
     },
     [](const Texts& b, int r) { return r == 4 ? With(b, 4, Fresh().ToText()) : Texts{}; }, false},
    {"add at the end", 10, {}, 11,
     [](TKeyValueDBAccess& db, int& r) {
       auto ds = Fresh();
       return (r = db.AddDataset(ds)) != 0;
     },
     [](const Texts& b, int r) { return r == 11 ? With(b, 11, Fresh().ToText()) : Texts{}; }, false},
    {"add with a new tile", 127, {}, 128,
     [](TKeyValueDBAccess& db, int& r) {
       auto ds = Fresh();
       return (r = db.AddDataset(ds)) != 0;
     },
     [](const Texts& b, int r) { return r == 128 ? With(b, 128, Fresh().ToText()) : Texts{}; }, false},
    {"replace", 10, {}, 5,
     [](TKeyValueDBAccess& db, int&) {
       auto ds = Fresh();
       return db.WriteDataset(5, ds, false);
     },
     [](const Texts& b, int) { return With(b, 5, Fresh().ToText()); }, false},
    {"write beyond the count", 10, {}, 300,
     [](TKeyValueDBAccess& db, int&) {
       auto ds = Fresh();
       return db.WriteDataset(300, ds, true);
     },
     [](const Texts& b, int) { return With(b, 300, Fresh().ToText()); }, false},
    {"delete", 10, {}, 5, [](TKeyValueDBAccess& db, int&) { return db.DeleteDataset(5); },
     [](const Texts& b, int) { return Without(b, 5); }, false},
    {"pack keeping numbers", 130, {3, 128}, 0, [](TKeyValueDBAccess& db, int&) { return db.PackDatabase(true); },
     [](const Texts& b, int) { return b; }, true},
    {"pack renumbering", 130, {3, 128}, 0, [](TKeyValueDBAccess& db, int&) { return db.PackDatabase(false); },
     [](const Texts& b, int) { return Renumbered(b); }, true},
};

class KeyValueDBFaultTest : public ::testing::TestWithParam<Operation> {
 protected:
  // The database before the operation: sets 1..sets less the deleted ones.
  void SetUp() override {
    const Operation& op = GetParam();
    {
      TKeyValueDBAccess db(path, kPlainLocation, 0);
      for (int i = 1; i <= op.sets; ++i) {
        auto ds = Numbered(i);
        ASSERT_EQ(db.AddDataset(ds), i);
      }
      for (int n : op.deleted) ASSERT_TRUE(db.DeleteDataset(n));
    }
    baseline = ReadWholeFile(path);
    TKeyValueDBAccess db(path, kPlainLocation, 0);
    before = ReadAll(db);
    ASSERT_EQ(before.size(), std::size_t(op.sets) - op.deleted.size());
  }

  TempDir dir;
  std::string path = dir.File("Parameter.zyr");
  std::string baseline;  // its bytes
  Texts before;          // its sets

  // Only the database, and a complete packed copy, may be left in the folder.
  void ExpectNoScratchFiles() {
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
      const std::string name = entry.path().filename().string();
      EXPECT_TRUE(name == "Parameter.zyr" || name == "Parameter.sav") << name;
    }
  }

  // Puts the database of before back, alone in its folder.
  void Restore() {
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) std::filesystem::remove(entry.path());
    WriteWholeFile(path, baseline);
  }

  enum class Outcome { kSucceeded, kFailed, kCrashed };

  // A success did all it says; a failure or a crash lost no set stored before it: only
  // the set being changed may hold its old or its new text, or none.
  void ExpectNothingLost(const Operation& op, Outcome outcome, int result, bool torn) {
    TKeyValueDBAccess db(path, kPlainLocation, 0);
    const Texts now = ReadAll(db);
    if (outcome == Outcome::kSucceeded) {
      EXPECT_EQ(now, op.after(before, result));
    } else if (op.wholeFile) {
      // A crash may come after the new file is in place, before success is reported.
      if (outcome == Outcome::kFailed || now != op.after(before, result)) {
        EXPECT_EQ(ReadWholeFile(path), baseline);
      }
    } else {
      for (const auto& [n, text] : before) {
        // A torn pointer word may leave the one slot being changed pointing anywhere.
        if (n == op.changed && torn) continue;
        if (n == op.changed) {
          EXPECT_TRUE(!now.count(n) || now.at(n) == text || now.at(n) == Fresh().ToText()) << n;
        } else {
          EXPECT_EQ(now.count(n) ? now.at(n) : "<missing>", text) << n;
        }
      }
    }
    EXPECT_GE(db.GetDatasetCount(), static_cast<int>(before.rbegin()->first));
  }
};

TEST_P(KeyValueDBFaultTest, EveryEarlierDatasetSurvivesAFailureAtEachStep) {
  const Operation& op = GetParam();
  FaultFileSystem fs;
  fs.SetSyncsDoNothing(true);  // the order of writes is checked, not the disk
  ScopedFileSystem installed(&fs);

  for (const FaultKind& fault : kEveryFault) {
    fs.SetTornWrites(fault.torn);
    ForEachFaultPoint(fault, [&](int k) {
      Restore();
      bool succeeded = false;
      int result = 0;
      {
        fs.ResetCounts();
        fs.FailAt(fault.op, k);
        TKeyValueDBAccess db(path, kPlainLocation, 0);
        succeeded = op.run(db, result);
      }
      const bool injected = fs.Injected();
      fs.ResetCounts();

      ExpectNoScratchFiles();
      ExpectNothingLost(op, succeeded ? Outcome::kSucceeded : Outcome::kFailed, result, fault.torn);
      EXPECT_TRUE(injected || succeeded);
      return injected;
    });
  }
}

// The process ends at each write, sync or rename of the operation, as in a crash: the
// database still opens, holds every set stored before, and takes the next set.
TEST_P(KeyValueDBFaultTest, EveryEarlierDatasetSurvivesACrashAtEachStep) {
  const Operation& op = GetParam();
  enum { kReportedFailure = 0, kReportedSuccess = 1, kWrongResult = 2 };
  for (const FaultKind& crash : kEveryCrash) {
    ForEachFaultPoint(crash, [&](int k) {
      Restore();
      const int exitCode = RunCrashingAt(crash, k, [&] {
        TKeyValueDBAccess db(path, kPlainLocation, 0);
        int result = 0;
        if (!op.run(db, result)) return int(kReportedFailure);
        // Adds must report the number they were expected to take.
        return op.changed == 0 || result == 0 || result == op.changed ? int(kReportedSuccess) : int(kWrongResult);
      });
      EXPECT_TRUE(exitCode == kReportedSuccess || exitCode == FaultFileSystem::kCrashExitCode) << exitCode;
      const bool crashed = exitCode == FaultFileSystem::kCrashExitCode;
      ExpectNothingLost(op, crashed ? Outcome::kCrashed : Outcome::kSucceeded, op.changed, crash.torn);
      if (!crashed) return false;

      // What a crash left behind does not stand in the way of the next change.
      TKeyValueDBAccess db(path, kPlainLocation, 0);
      auto next = Numbered(999);
      const int n = db.AddDataset(next);
      EXPECT_GT(n, 0);
      TBasicKeyValueDBDataset read;
      EXPECT_TRUE(db.ReadDataset(n, read));
      EXPECT_EQ(read.GetText(), next.ToText());
      return true;
    });
  }
}

INSTANTIATE_TEST_SUITE_P(Operations, KeyValueDBFaultTest, ::testing::ValuesIn(kOperations),
                         [](const ::testing::TestParamInfo<Operation>& info) { return CaseName(info.param.name); });

// Creating a missing database: whatever fails, the name leads to a whole empty
// database or to nothing, and no scratch file stays behind.
TEST(KeyValueDBCreateFaultTest, CreationIsAllOrNothing) {
  TempDir dir;
  const std::string path = dir.File("Parameter.zyr");
  FaultFileSystem fs;
  fs.SetSyncsDoNothing(true);
  ScopedFileSystem installed(&fs);
  for (const FaultKind& fault : kEveryFault) {
    fs.SetTornWrites(fault.torn);
    ForEachFaultPoint(fault, [&](int k) {
      std::filesystem::remove(path);
      fs.ResetCounts();
      fs.FailAt(fault.op, k);
      { TKeyValueDBAccess db(path, kPlainLocation, 0); }
      const bool injected = fs.Injected();
      fs.ResetCounts();
      if (std::filesystem::exists(path)) {
        EXPECT_EQ(ReadWholeFile(path), Word(0) + std::string(512, '\0'));
      }
      EXPECT_LE(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
      EXPECT_TRUE(injected || std::filesystem::exists(path));
      return injected;
    }, 100);
  }
}

}  // namespace
