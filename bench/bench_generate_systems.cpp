// System generation sits under the search by groups, which may visit up to a
// million systems per call: the generator's own cost per system should stay far
// below the cost of a lookup.
#include <benchmark/benchmark.h>

#include <vector>

#include "index/CollectSystems.h"
#include "index/TGenerateSystems.h"

namespace {

// positions groups of alternatives members each; neighbouring groups share one
// component, so some candidates are rejected as in real groups (water in two).
std::vector<quelbar::STLVector> MakeGroups(int positions, int members) {
  std::vector<quelbar::STLVector> groups(positions);
  for (int g = 0; g < positions; ++g)
    for (int m = 0; m < members; ++m) groups[g].push_back(g * members + m + 1 - (m == 0 && g > 0 ? 1 : 0));
  return groups;
}

void BM_GenerateSystems(benchmark::State& state) {
  const auto groups = MakeGroups(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  quelbar::TGenerateSystems generator(groups, 1, 0);
  long systems = 0;
  long checksum = 0;
  generator.onSystem = [&](quelbar::TGenerateSystems&, const std::vector<int>& members, const std::vector<int>&) {
    ++systems;
    checksum += members[0];
  };
  for (auto _ : state) generator.Run();
  benchmark::DoNotOptimize(checksum);
  state.SetItemsProcessed(systems);
}
BENCHMARK(BM_GenerateSystems)->Args({2, 20})->Args({3, 20})->Args({4, 20})->Args({5, 15})->Args({20, 1});

void BM_CollectExtended(benchmark::State& state) {
  const auto positions = MakeGroups(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  quelbar::CollectSystems collect(positions, 2);
  std::size_t systems = 0;
  for (auto _ : state) {
    collect.Collect();
    systems += collect.result.size();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(systems));
}
BENCHMARK(BM_CollectExtended)->Args({4, 4})->Args({6, 3})->Args({8, 2});

}  // namespace
