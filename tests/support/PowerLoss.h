// The loop of a power-loss test: a run of steps cut short at every crash point in turn,
// and after each, the disk of every power-loss variant checked.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/FaultFileSystem.h"
#include "tests/support/PowerLossFileSystem.h"

namespace quelbar::test {

struct PowerLossFigures {
  long crashPoints = 0;  // runs, each cut short at another point (the last one not cut)
  long images = 0;       // disk images checked
  long setsChecked = 0;  // sets read back and compared, over all images
};

// One step of a run: true when it reports success. An error of the library counts as
// a failure.
using PowerLossStep = std::function<bool()>;

// For k = 1, 2, ...: restore() lays out the state before the run; the steps run in
// order on a power-loss double over folders that crashes at point k, until the step
// in which it crashed; then, for each variant (the random ones with draws seeds), the
// folders are given the disk image and check(acked) runs, acked being the number of
// steps that finished before the crash. Every step must succeed unless it crashed.
// The last run reaches no crash point: the power goes right after the last step.
// Fails the test when that takes more than limit runs. The figures are printed too.
// With faults, the steps run on a fault double over the power-loss double, armed by
// faults at the start of each run: a failure that the steps survive, then power loss.
PowerLossFigures ForEachPowerLoss(const std::vector<std::string>& folders, const std::function<void()>& restore,
                                  const std::vector<PowerLossStep>& steps,
                                  const std::function<void(std::size_t acked)>& check,
                                  const std::function<void(FaultFileSystem&)>& faults = nullptr, int draws = 3,
                                  long limit = 5000);

// Called by a check for each set it read back and compared; counted in the figures.
void CountSetChecked();

// The seed the random variants are drawn from, beside the crash point, the variant and
// the draw: the environment variable QUELBAR_POWER_LOSS_SEED (a decimal number), 0
// when it is unset. The same seed draws the same images, so a failure repeats; a long
// run tries many seeds (docs/reliability.md).
std::uint32_t PowerLossSeed();

}  // namespace quelbar::test
