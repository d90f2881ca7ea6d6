// Searching and storing parameter data sets at 10^3 and 10^4 sets, for choosing how
// many sets may lie above a location's index before a store rebuilds it. Every search
// reads each such set once per component and once for the equation id; a rebuild reads
// the whole database once. Syncs are switched off through the file-system double, so
// the figures show the reading and writing work, not the disk's flush latency.
//
//   BM_Find/N/k         one search, k of the N sets above the index
//   BM_Rebuild/N        one rebuild of the index over N sets
//   BM_StoreAndFind/N/B one store (recommended, mode 2, with its duplicate search)
//                       and ten searches, with the rebuild bound B
//
// Measured when the bound was chosen (syncs off, 8 cores, loaded machine): a search
// costs about 20 us with the index current and about 7 us more per set above it; a
// rebuild costs 7 ms at 10^3 sets and 40 ms at 10^4. One store and ten searches took
// 1.4 / 1.7 / 2.8 / 5.1 ms at 10^3 sets and 3.7 / 3.4 / 3.9 / 5.8 ms at 10^4 with the
// bounds 16 / 32 / 64 / 128: 32 sits at the flat bottom of both curves.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <map>
#include <random>
#include <string>

#include "paramdb/ParameterDBAccess.h"
#include "paramdb/TParameterDBIO.h"
#include "paramdb/TParameterIndexFile.h"
#include "services/TZYRVariables.h"
#include "tests/support/FaultFileSystem.h"
#include "tests/support/TempLocations.h"

namespace {

using quelbar::ParameterDBAccess;
using quelbar::TParameterDataset;
using quelbar::TParameterDBIO;

constexpr int kComponents = 3000;
constexpr int kEquations = 30;

// One pure-component parameter set of the size a fitted equation gives.
TParameterDataset Sample(std::mt19937& random) {
  TParameterDataset ds;
  ds.SetValue("COUNT", "1");
  ds.SetValue("C1", std::to_string(1 + random() % kComponents));
  ds.SetEqID(static_cast<int>(1 + random() % kEquations));
  for (char letter = 'A'; letter <= 'L'; ++letter) ds.SetValue(std::string(1, letter), "0.123456789012345e-3");
  ds.SetValue("Author", "bench");
  ds.SetDate(14, 12, 2026);
  return ds;
}

// The folders of locations 0 and 1 and a file system without syncs, for the whole run.
struct Setting {
  quelbar::test::TempLocations locations;
  quelbar::test::FaultFileSystem fs;
  quelbar::test::ScopedFileSystem installed{&fs};
  std::string work = locations.root() + "/work/";
  std::string templates = locations.root() + "/templates/";

  Setting() {
    fs.SetSyncsDoNothing(true);
    std::filesystem::create_directories(work);
    std::filesystem::create_directories(templates);
    quelbar::TZYRVariables::Instance()->overrides["ZYRPTH"] = work;
    quelbar::TZYRVariables::Instance()->overrides["ZYRPRV"] = work;
  }
};

Setting& TheSetting() {
  static Setting setting;
  return setting;
}

// Puts a database of `sets` sets into location 0 whose index covers all but the last
// `newer`; the files are made once per pair and copied for every run.
void Prepare(int sets, int newer) {
  Setting& s = TheSetting();
  const std::string stem = s.templates + std::to_string(sets) + "_" + std::to_string(newer);
  if (!std::filesystem::exists(stem + ".zyr")) {
    std::filesystem::remove(s.work + "Parameter.zyr");
    std::filesystem::remove(s.work + "Parameter.inx");
    std::mt19937 random(7);
    {
      ParameterDBAccess db(0, false);
      for (int i = 0; i < sets - newer; ++i) {
        TParameterDataset ds = Sample(random);
        db.AddDataset(ds);
      }
    }
    quelbar::RebuildParameterIndex(0);
    {
      ParameterDBAccess db(0, false);
      for (int i = 0; i < newer; ++i) {
        TParameterDataset ds = Sample(random);
        db.AddDataset(ds);
      }
    }
    std::filesystem::copy_file(s.work + "Parameter.zyr", stem + ".zyr");
    std::filesystem::copy_file(s.work + "Parameter.inx", stem + ".inx");
  }
  const auto overwrite = std::filesystem::copy_options::overwrite_existing;
  std::filesystem::copy_file(stem + ".zyr", s.work + "Parameter.zyr", overwrite);
  std::filesystem::copy_file(stem + ".inx", s.work + "Parameter.inx", overwrite);
}

void BM_Find(benchmark::State& state) {
  Prepare(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  TParameterDBIO io;
  io.DisableLocation(1);
  std::mt19937 random(11);
  std::size_t found = 0;
  for (auto _ : state) {
    const int component = static_cast<int>(1 + random() % kComponents);
    const int eqID = static_cast<int>(1 + random() % kEquations);
    found += io.FindDatasets({component}, eqID).size();
  }
  benchmark::DoNotOptimize(found);
}
BENCHMARK(BM_Find)
    ->ArgsProduct({{1000, 10000}, {0, 16, 64, 256, 1024}})
    ->Unit(benchmark::kMicrosecond);

void BM_Rebuild(benchmark::State& state) {
  Prepare(static_cast<int>(state.range(0)), 0);
  for (auto _ : state) {
    if (!quelbar::RebuildParameterIndex(0)) state.SkipWithError("rebuild failed");
  }
}
BENCHMARK(BM_Rebuild)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_StoreAndFind(benchmark::State& state) {
  Prepare(static_cast<int>(state.range(0)), 0);
  TParameterDBIO io;
  io.DisableLocation(1);
  io.maxSetsNewerThanIndex = static_cast<std::int32_t>(state.range(1));
  std::mt19937 random(13);
  std::size_t found = 0;
  for (auto _ : state) {
    TParameterDataset ds = Sample(random);
    ds.SetAutoSelect(1);
    io.AddDataset(0, ds, 2);
    for (int i = 0; i < 10; ++i) {
      const int component = static_cast<int>(1 + random() % kComponents);
      const int eqID = static_cast<int>(1 + random() % kEquations);
      found += io.FindDatasets({component}, eqID).size();
    }
  }
  benchmark::DoNotOptimize(found);
}
// Enough rounds for every bound up to 256 to rebuild at least twice.
BENCHMARK(BM_StoreAndFind)
    ->ArgsProduct({{1000, 10000}, {8, 16, 32, 64, 128, 256}})
    ->Iterations(600)
    ->Unit(benchmark::kMicrosecond);

}  // namespace
