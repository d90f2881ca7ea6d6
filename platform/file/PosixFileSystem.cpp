// POSIX files with the sharing rules of the library's eight open modes.
//
// Sharing is emulated with open-file-description locks on marker bytes far beyond
// any data: an open records the access it holds and the access it denies to others,
// and checks the markers of every other open first. The check-and-set runs under an
// exclusive flock so that two opens cannot race past each other.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>

#include "platform/file/FileSystem.h"

namespace quelbar::platform {
namespace {

constexpr off_t kMarkerBase = off_t(1) << 62;
constexpr off_t kHoldsRead = kMarkerBase + 0;
constexpr off_t kHoldsWrite = kMarkerBase + 1;
constexpr off_t kDeniesRead = kMarkerBase + 2;
constexpr off_t kDeniesWrite = kMarkerBase + 3;

bool MarkerTaken(int fd, off_t marker) {
  struct flock probe {};
  probe.l_type = F_WRLCK;
  probe.l_whence = SEEK_SET;
  probe.l_start = marker;
  probe.l_len = 1;
  if (::fcntl(fd, F_OFD_GETLK, &probe) != 0) return true;  // cannot tell: treat as taken
  return probe.l_type != F_UNLCK;
}

bool TakeMarker(int fd, off_t marker, short type) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = marker;
  lock.l_len = 1;
  return ::fcntl(fd, F_OFD_SETLK, &lock) == 0;
}

// Several streams may hold read access at once, so that marker is a shared lock and
// needs a readable descriptor, which every reading mode has. Every other marker has at
// most one holder under the mode table, so its type follows what the descriptor allows.
bool ClaimSharing(int fd, const OpenMode& m) {
  if (::flock(fd, LOCK_EX) != 0) return false;
  bool ok = true;
  if (m.read && MarkerTaken(fd, kDeniesRead)) ok = false;
  if (ok && m.write && MarkerTaken(fd, kDeniesWrite)) ok = false;
  if (ok && !m.shareRead && MarkerTaken(fd, kHoldsRead)) ok = false;
  if (ok && !m.shareWrite && MarkerTaken(fd, kHoldsWrite)) ok = false;
  const short single = m.write ? F_WRLCK : F_RDLCK;
  if (ok && m.read) ok = TakeMarker(fd, kHoldsRead, F_RDLCK);
  if (ok && m.write) ok = TakeMarker(fd, kHoldsWrite, F_WRLCK);
  if (ok && !m.shareRead) ok = TakeMarker(fd, kDeniesRead, single);
  if (ok && !m.shareWrite) ok = TakeMarker(fd, kDeniesWrite, single);
  ::flock(fd, LOCK_UN);
  return ok;
}

bool SameFile(int fd, const std::string& path) {
  struct stat open {}, named {};
  if (::fstat(fd, &open) != 0 || ::stat(path.c_str(), &named) != 0) return false;
  return open.st_dev == named.st_dev && open.st_ino == named.st_ino;
}

class PosixFile final : public File {
 public:
  explicit PosixFile(int fd) : fd_(fd) {}
  ~PosixFile() override { ::close(fd_); }

  bool Read(void* buffer, std::size_t count, std::size_t& got) override {
    got = 0;
    auto* p = static_cast<char*>(buffer);
    while (got < count) {
      ssize_t n = ::read(fd_, p + got, count - got);
      if (n < 0) {
        if (errno == EINTR) continue;
        return false;
      }
      if (n == 0) break;
      got += static_cast<std::size_t>(n);
    }
    return true;
  }

  bool Write(const void* buffer, std::size_t count, std::size_t& put) override {
    put = 0;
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

  bool SetPermissions(unsigned mode) override { return ::fchmod(fd_, static_cast<mode_t>(mode & 07777)) == 0; }

  bool Identity(FileIdentity& identity) override {
    struct stat st {};
    if (::fstat(fd_, &st) != 0) return false;
    identity.device = static_cast<std::uint64_t>(st.st_dev);
    identity.inode = static_cast<std::uint64_t>(st.st_ino);
    identity.ctimeSeconds = st.st_ctim.tv_sec;
    identity.ctimeNanoseconds = st.st_ctim.tv_nsec;
    identity.size = static_cast<std::uint64_t>(st.st_size);
    // The kernel stamps changes from its coarse clock (or finer): once that clock has
    // passed the ctime, every later change gets a later one.
    struct timespec now {};
    identity.settled = ::clock_gettime(CLOCK_REALTIME_COARSE, &now) == 0 &&
                       (now.tv_sec > st.st_ctim.tv_sec ||
                        (now.tv_sec == st.st_ctim.tv_sec && now.tv_nsec > st.st_ctim.tv_nsec));
    return true;
  }

 private:
  int fd_;
};

class PosixFs final : public FileSystem {
 public:
  std::unique_ptr<File> Open(const std::string& path, int mode, bool create, int& errorCode) override {
    errorCode = 0;
    OpenMode m;
    if (!DescribeMode(mode, m)) {
      errorCode = EINVAL;
      return nullptr;
    }
    int flags = O_CLOEXEC | (m.read && m.write ? O_RDWR : m.write ? O_WRONLY : O_RDONLY);
    if (create) flags |= O_CREAT;
    // A file replaced while we waited for its lock is opened again, a few times at most.
    for (int attempt = 0; attempt < 8; ++attempt) {
      int fd = ::open(path.c_str(), flags, 0666);
      if (fd < 0) {
        errorCode = errno;
        return nullptr;
      }
      struct stat st {};
      if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        errorCode = S_ISDIR(st.st_mode) ? EISDIR : errno;
        ::close(fd);
        return nullptr;
      }
      if (!ClaimSharing(fd, m)) {
        errorCode = EBUSY;
        ::close(fd);
        return nullptr;
      }
      if (m.write && !SameFile(fd, path)) {
        ::close(fd);
        errorCode = ESTALE;
        continue;
      }
      if (m.truncate && ::ftruncate(fd, 0) != 0) {
        errorCode = errno;
        ::close(fd);
        return nullptr;
      }
      return std::make_unique<PosixFile>(fd);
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
    return std::make_unique<PosixFile>(fd);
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

  FileInfo Stat(const std::string& path) override {
    FileInfo info;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return info;
    info.exists = true;
    info.isDirectory = S_ISDIR(st.st_mode);
    info.isRegular = S_ISREG(st.st_mode);
    info.size = static_cast<std::uint64_t>(st.st_size);
    info.permissions = st.st_mode & 07777;
    return info;
  }
};

}  // namespace

FileSystem& PosixFileSystem() {
  static PosixFs fs;
  return fs;
}

}  // namespace quelbar::platform
