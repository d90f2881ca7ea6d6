// The key/value database at 10^4 and 10^5 sets: adding, reading and listing should
// not grow with the number of sets. Syncs are switched off through the file-system
// double so that disk flushes do not hide the tile work; the flushes an add would
// make are reported as a counter.
#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <random>

#include "paramdb/TKeyValueDBAccess.h"
#include "paramdb/TCustomParameterDataset.h"
#include "tests/support/FaultFileSystem.h"
#include "tests/support/TempDir.h"

namespace {

using quelbar::TCustomParameterDataset;
using quelbar::TKeyValueDBAccess;
using quelbar::test::FaultFileSystem;

// Passed as the location of every database opened here.
constexpr int kPlainLocation = 9;

FaultFileSystem& NoSyncFileSystem() {
  static FaultFileSystem fs;
  // The static initializer runs on the first call only: the double stays installed for the rest of
  // the process and every call returns it. It must run before any database is opened, so that its
  // writes skip syncs.
  static const bool installed = [] {
    fs.SetSyncsDoNothing(true);
    quelbar::platform::SetFileSystem(&fs);
    return true;
  }();
  (void)installed;
  return fs;
}

// The same i always gives the same set. C1 cycles over 97 values and C2 over 89, so neighbouring
// sets differ.
TCustomParameterDataset Sample(int i) {
  TCustomParameterDataset ds;
  ds.SetValue("COUNT", "2");
  ds.SetValue("C1", std::to_string(1000 + i % 97));
  ds.SetValue("C2", std::to_string(2000 + i % 89));
  ds.SetValue("EQID", "12");
  ds.SetValue("A", "0.123456789012345e-3");
  ds.SetValue("B", "-17.25");
  return ds;
}

// One database file per size, filled once and shared by the benchmarks.
const std::string& DatabaseWith(int sets) {
  // Static, so the filled files live for the whole run and are reused by every benchmark of the
  // same size.
  static quelbar::test::TempDir dir;
  static std::map<int, std::string> made;
  auto it = made.find(sets);
  if (it != made.end()) return it->second;
  NoSyncFileSystem();
  std::string path = dir.File("db" + std::to_string(sets) + ".zyr");
  TKeyValueDBAccess db(path, kPlainLocation, 0);
  for (int i = 1; i <= sets; ++i) {
    auto ds = Sample(i);
    // A fresh file must number its sets 1, 2, … in order. The read benchmarks pick numbers from
    // 1..sets, so any other number aborts the fill.
    if (db.AddDataset(ds) != i) std::abort();
  }
  // std::map keeps references valid across later inserts, so the returned path stays usable.
  return made.emplace(sets, path).first->second;
}

void BM_AddDataset(benchmark::State& state) {
  const int sets = static_cast<int>(state.range(0));
  quelbar::test::TempDir dir;
  const std::string path = dir.File("add.zyr");
  // Adds go to a copy, so the shared file keeps exactly sets sets for the other benchmarks.
  quelbar::test::WriteWholeFile(path, quelbar::test::ReadWholeFile(DatabaseWith(sets)));
  FaultFileSystem& fs = NoSyncFileSystem();
  TKeyValueDBAccess db(path, kPlainLocation, 0);
  auto ds = Sample(1);
  // Counts are reset after opening, so only the reads and syncs of the adds are reported.
  fs.ResetCounts();
  long adds = 0;
  for (auto _ : state) {
    if (db.AddDataset(ds) == 0) state.SkipWithError("add failed");
    ++adds;
  }
  state.counters["flushes_per_add"] = double(fs.Count(FaultFileSystem::kSync)) / double(adds);
  state.counters["file_reads_per_add"] = double(fs.Count(FaultFileSystem::kRead)) / double(adds);
}
BENCHMARK(BM_AddDataset)->Arg(10000)->Arg(100000);

// Seed 42 makes every run read the same sequence of set numbers.
void BM_ReadDataset(benchmark::State& state) {
  const int sets = static_cast<int>(state.range(0));
  FaultFileSystem& fs = NoSyncFileSystem();
  TKeyValueDBAccess db(DatabaseWith(sets), kPlainLocation, 1);
  std::mt19937 random(42);
  std::uniform_int_distribution<int> pick(1, sets);
  TCustomParameterDataset ds;
  fs.ResetCounts();
  long reads = 0;
  for (auto _ : state) {
    if (!db.ReadDataset(pick(random), ds)) state.SkipWithError("read failed");
    ++reads;
  }
  state.counters["file_reads_per_read"] = double(fs.Count(FaultFileSystem::kRead)) / double(reads);
}
BENCHMARK(BM_ReadDataset)->Arg(10000)->Arg(100000);

void BM_GetDatasetNumbers(benchmark::State& state) {
  const int sets = static_cast<int>(state.range(0));
  NoSyncFileSystem();
  TKeyValueDBAccess db(DatabaseWith(sets), kPlainLocation, 1);
  for (auto _ : state) {
    auto numbers = db.GetDatasetNumbers();
    // The list must hold every set, exactly sets entries.
    if (numbers.size() != std::size_t(sets)) state.SkipWithError("wrong list");
    benchmark::DoNotOptimize(numbers.data());
  }
  state.SetItemsProcessed(state.iterations() * sets);
}
BENCHMARK(BM_GetDatasetNumbers)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

// For comparison: a walker without the object's memory of tile offsets walks the
// chain from the first tile, set n costing (n - 1) / 127 + 1 tile reads.
class OpenDatabase : public TKeyValueDBAccess {
 public:
  using TKeyValueDBAccess::TKeyValueDBAccess;
  // Exposes the open stream, so a DBPointerTile can walk the file directly.
  quelbar::FStream& Stream() { return stream; }
};

void BM_LocateWithoutTileMemory(benchmark::State& state) {
  const int sets = static_cast<int>(state.range(0));
  NoSyncFileSystem();
  OpenDatabase db(DatabaseWith(sets), kPlainLocation, 1);
  std::mt19937 random(42);
  std::uniform_int_distribution<int> pick(1, sets);
  for (auto _ : state) {
    // A new walker for each lookup, without a cache: set 100000 costs 99999 / 127 + 1 = 788 tile
    // reads.
    quelbar::DBPointerTile walker(&db.Stream());
    benchmark::DoNotOptimize(walker.Locate(pick(random), false));
  }
}
BENCHMARK(BM_LocateWithoutTileMemory)->Arg(10000)->Arg(100000);

void BM_LocateWithTileMemory(benchmark::State& state) {
  const int sets = static_cast<int>(state.range(0));
  NoSyncFileSystem();
  OpenDatabase db(DatabaseWith(sets), kPlainLocation, 1);
  // The cache outlives the walkers, so the offsets learned by earlier lookups serve later ones.
  quelbar::DBTileCache cache;
  std::mt19937 random(42);
  std::uniform_int_distribution<int> pick(1, sets);
  for (auto _ : state) {
    quelbar::DBPointerTile walker(&db.Stream(), &cache);
    benchmark::DoNotOptimize(walker.Locate(pick(random), false));
  }
}
BENCHMARK(BM_LocateWithTileMemory)->Arg(10000)->Arg(100000);

}  // namespace
