#include "tests/support/HeldClock.h"

#include <time.h>

#include <chrono>
#include <thread>

namespace quelbar::test {

namespace {

constexpr std::int64_t kNanosecondsPerSecond = 1000000000;

std::int64_t Read(clockid_t id) {
  struct timespec t {};
  ::clock_gettime(id, &t);
  return std::int64_t{t.tv_sec} * kNanosecondsPerSecond + t.tv_nsec;
}

// Every change made so far is stamped at or before the fine clock's time now (by the
// coarse clock, which lags it, or by the fine one); the coarse clock's first time past
// it is past them all.
std::int64_t WaitUntilTheCoarseClockPassesNow() {
  const std::int64_t now = Read(CLOCK_REALTIME);
  for (;;) {
    const std::int64_t coarse = Read(CLOCK_REALTIME_COARSE);
    if (coarse > now) return coarse;
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
}

}  // namespace

void LetTheClockPassTheLastChange() { WaitUntilTheCoarseClockPassesNow(); }

bool HeldClock::Now(std::int64_t& seconds, std::int64_t& nanoseconds) {
  const std::int64_t t = sinceEpoch.load();
  seconds = t / kNanosecondsPerSecond;
  nanoseconds = t % kNanosecondsPerSecond;
  return true;
}

void HeldClock::PassEveryChangeSoFar() { sinceEpoch.store(WaitUntilTheCoarseClockPassesNow()); }

}  // namespace quelbar::test
