/*
 * Drives a power-loss test. For each crash point k, it restores the folders and runs the steps on
 * a PowerLossFileSystem armed to crash at k. It then writes each variant's disk image into the
 * folders and checks it. The loop ends after the first run in which the double never crashes. A
 * counter fed by checks through CountSetChecked, and the seed from the environment, go into the
 * figures it prints and records.
 */
#include "tests/support/PowerLoss.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>
#include <stdexcept>
#include <string>

#include "services/TQWError.h"
#include "tests/support/FaultFileSystem.h"

namespace quelbar::test {

namespace {
// The counter is at file scope so checks can count without a handle. ForEachPowerLoss resets it at
// its start.
long setsChecked = 0;
}

void CountSetChecked() { ++setsChecked; }

std::uint32_t PowerLossSeed() {
  const char* text = std::getenv("QUELBAR_POWER_LOSS_SEED");
  if (text == nullptr || *text == '\0') return 0;
  char* end = nullptr;
  // For text such as "12x", strtoull stops at the x and leaves end there, and the next line
  // rejects it.
  const unsigned long long seed = std::strtoull(text, &end, 10);
  // A seed that does not read would quietly repeat seed 0's images.
  if (*end != '\0') throw std::invalid_argument(std::string("QUELBAR_POWER_LOSS_SEED is no number: ") + text);
  // A value above 4294967295 keeps only its low 32 bits.
  return static_cast<std::uint32_t>(seed);
}

PowerLossFigures ForEachPowerLoss(const std::vector<std::string>& folders, const std::function<void()>& restore,
                                  const std::vector<PowerLossStep>& steps,
                                  const std::function<void(std::size_t acked)>& check,
                                  const std::function<void(FaultFileSystem&)>& faults, int draws, long limit) {
  PowerLossFigures figures;
  setsChecked = 0;
  const std::uint32_t seed = PowerLossSeed();
  // One double serves every run. Start resets its model to whatever restore laid out.
  PowerLossFileSystem fs(folders);
  for (long k = 1;; ++k) {
    SCOPED_TRACE("crash point " + std::to_string(k));
    if (k > limit) {
      ADD_FAILURE() << "the steps never ran to their end";
      break;
    }
    restore();
    fs.Start(k);
    std::size_t acked = 0;
    {
      // The fault double is made anew for each run, so its counts and armed faults start fresh. It
      // wraps fs, so a failure it injects happens above the power-loss model.
      FaultFileSystem failing(fs);
      if (faults) faults(failing);
      ScopedFileSystem installed(faults ? static_cast<platform::FileSystem*>(&failing) : &fs);
      for (; acked < steps.size(); ++acked) {
        bool done = false;
        try {
          // An error thrown after the crash is the expected end of a step. Only one thrown before
          // the crash is a failure.
          done = steps[acked]();
        } catch (const TQWError& error) {
          if (!fs.Crashed()) ADD_FAILURE() << "step " << acked + 1 << ": " << error.what();
        }
        // On a crash, acked stays at the index of the crashing step, so it counts only the steps
        // that finished before it.
        if (fs.Crashed()) break;
        EXPECT_TRUE(done) << "step " << acked + 1 << " failed without a crash";
      }
    }
    ++figures.crashPoints;
    for (int v = 0; v < PowerLossFileSystem::kVariantCount; ++v) {
      const auto variant = static_cast<PowerLossFileSystem::Variant>(v);
      const bool random = variant == PowerLossFileSystem::kPrefixKept || variant == PowerLossFileSystem::kSectorsKept;
      // Only the two random variants are drawn several times; the others give the same image on
      // each draw.
      for (int draw = 0; draw < (random ? draws : 1); ++draw) {
        SCOPED_TRACE(std::string(PowerLossFileSystem::Name(variant)) + ", draw " + std::to_string(draw) +
                     ", seed " + std::to_string(seed) + ", steps acknowledged " + std::to_string(acked));
        // Seed 0 draws what these runs always drew; any other seed mixes in.
        std::mt19937 rng(static_cast<std::uint32_t>(k * 1000 + v * 10 + draw) ^ (seed * 0x9E3779B9u));
        // The generator is seeded from k, the variant and the draw. For example, k = 3, variant 1,
        // draw 2 with seed 0 gives 3012, so any image can be drawn again from those numbers.
        fs.PowerLoss(variant, rng);
        {
          // The check's own writes need no durability: syncs are skipped for speed.
          FaultFileSystem quick;
          quick.SetSyncsDoNothing(true);
          ScopedFileSystem installed(&quick);
          check(acked);
        }
        ++figures.images;
        // A fatal failure in a check ends every run, returning the figures so far without printing
        // or recording them.
        if (::testing::Test::HasFatalFailure()) return figures;
      }
    }
    // A run in which the double never crashed reached the end of the steps, so it is the last.
    if (!fs.Crashed()) break;
  }
  figures.setsChecked = setsChecked;
  std::cout << "[power loss] seed " << seed << ", crash points " << figures.crashPoints << ", images " << figures.images
            << ", sets checked " << figures.setsChecked << std::endl;
  ::testing::Test::RecordProperty("crash_points", std::to_string(figures.crashPoints));
  ::testing::Test::RecordProperty("images", std::to_string(figures.images));
  ::testing::Test::RecordProperty("sets_checked", std::to_string(figures.setsChecked));
  return figures;
}

}  // namespace quelbar::test
