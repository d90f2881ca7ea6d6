#include "platform/file/FileSystem.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <system_error>

namespace quelbar::platform {

ChangeClock::~ChangeClock() = default;
File::~File() = default;

bool File::ReadAt(std::uint64_t offset, void* buffer, std::size_t count, std::size_t& got) {
  got = 0;
  std::uint64_t position = 0;
  if (offset > static_cast<std::uint64_t>(INT64_MAX)) return false;
  return Seek(static_cast<std::int64_t>(offset), 0, position) && Read(buffer, count, got);
}

bool File::Identity(FileIdentity&) { return false; }
void File::Settle(FileIdentity& identity) { identity.settledPending = false; }
bool File::MarkState(FileIdentity&) { return false; }
FileSystem::~FileSystem() = default;
bool FileSystem::PathIdentity(const std::string&, FileIdentity&) { return false; }

bool DescribeMode(int mode, OpenMode& out) {
  // access, sharing allowed to others, truncation
  static const OpenMode table[8] = {
      {true, true, true, false, false},   // 0 read+write, others read
      {true, false, true, true, false},   // 1 read, others read+write
      {false, true, true, false, false},  // 2 write, others read
      {true, true, false, false, false},  // 3 read+write, exclusive
      {true, false, false, false, false}, // 4 read, exclusive
      {false, true, false, false, false}, // 5 write, exclusive
      {false, true, true, false, true},   // 6 write, others read, truncating
      {false, true, false, false, true},  // 7 write, exclusive, truncating
  };
  if (mode < 0 || mode > 7) return false;
  out = table[mode];
  return true;
}

bool StampsChangesWithOwnClock(std::uint64_t fileSystemType) {
  // Local disk file systems and memory ones; anything else (NFS, SMB, FUSE, cluster
  // file systems, ones not known here) may be stamped by another machine.
  switch (fileSystemType) {
    case 0xEF53:      // ext2, ext3, ext4
    case 0x58465342:  // XFS
    case 0x9123683E:  // Btrfs
    case 0xF2F52010:  // F2FS
    case 0x01021994:  // tmpfs
    case 0x858458F6:  // ramfs
    case 0x794C7630:  // overlayfs (its upper layer is never a network file system)
      return true;
    default:
      return false;
  }
}

namespace {
std::atomic<FileSystem*> installed{nullptr};
}

FileSystem& CurrentFileSystem() {
  FileSystem* fs = installed.load();
  return fs ? *fs : PosixFileSystem();
}

FileSystem* SetFileSystem(FileSystem* fs) {
  FileSystem* previous = installed.exchange(fs);
  return previous ? previous : &PosixFileSystem();
}

bool WriteAll(File& file, const void* data, std::size_t size) {
  std::size_t put = 0;
  return file.Write(data, size, put) && put == size;
}

std::string DescribeOpenError(int errorCode) {
  switch (errorCode) {
    case EISDIR: return "it is a folder";
    case ENXIO: return "it is not a regular file";
    case ELOOP: return "it is a symbolic link";
    case EMLINK: return "it has more than one hard link";
    default: return std::generic_category().message(errorCode);
  }
}

std::string DirectoryOf(const std::string& path) {
  auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

namespace {

// Writes the contents fill gives into a temporary file beside path (created with
// O_EXCL and O_NOFOLLOW), syncs it and moves it to path: over an existing file with
// replace, otherwise only while the name is free. On any failure before the move the
// temporary file goes and the result is false.
bool WriteBesideThenMove(const std::string& path, const std::function<bool(File&)>& fill, bool replace,
                         FileIdentity* placed = nullptr) {
  if (placed) placed->settled = false;
  FileSystem& fs = CurrentFileSystem();
  static std::atomic<unsigned> counter{0};
  std::string temp;
  std::unique_ptr<File> file;
  for (int attempt = 0; attempt < 16 && !file; ++attempt) {
    temp = path + ".~" + std::to_string(::getpid()) + "." + std::to_string(counter++);
    int err = 0;
    file = fs.CreateExclusive(temp, err);
    if (!file && err != EEXIST) return false;
  }
  if (!file) return false;

  bool ok = true;
  if (replace) {
    // Never a folder or device, nor a link, whose target's permissions are not the old
    // file's. The special bits stay off: a file the library writes needs none, and one
    // taken from a file another user planted would give theirs to ours.
    FileInfo old = fs.Stat(path);
    if (old.isLink || (old.exists && !old.isRegular)) ok = false;
    if (ok && old.exists) ok = file->SetPermissions(old.permissions & 0777);
  }
  if (ok) ok = fill(*file);
  if (ok) ok = file->Sync();
  // Stamped before the move and looked at after it through the open file, so that the
  // state told is that of these contents, not of whatever the name leads to by then.
  FileIdentity stamped;
  const bool stamp = ok && placed && file->MarkState(stamped);
  if (!stamp) file.reset();
  if (ok) ok = replace ? fs.Rename(temp, path) : fs.RenameNoReplace(temp, path);
  if (!ok) {
    file.reset();
    fs.Remove(temp);
    return false;
  }
  if (stamp) {
    FileIdentity now;
    // The move changes the ctime, never the stamped mtime.
    if (file->Identity(now) && now.mtimeSeconds == stamped.mtimeSeconds &&
        now.mtimeNanoseconds == stamped.mtimeNanoseconds &&
        (now.mtimeSeconds != now.ctimeSeconds || now.mtimeNanoseconds != now.ctimeNanoseconds)) {
      *placed = now;
      placed->settled = true;
      placed->settledPending = false;
    }
    file.reset();
  }
  // The rename is durable only once the folder is synced; the new contents are in place
  // either way, so a failure here is reported but nothing is undone.
  return fs.SyncDirectory(DirectoryOf(path));
}

}  // namespace

bool ReplaceFile(const std::string& path, const std::function<bool(File&)>& fill) {
  return WriteBesideThenMove(path, fill, true);
}

bool ReplaceFile(const std::string& path, const std::function<bool(File&)>& fill, FileIdentity* placed) {
  return WriteBesideThenMove(path, fill, true, placed);
}

bool CreateFileNoReplace(const std::string& path, const std::function<bool(File&)>& fill) {
  return WriteBesideThenMove(path, fill, false);
}

}  // namespace quelbar::platform
