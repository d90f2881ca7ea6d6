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
#include "tests/support/TempDir.h"

using namespace quelbar;
using namespace quelbar::test;

namespace {

// The location number passed to every TKeyValueDBAccess that this file opens.
constexpr int kPlainLocation = 9;

// One kind of injected failure: the file operation that fails and, when torn is set,
// FaultFileSystem's torn-write mode, which the checks below treat as able to leave the changed
// slot's pointer word holding any value.
struct Fault {
  const char* name;
  FaultFileSystem::Op op;
  bool torn;
};

// Each fault is tried at step 1, 2 and so on of its kind of call, until a run finishes without
// ever reaching the failing step.
const Fault kFaults[] = {
    {"failed write", FaultFileSystem::kWrite, false}, {"torn write", FaultFileSystem::kWrite, true},
    {"failed sync", FaultFileSystem::kSync, false},   {"failed rename", FaultFileSystem::kRename, false},
    {"short read", FaultFileSystem::kRead, false},    {"failed open", FaultFileSystem::kOpen, false},
};

using Texts = std::map<int, std::string>;

// A changing operation, the database it starts from and what it must leave behind. For example,
// sets 10 with deleted {4} starts from sets 1–3 and 5–10, which is nine sets.
struct Operation {
  const char* name;
  int sets;                    // the database before: sets 1..sets
  std::vector<int> deleted;    // ... less these
  // After a failure, only this set may read as old, new or missing; every other set must read
  // exactly as it did before.
  int changed;                 // the set the operation may change, 0 for none known
  // run returns whether the operation reported success, and it may store a set number in result
  // for after to use.
  std::function<bool(TKeyValueDBAccess&, int& result)> run;
  // What the database holds after a success, given what it held before.
  std::function<Texts(const Texts& before, int result)> after;
  bool wholeFile;  // a failure leaves the file byte for byte as it was
};

// Lets gtest print a parameter by its name instead of by its raw bytes.
void PrintTo(const Operation& op, std::ostream* os) { *os << op.name; }

// Each call builds the same set, so its ToText can be compared with whatever was written.
TCustomParameterDataset Fresh() { return Numbered(777, "new"); }

// A number that is listed but cannot be read shows as "<unreadable>", so it fails the comparison
// instead of disappearing from it.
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

// The expected result of a pack that renumbers: the remaining sets take the numbers 1, 2 and so on
// in their old order, so {1, 2, 4} becomes {1, 2, 3}.
Texts Renumbered(const Texts& texts) {
  Texts out;
  int n = 0;
  for (const auto& [number, text] : texts) out[++n] = text;
  return out;
}

// Tile 0 has 127 slots, so with 127 sets the 128th add needs a new tile; with 130 sets less 3 and
// 128, both tiles have gaps for the packs to close.
const Operation kOperations[] = {
    {"add into a hole", 10, {4}, 4,
     [](TKeyValueDBAccess& db, int& r) {
       auto ds = Fresh();
       // AddDataset returns 0 on failure. The hole at 4 must be reused, and any other number makes
       // after return an empty map so that the comparison fails.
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
       // Set 300 lies far past the ten stored sets and past tile 0's 127 slots, so the write has
       // to extend the tile chain.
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
  TempDir dir;
  std::string path = dir.File("Parameter.zyr");

  // Builds the starting database before any fault layer is installed and returns its bytes, so
  // every attempt restarts from the identical file.
  std::string Baseline(const Operation& op) {
    {
      TKeyValueDBAccess db(path, kPlainLocation, 0);
      for (int i = 1; i <= op.sets; ++i) {
        auto ds = Numbered(i);
        EXPECT_EQ(db.AddDataset(ds), i);
      }
      for (int n : op.deleted) EXPECT_TRUE(db.DeleteDataset(n));
    }
    return ReadWholeFile(path);
  }

  // Only the database, and a complete packed copy, may be left in the folder.
  void ExpectNoScratchFiles() {
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
      const std::string name = entry.path().filename().string();
      EXPECT_TRUE(name == "Parameter.zyr" || name == "Parameter.sav") << name;
    }
  }
};

TEST_P(KeyValueDBFaultTest, EveryEarlierDatasetSurvivesAFailureAtEachStep) {
  const Operation& op = GetParam();
  const std::string baseline = Baseline(op);
  Texts before;
  {
    TKeyValueDBAccess db(path, kPlainLocation, 0);
    before = ReadAll(db);
  }
  ASSERT_EQ(before.size(), std::size_t(op.sets) - op.deleted.size());
  FaultFileSystem fs;
  fs.SetSyncsDoNothing(true);  // the order of writes is checked, not the disk
  // The fault layer goes in only after the baseline and the before state have been read, so
  // neither of them was built under injected failures.
  ScopedFileSystem installed(&fs);

  for (const Fault& fault : kFaults) {
    fs.SetTornWrites(fault.torn);
    // FailAt makes the k-th call of the fault's kind fail, so each pass moves the failure one step
    // later through the operation.
    for (int k = 1;; ++k) {
      SCOPED_TRACE(std::string(fault.name) + " at step " + std::to_string(k));
      ASSERT_LT(k, 2000) << "the operation never ran to its end";
      // Restoring the bytes and removing a packed copy left by the previous pass makes every pass
      // start from the same folder.
      WriteWholeFile(path, baseline);
      std::filesystem::remove(dir.File("Parameter.sav"));
      bool succeeded = false;
      int result = 0;
      {
        fs.ResetCounts();
        fs.FailAt(fault.op, k);
        // The database lives only inside this block, so its destructor, and any file calls it
        // makes, still run with the failure armed.
        TKeyValueDBAccess db(path, kPlainLocation, 0);
        succeeded = op.run(db, result);
      }
      // Tells whether the operation reached step k at all.
      const bool injected = fs.Injected();
      fs.ResetCounts();

      TKeyValueDBAccess db(path, kPlainLocation, 0);
      const Texts now = ReadAll(db);
      ExpectNoScratchFiles();
      // A reported success must have done all of it: the contents must equal the expected state
      // exactly.
      if (succeeded) {
        EXPECT_EQ(now, op.after(before, result));
      } else if (op.wholeFile) {
        EXPECT_EQ(ReadWholeFile(path), baseline);
      } else {
        for (const auto& [n, text] : before) {
          // A torn pointer word may leave the one slot being changed pointing anywhere.
          if (n == op.changed && fault.torn) continue;
          // The changed set may be gone, still old, or already the new text, but nothing else.
          if (n == op.changed) {
            EXPECT_TRUE(!now.count(n) || now.at(n) == text || now.at(n) == Fresh().ToText()) << n;
          } else {
            EXPECT_EQ(now.count(n) ? now.at(n) : "<missing>", text) << n;
          }
        }
      }
      // The count never falls below the highest number held before; for "add at the end" it stays
      // at 10 or more.
      EXPECT_GE(db.GetDatasetCount(), static_cast<int>(before.rbegin()->first));
      // If step k was never reached, the operation ran to its end with nothing failing, so it must
      // have succeeded and no later step exists to try.
      if (!injected) {
        EXPECT_TRUE(succeeded);
        break;
      }
    }
  }
}

// Test names may contain only letters, digits and underscores, so "add into a hole" becomes
// add_into_a_hole.
INSTANTIATE_TEST_SUITE_P(Operations, KeyValueDBFaultTest, ::testing::ValuesIn(kOperations),
                         [](const ::testing::TestParamInfo<Operation>& info) {
                           std::string name = info.param.name;
                           for (char& c : name)
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           return name;
                         });

// Creating a missing database: whatever fails, the name leads to a whole empty
// database or to nothing, and no scratch file stays behind.
TEST(KeyValueDBCreateFaultTest, CreationIsAllOrNothing) {
  TempDir dir;
  const std::string path = dir.File("Parameter.zyr");
  FaultFileSystem fs;
  fs.SetSyncsDoNothing(true);
  ScopedFileSystem installed(&fs);
  for (const Fault& fault : kFaults) {
    fs.SetTornWrites(fault.torn);
    for (int k = 1;; ++k) {
      SCOPED_TRACE(std::string(fault.name) + " at step " + std::to_string(k));
      ASSERT_LT(k, 100);
      std::filesystem::remove(path);
      fs.ResetCounts();
      fs.FailAt(fault.op, k);
      { TKeyValueDBAccess db(path, kPlainLocation, 0); }
      const bool injected = fs.Injected();
      fs.ResetCounts();
      if (std::filesystem::exists(path)) {
        // If the file exists it must be the complete empty database: a zero count word followed by
        // tile 0's 512 zero bytes.
        EXPECT_EQ(ReadWholeFile(path), Word(0) + std::string(512, '\0'));
      }
      // At most one entry, the database, may be left in the folder, so no scratch file may remain.
      EXPECT_LE(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
      if (!injected) {
        // A run that hit no failure must have created the database.
        EXPECT_TRUE(std::filesystem::exists(path));
        break;
      }
    }
  }
}

}  // namespace
