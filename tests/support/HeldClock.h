// The clock whose passing settles a file's state, under a test's control: the kernel's,
// waited for, or one the test holds, so that whether a state is settled is the test's
// decision and never the machine's speed.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "platform/file/FileSystem.h"

namespace quelbar::test {

// Waits until the kernel's coarse clock, by which it stamps changes, has passed every
// change made so far, however long a busy machine takes to let it tick.
void LetTheClockPassTheLastChange();

// A clock for the file system that stands still until the test moves it: at first before
// every change, so that no state is settled by the clock; after PassEveryChangeSoFar,
// past every change made until then and before every later one. It never runs ahead of
// the kernel's clock, so a state it settles is one the kernel's clock would settle too.
class HeldClock final : public platform::ChangeClock {
 public:
  bool Now(std::int64_t& seconds, std::int64_t& nanoseconds) override;
  // Waits for the kernel's clock to pass every change made so far and stops there.
  void PassEveryChangeSoFar();

 private:
  std::atomic<std::int64_t> sinceEpoch{0};  // nanoseconds
};

// The POSIX file system on a clock the test holds.
struct HeldClockFileSystem {
  HeldClock clock;
  std::unique_ptr<platform::FileSystem> files = platform::NewPosixFileSystem(clock);
};

}  // namespace quelbar::test
