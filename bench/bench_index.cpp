// Index build and key lookups: every search of the parameter database runs the lookups,
// every pack or repair runs the build.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "bench/BenchFolder.h"
#include "index/TQWIndexFile.h"

namespace {

using quelbar::bench::Folder;

// Sets of three components drawn from 2000, with one of 50 equation ids each.
class SyntheticSource : public quelbar::ReadWriteKMX_PV {
 public:
  explicit SyntheticSource(int count) : count(count) {}
  bool GoTo(int setNumber) override {
    current = setNumber;
    // current is set even out of range, so Next after the last set returns false and ends the walk
    // after exactly count sets.
    return setNumber >= 1 && setNumber <= count;
  }
  bool First() override { return GoTo(1); }
  bool Next() override { return GoTo(current + 1); }
  // Equation ids cycle 1..50 with the set number: set 49 gets 50, set 50 gets 1.
  int GetKey2() override { return 1 + current % 50; }
  // Each set gets three components, each from a different bit range of one multiplied set number,
  // reduced modulo 2000 and shifted to 1..2000. For set 1 the product is 2654435761, so the first
  // component is 1761 + 1 = 1762. The three may coincide.
  std::vector<int> GetComponents() override {
    const unsigned h = static_cast<unsigned>(current) * 2654435761u;
    return {1 + static_cast<int>(h % 2000), 1 + static_cast<int>((h >> 11) % 2000),
            1 + static_cast<int>((h >> 21) % 2000)};
  }
  bool IsValid() override { return true; }

 private:
  int count;
  int current = 0;
};

void BM_Build(benchmark::State& state) {
  Folder folder;
  SyntheticSource source(static_cast<int>(state.range(0)));
  quelbar::TQWIndexFile index(folder.path + "/bench.inx", nullptr);
  // The same object rebuilds over the same file in every iteration. A failure marks the run
  // skipped, but the loop goes on.
  for (auto _ : state) {
    if (!index.Build(source)) state.SkipWithError("build failed");
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_Build)->Arg(1000)->Arg(50000)->Unit(benchmark::kMillisecond);

void BM_Find(benchmark::State& state) {
  Folder folder;
  SyntheticSource source(50000);
  quelbar::TQWIndexFile index(folder.path + "/bench.inx", nullptr);
  // The index is built once, outside the timed loop.
  if (!index.Build(source)) state.SkipWithError("build failed");
  std::vector<quelbar::TQWIndexEntry> entries;
  int key = 0;
  for (auto _ : state) {
    // The keys cycle through all 2000 components the source can give. entries is reused, so its
    // storage is kept between lookups.
    index.Find(1 + key++ % 2000, 3, entries);
    benchmark::DoNotOptimize(entries.data());
  }
}
BENCHMARK(BM_Find);

void BM_FindByKey2(benchmark::State& state) {
  Folder folder;
  SyntheticSource source(50000);
  quelbar::TQWIndexFile index(folder.path + "/bench.inx", nullptr);
  if (!index.Build(source)) state.SkipWithError("build failed");
  std::vector<int> sets;
  int key = 0;
  for (auto _ : state) {
    // The keys cycle through the same 50 values GetKey2 gives, so each lookup matches about 50000
    // / 50 = 1000 sets.
    index.FindByKey2(1 + key++ % 50, sets);
    benchmark::DoNotOptimize(sets.data());
  }
}
BENCHMARK(BM_FindByKey2);

}  // namespace
