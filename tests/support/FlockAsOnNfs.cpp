/*
 * Probes flock on a file in a temporary directory, and reads whether the run asked for NFS-like
 * behaviour.
 */
#include "tests/support/FlockAsOnNfs.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "tests/support/TempDir.h"

namespace quelbar::test {

bool FlockAsOnNfsExpected() {
  const char* value = std::getenv("QUELBAR_EXPECT_FLOCK_AS_ON_NFS");
  // Only the exact value "1" counts, so "true" or "01" do not.
  return value && std::strcmp(value, "1") == 0;
}

bool FlockBehavesAsOnNfs() {
  TempDir dir;
  const std::string path = dir.File("probe");
  WriteWholeFile(path, "x");
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  // Any other error, or a lock granted, reads as normal flock.
  const bool refused = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EBADF;
  ::close(fd);
  return refused;
}

}  // namespace quelbar::test
