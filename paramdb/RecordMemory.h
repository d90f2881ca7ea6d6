// The bytes of records that readers' snapshots took from database files in settled
// states, kept across searches: a set found again while its file is in exactly that
// state reaches its reader without a read.
//
// An entry answers only for the exact state of the file it was read in (device, inode,
// ctime, size) and the record's offset. Any change to the file, by this process or
// another, in place or by a rename over it, gives another state. Only records read
// between two looks that find the file in the same settled state are kept (see
// TKeyValueDBAccess::EndSnapshot), and only records of usual length read whole.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/file/FileSystem.h"

namespace quelbar {

// Bytes kept in all (the records' and a share for their bookkeeping), and files.
constexpr std::size_t kRecordMemoryBytes = std::size_t{4} << 20;
constexpr std::size_t kRecordMemoryFiles = 8;

// Thread-safe; one per process (Shared). The least recently used record leaves first;
// a file's newer state drops what was kept of its older one.
class RecordMemory {
 public:
  // A record as it lies in the file: length word, text and closing NUL.
  using Bytes = std::shared_ptr<const std::string>;

  // What one snapshot read, to be kept once the file is seen still in its state.
  class Taken {
   public:
    // Adds the record read at offset; ignored once the snapshot took as much as the
    // memory can hold (a scan would otherwise gather the whole file).
    void Add(std::int64_t offset, const char* bytes, std::uint32_t length);
    bool Empty() const { return records.empty(); }
    void Clear() {
      records.clear();
      bytes = 0;
    }

   private:
    friend class RecordMemory;
    std::vector<std::pair<std::int64_t, Bytes>> records;
    std::size_t bytes = 0;
  };

  static RecordMemory& Shared();

  // The record at offset of the file in exactly this settled state; null when not kept.
  Bytes Recall(const platform::FileIdentity& state, std::int64_t offset) noexcept;
  // Keeps what a snapshot took while the file was in this settled state throughout.
  void Remember(const platform::FileIdentity& state, const Taken& taken) noexcept;
  void Forget();
  // The bytes the memory may hold (kRecordMemoryBytes unless set); 0 keeps nothing.
  void SetLimit(std::size_t bytes);
  // The bytes it holds now, bookkeeping share included.
  std::size_t BytesHeld();

  RecordMemory();
  ~RecordMemory();
  RecordMemory(const RecordMemory&) = delete;
  RecordMemory& operator=(const RecordMemory&) = delete;

 private:
  struct Store;
  std::unique_ptr<Store> store;
};

}  // namespace quelbar
