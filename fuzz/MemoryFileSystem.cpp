/*
 * Keeps every file as a shared Contents under its path in a map. Open and CreateExclusive hand out
 * MemoryFile objects that share that Contents and refer to the file system's bytesRead counter, so
 * the file system must outlive them. Reads give zeros between the held bytes and Size(), writes
 * grow the held bytes, and Rename or Remove only move or drop the map's pointer.
 */
#include "fuzz/MemoryFileSystem.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace quelbar::fuzz {

namespace {

// The largest file the library may address: positions stay below 4 GiB.
constexpr std::uint64_t kMaxFileSize = 0xFFFFFFFFull;

// Zeros of a sparse tail a write may fill in, at most.
constexpr std::uint64_t kMostFilledIn = std::uint64_t{16} << 20;

// Each open file keeps its own position; files opened on one path share one Contents and see each
// other's writes.
class MemoryFile final : public platform::File {
 public:
  using Contents = MemoryFileSystem::Contents;

  MemoryFile(std::shared_ptr<Contents> contents, bool read, bool write, std::uint64_t& bytesRead)
      : contents(std::move(contents)), canRead(read), canWrite(write), bytesRead(bytesRead) {}

  bool Read(void* buffer, std::size_t count, std::size_t& got) override {
    got = 0;
    if (!canRead) {
      errno = EBADF;
      return false;
    }
    const std::uint64_t size = contents->Size();
    if (position < size) {
      // Example: with 10 held bytes, size 100, position 8 and count 20, got is 20, held is 2, and
      // 18 zeros follow. At or past Size(), got stays 0 and the read still succeeds, as at end of
      // file.
      got = static_cast<std::size_t>(std::min<std::uint64_t>(count, size - position));
      const std::string& bytes = contents->bytes;
      const std::size_t held =
          position < bytes.size() ? static_cast<std::size_t>(std::min<std::uint64_t>(got, bytes.size() - position)) : 0;
      if (held > 0) std::memcpy(buffer, bytes.data() + position, held);
      std::memset(static_cast<char*>(buffer) + held, 0, got - held);
      position += got;
      bytesRead += got;
    }
    return true;
  }

  bool Write(const void* buffer, std::size_t count, std::size_t& put) override {
    put = 0;
    std::string& bytes = contents->bytes;
    // Positions stay below 4 GiB, and a write may not start more than 16 MiB past the held bytes,
    // since the resize below stores every zero up to it.
    if (!canWrite || position + count > kMaxFileSize || position > bytes.size() + kMostFilledIn) {
      errno = canWrite ? EFBIG : EBADF;
      return false;
    }
    // Growing fills the gap with zeros, the same bytes reads already gave there, so only the
    // written range changes.
    if (bytes.size() < position + count) bytes.resize(static_cast<std::size_t>(position + count), '\0');
    std::memcpy(bytes.data() + position, buffer, count);
    position += count;
    put = count;
    return true;
  }

  bool Seek(std::int64_t offset, int origin, std::uint64_t& result) override {
    // Origin 0 counts from the start, 1 from the position and 2 from Size(), which includes the
    // sparse tail; a position past the end is allowed.
    std::int64_t base = origin == 0 ? 0 : origin == 1 ? static_cast<std::int64_t>(position)
                                                      : static_cast<std::int64_t>(contents->Size());
    if (origin < 0 || origin > 2 || base + offset < 0) {
      errno = EINVAL;
      return false;
    }
    position = static_cast<std::uint64_t>(base + offset);
    result = position;
    return true;
  }

  bool Size(std::uint64_t& size) override {
    size = contents->Size();
    return true;
  }
  bool Sync() override { return true; }
  bool SetPermissions(unsigned) override { return true; }

 private:
  std::shared_ptr<Contents> contents;
  std::uint64_t position = 0;
  bool canRead;
  bool canWrite;
  std::uint64_t& bytesRead;
};

}  // namespace

void MemoryFileSystem::Put(const std::string& path, const std::string& bytes) { PutSparse(path, bytes, 0); }

void MemoryFileSystem::PutSparse(const std::string& path, const std::string& bytes, std::uint64_t size) {
  // A fresh Contents replaces the pointer, so files already open on the path keep the old bytes.
  files[path] = std::make_shared<Contents>(Contents{bytes, size});
}

bool MemoryFileSystem::Get(const std::string& path, std::string& bytes) const {
  auto it = files.find(path);
  if (it == files.end()) return false;
  bytes = it->second->bytes;
  return true;
}

std::unique_ptr<platform::File> MemoryFileSystem::Open(const std::string& path, int mode, bool create,
                                                       int& errorCode) {
  platform::OpenMode m;
  if (!platform::DescribeMode(mode, m)) {
    errorCode = EINVAL;
    return nullptr;
  }
  auto it = files.find(path);
  if (it == files.end()) {
    if (!create) {
      errorCode = ENOENT;
      return nullptr;
    }
    it = files.emplace(path, std::make_shared<Contents>()).first;
  }
  // Truncation clears the shared Contents in place, so every file already open on the path sees it
  // empty.
  if (m.truncate) *it->second = Contents{};
  errorCode = 0;
  return std::make_unique<MemoryFile>(it->second, m.read, m.write, bytesRead);
}

std::unique_ptr<platform::File> MemoryFileSystem::CreateExclusive(const std::string& path, int& errorCode) {
  if (files.count(path) != 0) {
    errorCode = EEXIST;
    return nullptr;
  }
  errorCode = 0;
  auto contents = std::make_shared<Contents>();
  files[path] = contents;
  return std::make_unique<MemoryFile>(contents, true, true, bytesRead);
}

bool MemoryFileSystem::Rename(const std::string& from, const std::string& to) {
  auto it = files.find(from);
  if (it == files.end()) return false;
  auto contents = it->second;
  files.erase(it);
  // An existing target is replaced; files open on it keep their old Contents through their own
  // pointers.
  files[to] = contents;
  return true;
}

bool MemoryFileSystem::RenameNoReplace(const std::string& from, const std::string& to) {
  if (files.count(to) != 0) {
    errno = EEXIST;
    return false;
  }
  return Rename(from, to);
}

bool MemoryFileSystem::Remove(const std::string& path) { return files.erase(path) != 0; }

bool MemoryFileSystem::SyncDirectory(const std::string&) { return true; }

platform::FileInfo MemoryFileSystem::Stat(const std::string& path) {
  platform::FileInfo info;
  auto it = files.find(path);
  if (it == files.end()) return info;
  info.exists = true;
  info.isRegular = true;
  info.size = it->second->Size();
  // Every file reports as a regular file of mode 0644; SetPermissions changes nothing.
  info.permissions = 0644;
  return info;
}

}  // namespace quelbar::fuzz
