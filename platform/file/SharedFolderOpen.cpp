/*
 * Opens a name in a folder that others write, refusing a FIFO, device, folder or hard-linked file
 * without waiting. The name is opened non-blocking and without truncation, the descriptor is
 * checked with fstat through SharedFolderRefusal, and only then is blocking restored and
 * truncation done. OpenStreamInSharedFolder turns an fopen mode into open flags, takes the same
 * path and wraps the descriptor with fdopen. Each refusal after the open closes the descriptor
 * through Refuse, so errno still tells why.
 */
#include "platform/file/SharedFolderOpen.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace quelbar::platform {

namespace {

// Closes fd keeping the errno of the failure that made it useless.
int Refuse(int fd, int error) {
  ::close(fd);
  // close may overwrite errno on failure, so the saved code is set after it.
  errno = error;
  return -1;
}

}  // namespace

int SharedFolderRefusal(const struct stat& st, bool writing) {
  if (S_ISDIR(st.st_mode)) return EISDIR;
  if (!S_ISREG(st.st_mode)) return ENXIO;
  return writing && st.st_nlink > 1 ? EMLINK : 0;
}

int OpenInSharedFolder(const std::string& path, int flags, mode_t createMode) {
  const bool writing = (flags & O_ACCMODE) != O_RDONLY;
  const bool truncate = (flags & O_TRUNC) != 0;
  // O_TRUNC is held back so that a refused file is not emptied, and O_NONBLOCK keeps open from
  // waiting on a FIFO that has no writer.
  flags = (flags & ~O_TRUNC) | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
  if (writing) flags |= O_NOFOLLOW;
  int fd;
  do {
    fd = ::open(path.c_str(), flags, createMode);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return -1;
  struct stat st {};
  if (::fstat(fd, &st) != 0) return Refuse(fd, errno);
  if (const int refusal = SharedFolderRefusal(st, writing); refusal != 0) return Refuse(fd, refusal);
  const int status = ::fcntl(fd, F_GETFL);
  // Blocking mode comes back so that later reads and writes wait as usual.
  if (status < 0 || ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0) return Refuse(fd, errno);
  if (truncate && ::ftruncate(fd, 0) != 0) return Refuse(fd, errno);
  return fd;
}

std::FILE* OpenStreamInSharedFolder(const std::string& path, const char* mode) {
  if (!mode || mode[0] == '\0' || !std::strchr("rwa", mode[0])) {
    errno = EINVAL;
    return nullptr;
  }
  bool update = false;
  bool exclusive = false;
  for (const char* p = mode + 1; *p != '\0'; ++p) {
    if (*p == '+') {
      update = true;
    } else if (*p == 'x') {
      exclusive = true;
    } else if (!std::strchr("bte", *p)) {
      errno = EINVAL;
      return nullptr;
    }
  }
  // For example, "a+" gives O_RDWR | O_CREAT | O_APPEND, and "rx" drops the x because reading
  // creates nothing.
  int flags = update ? O_RDWR : mode[0] == 'r' ? O_RDONLY : O_WRONLY;
  if (mode[0] == 'w') flags |= O_CREAT | O_TRUNC;
  if (mode[0] == 'a') flags |= O_CREAT | O_APPEND;
  if (exclusive && mode[0] != 'r') flags |= O_EXCL;
  const int fd = OpenInSharedFolder(path, flags, 0666);
  if (fd < 0) return nullptr;
  // Only the letter and "+" reach fdopen, so "w+x" becomes "w+": the open flags already did the
  // creating, truncating and exclusivity.
  const char streamMode[] = {mode[0], update ? '+' : '\0', '\0'};
  std::FILE* stream = ::fdopen(fd, streamMode);
  if (!stream) Refuse(fd, errno);
  return stream;
}

}  // namespace quelbar::platform
