// Every name the library opens in a location (database, index, the pack's copy, the
// temporary names beside database and index), with each thing another member of the
// shared folder may put there (a FIFO, a symbolic or hard link to a file elsewhere, a
// folder, a sparse file of 2 GiB), against every call that reads or writes the location:
// each call returns within its deadline (it runs in a child, so that one that waits
// fails instead of hanging), stays within a memory bound, and leaves the file elsewhere
// as it was, bytes and permissions. What the call answers is not judged here: refusing
// is as good as going on.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "paramdb/ParameterDBAccess.h"
#include "paramdb/TParameterDBIO.h"
#include "paramdb/TParameterIndexFile.h"
#include "platform/file/FileSystem.h"
#include "services/TQWError.h"
#include "tests/paramdb/ParameterFolders.h"
#include "tests/paramdb/PlantedFiles.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TempDir.h"

using namespace quelbar;
using namespace quelbar::test;

namespace {

constexpr int kDeadlineMs = 60000;
// Resident memory of the child, test program included: forty small sets need a few
// megabytes, a read driven by a planted file's size gigabytes.
constexpr long kMemoryBoundKiB = 200 * 1024;
// The temporary names a child plants, from the next one its process will take: more
// than one call of a store or a pack takes.
constexpr int kScratchNamesPlanted = 4;

struct PlantedName {
  const char* label;
  const char* file;
  bool scratch;  // the temporary names of a replacement beside the file, not the file
};

const PlantedName kNames[] = {
    {"Database", "Parameter.zyr", false},       {"Index", "Parameter.inx", false},
    {"PackCopy", "Parameter.sav", false},       {"DatabaseScratch", "Parameter.zyr", true},
    {"IndexScratch", "Parameter.inx", true},
};

void PrintTo(const PlantedName& name, std::ostream* os) { *os << name.label; }

struct Call {
  const char* name;
  std::function<void()> run;
};

void PrintTo(const Call& call, std::ostream* os) { *os << call.name; }

const Call kCalls[] = {
    {"Search", [] { TParameterDBIO().SearchLocation(0, {STLVector{101}}, 7, 1, 1); }},
    {"Find", [] { TParameterDBIO().FindDatasets({101}, 7); }},
    {"Load",
     [] {
       std::vector<TParameterDataset> sets;
       TParameterDBIO().LoadDatasets(0, STLVector{1, 9, 17}, sets);
     }},
    {"Store", [] { TParameterDBIO().AddDataset(0, FilledSet(41), 2); }},
    {"Replace",
     [] {
       // One component more: the index's lists of both are updated in place.
       TParameterDataset ds = ParameterSet({101, 102}, 7, "replaced");
       ds.SetSetNum(9);
       TParameterDBIO().StoreDataset(0, ds, 2, true);
     }},
    {"Delete", [] { ParameterDBAccess(0, false).DeleteDataset(9); }},
    // Renumbering: the index goes first.
    {"Pack", [] { ParameterDBAccess(0, false).PackDatabase(false); }},
    {"Rebuild", [] { RebuildParameterIndex(0); }},
};

// The number the next temporary name of a replacement in this process takes: a file
// created in folder shows the one it took.
int NextScratchNumber(const std::string& folder) {
  const std::string prefix = "probe.~" + std::to_string(::getpid()) + ".";
  int taken = -1;
  platform::CreateFileNoReplace(folder + "/probe", [&](platform::File&) {
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
      const std::string name = entry.path().filename().string();
      if (name.rfind(prefix, 0) == 0) taken = std::stoi(name.substr(prefix.size()));
    }
    return true;
  });
  std::filesystem::remove(folder + "/probe");
  return taken < 0 ? -1 : taken + 1;
}

using Row = std::tuple<PlantedName, Planted, Call>;

std::string RowName(const Row& row) {
  return std::string(std::get<0>(row).label) + "_" + NameOf(std::get<1>(row)) + "_" + std::get<2>(row).name;
}

class PlantedFileMatrixTest : public ParameterFolders, public ::testing::WithParamInterface<Row> {};

TEST_P(PlantedFileMatrixTest, CallReturnsInBoundsAndChangesNothingElsewhere) {
  const PlantedName& name = std::get<0>(GetParam());
  const Planted kind = std::get<1>(GetParam());
  const Call& call = std::get<2>(GetParam());
  FillLocation(0);
  TempDir elsewhere;
  const std::string target = elsewhere.File("target");
  // The file the links lead to: one a write through them would change, for the
  // database and the index the very bytes the location holds.
  const std::string own = publicFolder + name.file;
  WriteWholeFile(target, ReadWholeFile(std::filesystem::exists(own) ? own : publicFolder + "Parameter.zyr"));
  ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
  const FolderImage before = ImageOf(elsewhere.path());
  const std::string probeFolder = locations.root() + "/probe";
  std::filesystem::create_directories(probeFolder);

  const int result = RunInChildWithin(kDeadlineMs, [&] {
    if (name.scratch) {
      const int next = NextScratchNumber(probeFolder);
      if (next < 0) return 10;
      for (int k = 0; k < kScratchNamesPlanted; ++k) {
        const std::string planted = own + ".~" + std::to_string(::getpid()) + "." + std::to_string(next + k);
        if (!Plant(kind, planted, target)) return 11;
      }
    } else if (!Plant(kind, own, target)) {
      return 11;
    }
    try {
      call.run();
    } catch (const TQWError&) {
      // A refusal with the library's own error is an answer.
    }
    struct rusage usage {};
    if (::getrusage(RUSAGE_SELF, &usage) != 0 || usage.ru_maxrss > kMemoryBoundKiB) return 12;
    return 0;
  });
  EXPECT_EQ(result, 0) << "-2: past the deadline; 10, 11: could not plant; 12: past the memory bound; "
                          "120: an exception not of the library's own";
  EXPECT_EQ(ChangesBetween(before, ImageOf(elsewhere.path())), "");
}

INSTANTIATE_TEST_SUITE_P(Rows, PlantedFileMatrixTest,
                         ::testing::Combine(::testing::ValuesIn(kNames),
                                            ::testing::Values(Planted::kFifo, Planted::kSymlink, Planted::kHardLink,
                                                              Planted::kFolder, Planted::kSparse),
                                            ::testing::ValuesIn(kCalls)),
                         [](const auto& info) { return RowName(info.param); });

}  // namespace
