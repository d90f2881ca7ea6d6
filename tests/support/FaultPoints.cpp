/*
 * Defines the fault and crash kinds that storage tests try, and the driver that raises the fault
 * point k until the operation ends without reaching it. A crash run happens in a child process
 * whose own fault double ends it at point k, so the caller sees only an exit code.
 */
#include "tests/support/FaultPoints.h"

#include <gtest/gtest.h>

#include <cctype>

#include "tests/support/ChildProcess.h"

namespace quelbar::test {

const FaultKind kEveryFault[6] = {
    {"failed write", FaultFileSystem::kWrite, false}, {"torn write", FaultFileSystem::kWrite, true},
    {"failed sync", FaultFileSystem::kSync, false},   {"failed rename", FaultFileSystem::kRename, false},
    {"short read", FaultFileSystem::kRead, false},    {"failed open", FaultFileSystem::kOpen, false},
};

const FaultKind kEveryCrash[4] = {
    {"crash before write", FaultFileSystem::kWrite, false},
    {"crash in a torn write", FaultFileSystem::kWrite, true},
    {"crash before sync", FaultFileSystem::kSync, false},
    {"crash before rename", FaultFileSystem::kRename, false},
};

void ForEachFaultPoint(const FaultKind& fault, const std::function<bool(int k)>& step, int limit) {
  // k starts at 1 because FaultFileSystem counts operations from 1, and k = 0 would disarm the
  // fault.
  for (int k = 1;; ++k) {
    SCOPED_TRACE(std::string(fault.name) + " at step " + std::to_string(k));
    // ASSERT_LT returns from this function only, so with the default limit of 2000 the loop stops
    // at k = 2000. The caller sees the failure through HasFatalFailure.
    ASSERT_LT(k, limit) << "the operation never ran to its end";
    if (!step(k)) return;
  }
}

int RunCrashingAt(const FaultKind& crash, int k, const std::function<int()>& body) {
  return RunInChild([&] {
    // The double is made and installed inside the child, so the parent's file system is never
    // armed.
    FaultFileSystem fs;
    ScopedFileSystem installed(&fs);
    fs.SetSyncsDoNothing(true);
    fs.SetTornWrites(crash.torn);
    fs.CrashAt(crash.op, k);
    return body();
  });
}

std::string CaseName(const char* name) {
  std::string out = name;
  // The cast to unsigned char keeps isalnum defined for bytes above 127. For example, "torn write"
  // becomes "torn_write".
  for (char& c : out)
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  return out;
}

}  // namespace quelbar::test
