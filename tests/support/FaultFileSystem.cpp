/*
 * Wraps a platform FileSystem so tests can make chosen operations fail or crash the process. Each
 * counted operation kind (open, read, write, sync, rename, look) passes through NextFails, which
 * increments that kind's counter and compares it with the plans set by FailAt and CrashAt. Files
 * opened through the wrapper become FaultFile objects that consult the same counters. Torn writes,
 * syncs that do nothing, coarse times and another machine's clock change what a failed or normal
 * operation does. Remove and Stat are never faulted.
 */
#include "tests/support/FaultFileSystem.h"

#include <time.h>
#include <unistd.h>

#include <cerrno>

namespace quelbar::test {

namespace {

class FaultFile final : public platform::File {
 public:
  FaultFile(std::unique_ptr<platform::File> inner, FaultFileSystem& fs) : inner(std::move(inner)), fs(fs) {}

  bool Read(void* buffer, std::size_t count, std::size_t& got) override {
    // A planned read fault reads only half the asked count, e.g. 1 byte becomes 0, and returns the
    // inner result.
    if (!fs.NextFails(FaultFileSystem::kRead)) return inner->Read(buffer, count, got);
    // A short read: fewer bytes than asked, as at an unexpected end of file.
    return inner->Read(buffer, count / 2, got);
  }

  // The same fault point as Read: one positioned read is one read.
  bool ReadAt(std::uint64_t offset, void* buffer, std::size_t count, std::size_t& got) override {
    if (!fs.NextFails(FaultFileSystem::kRead)) return inner->ReadAt(offset, buffer, count, got);
    return inner->ReadAt(offset, buffer, count / 2, got);
  }

  bool Write(const void* buffer, std::size_t count, std::size_t& put) override {
    // put is cleared first so a failure without a torn write reports nothing written.
    put = 0;
    if (!fs.NextFails(FaultFileSystem::kWrite)) return inner->Write(buffer, count, put);
    // With torn writes, half the bytes reach the inner file before the failure. When a crash was
    // planned for this write, CrashIfDue then ends the process with that half already written.
    if (fs.TornWrites() && count > 1) inner->Write(buffer, count / 2, put);
    fs.CrashIfDue();
    errno = EIO;
    return false;
  }

  bool Seek(std::int64_t offset, int origin, std::uint64_t& position) override {
    return inner->Seek(offset, origin, position);
  }
  bool Size(std::uint64_t& size) override { return inner->Size(size); }

  bool Sync() override {
    if (fs.NextFails(FaultFileSystem::kSync)) {
      errno = EIO;
      return false;
    }
    // When syncs do nothing, a sync succeeds without flushing.
    return fs.SyncsDoNothing() || inner->Sync();
  }

  bool SetPermissions(unsigned mode) override { return inner->SetPermissions(mode); }
  bool Identity(platform::FileIdentity& identity) override {
    // A look fault fails before the inner file is asked.
    if (fs.NextFails(FaultFileSystem::kLook) || !inner->Identity(identity)) return false;
    // Under another machine's clock the full identity is never settled, and the file remembers
    // that the file system was asked.
    if (fs.StampedByAnotherClock()) {
      identity.settled = false;
      askedFileSystem = true;
    }
    fs.Coarsen(identity, false);
    return true;
  }

  // On a file system stamped by another machine's clock the file system's answer is no:
  // a look that has not asked yet leaves it pending, as the POSIX file does.
  bool QuickIdentity(platform::FileIdentity& identity) override {
    if (fs.NextFails(FaultFileSystem::kLook) || !inner->QuickIdentity(identity)) return false;
    if (fs.StampedByAnotherClock()) {
      // A pending quick look stays pending only while no full look has asked the file system.
      const bool clockPassed = identity.settled || identity.settledPending;
      identity.settled = false;
      identity.settledPending = clockPassed && !askedFileSystem;
    }
    fs.Coarsen(identity, false);
    return true;
  }

  bool MarkState(platform::FileIdentity& identity) override {
    // Marking state always fails under another clock; a marked state is coarsened without the
    // settle check.
    if (fs.StampedByAnotherClock() || !inner->MarkState(identity)) return false;
    fs.Coarsen(identity, true);
    return true;
  }

  void Settle(platform::FileIdentity& identity) override {
    if (!fs.StampedByAnotherClock()) {
      // Without another clock, Settle does nothing unless a result is pending.
      if (!identity.settledPending) return;
      inner->Settle(identity);
      return fs.Coarsen(identity, false);
    }
    // Under another clock, a pending settle counts as asking the file system and ends unsettled.
    if (identity.settledPending) askedFileSystem = true;
    identity.settledPending = false;
    identity.settled = false;
  }

 private:
  std::unique_ptr<platform::File> inner;
  FaultFileSystem& fs;
  bool askedFileSystem = false;
};

}  // namespace

FaultFileSystem::FaultFileSystem(platform::FileSystem& base) : base(base) {}

void FaultFileSystem::FailAt(Op op, int k, bool stickyFailure) {
  // k counts from the current count: with 7 reads done, FailAt(kRead, 2) makes the 9th fail. A k
  // of 0 or less clears the plan, and sticky makes every later one fail too.
  failAt[op] = k > 0 ? counts[op] + k : 0;
  sticky[op] = stickyFailure;
}

void FaultFileSystem::CrashAt(Op op, int k) { crashAt[op] = k > 0 ? counts[op] + k : 0; }

void FaultFileSystem::CrashIfDue() {
  // Leaves with kCrashExitCode, skipping destructors and flushing, like a crash.
  if (crashDue) ::_exit(kCrashExitCode);
}

// Clears counts, plans and the injected flag; the modes are left as they are.
void FaultFileSystem::ResetCounts() {
  counts.fill(0);
  failAt.fill(0);
  sticky.fill(false);
  crashAt.fill(0);
  injected = false;
}

bool FaultFileSystem::NextFails(Op op) {
  const long n = ++counts[op];
  // crashDue stays set until the next counted operation, so Write can still crash after its torn
  // half.
  crashDue = crashAt[op] > 0 && n == crashAt[op];
  // A planned crash ends the process at once, except for a torn write, which crashes inside Write.
  if (crashDue && !(op == kWrite && tornWrites)) CrashIfDue();
  // A crash counts as a failure too; a sticky plan fails from failAt onward.
  const bool fails = crashDue || (failAt[op] > 0 && (n == failAt[op] || (sticky[op] && n > failAt[op])));
  // injected records whether any fault fired since ResetCounts.
  injected = injected || fails;
  return fails;
}

std::unique_ptr<platform::File> FaultFileSystem::Wrap(std::unique_ptr<platform::File> file) {
  // A failed open passes its null through unwrapped.
  if (!file) return nullptr;
  return std::make_unique<FaultFile>(std::move(file), *this);
}

std::unique_ptr<platform::File> FaultFileSystem::Open(const std::string& path, int mode, bool create,
                                                      int& errorCode) {
  // An open fault returns null with EIO without touching the base file system.
  if (NextFails(kOpen)) {
    errorCode = EIO;
    return nullptr;
  }
  return Wrap(base.Open(path, mode, create, errorCode));
}

std::unique_ptr<platform::File> FaultFileSystem::CreateExclusive(const std::string& path, int& errorCode) {
  if (NextFails(kOpen)) {
    errorCode = EIO;
    return nullptr;
  }
  return Wrap(base.CreateExclusive(path, errorCode));
}

bool FaultFileSystem::Rename(const std::string& from, const std::string& to) {
  // The fault is checked first, so a failed rename leaves both paths untouched.
  return !NextFails(kRename) && base.Rename(from, to);
}

bool FaultFileSystem::RenameNoReplace(const std::string& from, const std::string& to) {
  return !NextFails(kRename) && base.RenameNoReplace(from, to);
}

bool FaultFileSystem::Remove(const std::string& path) { return base.Remove(path); }

bool FaultFileSystem::SyncDirectory(const std::string& directory) {
  if (NextFails(kSync)) return false;
  return syncsDoNothing || base.SyncDirectory(directory);
}

platform::FileInfo FaultFileSystem::Stat(const std::string& path) { return base.Stat(path); }

bool FaultFileSystem::PathIdentity(const std::string& path, platform::FileIdentity& identity) {
  if (!base.PathIdentity(path, identity)) return false;
  Coarsen(identity, false);
  return true;
}

void FaultFileSystem::Coarsen(platform::FileIdentity& identity, bool stamped) const {
  if (!coarseTimes) return;
  // mtime keeps its nanoseconds unless it equals ctime exactly, while ctime always loses them. For
  // example, mtime and ctime both at 100.5 become 100.0, but mtime 100.3 with ctime 100.7 gives
  // 100.3 and 100.0.
  if (identity.mtimeSeconds == identity.ctimeSeconds && identity.mtimeNanoseconds == identity.ctimeNanoseconds)
    identity.mtimeNanoseconds = 0;
  identity.ctimeNanoseconds = 0;
  if (stamped) return;
  struct timespec now {};
  // Unless stamped, an identity whose change second has not yet passed is neither settled nor
  // pending. With ctime 100, a clock at 100 clears both, while a clock at 101 keeps them; a
  // failing clock also clears them.
  if (::clock_gettime(CLOCK_REALTIME, &now) != 0 || now.tv_sec <= identity.ctimeSeconds)
    identity.settled = identity.settledPending = false;
}

}  // namespace quelbar::test
