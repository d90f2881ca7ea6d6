// What a one-shot program tells about itself: its resident memory from
// /proc/self/status, the shared objects it has loaded, and a digest of its results
// that the benchmark compares between the two sides; and the run of its work.
#pragma once

#include <link.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/oneshot/WorkFile.h"

namespace quelbar::bench {

// A field of /proc/self/status in KiB ("VmRSS:", "VmHWM:"); 0 when it is missing.
inline long StatusKiB(const char* field) {
  std::FILE* status = std::fopen("/proc/self/status", "r");
  if (!status) return 0;
  char line[256];
  long value = 0;
  const std::size_t length = std::strlen(field);
  while (std::fgets(line, sizeof line, status))
    if (std::strncmp(line, field, length) == 0) value = std::atol(line + length);
  std::fclose(status);
  return value;
}

// The shared objects loaded from files (the program itself and the kernel's vDSO
// are not counted).
inline int LoadedObjects() {
  int count = 0;
  dl_iterate_phdr(
      [](dl_phdr_info* info, std::size_t, void* data) {
        if (info->dlpi_name && std::strchr(info->dlpi_name, '/')) ++*static_cast<int*>(data);
        return 0;
      },
      &count);
  return count;
}

// FNV-1a over the results, in the order they came.
class Digest {
 public:
  void Add(const std::string& text) {
    for (unsigned char c : text) hash = (hash ^ c) * 1099511628211ULL;
    hash = (hash ^ 0xff) * 1099511628211ULL;  // a separator: "1","23" differs from "12","3"
  }
  void Add(long long number) { Add(std::to_string(number)); }
  std::uint64_t Value() const { return hash; }

 private:
  std::uint64_t hash = 1469598103934665603ULL;
};

// The lines a one-shot program ends with, which the benchmark reads from its output.
struct ProgramReport {
  long residentAtStart = 0;  // KiB, first thing in main
  long residentAfterFirst = 0;  // KiB, once the first operation is done
  long peak = 0;  // KiB, high water once the last operation is done
  int objects = 0;  // shared objects loaded then
  std::uint64_t digest = 0;

  void Print() const {
    std::printf("rss_start %ld\nrss_first %ld\npeak %ld\nobjects %d\ndigest %016llx\n", residentAtStart,
                residentAfterFirst, peak, objects, static_cast<unsigned long long>(digest));
  }
  // Takes one line of Print's output; false for any other line.
  bool Take(const char* line) {
    unsigned long long d = 0;
    if (std::sscanf(line, "rss_start %ld", &residentAtStart) == 1 || std::sscanf(line, "rss_first %ld", &residentAfterFirst) == 1 ||
        std::sscanf(line, "peak %ld", &peak) == 1 || std::sscanf(line, "objects %d", &objects) == 1)
      return true;
    if (std::sscanf(line, "digest %llx", &d) == 1) {
      digest = d;
      return true;
    }
    return false;
  }
};

// Does the items of the work file named by argv[1] in turn through perform(item,
// digest), then finish(), and prints the report; the program's exit code. The caller
// reads residentAtStart first thing in main.
template <class Perform, class Finish>
int RunWork(const char* workFile, long residentAtStart, Perform perform, Finish finish) {
  ProgramReport report;
  report.residentAtStart = residentAtStart;
  std::vector<WorkItem> items;
  if (!ReadWork(workFile, items)) {
    std::fprintf(stderr, "cannot read the work file %s\n", workFile);
    return 2;
  }
  Digest digest;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (!perform(items[i], digest)) {
      std::fprintf(stderr, "operation %zu failed\n", i + 1);
      return 1;
    }
    if (i == 0) report.residentAfterFirst = StatusKiB("VmRSS:");
  }
  finish();
  report.peak = StatusKiB("VmHWM:");
  report.objects = LoadedObjects();
  report.digest = digest.Value();
  report.Print();
  return 0;
}

}  // namespace quelbar::bench
