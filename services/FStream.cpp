/*
 * Implements the stream over a platform::File handle, keeping the position in the stream and not
 * in the file. Open and CreateNew ask the current file system for a handle and finish in Opened.
 * OpenWhenNeeded stores a deferred open instead; Need runs it the first time an operation needs
 * the file, and RunPendingOpen keeps the seek position and served bytes across it. Reads copy
 * served bytes or do positioned reads, and writes seek the file only when filePositioned is false.
 * Failures clear ok; a successful SetPos, ResetError or a new open sets it again.
 */
#include "services/FStream.h"

#include <cerrno>
#include <cstring>
#include <exception>

namespace quelbar {

FStream::~FStream() { Close(); }

bool FStream::Open(const char* fileName, int openMode, bool create) {
  // Drops the old handle and any pending open before the new open, so a failed open leaves the
  // stream closed.
  Close();
  pendingOpen = nullptr;
  // Recorded even when the open fails; MarkState checks it.
  mode = static_cast<std::int8_t>(openMode);
  if (fileName == nullptr) {
    openError = EINVAL;
    return false;
  }
  // An open that cannot have the memory it needs fails as any other: no operation throws.
  try {
    // On an exception the handle stays empty, so Opened below leaves ok false.
    handle = platform::CurrentFileSystem().Open(fileName, openMode, create, openError);
  } catch (const std::exception&) {
    openError = ENOMEM;
  }
  Opened();
  return ok;
}

bool FStream::CreateNew(const char* fileName) {
  Close();
  pendingOpen = nullptr;
  mode = 3;
  if (fileName == nullptr) {
    openError = EINVAL;
    return false;
  }
  try {
    handle = platform::CurrentFileSystem().CreateExclusive(fileName, openError);
  } catch (const std::exception&) {
    openError = ENOMEM;
  }
  Opened();
  return ok;
}

void FStream::OpenWhenNeeded(int openMode, std::function<void()> open) {
  Close();
  mode = static_cast<std::int8_t>(openMode);
  pendingOpen = std::move(open);
  // A pending stream counts as sound at position 0, so IsOk holds and seeks work before any file
  // exists.
  ok = true;
  position = 0;
  filePositioned = true;
  openError = 0;
}

void FStream::RunPendingOpen() {
  // Taken out first: the open runs once, and opens through this stream. Where the
  // stream stood and what it serves stay as the seeks before the open left them.
  std::function<void()> open = std::move(pendingOpen);
  pendingOpen = nullptr;
  const std::uint64_t at = position;
  const char* servedBytes = served;
  const bool wasOk = ok;
  // The open is expected to run Open on this stream, whose Opened resets position, served and ok;
  // they are restored below.
  open();
  // On a failed open, ok stays false as Opened set it.
  if (!handle) return;
  ok = wasOk;
  position = at;
  // A fresh file stands at 0, so only position 0 is known to match; after SetPos(100, 0) the first
  // Write seeks to 100.
  filePositioned = at == 0;
  served = servedBytes;
}

void FStream::Opened() {
  served = nullptr;
  ok = handle != nullptr;
  position = 0;
  filePositioned = true;
}

void FStream::Close() {
  served = nullptr;
  // A pending open that never ran leaves the stream closed and not ok.
  if (pendingOpen) {
    pendingOpen = nullptr;
    ok = false;
  }
  if (!handle) return;
  handle.reset();
  ok = false;
}

bool FStream::Read(void* buffer, std::uint32_t count, bool partialOk) {
  if (!IsOk()) return false;
  lastRead = 0;
  // With servedStart 100 and servedLength 50, a read at 120 of 30 bytes is copied (20 + 30 <= 50);
  // 31 bytes goes to the file. Served reads never run a pending open.
  if (served != nullptr && position >= servedStart && position - servedStart + count <= servedLength) {
    std::memcpy(buffer, served + (position - servedStart), count);
    // The copy moves the stream but not the file, so a later Write must seek.
    if (count > 0) filePositioned = false;
    position += count;
    lastRead = count;
    return true;
  }
  std::size_t got = 0;
  if (!Need()) return false;
  bool success = handle->ReadAt(position, buffer, count, got);
  filePositioned = false;
  position += got;
  lastRead = static_cast<std::uint32_t>(got);
  // A short read fails the stream unless partialOk.
  ok = success && (partialOk || got == count);
  return ok;
}

bool FStream::ReadUpTo(void* buffer, std::uint32_t count, std::uint32_t& got) {
  got = 0;
  const std::uint64_t start = position;
  if (!Read(buffer, count, true)) return false;
  got = lastRead;
  if (got == count) return true;
  std::uint64_t size = 0;
  // A short read counts only at the end: size 10, start 4, got 6 gives 10 >= 10, success.
  ok = Need() && handle->Size(size) && start + got >= size;
  return ok;
}

void FStream::ServeReads(std::uint64_t start, const char* bytes, std::uint32_t length) {
  served = bytes;
  servedStart = start;
  servedLength = length;
}

bool FStream::Write(const void* buffer, std::uint32_t count, bool partialOk) {
  // Any write ends serving, so served bytes cannot go stale.
  served = nullptr;
  if (!IsOk() || !Need()) return false;
  lastWritten = 0;
  std::size_t put = 0;
  std::uint64_t at = 0;
  // Seeks only when the file's position is not known to match; landing elsewhere fails the stream.
  if (!filePositioned && !(handle->Seek(static_cast<std::int64_t>(position), 0, at) && at == position)) {
    ok = false;
    return false;
  }
  filePositioned = true;
  bool success = handle->Write(buffer, count, put);
  position += put;
  // After a failed write the file's position is uncertain, so the next write seeks again.
  if (!success) filePositioned = false;
  lastWritten = static_cast<std::uint32_t>(put);
  ok = success && (partialOk || put == count);
  return ok;
}

std::uint32_t FStream::Size() {
  std::uint64_t size = 0;
  if (!Need() || !handle->Size(size)) return 0xFFFFFFFFu;
  // A size above 0xFFFFFFFF reports the same value as a failure.
  return size > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<std::uint32_t>(size);
}

bool FStream::SetPos(std::int64_t offset, int origin) {
  // Cleared first: a failed seek leaves the stream failed, a successful one makes it sound again.
  ok = false;
  // A pending open suffices, except that origin 2 needs the size and so runs the open.
  if (!handle && !OpenPending()) return false;
  std::int64_t base = 0;
  std::uint64_t value = 0;
  if (origin == 1) {
    base = static_cast<std::int64_t>(position);
  } else if (origin == 2) {
    if (!Need() || !handle->Size(value)) return false;
    base = static_cast<std::int64_t>(value);
  } else if (origin != 0) {
    return false;
  }
  std::int64_t target = base + offset;
  // From position 10, an offset of -20 with origin 1 gives -10 and fails, leaving position 10; the
  // upper bound keeps Tell's result below its failure value.
  if (target < 0 || target > 0xFFFFFFFELL) return false;
  // The file is marked out of place only when the position actually changes.
  if (static_cast<std::uint64_t>(target) != position) filePositioned = false;
  position = static_cast<std::uint64_t>(target);
  ok = true;
  return ok;
}

std::uint32_t FStream::Tell() {
  if ((!handle && !OpenPending()) || position > 0xFFFFFFFFu) return 0xFFFFFFFFu;
  return static_cast<std::uint32_t>(position);
}

bool FStream::MarkState(platform::FileIdentity& identity) {
  platform::OpenMode access;
  // Needs an opened handle, not a pending open, and a mode that writes.
  return handle && platform::DescribeMode(mode, access) && access.write && handle->MarkState(identity);
}

bool FStream::Flush() {
  // A stream in its failed state stays failed: a sync must not hide a lost write.
  if (!IsOk() || !Need()) return false;
  // A failed sync fails the stream.
  ok = handle->Sync();
  return ok;
}

}  // namespace quelbar
