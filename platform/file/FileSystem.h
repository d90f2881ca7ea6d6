// The one narrow interface through which the library touches files.
// A POSIX implementation serves real use; tests install a double (fault injection,
// crash points) with SetFileSystem, never by patching code.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace quelbar::platform {

// Access and sharing of the eight open modes of the library's file stream.
struct OpenMode {
  bool read = false;
  bool write = false;
  bool shareRead = false;
  bool shareWrite = false;
  bool truncate = false;  // modes 6 and 7: start from an empty file
};

// Returns false for a mode outside 0..7.
bool DescribeMode(int mode, OpenMode& out);

// Which file an open descriptor names and the state it is in: any change to the file
// (a write, a truncation, a rename over it) gives another ctime or inode, or, after
// File::MarkState, another mtime.
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::int64_t ctimeSeconds = 0;
  std::int64_t ctimeNanoseconds = 0;
  std::int64_t mtimeSeconds = 0;
  std::int64_t mtimeNanoseconds = 0;
  std::uint64_t size = 0;
  // The file system's clock had moved past the ctime when it was read, so any later
  // change is bound to give another ctime. A change within the same clock tick as a
  // fresh ctime could keep it: such a state proves nothing about later ones.
  bool settled = false;
  // From a quick look (File::QuickIdentity): the clock had passed the ctime, but the
  // file system was not asked yet whether this machine's clock stamps its changes, so
  // settled stays false until File::Settle decides.
  bool settledPending = false;

  bool SameState(const FileIdentity& other) const {
    return device == other.device && inode == other.inode && ctimeSeconds == other.ctimeSeconds &&
           ctimeNanoseconds == other.ctimeNanoseconds && mtimeSeconds == other.mtimeSeconds &&
           mtimeNanoseconds == other.mtimeNanoseconds && size == other.size;
  }
};

// Whether the file system of this type (statfs f_type) stamps ctimes from this
// machine's clock. On a network file system the server stamps them by its own clock,
// which this machine's cannot be compared with, so no state there is settled.
bool StampsChangesWithOwnClock(std::uint64_t fileSystemType);

// The clock that tells whether a state is settled: the kernel stamps a change with its
// coarse clock (or a finer one), so once that clock has passed a ctime, every later
// change gets a later one. A test decides when it has passed (NewPosixFileSystem).
class ChangeClock {
 public:
  virtual ~ChangeClock();
  // The time now; false when it cannot be told.
  virtual bool Now(std::int64_t& seconds, std::int64_t& nanoseconds) = 0;
};

// One open file. Reads and writes loop over EINTR and short transfers.
class File {
 public:
  virtual ~File();
  // Reads up to count bytes; got tells how many arrived (fewer only at end of file).
  virtual bool Read(void* buffer, std::size_t count, std::size_t& got) = 0;
  // Reads as Read does, from offset, in one call where the system allows (pread). The
  // position afterwards is unspecified: seek before the next Read or Write.
  virtual bool ReadAt(std::uint64_t offset, void* buffer, std::size_t count, std::size_t& got);
  virtual bool Write(const void* buffer, std::size_t count, std::size_t& put) = 0;
  // origin: 0 start, 1 current, 2 end. A resulting negative position fails.
  virtual bool Seek(std::int64_t offset, int origin, std::uint64_t& position) = 0;
  virtual bool Size(std::uint64_t& size) = 0;
  // Data to disk (fdatasync).
  virtual bool Sync() = 0;
  virtual bool SetPermissions(unsigned mode) = 0;
  // The identity and state of the open file (fstat). False when they cannot be told;
  // callers then assume nothing about the file.
  virtual bool Identity(FileIdentity& identity);
  // As Identity, without asking the file system whether its states can settle where
  // this open has not asked it yet (settledPending instead). Enough to compare with a
  // state remembered as settled: a state equal to it is unchanged since. Anything to be
  // remembered anew goes through Settle first.
  virtual bool QuickIdentity(FileIdentity& identity) { return Identity(identity); }
  // Decides a pending state this file's QuickIdentity gave, as Identity would have.
  virtual void Settle(FileIdentity& identity);
  // For a file open for writing whose state is not settled yet: stamps its mtime with
  // this machine's fine clock, so that the state is settled at once, and gives that
  // state. Every change of a file's contents stamps its mtime and ctime with one and the
  // same time, so no later change can give a state whose mtime differs from its ctime as
  // this one's does; only a program that sets the mtime itself, to this very nanosecond,
  // could. False, with nothing vouched for, where the stamp cannot be made or kept to the
  // nanosecond, or the file system is stamped by another machine's clock. Only for a
  // writer that holds the writer's lock (or a new file nobody else knows yet) and has
  // just changed the file: the mtime then tells, a moment late, when.
  virtual bool MarkState(FileIdentity& identity);
};

// What a name leads to; isLink tells that the name itself is a symbolic link (and then
// the other fields describe its target, exists false for a link that leads nowhere).
struct FileInfo {
  bool exists = false;
  bool isDirectory = false;
  bool isRegular = false;
  bool isLink = false;
  std::uint64_t size = 0;
  unsigned permissions = 0;
};

class FileSystem {
 public:
  virtual ~FileSystem();
  // Opens by the mode table of the file stream (0..7), with the sharing rules
  // enforced against every other open stream, in this and other processes.
  // errorCode receives an errno value on failure. No open waits for what the name
  // holds: anything but a regular file is refused at once (EISDIR for a folder, ENXIO
  // for a FIFO, socket or device). A mode that writes changes only the file the
  // folder's own entry holds: a symbolic link as the last component (ELOOP) and a file
  // with more than one hard link (EMLINK) are refused; reading follows links.
  virtual std::unique_ptr<File> Open(const std::string& path, int mode, bool create, int& errorCode) = 0;
  // Creates a new file for reading and writing; fails if the name exists (O_EXCL, O_NOFOLLOW).
  virtual std::unique_ptr<File> CreateExclusive(const std::string& path, int& errorCode) = 0;
  virtual bool Rename(const std::string& from, const std::string& to) = 0;
  // Moves from to to only if to does not exist yet; false (EEXIST) otherwise.
  virtual bool RenameNoReplace(const std::string& from, const std::string& to) = 0;
  virtual bool Remove(const std::string& path) = 0;
  virtual bool SyncDirectory(const std::string& directory) = 0;
  virtual FileInfo Stat(const std::string& path) = 0;
  // The identity and state of the file path names now, by one stat, without opening it.
  // settled is left false: the state serves only to be compared with one known to be
  // settled. False when it cannot be told; the default (file systems that cannot say)
  // always answers so, and callers then open the file as they would without it.
  virtual bool PathIdentity(const std::string& path, FileIdentity& identity);
};

// The file system in use: the POSIX one unless a test installed another.
FileSystem& CurrentFileSystem();
FileSystem& PosixFileSystem();
// The same on another clock than the kernel's coarse one: whether a state is settled is
// asked of clock, which must outlive the file system and every file it opens.
std::unique_ptr<FileSystem> NewPosixFileSystem(ChangeClock& clock);
// Installs fs (nullptr restores the POSIX one); returns the previous one.
FileSystem* SetFileSystem(FileSystem* fs);

// Replaces the file at path as a whole: fill writes the new contents into a temporary
// file beside it, which is synced, given the old file's permission bits (read, write,
// execute; never set-user, set-group or sticky) and renamed over the old name; then the
// folder is synced. A name that is a symbolic link or not a regular file is not
// replaced. On any failure the old file stays as it was and the result is false. The
// caller holds its writer lock on the old file throughout.
bool ReplaceFile(const std::string& path, const std::function<bool(File&)>& fill);
// The same; placed then tells the state of the new file as it was put in place, settled
// by a stamp of its mtime (File::MarkState) so that a file found in that state later
// holds these contents. placed->settled is false where the stamp could not be made.
bool ReplaceFile(const std::string& path, const std::function<bool(File&)>& fill, FileIdentity* placed);

// Creates the file at path with the contents fill writes, all at once: they go into a
// temporary file beside it, which is synced and moved into place only if path does not
// exist by then (an existing file, whatever its state, is never touched); then the
// folder is synced. False when the file was not created by this call.
bool CreateFileNoReplace(const std::string& path, const std::function<bool(File&)>& fill);

// Why an open failed, in words for a message: the refusals of FileSystem::Open by what
// they found under the name, any other errno as the system words it.
std::string DescribeOpenError(int errorCode);

// Writes all of data to file; false on any failure.
bool WriteAll(File& file, const void* data, std::size_t size);

std::string DirectoryOf(const std::string& path);

}  // namespace quelbar::platform
