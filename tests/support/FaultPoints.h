// The faults a storage test tries at every step of an operation, and the loop over
// those steps.
#pragma once

#include <functional>
#include <string>

#include "tests/support/FaultFileSystem.h"

namespace quelbar::test {

struct FaultKind {
  const char* name;
  FaultFileSystem::Op op;
  bool torn;  // a failing or crashing write puts half of its bytes first
};

// Failed write, torn write, failed sync, failed rename, short read, failed open.
extern const FaultKind kEveryFault[6];
// The process ends before a write, inside a torn write, before a sync, before a rename.
extern const FaultKind kEveryCrash[4];

// Runs step(k) for k = 1, 2, ... with a trace naming the fault and k, until step
// returns false: the operation ran to its end without reaching point k. Fails the
// test when that takes more than limit steps.
void ForEachFaultPoint(const FaultKind& fault, const std::function<bool(int k)>& step, int limit = 2000);

// Runs body in a child process whose file system ends it at point k of the crash kind
// (syncs do nothing: a process that ends loses nothing it wrote). The child's result,
// or FaultFileSystem::kCrashExitCode when it ended there.
int RunCrashingAt(const FaultKind& crash, int k, const std::function<int()>& body);

// The name of a parameterised case: the operation's name with every character that
// a test name cannot hold turned into "_".
std::string CaseName(const char* name);

}  // namespace quelbar::test
