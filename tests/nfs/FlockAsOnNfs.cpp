// Preloaded into a test program, makes flock behave as the Linux NFS client emulates it:
// a whole-file byte-range lock of the open file description. A shared flock becomes a
// whole-file read lock, an exclusive one a whole-file write lock (EBADF on a descriptor
// not open for writing), and unlocking releases every byte-range lock of that open file
// description, since both kinds have the same owner there.
#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>

extern "C" int flock(int fd, int operation) {
  struct flock lock {};
  lock.l_whence = SEEK_SET;
  lock.l_start = 0;
  lock.l_len = 0;  // to the end of the file, however far it grows
  switch (operation & ~LOCK_NB) {
    case LOCK_SH:
      lock.l_type = F_RDLCK;
      break;
    case LOCK_EX:
      lock.l_type = F_WRLCK;
      break;
    case LOCK_UN:
      lock.l_type = F_UNLCK;
      break;
    default:
      errno = EINVAL;
      return -1;
  }
  const int command = (operation & LOCK_NB) || lock.l_type == F_UNLCK ? F_OFD_SETLK : F_OFD_SETLKW;
  if (::fcntl(fd, command, &lock) == 0) return 0;
  if (errno == EAGAIN || errno == EACCES) errno = EWOULDBLOCK;
  return -1;
}
