// A file system held in memory, so that a fuzz target can hand the library a whole
// file without touching the disk and start every input from a clean slate.
// Single-threaded; sharing modes are not enforced (one process, one caller).
#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "platform/file/FileSystem.h"

namespace quelbar::fuzz {

class MemoryFileSystem : public platform::FileSystem {
 public:
  // Puts a file of these bytes at path, replacing any there.
  void Put(const std::string& path, const std::string& bytes);
  // The same, the file then reading as zeros up to size, as a sparse file does past
  // the bytes that hold data: its counts and offsets may claim far more than the bytes
  // hold. A write that would have to fill in more than a few MiB of the zeros fails,
  // as on a full disk.
  void PutSparse(const std::string& path, const std::string& bytes, std::uint64_t size);
  // The bytes at path (without a sparse tail); false when there is no such file.
  bool Get(const std::string& path, std::string& bytes) const;
  // Removes every file.
  void Clear() { files.clear(); }
  std::size_t FileCount() const { return files.size(); }
  // The bytes that reads have given since the file system was made, the zeros of sparse
  // tails among them: the work the library did on the files.
  std::uint64_t BytesRead() const { return bytesRead; }

  std::unique_ptr<platform::File> Open(const std::string& path, int mode, bool create, int& errorCode) override;
  std::unique_ptr<platform::File> CreateExclusive(const std::string& path, int& errorCode) override;
  bool Rename(const std::string& from, const std::string& to) override;
  bool RenameNoReplace(const std::string& from, const std::string& to) override;
  bool Remove(const std::string& path) override;
  bool SyncDirectory(const std::string& directory) override;
  platform::FileInfo Stat(const std::string& path) override;

  // A file's contents: bytes, then zeros up to size when size is larger.
  struct Contents {
    std::string bytes;
    std::uint64_t size = 0;
    std::uint64_t Size() const { return std::max<std::uint64_t>(bytes.size(), size); }
  };

 private:
  // Open files keep their bytes after a rename or removal, as open descriptors do.
  std::map<std::string, std::shared_ptr<Contents>> files;
  std::uint64_t bytesRead = 0;
};

// Installs a memory file system for the lifetime of the guard.
class ScopedMemoryFileSystem {
 public:
  ScopedMemoryFileSystem() : previous(platform::SetFileSystem(&fs)) {}
  ~ScopedMemoryFileSystem() { platform::SetFileSystem(previous); }
  ScopedMemoryFileSystem(const ScopedMemoryFileSystem&) = delete;
  ScopedMemoryFileSystem& operator=(const ScopedMemoryFileSystem&) = delete;

  MemoryFileSystem fs;

 private:
  platform::FileSystem* previous;
};

}  // namespace quelbar::fuzz
