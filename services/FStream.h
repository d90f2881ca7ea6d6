// The library's byte-exact file stream: reads and writes move every byte asked for or
// fail, and a sticky ok flag lets a caller run a sequence and test once at the end.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "platform/file/FileSystem.h"

namespace quelbar {

// Reports every failure by its result and the sticky ok flag, never by exception. One
// thread at a time; the stream owns its open file and closes it when destroyed.
class FStream {
 public:
  FStream() = default;
  FStream(const FStream&) = delete;
  FStream& operator=(const FStream&) = delete;
  ~FStream();

  // Modes 0..7 as in docs/formats.md; create opens missing files (or truncates for 6, 7).
  // A stream already open is closed first; an unknown mode opens nothing, nor does a name
  // that holds no regular file (at once: a FIFO is never waited on), nor, for a mode that
  // writes, a symbolic link or a file with other hard links (see platform::FileSystem::Open).
  bool Open(const char* fileName, int mode, bool create);
  // Creates a file that does not exist yet and opens it for reading and writing; an
  // existing name, a link among them, is refused (O_EXCL, O_NOFOLLOW). For scratch
  // copies whose name others could have planted.
  bool CreateNew(const char* fileName);
  // Opens nothing yet: the first operation that needs the file calls open, which opens
  // it through this stream (Open, in openMode), and goes on with what that open gave.
  // Until then the stream counts as open in openMode and sound, and seeks and reads of
  // served bytes need no file.
  void OpenWhenNeeded(int openMode, std::function<void()> open);
  bool OpenPending() const { return pendingOpen != nullptr; }
  void Close();
  bool Read(void* buffer, std::uint32_t count, bool partialOk);
  // Reads up to count bytes; got receives how many. Fewer only at the end of the file:
  // a read that comes back short while the file's size shows more bytes (or whose size
  // cannot be read) is a failure, as a short Read is. The size is asked only then.
  bool ReadUpTo(void* buffer, std::uint32_t count, std::uint32_t& got);
  // Until StopServing, reads that lie wholly within the length bytes at start are
  // copied from bytes, which the caller read from this file and keeps alive: a record
  // read ahead reaches its reader without a second read. A write ends it.
  void ServeReads(std::uint64_t start, const char* bytes, std::uint32_t length);
  void StopServing() { served = nullptr; }
  bool Write(const void* buffer, std::uint32_t count, bool partialOk);
  bool IsOk() const { return (handle != nullptr || OpenPending()) && ok; }
  // 0xFFFFFFFF when the size cannot be read.
  std::uint32_t Size();
  // Which file is open and in what state; false when closed or unknown.
  bool Identity(platform::FileIdentity& identity) { return Need() && handle->Identity(identity); }
  // The same without asking the file system whether the state can settle (see
  // platform::File::QuickIdentity), and the deciding of a state it left pending.
  bool QuickIdentity(platform::FileIdentity& identity) { return Need() && handle->QuickIdentity(identity); }
  void Settle(platform::FileIdentity& identity) {
    // A settled state needs no deciding, and no file.
    if (OpenPending() && !identity.settledPending) return;
    if (Need()) {
      handle->Settle(identity);
    } else {
      identity.settledPending = identity.settled = false;
    }
  }
  // Settles the state of a file this stream holds open for writing (see
  // platform::File::MarkState); false for a stream open for reading only.
  bool MarkState(platform::FileIdentity& identity);
  bool Seek(std::int32_t offset, int origin) { return SetPos(offset, origin); }
  bool SeekTo(std::int32_t offset, int origin) { return SetPos(offset, origin); }
  // A move to a negative position or past 0xFFFFFFFE fails and leaves the position.
  bool SetPos(std::int64_t offset, int origin);
  // 0xFFFFFFFF when the position cannot be read.
  std::uint32_t Tell();
  FStream& ResetError() {
    ok = true;
    return *this;
  }
  // Forces written data to disk; fails on a stream that is not ok.
  bool Flush();

  std::uint32_t LastRead() const { return lastRead; }
  std::uint32_t LastWritten() const { return lastWritten; }
  std::int8_t Mode() const { return mode; }
  bool IsOpen() const { return handle != nullptr || OpenPending(); }
  // errno of the last failed Open, 0 after a successful one.
  int OpenError() const { return openError; }

 private:
  // Where the stream stands is kept here, not asked of the file: a read is one
  // positioned read, and a seek costs nothing until a write needs the file there.
  void Opened();
  // The one guard of every use of the file: runs a pending open first. False when no
  // file is open afterwards.
  bool Need() {
    if (!handle && pendingOpen) RunPendingOpen();
    return handle != nullptr;
  }
  void RunPendingOpen();

  std::unique_ptr<platform::File> handle;
  std::function<void()> pendingOpen;
  std::uint64_t position = 0;
  // The file's own position is known to be position (after a seek or write made here).
  bool filePositioned = false;
  bool ok = false;
  std::uint32_t lastRead = 0;
  std::uint32_t lastWritten = 0;
  std::int8_t mode = 0;
  int openError = 0;
  const char* served = nullptr;
  std::uint64_t servedStart = 0;
  std::uint32_t servedLength = 0;
};

}  // namespace quelbar
