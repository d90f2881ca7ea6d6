// A file's state is vouched for across opens only where this machine's clock stamps
// its changes; network file systems are stamped by the server's.
#include <gtest/gtest.h>

#include "platform/file/FileSystem.h"

using quelbar::platform::StampsChangesWithOwnClock;

TEST(ChangeStampsTest, OnlyLocalFileSystemsUseThisMachinesClock) {
  struct Case {
    const char* name;
    std::uint64_t type;
    bool own;
  };
  for (const Case& c : {Case{"ext4", 0xEF53, true}, Case{"XFS", 0x58465342, true}, Case{"Btrfs", 0x9123683E, true},
                        Case{"tmpfs", 0x01021994, true}, Case{"NFS", 0x6969, false},
                        Case{"SMB2/3 (cifs)", 0xFE534D42, false}, Case{"CIFS", 0xFF534D42, false},
                        Case{"SMB", 0x517B, false}, Case{"FUSE", 0x65735546, false}, Case{"Ceph", 0x00C36400, false},
                        Case{"9p", 0x01021997, false}, Case{"unknown", 0x12345678, false}}) {
    EXPECT_EQ(StampsChangesWithOwnClock(c.type), c.own) << c.name;
  }
}
