// Memory that runs out at any one allocation of a public call: the call ends with the
// library's own error, or with the failure its interface names (a false), and never
// lets a foreign exception out, whichever allocation it was.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <new>
#include <string>
#include <vector>

#include "paramdb/ParameterDBAccess.h"
#include "paramdb/ReadParameterDB.h"
#include "paramdb/TPCPEquationParameterDataset.h"
#include "paramdb/TParameterDBIO.h"
#include "paramdb/TParameterIndexFile.h"
#include "services/TQWError.h"
#include "tests/paramdb/ParameterFolders.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TempDir.h"

namespace {

// Allocations left before the one that fails; -1 while none is to fail.
std::atomic<long> allocationsBeforeFailure{-1};

}  // namespace

// This program's allocation functions, every form of them so that each pair matches: the
// one allocation chosen fails, once.
void* operator new(std::size_t size) {
  if (allocationsBeforeFailure.load(std::memory_order_relaxed) >= 0 && allocationsBeforeFailure.fetch_sub(1) == 0) {
    allocationsBeforeFailure.store(-1);
    throw std::bad_alloc();
  }
  if (void* memory = std::malloc(size == 0 ? 1 : size)) return memory;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return operator new(size);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t& nothrow) noexcept { return operator new(size, nothrow); }
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete[](void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete(void* memory, const std::nothrow_t&) noexcept { std::free(memory); }
void operator delete[](void* memory, const std::nothrow_t&) noexcept { std::free(memory); }

using namespace quelbar;
using namespace quelbar::test;

namespace {

constexpr long kMostAllocations = 20000;

// Runs call once for each of its allocations failing in turn, until a run makes fewer
// allocations than the one chosen, and then compares that run's outcome with the
// outcome of a run where none failed; restore puts the files back before each run. The
// number of the allocation whose failure let something other than the library's own
// error out, 0 when none did, -1 when the last run's outcome differs (or none was last).
long FirstForeignEscape(const std::function<void()>& restore, const std::function<long()>& call) {
  restore();
  const long untouched = call();
  for (long k = 1; k <= kMostAllocations; ++k) {
    restore();
    long outcome = 0;
    allocationsBeforeFailure.store(k - 1);
    try {
      outcome = call();
    } catch (const TQWError&) {
    } catch (const std::exception& error) {
      allocationsBeforeFailure.store(-1);
      std::fprintf(stderr, "allocation %ld: %s\n", k, error.what());
      return k;
    } catch (...) {
      allocationsBeforeFailure.store(-1);
      return k;
    }
    // A run with no allocation left to fail is the last.
    if (allocationsBeforeFailure.exchange(-1) >= 0) return outcome == untouched ? 0 : -1;
  }
  return -1;
}

class AllocationFailureTest : public ParameterFolders {
 protected:
  void SetUp() override {
    ParameterFolders::SetUp();
    TParameterDBIO io;
    for (int i = 1; i <= 6; ++i) ASSERT_EQ(io.AddDataset(0, ParameterSet({5, 6 + i % 2}, 7, "set"), 2), i);
    ASSERT_EQ(io.AddDataset(0, Recommended(ParameterSet({5}, 7, "recommended")), 2), 7);
    ASSERT_TRUE(RebuildParameterIndex(0));
    ASSERT_EQ(io.AddDataset(0, ParameterSet({5, 6}, 7, "above the index"), 2), 8);
    database = ReadWholeFile(publicFolder + "Parameter.zyr");
    index = ReadWholeFile(publicFolder + "Parameter.inx");
  }
  void Restore() const {
    WriteWholeFile(publicFolder + "Parameter.zyr", database);
    WriteWholeFile(publicFolder + "Parameter.inx", index);
  }

  std::string database;
  std::string index;
};

TEST_F(AllocationFailureTest, NoForeignExceptionLeavesAPublicCall) {
  // Everything handed to a call is made before its allocations are counted.
  TParameterDBIO io;
  const std::vector<int> system{5, 6};
  const std::vector<STLVector> groups{STLVector{5}, STLVector{6, 7}};
  const STLVector numbers{1, 2, 8};
  const TParameterDataset added = Recommended(ParameterSet({5}, 7, "new"));
  TParameterDataset replacing = ParameterSet({9}, 7, "replaced");
  replacing.SetSetNum(2);
  const std::vector<std::string> names{"A", "B"};
  std::vector<std::string> namesOfThisRun;
  const std::vector<double> parameters{1.0, 2.0};
  const std::string source = "a fit of the parameters";
  std::vector<TParameterDataset> loaded;
  loaded.reserve(8);
  std::vector<int> sets;
  sets.reserve(64);
  TParameterDataset read;
  // Each call's outcome as a number, told without an allocation of its own.
  auto sum = [](const std::vector<int>& numbers) {
    long total = 0;
    for (int n : numbers) total = 31 * total + n;
    return total;
  };
  const struct {
    const char* name;
    std::function<long()> call;
  } calls[] = {
      {"FindDatasets", [&] { return long(io.FindDatasets(system, 7).size()); }},
      {"SearchLocation", [&] { return sum(io.SearchLocation(0, groups, 7, 1, 2)); }},
      {"LoadDatasets", [&] {
         loaded.clear();
         io.LoadDatasets(0, numbers, loaded);
         return long(loaded.size());
       }},
      {"AddDataset", [&] { return long(io.AddDataset(0, added, 2)); }},
      {"StoreDataset replacing", [&] { return long(io.StoreDataset(0, replacing, 2, true)); }},
      {"RebuildParameterIndex", [] { return long(RebuildParameterIndex(0)); }},
      {"index searches", [&] {
         ReadParameterDB reader(0);
         TParameterIndexFile index(0, &reader);
         long outcome = 0;
         index.FindSystemsWithKey2(system, true, 7, sets);
         outcome += sum(sets);
         index.FindByGroups(groups, sets, 1, 2);
         outcome = 31 * outcome + sum(sets);
         index.FindCollectedSystems(groups, sets, 0);
         outcome = 31 * outcome + sum(sets);
         index.FindByKey2(7, sets);
         return 31 * outcome + sum(sets);
       }},
      {"index entry updates", [] {
         TParameterIndexFile index(0, nullptr);
         return long(index.AddEntry(9, {3, 1})) * 2 + long(index.RemoveEntry(5, 3));
       }},
      {"ReadParameterDB walk", [] {
         ReadParameterDB reader(0);
         long outcome = 0;
         for (bool more = reader.First(); more; more = reader.Next()) outcome = 31 * outcome + reader.GetKey2();
         return outcome;
       }},
      {"database reads", [&] {
         ParameterDBAccess db(0, true);
         const bool found = db.ReadDataset(3, read);
         return long(found) * 1000 + long(db.GetDatasetNumbers().size());
       }},
      {"PackDatabase", [] { return long(ParameterDBAccess(0, false).PackDatabase(true)); }},
      {"equation Load and Store", [&] {
         TPCPEquationParameterDataset eq(7, std::move(namesOfThisRun));
         const bool found = eq.Load(5, true);
         eq.SetParameters(parameters);
         eq.SetTemperatureRange(250.0, 400.0);
         eq.SetSource(source);
         return long(found) * 2 + long(eq.Store(5, 0));
       }},
  };
  for (const auto& c : calls) {
    SCOPED_TRACE(c.name);
    const int result = RunInChildWithin(300000, [&] {
      const long escaped = FirstForeignEscape(
          [&] {
            Restore();
            namesOfThisRun = names;
          },
          c.call);
      return escaped == 0 ? 0 : escaped < 0 ? 2 : 1;
    });
    EXPECT_EQ(result, 0) << "1: a foreign exception, 2: the run with nothing left to fail gave another outcome (the failures left something behind), 120: an exception without a failure, -1: a signal";
  }
}

}  // namespace
