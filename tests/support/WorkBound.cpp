#include "tests/support/WorkBound.h"

#include <sys/resource.h>
#include <unistd.h>

#include <fstream>
#include <string>

#if defined(__SANITIZE_ADDRESS__)
#define QUELBAR_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QUELBAR_UNDER_ASAN 1
#endif
#endif

namespace quelbar::test {

namespace {

// rchar of /proc/self/io: the bytes read system calls have given.
std::uint64_t BytesRead() {
  std::ifstream io("/proc/self/io");
  std::string name;
  std::uint64_t value = 0;
  while (io >> name >> value)
    if (name == "rchar:") return value;
  return 0;
}

long PeakKib() {
  struct rusage usage {};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

}  // namespace

long PeakGrowthKib(const std::function<void()>& work) {
  // A forked child starts with its parent's peak: bring it down to what it holds now.
  std::ofstream("/proc/self/clear_refs") << "5";
  const long before = PeakKib();
  work();
  return PeakKib() - before;
}

std::uint64_t BytesReadOver(const std::function<void()>& work) {
  const std::uint64_t before = BytesRead();
  work();
  return BytesRead() - before;
}

void CapAddressSpaceGrowth(std::size_t bytes) {
#ifndef QUELBAR_UNDER_ASAN
  std::size_t pages = 0;
  std::ifstream("/proc/self/statm") >> pages;
  const rlim_t limit = pages * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE)) + bytes;
  const struct rlimit cap {limit, limit};
  ::setrlimit(RLIMIT_AS, &cap);
#else
  (void)bytes;
#endif
}

}  // namespace quelbar::test
