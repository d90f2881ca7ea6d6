// A file system double that wraps another and makes chosen operations fail, so that a
// test can check what a failure at each step leaves on disk.
#pragma once

#include <array>
#include <memory>
#include <string>

#include "platform/file/FileSystem.h"

namespace quelbar::test {

class FaultFileSystem : public platform::FileSystem {
 public:
  // Counted operations. kRename covers both renames, kOpen both opens, kLook both looks
  // at an open file's state (Identity, QuickIdentity; a failing one cannot tell it).
  enum Op { kWrite, kSync, kRename, kRead, kOpen, kLook, kOpCount };

  explicit FaultFileSystem(platform::FileSystem& base = platform::PosixFileSystem());

  // The k-th operation of that kind from now on (counting from 1) fails; with sticky,
  // every later one fails too, as on a disk that has gone away. k = 0 disarms.
  void FailAt(Op op, int k, bool sticky = false);
  // The k-th operation of that kind from now on ends the process at once, as a crash
  // would: _exit(kCrashExitCode), no destructor, nothing after it. With torn writes a
  // crashing write puts half of its bytes first. For a child process (RunInChild).
  void CrashAt(Op op, int k);
  static constexpr int kCrashExitCode = 86;
  // A failing write first puts half of its bytes: a torn write.
  void SetTornWrites(bool torn) { tornWrites = torn; }
  // Syncs report success without reaching the disk (for measuring work, not durability).
  void SetSyncsDoNothing(bool nothing) { syncsDoNothing = nothing; }
  // The files' changes are stamped by another machine's clock, as on a network folder
  // (the server's): no state of them is settled, whatever this machine's clock says.
  void SetStampedByAnotherClock(bool another) { anotherClock = another; }
  bool StampedByAnotherClock() const { return anotherClock; }
  // The files' changes are stamped to the second, as on a kernel whose clock for stamps
  // ticks that coarsely: a change within the second of the last keeps its ctime, and its
  // mtime, which every change of the contents sets to the same time. A state is settled
  // only once the second is over; a stamp of the mtime alone (File::MarkState) keeps its
  // nanoseconds.
  void SetCoarseChangeTimes(bool coarse) { coarseTimes = coarse; }
  // What a look tells on such a file system; stamped for the state a mark gave.
  void Coarsen(platform::FileIdentity& identity, bool stamped) const;
  // Operations of that kind since construction or the last ResetCounts.
  long Count(Op op) const { return counts[op]; }
  void ResetCounts();
  // Whether a fault has been injected since the last ResetCounts.
  bool Injected() const { return injected; }

  // Decides the fate of one more operation of that kind: true when it must fail. A
  // crash point ends the process here; a torn write's, once half is written.
  bool NextFails(Op op);
  // Ends the process if the operation just decided is a crash point.
  void CrashIfDue();
  bool TornWrites() const { return tornWrites; }
  bool SyncsDoNothing() const { return syncsDoNothing; }

  std::unique_ptr<platform::File> Open(const std::string& path, int mode, bool create, int& errorCode) override;
  std::unique_ptr<platform::File> CreateExclusive(const std::string& path, int& errorCode) override;
  bool Rename(const std::string& from, const std::string& to) override;
  bool RenameNoReplace(const std::string& from, const std::string& to) override;
  bool Remove(const std::string& path) override;
  bool SyncDirectory(const std::string& directory) override;
  platform::FileInfo Stat(const std::string& path) override;
  // Forwarded, not counted: the state of real files by name.
  bool PathIdentity(const std::string& path, platform::FileIdentity& identity) override;

 private:
  std::unique_ptr<platform::File> Wrap(std::unique_ptr<platform::File> file);

  platform::FileSystem& base;
  std::array<long, kOpCount> counts{};
  std::array<long, kOpCount> failAt{};
  std::array<bool, kOpCount> sticky{};
  std::array<long, kOpCount> crashAt{};
  bool crashDue = false;
  bool tornWrites = false;
  bool syncsDoNothing = false;
  bool anotherClock = false;
  bool coarseTimes = false;
  bool injected = false;
};

// Installs a file system for the lifetime of the guard.
class ScopedFileSystem {
 public:
  explicit ScopedFileSystem(platform::FileSystem* fs) : previous(platform::SetFileSystem(fs)) {}
  ~ScopedFileSystem() { platform::SetFileSystem(previous); }
  ScopedFileSystem(const ScopedFileSystem&) = delete;
  ScopedFileSystem& operator=(const ScopedFileSystem&) = delete;

 private:
  platform::FileSystem* previous;
};

}  // namespace quelbar::test
