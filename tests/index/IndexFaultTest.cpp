// Failures and crashes injected at every step of every change to an index file: the
// index still opens, a search finds every set that was listed before and is meant to
// stay, and a change that reports success has done all it says.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "index/TQWIndexFile.h"
#include "tests/index/IndexTestSupport.h"
#include "tests/support/FaultFileSystem.h"
#include "tests/support/FaultPoints.h"
#include "tests/support/TempDir.h"

using namespace quelbar;
using namespace quelbar::test;

namespace {

// What the searches of the index file alone find: "C<component>" and "K<second key>".
using Listing = std::map<std::string, std::vector<int>>;

const int kComponents[] = {3, 5, 7, 9};
const int kSecondKeys[] = {100, 200, 300};

Listing ListAll(TQWIndexFile& index) {
  Listing listing;
  for (int key : kComponents) {
    std::vector<int> sets;
    index.FindSets(key, sets);
    listing["C" + std::to_string(key)] = sets;
  }
  for (int key : kSecondKeys) {
    std::vector<int> sets;
    index.FindByKey2(key, sets);
    listing["K" + std::to_string(key)] = sets;
  }
  return listing;
}

Listing Changed(Listing listing, const std::string& key, std::vector<int> sets) {
  listing[key] = std::move(sets);
  return listing;
}

// The sample index: set 1 holds 7, 7, 9 (key 100), set 2 nothing indexed, set 3 9, 3 (key 200).
Listing SampleListing() {
  return {{"C3", {3}}, {"C5", {}}, {"C7", {1, 1}}, {"C9", {1, 3}}, {"K100", {1}}, {"K200", {3}}, {"K300", {}}};
}

std::vector<MemorySet> RebuiltSets() { return {{{7, 5}, 300}, {{9}, 100}, {{3, 9}, 200}, {{5}, 300}}; }

struct Change {
  const char* name;
  std::function<bool(TQWIndexFile&)> run;
  Listing after;   // what a search finds after a success
  bool wholeFile;  // the file is replaced as a whole
};

void PrintTo(const Change& change, std::ostream* os) { *os << change.name; }

const Change kChanges[] = {
    {"build",
     [](TQWIndexFile& index) {
       MemorySource source(RebuiltSets());
       return index.Build(source);
     },
     {{"C3", {3}}, {"C5", {1, 4}}, {"C7", {1}}, {"C9", {2, 3}}, {"K100", {2}}, {"K200", {3}}, {"K300", {1, 4}}},
     true},
    {"add entry", [](TQWIndexFile& index) { return index.AddEntry(9, {2, 1}); },
     Changed(SampleListing(), "C9", {1, 2, 3}), false},
    {"add second key entry", [](TQWIndexFile& index) { return index.AddKey2Entry(100, 2); },
     Changed(SampleListing(), "K100", {1, 2}), false},
    {"remove entry", [](TQWIndexFile& index) { return index.RemoveEntry(9, 1); },
     Changed(SampleListing(), "C9", {3}), false},
    {"remove repeated entry", [](TQWIndexFile& index) { return index.RemoveEntry(7, 1); },
     Changed(SampleListing(), "C7", {}), false},
    {"remove second key entry", [](TQWIndexFile& index) { return index.RemoveKey2Entry(200, 3); },
     Changed(SampleListing(), "K200", {}), false},
};

class IndexFaultTest : public ::testing::TestWithParam<Change> {
 protected:
  void SetUp() override {
    {
      TQWIndexFile index(path, nullptr);
      MemorySource sample(SampleSets());
      ASSERT_TRUE(index.Build(sample));
    }
    ASSERT_EQ(ReadWholeFile(path), SampleImage());
    TQWIndexFile index(path, nullptr);
    ASSERT_EQ(ListAll(index), SampleListing());
  }

  // Puts the sample index back, alone in its folder.
  void Restore() {
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) std::filesystem::remove(entry.path());
    WriteWholeFile(path, SampleImage());
  }

  std::size_t FolderSize() const {
    return std::distance(std::filesystem::directory_iterator(dir.path()), std::filesystem::directory_iterator());
  }

  // A success did all it says. Otherwise every set listed both before and after the
  // change is still found, and a file replaced as a whole is the old one or the new.
  void ExpectNothingLost(const Change& change, bool succeeded) {
    TQWIndexFile index(path, nullptr);
    EXPECT_TRUE(index.ReadHeader());
    const Listing now = ListAll(index);
    if (succeeded) {
      EXPECT_EQ(now, change.after);
      return;
    }
    if (change.wholeFile && now != change.after) {
      EXPECT_EQ(ReadWholeFile(path), SampleImage());
    }
    for (const auto& [key, sets] : SampleListing()) {
      const std::vector<int>& meant = change.after.at(key);
      const std::set<int> found(now.at(key).begin(), now.at(key).end());
      for (int set : sets) {
        if (std::find(meant.begin(), meant.end(), set) != meant.end()) {
          EXPECT_TRUE(found.count(set)) << key << " " << set;
        }
      }
    }
  }

  TempDir dir;
  std::string path = dir.File("Parameter.inx");
};

TEST_P(IndexFaultTest, NoListedSetIsLostToAFailureAtAnyStep) {
  const Change& change = GetParam();
  FaultFileSystem fs;
  ScopedFileSystem installed(&fs);
  fs.SetSyncsDoNothing(true);
  for (const FaultKind& fault : kEveryFault) {
    fs.SetTornWrites(fault.torn);
    ForEachFaultPoint(fault, [&](int k) {
      Restore();
      fs.ResetCounts();
      fs.FailAt(fault.op, k);
      bool succeeded = false;
      {
        TQWIndexFile index(path, nullptr);
        succeeded = change.run(index);
      }
      const bool injected = fs.Injected();
      fs.ResetCounts();
      EXPECT_EQ(FolderSize(), 1u) << "a scratch file was left behind";
      ExpectNothingLost(change, succeeded);
      EXPECT_TRUE(injected || succeeded);
      return injected;
    });
  }
}

TEST_P(IndexFaultTest, NoListedSetIsLostToACrashAtAnyStep) {
  const Change& change = GetParam();
  enum { kReportedFailure = 0, kReportedSuccess = 1 };
  for (const FaultKind& crash : kEveryCrash) {
    ForEachFaultPoint(crash, [&](int k) {
      Restore();
      const int exitCode = RunCrashingAt(crash, k, [&] {
        TQWIndexFile index(path, nullptr);
        return change.run(index) ? int(kReportedSuccess) : int(kReportedFailure);
      });
      EXPECT_TRUE(exitCode == kReportedSuccess || exitCode == FaultFileSystem::kCrashExitCode) << exitCode;
      const bool crashed = exitCode == FaultFileSystem::kCrashExitCode;
      ExpectNothingLost(change, !crashed);
      return crashed;
    });
  }
}

INSTANTIATE_TEST_SUITE_P(Changes, IndexFaultTest, ::testing::ValuesIn(kChanges),
                         [](const ::testing::TestParamInfo<Change>& info) { return CaseName(info.param.name); });

}  // namespace
