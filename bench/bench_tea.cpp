// Throughput of the TEA cipher with its UU carrier, both ways.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "services/TTEAEncryption.h"

namespace {

// One fixed sixteen-byte key for every run, so each run encrypts alike.
const std::uint8_t kKey[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

// Letters cycling a to z, so size 28 gives a to z followed by "ab".
std::string Text(std::size_t size) {
  std::string text(size, 'x');
  for (std::size_t i = 0; i < size; ++i) text[i] = static_cast<char>('a' + i % 26);
  return text;
}

void BM_Encrypt(benchmark::State& state) {
  // The cipher is built once, outside the timed loop.
  const quelbar::TTEAEncryption tea(kKey);
  const std::string text = Text(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(tea.Encrypt(text));
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

void BM_Decrypt(benchmark::State& state) {
  const quelbar::TTEAEncryption tea(kKey);
  // Encrypted once before the loop so only decryption is timed; throughput still counts plaintext
  // bytes, not the UU text's size.
  const std::string uuText = tea.Encrypt(Text(static_cast<std::size_t>(state.range(0))));
  for (auto _ : state) benchmark::DoNotOptimize(tea.Decrypt(uuText));
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

}  // namespace

// 64 bytes and 64 KiB (64 << 10 = 65536).
BENCHMARK(BM_Encrypt)->Arg(64)->Arg(64 << 10);
BENCHMARK(BM_Decrypt)->Arg(64)->Arg(64 << 10);
