#include "tests/support/PowerLoss.h"

#include <gtest/gtest.h>

#include <iostream>

#include "services/TQWError.h"
#include "tests/support/FaultFileSystem.h"

namespace quelbar::test {

namespace {
long setsChecked = 0;
}

void CountSetChecked() { ++setsChecked; }

PowerLossFigures ForEachPowerLoss(const std::vector<std::string>& folders, const std::function<void()>& restore,
                                  const std::vector<PowerLossStep>& steps,
                                  const std::function<void(std::size_t acked)>& check,
                                  const std::function<void(FaultFileSystem&)>& faults, int draws, long limit) {
  PowerLossFigures figures;
  setsChecked = 0;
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
      FaultFileSystem failing(fs);
      if (faults) faults(failing);
      ScopedFileSystem installed(faults ? static_cast<platform::FileSystem*>(&failing) : &fs);
      for (; acked < steps.size(); ++acked) {
        bool done = false;
        try {
          done = steps[acked]();
        } catch (const TQWError& error) {
          if (!fs.Crashed()) ADD_FAILURE() << "step " << acked + 1 << ": " << error.what();
        }
        if (fs.Crashed()) break;
        EXPECT_TRUE(done) << "step " << acked + 1 << " failed without a crash";
      }
    }
    ++figures.crashPoints;
    for (int v = 0; v < PowerLossFileSystem::kVariantCount; ++v) {
      const auto variant = static_cast<PowerLossFileSystem::Variant>(v);
      const bool random = variant == PowerLossFileSystem::kPrefixKept || variant == PowerLossFileSystem::kSectorsKept;
      for (int draw = 0; draw < (random ? draws : 1); ++draw) {
        SCOPED_TRACE(std::string(PowerLossFileSystem::Name(variant)) + ", draw " + std::to_string(draw) +
                     ", steps acknowledged " + std::to_string(acked));
        std::mt19937 rng(static_cast<std::uint32_t>(k * 1000 + v * 10 + draw));
        fs.PowerLoss(variant, rng);
        {
          // The check's own writes need no durability: syncs are skipped for speed.
          FaultFileSystem quick;
          quick.SetSyncsDoNothing(true);
          ScopedFileSystem installed(&quick);
          check(acked);
        }
        ++figures.images;
        if (::testing::Test::HasFatalFailure()) return figures;
      }
    }
    if (!fs.Crashed()) break;
  }
  figures.setsChecked = setsChecked;
  std::cout << "[power loss] crash points " << figures.crashPoints << ", images " << figures.images
            << ", sets checked " << figures.setsChecked << std::endl;
  ::testing::Test::RecordProperty("crash_points", std::to_string(figures.crashPoints));
  ::testing::Test::RecordProperty("images", std::to_string(figures.images));
  ::testing::Test::RecordProperty("sets_checked", std::to_string(figures.setsChecked));
  return figures;
}

}  // namespace quelbar::test
