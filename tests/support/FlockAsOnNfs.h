// The suite runs some tests a second time with flock made to behave as on an NFS mount
// (tests/nfs). These helpers tell whether that emulation is in force.
#pragma once

namespace quelbar::test {

// The run was asked to have flock behave as on NFS (QUELBAR_EXPECT_FLOCK_AS_ON_NFS=1).
bool FlockAsOnNfsExpected();
// flock behaves as on NFS in this process: an exclusive flock on a descriptor open
// for reading only fails with EBADF.
bool FlockBehavesAsOnNfs();

}  // namespace quelbar::test
