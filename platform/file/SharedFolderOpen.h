// Opening a file by name in a folder that other users and programs write, where any
// name may be a FIFO, a device, a folder or a link planted a moment ago.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdio>
#include <string>

namespace quelbar::platform {

// Why a file found under a shared folder's name is not to be opened: 0 for a regular
// file (with no other hard links when writing, since a write would change it under its
// other names too), EISDIR for a folder, ENXIO for a FIFO, socket or device, EMLINK for
// a file with other hard links.
int SharedFolderRefusal(const struct stat& st, bool writing);

// open(2) of path with flags (O_CLOEXEC and O_NOCTTY added) that never waits and
// changes only the folder's own entry: a FIFO is refused at once rather than waited
// for, only a regular file is taken (ENXIO, or EISDIR for a folder), and an open for
// writing follows no symbolic link in the last component (ELOOP) and refuses a file
// with other hard links (EMLINK). O_TRUNC takes effect only once the file has passed.
// Reading through a link stays allowed. The descriptor, or -1 with errno set.
int OpenInSharedFolder(const std::string& path, int flags, mode_t createMode);

// OpenInSharedFolder as a stream with fopen's mode: "r", "w" or "a", optionally
// followed by "+", "b", "t", "x" (the file must not exist) and "e" in any order; a
// new file gets mode 0666 less the umask. nullptr with errno set (EINVAL for another
// mode).
std::FILE* OpenStreamInSharedFolder(const std::string& path, const char* mode);

}  // namespace quelbar::platform
