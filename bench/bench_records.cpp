// Text-record formatting and parsing: every read and store of a data set runs them.
#include <benchmark/benchmark.h>

#include "paramdb/TCustomParameterDataset.h"

namespace {

// Builds a data set of `keys` entries, KEY0 up to KEY<keys-1>, all with the same value text, so
// the record's text grows with the count.
quelbar::TCustomParameterDataset MakeDataset(int keys) {
  quelbar::TCustomParameterDataset ds;
  for (int i = 0; i < keys; ++i) ds.SetValue("KEY" + std::to_string(i), "0.123456789012345e-3 value text");
  return ds;
}

void BM_ToText(benchmark::State& state) {
  auto ds = MakeDataset(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(ds.ToText());
}
BENCHMARK(BM_ToText)->Arg(20)->Arg(200);

void BM_ParseText(benchmark::State& state) {
  // The text is made once, outside the timed loop; each round reparses it into the same data set.
  std::string text = MakeDataset(static_cast<int>(state.range(0))).ToText();
  quelbar::TCustomParameterDataset ds;
  for (auto _ : state) {
    ds.ParseText(text);
    benchmark::DoNotOptimize(ds.GetKeyValuePairs().size());
  }
}
BENCHMARK(BM_ParseText)->Arg(20)->Arg(200);

}  // namespace
