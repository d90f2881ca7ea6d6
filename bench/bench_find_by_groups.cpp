// The search by groups of alternative components runs for every parameter search of a
// location, over systems drawn from groups in which a component such as water occurs in
// tens of thousands of data sets. Reported: the time per generated system, list reading
// included.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/BenchFolder.h"
#include "index/TGenerateSystems.h"
#include "index/TQWIndexFile.h"

namespace {

constexpr int kComponents = 30000;
constexpr int kSets = 300000;
constexpr int kCommon = 5;  // components 1 to 5
constexpr long kMaxSystems = 1000000;

std::uint32_t Mix(std::uint32_t x) {
  x ^= x >> 16;
  x *= 0x7feb352du;
  x ^= x >> 15;
  x *= 0x846ca68bu;
  x ^= x >> 16;
  return x;
}

// Data sets of 1 to 7 components. One slot in eight holds component 1, one in ten one
// of components 2 to 5; the rest fall on 6 to 30000, the lower numbers more often.
class BankSource : public quelbar::ReadWriteKMX_PV {
 public:
  bool GoTo(int setNumber) override {
    current = setNumber;
    return setNumber >= 1 && setNumber <= kSets;
  }
  bool First() override { return GoTo(1); }
  bool Next() override { return GoTo(current + 1); }
  int GetKey2() override { return 1 + current % 50; }
  std::vector<int> GetComponents() override {
    std::uint32_t h = Mix(static_cast<std::uint32_t>(current));
    std::vector<int> components(1 + h % 7);
    for (int& c : components) {
      h = Mix(h + 0x9e3779b9u);
      const std::uint32_t r = h % 1000;
      if (r < 125) {
        c = 1;
      } else if (r < 225) {
        c = 2 + static_cast<int>(r % 4);
      } else {
        const double u = static_cast<double>(Mix(h) % 1000000) / 1000000.0;
        c = kCommon + 1 + static_cast<int>((kComponents - kCommon - 1) * u * u * u);
      }
    }
    return components;
  }
  bool IsValid() override { return true; }

 private:
  int current = 0;
};

// The bank's index, built once for all cases.
struct Bank {
  Bank() {
    BankSource source;
    quelbar::TQWIndexFile builder(folder.path + "/bank.inx", nullptr);
    built = builder.Build(source);
    index = std::make_unique<quelbar::TQWIndexFile>(folder.path + "/bank.inx", nullptr);
  }
  quelbar::bench::Folder folder;
  bool built = false;
  std::unique_ptr<quelbar::TQWIndexFile> index;
};

Bank& TheBank() {
  static Bank bank;
  return bank;
}

long CountSystems(const std::vector<quelbar::STLVector>& groups, int minComponents, int maxComponents) {
  quelbar::TGenerateSystems generator(groups, minComponents, maxComponents);
  long systems = 0;
  generator.onSystem = [&](quelbar::TGenerateSystems&, const std::vector<int>&, const std::vector<int>&) { ++systems; };
  generator.Run();
  return systems;
}

// positions groups of alternatives members each. Group g leads with common component
// g + 1 (water in the first); the other members are drawn from the more frequent part
// of the bank. Members come off the largest group while a case would generate more
// than a million systems.
std::vector<quelbar::STLVector> MakeGroups(int positions, int alternatives, int minComponents, int maxComponents) {
  std::mt19937 random(static_cast<unsigned>(positions * 100 + alternatives));
  std::uniform_int_distribution<int> pick(kCommon + 1, 3000);
  std::vector<quelbar::STLVector> groups(static_cast<std::size_t>(positions));
  for (int g = 0; g < positions; ++g) {
    groups[g].push_back(1 + g % kCommon);
    while (static_cast<int>(groups[g].size()) < alternatives) groups[g].push_back(pick(random));
  }
  while (CountSystems(groups, minComponents, maxComponents) > kMaxSystems) {
    std::size_t largest = 0;
    for (std::size_t g = 1; g < groups.size(); ++g)
      if (groups[g].size() >= groups[largest].size()) largest = g;
    groups[largest].pop_back();
  }
  return groups;
}

// Arguments: positions, alternatives per position, and whether the systems are those
// of all positions with exactly that many components (1) or of any number of them (0).
void BM_FindByGroups(benchmark::State& state) {
  Bank& bank = TheBank();
  if (!bank.built) {
    state.SkipWithError("index build failed");
    return;
  }
  const int positions = static_cast<int>(state.range(0));
  const int minComponents = state.range(2) != 0 ? positions : 1;
  const int maxComponents = state.range(2) != 0 ? positions : 0;
  const auto groups = MakeGroups(positions, static_cast<int>(state.range(1)), minComponents, maxComponents);
  const long systems = CountSystems(groups, minComponents, maxComponents);
  std::vector<int> sets;
  for (auto _ : state) {
    bank.index->FindByGroups(groups, sets, minComponents, maxComponents);
    benchmark::DoNotOptimize(sets.data());
  }
  state.SetItemsProcessed(state.iterations() * systems);
  state.counters["systems"] = static_cast<double>(systems);
  state.counters["found"] = static_cast<double>(sets.size());
  state.counters["per_system"] = benchmark::Counter(
      static_cast<double>(systems), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_FindByGroups)->ArgsProduct({{1, 2, 3, 4, 5}, {1, 5, 20}, {0, 1}})->Unit(benchmark::kMillisecond);

}  // namespace
