// POSIX files with the sharing rules of the library's eight open modes.
//
// Sharing is emulated with open-file-description locks on marker bytes far beyond any
// data, and with nothing else: no flock, which an NFS client turns into a whole-file
// lock of the same owner as these. Every lock is tried once and never waited for, so a
// refusal is immediate. A lock needs the access it claims (a read lock a descriptor open
// for reading, a write lock one open for writing), so each open takes its markers in
// the kind its own access allows:
//
//   kReadMarker     every open that reads or denies reading to others. One that shares
//                   reading takes a read lock; one that denies it a write lock when it
//                   can write, so that it and every other taker exclude each other in
//                   the lock itself.
//   kWriteMarker    every open that writes or denies writing. Under the mode table no
//                   two such opens may coexist, so each takes a write lock when it can
//                   write, a read lock otherwise.
//   kReadOnlyDenial an open that denies reading but may only read (mode 4), as a read
//                   lock.
//
// Only two opens that both read and nothing else (modes 1 and 4) can meet with read
// locks alone, which never conflict. For them an open sets all its markers first and
// only then looks for the other's: of two such opens at least one sees the other, so
// they are never both let in (both may be refused when they race). A refused open is
// closed, which drops whatever it had set.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <memory>
#include <utility>

#include "platform/file/FileSystem.h"
#include "platform/file/SharedFolderOpen.h"

namespace quelbar::platform {
namespace {

constexpr off_t kMarkerBase = off_t(1) << 62;
constexpr off_t kReadMarker = kMarkerBase + 0;
constexpr off_t kWriteMarker = kMarkerBase + 1;
constexpr off_t kReadOnlyDenial = kMarkerBase + 2;

// errno of a lock another open holds; anything else is a failure of the lock itself.
bool IsConflict(int error) { return error == EAGAIN || error == EACCES; }

bool TakeMarker(int fd, off_t marker, short type) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = marker;
  lock.l_len = 1;
  return ::fcntl(fd, F_OFD_SETLK, &lock) == 0;
}

// Whether another open holds any lock on the marker. Testing (not taking) a write lock
// needs no write access. errno is EAGAIN when it does; a failed test counts as held.
bool HeldByAnother(int fd, off_t marker) {
  struct flock probe {};
  probe.l_type = F_WRLCK;
  probe.l_whence = SEEK_SET;
  probe.l_start = marker;
  probe.l_len = 1;
  if (::fcntl(fd, F_OFD_GETLK, &probe) != 0) return true;
  if (probe.l_type == F_UNLCK) return false;
  errno = EAGAIN;
  return true;
}

// Claims the markers of mode m on fd: true when the open may proceed. On false, errno
// tells a conflict (EAGAIN, EACCES) from a failure to lock at all, and the caller
// closes fd, which releases what was set.
bool ClaimSharing(int fd, const OpenMode& m) {
  short readType = F_UNLCK;
  if (m.read || !m.shareRead) {
    readType = !m.shareRead && m.write ? F_WRLCK : F_RDLCK;
    if (!TakeMarker(fd, kReadMarker, readType)) return false;
  }
  if ((m.write || !m.shareWrite) && !TakeMarker(fd, kWriteMarker, m.write ? F_WRLCK : F_RDLCK)) return false;
  const bool readOnlyDenial = !m.shareRead && !m.write;
  if (readOnlyDenial && !TakeMarker(fd, kReadOnlyDenial, F_RDLCK)) return false;
  // Set first, look after: the read locks that could not conflict by themselves.
  if (readOnlyDenial && HeldByAnother(fd, kReadMarker)) return false;
  if (readType == F_RDLCK && m.read && HeldByAnother(fd, kReadOnlyDenial)) return false;
  return true;
}

// Called with the markers held, on open's fstat taken after them. On NFS taking a lock
// drops the cached attributes, so that fstat is the server's word: a file renamed over
// or removed meanwhile has no links left even where the name still resolves to it from
// a cached lookup. The name's own entry must hold the file: a link to it put in its
// place since is not it.
bool SameFile(const struct stat& open, const std::string& path) {
  struct stat named {};
  if (open.st_nlink == 0 || ::lstat(path.c_str(), &named) != 0) return false;
  return open.st_dev == named.st_dev && open.st_ino == named.st_ino;
}

// The state an fstat or stat tells; settled is left to the caller.
void StateOf(const struct stat& st, FileIdentity& identity) {
  identity.device = static_cast<std::uint64_t>(st.st_dev);
  identity.inode = static_cast<std::uint64_t>(st.st_ino);
  identity.ctimeSeconds = st.st_ctim.tv_sec;
  identity.ctimeNanoseconds = st.st_ctim.tv_nsec;
  identity.mtimeSeconds = st.st_mtim.tv_sec;
  identity.mtimeNanoseconds = st.st_mtim.tv_nsec;
  identity.size = static_cast<std::uint64_t>(st.st_size);
}

bool SameTime(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// The kernel's coarse clock, from which it stamps changes.
class KernelClock final : public ChangeClock {
 public:
  bool Now(std::int64_t& seconds, std::int64_t& nanoseconds) override {
    struct timespec now {};
    if (::clock_gettime(CLOCK_REALTIME_COARSE, &now) != 0) return false;
    seconds = now.tv_sec;
    nanoseconds = now.tv_nsec;
    return true;
  }
};

// Whether the clock that stamps changes had passed the ctime when it was read, that is,
// whether every later change will be stamped with a later ctime.
bool ClockPassed(ChangeClock& clock, const struct stat& st) {
  std::int64_t seconds = 0;
  std::int64_t nanoseconds = 0;
  return clock.Now(seconds, nanoseconds) &&
         (seconds > st.st_ctim.tv_sec || (seconds == st.st_ctim.tv_sec && nanoseconds > st.st_ctim.tv_nsec));
}

// Calls read(done) until count bytes arrived or the end of the file, over EINTR and
// short transfers; got tells how many arrived.
template <class ReadSome>
bool ReadLoop(std::size_t count, std::size_t& got, ReadSome read) {
  got = 0;
  while (got < count) {
    const ssize_t n = read(got);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  return true;
}

class PosixFile final : public File {
 public:
  PosixFile(int fd, ChangeClock& clock) : fd_(fd), clock_(clock) {}
  // opened: the fstat open took with its markers held, and whether the clock had passed
  // its ctime right after; the first Identity answers from it unless this object wrote.
  PosixFile(int fd, ChangeClock& clock, const struct stat& opened, bool clockPassed)
      : fd_(fd), clock_(clock), opened_(opened), openedClockPassed_(clockPassed), openedFresh_(true) {}
  ~PosixFile() override { ::close(fd_); }

  bool Read(void* buffer, std::size_t count, std::size_t& got) override {
    auto* p = static_cast<char*>(buffer);
    return ReadLoop(count, got, [&](std::size_t done) { return ::read(fd_, p + done, count - done); });
  }

  bool ReadAt(std::uint64_t offset, void* buffer, std::size_t count, std::size_t& got) override {
    got = 0;
    const auto limit = static_cast<std::uint64_t>(INT64_MAX);
    if (count > limit || offset > limit - count) return false;
    auto* p = static_cast<char*>(buffer);
    return ReadLoop(count, got, [&](std::size_t done) {
      return ::pread(fd_, p + done, count - done, static_cast<off_t>(offset + done));
    });
  }

  bool Write(const void* buffer, std::size_t count, std::size_t& put) override {
    put = 0;
    openedFresh_ = false;
    const auto* p = static_cast<const char*>(buffer);
    while (put < count) {
      ssize_t n = ::write(fd_, p + put, count - put);
      if (n < 0) {
        if (errno == EINTR) continue;
        return false;
      }
      if (n == 0) return false;
      put += static_cast<std::size_t>(n);
    }
    return true;
  }

  bool Seek(std::int64_t offset, int origin, std::uint64_t& position) override {
    int whence = origin == 0 ? SEEK_SET : origin == 1 ? SEEK_CUR : origin == 2 ? SEEK_END : -1;
    if (whence < 0) return false;
    off_t r = ::lseek(fd_, static_cast<off_t>(offset), whence);
    if (r < 0) return false;
    position = static_cast<std::uint64_t>(r);
    return true;
  }

  bool Size(std::uint64_t& size) override {
    struct stat st {};
    if (::fstat(fd_, &st) != 0) return false;
    size = static_cast<std::uint64_t>(st.st_size);
    return true;
  }

  bool Sync() override {
    while (::fdatasync(fd_) != 0) {
      if (errno != EINTR) return false;
    }
    return true;
  }

  bool SetPermissions(unsigned mode) override {
    openedFresh_ = false;
    return ::fchmod(fd_, static_cast<mode_t>(mode & 07777)) == 0;
  }

  bool Identity(FileIdentity& identity) override { return Look(identity, true); }
  bool QuickIdentity(FileIdentity& identity) override { return Look(identity, false); }

  void Settle(FileIdentity& identity) override {
    if (!identity.settledPending) return;
    identity.settledPending = false;
    identity.settled = OwnClock();
  }

  bool MarkState(FileIdentity& identity) override {
    // Where another machine's clock stamps changes, its stamps cannot be told from ours.
    if (!OwnClock()) return false;
    struct timespec times[2] {};
    times[0].tv_nsec = UTIME_OMIT;
    if (::clock_gettime(CLOCK_REALTIME, &times[1]) != 0 || ::futimens(fd_, times) != 0) return false;
    openedFresh_ = false;
    struct stat st {};
    if (::fstat(fd_, &st) != 0) return false;
    // A stamp rounded by the file system could be one a later change gives; one equal to
    // the ctime, one a change gives with it.
    if (!SameTime(st.st_mtim, times[1]) || SameTime(st.st_mtim, st.st_ctim)) return false;
    StateOf(st, identity);
    identity.settled = true;
    identity.settledPending = false;
    return true;
  }

 private:
  // An open file stays on the file system it was opened on: asked once per open.
  bool OwnClock() {
    if (ownClock_ < 0) {
      struct statfs fs {};
      if (::fstatfs(fd_, &fs) == 0) ownClock_ = StampsChangesWithOwnClock(static_cast<std::uint64_t>(fs.f_type)) ? 1 : 0;
    }
    return ownClock_ == 1;
  }

  bool Look(FileIdentity& identity, bool askFileSystem) {
    struct stat st {};
    bool clockPassed = false;
    if (openedFresh_) {
      // Taken moments ago under the markers, and nothing here has changed the file
      // since: the state a fresh fstat would tell as of then, clock included.
      st = opened_;
      clockPassed = openedClockPassed_;
      openedFresh_ = false;
    } else {
      if (::fstat(fd_, &st) != 0) return false;
      clockPassed = ClockPassed(clock_, st);
    }
    StateOf(st, identity);
    // The kernel stamps changes from its coarse clock (or finer): once that clock has
    // passed the ctime, every later change gets a later one. That holds only where this
    // kernel's clock does the stamping (asked only when the clock has passed).
    identity.settledPending = clockPassed && ownClock_ < 0 && !askFileSystem;
    identity.settled = clockPassed && !identity.settledPending && OwnClock();
    return true;
  }

  int fd_;
  ChangeClock& clock_;
  struct stat opened_ {};
  bool openedClockPassed_ = false;
  bool openedFresh_ = false;
  // Whether the file system of the file stamps changes by this machine's clock; -1 not
  // asked yet.
  int ownClock_ = -1;
};

// The File of an open descriptor; should there be no memory for it, the descriptor is
// closed, and with it any lock it holds.
template <class... Args>
std::unique_ptr<File> Adopt(int fd, Args&&... args) {
  try {
    return std::make_unique<PosixFile>(fd, std::forward<Args>(args)...);
  } catch (...) {
    ::close(fd);
    throw;
  }
}

class PosixFs final : public FileSystem {
 public:
  explicit PosixFs(ChangeClock& clock) : clock_(clock) {}

  std::unique_ptr<File> Open(const std::string& path, int mode, bool create, int& errorCode) override {
    errorCode = 0;
    OpenMode m;
    if (!DescribeMode(mode, m)) {
      errorCode = EINVAL;
      return nullptr;
    }
    // Whatever another program put under the name is refused at once, never waited on:
    // O_NONBLOCK keeps the open of a FIFO or device from blocking (and changes nothing
    // for a regular file), and anything but a regular file is closed again below. A
    // write never goes through a symbolic link in the last component.
    int flags = O_CLOEXEC | O_NONBLOCK | O_NOCTTY | (m.read && m.write ? O_RDWR : m.write ? O_WRONLY : O_RDONLY);
    if (m.write) flags |= O_NOFOLLOW | (create ? O_CREAT : 0);
    // A file replaced while we waited for its lock is opened again, a few times at most.
    for (int attempt = 0; attempt < 8; ++attempt) {
      int fd = ::open(path.c_str(), flags, 0666);
      // A reader follows a link to an existing file only: a missing name is created in
      // place, never through a link that leads nowhere (ELOOP).
      if (fd < 0 && errno == ENOENT && create && !m.write)
        fd = ::open(path.c_str(), flags | O_CREAT | O_NOFOLLOW, 0666);
      if (fd < 0) {
        errorCode = errno;
        return nullptr;
      }
      if (!ClaimSharing(fd, m)) {
        // A refusal is EBUSY; a lock that could not be taken at all (ENOLCK where the
        // lock service is missing) says so. What is not a regular file is told as such
        // either way.
        const int claimError = errno;
        struct stat st {};
        const int kind = ::fstat(fd, &st) == 0 ? SharedFolderRefusal(st, false) : 0;
        errorCode = kind != 0 ? kind : IsConflict(claimError) ? EBUSY : claimError;
        ::close(fd);
        return nullptr;
      }
      // One fstat, with the markers held: it tells what the name holds, serves the
      // same-file check and is the file's state for the first Identity. A write would
      // also change the file under its other names: a file with more than one is
      // refused for writing.
      struct stat st {};
      const int refusal = ::fstat(fd, &st) != 0 ? errno : SharedFolderRefusal(st, m.write);
      if (refusal != 0) {
        errorCode = refusal;
        ::close(fd);
        return nullptr;
      }
      const bool clockPassed = ClockPassed(clock_, st);
      if (m.write && !SameFile(st, path)) {
        ::close(fd);
        errorCode = ESTALE;
        continue;
      }
      if (m.truncate) {
        if (::ftruncate(fd, 0) != 0) {
          errorCode = errno;
          ::close(fd);
          return nullptr;
        }
        return Adopt(fd, clock_);
      }
      return Adopt(fd, clock_, st, clockPassed);
    }
    return nullptr;
  }

  std::unique_ptr<File> CreateExclusive(const std::string& path, int& errorCode) override {
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) {
      errorCode = errno;
      return nullptr;
    }
    errorCode = 0;
    return Adopt(fd, clock_);
  }

  bool Rename(const std::string& from, const std::string& to) override {
    return ::rename(from.c_str(), to.c_str()) == 0;
  }

  bool RenameNoReplace(const std::string& from, const std::string& to) override {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
    if (errno != EINVAL && errno != ENOSYS) return false;
    // File systems without RENAME_NOREPLACE: a hard link fails on an existing name too.
    if (::link(from.c_str(), to.c_str()) != 0) return false;
    ::unlink(from.c_str());
    return true;
  }

  bool Remove(const std::string& path) override { return ::unlink(path.c_str()) == 0; }

  bool SyncDirectory(const std::string& directory) override {
    int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = ::fsync(fd) == 0 || errno == EINVAL;
    ::close(fd);
    return ok;
  }

  bool PathIdentity(const std::string& path, FileIdentity& identity) override {
    struct stat st {};
    // A name with a NUL in it would stat another file.
    if (path.find('\0') != std::string::npos || ::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    StateOf(st, identity);
    identity.settled = false;
    return true;
  }

  FileInfo Stat(const std::string& path) override {
    FileInfo info;
    struct stat st {};
    // The name's own entry first: only a link costs a second look, at what it leads to.
    if (::lstat(path.c_str(), &st) != 0) return info;
    info.isLink = S_ISLNK(st.st_mode);
    if (info.isLink && ::stat(path.c_str(), &st) != 0) return info;
    info.exists = true;
    info.isDirectory = S_ISDIR(st.st_mode);
    info.isRegular = S_ISREG(st.st_mode);
    info.size = static_cast<std::uint64_t>(st.st_size);
    info.permissions = st.st_mode & 07777;
    return info;
  }

 private:
  ChangeClock& clock_;
};

}  // namespace

FileSystem& PosixFileSystem() {
  static KernelClock clock;
  static PosixFs fs(clock);
  return fs;
}

std::unique_ptr<FileSystem> NewPosixFileSystem(ChangeClock& clock) { return std::make_unique<PosixFs>(clock); }

}  // namespace quelbar::platform
